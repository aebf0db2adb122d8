#ifndef SV_RTC_PIPE_TRANSPORT_HPP
#define SV_RTC_PIPE_TRANSPORT_HPP

#include "FBS/pipeTransport_generated.h"
#include "RTC/SrtpSession.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include <memory>
#include <string>
#include <sys/socket.h>

namespace RTC
{
	// One end of a link between two routers (in one worker or in two): RTP,
	// RTCP and SCTP over one UDP tuple that the host gives, optionally with
	// SRTP (AEAD_AES_256_GCM, each side's key handed over by the host).
	// Data consumers on it carry subchannels.
	class PipeTransport : public RTC::Transport, public RTC::UdpSocket::Listener
	{
	public:
		static constexpr RTC::SrtpSession::CryptoSuite srtpCryptoSuite{
			RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM
		};
		static constexpr size_t srtpMasterLength{ 44u };

	public:
		PipeTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::PipeTransport::PipeTransportOptions* options);
		~PipeTransport() override;

	public:
		flatbuffers::Offset<FBS::PipeTransport::DumpResponse> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::PipeTransport::GetStatsResponse> FillBufferStats(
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
			return this->tuple != nullptr;
		}
		bool IsPipe() const override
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
		bool SendData(const uint8_t* data, size_t len) override;
		void RecvStreamClosed(uint32_t ssrc) override;
		void SendStreamClosed(uint32_t ssrc) override;

		/* Pure virtual methods inherited from RTC::UdpSocket::Listener. */
	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* socket,
		  const uint8_t* data,
		  size_t len,
		  size_t bufferLen,
		  const struct sockaddr* remoteAddr) override;

	private:
		bool HasSrtp() const
		{
			return !this->srtpKey.empty();
		}
		void HandleConnect(Channel::ChannelRequest* request);
		void OnRtpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void SendRtcpBytes(const uint8_t* data, size_t len);

	private:
		// Allocated by this.
		std::unique_ptr<RTC::UdpSocket> udpSocket;
		std::unique_ptr<RTC::TransportTuple> tuple;
		std::unique_ptr<RTC::SrtpSession> srtpRecvSession;
		std::unique_ptr<RTC::SrtpSession> srtpSendSession;
		// Others.
		RTC::Transport::ListenInfo listenInfo;
		struct sockaddr_storage remoteAddrStorage{};
		bool rtx{ false };
		std::string srtpKey;
		std::string srtpKeyBase64;
	};
} // namespace RTC

#endif
