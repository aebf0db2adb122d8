// Gathers the steps a UDP media path needs, as free functions that keep no state of their own.
// Setup goes from parsed listen info to an open socket, a remote address, checked SRTP keys and a
// pair of sessions. At run time Classify() sorts incoming datagrams, ReadRtp() decrypts and
// parses, and SendRtp() and SendRtcp() encrypt before handing data to the tuple. Bad setup input
// is reported by throwing, while packet failures come back as null or false.
#define SV_CLASS "RTC::UdpPath"

#include "RTC/UdpPath.hpp"
#include "Logger.hpp"
#include "RTC/PortManager.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <cstring>
#include <uv.h>

namespace RTC
{
	namespace UdpPath
	{
		DatagramKind Classify(const uint8_t* data, size_t len)
		{
			// RTCP goes first because RTP version 2 has the same first byte range, 0x80 to 0xBF.
			// The second byte decides: 200, a sender report, would read as RTP with the marker bit
			// and payload type 72. The length test guards both byte reads.
			if (len >= 4u && data[0] >= 0x80u && data[0] <= 0xBFu && data[1] >= 192u && data[1] <= 223u)
			{
				return DatagramKind::RTCP;
			}

			if (RTC::RTP::Packet::IsRtp(data, len))
			{
				return DatagramKind::RTP;
			}

			if (RTC::SCTP::Packet::IsSctp(data, len))
			{
				return DatagramKind::SCTP;
			}

			return DatagramKind::OTHER;
		}

		RTC::Transport::ListenInfo ParseListenInfo(
		  const FBS::Transport::ListenInfo* listenInfo, const char* protocolError)
		{
			// These parts are read without further checks below, so a missing one must stop here.
			// The announced address is optional and tested on its own.
			if (!listenInfo || !listenInfo->ip() || !listenInfo->port_range() || !listenInfo->flags())
			{
				SV_THROW_TYPE_ERROR("missing ip, port range or flags in listen info");
			}

			if (listenInfo->protocol() != FBS::Transport::Protocol::UDP)
			{
				// The caller's text goes in as an argument, so a percent sign in it is not taken
				// as a format.
				SV_THROW_TYPE_ERROR("%s", protocolError);
			}

			RTC::Transport::ListenInfo parsed;

			parsed.ip = listenInfo->ip()->str();
			Utils::IP::NormalizeIp(parsed.ip);

			if (listenInfo->announced_address())
			{
				parsed.announcedAddress = listenInfo->announced_address()->str();
			}

			parsed.port               = listenInfo->port();
			parsed.portRange.min      = listenInfo->port_range()->min();
			parsed.portRange.max      = listenInfo->port_range()->max();
			parsed.flags.ipv6Only     = listenInfo->flags()->ipv6_only();
			parsed.flags.udpReusePort = listenInfo->flags()->udp_reuse_port();
			parsed.sendBufferSize     = listenInfo->send_buffer_size();
			parsed.recvBufferSize     = listenInfo->recv_buffer_size();

			return parsed;
		}

		std::unique_ptr<RTC::UdpSocket> OpenSocket(
		  RTC::UdpSocket::Listener* listener, RTC::Transport::ListenInfo& listenInfo)
		{
			std::unique_ptr<RTC::UdpSocket> socket;

			// A range counts only with both ends set, and then wins over a fixed port. Range
			// 40000-40100 with port 5000 uses the range; minimum 40000, maximum 0 and port 5000
			// uses port 5000. With neither, the configured range applies.
			if (listenInfo.portRange.min != 0u && listenInfo.portRange.max != 0u)
			{
				RTC::PortManager::PortRangeKey portRangeKey;

				portRangeKey.protocol = RTC::PortManager::Protocol::UDP;

				socket = std::make_unique<RTC::UdpSocket>(
				  listener,
				  listenInfo.ip,
				  listenInfo.portRange.min,
				  listenInfo.portRange.max,
				  listenInfo.flags,
				  portRangeKey);
			}
			else if (listenInfo.port != 0u)
			{
				socket = std::make_unique<RTC::UdpSocket>(listener, listenInfo.ip, listenInfo.port, listenInfo.flags);
			}
			else
			{
				RTC::PortManager::PortRangeKey portRangeKey;

				portRangeKey.protocol = RTC::PortManager::Protocol::UDP;

				socket = std::make_unique<RTC::UdpSocket>(
				  listener,
				  listenInfo.ip,
				  Settings::configuration.rtcMinPort,
				  Settings::configuration.rtcMaxPort,
				  listenInfo.flags,
				  portRangeKey);
			}

			// Zero means no size was asked for, so the socket keeps the one it has. The same goes
			// for the receive buffer.
			if (listenInfo.sendBufferSize != 0u)
			{
				socket->SetSendBufferSize(listenInfo.sendBufferSize);
			}

			if (listenInfo.recvBufferSize != 0u)
			{
				socket->SetRecvBufferSize(listenInfo.recvBufferSize);
			}

			return socket;
		}

		flatbuffers::Offset<FBS::Transport::Tuple> FillLocalTuple(
		  flatbuffers::FlatBufferBuilder& builder,
		  const RTC::Transport::ListenInfo& listenInfo,
		  const RTC::UdpSocket* socket)
		{
			const std::string& localAddress =
			  listenInfo.announcedAddress.empty() ? socket->GetLocalIp() : listenInfo.announcedAddress;

			// No remote endpoint is given here: the null string leaves the remote IP field out,
			// and the port is 0.
			return FBS::Transport::CreateTupleDirect(
			  builder, localAddress.c_str(), socket->GetLocalPort(), nullptr, 0u, FBS::Transport::Protocol::UDP);
		}

		void FillRemoteAddress(std::string& ip, uint16_t port, struct sockaddr_storage& storage)
		{
			// Rewrites the caller's string in place, so the caller sees the normalized form
			// afterwards.
			Utils::IP::NormalizeIp(ip);

			// Cleared first because an IPv4 address fills only the start of the storage; the rest
			// would otherwise keep old bytes. When an error is thrown, the previous content is
			// already gone.
			std::memset(&storage, 0, sizeof(storage));

			int err;

			switch (Utils::IP::GetFamily(ip))
			{
				case AF_INET:
				{
					err = uv_ip4_addr(ip.c_str(), static_cast<int>(port), reinterpret_cast<struct sockaddr_in*>(&storage));

					if (err != 0)
					{
						SV_THROW_ERROR("uv_ip4_addr() failed: %s", uv_strerror(err));
					}

					break;
				}

				case AF_INET6:
				{
					err =
					  uv_ip6_addr(ip.c_str(), static_cast<int>(port), reinterpret_cast<struct sockaddr_in6*>(&storage));

					if (err != 0)
					{
						SV_THROW_ERROR("uv_ip6_addr() failed: %s", uv_strerror(err));
					}

					break;
				}

				default:
				{
					SV_THROW_ERROR("invalid IP '%s'", ip.c_str());
				}
			}
		}

		RTC::SrtpSession::CryptoSuite CheckedCryptoSuite(uint8_t value, const char* error)
		{
			// The raw number is checked before the cast, so the conversion only sees values up to
			// MAX; MAX itself passes.
			if (value > static_cast<uint8_t>(FBS::SrtpParameters::SrtpCryptoSuite::MAX))
			{
				SV_THROW_TYPE_ERROR("%s [value:%u]", error, value);
			}

			return RTC::SrtpSession::CryptoSuiteFromFbs(static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(value));
		}

		std::string NewLocalKey(RTC::SrtpSession::CryptoSuite cryptoSuite)
		{
			// The length comes from the suite, so the key fits the session that will be created
			// with it.
			return Utils::Crypto::GetRandomString(RTC::SrtpSession::GetKeyLength(cryptoSuite));
		}

		std::string DecodeRemoteKey(const flatbuffers::String* keyBase64, size_t expectedLength)
		{
			size_t length{ 0u };
			const uint8_t* decoded = Utils::String::Base64Decode(
			  reinterpret_cast<const uint8_t*>(keyBase64->data()), keyBase64->size(), length);

			// Valid base64 can still decode to the wrong number of bytes for the suite, so the
			// decoded size is what gets compared.
			if (length != expectedLength)
			{
				SV_THROW_TYPE_ERROR("invalid decoded SRTP key length");
			}

			// Built with an explicit length because a binary key may contain zero bytes, which
			// would cut a C string short.
			return { reinterpret_cast<const char*>(decoded), length };
		}

		// Outgoing packets use the local key and incoming ones the remote key. A session that
		// fails to build leaves its pointer as it was, but if the second fails the new sending
		// session is already in place.
		void CreateSessions(
		  RTC::SrtpSession::CryptoSuite cryptoSuite,
		  const std::string& localKey,
		  const std::string& remoteKey,
		  std::unique_ptr<RTC::SrtpSession>& sendSession,
		  std::unique_ptr<RTC::SrtpSession>& recvSession)
		{
			try
			{
				sendSession = std::make_unique<RTC::SrtpSession>(
				  RTC::SrtpSession::Type::OUTBOUND,
				  cryptoSuite,
				  reinterpret_cast<const uint8_t*>(localKey.data()),
				  localKey.size());
			}
			catch (const SolvarienError& error)
			{
				SV_THROW_ERROR("error creating SRTP sending session: %s", error.what());
			}

			try
			{
				recvSession = std::make_unique<RTC::SrtpSession>(
				  RTC::SrtpSession::Type::INBOUND,
				  cryptoSuite,
				  reinterpret_cast<const uint8_t*>(remoteKey.data()),
				  remoteKey.size());
			}
			catch (const SolvarienError& error)
			{
				SV_THROW_ERROR("error creating SRTP receiving session: %s", error.what());
			}
		}

		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> FillSrtpParameters(
		  flatbuffers::FlatBufferBuilder& builder,
		  RTC::SrtpSession::CryptoSuite cryptoSuite,
		  const std::string& keyBase64)
		{
			return FBS::SrtpParameters::CreateSrtpParametersDirect(
			  builder, RTC::SrtpSession::CryptoSuiteToFbs(cryptoSuite), keyBase64.c_str());
		}

		namespace
		{
			void WarnDecryptSrtpFailed(const uint8_t* data, size_t len)
			{
				// SRTP leaves the RTP header unencrypted, so the SSRC, payload type and sequence
				// number can be read even though decryption failed.
				std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(data, len));

				if (packet)
				{
					SV_WARN_TAG(
					  srtp,
					  "DecryptSrtp() failed [ssrc:%u, payloadType:%u, seq:%u]",
					  packet->GetSsrc(),
					  packet->GetPayloadType(),
					  packet->GetSequenceNumber());
				}
				else
				{
					SV_WARN_TAG(srtp, "DecryptSrtp() failed due to an invalid RTP packet");
				}
			}
		} // namespace

		RTC::RTP::Packet* ReadRtp(uint8_t* data, size_t len, size_t bufferLen, RTC::SrtpSession* recvSession)
		{
			// Checked on the length as received, before any decryption work; exactly MaxRtpLength
			// still passes.
			if (len > MaxRtpLength)
			{
				SV_WARN_TAG(
				  rtp, "ignoring RTP packet exceeding maximum size [len:%zu, max len:%zu]", len, MaxRtpLength);

				return nullptr;
			}

			// Decryption works in place and updates len, so the parser below sees the decrypted
			// length. Without a session the bytes are parsed as they came.
			if (recvSession && !recvSession->DecryptSrtp(data, &len))
			{
				WarnDecryptSrtpFailed(data, len);

				return nullptr;
			}

			auto* packet = RTC::RTP::Packet::Parse(data, len, bufferLen);

			if (!packet)
			{
				SV_WARN_TAG(rtp, "received data is not a valid RTP packet");
			}

			// Null when parsing failed; otherwise the caller owns the packet and must delete it.
			return packet;
		}

		// Returning true means the data was handed to the tuple, not that it was sent; that
		// outcome reaches cb. On success len holds the size passed on, after any encryption.
		bool SendRtp(
		  const RTC::TransportTuple* tuple,
		  bool srtp,
		  RTC::SrtpSession* sendSession,
		  RTC::RTP::Packet* packet,
		  const std::function<void(bool)>* cb,
		  size_t& len)
		{
			const uint8_t* data = packet->GetBuffer();

			len = packet->GetLength();

			// Without a session (a tuple learnt before the remote key came) SRTP
			// has nothing to encrypt with: nothing may go out in the clear.
			if (!tuple || (srtp && (!sendSession || !sendSession->EncryptRtp(&data, &len))))
			{
				// The tuple never received the callback on this path, so it is called and deleted
				// here; otherwise it would leak and its owner would hear nothing.
				if (cb)
				{
					(*cb)(false);
					delete cb;
				}

				return false;
			}

			tuple->Send(data, len, cb);

			return true;
		}

		bool SendRtcp(
		  const RTC::TransportTuple* tuple, bool srtp, RTC::SrtpSession* sendSession, const uint8_t* data, size_t& len)
		{
			// False comes only from this step. With a null tuple nothing is sent, yet the result
			// is still true.
			if (srtp && (!sendSession || !sendSession->EncryptRtcp(&data, &len)))
			{
				return false;
			}

			if (tuple)
			{
				tuple->Send(data, len);
			}

			return true;
		}

		void RemoveStream(RTC::SrtpSession* session, uint32_t ssrc)
		{
			if (session)
			{
				session->RemoveStream(ssrc);
			}
		}

		// Takes ownership of the packet and all that follow it; null is an empty chain.
		void DeleteRtcpChain(RTC::RTCP::Packet* packet)
		{
			while (packet)
			{
				// Read before the delete, since the link lives inside the packet being freed.
				auto* next = packet->GetNext();

				delete packet;

				packet = next;
			}
		}
	} // namespace UdpPath
} // namespace RTC
