#ifndef SV_RTC_DIRECT_TRANSPORT_HPP
#define SV_RTC_DIRECT_TRANSPORT_HPP

#include "FBS/directTransport_generated.h"
#include "RTC/Transport.hpp"
#include <string>

namespace RTC
{
	// A transport whose remote end is the controlling host: what would go on
	// the network leaves as channel notifications (RTP to the consumer's id,
	// RTCP to the transport's id, messages to the data consumer's id), and
	// RTCP comes in as "transport.sendRtcp". It is connected from the start
	// and has neither sockets nor SRTP nor SCTP.
	class DirectTransport : public RTC::Transport
	{
	public:
		// Largest RTCP buffer accepted from the host.
		static constexpr size_t MaxHostRtcpLength{ 1600u };

	public:
		DirectTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::DirectTransport::DirectTransportOptions* options);
		~DirectTransport() override;

	public:
		flatbuffers::Offset<FBS::DirectTransport::DumpResponse> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::DirectTransport::GetStatsResponse> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder);

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Methods inherited from Channel::ChannelSocket::NotificationHandler. */
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		/* Pure virtual methods inherited from RTC::Transport. */
	private:
		bool IsConnected() const override
		{
			return true;
		}
		void SendRtpPacket(
		  RTC::Consumer* consumer,
		  RTC::RTP::Packet* packet,
		  const std::function<void(bool)>* cb = nullptr) override;
		void SendRtcpPacket(RTC::RTCP::Packet* packet) override;
		void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) override;
		void SendMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  RTC::DataConsumer::onQueuedCallback* cb = nullptr) override;
		bool SendData(const uint8_t* /*data*/, size_t /*len*/) override
		{
			return false;
		}
		void RecvStreamClosed(uint32_t /*ssrc*/) override
		{
		}
		void SendStreamClosed(uint32_t /*ssrc*/) override
		{
		}

	private:
		void EmitRtcp(const uint8_t* data, size_t len);
		void HandleSendRtcp(Channel::ChannelNotification* notification);
	};
} // namespace RTC

#endif
