#ifndef SV_RTC_WEBRTC_TRANSPORT_HPP
#define SV_RTC_WEBRTC_TRANSPORT_HPP

#include "FBS/webRtcTransport_generated.h"
#include "RTC/DtlsTransport.hpp"
#include "RTC/ICE/IceCandidate.hpp"
#include "RTC/ICE/IceServer.hpp"
#include "RTC/SrtpSession.hpp"
#include "RTC/TcpConnection.hpp"
#include "RTC/TcpServer.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include "RTC/UnusedTcpConnectionCloser.hpp"
#include "Utils/DenseHashMap.hpp"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace RTC
{
	// The transport browsers connect to: ICE-lite (always controlled), DTLS
	// whose handshake yields the SRTP keys, SRTP/SRTCP both ways and SCTP as
	// DTLS application data, over UDP or TCP (RFC 4571 framing). It either
	// opens its own sockets or uses those of a WebRTC server, which routes
	// packets to it and learns its username fragments and tuples through
	// WebRtcTransportListener.
	class WebRtcTransport : public RTC::Transport,
	                        public RTC::UdpSocket::Listener,
	                        public RTC::TcpServer::Listener,
	                        public RTC::TcpConnection::Listener,
	                        public RTC::ICE::IceServer::Listener,
	                        public RTC::DtlsTransport::Listener,
	                        public RTC::UnusedTcpConnectionCloser::Listener
	{
	public:
		class WebRtcTransportListener
		{
		public:
			virtual ~WebRtcTransportListener() = default;

		public:
			virtual void OnWebRtcTransportCreated(RTC::WebRtcTransport* webRtcTransport) = 0;
			virtual void OnWebRtcTransportClosed(RTC::WebRtcTransport* webRtcTransport)  = 0;
			virtual void OnWebRtcTransportLocalIceUsernameFragmentAdded(
			  RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) = 0;
			virtual void OnWebRtcTransportLocalIceUsernameFragmentRemoved(
			  RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) = 0;
			virtual void OnWebRtcTransportTransportTupleAdded(
			  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) = 0;
			virtual void OnWebRtcTransportTransportTupleRemoved(
			  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) = 0;
		};

		// One listen entry turned into a socket (exactly one of the two set).
		struct ListenSocket
		{
			RTC::UdpSocket* udpSocket{ nullptr };
			RTC::TcpServer* tcpServer{ nullptr };
			std::string announcedAddress;
			bool exposeInternalIp{ false };
		};

	public:
		// TCP connections one TCP server of a transport keeps at once (a
		// transport holds at most RTC::ICE::IceServer::MaxTuples tuples).
		static constexpr size_t MaxTcpConnectionsPerServer{ 32u };

	public:
		// Opens the socket of one listen entry, for a transport or a WebRTC
		// server: a non-zero range wins, then a non-zero port, then the
		// worker's configured range. An unknown protocol opens nothing (both
		// pointers null). Throws on a bad entry or a socket that cannot be
		// opened, leaving nothing open.
		static ListenSocket OpenListenSocket(
		  const FBS::Transport::ListenInfo* listenInfo,
		  RTC::UdpSocket::Listener* udpListener,
		  RTC::TcpServer::Listener* tcpListener,
		  RTC::TcpConnection::Listener* connListener);
		// RFC 8445 host candidate priority for component 1.
		static uint32_t HostCandidatePriority(uint16_t localPreference);
		// Host candidates of one listen socket: the announced address (and the
		// bound one with 1000 less when it is exposed too), else the bound one.
		static void AppendCandidates(
		  std::vector<RTC::ICE::IceCandidate>& candidates, const ListenSocket& listenSocket, uint32_t priority);

	public:
		// With its own sockets.
		WebRtcTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::WebRtcTransport::WebRtcTransportOptions* options);
		// On a WebRTC server, with the candidates the server offers.
		WebRtcTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  WebRtcTransportListener* webRtcTransportListener,
		  const std::vector<RTC::ICE::IceCandidate>& iceCandidates,
		  const FBS::WebRtcTransport::WebRtcTransportOptions* options);
		~WebRtcTransport() override;

	public:
		flatbuffers::Offset<FBS::WebRtcTransport::DumpResponse> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::WebRtcTransport::GetStatsResponse> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder);
		// Entry points of the WebRTC server.
		void ProcessStunPacketFromWebRtcServer(RTC::TransportTuple* tuple, RTC::ICE::StunPacket* packet);
		void ProcessNonStunPacketFromWebRtcServer(
		  RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void RemoveTuple(RTC::TransportTuple* tuple);
		const std::vector<RTC::ICE::IceCandidate>& GetIceCandidates() const
		{
			return this->iceCandidates;
		}
		const RTC::ICE::IceServer* GetIceServer() const
		{
			return this->iceServer;
		}
		const RTC::DtlsTransport* GetDtlsTransport() const
		{
			return this->dtlsTransport;
		}
		RTC::DtlsTransport::Role GetDtlsRole() const
		{
			return this->dtlsRole;
		}

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Methods inherited from Channel::ChannelSocket::NotificationHandler. */
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

		/* RTC::Transport. */
	public:
		bool IsConnected() const override;

	protected:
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

	protected:
		// Makes one SRTP session once DTLS is connected, throwing as the
		// session constructor does. A subclass may refuse one (the checks do,
		// to see the transport report DTLS failed); it is a member so that
		// nothing process-wide can change how every transport of every worker
		// makes its sessions.
		virtual RTC::SrtpSession* CreateSrtpSession(
		  RTC::SrtpSession::Type type, RTC::SrtpSession::CryptoSuite cryptoSuite, const uint8_t* key, size_t keyLen);

	private:
		void Destroy();
		void HandleConnectRequest(Channel::ChannelRequest* request);
		void HandleRestartIceRequest(Channel::ChannelRequest* request);
		// The construction steps common to both kinds (the caller cleans up
		// on a throw).
		void CreateIceDtlsAndRegister(uint8_t consentTimeout);
		void RegisterHandlers();
		void MayRunDtlsTransport();
		// Tells the base of a change of IsConnected() (and only of a change).
		void UpdateConnectedState();
		void OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnNonStunPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnStunDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
		void OnDtlsDataReceived(const RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
		// The acceptance rules shared by SRTP and SRTCP (DTLS connected, a
		// receiving session, a tuple ICE knows), each refusal logged.
		bool MayDecrypt(const RTC::TransportTuple* tuple, bool rtcp) const;
		void OnRtpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnRtcpDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len);
		void EmitIceStateChange(FBS::WebRtcTransport::IceState iceState);
		void EmitDtlsStateChange(FBS::WebRtcTransport::DtlsState dtlsState, const std::string* remoteCert);
		FBS::WebRtcTransport::DtlsState GetDtlsStateForHost() const;

		/* Pure virtual methods inherited from RTC::UdpSocket::Listener. */
	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* socket,
		  const uint8_t* data,
		  size_t len,
		  size_t bufferLen,
		  const struct sockaddr* remoteAddr) override;

		/* Pure virtual methods inherited from RTC::TcpServer::Listener. */
	public:
		void OnRtcTcpConnectionClosed(RTC::TcpServer* tcpServer, RTC::TcpConnection* connection) override;

		/* Pure virtual methods inherited from RTC::TcpConnection::Listener. */
	public:
		void OnTcpConnectionPacketReceived(
		  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) override;

		/* Pure virtual methods inherited from RTC::ICE::IceServer::Listener. */
	public:
		void OnIceServerSendStunPacket(
		  const RTC::ICE::IceServer* iceServer,
		  const RTC::ICE::StunPacket* packet,
		  RTC::TransportTuple* tuple) override;
		void OnIceServerLocalUsernameFragmentAdded(
		  const RTC::ICE::IceServer* iceServer, const std::string& usernameFragment) override;
		void OnIceServerLocalUsernameFragmentRemoved(
		  const RTC::ICE::IceServer* iceServer, const std::string& usernameFragment) override;
		void OnIceServerTupleAdded(const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		void OnIceServerTupleRemoved(const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		void OnIceServerSelectedTuple(const RTC::ICE::IceServer* iceServer, RTC::TransportTuple* tuple) override;
		void OnIceServerConnected(const RTC::ICE::IceServer* iceServer) override;
		void OnIceServerCompleted(const RTC::ICE::IceServer* iceServer) override;
		void OnIceServerDisconnected(const RTC::ICE::IceServer* iceServer) override;

		/* Pure virtual methods inherited from RTC::DtlsTransport::Listener. */
	public:
		void OnDtlsTransportConnecting(const RTC::DtlsTransport* dtlsTransport) override;
		void OnDtlsTransportConnected(
		  const RTC::DtlsTransport* dtlsTransport,
		  RTC::SrtpSession::CryptoSuite srtpCryptoSuite,
		  const uint8_t* srtpLocalKey,
		  size_t srtpLocalKeyLen,
		  const uint8_t* srtpRemoteKey,
		  size_t srtpRemoteKeyLen,
		  const std::string& remoteCert) override;
		void OnDtlsTransportFailed(const RTC::DtlsTransport* dtlsTransport) override;
		void OnDtlsTransportClosed(const RTC::DtlsTransport* dtlsTransport) override;
		void OnDtlsTransportSendData(const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) override;
		void OnDtlsTransportApplicationDataReceived(
		  const RTC::DtlsTransport* dtlsTransport, const uint8_t* data, size_t len) override;

		/* Pure virtual methods inherited from RTC::UnusedTcpConnectionCloser::Listener. */
	public:
		bool OnUnusedTcpConnectionCloserIsInUse(const RTC::TcpConnection* connection) const override;

	private:
		// Passed by argument.
		WebRtcTransportListener* webRtcTransportListener{ nullptr };
		// Allocated by this.
		RTC::ICE::IceServer* iceServer{ nullptr };
		Utils::DenseHashSet<RTC::UdpSocket*> udpSockets;
		Utils::DenseHashSet<RTC::TcpServer*> tcpServers;
		RTC::DtlsTransport* dtlsTransport{ nullptr };
		RTC::SrtpSession* srtpRecvSession{ nullptr };
		RTC::SrtpSession* srtpSendSession{ nullptr };
		RTC::UnusedTcpConnectionCloser* unusedTcpConnectionCloser{ nullptr };
		// Others.
		bool connectCalled{ false };
		std::vector<RTC::ICE::IceCandidate> iceCandidates;
		RTC::DtlsTransport::Role dtlsRole{ RTC::DtlsTransport::Role::AUTO };
		// What the base was last told: Connected() (true) or not.
		bool baseConnected{ false };
	};
} // namespace RTC

#endif
