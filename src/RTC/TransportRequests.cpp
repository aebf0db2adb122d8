// Carries out the control requests sent to a transport: setting bitrate limits, choosing trace
// events, and creating or closing producers, consumers and their data counterparts. HandleRequest
// picks a handler by method; the handler validates the body, changes the state and accepts the
// request, while invalid input leaves by an exception. Creation builds the object first, then
// offers it to the transport's own listeners and tables and to the owner, undoing earlier steps if
// one throws. Closing takes the object out of the tables, tells the owner, and deletes it last.
// The maps by id, SSRC and stream id are shared by these paths and must stay in step.
#define SV_CLASS "RTC::Transport"

#include "RTC/Transport.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace
	{
		// An outgoing limit is 0 (none) or at least the lowest the estimation
		// works with.
		void CheckOutgoingBitrateLimit(uint32_t bitrate)
		{
			// Zero needs its own test, because it is below the minimum yet valid.
			if (bitrate > 0u && bitrate < Transport::MinOutgoingBitrateLimit)
			{
				SV_THROW_TYPE_ERROR("bitrate must be >= %u or 0 (unlimited)", Transport::MinOutgoingBitrateLimit);
			}
		}

		// A MID the packets cannot carry would be dropped from every packet
		// this consumer sends, so the endpoint could not demultiplex them.
		void CheckConsumerMid(const FBS::Transport::ConsumeRequest* body)
		{
			// Both the parameters and the MID are optional in the message, so each is tested
			// before use, and a request without them passes this check. A MID of exactly the
			// maximum length is accepted.
			if (
			  body->rtpParameters() && body->rtpParameters()->mid() &&
			  body->rtpParameters()->mid()->size() > RTC::RTP::Packet::MidRtpExtensionMaxLength)
			{
				SV_THROW_TYPE_ERROR(
				  "MID too long for the RTP header extension [mid:'%s', max length:%u]",
				  body->rtpParameters()->mid()->c_str(),
				  RTC::RTP::Packet::MidRtpExtensionMaxLength);
			}
		}

		// The answer to a consume: the consumer's state, its score and, when
		// it has layers, its preferred ones.
		void AcceptConsume(Channel::ChannelRequest* request, RTC::Consumer* consumer)
		{
			// In a FlatBuffers message the nested tables must be complete before the table that
			// refers to them is begun, so the score and the layers are built ahead of the
			// response.
			auto& builder    = request->bufferBuilder;
			auto scoreOffset = consumer->FillBufferScore(builder);
			flatbuffers::Offset<FBS::Consumer::ConsumerLayers> preferredLayersOffset;

			// Without a stream manager, or without preferred layers, the offset keeps its null
			// default and the field is left out of the answer.
			if (const auto* manager = consumer->GetProducerStreamManager(); manager)
			{
				const auto layers = manager->GetPreferredLayers();

				// Negative values mean that no layer is chosen. The test must precede the casts,
				// since -1 as a uint8_t would become 255 and look like a real layer.
				if (layers.spatial >= 0 && layers.temporal >= 0)
				{
					preferredLayersOffset = FBS::Consumer::CreateConsumerLayers(
					  builder, static_cast<uint8_t>(layers.spatial), static_cast<uint8_t>(layers.temporal));
				}
			}

			auto responseOffset = FBS::Transport::CreateConsumeResponse(
			  builder, consumer->IsPaused(), consumer->IsProducerPaused(), scoreOffset, preferredLayersOffset);

			request->Accept(FBS::Response::Body::Transport_ConsumeResponse, responseOffset);
		}
	} // namespace

	/* Requests. */

	void Transport::HandleRequest(Channel::ChannelRequest* request)
	{
		using Method = Channel::ChannelRequest::Method;

		// Each handler accepts the request itself, so nothing is answered here after the switch.
		switch (request->method)
		{
			case Method::TRANSPORT_SET_MAX_INCOMING_BITRATE:
			{
				HandleSetMaxIncomingBitrate(request);

				break;
			}

			case Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE:
			{
				HandleSetMaxOutgoingBitrate(request);

				break;
			}

			case Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE:
			{
				HandleSetMinOutgoingBitrate(request);

				break;
			}

			case Method::TRANSPORT_PRODUCE:
			{
				HandleProduce(request);

				break;
			}

			case Method::TRANSPORT_PRODUCE_DATA:
			{
				HandleProduceData(request);

				break;
			}

			case Method::TRANSPORT_CONSUME:
			{
				HandleConsume(request);

				break;
			}

			case Method::TRANSPORT_CONSUME_DATA:
			{
				HandleConsumeData(request);

				break;
			}

			case Method::TRANSPORT_ENABLE_TRACE_EVENT:
			{
				HandleEnableTraceEvent(request);

				break;
			}

			case Method::TRANSPORT_CLOSE_PRODUCER:
			{
				HandleCloseProducer(request);

				break;
			}

			case Method::TRANSPORT_CLOSE_CONSUMER:
			{
				HandleCloseConsumer(request);

				break;
			}

			case Method::TRANSPORT_CLOSE_DATAPRODUCER:
			{
				HandleCloseDataProducer(request);

				break;
			}

			case Method::TRANSPORT_CLOSE_DATACONSUMER:
			{
				HandleCloseDataConsumer(request);

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
			}
		}
	}

	void Transport::HandleSetMaxIncomingBitrate(Channel::ChannelRequest* request)
	{
		// The accessor gives null when the message holds another body type, so this one test
		// covers both a missing and a wrong body. The other handlers rely on the same behaviour.
		const auto* body = request->data->body_as_Transport_SetMaxIncomingBitrateRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		this->maxIncomingBitrate = body->maxIncomingBitrate();

		SV_DEBUG_TAG(bwe, "maximum incoming bitrate set to %u", this->maxIncomingBitrate);

		request->Accept();

		// Without a server the limit just stays in the member. With one, going from a limit to 0
		// can send a REMB from within this call.
		if (this->tccServer)
		{
			this->tccServer->SetMaxIncomingBitrate(this->maxIncomingBitrate);
		}
	}

	void Transport::HandleSetMaxOutgoingBitrate(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Transport_SetMaxOutgoingBitrateRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		const uint32_t bitrate = body->maxOutgoingBitrate();

		CheckOutgoingBitrateLimit(bitrate);

		// A new maximum may not fall below the minimum in force: with a minimum of 1000000, a
		// maximum of 500000 is refused. Zero is exempt because it removes the maximum.
		if (bitrate > 0u && this->minOutgoingBitrate > bitrate)
		{
			SV_THROW_TYPE_ERROR(
			  "bitrate must be >= current min outgoing bitrate (%u) or 0 (unlimited)",
			  this->minOutgoingBitrate);
		}

		// All checks are done by now, so a refused value changes neither the client nor the stored
		// limit.
		if (this->tccClient)
		{
			this->tccClient->SetMaxOutgoingBitrate(bitrate);
		}

		this->maxOutgoingBitrate = bitrate;

		// Called once the client and the member both hold the new value, because it may start a
		// recomputation of the desired bitrate.
		OutgoingBitrateLimitSet("maximum", this->maxOutgoingBitrate);

		request->Accept();
	}

	void Transport::HandleSetMinOutgoingBitrate(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Transport_SetMinOutgoingBitrateRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		const uint32_t bitrate = body->minOutgoingBitrate();

		CheckOutgoingBitrateLimit(bitrate);

		// A maximum of 0 is no limit, so it cannot conflict with a minimum. Because each limit is
		// checked against the other's current value, moving the range from 1-2 Mbps to 3-4 Mbps
		// needs the maximum raised first, and moving it back needs the minimum lowered first.
		if (bitrate > 0u && this->maxOutgoingBitrate > 0u && this->maxOutgoingBitrate < bitrate)
		{
			SV_THROW_TYPE_ERROR(
			  "bitrate must be <= current max outgoing bitrate (%u) or 0 (unlimited)",
			  this->maxOutgoingBitrate);
		}

		if (this->tccClient)
		{
			this->tccClient->SetMinOutgoingBitrate(bitrate);
		}

		this->minOutgoingBitrate = bitrate;

		OutgoingBitrateLimitSet("minimum", this->minOutgoingBitrate);

		request->Accept();
	}

	void Transport::OutgoingBitrateLimitSet(const char* which, uint32_t bitrate)
	{
		// Without a client the limit waits in the transport until one is made.
		if (this->tccClient)
		{
			SV_DEBUG_TAG(bwe, "%s outgoing bitrate set to %u", which, bitrate);

			ComputeOutgoingDesiredBitrate(false);
		}
	}

	void Transport::HandleEnableTraceEvent(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Transport_EnableTraceEventRequest();

		if (!body || !body->types())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		// Built afresh instead of from the current set, so a type absent from the request is not
		// carried over. Types other than the two below are ignored.
		struct TraceEventTypes newTraceEventTypes;

		for (const auto type : *body->types())
		{
			if (type == FBS::Transport::TraceEventType::PROBATION)
			{
				newTraceEventTypes.probation = true;
			}
			else if (type == FBS::Transport::TraceEventType::BWE)
			{
				newTraceEventTypes.bwe = true;
			}
		}

		this->traceEventTypes = newTraceEventTypes;

		request->Accept();
	}

	void Transport::HandleProduce(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Transport_ProduceRequest();

		if (!body || !body->producerId())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		const std::string producerId = body->producerId()->str();

		// The id is checked before the producer is allocated, so an exception here leaves nothing
		// to release.
		CheckNoProducer(producerId, request->methodCStr);

		auto* producer = new RTC::Producer(this->shared, producerId, this, body);

		try
		{
			// On failure the producer is not yet known to the owner or the map, so deleting it is
			// the whole rollback.
			this->rtpListener.AddProducer(producer);
		}
		catch (const SolvarienError&)
		{
			delete producer;

			throw;
		}

		try
		{
			this->listener->OnTransportNewProducer(this, producer);
		}
		catch (const SolvarienError&)
		{
			// The RTP listener already holds the pointer, so it must let go of it before the
			// deletion, or it would route packets to a freed producer.
			this->rtpListener.RemoveProducer(producer);

			delete producer;

			throw;
		}

		// Entered in the map after both parties took the producer, so the map holds no producer
		// that was refused.
		this->mapProducers[producerId] = producer;

		const auto& producerIds = producer->GetRtpHeaderExtensionIds();

		// Producers with the same CNAME share one estimator. The first of them creates the entry
		// through the index operator, and HandleCloseProducer erases it with the last.
		this->mapCnameRemoteCaptureTimeEstimator[producer->GetRtpParameters().rtcp.cname].UpdateSource(
		  producerIds.absCaptureTime != 0u);

		// The last producer wins for every id it negotiated.
		const auto learn = [](uint8_t& id, uint8_t producerId)
		{
			// Zero means that the producer did not negotiate the extension. With 5 already
			// learned, a later 0 leaves 5 in place and a later 7 replaces it. Closing a producer
			// does not take its ids back.
			if (producerId != 0u)
			{
				id = producerId;
			}
		};

		learn(this->recvRtpHeaderExtensionIds.mid, producerIds.mid);
		learn(this->recvRtpHeaderExtensionIds.rid, producerIds.rid);
		learn(this->recvRtpHeaderExtensionIds.rrid, producerIds.rrid);
		learn(this->recvRtpHeaderExtensionIds.absSendTime, producerIds.absSendTime);
		learn(this->recvRtpHeaderExtensionIds.transportWideCc01, producerIds.transportWideCc01);
		learn(this->recvRtpHeaderExtensionIds.dependencyDescriptor, producerIds.dependencyDescriptor);
		learn(this->recvRtpHeaderExtensionIds.absCaptureTime, producerIds.absCaptureTime);

		auto responseOffset = FBS::Transport::CreateProduceResponse(
		  request->bufferBuilder, RTC::RtpParameters::TypeToFbs(producer->GetType()));

		request->Accept(FBS::Response::Body::Transport_ProduceResponse, responseOffset);

		MayCreateTccServer(producer);
	}

	void Transport::HandleConsume(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Transport_ConsumeRequest();

		if (!body || !body->consumerId() || !body->producerId())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		const std::string consumerId = body->consumerId()->str();
		const std::string producerId = body->producerId()->str();

		CheckNoConsumer(consumerId, request->methodCStr);
		CheckConsumerMid(body);

		auto* consumer = new RTC::Consumer(this->shared, consumerId, producerId, this, body);

		// Checked before the owner is told and before the tables are filled, so a conflict needs
		// no more cleanup than the deletion. The conflicting SSRC is held by value and can still
		// be reported after the consumer is gone.
		if (const auto conflict = FindSsrcInUse(consumer); conflict.has_value())
		{
			delete consumer;

			SV_THROW_ERROR(
			  "a Consumer with same ssrc already exists [ssrc:%u, method:%s]",
			  conflict.value(),
			  request->methodCStr);
		}

		try
		{
			this->listener->OnTransportNewConsumer(this, consumer, producerId);
		}
		catch (const SolvarienError&)
		{
			// Unlike a producer, the consumer is in no table of this transport yet, so there is
			// nothing to unregister.
			delete consumer;

			throw;
		}

		// The tables are filled before the consumer learns of a connection below, so anything it
		// triggers then can already be traced back to it by SSRC.
		AddConsumer(consumer);
		AcceptConsume(request, consumer);
		MayCreateTccClient(consumer);

		if (IsConnected())
		{
			// A consumer created after the transport connected is told so here, as its last setup
			// step.
			consumer->TransportConnected();
		}
	}

	std::optional<uint32_t> Transport::FindSsrcInUse(const RTC::Consumer* consumer) const
	{
		// An SSRC already used by another consumer of this transport would
		// make the consumer tables point to only one of them, and the RTCP
		// feedback of the other would be lost (or go to the wrong one).
		const auto inUse = [this](uint32_t ssrc)
		{
			// Both tables are searched for either kind of SSRC, so a media SSRC also conflicts
			// with another consumer's RTX SSRC.
			return this->mapSsrcConsumer.find(ssrc) != this->mapSsrcConsumer.end() ||
			       this->mapRtxSsrcConsumer.find(ssrc) != this->mapRtxSsrcConsumer.end();
		};

		// Media SSRCs are tried before RTX ones and the first conflict is returned, so further
		// conflicts are not reported.
		for (const uint32_t ssrc : consumer->GetMediaSsrcs())
		{
			if (inUse(ssrc))
			{
				return ssrc;
			}
		}

		for (const uint32_t ssrc : consumer->GetRtxSsrcs())
		{
			if (inUse(ssrc))
			{
				return ssrc;
			}
		}

		return std::nullopt;
	}

	void Transport::AddConsumer(RTC::Consumer* consumer)
	{
		// The index operator would silently replace an existing entry, so callers must have ruled
		// out a used id or SSRC beforehand. RemoveConsumer is the counterpart and has to cover the
		// same three maps.
		this->mapConsumers[consumer->GetId()] = consumer;

		for (const uint32_t ssrc : consumer->GetMediaSsrcs())
		{
			this->mapSsrcConsumer[ssrc] = consumer;
		}

		for (const uint32_t ssrc : consumer->GetRtxSsrcs())
		{
			this->mapRtxSsrcConsumer[ssrc] = consumer;
		}
	}

	void Transport::HandleProduceData(Channel::ChannelRequest* request)
	{
		// Without an SCTP association only a direct transport carries data.
		if (!this->sctpAssociation && !this->direct)
		{
			SV_THROW_ERROR("SCTP not enabled and not a direct Transport");
		}

		const auto* body = request->data->body_as_Transport_ProduceDataRequest();

		if (!body || !body->data_producer_id())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		const std::string dataProducerId = body->data_producer_id()->str();

		CheckNoDataProducer(dataProducerId, request->methodCStr);

		auto* dataProducer =
		  new RTC::DataProducer(this->shared, dataProducerId, this->maxReceiveMessageSize, this, body);

		// The type is read from the finished object, which is why the type checks come after
		// construction and have to delete it on failure.
		const bool isSctp = dataProducer->GetType() == RTC::DataProducer::Type::SCTP;

		if (isSctp)
		{
			// The test at the top lets a direct transport without SCTP through, so a producer of
			// type 'sctp' must still be refused here. The opposite mismatch, type 'direct' on a
			// transport that is not direct, is caught in the last branch.
			if (!this->sctpAssociation)
			{
				delete dataProducer;

				SV_THROW_TYPE_ERROR(
				  "cannot create a DataProducer of type 'sctp', SCTP not enabled in this Transport");
			}

			try
			{
				this->sctpListener.AddDataProducer(dataProducer);
			}
			catch (const SolvarienError&)
			{
				delete dataProducer;

				throw;
			}
		}
		else if (!this->direct)
		{
			delete dataProducer;

			SV_THROW_TYPE_ERROR("cannot create a DataProducer of type 'direct', not a direct Transport");
		}

		try
		{
			this->listener->OnTransportNewDataProducer(this, dataProducer);
		}
		catch (const SolvarienError&)
		{
			// Just the SCTP type was added to the SCTP listener, so only that type is removed from
			// it before the deletion.
			if (isSctp)
			{
				this->sctpListener.RemoveDataProducer(dataProducer);
			}

			delete dataProducer;

			throw;
		}

		this->mapDataProducers[dataProducerId] = dataProducer;

		auto responseOffset = dataProducer->FillBuffer(request->bufferBuilder);

		request->Accept(FBS::Response::Body::DataProducer_DumpResponse, responseOffset);

		if (isSctp)
		{
			// Comes after the answer and the registration, so the data producer is already in
			// place if this starts the association. HandleConsumeData keeps the same order.
			this->sctpAssociation->MayConnect();
		}
	}

	void Transport::HandleConsumeData(Channel::ChannelRequest* request)
	{
		if (!this->sctpAssociation && !this->direct)
		{
			SV_THROW_ERROR("SCTP not enabled and not a direct Transport");
		}

		const auto* body = request->data->body_as_Transport_ConsumeDataRequest();

		if (!body || !body->data_consumer_id() || !body->data_producer_id())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		const std::string dataConsumerId = body->data_consumer_id()->str();
		const std::string dataProducerId = body->data_producer_id()->str();

		// Covers the id alone. The stream id is checked further down, because it is known only
		// after the data consumer has parsed its parameters.
		CheckNoDataConsumer(dataConsumerId, request->methodCStr);

		auto* dataConsumer = new RTC::DataConsumer(
		  this->shared, dataConsumerId, dataProducerId, this, body, this->maxSendMessageSize, IsPipe());

		const bool isSctp = dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP;

		if (isSctp)
		{
			if (!this->sctpAssociation)
			{
				delete dataConsumer;

				SV_THROW_TYPE_ERROR(
				  "cannot create a DataConsumer of type 'sctp', SCTP not enabled in this Transport");
			}

			try
			{
				// The stream table holds one data consumer per stream id, so a second one with the
				// same id would take over the first one's entry.
				CheckNoSctpDataConsumer(dataConsumer->GetSctpStreamParameters().streamId, request->methodCStr);
			}
			catch (const SolvarienError&)
			{
				delete dataConsumer;

				throw;
			}
		}
		else if (!this->direct)
		{
			delete dataConsumer;

			SV_THROW_TYPE_ERROR("cannot create a DataConsumer of type 'direct', not a direct Transport");
		}

		try
		{
			this->listener->OnTransportNewDataConsumer(this, dataConsumer, dataProducerId);
		}
		catch (const SolvarienError&)
		{
			// Neither map has been filled at this point, so deletion is enough, with no SCTP
			// listener to undo as there is for a data producer.
			delete dataConsumer;

			throw;
		}

		this->mapDataConsumers[dataConsumerId] = dataConsumer;

		if (isSctp)
		{
			// A direct data consumer has no entry here, and RemoveDataConsumer makes the same
			// distinction.
			this->mapSctpStreamIdDataConsumer[dataConsumer->GetSctpStreamParameters().streamId] = dataConsumer;
		}

		auto responseOffset = dataConsumer->FillBuffer(request->bufferBuilder);

		request->Accept(FBS::Response::Body::DataConsumer_DumpResponse, responseOffset);

		if (isSctp)
		{
			this->sctpAssociation->MayConnect();
		}
	}

	void Transport::HandleCloseProducer(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Transport_CloseProducerRequest();

		if (!body || !body->producerId())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		auto* producer = AssertAndGetProducerById(body->producerId()->str(), request->methodCStr);

		// Taken out of the RTP listener and the map first, while the object is still alive, since
		// its id and streams are needed for the cleanup.
		this->rtpListener.RemoveProducer(producer);
		this->mapProducers.erase(producer->GetId());

		// This reference points into the producer, so it may be used only until the deletion
		// below.
		const auto& cname = producer->GetRtpParameters().rtcp.cname;
		bool cnameInUse{ false };

		// The closing producer has already left the map, so a match here belongs to another one
		// that still needs the shared estimator. With two producers on one CNAME, closing the
		// first keeps the estimator and closing the second erases it.
		for (const auto& [id, other] : this->mapProducers)
		{
			if (other->GetRtpParameters().rtcp.cname == cname)
			{
				cnameInUse = true;

				break;
			}
		}

		if (!cnameInUse)
		{
			this->mapCnameRemoteCaptureTimeEstimator.erase(cname);
		}

		for (const auto& [rtpStream, mappedSsrc] : producer->GetRtpStreams())
		{
			// A stream with RTX has two SSRCs, and each is reported closed on its own.
			RecvStreamClosed(rtpStream->GetSsrc());

			if (rtpStream->HasRtx())
			{
				RecvStreamClosed(rtpStream->GetRtxSsrc());
			}
		}

		// The owner is told before the deletion, so the pointer it receives is still valid, but it
		// must not keep it.
		this->listener->OnTransportProducerClosed(this, producer);

		delete producer;

		request->Accept();
	}

	void Transport::HandleCloseConsumer(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Transport_CloseConsumerRequest();

		if (!body || !body->consumerId())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		auto* consumer = AssertAndGetConsumerById(body->consumerId()->str(), request->methodCStr);

		// The tables are cleared before the owner is told, so a lookup made during that call no
		// longer finds this consumer.
		RemoveConsumer(consumer);

		this->listener->OnTransportConsumerClosed(this, consumer);

		delete consumer;

		request->Accept();

		if (this->tccClient)
		{
			// Runs after the consumer has left the map and been deleted, so the new total is
			// computed without it.
			ComputeOutgoingDesiredBitrate(true);
		}
	}

	void Transport::HandleCloseDataProducer(Channel::ChannelRequest* request)
	{
		if (!this->sctpAssociation && !this->direct)
		{
			SV_THROW_ERROR("cannot close DataProducer, SCTP not enabled and not a direct Transport");
		}

		const auto* body = request->data->body_as_Transport_CloseDataProducerRequest();

		if (!body || !body->dataProducerId())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		auto* dataProducer = AssertAndGetDataProducerById(body->dataProducerId()->str(), request->methodCStr);

		// Mirrors HandleProduceData, where just this type was added to the SCTP listener.
		if (dataProducer->GetType() == RTC::DataProducer::Type::SCTP)
		{
			this->sctpListener.RemoveDataProducer(dataProducer);
		}

		this->mapDataProducers.erase(dataProducer->GetId());

		// A data channel is closed by resetting its stream.
		if (this->sctpAssociation && this->sctpAssociation->IsDataChannel())
		{
			const uint16_t streamId = dataProducer->GetSctpStreamParameters().streamId;

			this->sctpAssociation->ResetStreams({ &streamId, 1u });
		}

		this->listener->OnTransportDataProducerClosed(this, dataProducer);

		delete dataProducer;

		request->Accept();
	}

	void Transport::HandleCloseDataConsumer(Channel::ChannelRequest* request)
	{
		if (!this->sctpAssociation && !this->direct)
		{
			SV_THROW_ERROR("cannot close DataConsumer, SCTP not enabled and not a direct Transport");
		}

		const auto* body = request->data->body_as_Transport_CloseDataConsumerRequest();

		if (!body || !body->dataConsumerId())
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		auto* dataConsumer = AssertAndGetDataConsumerById(body->dataConsumerId()->str(), request->methodCStr);

		// Clears the id and stream tables and resets the SCTP stream, all of which need the object
		// alive, so it precedes the deletion.
		RemoveDataConsumer(dataConsumer);

		this->listener->OnTransportDataConsumerClosed(this, dataConsumer);

		delete dataConsumer;

		request->Accept();
	}

	void Transport::RemoveConsumer(RTC::Consumer* consumer)
	{
		// Removes the consumer from the tables without deleting it; the caller still owns it. Each
		// SSRC, media or RTX, is also reported as a closed send stream.
		this->mapConsumers.erase(consumer->GetId());

		for (const uint32_t ssrc : consumer->GetMediaSsrcs())
		{
			this->mapSsrcConsumer.erase(ssrc);

			SendStreamClosed(ssrc);
		}

		for (const uint32_t ssrc : consumer->GetRtxSsrcs())
		{
			this->mapRtxSsrcConsumer.erase(ssrc);

			SendStreamClosed(ssrc);
		}
	}

	void Transport::RemoveDataConsumer(RTC::DataConsumer* dataConsumer)
	{
		this->mapDataConsumers.erase(dataConsumer->GetId());

		// The stream parameters matter just for the SCTP type; a direct data consumer was entered
		// in the id map alone.
		if (dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP)
		{
			const uint16_t streamId = dataConsumer->GetSctpStreamParameters().streamId;

			this->mapSctpStreamIdDataConsumer.erase(streamId);

			// Whether or not the association carries data channels.
			if (this->sctpAssociation)
			{
				this->sctpAssociation->ResetStreams({ &streamId, 1u });
			}
		}
	}
} // namespace RTC
