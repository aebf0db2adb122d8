#ifndef SV_RTC_ROUTER_HPP
#define SV_RTC_ROUTER_HPP

#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/router_generated.h"
#include "RTC/Consumer.hpp"
#include "RTC/DataConsumer.hpp"
#include "RTC/DataProducer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RtpObserver.hpp"
#include "RTC/Transport.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include <string>

namespace RTC
{
	// Joins the producers of its transports to their consumers, and its data
	// producers to their data consumers, whatever transport of the router
	// each sits on, and feeds its RTP observers the media of the producers
	// added to them. It owns its transports and observers; the relation
	// tables own nothing.
	class WebRtcServer;

	class Router : public RTC::Transport::Listener,
	               public RTC::RtpObserver::Listener,
	               public Channel::ChannelSocket::RequestHandler
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The worker's WebRTC server of that id, or null.
			virtual RTC::WebRtcServer* OnRouterNeedWebRtcServer(
			  const RTC::Router* router, const std::string& webRtcServerId) = 0;
		};

	public:
		Router(SharedInterface* shared, const std::string& id, Listener* listener);
		~Router() override;

		Router(const Router&)            = delete;
		Router& operator=(const Router&) = delete;

	public:
		flatbuffers::Offset<FBS::Router::DumpResponse> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// Takes ownership of a transport built for this router (its id checked
		// with CheckNoTransport() before it was built).
		void AddTransport(RTC::Transport* transport);
		void CheckNoTransport(const std::string& transportId, const char* method) const;
		RTC::Transport* AssertAndGetTransportById(const std::string& transportId, const char* method) const;

	private:
		void CheckNoRtpObserver(const std::string& rtpObserverId, const char* method) const;
		RTC::RtpObserver* AssertAndGetRtpObserverById(const std::string& rtpObserverId, const char* method) const;
		// Enters a transport just built and answers the create request with
		// its dump.
		template<typename T>
		void AddTransportAndAccept(Channel::ChannelRequest* request, T* transport);
		// The create requests of the transport kinds with their own sockets and
		// of the RTP observers: id checks, construction, entry, reply.
		template<typename T, typename Body>
		void CreateTransport(Channel::ChannelRequest* request, const Body* body);
		template<typename T, typename Body>
		void CreateRtpObserver(Channel::ChannelRequest* request, const Body* body);
		// The requests not served by one of the templates above.
		void HandleCreateWebRtcTransportWithServer(Channel::ChannelRequest* request);
		void HandleCloseTransport(Channel::ChannelRequest* request);
		void HandleCloseRtpObserver(Channel::ChannelRequest* request);
		void SendToConsumers(const Utils::DenseHashSet<RTC::Consumer*>& consumers, RTC::RTP::Packet* packet);

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Pure virtual methods inherited from RTC::Transport::Listener. */
	public:
		void OnTransportNewProducer(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerClosed(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerPaused(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerResumed(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerNewRtpStream(
		  RTC::Transport* transport,
		  RTC::Producer* producer,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  uint32_t mappedSsrc) override;
		void OnTransportProducerRtpStreamScore(
		  RTC::Transport* transport,
		  RTC::Producer* producer,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  uint8_t score,
		  uint8_t previousScore) override;
		void OnTransportProducerRtcpSenderReport(
		  RTC::Transport* transport,
		  RTC::Producer* producer,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  bool first) override;
		void OnTransportProducerRtpPacketReceived(
		  RTC::Transport* transport, RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		uint8_t OnTransportNeedWorstRemoteFractionLost(
		  RTC::Transport* transport, RTC::Producer* producer, uint32_t mappedSsrc) override;
		void OnTransportNewConsumer(
		  RTC::Transport* transport, RTC::Consumer* consumer, const std::string& producerId) override;
		void OnTransportConsumerClosed(RTC::Transport* transport, RTC::Consumer* consumer) override;
		void OnTransportConsumerProducerClosed(RTC::Transport* transport, RTC::Consumer* consumer) override;
		void OnTransportDataProducerPaused(RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerResumed(RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportConsumerKeyFrameRequested(
		  RTC::Transport* transport, RTC::Consumer* consumer, uint32_t mappedSsrc) override;
		void OnTransportNewDataProducer(RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerClosed(RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerMessageReceived(
		  RTC::Transport* transport,
		  RTC::DataProducer* dataProducer,
		  RTC::SCTP::Message message,
		  std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel) override;
		void OnTransportNewDataConsumer(
		  RTC::Transport* transport,
		  RTC::DataConsumer* dataConsumer,
		  const std::string& dataProducerId) override;
		void OnTransportDataConsumerClosed(RTC::Transport* transport, RTC::DataConsumer* dataConsumer) override;
		void OnTransportDataConsumerDataProducerClosed(
		  RTC::Transport* transport, RTC::DataConsumer* dataConsumer) override;
		void OnTransportListenServerClosed(RTC::Transport* transport) override;

		/* Pure virtual methods inherited from RTC::RtpObserver::Listener. */
	public:
		RTC::Producer* RtpObserverGetProducer(RTC::RtpObserver* rtpObserver, const std::string& id) override;
		void OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) override;
		void OnRtpObserverRemoveProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) override;

	public:
		// Passed by argument.
		const std::string id;

	private:
		SharedInterface* shared{ nullptr };
		Listener* listener{ nullptr };
		// Allocated by this.
		Utils::DenseHashMap<std::string, RTC::Transport*> mapTransports;
		Utils::DenseHashMap<std::string, RTC::RtpObserver*> mapRtpObservers;
		// Others.
		Utils::DenseHashMap<RTC::Producer*, Utils::DenseHashSet<RTC::Consumer*>> mapProducerConsumers;
		Utils::DenseHashMap<RTC::Consumer*, RTC::Producer*> mapConsumerProducer;
		Utils::DenseHashMap<std::string, RTC::Producer*> mapProducers;
		Utils::DenseHashMap<RTC::Producer*, Utils::DenseHashSet<RTC::RtpObserver*>> mapProducerRtpObservers;
		Utils::DenseHashMap<RTC::DataProducer*, Utils::DenseHashSet<RTC::DataConsumer*>>
		  mapDataProducerDataConsumers;
		Utils::DenseHashMap<RTC::DataConsumer*, RTC::DataProducer*> mapDataConsumerDataProducer;
		Utils::DenseHashMap<std::string, RTC::DataProducer*> mapDataProducers;
	};
} // namespace RTC

#endif
