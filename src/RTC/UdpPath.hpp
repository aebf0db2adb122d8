#ifndef SV_RTC_UDP_PATH_HPP
#define SV_RTC_UDP_PATH_HPP

#include "FBS/srtpParameters_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/SrtpSession.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>

namespace RTC
{
	// What the plain and pipe transports share: their listen entries and
	// sockets, the remote address given by the host, the SRTP keys and
	// sessions, and the demultiplexing of what arrives on a socket.
	namespace UdpPath
	{
		// Larger RTP datagrams are dropped.
		constexpr size_t MaxRtpLength{ 2048u };

		enum class DatagramKind : uint8_t
		{
			RTCP,
			RTP,
			SCTP,
			OTHER
		};

		// RTCP first (RFC 5761 by the packet type, no length test), then RTP,
		// then SCTP.
		DatagramKind Classify(const uint8_t* data, size_t len);

		// Throws SolvarienTypeError `protocolError` for a protocol other than
		// UDP and for an entry without its ip, port range or flags.
		RTC::Transport::ListenInfo ParseListenInfo(
		  const FBS::Transport::ListenInfo* listenInfo, const char* protocolError);
		// A port range when both bounds are set, else the fixed port, else the
		// configured range; then the buffer sizes that are set.
		std::unique_ptr<RTC::UdpSocket> OpenSocket(
		  RTC::UdpSocket::Listener* listener, RTC::Transport::ListenInfo& listenInfo);
		// The tuple table of a socket without remote end.
		flatbuffers::Offset<FBS::Transport::Tuple> FillLocalTuple(
		  flatbuffers::FlatBufferBuilder& builder,
		  const RTC::Transport::ListenInfo& listenInfo,
		  const RTC::UdpSocket* socket);
		// Normalises `ip` in place and fills `storage` from it and `port`.
		void FillRemoteAddress(std::string& ip, uint16_t port, struct sockaddr_storage& storage);

		// Throws SolvarienTypeError for a number outside the enumeration.
		RTC::SrtpSession::CryptoSuite CheckedCryptoSuite(uint8_t value, const char* error);
		// A fresh local key and salt of the suite's length: characters out of
		// [0-9a-z] from the CSPRNG.
		std::string NewLocalKey(RTC::SrtpSession::CryptoSuite cryptoSuite);
		// The remote key and salt, refused unless it is `expectedLength` bytes.
		std::string DecodeRemoteKey(const flatbuffers::String* keyBase64, size_t expectedLength);
		// Builds both sessions, the sending one first; each failure is
		// reported with the direction it concerns.
		void CreateSessions(
		  RTC::SrtpSession::CryptoSuite cryptoSuite,
		  const std::string& localKey,
		  const std::string& remoteKey,
		  std::unique_ptr<RTC::SrtpSession>& sendSession,
		  std::unique_ptr<RTC::SrtpSession>& recvSession);
		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> FillSrtpParameters(
		  flatbuffers::FlatBufferBuilder& builder,
		  RTC::SrtpSession::CryptoSuite cryptoSuite,
		  const std::string& keyBase64);
		// An RTP datagram taken in: refused above MaxRtpLength, decrypted in
		// place with `recvSession` when given, parsed over the receive buffer.
		// Null (after the warning) when any step fails.
		RTC::RTP::Packet* ReadRtp(uint8_t* data, size_t len, size_t bufferLen, RTC::SrtpSession* recvSession);
		// Sends an RTP packet on `tuple` (none: not connected), encrypted with
		// `sendSession` when `srtp`; false when nothing was sent. The callback
		// is consumed either way. `len` is what went out.
		bool SendRtp(
		  const RTC::TransportTuple* tuple,
		  bool srtp,
		  RTC::SrtpSession* sendSession,
		  RTC::RTP::Packet* packet,
		  const std::function<void(bool)>* cb,
		  size_t& len);
		// RTCP bytes on `tuple` (none: counted yet not sent), encrypted with
		// `sendSession` when `srtp`; false when encryption refused them.
		bool SendRtcp(
		  const RTC::TransportTuple* tuple, bool srtp, RTC::SrtpSession* sendSession, const uint8_t* data, size_t& len);
		// The SRTP session, if any, forgets the SSRC.
		void RemoveStream(RTC::SrtpSession* session, uint32_t ssrc);
		// Deletes a parsed RTCP chain nobody took.
		void DeleteRtcpChain(RTC::RTCP::Packet* packet);
	} // namespace UdpPath
} // namespace RTC

#endif
