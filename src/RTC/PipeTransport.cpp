// Binds a UDP socket at construction and exchanges RTP, RTCP and SCTP with one remote address, set
// by a single successful connect request. The tuple built there doubles as the connected state:
// until it exists, received traffic goes nowhere and nothing can be sent. Incoming datagrams are
// sorted by kind, RTP and RTCP are decrypted if SRTP is on, and what matches the tuple goes to the
// base transport. Outgoing packets pass through the send session, if there is one, and then the
// tuple. The local SRTP key is made in the constructor, the sessions only at connect, when the
// remote key is known.
#define SV_CLASS "RTC::PipeTransport"

#include "RTC/PipeTransport.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/UdpPath.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace
	{
		// Runs inside the constructor's initialiser list, so a missing table is refused before the
		// base class is built and before the constructor body dereferences listen_info().
		const FBS::Transport::Options* CheckedBaseOptions(const FBS::PipeTransport::PipeTransportOptions* options)
		{
			if (!options || !options->base() || !options->listen_info())
			{
				SV_THROW_TYPE_ERROR("missing base options or listen info");
			}

			return options->base();
		}
	} // namespace

	// The handler is registered last. A destructor does not run for an object whose constructor
	// threw, so a failure in an earlier step leaves no registration behind for this id.
	PipeTransport::PipeTransport(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::Transport::Listener* listener,
	  const FBS::PipeTransport::PipeTransportOptions* options)
	  : RTC::Transport(shared, id, listener, CheckedBaseOptions(options), /*requireAuthenticatedCookie*/ true)
	{
		this->listenInfo = UdpPath::ParseListenInfo(options->listen_info(), "unsupported listen protocol");
		this->rtx        = options->enable_rtx();

		// HasSrtp() tests whether srtpKey is empty, so skipping this block keeps SRTP off for the
		// whole life of the transport.
		if (options->enable_srtp())
		{
			this->srtpKey       = UdpPath::NewLocalKey(srtpCryptoSuite);
			this->srtpKeyBase64 = Utils::String::Base64Encode(this->srtpKey);
		}

		this->udpSocket = UdpPath::OpenSocket(this, this->listenInfo);

		SV_DEBUG_TAG(
		  info,
		  "UDP socket buffer sizes [send:%u, recv:%u]",
		  this->udpSocket->GetSendBufferSize(),
		  this->udpSocket->GetRecvBufferSize());

		this->shared->GetChannelMessageRegistrator()->RegisterHandler(
		  this->id,
		  /*channelRequestHandler*/ this,
		  /*channelNotificationHandler*/ this);
	}

	// Unregistering comes before the resets, so no channel request can find the transport with its
	// members already gone.
	PipeTransport::~PipeTransport()
	{
		SetDestroying();

		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		this->udpSocket.reset();
		this->tuple.reset();
		this->srtpSendSession.reset();
		this->srtpRecvSession.reset();
	}

	flatbuffers::Offset<FBS::PipeTransport::DumpResponse> PipeTransport::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		auto base = RTC::Transport::FillBuffer(builder);
		// Before connect there is no remote side to report, so the tuple is described from the
		// listen info and the bound socket alone.
		auto tupleOffset =
		  this->tuple ? this->tuple->FillBuffer(builder)
		              : UdpPath::FillLocalTuple(builder, this->listenInfo, this->udpSocket.get());
		// FlatBuffers needs nested tables finished before their parent is started, hence the
		// offsets are gathered first. Without SRTP this one stays null and the field is left out.
		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpParameters;

		if (HasSrtp())
		{
			srtpParameters = UdpPath::FillSrtpParameters(builder, srtpCryptoSuite, this->srtpKeyBase64);
		}

		return FBS::PipeTransport::CreateDumpResponse(builder, base, tupleOffset, this->rtx, srtpParameters);
	}

	flatbuffers::Offset<FBS::PipeTransport::GetStatsResponse> PipeTransport::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		auto base = RTC::Transport::FillBufferStats(builder);
		auto tupleOffset =
		  this->tuple ? this->tuple->FillBuffer(builder)
		              : UdpPath::FillLocalTuple(builder, this->listenInfo, this->udpSocket.get());

		return FBS::PipeTransport::CreateGetStatsResponse(builder, base, tupleOffset);
	}

	void PipeTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::TRANSPORT_DUMP:
			{
				auto dumpOffset = FillBuffer(request->bufferBuilder);

				request->Accept(FBS::Response::Body::PipeTransport_DumpResponse, dumpOffset);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_GET_STATS:
			{
				auto statsOffset = FillBufferStats(request->bufferBuilder);

				request->Accept(FBS::Response::Body::PipeTransport_GetStatsResponse, statsOffset);

				break;
			}

			case Channel::ChannelRequest::Method::PIPETRANSPORT_CONNECT:
			{
				HandleConnect(request);

				break;
			}

			default:
			{
				RTC::Transport::HandleRequest(request);
			}
		}
	}

	void PipeTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		RTC::Transport::HandleNotification(notification);
	}

	// Works in three stages: shape checks that change nothing, a guarded part that builds the
	// sessions and the tuple, then the reply. An error in the guarded part undoes what it built,
	// so a failed connect may be tried again, while a successful one leaves the tuple that blocks
	// a second call.
	void PipeTransport::HandleConnect(Channel::ChannelRequest* request)
	{
		if (this->tuple)
		{
			SV_THROW_ERROR("connect() already called");
		}

		const auto* body = request->data->body_as_PipeTransport_ConnectRequest();

		// Malformed input is refused before anything changes.
		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		const auto* srtpParameters = body->srtp_parameters();

		if (srtpParameters && !srtpParameters->key_base64())
		{
			SV_THROW_TYPE_ERROR("missing srtpParameters.keyBase64");
		}

		try
		{
			if (HasSrtp() && !srtpParameters)
			{
				SV_THROW_TYPE_ERROR("missing srtpParameters (SRTP enabled)");
			}

			if (!HasSrtp() && srtpParameters)
			{
				SV_THROW_TYPE_ERROR("invalid srtpParameters (SRTP not enabled)");
			}

			if (srtpParameters)
			{
				// The local key was made for the fixed suite in the constructor and is not remade
				// here, so a peer with another suite is refused.
				if (srtpParameters->crypto_suite() != FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_256_GCM)
				{
					SV_THROW_TYPE_ERROR("invalid/unsupported srtpParameters.cryptoSuite");
				}

				const std::string remoteKey = UdpPath::DecodeRemoteKey(srtpParameters->key_base64(), srtpMasterLength);

				// The sessions come before the address checks, so a request with a good key but no
				// ip fails with both already made. The catch block clears them.
				UdpPath::CreateSessions(
				  srtpCryptoSuite, this->srtpKey, remoteKey, this->srtpSendSession, this->srtpRecvSession);
			}

			if (!body->ip())
			{
				SV_THROW_TYPE_ERROR("missing ip");
			}

			std::string ip = body->ip()->str();

			Utils::IP::NormalizeIp(ip);

			// An absent port is told apart from port 0, which passes this check.
			if (!body->port().has_value())
			{
				SV_THROW_TYPE_ERROR("missing port");
			}

			UdpPath::FillRemoteAddress(ip, body->port().value(), this->remoteAddrStorage);

			// The address is kept in a member, so the pointer given to the tuple stays valid as
			// long as the transport lives.
			this->tuple = std::make_unique<RTC::TransportTuple>(
			  this->udpSocket.get(), reinterpret_cast<const struct sockaddr*>(&this->remoteAddrStorage));

			if (!this->listenInfo.announcedAddress.empty())
			{
				this->tuple->SetAnnouncedAddress(this->listenInfo.announcedAddress);
			}
		}
		catch (const SolvarienError& /*error*/)
		{
			this->tuple.reset();
			this->srtpSendSession.reset();
			this->srtpRecvSession.reset();

			throw;
		}

		auto tupleOffset    = this->tuple->FillBuffer(request->bufferBuilder);
		auto responseOffset = FBS::PipeTransport::CreateConnectResponse(request->bufferBuilder, tupleOffset);

		request->Accept(FBS::Response::Body::PipeTransport_ConnectResponse, responseOffset);

		// Called after the reply is accepted, so the host's answer goes ahead of anything the base
		// sets off on connection.
		Connected();
	}

	/* Receiving. */

	void PipeTransport::OnUdpSocketPacketReceived(
	  RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* remoteAddr)
	{
		RTC::TransportTuple tuple(socket, remoteAddr);

		// Counted before any filtering, so datagrams dropped below are part of the received total
		// too.
		DataReceived(len);

		// The socket's receive buffer is ours until we return: decryption and
		// parsing work in place.
		auto* bytes = const_cast<uint8_t*>(data);

		switch (UdpPath::Classify(data, len))
		{
			case UdpPath::DatagramKind::RTCP:
			{
				if (!IsConnected())
				{
					return;
				}

				// With SRTP on, connect makes the receive session before the tuple, so it exists
				// here. Decryption may change len, and the parser below must get the updated
				// value.
				if (HasSrtp() && !this->srtpRecvSession->DecryptSrtcp(bytes, &len))
				{
					return;
				}

				if (!this->tuple->Compare(&tuple))
				{
					SV_DEBUG_TAG(rtcp, "ignoring RTCP packet from unknown IP:port");

					return;
				}

				auto* packet = RTC::RTCP::Packet::Parse(bytes, len);

				if (!packet)
				{
					SV_WARN_TAG(rtcp, "received data is not a valid RTCP compound or single packet");

					return;
				}

				// The packet is handed over: it is neither used nor deleted here afterwards.
				ReceiveRtcpPacket(packet);

				break;
			}

			case UdpPath::DatagramKind::RTP:
			{
				OnRtpDataReceived(&tuple, bytes, len, bufferLen);

				break;
			}

			case UdpPath::DatagramKind::SCTP:
			{
				if (!IsConnected())
				{
					return;
				}

				if (!this->tuple->Compare(&tuple))
				{
					SV_DEBUG_TAG(sctp, "ignoring SCTP packet from unknown IP:port");

					return;
				}

				ReceiveSctpData(data, len);

				break;
			}

			case UdpPath::DatagramKind::OTHER:
			{
				break;
			}
		}
	}

	void PipeTransport::OnRtpDataReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// Before connect dropped without a word (the size warning first).
		if (!IsConnected() && len <= UdpPath::MaxRtpLength)
		{
			return;
		}

		// An oversized datagram gets this far even before connect. The tuple is dereferenced below
		// without a check, so this counts on ReadRtp() returning null for such a datagram.
		auto* packet = UdpPath::ReadRtp(data, len, bufferLen, this->srtpRecvSession.get());

		if (!packet)
		{
			return;
		}

		if (!this->tuple->Compare(tuple))
		{
			SV_DEBUG_TAG(rtp, "ignoring RTP packet from unknown IP:port");

			// The packet has already been through the receive session, so its SSRC is taken out
			// again before the packet is deleted.
			RecvStreamClosed(packet->GetSsrc());

			delete packet;

			return;
		}

		ReceiveRtpPacket(packet);
	}

	/* Sending. */

	void PipeTransport::SendRtpPacket(
	  RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, const std::function<void(bool)>* cb)
	{
		// Read only when SendRtp() returns true. There is no connection check here: before connect
		// the tuple passed is null, and cb goes along with it.
		size_t len{ 0u };

		if (UdpPath::SendRtp(this->tuple.get(), HasSrtp(), this->srtpSendSession.get(), packet, cb, len))
		{
			DataSent(len);
		}
	}

	void PipeTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		SendRtcpBytes(packet->GetData(), packet->GetSize());
	}

	void PipeTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		// The serialization buffer is shared, so the compound must be sent before another one is
		// written into it.
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		SendRtcpBytes(packet->GetData(), packet->GetSize());
	}

	void PipeTransport::SendRtcpBytes(const uint8_t* data, size_t len)
	{
		if (UdpPath::SendRtcp(this->tuple.get(), HasSrtp(), this->srtpSendSession.get(), data, len))
		{
			DataSent(len);
		}
	}

	void PipeTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer, RTC::SCTP::Message message, RTC::DataConsumer::onQueuedCallback* cb)
	{
		SendSctpMessage(dataConsumer, std::move(message), cb);
	}

	// The result tells the SCTP side whether the bytes were handed to the tuple. They go out as
	// given, since the SRTP sessions serve RTP and RTCP.
	bool PipeTransport::SendData(const uint8_t* data, size_t len)
	{
		if (!IsConnected())
		{
			return false;
		}

		this->tuple->Send(data, len);

		DataSent(len);

		return true;
	}

	// Without SRTP, or before connect, the session pointer passed on is null; the same holds for
	// the send side below.
	void PipeTransport::RecvStreamClosed(uint32_t ssrc)
	{
		UdpPath::RemoveStream(this->srtpRecvSession.get(), ssrc);
	}

	void PipeTransport::SendStreamClosed(uint32_t ssrc)
	{
		UdpPath::RemoveStream(this->srtpSendSession.get(), ssrc);
	}
} // namespace RTC
