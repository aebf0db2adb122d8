// Exchanges RTP, RTCP and SCTP with a plain UDP peer, on one socket or with a second one for RTCP
// when rtcpMux is off. The remote address comes from the connect request or, in comedia mode, from
// the first acceptable traffic, and once learnt it filters what follows. Received data is
// classified, decrypted if it is RTP or RTCP under SRTP, parsed, checked against the tuple and
// passed to the base transport. Connect may succeed once; with SRTP on it must bring the remote
// key, before which RTP and RTCP are dropped. A failed connect clears tuples and sessions,
// including a learnt tuple.
#define SV_CLASS "RTC::PlainTransport"

#include "RTC/PlainTransport.hpp"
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
		// Everything the constructor reads must be there and in range before
		// anything is built.
		const FBS::Transport::Options* CheckedBaseOptions(const FBS::PlainTransport::PlainTransportOptions* options)
		{
			// Evaluated in the constructor's initialiser list, so this test comes before the base
			// class is built.
			if (!options || !options->base() || !options->listen_info())
			{
				SV_THROW_TYPE_ERROR("missing base options or listen info");
			}

			return options->base();
		}
	} // namespace

	// Settings and the SRTP key come first, then the sockets, then the registration. The last step
	// is the one that only the destructor undoes, and the destructor does not run if the
	// constructor throws, so nothing that can fail should be added after it.
	PlainTransport::PlainTransport(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::Transport::Listener* listener,
	  const FBS::PlainTransport::PlainTransportOptions* options)
	  : RTC::Transport(shared, id, listener, CheckedBaseOptions(options), /*requireAuthenticatedCookie*/ true)
	{
		this->listenInfo = UdpPath::ParseListenInfo(options->listen_info(), "unsupported listen protocol");
		this->rtcpMux    = options->rtcp_mux();
		this->comedia    = options->comedia();

		// The RTCP listen info is filled in only without rtcpMux. If the host gives none, RTCP
		// takes a copy of the RTP settings, announced address included.
		if (!this->rtcpMux)
		{
			if (options->rtcp_listen_info())
			{
				this->rtcpListenInfo =
				  UdpPath::ParseListenInfo(options->rtcp_listen_info(), "unsupported RTCP listen protocol");
			}
			else
			{
				this->rtcpListenInfo = this->listenInfo;
			}
		}

		if (options->enable_srtp())
		{
			if (!options->srtp_crypto_suite().has_value())
			{
				SV_THROW_TYPE_ERROR("missing srtpCryptoSuite");
			}

			// The suite chosen here is provisional: ConnectSrtp() replaces it, and the key with
			// it, if the remote side names another one.
			SetLocalSrtpKey(UdpPath::CheckedCryptoSuite(
			  static_cast<uint8_t>(options->srtp_crypto_suite().value()), "invalid srtpCryptoSuite"));
		}

		// Sockets made before a later failure close with their members.
		this->udpSocket = UdpPath::OpenSocket(this, this->listenInfo);

		if (!this->rtcpMux)
		{
			this->rtcpUdpSocket = UdpPath::OpenSocket(this, this->rtcpListenInfo);
		}

		this->shared->GetChannelMessageRegistrator()->RegisterHandler(
		  this->id,
		  /*channelRequestHandler*/ this,
		  /*channelNotificationHandler*/ this);
	}

	// The handler is removed while the members are still there, so no request can reach a
	// transport that is half taken down.
	PlainTransport::~PlainTransport()
	{
		SetDestroying();

		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		this->udpSocket.reset();
		this->rtcpUdpSocket.reset();
		this->tuple.reset();
		this->rtcpTuple.reset();
		this->srtpSendSession.reset();
		this->srtpRecvSession.reset();
	}

	flatbuffers::Offset<FBS::PlainTransport::DumpResponse> PlainTransport::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		auto base = RTC::Transport::FillBuffer(builder);
		auto tupleOffset =
		  this->tuple ? this->tuple->FillBuffer(builder)
		              : UdpPath::FillLocalTuple(builder, this->listenInfo, this->udpSocket.get());
		// Stays null with rtcpMux on, which leaves the RTCP tuple out of the dump. Without it the
		// field is filled even before a peer is known, from the RTCP socket's local side.
		flatbuffers::Offset<FBS::Transport::Tuple> rtcpTupleOffset;

		if (!this->rtcpMux)
		{
			rtcpTupleOffset =
			  this->rtcpTuple ? this->rtcpTuple->FillBuffer(builder)
			                  : UdpPath::FillLocalTuple(builder, this->rtcpListenInfo, this->rtcpUdpSocket.get());
		}

		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpParameters;

		if (HasSrtp())
		{
			srtpParameters = UdpPath::FillSrtpParameters(builder, this->srtpCryptoSuite, this->srtpKeyBase64);
		}

		return FBS::PlainTransport::CreateDumpResponse(
		  builder, base, this->rtcpMux, this->comedia, tupleOffset, rtcpTupleOffset, srtpParameters);
	}

	flatbuffers::Offset<FBS::PlainTransport::GetStatsResponse> PlainTransport::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		auto base = RTC::Transport::FillBufferStats(builder);
		auto tupleOffset =
		  this->tuple ? this->tuple->FillBuffer(builder)
		              : UdpPath::FillLocalTuple(builder, this->listenInfo, this->udpSocket.get());
		flatbuffers::Offset<FBS::Transport::Tuple> rtcpTupleOffset;

		// Unlike the dump, the statistics give an RTCP tuple only once its remote side is known;
		// there is no fallback to the local address.
		if (!this->rtcpMux && this->rtcpTuple)
		{
			rtcpTupleOffset = this->rtcpTuple->FillBuffer(builder);
		}

		return FBS::PlainTransport::CreateGetStatsResponse(
		  builder, base, this->rtcpMux, this->comedia, tupleOffset, rtcpTupleOffset);
	}

	void PlainTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::TRANSPORT_DUMP:
			{
				auto dumpOffset = FillBuffer(request->bufferBuilder);

				request->Accept(FBS::Response::Body::PlainTransport_DumpResponse, dumpOffset);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_GET_STATS:
			{
				auto statsOffset = FillBufferStats(request->bufferBuilder);

				request->Accept(FBS::Response::Body::PlainTransport_GetStatsResponse, statsOffset);

				break;
			}

			case Channel::ChannelRequest::Method::PLAINTRANSPORT_CONNECT:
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

	void PlainTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		RTC::Transport::HandleNotification(notification);
	}

	// Suite, master length, key and its Base64 form must change together, since sessions are built
	// from the first three and the host is shown the last. Each call makes a new key, so one the
	// host read earlier is no longer valid afterwards.
	void PlainTransport::SetLocalSrtpKey(RTC::SrtpSession::CryptoSuite cryptoSuite)
	{
		this->srtpCryptoSuite  = cryptoSuite;
		this->srtpMasterLength = RTC::SrtpSession::GetKeyLength(cryptoSuite);
		this->srtpKey          = UdpPath::NewLocalKey(cryptoSuite);
		this->srtpKeyBase64    = Utils::String::Base64Encode(this->srtpKey);
	}

	// Leaves connectCalled unset on any error, so the host may try again. Errors found before the
	// try block leave a tuple learnt in comedia mode in place, while those inside it clear the
	// tuple and the sessions.
	void PlainTransport::HandleConnect(Channel::ChannelRequest* request)
	{
		// A flag is needed because the tuple cannot serve as the mark: in comedia mode it may
		// exist before connect, or still be missing after it.
		if (this->connectCalled)
		{
			SV_THROW_ERROR("connect() already called");
		}

		const auto* body = request->data->body_as_PlainTransport_ConnectRequest();

		// Malformed input is refused before anything changes.
		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		if (const auto* srtpParameters = body->srtp_parameters())
		{
			if (!srtpParameters->key_base64())
			{
				SV_THROW_TYPE_ERROR("missing srtpParameters.keyBase64");
			}

			// Called for its check alone: an unknown suite throws here, before anything is
			// touched. ConnectSrtp() does the conversion later.
			UdpPath::CheckedCryptoSuite(
			  static_cast<uint8_t>(srtpParameters->crypto_suite()), "invalid srtpParameters.cryptoSuite");
		}

		// In comedia mode traffic may have taught the tuple already, and the
		// base was told it is connected.
		const bool wasConnected = IsConnected();

		try
		{
			ConnectSrtp(body->srtp_parameters());

			// In comedia mode the ip and ports of the request are not read at all; the tuples come
			// from received traffic.
			if (!this->comedia)
			{
				ConnectAddresses(body);
			}
		}
		catch (const SolvarienError& /*error*/)
		{
			// The sessions may already exist when an address check fails, and the RTP tuple may
			// exist when the RTCP address fails, so everything is cleared together.
			ClearConnection();

			// Without its tuple the transport is no longer connected: consumers,
			// congestion control and the RTCP timer must stop as such. The next
			// tuple learnt connects it again.
			if (wasConnected)
			{
				Disconnected();
			}

			throw;
		}

		this->connectCalled = true;

		auto& builder = request->bufferBuilder;
		flatbuffers::Offset<FBS::Transport::Tuple> tupleOffset;
		flatbuffers::Offset<FBS::Transport::Tuple> rtcpTupleOffset;
		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtpParameters;

		// Null in comedia mode if no traffic has come yet. The field is then missing from the
		// response, and the host hears of the tuple later through the notification sent by
		// LearnTuple().
		if (this->tuple)
		{
			tupleOffset = this->tuple->FillBuffer(builder);
		}

		if (!this->rtcpMux && this->rtcpTuple)
		{
			rtcpTupleOffset = this->rtcpTuple->FillBuffer(builder);
		}

		// The local key is part of the reply because ConnectSrtp() may have just replaced the one
		// the host saw in an earlier dump.
		if (HasSrtp())
		{
			srtpParameters = UdpPath::FillSrtpParameters(builder, this->srtpCryptoSuite, this->srtpKeyBase64);
		}

		auto responseOffset =
		  FBS::PlainTransport::CreateConnectResponse(builder, tupleOffset, rtcpTupleOffset, srtpParameters);

		request->Accept(FBS::Response::Body::PlainTransport_ConnectResponse, responseOffset);

		// In comedia mode too, though there may be no tuple yet.
		Connected();
	}

	// The presence of parameters must agree with the SRTP setting made at construction: on without
	// parameters and off with parameters are both errors, and off without parameters returns with
	// nothing to do.
	void PlainTransport::ConnectSrtp(const FBS::SrtpParameters::SrtpParameters* srtpParameters)
	{
		if (HasSrtp() && !srtpParameters)
		{
			SV_THROW_TYPE_ERROR("missing srtpParameters (SRTP enabled)");
		}

		if (!HasSrtp() && srtpParameters)
		{
			SV_THROW_TYPE_ERROR("invalid srtpParameters (SRTP not enabled)");
		}

		if (!srtpParameters)
		{
			return;
		}

		// The remote side imposes its suite; the local key follows it.
		const auto remoteSuite = RTC::SrtpSession::CryptoSuiteFromFbs(srtpParameters->crypto_suite());

		// With equal suites the existing key is kept, so a key the host has already passed to the
		// peer stays good.
		if (remoteSuite != this->srtpCryptoSuite)
		{
			SetLocalSrtpKey(remoteSuite);
		}

		// Must follow the switch above: srtpMasterLength then belongs to the remote suite, and the
		// key is decoded against the right length.
		const std::string remoteKey = UdpPath::DecodeRemoteKey(srtpParameters->key_base64(), this->srtpMasterLength);

		UdpPath::CreateSessions(
		  this->srtpCryptoSuite, this->srtpKey, remoteKey, this->srtpSendSession, this->srtpRecvSession);
	}

	// Checks the whole request before building any tuple. One ip serves both flows, so RTP and
	// RTCP can differ only in their ports.
	void PlainTransport::ConnectAddresses(const FBS::PlainTransport::ConnectRequest* body)
	{
		if (!body->ip())
		{
			SV_THROW_TYPE_ERROR("missing ip");
		}

		std::string ip = body->ip()->str();

		Utils::IP::NormalizeIp(ip);

		if (!body->port().has_value())
		{
			SV_THROW_TYPE_ERROR("missing port");
		}

		// The RTCP port must be given exactly when RTCP has its own socket. With rtcpMux on, a
		// request with port 5004 and rtcpPort 5005 is refused; with it off, the same request
		// passes and port 5004 alone is refused.
		if (this->rtcpMux && body->rtcp_port().has_value())
		{
			SV_THROW_TYPE_ERROR("cannot set rtcpPort with rtcpMux enabled");
		}

		if (!this->rtcpMux && !body->rtcp_port().has_value())
		{
			SV_THROW_TYPE_ERROR("missing rtcpPort (required with rtcpMux disabled)");
		}

		UdpPath::FillRemoteAddress(ip, body->port().value(), this->remoteAddrStorage);

		// The tuple points at an address held in a member, and RTCP has a separate one, so filling
		// the second address does not disturb the first.
		this->tuple = std::make_unique<RTC::TransportTuple>(
		  this->udpSocket.get(), reinterpret_cast<const struct sockaddr*>(&this->remoteAddrStorage));

		if (!this->listenInfo.announcedAddress.empty())
		{
			this->tuple->SetAnnouncedAddress(this->listenInfo.announcedAddress);
		}

		if (!this->rtcpMux)
		{
			UdpPath::FillRemoteAddress(ip, body->rtcp_port().value(), this->rtcpRemoteAddrStorage);

			this->rtcpTuple = std::make_unique<RTC::TransportTuple>(
			  this->rtcpUdpSocket.get(), reinterpret_cast<const struct sockaddr*>(&this->rtcpRemoteAddrStorage));

			if (!this->rtcpListenInfo.announcedAddress.empty())
			{
				this->rtcpTuple->SetAnnouncedAddress(this->rtcpListenInfo.announcedAddress);
			}
		}
	}

	// Resets what a connection consists of and nothing else. The local key, the suite and
	// connectCalled stay, so a suite taken over from a failed request remains in force.
	void PlainTransport::ClearConnection()
	{
		this->tuple.reset();
		this->rtcpTuple.reset();
		this->srtpSendSession.reset();
		this->srtpRecvSession.reset();
	}

	/* Receiving. */

	void PlainTransport::OnUdpSocketPacketReceived(
	  RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* remoteAddr)
	{
		RTC::TransportTuple tuple(socket, remoteAddr);

		// Comes before classification and filtering, so refused datagrams count as received too.
		DataReceived(len);

		// The socket's receive buffer is ours until we return: decryption and
		// parsing work in place.
		auto* bytes = const_cast<uint8_t*>(data);

		switch (UdpPath::Classify(data, len))
		{
			case UdpPath::DatagramKind::RTCP:
			{
				OnRtcpDataReceived(&tuple, bytes, len);

				break;
			}

			case UdpPath::DatagramKind::RTP:
			{
				OnRtpDataReceived(&tuple, bytes, len, bufferLen);

				break;
			}

			case UdpPath::DatagramKind::SCTP:
			{
				OnSctpDataReceived(&tuple, data, len);

				break;
			}

			case UdpPath::DatagramKind::OTHER:
			{
				break;
			}
		}
	}

	// The packet is read first and judged by its address second, so comedia learns a tuple only
	// from data that ReadRtp() turned into a packet. With SRTP on, that means it has been through
	// the receive session. Each refusal after that point has to delete the packet.
	void PlainTransport::OnRtpDataReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// With SRTP on and no remote key yet, dropped without a word.
		if (HasSrtp() && len <= UdpPath::MaxRtpLength && (!this->srtpRecvSession || !this->srtpSendSession))
		{
			return;
		}

		auto* packet = UdpPath::ReadRtp(data, len, bufferLen, HasSrtp() ? this->srtpRecvSession.get() : nullptr);

		if (!packet)
		{
			return;
		}

		if (this->tuple)
		{
			if (!this->tuple->Compare(tuple))
			{
				SV_DEBUG_TAG(rtp, "ignoring RTP packet from unknown IP:port");

				// Reading the packet may have involved the receive session, so its SSRC is removed
				// there before the packet goes.
				RecvStreamClosed(packet->GetSsrc());

				delete packet;

				return;
			}
		}
		else if (this->comedia)
		{
			SV_DEBUG_TAG(rtp, "setting RTP tuple (comedia mode enabled)");

			LearnTuple(tuple);
		}
		else
		{
			SV_DEBUG_TAG(rtp, "ignoring RTP packet while not connected");

			RecvStreamClosed(packet->GetSsrc());

			delete packet;

			return;
		}

		ReceiveRtpPacket(packet);
	}

	void PlainTransport::OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len)
	{
		if (HasSrtp())
		{
			// The checks run left to right, so DecryptSrtcp() is reached only with both sessions
			// present. It may change len, which is why the parser comes after it.
			if (!this->srtpRecvSession || !this->srtpSendSession || !this->srtpRecvSession->DecryptSrtcp(data, &len))
			{
				return;
			}
		}

		// Parsed before the tuple rules: comedia learns only from RTCP that
		// is RTCP, so a stray datagram cannot take the transport over.
		auto* packet = RTC::RTCP::Packet::Parse(data, len);

		if (!packet)
		{
			SV_WARN_TAG(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		if (!AcceptRtcpTuple(tuple))
		{
			// One compound datagram parses into a chain of packets, so the whole chain is freed
			// and not just its head.
			UdpPath::DeleteRtcpChain(packet);

			return;
		}

		ReceiveRtcpPacket(packet);
	}

	// Decides whether RTCP from this address is taken, and in comedia mode learns the address if
	// none is known. Returning false leaves the packet with the caller, which must free it.
	bool PlainTransport::AcceptRtcpTuple(RTC::TransportTuple* tuple)
	{
		// With rtcpMux on, RTCP is held to the same tuple as RTP, so whichever of the two arrives
		// first in comedia mode fixes the address for both.
		auto& expected = this->rtcpMux ? this->tuple : this->rtcpTuple;

		if (expected)
		{
			if (!expected->Compare(tuple))
			{
				SV_DEBUG_TAG(rtcp, "ignoring RTCP packet from unknown IP:port");

				return false;
			}

			return true;
		}

		if (!this->comedia)
		{
			SV_DEBUG_TAG(rtcp, "ignoring RTCP packet while not connected");

			return false;
		}

		if (this->rtcpMux)
		{
			SV_DEBUG_TAG(rtp, "setting RTP tuple (comedia mode enabled)");

			LearnTuple(tuple);

			return true;
		}

		SV_DEBUG_TAG(rtcp, "setting RTCP tuple (comedia mode enabled)");

		// The remote address belongs to the socket callback in progress, hence
		// StoreRemoteAddress() right after the copy. Learning this tuple does not call
		// Connected(); that is left to the main tuple and to the connect request.
		this->rtcpTuple = std::make_unique<RTC::TransportTuple>(*tuple);
		this->rtcpTuple->StoreRemoteAddress();

		if (!this->rtcpListenInfo.announcedAddress.empty())
		{
			this->rtcpTuple->SetAnnouncedAddress(this->rtcpListenInfo.announcedAddress);
		}

		// The host did not supply this address, so it is told of it in a notification.
		auto* notifier = this->shared->GetChannelNotifier();
		auto& builder  = notifier->GetBufferBuilder();
		auto tupleOffset = this->rtcpTuple->FillBuffer(builder);
		auto body        = FBS::PlainTransport::CreateRtcpTupleNotification(builder, tupleOffset);

		notifier->Emit(
		  this->id,
		  FBS::Notification::Event::PLAINTRANSPORT_RTCP_TUPLE,
		  FBS::Notification::Body::PlainTransport_RtcpTupleNotification,
		  body);

		return true;
	}

	void PlainTransport::OnSctpDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len)
	{
		if (!this->tuple)
		{
			if (!this->comedia)
			{
				SV_DEBUG_TAG(sctp, "ignoring SCTP packet while not connected");

				return;
			}

			// Only an SCTP packet our association takes up teaches the tuple:
			// an INIT it answers, or a packet with its verification tag. A
			// valid checksum alone proves nothing (the sender computes it), and
			// a learnt tuple is never replaced, so one forged datagram would
			// take the transport over for good.
			if (!SctpAcceptsPacket(data, len))
			{
				SV_DEBUG_TAG(sctp, "ignoring SCTP packet while not connected (not one the association takes up)");

				return;
			}

			SV_DEBUG_TAG(sctp, "setting RTP/SCTP tuple (comedia mode enabled)");

			LearnTuple(tuple);
		}

		// Holds at once for a tuple just learnt, as it is a copy of this one. The check is there
		// for later packets.
		if (!this->tuple->Compare(tuple))
		{
			SV_DEBUG_TAG(sctp, "ignoring SCTP packet from unknown IP:port");

			return;
		}

		ReceiveSctpData(data, len);
	}

	// Callers come here only while there is no main tuple, so a learnt address is not overwritten
	// by later traffic.
	void PlainTransport::LearnTuple(RTC::TransportTuple* tuple)
	{
		// Read before the new tuple is stored, since storing it may change the answer.
		const bool wasConnected = IsConnected();

		this->tuple = std::make_unique<RTC::TransportTuple>(*tuple);
		this->tuple->StoreRemoteAddress();

		if (!this->listenInfo.announcedAddress.empty())
		{
			this->tuple->SetAnnouncedAddress(this->listenInfo.announcedAddress);
		}

		if (wasConnected)
		{
			return;
		}

		auto* notifier   = this->shared->GetChannelNotifier();
		auto& builder    = notifier->GetBufferBuilder();
		auto tupleOffset = this->tuple->FillBuffer(builder);
		auto body        = FBS::PlainTransport::CreateTupleNotification(builder, tupleOffset);

		// Sent before Connected(), so the host hears of the address ahead of anything the base
		// does on connection.
		notifier->Emit(
		  this->id,
		  FBS::Notification::Event::PLAINTRANSPORT_TUPLE,
		  FBS::Notification::Body::PlainTransport_TupleNotification,
		  body);

		// If connect came first in comedia mode, this is a repeated call, as HandleConnect() has
		// already made one without a tuple. The base has to cope with that.
		Connected();
	}

	/* Sending. */

	void PlainTransport::SendRtpPacket(
	  RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, const std::function<void(bool)>* cb)
	{
		// Set by SendRtp() and used only on success. The tuple passed may be null, as there is no
		// connection check at this level.
		size_t len{ 0u };

		if (UdpPath::SendRtp(this->tuple.get(), HasSrtp(), this->srtpSendSession.get(), packet, cb, len))
		{
			DataSent(len);
		}
	}

	void PlainTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		SendRtcpBytes(packet->GetData(), packet->GetSize());
	}

	void PlainTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		// Writes into a shared buffer, so the bytes must be sent before the next compound is
		// serialized.
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		SendRtcpBytes(packet->GetData(), packet->GetSize());
	}

	void PlainTransport::SendRtcpBytes(const uint8_t* data, size_t len)
	{
		// Without rtcpMux this can be null while the transport is connected: in comedia mode RTP
		// may have arrived before any RTCP.
		const auto* tuple = this->rtcpMux ? this->tuple.get() : this->rtcpTuple.get();

		// Counted also when no RTCP tuple is known yet.
		if (UdpPath::SendRtcp(tuple, HasSrtp(), this->srtpSendSession.get(), data, len))
		{
			DataSent(len);
		}
	}

	void PlainTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer, RTC::SCTP::Message message, RTC::DataConsumer::onQueuedCallback* cb)
	{
		SendSctpMessage(dataConsumer, std::move(message), cb);
	}

	// Uses the main tuple, as SCTP shares the RTP socket whatever rtcpMux says. False means the
	// bytes were not handed to the tuple.
	bool PlainTransport::SendData(const uint8_t* data, size_t len)
	{
		if (!IsConnected())
		{
			SV_WARN_TAG(sctp, "not connected, cannot send SCTP data");

			return false;
		}

		this->tuple->Send(data, len);

		DataSent(len);

		return true;
	}

	// Passes a null session when SRTP is off or no remote key has been set; SendStreamClosed()
	// does likewise.
	void PlainTransport::RecvStreamClosed(uint32_t ssrc)
	{
		UdpPath::RemoveStream(this->srtpRecvSession.get(), ssrc);
	}

	void PlainTransport::SendStreamClosed(uint32_t ssrc)
	{
		UdpPath::RemoveStream(this->srtpSendSession.get(), ssrc);
	}
} // namespace RTC
