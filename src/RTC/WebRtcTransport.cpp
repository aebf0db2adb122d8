// Joins ICE, DTLS and SRTP into one WebRTC transport, either on sockets of its own or on those of
// a server acting as its listener. Incoming packets are split into STUN, RTCP, RTP and DTLS, and
// the last three count only when they come from a tuple ICE holds valid. ICE connecting with a
// selected tuple starts DTLS, and the finished handshake supplies the keys of the two SRTP
// sessions. UpdateConnectedState folds these states into one flag for the base class. Media and
// SCTP are sent only while all of them hold, whereas STUN and DTLS packets bypass that test.
#define SV_CLASS "RTC::WebRtcTransport"

#include "RTC/WebRtcTransport.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/UdpPath.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <cmath>

namespace RTC
{
	namespace
	{
		// Length of the local ICE username fragment and password.
		constexpr size_t IceCredentialLength{ 32u };
		// One step of 100 in local preference is 25600 in the final priority, since
		// HostCandidatePriority multiplies it by 256. The internal address penalty of 1000 is
		// taken from the priority itself, so an internal address still ranks above the next listen
		// entry.
		constexpr uint16_t FirstLocalPreference{ 10000u };
		constexpr uint16_t LocalPreferenceStep{ 100u };
		// The bound address offered next to an announced one ranks lower.
		constexpr uint32_t InternalIpPriorityPenalty{ 1000u };
		// Used only by the constructor that is given a server's candidates, when it gets no
		// options.
		constexpr uint8_t DefaultIceConsentTimeoutSec{ 30u };

		std::string RandomIceCredential()
		{
			return Utils::Crypto::GetRandomString(IceCredentialLength);
		}

		RTC::Transport::SocketFlags ReadSocketFlags(const FBS::Transport::ListenInfo* listenInfo)
		{
			// An entry without a flags table keeps the defaults of SocketFlags.
			RTC::Transport::SocketFlags flags;

			if (const auto* fbsFlags = listenInfo->flags())
			{
				flags.ipv6Only     = fbsFlags->ipv6_only();
				flags.udpReusePort = fbsFlags->udp_reuse_port();
			}

			return flags;
		}

		// Where a listen entry binds: a fixed port, or a free port of a range.
		struct PortChoice
		{
			// Both bounds stay zero for a fixed port, which the caller then reads from the listen
			// entry itself.
			uint16_t minPort{ 0u };
			uint16_t maxPort{ 0u };
			bool fixedPort{ false };
		};

		// A non-zero range wins, then a non-zero port, then the worker's
		// configured range.
		PortChoice ChoosePorts(const FBS::Transport::ListenInfo* listenInfo)
		{
			PortChoice choice;

			// Both bounds must be set. A range of 40000 to 0 counts as absent, and the choice
			// falls to the fixed port or, when that is zero, to the configured range.
			if (
			  const auto* portRange = listenInfo->port_range();
			  portRange && portRange->min() != 0u && portRange->max() != 0u)
			{
				choice.minPort = portRange->min();
				choice.maxPort = portRange->max();
			}
			else if (listenInfo->port() != 0u)
			{
				choice.fixedPort = true;
			}
			else
			{
				choice.minPort = Settings::configuration.rtcMinPort;
				choice.maxPort = Settings::configuration.rtcMaxPort;
			}

			return choice;
		}

		// The UDP socket and the TCP server take the same socket buffer sizes;
		// zero leaves the system's size.
		template<typename Socket>
		void SetBufferSizes(Socket* socket, const FBS::Transport::ListenInfo* listenInfo)
		{
			if (listenInfo->send_buffer_size() != 0u)
			{
				socket->SetSendBufferSize(listenInfo->send_buffer_size());
			}
			if (listenInfo->recv_buffer_size() != 0u)
			{
				socket->SetRecvBufferSize(listenInfo->recv_buffer_size());
			}
		}
	} // namespace

	/* Class methods. */

	WebRtcTransport::ListenSocket WebRtcTransport::OpenListenSocket(
	  const FBS::Transport::ListenInfo* listenInfo,
	  RTC::UdpSocket::Listener* udpListener,
	  RTC::TcpServer::Listener* tcpListener,
	  RTC::TcpConnection::Listener* connListener)
	{
		if (!listenInfo || !listenInfo->ip())
		{
			SV_THROW_TYPE_ERROR("missing listenInfo.ip");
		}

		ListenSocket listenSocket;
		std::string ip = listenInfo->ip()->str();

		Utils::IP::NormalizeIp(ip);

		if (listenInfo->announced_address())
		{
			listenSocket.announcedAddress = listenInfo->announced_address()->str();
		}

		listenSocket.exposeInternalIp = listenInfo->expose_internal_ip();

		const RTC::Transport::SocketFlags flags = ReadSocketFlags(listenInfo);
		const auto protocol                     = listenInfo->protocol();

		// Both pointers are null in this result, which is not an error by itself. The server skips
		// such an entry, and the transport refuses its list only when no entry opened a socket.
		if (protocol != FBS::Transport::Protocol::UDP && protocol != FBS::Transport::Protocol::TCP)
		{
			return listenSocket;
		}

		const auto [minPort, maxPort, fixedPort] = ChoosePorts(listenInfo);
		// Filled in by the constructors that bind from a range, and not touched for a fixed port.
		RTC::PortManager::PortRangeKey portRangeKey;

		if (protocol == FBS::Transport::Protocol::UDP)
		{
			listenSocket.udpSocket =
			  fixedPort ? new RTC::UdpSocket(udpListener, ip, listenInfo->port(), flags)
			            : new RTC::UdpSocket(udpListener, ip, minPort, maxPort, flags, portRangeKey);
		}
		else
		{
			listenSocket.tcpServer =
			  fixedPort
			    ? new RTC::TcpServer(tcpListener, connListener, ip, listenInfo->port(), flags)
			    : new RTC::TcpServer(tcpListener, connListener, ip, minPort, maxPort, flags, portRangeKey);
		}

		// From here on this function owns the new socket until it is returned, so a refused buffer
		// size must free it. A constructor that throws above leaves nothing to free.
		try
		{
			if (listenSocket.udpSocket)
			{
				SetBufferSizes(listenSocket.udpSocket, listenInfo);
			}
			else
			{
				SetBufferSizes(listenSocket.tcpServer, listenInfo);
			}
		}
		catch (const SolvarienError& /*error*/)
		{
			// One of the two is null, and deleting null does nothing.
			delete listenSocket.udpSocket;
			delete listenSocket.tcpServer;

			throw;
		}

		return listenSocket;
	}

	// For local preference 10000 the sum is 1073741824 + 2560000 + 255 = 1076302079; for 9900 it
	// is 1076276479. The powers are computed as doubles, which hold integers of this size exactly,
	// so the cast loses nothing.
	uint32_t WebRtcTransport::HostCandidatePriority(uint16_t localPreference)
	{
		// RFC 8445: 2^24 x type preference (64 here) + 2^8 x local preference
		// + (256 - component), component 1.
		return static_cast<uint32_t>(
		  std::pow(2, 24) * 64 + std::pow(2, 8) * localPreference + std::pow(2, 0) * (256 - 1));
	}

	void WebRtcTransport::AppendCandidates(
	  std::vector<RTC::ICE::IceCandidate>& candidates, const ListenSocket& listenSocket, uint32_t priority)
	{
		// The same for a UDP socket and a TCP server.
		const auto append = [&](auto* socket)
		{
			if (listenSocket.announcedAddress.empty())
			{
				candidates.emplace_back(socket, priority);

				return;
			}

			// With an announced address and exposeInternalIp, a first entry of priority 1076302079
			// offers the announced address at that value and the bound address at 1076301079.
			// Without exposeInternalIp the bound address is not offered at all.
			candidates.emplace_back(socket, priority, listenSocket.announcedAddress);

			if (listenSocket.exposeInternalIp)
			{
				candidates.emplace_back(socket, priority - InternalIpPriorityPenalty);
			}
		};

		if (listenSocket.udpSocket)
		{
			append(listenSocket.udpSocket);
		}
		else if (listenSocket.tcpServer)
		{
			append(listenSocket.tcpServer);
		}
	}

	/* Instance methods. */

	WebRtcTransport::WebRtcTransport(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::Transport::Listener* listener,
	  const FBS::WebRtcTransport::WebRtcTransportOptions* options)
	  : RTC::Transport(shared, id, listener, options ? options->base() : nullptr, false)
	{
		// The base initialiser has already run at this point, which is why it tests options for
		// null on its own.
		if (!options || options->listen_type() != FBS::WebRtcTransport::Listen::ListenOnSockets)
		{
			SV_THROW_TYPE_ERROR("wrong listen (not ListenOnSockets)");
		}

		const auto* listenInfos = options->listen_as_ListenOnSockets()->listenInfos();

		if (!listenInfos)
		{
			SV_THROW_TYPE_ERROR("missing listenInfos");
		}

		// The destructor does not run for a constructor that throws, so the catch calls Destroy to
		// free whatever was opened before the failure.
		try
		{
			this->iceCandidates.reserve(listenInfos->size() * 2u);

			uint16_t localPreference{ FirstLocalPreference };

			for (const auto* listenInfo : *listenInfos)
			{
				const uint32_t priority = HostCandidatePriority(localPreference);

				// The next entry ranks lower, whatever this one yields.
				localPreference -= LocalPreferenceStep;

				const auto listenSocket = OpenListenSocket(listenInfo, this, this, this);

				if (listenSocket.udpSocket)
				{
					// Stored at once, so that Destroy finds this socket if a later step or entry
					// throws.
					this->udpSockets.insert(listenSocket.udpSocket);

					SV_DEBUG_TAG(
					  info,
					  "UDP socket buffer sizes [send:%u, recv:%u]",
					  listenSocket.udpSocket->GetSendBufferSize(),
					  listenSocket.udpSocket->GetRecvBufferSize());
				}
				else if (listenSocket.tcpServer)
				{
					listenSocket.tcpServer->SetMaxConnections(MaxTcpConnectionsPerServer);

					this->tcpServers.insert(listenSocket.tcpServer);

					SV_DEBUG_TAG(
					  info,
					  "TCP sockets buffer sizes [send:%u, recv:%u]",
					  listenSocket.tcpServer->GetSendBufferSize(),
					  listenSocket.tcpServer->GetRecvBufferSize());
				}

				// Adds nothing for an entry that opened no socket, though that entry has used up
				// its priority step.
				AppendCandidates(this->iceCandidates, listenSocket, priority);
			}

			// A transport nobody can reach is a host error, not a transport.
			if (this->udpSockets.empty() && this->tcpServers.empty())
			{
				SV_THROW_TYPE_ERROR("wrong listenInfos (no UDP or TCP entry)");
			}

			if (!this->tcpServers.empty())
			{
				this->unusedTcpConnectionCloser = new RTC::UnusedTcpConnectionCloser(this->shared, this);

				for (auto* tcpServer : this->tcpServers)
				{
					this->unusedTcpConnectionCloser->AddTcpServer(tcpServer);
				}
			}

			// Comes last because registration lets requests in, and a dump reads the ICE server
			// and the candidates.
			CreateIceDtlsAndRegister(options->iceConsentTimeout());
		}
		catch (const SolvarienError& /*error*/)
		{
			Destroy();

			throw;
		}
	}

	WebRtcTransport::WebRtcTransport(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::Transport::Listener* listener,
	  WebRtcTransportListener* webRtcTransportListener,
	  const std::vector<RTC::ICE::IceCandidate>& iceCandidates,
	  const FBS::WebRtcTransport::WebRtcTransportOptions* options)
	  : RTC::Transport(shared, id, listener, options ? options->base() : nullptr, false),
	    webRtcTransportListener(webRtcTransportListener),
	    iceCandidates(iceCandidates)
	{
		// This transport has no sockets of its own. Its candidates describe the sockets of the
		// server that delivers its packets, so with an empty list there would be no address to
		// offer.
		if (this->iceCandidates.empty())
		{
			SV_THROW_TYPE_ERROR("empty iceCandidates");
		}

		const uint8_t consentTimeout = options ? options->iceConsentTimeout() : DefaultIceConsentTimeoutSec;

		try
		{
			// Registers before the server hears of the transport: a refused id
			// must not leave the server holding a transport about to be freed.
			CreateIceDtlsAndRegister(consentTimeout);
		}
		catch (const SolvarienError& /*error*/)
		{
			// Deleting the ICE server in here reports its username fragment removed, so the server
			// keeps no table entry that points to the freed transport.
			Destroy();

			throw;
		}

		// The server puts the transport in its set here, and the destructor's
		// OnWebRtcTransportClosed asserts that it finds it there. The two calls must stay paired.
		this->webRtcTransportListener->OnWebRtcTransportCreated(this);
	}

	WebRtcTransport::~WebRtcTransport()
	{
		SetDestroying();

		// Taken off the registrator before anything is freed, so that no request meets a transport
		// with its members gone.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		Destroy();

		// Reported after Destroy, so the server has already dropped the fragments and tuples of
		// this transport when it forgets the transport itself.
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportClosed(this);
		}
	}

	void WebRtcTransport::Destroy()
	{
		// Sends its close alert on the selected tuple while there still is one.
		delete this->dtlsTransport;
		this->dtlsTransport = nullptr;

		// Reports its fragments and tuples removed (closing TCP connections).
		auto* iceServer = this->iceServer;

		// Cleared before the delete. Removing tuples closes their TCP connections, and
		// OnRtcTcpConnectionClosed must then find no ICE server instead of calling RemoveTuple on
		// one that is half destroyed.
		this->iceServer = nullptr;
		delete iceServer;

		// Goes before the TCP servers, because it keeps pointers to them and its timer walks their
		// connections.
		delete this->unusedTcpConnectionCloser;
		this->unusedTcpConnectionCloser = nullptr;

		for (auto* udpSocket : this->udpSockets)
		{
			delete udpSocket;
		}
		this->udpSockets.clear();

		for (auto* tcpServer : this->tcpServers)
		{
			delete tcpServer;
		}
		this->tcpServers.clear();

		this->iceCandidates.clear();

		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;

		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;
	}

	void WebRtcTransport::CreateIceDtlsAndRegister(uint8_t consentTimeout)
	{
		// Reports its first username fragment (to the server, if any) at once.
		this->iceServer = new RTC::ICE::IceServer(
		  this, this->shared, RandomIceCredential(), RandomIceCredential(), consentTimeout);
		// No handshake starts here. MayRunDtlsTransport calls Run once ICE is connected and has a
		// selected tuple.
		this->dtlsTransport = new RTC::DtlsTransport(this, this->shared);

		RegisterHandlers();
	}

	void WebRtcTransport::RegisterHandlers()
	{
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(
		  this->id,
		  /*channelRequestHandler*/ this,
		  /*channelNotificationHandler*/ this);
	}

	flatbuffers::Offset<FBS::WebRtcTransport::DumpResponse> WebRtcTransport::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		auto base = RTC::Transport::FillBuffer(builder);

		auto iceParameters = FBS::WebRtcTransport::CreateIceParametersDirect(
		  builder, this->iceServer->GetUsernameFragment().c_str(), this->iceServer->GetPassword().c_str());

		std::vector<flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate>> iceCandidates;

		iceCandidates.reserve(this->iceCandidates.size());

		for (const auto& iceCandidate : this->iceCandidates)
		{
			iceCandidates.emplace_back(iceCandidate.FillBuffer(builder));
		}

		// Stays a null offset while no tuple is selected, and FlatBuffers then leaves the field
		// out of the response.
		flatbuffers::Offset<FBS::Transport::Tuple> iceSelectedTuple;

		if (auto* tuple = this->iceServer->GetSelectedTuple())
		{
			iceSelectedTuple = tuple->FillBuffer(builder);
		}

		std::vector<flatbuffers::Offset<FBS::WebRtcTransport::Fingerprint>> fingerprints;

		for (const auto& fingerprint : RTC::DtlsTransport::localFingerprints)
		{
			fingerprints.emplace_back(FBS::WebRtcTransport::CreateFingerprintDirect(
			  builder, RTC::DtlsTransport::AlgorithmToFbs(fingerprint.algorithm), fingerprint.value.c_str()));
		}

		auto dtlsParameters = FBS::WebRtcTransport::CreateDtlsParametersDirect(
		  builder, &fingerprints, RTC::DtlsTransport::RoleToFbs(this->dtlsRole));

		return FBS::WebRtcTransport::CreateDumpResponseDirect(
		  builder,
		  base,
		  FBS::WebRtcTransport::IceRole::CONTROLLED,
		  iceParameters,
		  &iceCandidates,
		  RTC::ICE::IceServer::IceStateToFbs(this->iceServer->GetState()),
		  iceSelectedTuple,
		  dtlsParameters,
		  GetDtlsStateForHost());
	}

	flatbuffers::Offset<FBS::WebRtcTransport::GetStatsResponse> WebRtcTransport::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		auto base = RTC::Transport::FillBufferStats(builder);

		flatbuffers::Offset<FBS::Transport::Tuple> iceSelectedTuple;

		if (auto* tuple = this->iceServer->GetSelectedTuple())
		{
			iceSelectedTuple = tuple->FillBuffer(builder);
		}

		return FBS::WebRtcTransport::CreateGetStatsResponse(
		  builder,
		  base,
		  FBS::WebRtcTransport::IceRole::CONTROLLED,
		  RTC::ICE::IceServer::IceStateToFbs(this->iceServer->GetState()),
		  iceSelectedTuple,
		  GetDtlsStateForHost());
	}

	FBS::WebRtcTransport::DtlsState WebRtcTransport::GetDtlsStateForHost() const
	{
		// A handshake that ended without both SRTP sessions was reported as
		// failed: the dump and the stats say the same, not the endpoint's own
		// "connected".
		if (
		  this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED &&
		  (!this->srtpSendSession || !this->srtpRecvSession))
		{
			return FBS::WebRtcTransport::DtlsState::FAILED;
		}

		return RTC::DtlsTransport::StateToFbs(this->dtlsTransport->GetState());
	}

	void WebRtcTransport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::TRANSPORT_DUMP:
			{
				auto dumpOffset = FillBuffer(request->bufferBuilder);

				request->Accept(FBS::Response::Body::WebRtcTransport_DumpResponse, dumpOffset);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_GET_STATS:
			{
				auto statsOffset = FillBufferStats(request->bufferBuilder);

				request->Accept(FBS::Response::Body::WebRtcTransport_GetStatsResponse, statsOffset);

				break;
			}

			case Channel::ChannelRequest::Method::TRANSPORT_RESTART_ICE:
			{
				HandleRestartIceRequest(request);

				break;
			}

			case Channel::ChannelRequest::Method::WEBRTCTRANSPORT_CONNECT:
			{
				HandleConnectRequest(request);

				break;
			}

			default:
			{
				RTC::Transport::HandleRequest(request);
			}
		}
	}

	void WebRtcTransport::HandleNotification(Channel::ChannelNotification* notification)
	{
		RTC::Transport::HandleNotification(notification);
	}

	void WebRtcTransport::HandleConnectRequest(Channel::ChannelRequest* request)
	{
		if (this->connectCalled)
		{
			SV_THROW_ERROR("connect() already called");
		}

		const auto* body = request->data->body_as_WebRtcTransport_ConnectRequest();

		if (!body || !body->dtlsParameters() || !body->dtlsParameters()->fingerprints())
		{
			SV_THROW_TYPE_ERROR("missing dtlsParameters");
		}

		const auto* dtlsParameters = body->dtlsParameters();

		if (dtlsParameters->fingerprints()->size() == 0u)
		{
			SV_THROW_TYPE_ERROR("empty dtlsParameters.fingerprints array");
		}

		// Only the first fingerprint is used. Everything is checked before
		// anything changes, so that a refused connect may be retried.
		const auto* fbsFingerprint = dtlsParameters->fingerprints()->Get(0);

		// An enum read from a FlatBuffer may carry a number outside the enumeration, so it is
		// checked before it is converted. The role below is checked for the same reason.
		if (fbsFingerprint->algorithm() > FBS::WebRtcTransport::FingerprintAlgorithm::MAX)
		{
			SV_THROW_TYPE_ERROR("invalid fingerprint algorithm");
		}

		if (!fbsFingerprint->value() || fbsFingerprint->value()->size() == 0u)
		{
			SV_THROW_TYPE_ERROR("missing fingerprint value");
		}

		if (dtlsParameters->role() > FBS::WebRtcTransport::DtlsRole::MAX)
		{
			SV_THROW_TYPE_ERROR("invalid DTLS role");
		}

		const RTC::DtlsTransport::Fingerprint fingerprint{
			RTC::DtlsTransport::AlgorithmFromFbs(fbsFingerprint->algorithm()), fbsFingerprint->value()->str()
		};

		// The host passes the role of the remote side, and this side takes the opposite one. A
		// remote "auto" makes this side the client, which is the side that opens a DTLS handshake.
		switch (RTC::DtlsTransport::RoleFromFbs(dtlsParameters->role()))
		{
			case RTC::DtlsTransport::Role::CLIENT:
			{
				this->dtlsRole = RTC::DtlsTransport::Role::SERVER;

				break;
			}

			case RTC::DtlsTransport::Role::SERVER:
			case RTC::DtlsTransport::Role::AUTO:
			{
				this->dtlsRole = RTC::DtlsTransport::Role::CLIENT;

				break;
			}
		}

		this->connectCalled = true;

		// ICE may have connected before connect() was called, in which case the handshake can
		// start right here. Otherwise MayRunDtlsTransport returns without effect and the ICE
		// callbacks try again later.
		if (this->dtlsTransport->SetRemoteFingerprint(fingerprint))
		{
			MayRunDtlsTransport();
		}

		auto responseOffset = FBS::WebRtcTransport::CreateConnectResponse(
		  request->bufferBuilder, RTC::DtlsTransport::RoleToFbs(this->dtlsRole));

		request->Accept(FBS::Response::Body::WebRtcTransport_ConnectResponse, responseOffset);
	}

	void WebRtcTransport::HandleRestartIceRequest(Channel::ChannelRequest* request)
	{
		// Nothing here touches DTLS or the SRTP sessions, so restarting ICE does not by itself
		// call for a new handshake. The response reads the new credentials back from the ICE
		// server.
		this->iceServer->RestartIce(RandomIceCredential(), RandomIceCredential());

		auto responseOffset = FBS::Transport::CreateRestartIceResponseDirect(
		  request->bufferBuilder,
		  this->iceServer->GetUsernameFragment().c_str(),
		  this->iceServer->GetPassword().c_str(),
		  /*iceLite*/ true);

		request->Accept(FBS::Response::Body::Transport_RestartIceResponse, responseOffset);
	}

	bool WebRtcTransport::IsConnected() const
	{
		// Either pointer may be null while Destroy is at work, and the transport then counts as
		// not connected.
		if (!this->iceServer || !this->dtlsTransport)
		{
			return false;
		}

		const auto iceState = this->iceServer->GetState();

		// Both SRTP sessions exist whenever DTLS is reported connected.
		return (iceState == RTC::ICE::IceServer::IceState::CONNECTED ||
		        iceState == RTC::ICE::IceServer::IceState::COMPLETED) &&
		       this->dtlsTransport->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED &&
		       this->srtpSendSession && this->srtpRecvSession;
	}

	void WebRtcTransport::UpdateConnectedState()
	{
		const bool connected = IsConnected();

		// Many callbacks lead here without a change, for instance when ICE goes from connected to
		// completed. The base class must hear only of real transitions, so that Connected and
		// Disconnected alternate.
		if (connected == this->baseConnected)
		{
			return;
		}

		// Stored before the calls below, so that a nested call to this method compares against the
		// new value and does not report the same change twice.
		this->baseConnected = connected;

		if (connected)
		{
			Connected();
		}
		else
		{
			Disconnected();
		}
	}

	void WebRtcTransport::MayRunDtlsTransport()
	{
		// Without a selected tuple OnDtlsTransportSendData would drop the handshake packets, so
		// DTLS is not started yet.
		if (!this->iceServer->GetSelectedTuple())
		{
			return;
		}

		const auto localRole = this->dtlsTransport->GetLocalRole();

		// DTLS already runs in the wanted role. Without this test, ICE moving from connected to
		// completed would run it a second time.
		if (localRole.has_value() && localRole.value() == this->dtlsRole)
		{
			return;
		}

		const auto iceState = this->iceServer->GetState();

		if (
		  iceState != RTC::ICE::IceServer::IceState::CONNECTED &&
		  iceState != RTC::ICE::IceServer::IceState::COMPLETED)
		{
			return;
		}

		switch (this->dtlsRole)
		{
			case RTC::DtlsTransport::Role::CLIENT:
			{
				SV_DEBUG_TAG(dtls, "running DTLS transport in local role 'client'");

				this->dtlsTransport->Run(RTC::DtlsTransport::Role::CLIENT);

				break;
			}

			case RTC::DtlsTransport::Role::SERVER:
			{
				SV_DEBUG_TAG(dtls, "running DTLS transport in local role 'server'");

				this->dtlsTransport->Run(RTC::DtlsTransport::Role::SERVER);

				break;
			}

			// HandleConnectRequest sets client or server, so "auto" means that ICE got ready
			// before connect() was called. The transport then waits as server. If connect() later
			// picks client, the role comparison above no longer matches and DTLS is run again in
			// that role.
			case RTC::DtlsTransport::Role::AUTO:
			{
				SV_DEBUG_TAG(dtls, "transition from DTLS local role 'auto' to 'server' and running DTLS transport");

				this->dtlsRole = RTC::DtlsTransport::Role::SERVER;

				this->dtlsTransport->Run(RTC::DtlsTransport::Role::SERVER);

				break;
			}
		}
	}

	/* Receiving. */

	void WebRtcTransport::ProcessStunPacketFromWebRtcServer(
	  RTC::TransportTuple* tuple, RTC::ICE::StunPacket* packet)
	{
		// The server that parsed the packet keeps it and deletes it after this call, so nothing
		// here may free it.
		this->iceServer->ProcessStunPacket(packet, tuple);
	}

	void WebRtcTransport::ProcessNonStunPacketFromWebRtcServer(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// Counted here because packets routed by a server do not pass through OnPacketReceived,
		// which counts for the transport's own sockets.
		DataReceived(len);

		OnNonStunPacketReceived(tuple, data, len, bufferLen);
	}

	void WebRtcTransport::RemoveTuple(RTC::TransportTuple* tuple)
	{
		this->iceServer->RemoveTuple(tuple);
	}

	void WebRtcTransport::OnPacketReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		DataReceived(len);

		if (RTC::ICE::StunPacket::IsStun(data, len))
		{
			OnStunDataReceived(tuple, data, len);
		}
		else
		{
			OnNonStunPacketReceived(tuple, data, len, bufferLen);
		}
	}

	void WebRtcTransport::OnNonStunPacketReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// RFC 7983 and RFC 5761: RTCP is told from RTP by its packet type, so
		// it is tested first.
		if (RTC::RTCP::Packet::IsRtcp(data, len))
		{
			OnRtcpDataReceived(tuple, data, len);
		}
		else if (RTC::RTP::Packet::IsRtp(data, len))
		{
			OnRtpDataReceived(tuple, data, len, bufferLen);
		}
		else if (RTC::DtlsTransport::IsDtlsRecord(data, len))
		{
			// A packet that matches none of the three tests is dropped without a log line.
			OnDtlsDataReceived(tuple, data, len);
		}
	}

	void WebRtcTransport::OnStunDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len)
	{
		auto* packet = RTC::ICE::StunPacket::Parse(data, len);

		if (!packet)
		{
			return;
		}

		this->iceServer->ProcessStunPacket(packet, tuple);

		delete packet;
	}

	void WebRtcTransport::OnDtlsDataReceived(const RTC::TransportTuple* tuple, const uint8_t* data, size_t len)
	{
		// Only a tuple that ICE holds valid may feed the handshake or become the selected one.
		// Data from any other address is dropped before it reaches DTLS.
		if (!this->iceServer->IsValidTuple(tuple))
		{
			SV_WARN_TAG(dtls, "ignoring DTLS data coming from an invalid tuple");

			return;
		}

		this->iceServer->MayForceSelectedTuple(tuple);

		const auto state = this->dtlsTransport->GetState();

		if (
		  state == RTC::DtlsTransport::DtlsState::CONNECTING ||
		  state == RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			// Needed after the handshake too, because SCTP arrives as DTLS application records.
			this->dtlsTransport->ProcessDtlsData(data, len);
		}
		else
		{
			SV_WARN_TAG(dtls, "Transport is not 'connecting' or 'connected', ignoring received DTLS data");
		}
	}

	bool WebRtcTransport::MayDecrypt(const RTC::TransportTuple* tuple, bool rtcp) const
	{
		const char* kind = rtcp ? "RTCP" : "RTP";

		if (this->dtlsTransport->GetState() != RTC::DtlsTransport::DtlsState::CONNECTED)
		{
			if (rtcp)
			{
				SV_DEBUG_2TAGS(dtls, rtcp, "ignoring RTCP packet while DTLS not connected");
			}
			else
			{
				SV_DEBUG_2TAGS(dtls, rtp, "ignoring RTP packet while DTLS not connected");
			}

			return false;
		}

		// DTLS itself can be connected while the sessions are missing, since
		// OnDtlsTransportConnected drops both when one cannot be created. The RTCP path uses this
		// pointer without another test, so the check must come before decryption.
		if (!this->srtpRecvSession)
		{
			SV_DEBUG_TAG(srtp, "ignoring %s packet due to non receiving SRTP session", kind);

			return false;
		}

		if (!this->iceServer->IsValidTuple(tuple))
		{
			if (rtcp)
			{
				SV_WARN_TAG(rtcp, "ignoring RTCP packet coming from an invalid tuple");
			}
			else
			{
				SV_WARN_TAG(rtp, "ignoring RTP packet coming from an invalid tuple");
			}

			return false;
		}

		return true;
	}

	void WebRtcTransport::OnRtpDataReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		// An oversized packet is refused before the DTLS state and the tuple
		// are looked at.
		if (len <= UdpPath::MaxRtpLength && !MayDecrypt(tuple, /*rtcp*/ false))
		{
			return;
		}

		// A packet of 2048 bytes has passed MayDecrypt by now. One of 2049 bytes skipped it, so
		// the session may be null here, but ReadRtp refuses it for its length and returns null.
		auto* packet = UdpPath::ReadRtp(data, len, bufferLen, this->srtpRecvSession);

		if (!packet)
		{
			return;
		}

		// Comes after decryption and parsing, so a packet that fails either step cannot influence
		// which tuple is selected.
		this->iceServer->MayForceSelectedTuple(tuple);

		ReceiveRtpPacket(packet);
	}

	void WebRtcTransport::OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len)
	{
		if (!MayDecrypt(tuple, /*rtcp*/ true))
		{
			return;
		}

		// Works in place and updates len, as the SRTCP trailer is not part of the RTCP data. The
		// parser below must get the updated length.
		if (!this->srtpRecvSession->DecryptSrtcp(data, &len))
		{
			return;
		}

		auto* packet = RTC::RTCP::Packet::Parse(data, len);

		if (!packet)
		{
			SV_WARN_TAG(rtcp, "received data is not a valid RTCP compound or single packet");

			return;
		}

		ReceiveRtcpPacket(packet);
	}

	void WebRtcTransport::OnUdpSocketPacketReceived(
	  RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* remoteAddr)
	{
		RTC::TransportTuple tuple(socket, remoteAddr);

		// The socket's receive buffer may be rewritten in place (decryption).
		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcTransport::OnTcpConnectionPacketReceived(
	  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen)
	{
		RTC::TransportTuple tuple(connection);

		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcTransport::OnRtcTcpConnectionClosed(RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* connection)
	{
		if (this->unusedTcpConnectionCloser)
		{
			this->unusedTcpConnectionCloser->ForgetConnection(connection);
		}

		// Closed while the ICE server is being deleted: it drops the tuple
		// itself.
		if (!this->iceServer)
		{
			return;
		}

		RTC::TransportTuple tuple(connection);

		this->iceServer->RemoveTuple(&tuple);
	}

	bool WebRtcTransport::OnUnusedTcpConnectionCloserIsInUse(const RTC::TcpConnection* connection) const
	{
		if (!this->iceServer)
		{
			return false;
		}

		RTC::TransportTuple tuple(const_cast<RTC::TcpConnection*>(connection));

		// An open connection is not enough: it counts as used only once ICE holds its tuple valid.
		// One that never gets that far is closed by the closer at its second check.
		return this->iceServer->IsValidTuple(&tuple);
	}

	/* Sending. */

	void WebRtcTransport::SendRtpPacket(
	  RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet, const std::function<void(bool)>* cb)
	{
		// This method owns the callback, which must be consumed exactly once. Either this lambda
		// calls it with false and deletes it, or it is passed on to Send. A path that returned
		// without doing one of the two would leak it and leave its caller waiting.
		const auto refuse = [cb]()
		{
			if (cb)
			{
				(*cb)(false);

				delete cb;
			}
		};

		if (!IsConnected() || !this->srtpSendSession)
		{
			refuse();

			return;
		}

		const uint8_t* data = packet->GetBuffer();
		size_t len          = packet->GetLength();

		// Both arguments go by address and afterwards describe the encrypted bytes. That is why
		// data and len are sent and counted below, and not the packet's own buffer and length.
		if (!this->srtpSendSession->EncryptRtp(&data, &len))
		{
			refuse();

			return;
		}

		// Not tested for null: IsConnected has just confirmed the ICE state, and this line relies
		// on a connected or completed ICE server having a selected tuple.
		this->iceServer->GetSelectedTuple()->Send(data, len, cb);

		RTC::Transport::DataSent(len);
	}

	void WebRtcTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		if (!IsConnected() || !this->srtpSendSession)
		{
			return;
		}

		packet->Serialize(RTC::RTCP::SerializationBuffer);

		// SendRtcpCompoundPacket serializes into this same buffer, so encryption and sending must
		// finish before another RTCP packet is serialized.
		const uint8_t* data = RTC::RTCP::SerializationBuffer;
		size_t len          = packet->GetSize();

		if (!this->srtpSendSession->EncryptRtcp(&data, &len))
		{
			return;
		}

		this->iceServer->GetSelectedTuple()->Send(data, len);

		RTC::Transport::DataSent(len);
	}

	void WebRtcTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		if (!IsConnected())
		{
			return;
		}

		packet->Serialize(RTC::RTCP::SerializationBuffer);

		const uint8_t* data = RTC::RTCP::SerializationBuffer;
		size_t len          = packet->GetSize();

		if (!this->srtpSendSession)
		{
			SV_WARN_TAG(rtcp, "ignoring RTCP compound packet due to non sending SRTP session");

			return;
		}

		if (!this->srtpSendSession->EncryptRtcp(&data, &len))
		{
			return;
		}

		this->iceServer->GetSelectedTuple()->Send(data, len);

		RTC::Transport::DataSent(len);
	}

	void WebRtcTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer, RTC::SCTP::Message message, RTC::DataConsumer::onQueuedCallback* cb)
	{
		SendSctpMessage(dataConsumer, std::move(message), cb);
	}

	bool WebRtcTransport::SendData(const uint8_t* data, size_t len)
	{
		if (!IsConnected())
		{
			SV_WARN_TAG(sctp, "DTLS not connected, cannot send SCTP data");

			return false;
		}

		// SCTP goes inside DTLS and not through the SRTP session. The resulting records leave
		// through OnDtlsTransportSendData, which counts their bytes, so they are not counted here.
		return this->dtlsTransport->SendApplicationData(data, len);
	}

	void WebRtcTransport::RecvStreamClosed(uint32_t ssrc)
	{
		// SRTP keeps a rollover counter and replay state for each SSRC. Dropping them lets a later
		// stream with the same SSRC start afresh instead of being judged by the old sequence
		// numbers.
		if (this->srtpRecvSession)
		{
			this->srtpRecvSession->RemoveStream(ssrc);
		}
	}

	void WebRtcTransport::SendStreamClosed(uint32_t ssrc)
	{
		if (this->srtpSendSession)
		{
			this->srtpSendSession->RemoveStream(ssrc);
		}
	}

	/* ICE server callbacks. */

	void WebRtcTransport::OnIceServerSendStunPacket(
	  const RTC::ICE::IceServer* /*iceServer*/, const RTC::ICE::StunPacket* packet, RTC::TransportTuple* tuple)
	{
		// Sent without asking IsConnected, because these packets are what brings the connection
		// about. They also go out without SRTP or DTLS.
		tuple->Send(packet->GetBuffer(), packet->GetLength());

		RTC::Transport::DataSent(packet->GetLength());
	}

	void WebRtcTransport::OnIceServerLocalUsernameFragmentAdded(
	  const RTC::ICE::IceServer* /*iceServer*/, const std::string& usernameFragment)
	{
		// Null for a transport with its own sockets, which needs no routing table. The first call
		// comes from inside the IceServer constructor, before this->iceServer is assigned, so this
		// method must not use that member.
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportLocalIceUsernameFragmentAdded(this, usernameFragment);
		}
	}

	void WebRtcTransport::OnIceServerLocalUsernameFragmentRemoved(
	  const RTC::ICE::IceServer* /*iceServer*/, const std::string& usernameFragment)
	{
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportLocalIceUsernameFragmentRemoved(this, usernameFragment);
		}
	}

	void WebRtcTransport::OnIceServerTupleAdded(const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple)
	{
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportTransportTupleAdded(this, tuple);
		}
	}

	void WebRtcTransport::OnIceServerTupleRemoved(
	  const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple)
	{
		// The server must drop the tuple before the connection is closed below. Closing calls the
		// server's OnRtcTcpConnectionClosed, which would otherwise still find the tuple and call
		// RemoveTuple in the middle of this removal.
		if (this->webRtcTransportListener)
		{
			this->webRtcTransportListener->OnWebRtcTransportTransportTupleRemoved(this, tuple);
		}

		// A TCP connection serves a single tuple and ends with it. A UDP socket is shared by all
		// remote addresses and stays open.
		if (tuple->GetProtocol() == RTC::TransportTuple::Protocol::TCP)
		{
			tuple->CloseTcpConnection();
		}
	}

	void WebRtcTransport::OnIceServerSelectedTuple(
	  const RTC::ICE::IceServer* /*iceServer*/, RTC::TransportTuple* tuple)
	{
		SV_DEBUG_TAG(ice, "ICE selected tuple");

		auto& builder     = this->shared->GetChannelNotifier()->GetBufferBuilder();
		auto notification = FBS::WebRtcTransport::CreateIceSelectedTupleChangeNotification(
		  builder, tuple->FillBuffer(builder));

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE,
		  FBS::Notification::Body::WebRtcTransport_IceSelectedTupleChangeNotification,
		  notification);
	}

	void WebRtcTransport::OnIceServerConnected(const RTC::ICE::IceServer* /*iceServer*/)
	{
		SV_DEBUG_TAG(ice, "ICE connected");

		// Emitted before DTLS is started, so the host sees the ICE change ahead of any DTLS state
		// change that Run brings about.
		EmitIceStateChange(FBS::WebRtcTransport::IceState::CONNECTED);

		// Comes before UpdateConnectedState, because Run may change the DTLS state which that
		// method reads.
		MayRunDtlsTransport();
		UpdateConnectedState();
	}

	void WebRtcTransport::OnIceServerCompleted(const RTC::ICE::IceServer* /*iceServer*/)
	{
		SV_DEBUG_TAG(ice, "ICE completed");

		EmitIceStateChange(FBS::WebRtcTransport::IceState::COMPLETED);

		// Tried here as well, since an earlier attempt may have found no role or tuple to run
		// with. It returns at once when DTLS already runs in the wanted role.
		MayRunDtlsTransport();
		UpdateConnectedState();
	}

	void WebRtcTransport::OnIceServerDisconnected(const RTC::ICE::IceServer* /*iceServer*/)
	{
		SV_DEBUG_TAG(ice, "ICE disconnected");

		EmitIceStateChange(FBS::WebRtcTransport::IceState::DISCONNECTED);

		// DTLS keeps running.
		UpdateConnectedState();
	}

	void WebRtcTransport::EmitIceStateChange(FBS::WebRtcTransport::IceState iceState)
	{
		auto& builder     = this->shared->GetChannelNotifier()->GetBufferBuilder();
		auto notification = FBS::WebRtcTransport::CreateIceStateChangeNotification(builder, iceState);

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE,
		  FBS::Notification::Body::WebRtcTransport_IceStateChangeNotification,
		  notification);
	}

	void WebRtcTransport::EmitDtlsStateChange(
	  FBS::WebRtcTransport::DtlsState dtlsState, const std::string* remoteCert)
	{
		auto& builder     = this->shared->GetChannelNotifier()->GetBufferBuilder();
		// The certificate is given only with the connected state. A null pointer leaves the field
		// out of the notification.
		auto notification = FBS::WebRtcTransport::CreateDtlsStateChangeNotificationDirect(
		  builder, dtlsState, remoteCert ? remoteCert->c_str() : nullptr);

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE,
		  FBS::Notification::Body::WebRtcTransport_DtlsStateChangeNotification,
		  notification);
	}

	/* DTLS callbacks. */

	void WebRtcTransport::OnDtlsTransportConnecting(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		SV_DEBUG_TAG(dtls, "DTLS connecting");

		EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::CONNECTING, nullptr);

		// A restart in another role leaves the connected state.
		UpdateConnectedState();
	}

	RTC::SrtpSession* WebRtcTransport::CreateSrtpSession(
	  RTC::SrtpSession::Type type, RTC::SrtpSession::CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen)
	{
		return new RTC::SrtpSession(type, cryptoSuite, key, keyLen);
	}

	void WebRtcTransport::OnDtlsTransportConnected(
	  const RTC::DtlsTransport* /*dtlsTransport*/,
	  RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
	  const uint8_t* srtpLocalKey,
	  size_t srtpLocalKeyLen,
	  const uint8_t* srtpRemoteKey,
	  size_t srtpRemoteKeyLen,
	  const std::string& remoteCert)
	{
		SV_DEBUG_TAG(dtls, "DTLS connected");

		// A repeated handshake brings new keys, so both old sessions go first. A failure below
		// then cannot leave an old session paired with a new one.
		delete this->srtpSendSession;
		this->srtpSendSession = nullptr;

		delete this->srtpRecvSession;
		this->srtpRecvSession = nullptr;

		try
		{
			// Each session has its own try block, so the receiving one is attempted even when this
			// one fails, and the log names every direction that went wrong.
			this->srtpSendSession = CreateSrtpSession(
			  RTC::SrtpSession::Type::OUTBOUND, srtpCryptoSuite, srtpLocalKey, srtpLocalKeyLen);
		}
		catch (const SolvarienError& error)
		{
			SV_ERROR("error creating SRTP sending session: %s", error.what());
		}

		try
		{
			this->srtpRecvSession = CreateSrtpSession(
			  RTC::SrtpSession::Type::INBOUND, srtpCryptoSuite, srtpRemoteKey, srtpRemoteKeyLen);
		}
		catch (const SolvarienError& error)
		{
			SV_ERROR("error creating SRTP receiving session: %s", error.what());
		}

		// Connected means media can flow both ways: without both sessions the
		// transport does not report DTLS connected. It reports failed, as for
		// any other DTLS failure, so that the host does not wait for ever.
		if (!this->srtpSendSession || !this->srtpRecvSession)
		{
			SV_WARN_TAG(
			  dtls,
			  "DTLS failed: cannot create the SRTP %s session",
			  !this->srtpSendSession ? "sending" : "receiving");

			// Drops the session that did succeed, so that the two are either both set or both
			// null. GetDtlsStateForHost and IsConnected then agree with the failure reported next.
			delete this->srtpSendSession;
			this->srtpSendSession = nullptr;

			delete this->srtpRecvSession;
			this->srtpRecvSession = nullptr;

			EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::FAILED, nullptr);

			UpdateConnectedState();

			return;
		}

		// Sent ahead of UpdateConnectedState, so the host learns that DTLS is connected before
		// anything that Connected sets in motion.
		EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::CONNECTED, std::addressof(remoteCert));

		UpdateConnectedState();
	}

	void WebRtcTransport::OnDtlsTransportFailed(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		SV_WARN_TAG(dtls, "DTLS failed");

		EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::FAILED, nullptr);

		UpdateConnectedState();
	}

	void WebRtcTransport::OnDtlsTransportClosed(const RTC::DtlsTransport* /*dtlsTransport*/)
	{
		SV_DEBUG_TAG(dtls, "DTLS remotely closed");

		EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState::CLOSED, nullptr);

		UpdateConnectedState();
	}

	void WebRtcTransport::OnDtlsTransportSendData(
	  const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len)
	{
		auto* tuple = this->iceServer ? this->iceServer->GetSelectedTuple() : nullptr;

		// The packet is dropped and not queued. DTLS repeats lost handshake messages on its own
		// timers, so a handshake can still go on once a tuple is selected.
		if (!tuple)
		{
			SV_WARN_TAG(dtls, "no selected tuple set, cannot send DTLS packet");

			return;
		}

		tuple->Send(data, len);

		RTC::Transport::DataSent(len);
	}

	void WebRtcTransport::OnDtlsTransportApplicationDataReceived(
	  const RTC::DtlsTransport* /*dtlsTransport*/, const uint8_t* data, size_t len)
	{
		// SCTP over DTLS: every application record is one SCTP packet.
		ReceiveSctpData(data, len);
	}
} // namespace RTC
