// Takes messages meant for one data channel, checks them and hands them to a listener that does
// the sending, while answering the host's requests about that channel. For a producer's message
// the caller is expected to ask VerifySubchannels() first, as SendMessage() does not filter by
// itself; messages from the host skip that question and go straight to SendMessage(). Both methods
// read the same subchannel set, which the constructor fills and three requests change. Buffered
// amounts and their threshold are not kept here but asked of the listener. Registration with the
// channel spans the object's life, from the end of the constructor to the destructor.
#define SV_CLASS "RTC::DataConsumer"

#include "RTC/DataConsumer.hpp"
#include "Logger.hpp"
#include "RTC/DataChannelParameters.hpp"
#include "RTC/SubchannelsCodec.hpp"
#include "SolvarienError.hpp"
#include <utility>

namespace RTC
{
	namespace
	{
		// The subchannels of messages the host sends through a data consumer:
		// none. Never filled.
		thread_local const std::vector<uint16_t> emptySubchannels;
	} // namespace

	/* Instance methods. */

	DataConsumer::DataConsumer(
	  SharedInterface* shared,
	  const std::string& id,
	  const std::string& dataProducerId,
	  RTC::DataConsumer::Listener* listener,
	  const FBS::Transport::ConsumeDataRequest* data,
	  size_t maxMessageSize,
	  bool transportIsPipe)
	  : id(id),
	    dataProducerId(dataProducerId),
	    shared(shared),
	    listener(listener),
	    maxMessageSize(maxMessageSize),
	    transportIsPipe(transportIsPipe)
	{
		// Throws on a missing body, so the reads of `data` further down need no null check of
		// their own.
		auto parameters = RTC::ReadDataChannelParameters(data);

		this->type                 = parameters.direct ? Type::DIRECT : Type::SCTP;
		this->sctpStreamParameters = parameters.sctpStreamParameters;
		this->label                = std::move(parameters.label);
		this->protocol             = std::move(parameters.protocol);
		this->paused               = parameters.paused;

		if (data->subchannels())
		{
			for (const auto subchannel : *data->subchannels())
			{
				this->subchannels.insert(subchannel);
			}
		}

		// Comes last: the destructor does not run for an object whose constructor threw, so a
		// handler registered before the checks would stay behind, pointing at freed memory.
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(
		  this->id,
		  /*channelRequestHandler*/ this,
		  /*channelNotificationHandler*/ nullptr);
	}

	DataConsumer::~DataConsumer()
	{
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	// Strings, vectors and nested tables must be finished before the outer table is begun, which
	// is why they are built first or as arguments. For the DIRECT type the stream parameters
	// offset stays null, so the field is absent from the dump, and the threshold is reported as 0.
	flatbuffers::Offset<FBS::DataConsumer::DumpResponse> DataConsumer::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> sctpStreamParametersOffset;
		uint32_t bufferedAmount{ 0u };
		uint32_t bufferedAmountLowThreshold{ 0u };

		if (this->type == Type::SCTP)
		{
			sctpStreamParametersOffset = this->sctpStreamParameters.FillBuffer(builder);
		}

		this->listener->OnDataConsumerNeedBufferedAmount(this, bufferedAmount);

		if (this->type == Type::SCTP)
		{
			this->listener->OnDataConsumerNeedBufferedAmountLowThreshold(
			  this, bufferedAmountLowThreshold);
		}

		auto subchannelsOffset = FillSubchannels(builder);

		// The type is cast by its number, so Type and FBS::DataProducer::Type must keep equal
		// values.
		return FBS::DataConsumer::CreateDumpResponse(
		  builder,
		  builder.CreateString(this->id),
		  builder.CreateString(this->dataProducerId),
		  static_cast<FBS::DataProducer::Type>(this->type),
		  sctpStreamParametersOffset,
		  builder.CreateString(this->label),
		  builder.CreateString(this->protocol),
		  bufferedAmount,
		  bufferedAmountLowThreshold,
		  this->paused,
		  this->dataProducerPaused,
		  subchannelsOffset);
	}

	flatbuffers::Offset<FBS::DataConsumer::GetStatsResponse> DataConsumer::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		uint32_t bufferedAmount{ 0u };

		this->listener->OnDataConsumerNeedBufferedAmount(this, bufferedAmount);

		return FBS::DataConsumer::CreateGetStatsResponseDirect(
		  builder,
		  this->shared->GetTimeMs(),
		  this->label.c_str(),
		  this->protocol.c_str(),
		  this->messagesSent,
		  this->bytesSent,
		  bufferedAmount);
	}

	// Tells whether a message with these marks is meant for this data consumer; the first rule
	// that applies decides. Outside a pipe, with own subchannels {1, 2}, a message for [2, 5] that
	// requires 1 passes through the match on 2. The same message requiring 3 is refused, and so is
	// one that ignores 2, whatever else matches.
	bool DataConsumer::VerifySubchannels(
	  const std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel) const
	{
		// A pipe data consumer without subchannels takes everything: the far
		// router filters. The ignored subchannel is for the far side too.
		if (this->transportIsPipe && this->subchannels.empty())
		{
			return true;
		}

		// Checked before the list, so a required subchannel also binds a message that names no
		// subchannels.
		if (requiredSubchannel.has_value() && !this->subchannels.contains(requiredSubchannel.value()))
		{
			return false;
		}

		if (
		  !this->transportIsPipe && ignoredSubchannel.has_value() &&
		  this->subchannels.contains(ignoredSubchannel.value()))
		{
			return false;
		}

		// A message without subchannels is for everyone who got past the two checks above,
		// including a data consumer that has none itself.
		if (subchannels.empty())
		{
			return true;
		}

		// One common subchannel is enough. A data consumer without subchannels finds none here and
		// is refused, unless it is the pipe case at the top.
		for (const auto subchannel : subchannels)
		{
			if (this->subchannels.contains(subchannel))
			{
				return true;
			}
		}

		return false;
	}

	// Returns true once the message is handed to the listener, which does not yet mean that it was
	// queued: that is what the callback reports. The callback may be null; otherwise it must come
	// from `new`, and this method takes it over, running and deleting it on refusal or passing it
	// on with the message.
	bool DataConsumer::SendMessage(
	  RTC::SCTP::Message message,
	  const std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel,
	  onQueuedCallback* cb)
	{
		// Both flags false mean a failure other than a full send buffer. The callback is gone
		// afterwards, so each use must be followed by leaving the method.
		const auto refuse = [cb]()
		{
			if (cb)
			{
				(*cb)(false, false);

				delete cb;
			}

			return false;
		};

		if (!IsActive())
		{
			return refuse();
		}

		// Across a pipe the marks travel in the payload; the far router decodes
		// them and filters its own data consumers.
		if (this->transportIsPipe)
		{
			if (this->subchannels.empty())
			{
				RTC::SubchannelsCodec::EncodeSubchannels(message, subchannels, requiredSubchannel, ignoredSubchannel);
			}
			else
			{
				// Only the subchannels both sides share go across, in the message's order: with
				// own {1, 2}, a message for [2, 5, 1] carries [2, 1]. This relies on
				// VerifySubchannels() having passed. A message for [5] alone would otherwise end
				// up with an empty list and look like one without subchannels.
				std::vector<uint16_t> carried;

				for (const auto subchannel : subchannels)
				{
					if (this->subchannels.contains(subchannel))
					{
						carried.push_back(subchannel);
					}
				}

				RTC::SubchannelsCodec::EncodeSubchannels(message, carried, requiredSubchannel, ignoredSubchannel);
			}
		}

		// Measured after the marks were encoded, so on a pipe they count toward the limit, and a
		// payload that fitted before may be refused here. A length equal to the limit still
		// passes.
		const size_t len = message.GetPayloadLength();

		if (len > this->maxMessageSize)
		{
			SV_WARN_TAG(
			  message,
			  "message exceeds maxMessageSize value [maxMessageSize:%zu, len:%zu]",
			  this->maxMessageSize,
			  len);

			return refuse();
		}

		// Counted at handover, whatever the callback reports later; on a pipe the bytes include
		// the encoded marks.
		++this->messagesSent;
		this->bytesSent += len;

		// The message is moved from and the callback belongs to the listener from here on; neither
		// may be touched again.
		this->listener->OnDataConsumerSendMessage(this, std::move(message), cb);

		return true;
	}

	// Repeated calls return early, so the host gets one notification per change of state. This
	// flag is separate from `paused`, which the host sets by request.
	void DataConsumer::DataProducerPaused()
	{
		if (this->dataProducerPaused)
		{
			return;
		}

		this->dataProducerPaused = true;

		this->shared->GetChannelNotifier()->Emit(
		  this->id, FBS::Notification::Event::DATACONSUMER_DATAPRODUCER_PAUSE);
	}

	void DataConsumer::DataProducerResumed()
	{
		if (!this->dataProducerPaused)
		{
			return;
		}

		this->dataProducerPaused = false;

		this->shared->GetChannelNotifier()->Emit(
		  this->id, FBS::Notification::Event::DATACONSUMER_DATAPRODUCER_RESUME);
	}

	// The flag and the notification must come before the listener call, because both need this
	// object alive.
	void DataConsumer::DataProducerClosed()
	{
		this->dataProducerClosed = true;

		this->shared->GetChannelNotifier()->Emit(
		  this->id, FBS::Notification::Event::DATACONSUMER_DATAPRODUCER_CLOSE);

		// The listener destroys this data consumer: nothing may follow.
		this->listener->OnDataConsumerDataProducerClosed(this);
	}

	// Only records the state; unlike the data producer's events, it emits no notification.
	void DataConsumer::SctpAssociationClosed()
	{
		this->sctpAssociationClosed = true;
	}

	void DataConsumer::SctpSendBufferFull() const
	{
		this->shared->GetChannelNotifier()->Emit(
		  this->id, FBS::Notification::Event::DATACONSUMER_SCTP_SENDBUFFER_FULL);
	}

	// The body is built in the notifier's own builder, since an offset has meaning only within the
	// builder that made it.
	void DataConsumer::SctpBufferedAmountLow(uint32_t bufferedAmount) const
	{
		auto* notifier = this->shared->GetChannelNotifier();
		auto bodyOffset =
		  FBS::DataConsumer::CreateBufferedAmountLowNotification(notifier->GetBufferBuilder(), bufferedAmount);

		notifier->Emit(
		  this->id,
		  FBS::Notification::Event::DATACONSUMER_BUFFERED_AMOUNT_LOW,
		  FBS::Notification::Body::DataConsumer_BufferedAmountLowNotification,
		  bodyOffset);
	}

	void DataConsumer::HandleRequest(Channel::ChannelRequest* request)
	{
		using Method = Channel::ChannelRequest::Method;

		// Runs ahead of the dispatch, so a request that does not fit the type throws before
		// anything is changed or built.
		CheckMethodFitsType(request);

		auto& builder = Channel::ChannelRequest::bufferBuilder;

		switch (request->method)
		{
			case Method::DATACONSUMER_DUMP:
			{
				auto dumpOffset = FillBuffer(builder);

				request->Accept(FBS::Response::Body::DataConsumer_DumpResponse, dumpOffset);

				break;
			}

			case Method::DATACONSUMER_GET_STATS:
			{
				auto responseOffset = FillBufferStats(builder);

				request->Accept(FBS::Response::Body::DataConsumer_GetStatsResponse, responseOffset);

				break;
			}

			// Accepted also when already paused, and no notification is emitted: the answer is all
			// the host gets.
			case Method::DATACONSUMER_PAUSE:
			{
				this->paused = true;

				request->Accept();

				break;
			}

			case Method::DATACONSUMER_RESUME:
			{
				this->paused = false;

				request->Accept();

				break;
			}

			case Method::DATACONSUMER_GET_BUFFERED_AMOUNT:
			{
				HandleGetBufferedAmountRequest(request);

				break;
			}

			case Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD:
			{
				HandleSetBufferedAmountLowThresholdRequest(request);

				break;
			}

			case Method::DATACONSUMER_SEND:
			{
				HandleSendRequest(request);

				break;
			}

			case Method::DATACONSUMER_SET_SUBCHANNELS:
			{
				HandleSetSubchannelsRequest(request);

				break;
			}

			case Method::DATACONSUMER_ADD_SUBCHANNEL:
			{
				HandleAddSubchannelRequest(request);

				break;
			}

			case Method::DATACONSUMER_REMOVE_SUBCHANNEL:
			{
				HandleRemoveSubchannelRequest(request);

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
			}
		}
	}

	// The methods listed need an SCTP stream. Others, unknown ones included, pass through here and
	// are left to the switch in HandleRequest().
	void DataConsumer::CheckMethodFitsType(const Channel::ChannelRequest* request) const
	{
		using Method = Channel::ChannelRequest::Method;

		switch (request->method)
		{
			case Method::DATACONSUMER_GET_BUFFERED_AMOUNT:
			case Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD:
			case Method::DATACONSUMER_SEND:
			{
				if (this->type != Type::SCTP)
				{
					SV_THROW_TYPE_ERROR("invalid DataConsumer type");
				}

				break;
			}

			default:;
		}
	}

	void DataConsumer::HandleGetBufferedAmountRequest(Channel::ChannelRequest* request)
	{
		uint32_t bufferedAmount{ 0u };

		this->listener->OnDataConsumerNeedBufferedAmount(this, bufferedAmount);

		auto responseOffset =
		  FBS::DataConsumer::CreateGetBufferedAmountResponse(Channel::ChannelRequest::bufferBuilder, bufferedAmount);

		request->Accept(FBS::Response::Body::DataConsumer_GetBufferedAmountResponse, responseOffset);
	}

	// The threshold is not stored in this object; FillBuffer() asks the listener for it again.
	void DataConsumer::HandleSetBufferedAmountLowThresholdRequest(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_DataConsumer_SetBufferedAmountLowThresholdRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		this->listener->OnDataConsumerSetBufferedAmountLowThreshold(this, body->threshold());

		request->Accept();
	}

	void DataConsumer::HandleSetSubchannelsRequest(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_DataConsumer_SetSubchannelsRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}
		else if (!body->subchannels())
		{
			SV_THROW_TYPE_ERROR("missing subchannels");
		}

		// Cleared only after both checks, so a bad request leaves the old set in place. An empty
		// list is valid: on a pipe it means taking everything, elsewhere only messages that
		// neither name nor require a subchannel.
		this->subchannels.clear();

		for (const auto subchannel : *body->subchannels())
		{
			this->subchannels.insert(subchannel);
		}

		AcceptWithSubchannels(
		  request,
		  FBS::Response::Body::DataConsumer_SetSubchannelsResponse,
		  FBS::DataConsumer::CreateSetSubchannelsResponse);
	}

	void DataConsumer::HandleAddSubchannelRequest(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_DataConsumer_AddSubchannelRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		this->subchannels.insert(body->subchannel());

		// The answer carries the whole set as it is after the change, not just the added value.
		AcceptWithSubchannels(
		  request,
		  FBS::Response::Body::DataConsumer_AddSubchannelResponse,
		  FBS::DataConsumer::CreateAddSubchannelResponse);
	}

	void DataConsumer::HandleRemoveSubchannelRequest(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_DataConsumer_RemoveSubchannelRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		// Removing the last subchannel of a pipe data consumer widens what it takes, because an
		// empty set there lets everything through.
		this->subchannels.erase(body->subchannel());

		AcceptWithSubchannels(
		  request,
		  FBS::Response::Body::DataConsumer_RemoveSubchannelResponse,
		  FBS::DataConsumer::CreateRemoveSubchannelResponse);
	}

	// CheckMethodFitsType() has already ruled out the DIRECT type, so the stream id used below is
	// one that was read from the request that created this data consumer.
	void DataConsumer::HandleSendRequest(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_DataConsumer_SendRequest();
		// Throws on a missing body, missing data or an oversized payload. It must stay ahead of
		// the `new` below, or the callback would leak when it throws.
		const auto* data = RTC::GetHostMessageData(body, "missing or wrong request body", this->maxMessageSize);

		// Called exactly once before SendMessage() returns (by its refusals or
		// by the transport), so the request is answered before this returns.
		auto* cb = new onQueuedCallback(
		  [this, request](bool queued, bool sctpSendBufferFull)
		  {
			  if (queued)
			  {
				  uint32_t bufferedAmount{ 0u };

				  // Asked for only after the message was queued, so the answer reflects the state
				  // following this send.
				  this->listener->OnDataConsumerNeedBufferedAmount(this, bufferedAmount);

				  auto responseOffset = FBS::DataConsumer::CreateSendResponse(
				    Channel::ChannelRequest::bufferBuilder, bufferedAmount);

				  request->Accept(FBS::Response::Body::DataConsumer_SendResponse, responseOffset);
			  }
			  else if (sctpSendBufferFull)
			  {
				  request->Error("sctpsendbufferfull");
			  }
			  else
			  {
				  request->Error("message send failed");
			  }
		  });

		// The payload is copied because `data` points into the request's buffer, while the message
		// needs bytes of its own to be moved along.
		RTC::SCTP::Message message(
		  this->sctpStreamParameters.streamId,
		  body->ppid(),
		  std::vector<uint8_t>(data->begin(), data->end()));

		// The return value is not needed, as the callback answers the request in each outcome. No
		// marks are given, so no subchannel filter applies to host messages.
		SendMessage(std::move(message), emptySubchannels, std::nullopt, std::nullopt, cb);
	}

	// Shared end of the three subchannel requests, to be called after the set was changed. `type`
	// and `createResponse` must name the same response table: `type` is a run-time value, so the
	// compiler cannot notice a mismatch here.
	template<typename CreateResponse>
	void DataConsumer::AcceptWithSubchannels(
	  Channel::ChannelRequest* request, FBS::Response::Body type, CreateResponse createResponse) const
	{
		auto& builder = Channel::ChannelRequest::bufferBuilder;
		auto subchannelsOffset = FillSubchannels(builder);
		auto responseOffset    = createResponse(builder, subchannelsOffset);

		request->Accept(type, responseOffset);
	}

	// Copies the set into a contiguous vector for the builder, in the container's own order. An
	// empty set gives an empty vector rather than an absent field. Must be called before the table
	// that holds the result is begun.
	flatbuffers::Offset<flatbuffers::Vector<uint16_t>> DataConsumer::FillSubchannels(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		const std::vector<uint16_t> values(this->subchannels.begin(), this->subchannels.end());

		return builder.CreateVector(values);
	}
} // namespace RTC
