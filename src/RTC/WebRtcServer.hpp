#ifndef SV_RTC_WEBRTC_SERVER_HPP
#define SV_RTC_WEBRTC_SERVER_HPP

#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/transport_generated.h"
#include "FBS/webRtcServer_generated.h"
#include "RTC/ICE/IceCandidate.hpp"
#include "RTC/ICE/StunPacket.hpp"
#include "RTC/TcpConnection.hpp"
#include "RTC/TcpServer.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include "RTC/UnusedTcpConnectionCloser.hpp"
#include "RTC/WebRtcTransport.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include <string>
#include <vector>

namespace RTC
{
	// Listening UDP sockets and TCP servers shared by many WebRTC transports:
	// each packet goes to the transport that holds its tuple, or, for a STUN
	// request from a new tuple, to the one whose local username fragment
	// heads its USERNAME.
	class WebRtcServer : public RTC::UdpSocket::Listener,
	                     public RTC::TcpServer::Listener,
	                     public RTC::TcpConnection::Listener,
	                     public RTC::WebRtcTransport::WebRtcTransportListener,
	                     public Channel::ChannelSocket::RequestHandler,
	                     public RTC::UnusedTcpConnectionCloser::Listener
	{
	public:
		using UdpSocketOrTcpServer = RTC::WebRtcTransport::ListenSocket;

		// TCP connections one TCP server of a WebRTC server keeps at once.
		static constexpr size_t MaxTcpConnectionsPerServer{ 4096u };

	public:
		WebRtcServer(
		  SharedInterface* shared,
		  const std::string& id,
		  const flatbuffers::Vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>* listenInfos);
		~WebRtcServer() override;

		WebRtcServer(const WebRtcServer&)            = delete;
		WebRtcServer& operator=(const WebRtcServer&) = delete;

	public:
		flatbuffers::Offset<FBS::WebRtcServer::DumpResponse> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		std::vector<RTC::ICE::IceCandidate> GetIceCandidates(
		  bool enableUdp, bool enableTcp, bool preferUdp, bool preferTcp) const;

	private:
		void OnPacketReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void OnStunDataReceived(RTC::TransportTuple* tuple, const uint8_t* data, size_t len);
		void OnNonStunDataReceived(RTC::TransportTuple* tuple, uint8_t* data, size_t len, size_t bufferLen);
		void DeleteSockets();

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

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

		/* Pure virtual methods inherited from RTC::WebRtcTransport::WebRtcTransportListener. */
	public:
		void OnWebRtcTransportCreated(RTC::WebRtcTransport* webRtcTransport) override;
		void OnWebRtcTransportClosed(RTC::WebRtcTransport* webRtcTransport) override;
		void OnWebRtcTransportLocalIceUsernameFragmentAdded(
		  RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) override;
		void OnWebRtcTransportLocalIceUsernameFragmentRemoved(
		  RTC::WebRtcTransport* webRtcTransport, const std::string& usernameFragment) override;
		void OnWebRtcTransportTransportTupleAdded(
		  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) override;
		void OnWebRtcTransportTransportTupleRemoved(
		  RTC::WebRtcTransport* webRtcTransport, RTC::TransportTuple* tuple) override;

		/* Pure virtual methods inherited from RTC::UnusedTcpConnectionCloser::Listener. */
	public:
		bool OnUnusedTcpConnectionCloserIsInUse(const RTC::TcpConnection* connection) const override;

	public:
		// Passed by argument.
		const std::string id;

	private:
		SharedInterface* shared{ nullptr };
		// Allocated by this.
		std::vector<UdpSocketOrTcpServer> udpSocketOrTcpServers;
		RTC::UnusedTcpConnectionCloser* unusedTcpConnectionCloser{ nullptr };
		// Others.
		Utils::DenseHashSet<RTC::WebRtcTransport*> webRtcTransports;
		Utils::DenseHashMap<std::string, RTC::WebRtcTransport*> mapLocalIceUsernameFragmentWebRtcTransport;
		Utils::DenseHashMap<RTC::TransportTuple::TupleKey, RTC::WebRtcTransport*, RTC::TransportTuple::TupleKeyHash>
		  mapTupleWebRtcTransport;
		bool closing{ false };
	};
} // namespace RTC

#endif
