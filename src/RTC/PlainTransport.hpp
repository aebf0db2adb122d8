#ifndef SV_RTC_PLAIN_TRANSPORT_HPP
#define SV_RTC_PLAIN_TRANSPORT_HPP

#include "FBS/plainTransport_generated.h"
#include "RTC/SrtpSession.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include <memory>
#include <string>
#include <sys/socket.h>

namespace RTC
{
	// RTP, RTCP (on the RTP socket under RTCP mux, else on a second one) and
	// SCTP over plain UDP toward a remote tuple that the host gives, or that
	// comedia mode learns from the first packet the transport accepts.
	// Optional SRTP with keys exchanged by the host (there is no key exchange
	// on the wire). SCTP is never encrypted.
	class PlainTransport : public RTC::Transport, public RTC::UdpSocket::Listener
	{
	public:
		PlainTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::PlainTransport::PlainTransportOptions* options);
		~PlainTransport() override;

	public:
		flatbuffers::Offset<FBS::PlainTransport::DumpResponse> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::PlainTransport::GetStatsResponse> FillBufferStats(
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
		void ConnectSrtp(const FBS::SrtpParameters::SrtpParameters* srtpParameters);
		void ConnectAddresses(const FBS::PlainTransport::ConnectRequest* body);
		void SetLocalSrtpKey(RTC::SrtpSession::CryptoSuite cryptoSuite);
		void ClearConnection();
		void OnRtpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		void OnSctpDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
		// Whether the datagram may go on under the RTCP rules (and learns the
		// tuple it arrived on in comedia mode).
		bool AcceptRtcpTuple(RTC::TransportTuple* tuple);
		void LearnTuple(RTC::TransportTuple* tuple);
		void SendRtcpBytes(const uint8_t* data, size_t len);

	private:
		// Allocated by this.
		std::unique_ptr<RTC::UdpSocket> udpSocket;
		std::unique_ptr<RTC::UdpSocket> rtcpUdpSocket;
		std::unique_ptr<RTC::TransportTuple> tuple;
		std::unique_ptr<RTC::TransportTuple> rtcpTuple;
		std::unique_ptr<RTC::SrtpSession> srtpRecvSession;
		std::unique_ptr<RTC::SrtpSession> srtpSendSession;
		// Others.
		RTC::Transport::ListenInfo listenInfo;
		RTC::Transport::ListenInfo rtcpListenInfo;
		bool rtcpMux{ false };
		bool comedia{ false };
		struct sockaddr_storage remoteAddrStorage{};
		struct sockaddr_storage rtcpRemoteAddrStorage{};
		RTC::SrtpSession::CryptoSuite srtpCryptoSuite{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80 };
		std::string srtpKey;
		size_t srtpMasterLength{ 0u };
		std::string srtpKeyBase64;
		bool connectCalled{ false };
	};
} // namespace RTC

#endif
