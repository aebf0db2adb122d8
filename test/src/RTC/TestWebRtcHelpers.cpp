/*
 * Supplies WebRTC transport tests with serialized options, loopback socket peers, hand-built
 * packets and a transport that records what it receives. The option builders write into a
 * FlatBufferBuilder owned by the caller and return pointers into its buffer, so the builder must
 * outlive them and stay unmodified. The peers read without blocking, so a test can poll them
 * between turns of its loop. Failed setup or send steps stop the test through REQUIRE.
 */
#include "RTC/TestWebRtcHelpers.hpp"
#include "RTC/ICE/StunPacket.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <arpa/inet.h>
#include <catch2/catch_test_macros.hpp>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webrtcTest
{
	namespace
	{
		// Serializes each spec in order and returns the vector's offset, which has meaning only
		// inside this builder. The caller still has to nest it in a root table and call Finish.
		flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>> BuildListenInfos(
		  flatbuffers::FlatBufferBuilder& builder, const std::vector<ListenSpec>& specs)
		{
			std::vector<flatbuffers::Offset<FBS::Transport::ListenInfo>> listenInfos;

			for (const auto& spec : specs)
			{
				// An empty announced address is passed as null, which leaves the field absent
				// rather than present and empty.
				listenInfos.push_back(FBS::Transport::CreateListenInfoDirect(
				  builder,
				  spec.protocol,
				  spec.ip.c_str(),
				  spec.announcedAddress.empty() ? nullptr : spec.announcedAddress.c_str(),
				  spec.exposeInternalIp,
				  spec.port,
				  FBS::Transport::CreatePortRange(builder, spec.minPort, spec.maxPort),
				  FBS::Transport::CreateSocketFlags(builder, false, false),
				  spec.sendBufferSize,
				  spec.recvBufferSize));
			}

			return builder.CreateVector(listenInfos);
		}

		struct sockaddr_in Loopback(uint16_t port)
		{
			struct sockaddr_in addr{};

			addr.sin_family = AF_INET;
			addr.sin_port   = htons(port);
			REQUIRE(inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) == 1);

			return addr;
		}
	} // namespace

	// Children are built before the tables that refer to them, because FlatBuffers doesn't allow
	// one table to be started inside another.
	const FBS::WebRtcTransport::WebRtcTransportOptions* SocketsOptions(
	  flatbuffers::FlatBufferBuilder& builder, const std::vector<ListenSpec>& specs, bool dataChannels)
	{
		auto listenInfos = BuildListenInfos(builder, specs);
		auto listen      = FBS::WebRtcTransport::CreateListenOnSockets(builder, listenInfos);
		auto base        = FBS::Transport::CreateOptions(
      builder,
      false,
      flatbuffers::nullopt,
      dataChannels,
      0u,
      0u,
      flatbuffers::nullopt,
      flatbuffers::nullopt,
      flatbuffers::nullopt,
      flatbuffers::nullopt,
      dataChannels);

		builder.Finish(FBS::WebRtcTransport::CreateWebRtcTransportOptions(
		  builder, base, FBS::WebRtcTransport::Listen::ListenOnSockets, listen.Union()));

		return flatbuffers::GetRoot<FBS::WebRtcTransport::WebRtcTransportOptions>(builder.GetBufferPointer());
	}

	const FBS::WebRtcTransport::WebRtcTransportOptions* ServerOptions(flatbuffers::FlatBufferBuilder& builder)
	{
		auto listen = FBS::WebRtcTransport::CreateListenOnServerDirect(builder, "server");
		auto base   = FBS::Transport::CreateOptions(builder);

		builder.Finish(FBS::WebRtcTransport::CreateWebRtcTransportOptions(
		  builder, base, FBS::WebRtcTransport::Listen::ListenOnServer, listen.Union()));

		return flatbuffers::GetRoot<FBS::WebRtcTransport::WebRtcTransportOptions>(builder.GetBufferPointer());
	}

	const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* ListenInfos(
	  flatbuffers::FlatBufferBuilder& builder, const std::vector<ListenSpec>& specs)
	{
		builder.Finish(FBS::WebRtcTransport::CreateListenOnSockets(builder, BuildListenInfos(builder, specs)));

		return flatbuffers::GetRoot<FBS::WebRtcTransport::ListenOnSockets>(builder.GetBufferPointer())
		  ->listenInfos();
	}

	/* UdpPeer. */

	UdpPeer::UdpPeer()
	{
		this->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
		REQUIRE(this->fd >= 0);

		// Port 0 lets the kernel pick a free port, so peers don't collide; getsockname below reads
		// back the one chosen.
		auto addr = Loopback(0u);

		REQUIRE(::bind(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0);

		socklen_t len = sizeof(addr);

		REQUIRE(::getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0);
		this->port = ntohs(addr.sin_port);
	}

	UdpPeer::~UdpPeer()
	{
		::close(this->fd);
	}

	void UdpPeer::SendTo(uint16_t port, const Bytes& data) const
	{
		auto addr = Loopback(port);

		REQUIRE(
		  ::sendto(this->fd, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) ==
		  static_cast<ssize_t>(data.size()));
	}

	// Returns false and leaves data untouched when nothing is queued. A zero-length datagram also
	// gives false, although it has been consumed.
	bool UdpPeer::Receive(Bytes& data) const
	{
		uint8_t chunk[65536];
		const ssize_t n = ::recv(this->fd, chunk, sizeof(chunk), MSG_DONTWAIT);

		if (n <= 0)
		{
			return false;
		}

		data.assign(chunk, chunk + n);

		return true;
	}

	/* TcpPeer. */

	TcpPeer::TcpPeer(uint16_t port)
	{
		this->fd = ::socket(AF_INET, SOCK_STREAM, 0);
		REQUIRE(this->fd >= 0);

		auto addr = Loopback(port);

		// Loopback connects complete in the kernel's backlog, before the loop
		// accepts.
		REQUIRE(::connect(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0);
	}

	TcpPeer::~TcpPeer()
	{
		::close(this->fd);
	}

	void TcpPeer::SendFrame(const Bytes& data) const
	{
		// The frame starts with a two-byte big-endian length that doesn't count itself: 300 bytes
		// of payload give 0x01 0x2C. Two bytes can describe at most 65535.
		Bytes frame{ static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size() & 0xFF) };

		frame.insert(frame.end(), data.begin(), data.end());

		REQUIRE(::send(this->fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size()));
	}

	// Does at most one recv, then tries to cut one frame from the bytes kept in pending. TCP may
	// split or merge frames, so partial ones wait for later calls, and several that arrive
	// together come out one per call. Buffered frames are still delivered after end of stream.
	bool TcpPeer::ReceiveFrame(Bytes& data)
	{
		uint8_t chunk[65536];
		const ssize_t n = ::recv(this->fd, chunk, sizeof(chunk), MSG_DONTWAIT);

		if (n == 0)
		{
			this->eof = true;
		}
		else if (n > 0)
		{
			this->pending.insert(this->pending.end(), chunk, chunk + n);
		}

		if (this->pending.size() < 2u)
		{
			return false;
		}

		const size_t len = (size_t{ this->pending[0] } << 8) | this->pending[1];

		if (this->pending.size() < 2u + len)
		{
			return false;
		}

		// With pending holding 00 03 a b c 00, len is 3: data gets a b c, five bytes are erased,
		// and the last 00 stays as the start of the next prefix.
		data.assign(this->pending.begin() + 2, this->pending.begin() + 2 + static_cast<std::ptrdiff_t>(len));
		this->pending.erase(this->pending.begin(), this->pending.begin() + 2 + static_cast<std::ptrdiff_t>(len));

		return true;
	}

	bool TcpPeer::ClosedByPeer()
	{
		Bytes ignored;

		// This reads from the socket and drops a complete frame if there is one, so fetch wanted
		// frames first. End of stream shows only once earlier bytes have been read, which may take
		// several calls.
		ReceiveFrame(ignored);

		return this->eof;
	}

	/* STUN, RTP and RTCP. */

	Bytes BindingRequest(const std::string& username, const std::string& password, bool useCandidate)
	{
		uint8_t buffer[512];
		std::unique_ptr<RTC::ICE::StunPacket> request(RTC::ICE::StunPacket::Factory(
		  buffer, sizeof(buffer), RTC::ICE::StunPacket::Class::REQUEST, RTC::ICE::StunPacket::Method::BINDING));

		request->AddUsername(username);
		request->AddPriority(0x6e0001ffu);
		request->AddIceControlling(0x1122334455667788u);

		if (useCandidate)
		{
			request->AddUseCandidate();
		}

		// Comes after all the attributes, since STUN message integrity covers only what precedes
		// it.
		request->Protect(password);

		return { buffer, buffer + request->GetLength() };
	}

	bool IsBindingSuccessResponse(const Bytes& data)
	{
		// A STUN header is 20 bytes, and type 0x0101 is a Binding success response. Transaction ID
		// and integrity aren't checked.
		return data.size() >= 20u && data[0] == 0x01 && data[1] == 0x01;
	}

	Bytes RtpPacket(uint32_t ssrc, uint16_t seq, size_t len)
	{
		REQUIRE(len >= 12u);

		Bytes packet(len, 0xAB);

		// Version 2 with no padding, extension or CSRC, then payload type 96 with the marker bit
		// clear. Bytes after the 12-byte header keep the 0xAB fill.
		packet[0] = 0x80;
		packet[1] = 96;
		Utils::Byte::Set2Bytes(packet.data(), 2, seq);
		// The timestamp follows the sequence number, so seq 3 gives 3000.
		Utils::Byte::Set4Bytes(packet.data(), 4, 1000u * seq);
		Utils::Byte::Set4Bytes(packet.data(), 8, ssrc);

		return packet;
	}

	Bytes RtcpReceiverReport(uint32_t ssrc)
	{
		// A receiver report with no report blocks. The length field counts 32-bit words minus one,
		// so 8 bytes give 1.
		Bytes packet{ 0x80, 201, 0x00, 0x01, 0, 0, 0, 0 };

		Utils::Byte::Set4Bytes(packet.data(), 4, ssrc);

		return packet;
	}

	/* RecordingWebRtcTransport. */

	void RecordingWebRtcTransport::SendRtp(const Bytes& plain, const std::function<void(bool)>* cb)
	{
		uint8_t buffer[4096];

		std::copy(plain.begin(), plain.end(), buffer);

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, plain.size(), sizeof(buffer)));

		REQUIRE(packet);

		SendRtpPacket(nullptr, packet.get(), cb);
	}

	RTC::SrtpSession* RecordingWebRtcTransport::CreateSrtpSession(
	  RTC::SrtpSession::Type type, RTC::SrtpSession::CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen)
	{
		// Throwing for the chosen type lets a test drive the failure path; other types get a real
		// session from the base class.
		if (type == this->refusedSrtpSession)
		{
			throw SolvarienError("SRTP session refused by the check");
		}

		return RTC::WebRtcTransport::CreateSrtpSession(type, cryptoSuite, key, keyLen);
	}

	// Owns the packet: it keeps the SSRC and sequence number, then frees it without passing it to
	// the base class.
	void RecordingWebRtcTransport::ReceiveRtpPacket(RTC::RTP::Packet* packet)
	{
		this->receivedRtp.emplace_back(packet->GetSsrc(), packet->GetSequenceNumber());

		delete packet;
	}

	void RecordingWebRtcTransport::ReceiveRtcpPacket(RTC::RTCP::Packet* packet)
	{
		while (packet)
		{
			// Compound RTCP arrives as a linked chain, so next must be read before the current
			// packet is deleted. A null packet records nothing.
			auto* next = packet->GetNext();

			this->receivedRtcpTypes.push_back(static_cast<uint8_t>(packet->GetType()));

			delete packet;

			packet = next;
		}
	}
} // namespace webrtcTest
