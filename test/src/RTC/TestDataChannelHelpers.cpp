#include "RTC/TestDataChannelHelpers.hpp"

namespace dataChannelTest
{
	namespace
	{
		flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> WriteStream(
		  flatbuffers::FlatBufferBuilder& builder, const std::optional<StreamSpec>& stream)
		{
			if (!stream.has_value())
			{
				return 0;
			}

			return FBS::SctpParameters::CreateSctpStreamParameters(
			  builder, stream->streamId, stream->ordered, stream->maxPacketLifeTime, stream->maxRetransmits);
		}

		flatbuffers::Offset<flatbuffers::String> WriteString(
		  flatbuffers::FlatBufferBuilder& builder, const std::optional<std::string>& value)
		{
			return value.has_value() ? builder.CreateString(value.value()) : 0;
		}
	} // namespace

	flatbuffers::Offset<FBS::Transport::ProduceDataRequest> WriteProduceDataRequest(
	  flatbuffers::FlatBufferBuilder& builder, const std::string& id, const DataSpec& spec)
	{
		const auto idOffset       = builder.CreateString(id);
		const auto streamOffset   = WriteStream(builder, spec.stream);
		const auto labelOffset    = WriteString(builder, spec.label);
		const auto protocolOffset = WriteString(builder, spec.protocol);

		FBS::Transport::ProduceDataRequestBuilder request(builder);

		request.add_data_producer_id(idOffset);

		if (spec.type.has_value())
		{
			request.add_type(static_cast<FBS::DataProducer::Type>(spec.type.value()));
		}

		request.add_sctp_stream_parameters(streamOffset);
		request.add_label(labelOffset);
		request.add_protocol(protocolOffset);
		request.add_paused(spec.paused);

		return request.Finish();
	}

	flatbuffers::Offset<FBS::Transport::ConsumeDataRequest> WriteConsumeDataRequest(
	  flatbuffers::FlatBufferBuilder& builder,
	  const std::string& id,
	  const std::string& dataProducerId,
	  const DataSpec& spec)
	{
		const auto idOffset             = builder.CreateString(id);
		const auto dataProducerIdOffset = builder.CreateString(dataProducerId);
		const auto streamOffset         = WriteStream(builder, spec.stream);
		const auto labelOffset          = WriteString(builder, spec.label);
		const auto protocolOffset       = WriteString(builder, spec.protocol);
		flatbuffers::Offset<flatbuffers::Vector<uint16_t>> subchannelsOffset;

		if (spec.subchannels.has_value())
		{
			subchannelsOffset = builder.CreateVector(spec.subchannels.value());
		}

		FBS::Transport::ConsumeDataRequestBuilder request(builder);

		request.add_data_consumer_id(idOffset);
		request.add_data_producer_id(dataProducerIdOffset);

		if (spec.type.has_value())
		{
			request.add_type(static_cast<FBS::DataProducer::Type>(spec.type.value()));
		}

		request.add_sctp_stream_parameters(streamOffset);
		request.add_label(labelOffset);
		request.add_protocol(protocolOffset);
		request.add_paused(spec.paused);
		request.add_subchannels(subchannelsOffset);

		return request.Finish();
	}

	std::unique_ptr<RTC::DataProducer> CreateDataProducer(
	  SharedInterface* shared,
	  const std::string& id,
	  size_t maxMessageSize,
	  RTC::DataProducer::Listener* listener,
	  const DataSpec& spec)
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(WriteProduceDataRequest(builder, id, spec));

		const auto* request = flatbuffers::GetRoot<FBS::Transport::ProduceDataRequest>(builder.GetBufferPointer());

		return std::make_unique<RTC::DataProducer>(shared, id, maxMessageSize, listener, request);
	}

	std::unique_ptr<RTC::DataConsumer> CreateDataConsumer(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::DataConsumer::Listener* listener,
	  const DataSpec& spec,
	  size_t maxMessageSize,
	  bool transportIsPipe)
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(WriteConsumeDataRequest(builder, id, "dataProducer", spec));

		const auto* request = flatbuffers::GetRoot<FBS::Transport::ConsumeDataRequest>(builder.GetBufferPointer());

		return std::make_unique<RTC::DataConsumer>(
		  shared, id, "dataProducer", listener, request, maxMessageSize, transportIsPipe);
	}

	Channel::ChannelNotification MakeNotification(
	  flatbuffers::FlatBufferBuilder& builder,
	  FBS::Notification::Event event,
	  const std::string& handlerId,
	  FBS::Notification::Body bodyType,
	  const channelTest::BodyFn& body)
	{
		const auto handlerIdOffset = builder.CreateString(handlerId);
		const auto bodyOffset      = body ? body(builder) : flatbuffers::Offset<void>();

		builder.Finish(
		  FBS::Notification::CreateNotification(builder, handlerIdOffset, event, bodyType, bodyOffset));

		return Channel::ChannelNotification(
		  flatbuffers::GetRoot<FBS::Notification::Notification>(builder.GetBufferPointer()));
	}

	std::vector<uint8_t> PayloadOf(const RTC::SCTP::Message& message)
	{
		const auto payload = message.GetPayload();

		return { payload.begin(), payload.end() };
	}

	std::string ErrorOf(const FBS::Response::Response* response)
	{
		if (response->accepted())
		{
			return "";
		}

		return response->reason() ? response->reason()->str() : "(no reason)";
	}
} // namespace dataChannelTest
