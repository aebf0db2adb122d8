// Receives the messages of one data channel, counts them and passes them to a listener unless
// paused. SCTP messages enter through ReceiveMessage(), while host messages arrive as
// notifications, are checked and copied by HandleNotification(), and then take the same path.
// Requests on the same object report its state or flip the pause flag that this path reads. The
// constructor registers the object under its id and the destructor removes it, so the registrator
// must outlive it.
#define SV_CLASS "RTC::DataProducer"

#include "RTC/DataProducer.hpp"
#include "Logger.hpp"
#include "RTC/DataChannelParameters.hpp"
#include "RTC/SubchannelsCodec.hpp"
#include "SolvarienError.hpp"
#include <utility>

namespace RTC
{
	/* Instance methods. */

	DataProducer::DataProducer(
	  SharedInterface* shared,
	  const std::string& id,
	  size_t maxMessageSize,
	  RTC::DataProducer::Listener* listener,
	  const FBS::Transport::ProduceDataRequest* data)
	  : id(id), shared(shared), maxMessageSize(maxMessageSize), listener(listener)
	{
		auto parameters = RTC::ReadDataChannelParameters(data);

		this->type                 = parameters.direct ? Type::DIRECT : Type::SCTP;
		this->sctpStreamParameters = parameters.sctpStreamParameters;
		this->label                = std::move(parameters.label);
		this->protocol             = std::move(parameters.protocol);
		this->paused               = parameters.paused;

		// Comes last on purpose: a constructor that throws gets no destructor call, so a failure
		// after this step would leave a dangling handler registered.
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(
		  this->id,
		  /*channelRequestHandler*/ this,
		  /*channelNotificationHandler*/ this);
	}

	DataProducer::~DataProducer()
	{
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	flatbuffers::Offset<FBS::DataProducer::DumpResponse> DataProducer::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> sctpStreamParametersOffset;

		// For a DIRECT producer the offset stays null and the field is left out. The nested table
		// must be finished here, as FlatBuffers does not allow building one table inside another.
		if (this->type == Type::SCTP)
		{
			sctpStreamParametersOffset = this->sctpStreamParameters.FillBuffer(builder);
		}

		return FBS::DataProducer::CreateDumpResponseDirect(
		  builder,
		  this->id.c_str(),
		  static_cast<FBS::DataProducer::Type>(this->type),
		  sctpStreamParametersOffset,
		  this->label.c_str(),
		  this->protocol.c_str(),
		  this->paused);
	}

	flatbuffers::Offset<FBS::DataProducer::GetStatsResponse> DataProducer::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::DataProducer::CreateGetStatsResponseDirect(
		  builder,
		  this->shared->GetTimeMs(),
		  this->label.c_str(),
		  this->protocol.c_str(),
		  this->messagesReceived,
		  this->bytesReceived,
		  /*bufferedAmount*/ 0u);
	}

	void DataProducer::ReceiveMessage(
	  RTC::SCTP::Message message,
	  std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel)
	{
		// Counted whether paused or not.
		++this->messagesReceived;
		// Read before the message is moved to the listener below.
		this->bytesReceived += message.GetPayloadLength();

		if (this->paused)
		{
			return;
		}

		this->listener->OnDataProducerMessageReceived(
		  this, std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);
	}

	void DataProducer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::DATAPRODUCER_DUMP:
			{
				auto dumpOffset = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::DataProducer_DumpResponse, dumpOffset);

				break;
			}

			case Channel::ChannelRequest::Method::DATAPRODUCER_GET_STATS:
			{
				auto responseOffset = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::DataProducer_GetStatsResponse, responseOffset);

				break;
			}

			case Channel::ChannelRequest::Method::DATAPRODUCER_PAUSE:
			{
				// The listener hears about a change just once: pausing a paused producer is
				// accepted without a second call.
				if (!this->paused)
				{
					this->paused = true;

					this->listener->OnDataProducerPaused(this);
				}

				request->Accept();

				break;
			}

			case Channel::ChannelRequest::Method::DATAPRODUCER_RESUME:
			{
				if (this->paused)
				{
					this->paused = false;

					this->listener->OnDataProducerResumed(this);
				}

				request->Accept();

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
			}
		}
	}

	void DataProducer::HandleNotification(Channel::ChannelNotification* notification)
	{
		if (notification->event != Channel::ChannelNotification::Event::DATAPRODUCER_SEND)
		{
			SV_ERROR("unknown event '%s'", notification->eventCStr ? notification->eventCStr : "");

			return;
		}

		const auto* body = notification->data->body_as_DataProducer_SendNotification();
		// Runs before the first use of body below, which is dereferenced without another null
		// test.
		const auto* data =
		  RTC::GetHostMessageData(body, "missing or wrong notification body", this->maxMessageSize);
		const size_t len = data->size();

		// A pipe transport could not carry the marks of such a message and would
		// send it unmarked, which every data consumer on the far side accepts.
		if (body->subchannels() && body->subchannels()->size() > RTC::SubchannelsCodec::MaxSubchannels)
		{
			SV_THROW_TYPE_ERROR(
			  "too many subchannels [count:%zu, max:%zu]",
			  static_cast<size_t>(body->subchannels()->size()),
			  RTC::SubchannelsCodec::MaxSubchannels);
		}

		// Stays empty when the notification has no subchannels, so absent and empty lists are
		// treated alike.
		std::vector<uint16_t> subchannels;

		if (body->subchannels())
		{
			subchannels.assign(body->subchannels()->begin(), body->subchannels()->end());
		}

		const std::optional<uint16_t> requiredSubchannel = body->required_subchannel();
		const std::optional<uint16_t> ignoredSubchannel  = body->ignored_subchannel();

		// A DIRECT producer has no SCTP stream, so its messages carry stream id 0.
		const uint16_t streamId = this->type == Type::SCTP ? this->sctpStreamParameters.streamId : 0u;
		RTC::SCTP::Message message(
		  streamId, body->ppid(), std::vector<uint8_t>(data->begin(), data->end()));

		ReceiveMessage(std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);

		// Reached for a paused producer too, since ReceiveMessage() then simply returns; the bytes
		// still came through the channel.
		this->listener->OnDataProducerReceiveData(this, len);
	}
} // namespace RTC
