// Sets up a transport's state from the host's options, passes connecting and disconnecting on to
// the parts that depend on it, takes the transport down, and answers lookups, dumps and stats. The
// tables keyed by id own their producers and consumers; those keyed by SSRC or SCTP stream only
// point at the same objects. A derived kind calls Connected() and Disconnected() as its network
// side comes and goes. SetDestroying() has to run before the destructor, while the derived kind
// still exists. CloseProducersAndConsumers() reports each closure to the listener, whereas the
// destructor frees what is left without a report.
#define SV_CLASS "RTC::Transport"

#include "RTC/Transport.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace
	{
		// Window of the RTP counters of received and sent media.
		constexpr uint64_t RtpCounterWindowMs{ 2500u };
		// Window of the counters of received and sent retransmissions.
		constexpr uint64_t RtxCounterWindowMs{ 1000u };
		// Used by the sent probation counter alone; the short window keeps its bitrate close to
		// the last moments of probing.
		constexpr uint64_t ProbationCounterWindowMs{ 100u };

		// An SCTP size the host left out takes the association's default; one
		// given as 0 would make an association that refuses every message
		// while it reports itself connected, so it is refused.
		size_t SctpSize(flatbuffers::Optional<uint32_t> value, size_t defaultValue, const char* name)
		{
			// Absent and 0 are told apart because the field is optional: absent gives the default,
			// 0 throws, and 65536 comes back as 65536.
			if (!value.has_value())
			{
				return defaultValue;
			}

			if (value.value() == 0u)
			{
				SV_THROW_TYPE_ERROR("%s must be greater than 0", name);
			}

			return value.value();
		}

		// The ids of a table, in its order.
		template<typename Map>
		std::vector<flatbuffers::Offset<flatbuffers::String>> FillIds(
		  flatbuffers::FlatBufferBuilder& builder, const Map& map)
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> ids;

			for (const auto& [id, entry] : map)
			{
				// Each string is complete in the builder before the table that refers to it is
				// started, as FlatBuffers does not allow one to be built inside the other.
				ids.emplace_back(builder.CreateString(id));
			}

			return ids;
		}

		// Each SSRC of a consumer table with the id of its consumer.
		std::vector<flatbuffers::Offset<FBS::Common::Uint32String>> FillSsrcConsumerIds(
		  flatbuffers::FlatBufferBuilder& builder, const Utils::DenseHashMap<uint32_t, RTC::Consumer*>& map)
		{
			std::vector<flatbuffers::Offset<FBS::Common::Uint32String>> ssrcConsumerIds;

			for (const auto& [ssrc, consumer] : map)
			{
				// Reads the consumer through a borrowed pointer, so an entry must not be dumped
				// once its consumer is deleted. A consumer registered under three SSRCs gives
				// three pairs.
				ssrcConsumerIds.emplace_back(
				  FBS::Common::CreateUint32StringDirect(builder, ssrc, consumer->GetId().c_str()));
			}

			return ssrcConsumerIds;
		}

		// The ids learnt from the producers; one never negotiated is left out.
		flatbuffers::Offset<FBS::Transport::RecvRtpHeaderExtensions> FillRecvRtpHeaderExtensions(
		  flatbuffers::FlatBufferBuilder& builder, const RTC::RTP::HeaderExtensionIds& ids)
		{
			// 0 marks an id not negotiated; RTP header extensions reserve that id for padding, so
			// it cannot clash with a real one.
			const auto idOrNull = [](uint8_t id)
			{
				return id != 0u ? flatbuffers::Optional<uint8_t>(id) : flatbuffers::nullopt;
			};

			return FBS::Transport::CreateRecvRtpHeaderExtensions(
			  builder,
			  idOrNull(ids.mid),
			  idOrNull(ids.rid),
			  idOrNull(ids.rrid),
			  idOrNull(ids.absSendTime),
			  idOrNull(ids.transportWideCc01));
		}

		// Probation comes before bwe whatever order the host enabled them in; with only bwe set
		// the result is [BWE], with neither it is empty.
		std::vector<FBS::Transport::TraceEventType> TraceEventTypesToFbs(const Transport::TraceEventTypes& types)
		{
			std::vector<FBS::Transport::TraceEventType> traceEventTypes;

			if (types.probation)
			{
				traceEventTypes.emplace_back(FBS::Transport::TraceEventType::PROBATION);
			}

			if (types.bwe)
			{
				traceEventTypes.emplace_back(FBS::Transport::TraceEventType::BWE);
			}

			return traceEventTypes;
		}
	} // namespace

	/* Instance methods. */

	Transport::Transport(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::Transport::Listener* listener,
	  const FBS::Transport::Options* options,
	  bool requireAuthenticatedCookie)
	  : id(id),
	    shared(shared),
	    listener(listener),
	    recvRtpTransmission(shared, false, RtpCounterWindowMs),
	    sendRtpTransmission(shared, false, RtpCounterWindowMs),
	    recvRtxTransmission(shared, false, RtxCounterWindowMs),
	    sendRtxTransmission(shared, false, RtxCounterWindowMs),
	    sendProbationTransmission(shared, false, ProbationCounterWindowMs)
	{
		// Null options leave the member defaults: not direct, both message sizes 0, an initial
		// outgoing bitrate of 600000 and no SCTP association.
		if (options)
		{
			this->direct                = options->direct();
			this->maxSendMessageSize    = options->maxSendMessageSize();
			this->maxReceiveMessageSize = options->maxReceiveMessageSize();

			// An optional field, so an explicit 0 is stored as 0 and only an absent value keeps
			// 600000.
			if (options->initialAvailableOutgoingBitrate().has_value())
			{
				this->initialAvailableOutgoingBitrate = options->initialAvailableOutgoingBitrate().value();
			}

			if (options->enableSctp())
			{
				if (this->direct)
				{
					SV_THROW_TYPE_ERROR("cannot enable SCTP in a direct Transport");
				}

				// Everything not set here keeps the association's default.
				RTC::SCTP::SctpOptions sctpOptions;

				// The two message sizes are plain fields of the schema: 0 is how
				// an absent one reads, so it takes the default, and the data
				// producers and consumers are given the same value.
				if (this->maxSendMessageSize == 0u)
				{
					this->maxSendMessageSize = sctpOptions.maxSendMessageSize;
				}

				if (this->maxReceiveMessageSize == 0u)
				{
					this->maxReceiveMessageSize = sctpOptions.maxReceiveMessageSize;
				}

				// Both members now hold the resolved sizes, and FillBuffer() dumps these instead
				// of a 0 sent by the host. Without SCTP this block is skipped and a 0 stays 0.
				sctpOptions.maxSendMessageSize    = this->maxSendMessageSize;
				sctpOptions.maxReceiveMessageSize = this->maxReceiveMessageSize;
				// The default handed to SctpSize() is the field's own value, read before the
				// assignment replaces it. The same goes for the two sizes below.
				sctpOptions.maxSendBufferSize =
				  SctpSize(options->maxSendBufferSize(), sctpOptions.maxSendBufferSize, "maxSendBufferSize");
				sctpOptions.perStreamSendQueueLimit = SctpSize(
				  options->perStreamSendQueueLimit(), sctpOptions.perStreamSendQueueLimit, "perStreamSendQueueLimit");
				sctpOptions.maxReceiverWindowSize = SctpSize(
				  options->maxReceiverWindowSize(), sctpOptions.maxReceiverWindowSize, "maxReceiverWindowSize");

				// Unlike the sizes above, a threshold of 0 is accepted and stored as given.
				if (options->streamBufferedAmountLowThreshold().has_value())
				{
					sctpOptions.defaultBufferedAmountLowThreshold = options->streamBufferedAmountLowThreshold().value();
				}

				sctpOptions.heartbeatIntervalIncludeRtt = true;
				// Without DTLS under SCTP (plain and pipe transports) the cookie
				// is authenticated and a zero checksum is never accepted.
				sctpOptions.requireAuthenticatedCookie = requireAuthenticatedCookie;
				sctpOptions.zeroChecksumAlternateErrorDetectionMethod = 0u;

				// The association gets `this` as its listener while the derived kind is not yet
				// built. It must not call back from its constructor, since SendData() and
				// IsConnected() are still pure virtual at this point.
				this->sctpAssociation = std::make_unique<RTC::SCTP::Association>(
				  sctpOptions,
				  this,
				  this->shared,
				  options->isDataChannel(),
				  /*connectOnFirstPacket*/ true);
			}
		}

		// Created last on purpose of ownership: the checks above may throw, the destructor does
		// not run for a half-built object, and this raw pointer would then leak.
		this->rtcpTimer = this->shared->CreateTimer(this);
	}

	Transport::~Transport()
	{
		// The derived kind has called SetDestroying(). Nothing is reported to
		// the router from here: it either ran CloseProducersAndConsumers()
		// already or is being deleted itself.
		for (auto& [id, producer] : this->mapProducers)
		{
			// With no report to the router, nothing gets the chance to erase entries during the
			// loop, so plain iteration is enough. After CloseProducersAndConsumers() the tables
			// are empty and these loops do nothing, so no object is deleted twice.
			delete producer;
		}
		this->mapProducers.clear();

		for (auto& [id, consumer] : this->mapConsumers)
		{
			delete consumer;
		}
		this->mapConsumers.clear();
		// The two SSRC tables only borrow consumers owned by mapConsumers, so they are emptied
		// without deleting anything.
		this->mapSsrcConsumer.clear();
		this->mapRtxSsrcConsumer.clear();

		for (auto& [id, dataProducer] : this->mapDataProducers)
		{
			delete dataProducer;
		}
		this->mapDataProducers.clear();

		for (auto& [id, dataConsumer] : this->mapDataConsumers)
		{
			delete dataConsumer;
		}
		this->mapDataConsumers.clear();
		this->mapSctpStreamIdDataConsumer.clear();

		delete this->rtcpTimer;
		this->rtcpTimer = nullptr;

		// A send completion still pending finds the client gone.
		this->tccServer.reset();
		// The SCTP association is freed later, with the members, and after sctpListener and the
		// counters, which are declared below it. It must be closed by then, which SetDestroying()
		// sees to.
		this->tccClient.reset();
	}

	// Each entry leaves its table first, is then reported, and is deleted last. During the report
	// the listener therefore holds a valid pointer, while a lookup by id no longer finds the
	// object.
	void Transport::CloseProducersAndConsumers()
	{
		// Each report may make the router close consumers of this very
		// transport (those of its own producers) through
		// OnConsumerProducerClosed(), which erases them from mapConsumers. So
		// every table is drained one entry at a time instead of iterated.
		while (!this->mapProducers.empty())
		{
			auto it        = this->mapProducers.begin();
			auto* producer = it->second;

			// Taken out of the RTP listener as well, so that no later packet is routed to a
			// deleted producer.
			this->rtpListener.RemoveProducer(producer);
			this->mapProducers.erase(it);
			this->listener->OnTransportProducerClosed(this, producer);

			delete producer;
		}

		while (!this->mapConsumers.empty())
		{
			// Starts from begin() on each turn, since a report may have changed the table.
			// Consumers closed while the producers were drained are already gone from it and are
			// not reported again here.
			auto* consumer = this->mapConsumers.begin()->second;

			this->mapConsumers.erase(this->mapConsumers.begin());
			this->listener->OnTransportConsumerClosed(this, consumer);

			delete consumer;
		}
		this->mapSsrcConsumer.clear();
		this->mapRtxSsrcConsumer.clear();

		while (!this->mapDataProducers.empty())
		{
			auto it            = this->mapDataProducers.begin();
			auto* dataProducer = it->second;

			// Same steps as for a producer, with the SCTP listener in place of the RTP one.
			this->sctpListener.RemoveDataProducer(dataProducer);
			this->mapDataProducers.erase(it);
			this->listener->OnTransportDataProducerClosed(this, dataProducer);

			delete dataProducer;
		}

		while (!this->mapDataConsumers.empty())
		{
			auto* dataConsumer = this->mapDataConsumers.begin()->second;

			this->mapDataConsumers.erase(this->mapDataConsumers.begin());
			this->listener->OnTransportDataConsumerClosed(this, dataConsumer);

			delete dataConsumer;
		}
		this->mapSctpStreamIdDataConsumer.clear();
	}

	// Only passes the news on; nothing is closed here, and what becomes of the transport is up to
	// the listener.
	void Transport::ListenServerClosed()
	{
		this->listener->OnTransportListenServerClosed(this);
	}

	// To be called from the derived kind, not from ~Transport(): the closing ABORT needs the
	// network side, and SendData() has no implementation left once the derived part is destroyed.
	void Transport::SetDestroying()
	{
		// The association's closing ABORT still goes out; nothing it hands
		// over afterwards does.
		if (this->sctpAssociation)
		{
			this->sctpAssociation->Close();
		}

		// Set after Close(), so that the flag does not yet apply to what Close() itself sends.
		this->destroying = true;
	}

	// Called by the derived kind once its network side is up.
	void Transport::Connected()
	{
		for (auto& [id, consumer] : this->mapConsumers)
		{
			consumer->TransportConnected();
		}

		if (this->sctpAssociation)
		{
			this->sctpAssociation->MayConnect();
		}

		// The first RTCP round is due 500 ms from now. Disconnected() stops the timer, so each
		// reconnection begins with this same delay.
		this->rtcpTimer->Start(InitialRtcpIntervalMs, 0u);

		// Each is told on its own: a transport may have a server (it
		// receives with transport-cc or REMB) without a client.
		if (this->tccClient)
		{
			this->tccClient->TransportConnected();
		}

		if (this->tccServer)
		{
			this->tccServer->TransportConnected();
		}
	}

	// Undoes Connected() except for SCTP: the association is not told. No table is touched, so a
	// later Connected() goes on with the same producers and consumers.
	void Transport::Disconnected()
	{
		for (auto& [id, consumer] : this->mapConsumers)
		{
			consumer->TransportDisconnected();
		}

		this->rtcpTimer->Stop();

		if (this->tccClient)
		{
			this->tccClient->TransportDisconnected();
		}

		if (this->tccServer)
		{
			this->tccServer->TransportDisconnected();
		}
	}

	// The base handles no notification of its own: any event that gets here is logged and dropped,
	// without an exception.
	void Transport::HandleNotification(Channel::ChannelNotification* notification)
	{
		SV_ERROR("unknown event '%s'", notification->eventCStr);
	}

	/* Lookups. */

	RTC::Producer* Transport::AssertAndGetProducerById(const std::string& producerId, const char* method) const
	{
		// A miss throws, so callers can use the result without a null check. `method` serves only
		// the error text, and the table keeps ownership of the producer.
		auto it = this->mapProducers.find(producerId);

		if (it == this->mapProducers.end())
		{
			SV_THROW_NOT_FOUND_ERROR("Producer not found [method:%s]", method);
		}

		return it->second;
	}

	RTC::Consumer* Transport::AssertAndGetConsumerById(const std::string& consumerId, const char* method) const
	{
		auto it = this->mapConsumers.find(consumerId);

		if (it == this->mapConsumers.end())
		{
			SV_THROW_NOT_FOUND_ERROR("Consumer not found [method:%s]", method);
		}

		return it->second;
	}

	// A miss is an ordinary outcome here, unlike in the lookups by id: it gives null, which the
	// caller has to check.
	RTC::Consumer* Transport::GetConsumerByMediaSsrc(uint32_t ssrc) const
	{
		auto it = this->mapSsrcConsumer.find(ssrc);

		return it != this->mapSsrcConsumer.end() ? it->second : nullptr;
	}

	// Media and RTX SSRCs live in separate tables, so a media SSRC is not found here unless it is
	// also registered as an RTX one.
	RTC::Consumer* Transport::GetConsumerByRtxSsrc(uint32_t ssrc) const
	{
		auto it = this->mapRtxSsrcConsumer.find(ssrc);

		return it != this->mapRtxSsrcConsumer.end() ? it->second : nullptr;
	}

	RTC::DataProducer* Transport::AssertAndGetDataProducerById(
	  const std::string& dataProducerId, const char* method) const
	{
		auto it = this->mapDataProducers.find(dataProducerId);

		if (it == this->mapDataProducers.end())
		{
			SV_THROW_NOT_FOUND_ERROR("DataProducer not found [method:%s]", method);
		}

		return it->second;
	}

	RTC::DataConsumer* Transport::AssertAndGetDataConsumerById(
	  const std::string& dataConsumerId, const char* method) const
	{
		auto it = this->mapDataConsumers.find(dataConsumerId);

		if (it == this->mapDataConsumers.end())
		{
			SV_THROW_NOT_FOUND_ERROR("DataConsumer not found [method:%s]", method);
		}

		return it->second;
	}

	// Null when no data consumer is registered under the stream.
	RTC::DataConsumer* Transport::GetSctpDataConsumerByStreamId(uint16_t streamId) const
	{
		auto it = this->mapSctpStreamIdDataConsumer.find(streamId);

		return it != this->mapSctpStreamIdDataConsumer.end() ? it->second : nullptr;
	}

	// To be called before a producer is added under this id. It looks at this transport's table
	// only, so the same id in another transport goes unnoticed.
	void Transport::CheckNoProducer(const std::string& producerId, const char* method) const
	{
		if (this->mapProducers.find(producerId) != this->mapProducers.end())
		{
			SV_THROW_ERROR("a Producer with same producerId already exists [method:%s]", method);
		}
	}

	void Transport::CheckNoConsumer(const std::string& consumerId, const char* method) const
	{
		if (this->mapConsumers.find(consumerId) != this->mapConsumers.end())
		{
			SV_THROW_ERROR("a Consumer with same consumerId already exists [method:%s]", method);
		}
	}

	void Transport::CheckNoDataProducer(const std::string& dataProducerId, const char* method) const
	{
		if (this->mapDataProducers.find(dataProducerId) != this->mapDataProducers.end())
		{
			SV_THROW_ERROR("a DataProducer with same dataProducerId already exists [method:%s]", method);
		}
	}

	void Transport::CheckNoDataConsumer(const std::string& dataConsumerId, const char* method) const
	{
		if (this->mapDataConsumers.find(dataConsumerId) != this->mapDataConsumers.end())
		{
			SV_THROW_ERROR("a DataConsumer with same dataConsumerId already exists [method:%s]", method);
		}
	}

	// The stream table holds one data consumer per id, so a second one on the same stream could
	// not be told apart by GetSctpDataConsumerByStreamId().
	void Transport::CheckNoSctpDataConsumer(uint16_t streamId, const char* method) const
	{
		if (this->mapSctpStreamIdDataConsumer.find(streamId) != this->mapSctpStreamIdDataConsumer.end())
		{
			SV_THROW_ERROR(
			  "an SCTP DataConsumer with same streamId %u already exists [method:%s]", streamId, method);
		}
	}

	/* Dump and stats. */

	flatbuffers::Offset<FBS::Transport::Dump> Transport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// All nested strings and tables are written before the dump table is started, because
		// FlatBuffers cannot nest one under construction inside another.
		auto producerIds             = FillIds(builder, this->mapProducers);
		auto consumerIds             = FillIds(builder, this->mapConsumers);
		auto mapSsrcConsumerId       = FillSsrcConsumerIds(builder, this->mapSsrcConsumer);
		auto mapRtxSsrcConsumerId    = FillSsrcConsumerIds(builder, this->mapRtxSsrcConsumer);
		auto dataProducerIds         = FillIds(builder, this->mapDataProducers);
		auto dataConsumerIds         = FillIds(builder, this->mapDataConsumers);
		auto recvRtpHeaderExtensions = FillRecvRtpHeaderExtensions(builder, this->recvRtpHeaderExtensionIds);
		auto rtpListenerOffset       = this->rtpListener.FillBuffer(builder);
		auto traceEventTypes         = TraceEventTypesToFbs(this->traceEventTypes);

		// Without an association these offsets stay null and the state stays empty, which leaves
		// the four SCTP fields out of the dump.
		flatbuffers::Offset<FBS::SctpParameters::SctpParameters> sctpParameters;
		flatbuffers::Optional<FBS::SctpAssociation::SctpState> sctpState{ flatbuffers::nullopt };
		flatbuffers::Offset<FBS::SctpAssociation::SctpNegotiatedCapabilities> sctpNegotiatedCapabilities;
		flatbuffers::Offset<FBS::Transport::SctpListener> sctpListener;

		if (this->sctpAssociation)
		{
			sctpParameters             = this->sctpAssociation->FillBuffer(builder);
			sctpState                  = GetSctpState();
			sctpNegotiatedCapabilities = FBS::SctpAssociation::CreateSctpNegotiatedCapabilities(
			  builder,
			  this->sctpAssociation->GetNegotiatedMaxOutboundStreams(),
			  this->sctpAssociation->GetNegotiatedMaxInboundStreams());
			sctpListener = this->sctpListener.FillBuffer(builder);
		}

		// The vectors go in by address and are copied into the builder during the call, so they
		// need to live only until it returns. An empty one is written as an empty list, not left
		// out.
		return FBS::Transport::CreateDumpDirect(
		  builder,
		  this->id.c_str(),
		  this->direct,
		  &producerIds,
		  &consumerIds,
		  &mapSsrcConsumerId,
		  &mapRtxSsrcConsumerId,
		  &dataProducerIds,
		  &dataConsumerIds,
		  recvRtpHeaderExtensions,
		  rtpListenerOffset,
		  static_cast<uint32_t>(this->maxSendMessageSize),
		  static_cast<uint32_t>(this->maxReceiveMessageSize),
		  sctpParameters,
		  sctpState,
		  sctpNegotiatedCapabilities,
		  sctpListener,
		  &traceEventTypes);
	}

	flatbuffers::Offset<FBS::Transport::Stats> Transport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		// Read once, so that every rate below is taken at the same instant as the timestamp
		// reported with it.
		const uint64_t nowMs = this->shared->GetTimeMs();

		// A stored limit of 0 means no limit and is reported as absent: 0 gives null, 1500000
		// gives 1500000.
		const auto limitOrNull = [](uint32_t value)
		{
			return value != 0u ? flatbuffers::Optional<uint32_t>(value) : flatbuffers::nullopt;
		};

		// Only with a server: the REMB estimate, or 0 with transport-cc.
		const flatbuffers::Optional<uint32_t> availableIncomingBitrate =
		  this->tccServer ? flatbuffers::Optional<uint32_t>(this->tccServer->GetAvailableBitrate())
		                  : flatbuffers::nullopt;

		// Values that depend on the association, the client or the server are null when that part
		// does not exist. A 0 there is thus a real reading, such as a packet loss of 0, and not a
		// missing one.
		return FBS::Transport::CreateStatsDirect(
		  builder,
		  this->id.c_str(),
		  nowMs,
		  this->sctpAssociation ? flatbuffers::Optional<FBS::SctpAssociation::SctpState>(GetSctpState())
		                        : flatbuffers::nullopt,
		  this->recvTransmission.GetBytes(),
		  this->recvTransmission.GetRate(nowMs),
		  this->sendTransmission.GetBytes(),
		  this->sendTransmission.GetRate(nowMs),
		  this->recvRtpTransmission.GetBytes(),
		  this->recvRtpTransmission.GetBitrate(nowMs),
		  this->sendRtpTransmission.GetBytes(),
		  this->sendRtpTransmission.GetBitrate(nowMs),
		  this->recvRtxTransmission.GetBytes(),
		  this->recvRtxTransmission.GetBitrate(nowMs),
		  this->sendRtxTransmission.GetBytes(),
		  this->sendRtxTransmission.GetBitrate(nowMs),
		  this->sendProbationTransmission.GetBytes(),
		  this->sendProbationTransmission.GetBitrate(nowMs),
		  this->tccClient ? flatbuffers::Optional<uint32_t>(this->tccClient->GetAvailableBitrate())
		                  : flatbuffers::nullopt,
		  availableIncomingBitrate,
		  limitOrNull(this->maxIncomingBitrate),
		  limitOrNull(this->maxOutgoingBitrate),
		  limitOrNull(this->minOutgoingBitrate),
		  this->tccServer ? flatbuffers::Optional<double>(this->tccServer->GetPacketLoss()) : flatbuffers::nullopt,
		  this->tccClient ? flatbuffers::Optional<double>(this->tccClient->GetPacketLoss()) : flatbuffers::nullopt);
	}
} // namespace RTC
