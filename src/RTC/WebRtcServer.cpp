// Owns listening sockets shared by many WebRTC transports and routes what arrives on them. Each
// received packet gets a temporary tuple and is split into STUN and the rest: STUN may reach a
// transport through its username fragment, while anything else needs a tuple already in the table.
// The transports fill both tables through the listener callbacks as their ICE servers add and drop
// fragments and tuples. The server does not own the transports: its destructor tells them that
// listening has ended and then frees the sockets.
#define SV_CLASS "RTC::WebRtcServer"

#include "RTC/WebRtcServer.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace
	{
		// Entries rank by position: the first gets local preference 10000, the second 9900, the
		// third 9800. The bonus equals ten steps, so a third entry of a preferred protocol gets
		// 10800 and passes a first entry that is not preferred.
		constexpr uint16_t FirstLocalPreference{ 10000u };
		constexpr uint16_t LocalPreferenceStep{ 100u };
		constexpr uint16_t PreferredProtocolBonus{ 1000u };
	} // namespace

	/* Instance methods. */

	WebRtcServer::WebRtcServer(
	  SharedInterface* shared,
	  const std::string& id,
	  const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* listenInfos)
	  : id(id), shared(shared)
	{
		if (!listenInfos)
		{
			SV_THROW_TYPE_ERROR("missing listenInfos");
		}

		if (listenInfos->size() == 0u)
		{
			SV_THROW_TYPE_ERROR("wrong listenInfos (empty array)");
		}

		// The destructor does not run for a constructor that throws, so the catch below has to
		// free the sockets opened so far.
		try
		{
			for (const auto* listenInfo : *listenInfos)
			{
				auto entry = RTC::WebRtcTransport::OpenListenSocket(listenInfo, this, this, this);

				// An entry of a protocol other than UDP or TCP comes back with neither pointer set
				// and is left out.
				if (entry.udpSocket)
				{
					this->udpSocketOrTcpServers.push_back(entry);

					SV_DEBUG_TAG(
					  info,
					  "UDP socket send buffer size: %d, recv buffer size: %d",
					  static_cast<int>(entry.udpSocket->GetSendBufferSize()),
					  static_cast<int>(entry.udpSocket->GetRecvBufferSize()));
				}
				else if (entry.tcpServer)
				{
					entry.tcpServer->SetMaxConnections(MaxTcpConnectionsPerServer);

					this->udpSocketOrTcpServers.push_back(entry);

					SV_DEBUG_TAG(
					  info,
					  "TCP server send buffer size: %d, recv buffer size: %d",
					  static_cast<int>(entry.tcpServer->GetSendBufferSize()),
					  static_cast<int>(entry.tcpServer->GetRecvBufferSize()));
				}
			}

			for (const auto& entry : this->udpSocketOrTcpServers)
			{
				if (!entry.tcpServer)
				{
					continue;
				}

				if (!this->unusedTcpConnectionCloser)
				{
					this->unusedTcpConnectionCloser = new RTC::UnusedTcpConnectionCloser(this->shared, this);
				}

				this->unusedTcpConnectionCloser->AddTcpServer(entry.tcpServer);
			}

			// Registered last, so that no request reaches a server whose setup failed, and a
			// refused id still ends in the catch.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(
			  this->id,
			  /*channelRequestHandler*/ this,
			  /*channelNotificationHandler*/ nullptr);
		}
		catch (const SolvarienError& /*error*/)
		{
			DeleteSockets();

			throw;
		}
	}

	WebRtcServer::~WebRtcServer()
	{
		this->closing = true;

		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		// Each transport is closed and deleted by its router; it reports its
		// fragments, tuples and closing here, which leaves this set alone.
		for (auto* webRtcTransport : this->webRtcTransports)
		{
			webRtcTransport->ListenServerClosed();
		}
		this->webRtcTransports.clear();

		// The sockets go after the transports were told, because a transport that shuts down may
		// still send on a tuple that uses one of them, such as a DTLS close alert.
		DeleteSockets();
	}

	void WebRtcServer::DeleteSockets()
	{
		// The closer points to the TCP servers and so goes before them. The null pointer then
		// tells OnRtcTcpConnectionClosed that there is no closer to inform.
		delete this->unusedTcpConnectionCloser;
		this->unusedTcpConnectionCloser = nullptr;

		for (auto& entry : this->udpSocketOrTcpServers)
		{
			delete entry.udpSocket;
			entry.udpSocket = nullptr;

			delete entry.tcpServer;
			entry.tcpServer = nullptr;
		}
		this->udpSocketOrTcpServers.clear();
	}

	flatbuffers::Offset<FBS::WebRtcServer::DumpResponse> WebRtcServer::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// FlatBuffers cannot build a string or table while another table is open, so the nested
		// offsets are collected before the response is created.
		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IpPort>> udpSockets;
		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IpPort>> tcpServers;

		for (const auto& entry : this->udpSocketOrTcpServers)
		{
			if (entry.udpSocket)
			{
				udpSockets.emplace_back(FBS::WebRtcServer::CreateIpPortDirect(
				  builder, entry.udpSocket->GetLocalIp().c_str(), entry.udpSocket->GetLocalPort()));
			}
			else if (entry.tcpServer)
			{
				tcpServers.emplace_back(FBS::WebRtcServer::CreateIpPortDirect(
				  builder, entry.tcpServer->GetLocalIp().c_str(), entry.tcpServer->GetLocalPort()));
			}
		}

		std::vector<flatbuffers::Offset<flatbuffers::String>> webRtcTransportIds;

		for (const auto* webRtcTransport : this->webRtcTransports)
		{
			webRtcTransportIds.emplace_back(builder.CreateString(webRtcTransport->id));
		}

		std::vector<flatbuffers::Offset<FBS::WebRtcServer::IceUserNameFragment>> localIceUsernameFragments;

		for (const auto& [usernameFragment, webRtcTransport] : this->mapLocalIceUsernameFragmentWebRtcTransport)
		{
			localIceUsernameFragments.emplace_back(FBS::WebRtcServer::CreateIceUserNameFragmentDirect(
			  builder, usernameFragment.c_str(), webRtcTransport->id.c_str()));
		}

		return FBS::WebRtcServer::CreateDumpResponseDirect(
		  builder, this->id.c_str(), &udpSockets, &tcpServers, &webRtcTransportIds, &localIceUsernameFragments);
	}

	std::vector<RTC::ICE::IceCandidate> WebRtcServer::GetIceCandidates(
	  bool enableUdp, bool enableTcp, bool preferUdp, bool preferTcp) const
	{
		std::vector<RTC::ICE::IceCandidate> iceCandidates;

		// An entry gives at most two candidates: its announced address and, when exposed, the
		// bound one.
		iceCandidates.reserve(this->udpSocketOrTcpServers.size() * 2u);

		uint16_t localPreference{ FirstLocalPreference };

		for (const auto& entry : this->udpSocketOrTcpServers)
		{
			// The constructor keeps only entries that hold a UDP socket or a TCP server, so an
			// entry without a UDP socket is TCP here.
			const bool enabled = entry.udpSocket ? enableUdp : enableTcp;
			const bool preferred = entry.udpSocket ? preferUdp : preferTcp;

			if (enabled)
			{
				const uint16_t preference =
				  preferred ? static_cast<uint16_t>(localPreference + PreferredProtocolBonus) : localPreference;

				RTC::WebRtcTransport::AppendCandidates(
				  iceCandidates, entry, RTC::WebRtcTransport::HostCandidatePriority(preference));
			}

			// Stepped for disabled entries too, so an entry's rank follows from its position and
			// not from the protocols the caller asked for.
			localPreference -= LocalPreferenceStep;
		}

		return iceCandidates;
	}

	void WebRtcServer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::WEBRTCSERVER_DUMP:
			{
				auto dumpOffset = FillBuffer(request->bufferBuilder);

				request->Accept(FBS::Response::Body::WebRtcServer_DumpResponse, dumpOffset);

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
			}
		}
	}

	/* Routing. */

	void WebRtcServer::OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		if (RTC::ICE::StunPacket::IsStun(data, len))
		{
			OnStunDataReceived(tuple, data, len);
		}
		else
		{
			OnNonStunDataReceived(tuple, data, len, bufferLen);
		}
	}

	void WebRtcServer::OnStunDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len)
	{
		auto* packet = RTC::ICE::StunPacket::Parse(data, len);

		if (!packet)
		{
			SV_WARN_TAG(ice, "ignoring wrong STUN packet received");

			return;
		}

		// A known tuple stays with its transport whatever USERNAME says. The fragment is looked up
		// only for a tuple that is not in the table yet.
		auto it = this->mapTupleWebRtcTransport.find(tuple->GetTupleKey());

		if (it != this->mapTupleWebRtcTransport.end())
		{
			it->second->ProcessStunPacketFromWebRtcServer(tuple, packet);

			delete packet;

			return;
		}

		// USERNAME is "<local fragment>:<remote fragment>".
		const std::string_view username = packet->GetUsername();
		// For "abc:xyz" the fragment is "abc"; without a colon the whole USERNAME is looked up.
		const auto colonPos             = username.find(':');
		const std::string usernameFragment(
		  colonPos == std::string_view::npos ? username : username.substr(0, colonPos));

		auto it2 = this->mapLocalIceUsernameFragmentWebRtcTransport.find(usernameFragment);

		if (it2 != this->mapLocalIceUsernameFragmentWebRtcTransport.end())
		{
			// When the ICE server takes the tuple it reports it to
			// OnWebRtcTransportTransportTupleAdded, and later packets are then routed by tuple
			// alone.
			it2->second->ProcessStunPacketFromWebRtcServer(tuple, packet);
		}
		else
		{
			SV_WARN_TAG(ice, "ignoring received STUN packet with unknown remote ICE usernameFragment");
		}

		delete packet;
	}

	void WebRtcServer::OnNonStunDataReceived(
	  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen)
	{
		auto it = this->mapTupleWebRtcTransport.find(tuple->GetTupleKey());

		// Media and DTLS from a tuple that no transport has registered stop here, before any
		// decryption is tried.
		if (it == this->mapTupleWebRtcTransport.end())
		{
			SV_DEBUG_TAG(ice, "OnNonStunDataReceived() | ignoring received non STUN data from unknown tuple");

			return;
		}

		it->second->ProcessNonStunPacketFromWebRtcServer(tuple, data, len, bufferLen);
	}

	void WebRtcServer::OnUdpSocketPacketReceived(
	  RTC::UdpSocket* socket, const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* remoteAddr)
	{
		// The tuple lives on the stack for this call, so a pointer to it must not be kept by the
		// code it is passed to.
		RTC::TransportTuple tuple(socket, remoteAddr);

		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcServer::OnTcpConnectionPacketReceived(
	  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen)
	{
		RTC::TransportTuple tuple(connection);

		OnPacketReceived(&tuple, const_cast<uint8_t*>(data), len, bufferLen);
	}

	void WebRtcServer::OnRtcTcpConnectionClosed(RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* connection)
	{
		// Done before the tuple lookup, because a connection that never got a tuple is just the
		// kind the closer remembers.
		if (this->unusedTcpConnectionCloser)
		{
			this->unusedTcpConnectionCloser->ForgetConnection(connection);
		}

		RTC::TransportTuple tuple(connection);

		auto it = this->mapTupleWebRtcTransport.find(tuple.GetTupleKey());

		if (it == this->mapTupleWebRtcTransport.end())
		{
			return;
		}

		// Its ICE server drops the tuple and reports it, which erases the entry.
		it->second->RemoveTuple(&tuple);
	}

	bool WebRtcServer::OnUnusedTcpConnectionCloserIsInUse(const RTC::TcpConnection* connection) const
	{
		const RTC::TransportTuple tuple(const_cast<RTC::TcpConnection*>(connection));

		return this->mapTupleWebRtcTransport.contains(tuple.GetTupleKey());
	}

	/* Transport tables. */

	void WebRtcServer::OnWebRtcTransportCreated(RTC::WebRtcTransport* webRtcTransport)
	{
		SV_ASSERT(!this->webRtcTransports.contains(webRtcTransport), "WebRtcTransport already handled");

		this->webRtcTransports.insert(webRtcTransport);
	}

	void WebRtcServer::OnWebRtcTransportClosed(RTC::WebRtcTransport* webRtcTransport)
	{
		SV_ASSERT(this->webRtcTransports.contains(webRtcTransport), "WebRtcTransport not handled");

		// The destructor is walking the set.
		if (!this->closing)
		{
			this->webRtcTransports.erase(webRtcTransport);
		}
	}

	void WebRtcServer::OnWebRtcTransportLocalIceUsernameFragmentAdded(
	  RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment)
	{
		// A fragment must name one transport, as it is the only key that routes a new tuple.
		SV_ASSERT(
		  !this->mapLocalIceUsernameFragmentWebRtcTransport.contains(usernameFragment),
		  "local ICE username fragment already exists in the table");

		this->mapLocalIceUsernameFragmentWebRtcTransport[usernameFragment] = webRtcTransport;
	}

	void WebRtcServer::OnWebRtcTransportLocalIceUsernameFragmentRemoved(
	  RTC::WebRtcTransport* /*webRtcTransport*/, const std::string& usernameFragment)
	{
		SV_ASSERT(
		  this->mapLocalIceUsernameFragmentWebRtcTransport.contains(usernameFragment),
		  "local ICE username fragment not found in the table");

		this->mapLocalIceUsernameFragmentWebRtcTransport.erase(usernameFragment);
	}

	void WebRtcServer::OnWebRtcTransportTransportTupleAdded(
	  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple)
	{
		const auto& key = tuple->GetTupleKey();

		// Such a key could never be found or erased again.
		if (!key.IsValid())
		{
			SV_WARN_TAG(ice, "ignoring tuple with an unusable remote address");

			return;
		}

		// The first holder keeps the key. Overwriting it would send the packets of a running
		// session to another transport.
		if (this->mapTupleWebRtcTransport.contains(key))
		{
			SV_WARN_TAG(ice, "tuple key already exists in the table");

			return;
		}

		this->mapTupleWebRtcTransport[key] = webRtcTransport;
	}

	void WebRtcServer::OnWebRtcTransportTransportTupleRemoved(
	  RTC::WebRtcTransport* /*webRtcTransport*/, RTC::TransportTuple* tuple)
	{
		const auto& key = tuple->GetTupleKey();

		// Not an error: the tuple may have been refused when it was added, for its address or as a
		// duplicate.
		if (!this->mapTupleWebRtcTransport.contains(key))
		{
			SV_DEBUG_TAG(ice, "tuple key not found in the table");

			return;
		}

		this->mapTupleWebRtcTransport.erase(key);
	}
} // namespace RTC
