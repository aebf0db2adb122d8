/*
 * Builds the data producers, data consumers and notifications the checks work with from plain
 * records, by writing real FlatBuffers requests and reading them back. A request writer first
 * creates the strings, vectors and nested stream table, then opens the request's own table,
 * because FlatBuffers does not allow one object to be built while another is still open. Absent
 * optionals become null offsets, which leave the field out. The create functions finish such a
 * request in a local builder and give its root to the constructor.
 */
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
				// A null offset makes the table builder skip the field, so the reader gets a null
				// pointer for the stream instead of a table of defaults.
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

		// The fields both creation requests have: written into either table
		// builder once the nested objects are built.
		struct CommonFields
		{
			// Building the offsets here means they exist before AddTo() writes them into an open
			// table, so this has to be constructed ahead of the request builder.
			CommonFields(flatbuffers::FlatBufferBuilder& builder, const DataSpec& spec)
			  : spec(spec),
			    stream(WriteStream(builder, spec.stream)),
			    label(WriteString(builder, spec.label)),
			    protocol(WriteString(builder, spec.protocol))
			{
			}

			template<typename TableBuilder>
			void AddTo(TableBuilder& request) const
			{
				if (this->spec.type.has_value())
				{
					// The raw value is cast as it is, so a number such as 7 can reach the
					// constructor under test.
					request.add_type(static_cast<FBS::DataProducer::Type>(this->spec.type.value()));
				}

				request.add_sctp_stream_parameters(this->stream);
				request.add_label(this->label);
				request.add_protocol(this->protocol);
				request.add_paused(this->spec.paused);
			}

			// Held by reference: the spec has to outlive this object, which both writers ensure by
			// using it within one call.
			const DataSpec& spec;
			flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> stream;
			flatbuffers::Offset<flatbuffers::String> label;
			flatbuffers::Offset<flatbuffers::String> protocol;
		};
	} // namespace

	flatbuffers::Offset<FBS::Transport::ProduceDataRequest> WriteProduceDataRequest(
	  flatbuffers::FlatBufferBuilder& builder, const std::string& id, const DataSpec& spec)
	{
		const auto idOffset = builder.CreateString(id);
		const CommonFields common(builder, spec);

		FBS::Transport::ProduceDataRequestBuilder request(builder);

		request.add_data_producer_id(idOffset);
		common.AddTo(request);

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
		const CommonFields common(builder, spec);
		flatbuffers::Offset<flatbuffers::Vector<uint16_t>> subchannelsOffset;

		// An empty list is still written, as a vector of length zero; the null offset stays for an
		// absent one.
		if (spec.subchannels.has_value())
		{
			subchannelsOffset = builder.CreateVector(spec.subchannels.value());
		}

		FBS::Transport::ConsumeDataRequestBuilder request(builder);

		request.add_data_consumer_id(idOffset);
		request.add_data_producer_id(dataProducerIdOffset);
		common.AddTo(request);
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

		// The request points into the local builder's buffer, so it is valid only until this
		// function returns.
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
		// The body is built before CreateNotification() opens its table. An empty function gives a
		// null offset, so no body is written.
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

		// A refusal without text gets its own wording, since an empty string already means
		// accepted.
		return response->reason() ? response->reason()->str() : "(no reason)";
	}
} // namespace dataChannelTest
