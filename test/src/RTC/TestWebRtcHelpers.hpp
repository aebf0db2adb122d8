#ifndef SV_TEST_WEBRTC_HELPERS_HPP
#define SV_TEST_WEBRTC_HELPERS_HPP

// Helpers of the WebRTC transport and server checks: listen entries and
// options as a host sends them, plain UDP and TCP peers on 127.0.0.1 driven
// outside the loop, STUN Binding requests of a controlling agent, and a
// transport that records what its receive road hands to the transport base.
//
// Port window of these checks: 24000..24149 on 127.0.0.1 (24150..24199 is
// left to the browser run).

#include "FBS/webRtcTransport_generated.h"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/WebRtcTransport.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace webrtcTest
{
	using Bytes = std::vector<uint8_t>;

	struct ListenSpec
	{
		FBS::Transport::Protocol protocol{ FBS::Transport::Protocol::UDP };
		std::string ip{ "127.0.0.1" };
		std::string announcedAddress{};
		bool exposeInternalIp{ false };
		uint16_t port{ 0u };
		uint16_t minPort{ 0u };
		uint16_t maxPort{ 0u };
		uint32_t sendBufferSize{ 0u };
		uint32_t recvBufferSize{ 0u };
	};

	// Finished in the builder, valid as long as it is.
	// With `dataChannels`, SCTP is enabled for WebRTC data channels.
	const FBS::WebRtcTransport::WebRtcTransportOptions* SocketsOptions(
	  flatbuffers::FlatBufferBuilder& builder, const std::vector<ListenSpec>& specs, bool dataChannels = false);
	const FBS::WebRtcTransport::WebRtcTransportOptions* ServerOptions(flatbuffers::FlatBufferBuilder& builder);
	const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* ListenInfos(
	  flatbuffers::FlatBufferBuilder& builder, const std::vector<ListenSpec>& specs);

	class UdpPeer
	{
	public:
		UdpPeer();
		~UdpPeer();

	public:
		void SendTo(uint16_t port, const Bytes& data) const;
		// Without waiting.
		bool Receive(Bytes& data) const;

	public:
		int fd{ -1 };
		uint16_t port{ 0u };
	};

	// RFC 4571 framing on a plain TCP client.
	class TcpPeer
	{
	public:
		explicit TcpPeer(uint16_t port);
		~TcpPeer();

	public:
		void SendFrame(const Bytes& data) const;
		// Without waiting; false also when no whole frame is there yet.
		bool ReceiveFrame(Bytes& data);
		// Whether the other side closed (reads end of stream).
		bool ClosedByPeer();

	public:
		int fd{ -1 };

	private:
		Bytes pending;
		bool eof{ false };
	};

	// A Binding request of the controlling side, authenticated with the
	// local password of the transport.
	Bytes BindingRequest(const std::string& username, const std::string& password, bool useCandidate = true);
	bool IsBindingSuccessResponse(const Bytes& data);
	// A plain RTP packet (12-byte header) of `len` bytes in all.
	Bytes RtpPacket(uint32_t ssrc, uint16_t seq, size_t len);
	// A Receiver Report without blocks.
	Bytes RtcpReceiverReport(uint32_t ssrc);

	// Records what the receive road hands to the transport base (instead of
	// routing it to producers), and lets the check send RTP.
	class RecordingWebRtcTransport : public RTC::WebRtcTransport
	{
	public:
		using RTC::WebRtcTransport::WebRtcTransport;
		~RecordingWebRtcTransport() override = default;

	public:
		void SendRtp(const Bytes& plain, const std::function<void(bool)>* cb);

	protected:
		void ReceiveRtpPacket(RTC::RTP::Packet* packet) override;
		void ReceiveRtcpPacket(RTC::RTCP::Packet* packet) override;
		void Connected() override
		{
			++this->connectedCalls;
			RTC::WebRtcTransport::Connected();
		}
		void Disconnected() override
		{
			++this->disconnectedCalls;
			RTC::WebRtcTransport::Disconnected();
		}
		RTC::SrtpSession* CreateSrtpSession(
		  RTC::SrtpSession::Type type,
		  RTC::SrtpSession::CryptoSuite cryptoSuite,
		  const uint8_t* key,
		  size_t keyLen) override;

	public:
		// The SRTP session of this direction cannot be made.
		std::optional<RTC::SrtpSession::Type> refusedSrtpSession;
		std::vector<std::pair<uint32_t, uint16_t>> receivedRtp;
		std::vector<uint8_t> receivedRtcpTypes;
		int connectedCalls{ 0 };
		int disconnectedCalls{ 0 };
	};
} // namespace webrtcTest

#endif
