// Serves the requests addressed to one router and carries events between the producers, consumers,
// data producers, data consumers and observers of its transports. A request is picked by method
// and ends in one Accept() or in a throw. Transports call back when something opens or closes, and
// those calls keep paired tables in step: producer to consumers and consumer to producer, and the
// same for data. Packets, pauses, scores and messages then go from a producer to the set stored
// under its pointer, while key frame requests go the other way. A producer has to be entered
// before a consumer can name it, and its consumers are told before its own entries go.
#define SV_CLASS "RTC::Router"

#include "RTC/Router.hpp"
#include "Channel/ChannelRequestBody.hpp"
#include "Logger.hpp"
#include "RTC/ActiveSpeakerObserver.hpp"
#include "RTC/AudioLevelObserver.hpp"
#include "RTC/DirectTransport.hpp"
#include "RTC/PipeTransport.hpp"
#include "RTC/PlainTransport.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/WebRtcServer.hpp"
#include "RTC/WebRtcTransport.hpp"
#include "SolvarienError.hpp"
#include <iterator>

namespace RTC
{
	/* Instance methods. */

	Router::Router(SharedInterface* shared, const std::string& id, Listener* listener)
	  : id(id), shared(shared), listener(listener)
	{
		// Only requests are routed here by id; with a null notification handler the router takes
		// no notifications.
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(
		  this->id,
		  /*channelRequestHandler*/ this,
		  /*channelNotificationHandler*/ nullptr);
	}

	Router::~Router()
	{
		// Goes first, so that no request can reach the router by its id while the tables are being
		// torn down.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		// Each transport deletes what it owns without reporting it, so the
		// relation tables are simply emptied afterwards.
		for (auto& [id, transport] : this->mapTransports)
		{
			// From here to the clear() below the table holds pointers to deleted transports, so
			// nothing run in between may look one up.
			delete transport;
		}
		this->mapTransports.clear();

		for (auto& [id, rtpObserver] : this->mapRtpObservers)
		{
			delete rtpObserver;
		}
		this->mapRtpObservers.clear();

		this->mapProducerConsumers.clear();
		this->mapProducerRtpObservers.clear();
		this->mapConsumerProducer.clear();
		this->mapProducers.clear();
		this->mapDataProducerDataConsumers.clear();
		this->mapDataConsumerDataProducer.clear();
		this->mapDataProducers.clear();
	}

	// Builds the dump from the inside out, since FlatBuffers cannot create a string or vector
	// while a table is open: strings first, then the pairs and arrays, then the response. The
	// returned offset has a meaning only within this builder, so the reply must be finished with
	// the same one.
	flatbuffers::Offset<FBS::Router::DumpResponse> Router::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<flatbuffers::String>> transportIds;
		std::vector<flatbuffers::Offset<flatbuffers::String>> rtpObserverIds;
		std::vector<flatbuffers::Offset<FBS::Common::StringStringArray>> mapProducerIdConsumerIds;
		std::vector<flatbuffers::Offset<FBS::Common::StringString>> mapConsumerIdProducerId;
		std::vector<flatbuffers::Offset<FBS::Common::StringStringArray>> mapProducerIdObserverIds;
		std::vector<flatbuffers::Offset<FBS::Common::StringStringArray>> mapDataProducerIdDataConsumerIds;
		std::vector<flatbuffers::Offset<FBS::Common::StringString>> mapDataConsumerIdDataProducerId;

		for (const auto& [id, transport] : this->mapTransports)
		{
			transportIds.emplace_back(builder.CreateString(id));
		}

		for (const auto& [id, rtpObserver] : this->mapRtpObservers)
		{
			rtpObserverIds.emplace_back(builder.CreateString(id));
		}

		// A producer without consumers still gives an entry, because its set is made when it is
		// entered. For instance P1 with C1 and C2, and P2 with none, give two entries: [C1, C2]
		// and [].
		for (const auto& [producer, consumers] : this->mapProducerConsumers)
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> consumerIds;

			for (const auto* consumer : consumers)
			{
				consumerIds.emplace_back(builder.CreateString(consumer->GetId()));
			}

			mapProducerIdConsumerIds.emplace_back(
			  FBS::Common::CreateStringStringArrayDirect(builder, producer->GetId().c_str(), &consumerIds));
		}

		for (const auto& [producer, rtpObservers] : this->mapProducerRtpObservers)
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> observerIds;

			for (const auto* rtpObserver : rtpObservers)
			{
				observerIds.emplace_back(builder.CreateString(rtpObserver->GetId()));
			}

			mapProducerIdObserverIds.emplace_back(
			  FBS::Common::CreateStringStringArrayDirect(builder, producer->GetId().c_str(), &observerIds));
		}

		// The same pairs as in mapProducerConsumers, seen from the other end and read from their
		// own table, so a disagreement between the two would show in the dump.
		for (const auto& [consumer, producer] : this->mapConsumerProducer)
		{
			mapConsumerIdProducerId.emplace_back(FBS::Common::CreateStringStringDirect(
			  builder, consumer->GetId().c_str(), producer->GetId().c_str()));
		}

		for (const auto& [dataProducer, dataConsumers] : this->mapDataProducerDataConsumers)
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> dataConsumerIds;

			for (const auto* dataConsumer : dataConsumers)
			{
				dataConsumerIds.emplace_back(builder.CreateString(dataConsumer->GetId()));
			}

			mapDataProducerIdDataConsumerIds.emplace_back(FBS::Common::CreateStringStringArrayDirect(
			  builder, dataProducer->GetId().c_str(), &dataConsumerIds));
		}

		for (const auto& [dataConsumer, dataProducer] : this->mapDataConsumerDataProducer)
		{
			mapDataConsumerIdDataProducerId.emplace_back(FBS::Common::CreateStringStringDirect(
			  builder, dataConsumer->GetId().c_str(), dataProducer->GetId().c_str()));
		}

		// The Direct form copies the vectors into the builder, so these locals may go when the
		// method returns.
		return FBS::Router::CreateDumpResponseDirect(
		  builder,
		  this->id.c_str(),
		  &transportIds,
		  &rtpObserverIds,
		  &mapProducerIdConsumerIds,
		  &mapConsumerIdProducerId,
		  &mapProducerIdObserverIds,
		  &mapDataProducerIdDataConsumerIds,
		  &mapDataConsumerIdDataProducerId);
	}

	// Ownership starts here and ends in the destructor, in HandleCloseTransport() or in
	// OnTransportListenServerClosed(). A taken id is asserted rather than reported, so it must
	// have been ruled out before; overwriting the entry would lose the only owning pointer to the
	// older transport.
	void Router::AddTransport(RTC::Transport* transport)
	{
		SV_ASSERT(
		  this->mapTransports.find(transport->id) == this->mapTransports.end(),
		  "Transport already present in mapTransports");

		this->mapTransports[transport->id] = transport;
	}

	// Meant to run before construction, so that a duplicate id leaves nothing to undo. The method
	// name serves the error text only.
	void Router::CheckNoTransport(const std::string& transportId, const char* method) const
	{
		if (this->mapTransports.find(transportId) != this->mapTransports.end())
		{
			SV_THROW_ERROR("a Transport with same id already exists [method:%s]", method);
		}
	}

	// An unknown id ends in a not-found error, so callers use the result without a null test. The
	// router keeps ownership, and the pointer holds only until that transport is closed.
	RTC::Transport* Router::AssertAndGetTransportById(const std::string& transportId, const char* method) const
	{
		auto it = this->mapTransports.find(transportId);

		if (it == this->mapTransports.end())
		{
			SV_THROW_NOT_FOUND_ERROR("Transport not found [method:%s]", method);
		}

		return it->second;
	}

	// Observers have a table of their own, so an observer and a transport may carry the same id
	// without failing either check.
	void Router::CheckNoRtpObserver(const std::string& rtpObserverId, const char* method) const
	{
		if (this->mapRtpObservers.find(rtpObserverId) != this->mapRtpObservers.end())
		{
			SV_THROW_ERROR("an RtpObserver with same id already exists [method:%s]", method);
		}
	}

	// Throws before the caller has changed any table, so a close request with an unknown id leaves
	// the router as it was.
	RTC::RtpObserver* Router::AssertAndGetRtpObserverById(
	  const std::string& rtpObserverId, const char* method) const
	{
		auto it = this->mapRtpObservers.find(rtpObserverId);

		if (it == this->mapRtpObservers.end())
		{
			SV_THROW_NOT_FOUND_ERROR("RtpObserver not found [method:%s]", method);
		}

		return it->second;
	}

	namespace
	{
		// The response body that carries the dump of each transport kind.
		template<typename T>
		constexpr FBS::Response::Body DumpBodyOf();

		// A further transport kind passed to AddTransportAndAccept() needs a specialization like
		// these, because the primary template has no definition to fall back on.
		template<>
		constexpr FBS::Response::Body DumpBodyOf<RTC::WebRtcTransport>()
		{
			return FBS::Response::Body::WebRtcTransport_DumpResponse;
		}

		template<>
		constexpr FBS::Response::Body DumpBodyOf<RTC::PlainTransport>()
		{
			return FBS::Response::Body::PlainTransport_DumpResponse;
		}

		template<>
		constexpr FBS::Response::Body DumpBodyOf<RTC::PipeTransport>()
		{
			return FBS::Response::Body::PipeTransport_DumpResponse;
		}

		template<>
		constexpr FBS::Response::Body DumpBodyOf<RTC::DirectTransport>()
		{
			return FBS::Response::Body::DirectTransport_DumpResponse;
		}
	} // namespace

	// T must be the concrete class and not RTC::Transport: it selects both the FillBuffer() whose
	// offset is sent and the body tag sent with it. The tag tells the reader how to decode the
	// offset, so the two have to belong together.
	template<typename T>
	void Router::AddTransportAndAccept(Channel::ChannelRequest* request, T* transport)
	{
		AddTransport(transport);

		auto dumpOffset = transport->FillBuffer(request->bufferBuilder);

		request->Accept(DumpBodyOf<T>(), dumpOffset);
	}

	// T is named by the caller while Body is deduced from the request, so &Body::transportId is
	// the field of that very request table. If T's constructor throws, new releases the memory
	// itself and AddTransport() is not reached.
	template<typename T, typename Body>
	void Router::CreateTransport(Channel::ChannelRequest* request, const Body* body)
	{
		const auto transportId =
		  Channel::ReadRequestId(body, &Body::transportId, "transportId", request->methodCStr);

		CheckNoTransport(transportId, request->methodCStr);

		// Absent options are passed on as null; the constructor refuses them.
		AddTransportAndAccept(request, new T(this->shared, transportId, this, body->options()));
	}

	// Keeps the order of CreateTransport() but answers with a bare Accept(), without a dump. The
	// new observer is in no producer's set yet; it gets media only after
	// OnRtpObserverAddProducer() is called for it.
	template<typename T, typename Body>
	void Router::CreateRtpObserver(Channel::ChannelRequest* request, const Body* body)
	{
		const auto rtpObserverId =
		  Channel::ReadRequestId(body, &Body::rtpObserverId, "rtpObserverId", request->methodCStr);

		CheckNoRtpObserver(rtpObserverId, request->methodCStr);

		auto* rtpObserver = new T(this->shared, rtpObserverId, this, body->options());

		this->mapRtpObservers[rtpObserverId] = rtpObserver;

		request->Accept();
	}

	// Bad input is thrown and not caught here, so the caller has to deal with the exception. Each
	// accepted request is answered as the last step of its branch, after the tables have been
	// changed.
	void Router::HandleRequest(Channel::ChannelRequest* request)
	{
		using Method = Channel::ChannelRequest::Method;

		const auto* data = request->data;
		const char* method = request->methodCStr;

		// Every id is read, and checked against the tables, before anything
		// is built; a constructor that throws leaves nothing behind.
		switch (request->method)
		{
			case Method::ROUTER_DUMP:
			{
				auto dumpOffset = FillBuffer(request->bufferBuilder);

				request->Accept(FBS::Response::Body::Router_DumpResponse, dumpOffset);

				break;
			}

			case Method::ROUTER_CREATE_WEBRTCTRANSPORT:
			{
				CreateTransport<RTC::WebRtcTransport>(request, data->body_as_Router_CreateWebRtcTransportRequest());

				break;
			}

			// Carries the same request table as the case above, but a WebRtcServer must be found
			// before construction, which CreateTransport() has no step for.
			case Method::ROUTER_CREATE_WEBRTCTRANSPORT_WITH_SERVER:
			{
				HandleCreateWebRtcTransportWithServer(request);

				break;
			}

			case Method::ROUTER_CREATE_PLAINTRANSPORT:
			{
				CreateTransport<RTC::PlainTransport>(request, data->body_as_Router_CreatePlainTransportRequest());

				break;
			}

			case Method::ROUTER_CREATE_PIPETRANSPORT:
			{
				CreateTransport<RTC::PipeTransport>(request, data->body_as_Router_CreatePipeTransportRequest());

				break;
			}

			case Method::ROUTER_CREATE_DIRECTTRANSPORT:
			{
				CreateTransport<RTC::DirectTransport>(request, data->body_as_Router_CreateDirectTransportRequest());

				break;
			}

			case Method::ROUTER_CLOSE_TRANSPORT:
			{
				HandleCloseTransport(request);

				break;
			}

			case Method::ROUTER_CREATE_ACTIVESPEAKEROBSERVER:
			{
				CreateRtpObserver<RTC::ActiveSpeakerObserver>(request, data->body_as_Router_CreateActiveSpeakerObserverRequest());

				break;
			}

			case Method::ROUTER_CREATE_AUDIOLEVELOBSERVER:
			{
				CreateRtpObserver<RTC::AudioLevelObserver>(request, data->body_as_Router_CreateAudioLevelObserverRequest());

				break;
			}

			case Method::ROUTER_CLOSE_RTPOBSERVER:
			{
				HandleCloseRtpObserver(request);

				break;
			}

			// A method that is no business of a router but was sent to its id ends in an error,
			// not in silence.
			default:
			{
				SV_THROW_ERROR("unknown method '%s'", method);
			}
		}
	}

	// Checks the id, the options, the server id and then the server itself, and builds the
	// transport only when all of them hold. Options are tested here, unlike in CreateTransport(),
	// because this method reads them itself before any constructor sees them.
	void Router::HandleCreateWebRtcTransportWithServer(Channel::ChannelRequest* request)
	{
		const char* method = request->methodCStr;
		const auto* body = request->data->body_as_Router_CreateWebRtcTransportRequest();
		const auto transportId =
		  Channel::ReadRequestId(body, &FBS::Router::CreateWebRtcTransportRequest::transportId, "transportId", method);

		CheckNoTransport(transportId, method);

		const auto* options = body->options();

		if (!options)
		{
			SV_THROW_TYPE_ERROR("missing options [method:%s]", method);
		}

		// The listen field is a union, and its accessor gives null when another kind is stored.
		// The test below therefore also refuses a request whose options describe some other way of
		// listening.
		const auto* listenOnServer = options->listen_as_ListenOnServer();

		if (!listenOnServer || !listenOnServer->webRtcServerId())
		{
			SV_THROW_TYPE_ERROR("missing webRtcServerId [method:%s]", method);
		}

		// A router made without a listener has no server to lend.
		auto* webRtcServer =
		  this->listener
		    ? this->listener->OnRouterNeedWebRtcServer(this, listenOnServer->webRtcServerId()->str())
		    : nullptr;

		// Null stands for two cases, a router without a listener and an id the listener has no
		// server for; both end in the same error.
		if (!webRtcServer)
		{
			SV_THROW_ERROR("wrong webRtcServerId (no associated WebRtcServer found)");
		}

		// The candidates are an argument of the constructor, so they have to be gathered from the
		// server before the transport exists.
		const auto iceCandidates = webRtcServer->GetIceCandidates(
		  options->enableUdp(), options->enableTcp(), options->preferUdp(), options->preferTcp());

		auto* transport =
		  new RTC::WebRtcTransport(this->shared, transportId, this, webRtcServer, iceCandidates, options);

		AddTransportAndAccept(request, transport);
	}

	// Closing goes in a fixed order: look up, close what the transport carries, forget it, delete
	// it. The destructor can leave out the second step because it empties all tables; here the
	// other transports live on, and without it the relation tables would keep pointers into the
	// deleted one.
	void Router::HandleCloseTransport(Channel::ChannelRequest* request)
	{
		const char* method = request->methodCStr;
		const auto* body = request->data->body_as_Router_CloseTransportRequest();
		const auto transportId =
		  Channel::ReadRequestId(body, &FBS::Router::CloseTransportRequest::transportId, "transportId", method);

		auto* transport = AssertAndGetTransportById(transportId, method);

		// Tell the other transports first: the consumers of this
		// transport's producers go, wherever they are.
		transport->CloseProducersAndConsumers();

		// The key is read out of the transport itself, so this has to come before the delete.
		this->mapTransports.erase(transport->id);

		delete transport;

		request->Accept();
	}

	void Router::HandleCloseRtpObserver(Channel::ChannelRequest* request)
	{
		const char* method = request->methodCStr;
		const auto* body = request->data->body_as_Router_CloseRtpObserverRequest();
		const auto rtpObserverId = Channel::ReadRequestId(
		  body, &FBS::Router::CloseRtpObserverRequest::rtpObserverId, "rtpObserverId", method);

		auto* rtpObserver = AssertAndGetRtpObserverById(rtpObserverId, method);

		this->mapRtpObservers.erase(rtpObserverId);

		// The producers keep their (maybe now empty) observer sets.
		for (auto& [producer, rtpObservers] : this->mapProducerRtpObservers)
		{
			rtpObservers.erase(rtpObserver);
		}

		// Only now is the observer out of all producer sets. Deleting it earlier would leave its
		// pointer in a set that the next packet or pause of that producer walks through.
		delete rtpObserver;

		request->Accept();
	}

	/* Producers and consumers. */

	void Router::OnTransportNewProducer(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		// The same object entered twice is asserted, while a second producer with a used id is
		// reported by a throw. Both checks come before the writes, so a refused producer leaves no
		// trace in the three tables.
		SV_ASSERT(
		  this->mapProducerConsumers.find(producer) == this->mapProducerConsumers.end(),
		  "Producer already present in mapProducerConsumers");

		if (this->mapProducers.find(producer->GetId()) != this->mapProducers.end())
		{
			SV_THROW_ERROR("Producer already present in mapProducers [producerId:%s]", producer->GetId().c_str());
		}

		this->mapProducers[producer->GetId()] = producer;
		// operator[] creates the empty set right away. Without it the at() calls of the event
		// methods would find no entry for a producer that nobody consumes yet.
		this->mapProducerConsumers[producer];
		this->mapProducerRtpObservers[producer];
	}

	void Router::OnTransportProducerClosed(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		// These iterators are taken before the callbacks and used during and after them, so
		// nothing called in between may enter or remove a producer.
		auto mapProducerConsumersIt = this->mapProducerConsumers.find(producer);
		auto mapProducersIt         = this->mapProducers.find(producer->GetId());

		SV_ASSERT(
		  mapProducerConsumersIt != this->mapProducerConsumers.end(),
		  "Producer not present in mapProducerConsumers");
		SV_ASSERT(mapProducersIt != this->mapProducers.end(), "Producer not present in mapProducers");

		auto mapProducerRtpObserversIt = this->mapProducerRtpObservers.find(producer);

		SV_ASSERT(
		  mapProducerRtpObserversIt != this->mapProducerRtpObservers.end(),
		  "Producer not present in mapProducerRtpObservers");

		// Each consumer closes on its transport, which calls back
		// OnTransportConsumerProducerClosed(); that touches
		// mapConsumerProducer only, never this set.
		for (auto* consumer : mapProducerConsumersIt->second)
		{
			consumer->ProducerClosed();
		}

		// An observer only drops the producer from its own tables here; it
		// never calls back into this set.
		for (auto* rtpObserver : mapProducerRtpObserversIt->second)
		{
			rtpObserver->RemoveProducer(producer);
		}

		// The entries go last because the loops above walk sets stored in these tables. From here
		// on a new consumer naming this id gets the not-found error.
		this->mapProducers.erase(mapProducersIt);
		this->mapProducerConsumers.erase(producer);
		this->mapProducerRtpObservers.erase(producer);
	}

	// Consumers are told first, then observers. The producer must be entered, as at() relies on
	// it, while a missing observer entry merely means there is no observer to tell.
	void Router::OnTransportProducerPaused(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerPaused();
		}

		auto it = this->mapProducerRtpObservers.find(producer);

		if (it != this->mapProducerRtpObservers.end())
		{
			for (auto* rtpObserver : it->second)
			{
				rtpObserver->ProducerPaused(producer);
			}
		}
	}

	// The counterpart of OnTransportProducerPaused(), with the same two groups told and the same
	// demand that the producer is entered.
	void Router::OnTransportProducerResumed(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerResumed();
		}

		auto it = this->mapProducerRtpObservers.find(producer);

		if (it != this->mapProducerRtpObservers.end())
		{
			for (auto* rtpObserver : it->second)
			{
				rtpObserver->ProducerResumed(producer);
			}
		}
	}

	// Reaches only the consumers attached at this moment. One that joins later learns of the
	// stream from the replay in OnTransportNewConsumer(), through ProducerRtpStream() instead.
	void Router::OnTransportProducerNewRtpStream(
	  RTC::Transport* /*transport*/,
	  RTC::Producer* producer,
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  uint32_t mappedSsrc)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerNewRtpStream(rtpStream, mappedSsrc);
		}
	}

	// The previous score travels along, so a consumer can see the change without keeping the old
	// value.
	void Router::OnTransportProducerRtpStreamScore(
	  RTC::Transport* /*transport*/,
	  RTC::Producer* producer,
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  uint8_t score,
	  uint8_t previousScore)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerRtpStreamScore(rtpStream, score, previousScore);
		}
	}

	void Router::OnTransportProducerRtcpSenderReport(
	  RTC::Transport* /*transport*/, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerRtcpSenderReport(rtpStream, first);
		}
	}

	void Router::OnTransportProducerRtpPacketReceived(
	  RTC::Transport* /*transport*/, RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		// Taken by reference, so no set is copied per packet. In return, sending must not add or
		// remove consumers of this producer while the loop runs.
		const auto& consumers = this->mapProducerConsumers.at(producer);

		// With no consumers the MID and prefetch work is skipped, but the observers below still
		// get the packet.
		if (!consumers.empty())
		{
			SendToConsumers(consumers, packet);
		}

		// After all consumers: the observers see the packet as the last
		// consumer left it.
		auto it = this->mapProducerRtpObservers.find(producer);

		if (it != this->mapProducerRtpObservers.end())
		{
			for (auto* rtpObserver : it->second)
			{
				rtpObserver->ReceiveRtpPacket(producer, packet);
			}
		}
	}

	// The one packet object goes to all consumers in turn, so a change made for one is still there
	// for the next. That is why the MID has to be tracked across the loop.
	void Router::SendToConsumers(const Utils::DenseHashSet<RTC::Consumer*>& consumers, RTC::RTP::Packet* packet)
	{
		// The MID the packet came with. A consumer without MID of its own
		// forwards this value, not the one written for the consumer served
		// before it (which would tell its endpoint the packet belongs to
		// another m-section).
		std::string producerMid;
		const bool hasMid = packet->ReadMid(producerMid);
		bool midRewritten{ false };

		// Declared outside the loop, so that what one send leaves in it is at hand for the
		// following ones. It stands for this packet only and goes when the method returns.
		RTC::RTP::SharedPacket sharedPacket;

		// Consumers are served one after the other, each with a send system
		// call: the state of the next three is loaded meanwhile, in steps
		// (each step reads pointers of what the step before brought in).
		const auto begin = consumers.begin();
		const auto end   = consumers.end();
		// Gives the consumer n places further on, or null past the end. With five consumers and it
		// at index 3 the distance is 2, so n = 1 gives index 4 and n = 2 gives null. The check
		// comes before the dereference, and it + n needs random access iterators.
		const auto ahead = [&end](auto it, std::ptrdiff_t n) -> RTC::Consumer*
		{ return std::distance(it, end) > n ? *(it + n) : nullptr; };

		// The main loop loads objects three places ahead, which would leave out indexes 1 and 2;
		// they are loaded here. Index 0 is used at once, so there is nothing to gain for it. Index
		// 3, for example, gets its object loaded while 0 is served, its send state while 1 is, and
		// its stream state while 2 is.
		for (const std::ptrdiff_t n : { 1, 2 })
		{
			if (auto* next = ahead(begin, n))
			{
				next->PrefetchObject();
			}
		}

		for (auto it = begin; it != end; ++it)
		{
			auto* consumer = *it;

			if (auto* next = ahead(it, 3))
			{
				next->PrefetchObject();
			}

			if (auto* next = ahead(it, 2))
			{
				next->PrefetchSendState();
			}

			if (auto* next = ahead(it, 1))
			{
				next->PrefetchStreamState();
			}

			const auto& mid = consumer->GetRtpParameters().mid;

			// Writes the MID only when it has to change. Say the packet came with "a" and the
			// consumers have "1", none, none and "2": the first writes "1", the second puts "a"
			// back and clears the flag, the third finds "a" in place and writes nothing, the
			// fourth writes "2". Nothing restores "a" after the loop, so "2" is what stays in the
			// packet.
			if (!mid.empty())
			{
				packet->UpdateMid(mid);

				midRewritten = true;
			}
			else if (hasMid && midRewritten)
			{
				packet->UpdateMid(producerMid);

				midRewritten = false;
			}

			// Has to follow the MID step, since the packet is handed over as it stands at this
			// moment.
			consumer->SendRtpPacket(packet, sharedPacket);

			// A send may leave the shared packet empty, so the comparison is made only once it
			// holds something. It guards the rule that one shared packet is never used for two
			// different packets.
			if (sharedPacket.HasPacket())
			{
				sharedPacket.AssertSamePacket(packet);
			}
		}
	}

	// Starts from 0, so a producer without consumers reports no loss. With values 12, 40 and 7
	// from three consumers the result is 40: the receiver with the worst loss decides.
	uint8_t Router::OnTransportNeedWorstRemoteFractionLost(
	  RTC::Transport* /*transport*/, RTC::Producer* producer, uint32_t mappedSsrc)
	{
		uint8_t worstRemoteFractionLost{ 0u };

		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			worstRemoteFractionLost =
			  std::max(worstRemoteFractionLost, consumer->GetWorstRemoteFractionLost(mappedSsrc));
		}

		return worstRemoteFractionLost;
	}

	void Router::OnTransportNewConsumer(
	  RTC::Transport* /*transport*/, RTC::Consumer* consumer, const std::string& producerId)
	{
		// The producer is found by id among all transports of the router. An unknown id throws
		// before the consumer or a table has been touched.
		auto mapProducersIt = this->mapProducers.find(producerId);

		if (mapProducersIt == this->mapProducers.end())
		{
			SV_THROW_NOT_FOUND_ERROR("Producer not found [producerId:%s]", producerId.c_str());
		}

		auto* producer              = mapProducersIt->second;
		auto mapProducerConsumersIt = this->mapProducerConsumers.find(producer);

		SV_ASSERT(
		  mapProducerConsumersIt != this->mapProducerConsumers.end(),
		  "Producer not present in mapProducerConsumers");
		SV_ASSERT(
		  this->mapConsumerProducer.find(consumer) == this->mapConsumerProducer.end(),
		  "Consumer already present in mapConsumerProducer");

		// No call is made for a running producer, so a consumer has to start out assuming that its
		// producer is not paused.
		if (producer->IsPaused())
		{
			consumer->ProducerPaused();
		}

		// Both directions are written together; OnTransportConsumerClosed() asserts that it finds
		// both.
		mapProducerConsumersIt->second.insert(consumer);
		this->mapConsumerProducer[consumer] = producer;

		// Catches the consumer up on streams that appeared before it joined. Later ones reach it
		// through the set it has just been put in.
		for (const auto& [rtpStream, mappedSsrc] : producer->GetRtpStreams())
		{
			consumer->ProducerRtpStream(rtpStream, mappedSsrc);
		}

		// Follows the streams, so that the scores arrive when the consumer already knows what they
		// belong to.
		consumer->ProducerRtpStreamScores(producer->GetRtpStreamScores());
	}

	// For a consumer that closes while its producer lives on. It has to leave both tables; if it
	// stayed in the producer's set, the next packet would be sent through a pointer to a closed
	// consumer.
	void Router::OnTransportConsumerClosed(RTC::Transport* /*transport*/, RTC::Consumer* consumer)
	{
		auto mapConsumerProducerIt = this->mapConsumerProducer.find(consumer);

		SV_ASSERT(
		  mapConsumerProducerIt != this->mapConsumerProducer.end(),
		  "Consumer not present in mapConsumerProducer");

		// Copied out before the erase at the end, which invalidates the iterator.
		auto* producer              = mapConsumerProducerIt->second;
		auto mapProducerConsumersIt = this->mapProducerConsumers.find(producer);

		SV_ASSERT(
		  mapProducerConsumersIt != this->mapProducerConsumers.end(),
		  "Producer not present in mapProducerConsumers");

		mapProducerConsumersIt->second.erase(consumer);
		this->mapConsumerProducer.erase(mapConsumerProducerIt);
	}

	// The variant for when the producer goes first. Taking the consumer out of the producer's set
	// as well would disturb the walk over that set in OnTransportProducerClosed(), from which this
	// call comes.
	void Router::OnTransportConsumerProducerClosed(RTC::Transport* /*transport*/, RTC::Consumer* consumer)
	{
		auto mapConsumerProducerIt = this->mapConsumerProducer.find(consumer);

		SV_ASSERT(
		  mapConsumerProducerIt != this->mapConsumerProducer.end(),
		  "Consumer not present in mapConsumerProducer");

		// The producer's set goes as a whole once all its consumers are gone.
		this->mapConsumerProducer.erase(mapConsumerProducerIt);
	}

	// Runs against the direction of the media, from a consumer to the one producer it is tied to.
	// The consumer must still be entered, so no request may follow its closing.
	void Router::OnTransportConsumerKeyFrameRequested(
	  RTC::Transport* /*transport*/, RTC::Consumer* consumer, uint32_t mappedSsrc)
	{
		this->mapConsumerProducer.at(consumer)->RequestKeyFrame(mappedSsrc);
	}

	/* Data producers and data consumers. */

	void Router::OnTransportNewDataProducer(RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		// Follows the rules of OnTransportNewProducer(), with two tables instead of three because
		// RTP observers have no part in data.
		SV_ASSERT(
		  this->mapDataProducerDataConsumers.find(dataProducer) == this->mapDataProducerDataConsumers.end(),
		  "DataProducer already present in mapDataProducerDataConsumers");

		if (this->mapDataProducers.find(dataProducer->GetId()) != this->mapDataProducers.end())
		{
			SV_THROW_ERROR(
			  "DataProducer already present in mapDataProducers [dataProducerId:%s]",
			  dataProducer->GetId().c_str());
		}

		this->mapDataProducers[dataProducer->GetId()] = dataProducer;
		this->mapDataProducerDataConsumers[dataProducer];
	}

	void Router::OnTransportDataProducerClosed(RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		// Both lookups come before the callbacks, and mapDataProducersIt is used again after them,
		// so the callbacks must leave mapDataProducers as it is.
		auto mapDataProducerDataConsumersIt = this->mapDataProducerDataConsumers.find(dataProducer);
		auto mapDataProducersIt             = this->mapDataProducers.find(dataProducer->GetId());

		SV_ASSERT(
		  mapDataProducerDataConsumersIt != this->mapDataProducerDataConsumers.end(),
		  "DataProducer not present in mapDataProducerDataConsumers");
		SV_ASSERT(
		  mapDataProducersIt != this->mapDataProducers.end(), "DataProducer not present in mapDataProducers");

		// Each data consumer is deleted by its transport before this returns;
		// the callback that reaches back here leaves this set alone.
		for (auto* dataConsumer : mapDataProducerDataConsumersIt->second)
		{
			dataConsumer->DataProducerClosed();
		}

		// Only after the loop, which walks the set stored under this data producer.
		this->mapDataProducers.erase(mapDataProducersIt);
		this->mapDataProducerDataConsumers.erase(dataProducer);
	}

	// Tells the data consumers alone. A data consumer that joins during the pause is told by
	// OnTransportNewDataConsumer().
	void Router::OnTransportDataProducerPaused(RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		for (auto* dataConsumer : this->mapDataProducerDataConsumers.at(dataProducer))
		{
			dataConsumer->DataProducerPaused();
		}
	}

	void Router::OnTransportDataProducerResumed(RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		for (auto* dataConsumer : this->mapDataProducerDataConsumers.at(dataProducer))
		{
			dataConsumer->DataProducerResumed();
		}
	}

	// The message is taken by value, so it belongs to this method and can be moved into the last
	// send. When no data consumer takes part, it is simply dropped.
	void Router::OnTransportDataProducerMessageReceived(
	  RTC::Transport* /*transport*/,
	  RTC::DataProducer* dataProducer,
	  RTC::SCTP::Message message,
	  std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel)
	{
		const auto& dataConsumers = this->mapDataProducerDataConsumers.at(dataProducer);

		// The stream id is that of the receiving side: an SCTP data consumer has its own, other
		// types get 0. As msg is a value, setting the id does not alter the message from which
		// later copies are made.
		const auto send = [&](RTC::DataConsumer* dataConsumer, RTC::SCTP::Message msg)
		{
			msg.SetStreamId(
			  dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP
			    ? dataConsumer->GetSctpStreamParameters().streamId
			    : 0u);

			dataConsumer->SendMessage(std::move(msg), subchannels, requiredSubchannel, ignoredSubchannel);
		};

		// Each taking part data consumer is held back until the next one is
		// found, so that only the last one gets the received message itself
		// and the others get copies.
		RTC::DataConsumer* pending{ nullptr };

		for (auto* dataConsumer : dataConsumers)
		{
			// Filtering before the hold-back matters for who counts as last. With A and B taking
			// part and C inactive at the end, B still gets the original.
			if (
			  !dataConsumer->IsActive() ||
			  !dataConsumer->VerifySubchannels(subchannels, requiredSubchannel, ignoredSubchannel))
			{
				continue;
			}

			// With A, B and C all taking part, A gets a copy when B is found, B gets one when C is
			// found, and C gets the original after the loop. A single receiver thus costs no
			// payload copy. The stream id given to the copy is replaced in send().
			if (pending)
			{
				const auto payload = message.GetPayload();

				send(
				  pending,
				  RTC::SCTP::Message(
				    message.GetStreamId(),
				    message.GetPayloadProtocolId(),
				    std::vector<uint8_t>(payload.begin(), payload.end())));
			}

			pending = dataConsumer;
		}

		// The move waits until the loop is over, because until then the payload may be needed for
		// another copy.
		if (pending)
		{
			send(pending, std::move(message));
		}
	}

	// Of the past, only the pause state is passed on; messages received before the data consumer
	// joined are not replayed. An unknown id throws before anything has changed.
	void Router::OnTransportNewDataConsumer(
	  RTC::Transport* /*transport*/, RTC::DataConsumer* dataConsumer, const std::string& dataProducerId)
	{
		auto mapDataProducersIt = this->mapDataProducers.find(dataProducerId);

		if (mapDataProducersIt == this->mapDataProducers.end())
		{
			SV_THROW_NOT_FOUND_ERROR("DataProducer not found [dataProducerId:%s]", dataProducerId.c_str());
		}

		auto* dataProducer                  = mapDataProducersIt->second;
		auto mapDataProducerDataConsumersIt = this->mapDataProducerDataConsumers.find(dataProducer);

		SV_ASSERT(
		  mapDataProducerDataConsumersIt != this->mapDataProducerDataConsumers.end(),
		  "DataProducer not present in mapDataProducerDataConsumers");
		SV_ASSERT(
		  this->mapDataConsumerDataProducer.find(dataConsumer) == this->mapDataConsumerDataProducer.end(),
		  "DataConsumer already present in mapDataConsumerDataProducer");

		if (dataProducer->IsPaused())
		{
			dataConsumer->DataProducerPaused();
		}

		mapDataProducerDataConsumersIt->second.insert(dataConsumer);
		this->mapDataConsumerDataProducer[dataConsumer] = dataProducer;
	}

	// Takes the data consumer out of both tables while its data producer stays. The set is reached
	// through the stored data producer, so that pointer is read before its entry is erased.
	void Router::OnTransportDataConsumerClosed(RTC::Transport* /*transport*/, RTC::DataConsumer* dataConsumer)
	{
		auto mapDataConsumerDataProducerIt = this->mapDataConsumerDataProducer.find(dataConsumer);

		SV_ASSERT(
		  mapDataConsumerDataProducerIt != this->mapDataConsumerDataProducer.end(),
		  "DataConsumer not present in mapDataConsumerDataProducer");

		auto* dataProducer                  = mapDataConsumerDataProducerIt->second;
		auto mapDataProducerDataConsumersIt = this->mapDataProducerDataConsumers.find(dataProducer);

		SV_ASSERT(
		  mapDataProducerDataConsumersIt != this->mapDataProducerDataConsumers.end(),
		  "DataProducer not present in mapDataProducerDataConsumers");

		mapDataProducerDataConsumersIt->second.erase(dataConsumer);
		this->mapDataConsumerDataProducer.erase(mapDataConsumerDataProducerIt);
	}

	// Removes one direction only, because the set of the closing data producer is being walked and
	// is dropped whole afterwards.
	void Router::OnTransportDataConsumerDataProducerClosed(
	  RTC::Transport* /*transport*/, RTC::DataConsumer* dataConsumer)
	{
		auto mapDataConsumerDataProducerIt = this->mapDataConsumerDataProducer.find(dataConsumer);

		SV_ASSERT(
		  mapDataConsumerDataProducerIt != this->mapDataConsumerDataProducer.end(),
		  "DataConsumer not present in mapDataConsumerDataProducer");

		this->mapDataConsumerDataProducer.erase(mapDataConsumerDataProducerIt);
	}

	/* RTP observers. */

	RTC::Producer* Router::RtpObserverGetProducer(RTC::RtpObserver* /*rtpObserver*/, const std::string& id)
	{
		// Lets an observer turn an id into a producer of any transport of this router. It never
		// gives null, as an unknown id throws.
		auto it = this->mapProducers.find(id);

		if (it == this->mapProducers.end())
		{
			SV_THROW_NOT_FOUND_ERROR("Producer not found");
		}

		return it->second;
	}

	void Router::OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer)
	{
		// From here on the observer gets the packets, pauses and resumes of this producer. Adding
		// the same pair again changes nothing, as the observers are kept in a set.
		this->mapProducerRtpObservers[producer].insert(rtpObserver);
	}

	void Router::OnRtpObserverRemoveProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer)
	{
		// Stops that flow for one observer; the others of the same producer stay, and an observer
		// not in the set is no error.
		this->mapProducerRtpObservers[producer].erase(rtpObserver);
	}

	// The same teardown as in HandleCloseTransport(), but begun by the transport and not by a
	// request, so there is no reply. The transport is gone when this returns, and the caller must
	// not touch it again.
	void Router::OnTransportListenServerClosed(RTC::Transport* transport)
	{
		SV_ASSERT(
		  this->mapTransports.find(transport->id) != this->mapTransports.end(),
		  "Transport not present in mapTransports");

		transport->CloseProducersAndConsumers();

		this->mapTransports.erase(transport->id);

		delete transport;
	}
} // namespace RTC
