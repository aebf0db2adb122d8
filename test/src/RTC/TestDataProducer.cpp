/*
 * These tests drive RTC::DataProducer by building it from request bodies, sending it channel
 * requests and notifications, and handing it SCTP messages directly. A mock listener records what
 * the producer forwards or reports, while statistics and dump responses show its internal state.
 * TestShared supplies the registrator and the request path, so a data producer must exist, and
 * hold its id there, before a request can reach it. Nearly all the tests use one id, so each data
 * producer has to be destroyed before the next is built.
 */
#include "RTC/DataProducer.hpp"
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "SolvarienError.hpp"
#include "mocks/RTC/MockDataProducerListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace dataChannelTest;
using prodconsTest::Event;
using prodconsTest::Method;
using prodconsTest::TestShared;

namespace
{
	// The clock lambdas given to TestShared read this variable at each call, so an assignment in a
	// test moves time for objects already built. It outlives a test case, so a test that checks a
	// time has to set it first.
	uint64_t nowMs{ 5000u };

	const std::string DataProducerId{ "dataProducer1" };
	// The table of refused sends spells out 16 and 17 in its expected error text, so a change here
	// has to be made there as well.
	constexpr size_t MaxMessageSize{ 16u };

	using SendBody = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

	// By default this describes a valid message of three bytes. An empty optional leaves the field
	// out of the notification, whereas an empty vector writes a field that is present with no
	// elements; the tests need both forms of data.
	struct SendSpec
	{
		// WriteSend turns an absent value into 0, so the two look the same to the data producer.
		std::optional<uint32_t> ppid{};
		std::optional<std::vector<uint8_t>> data{ std::vector<uint8_t>{ 1, 2, 3 } };
		std::optional<std::vector<uint16_t>> subchannels{};
		std::optional<uint16_t> requiredSubchannel{};
		std::optional<uint16_t> ignoredSubchannel{};
	};

	// Returns a function that writes the body later, into whichever builder it is given. The spec
	// is captured by copy because callers pass temporaries, which are gone by the time the tables
	// of test rows are walked.
	SendBody WriteSend(const SendSpec& spec)
	{
		return [spec](flatbuffers::FlatBufferBuilder& fbb)
		{
			// A default offset is null, and FlatBuffers omits a field whose offset is null. That
			// is how a spec without data yields a notification without data.
			flatbuffers::Offset<flatbuffers::Vector<uint8_t>> data;
			flatbuffers::Offset<flatbuffers::Vector<uint16_t>> subchannels;

			// Vectors have to be finished before the table that refers to them is started, since
			// FlatBuffers does not allow nested building.
			if (spec.data.has_value())
			{
				data = fbb.CreateVector(spec.data.value());
			}

			if (spec.subchannels.has_value())
			{
				subchannels = fbb.CreateVector(spec.subchannels.value());
			}

			return FBS::DataProducer::CreateSendNotification(
			         fbb,
			         spec.ppid.value_or(0u),
			         data,
			         subchannels,
			         spec.requiredSubchannel,
			         spec.ignoredSubchannel)
			  .Union();
		};
	}

	// Runs "dataProducer.send" straight on the handler, so that what it
	// throws reaches the check (the channel would only log it).
	void HandleSend(RTC::DataProducer& dataProducer, const SendSpec& spec)
	{
		flatbuffers::FlatBufferBuilder builder;
		auto notification = MakeNotification(
		  builder,
		  Event::DATAPRODUCER_SEND,
		  DataProducerId,
		  FBS::Notification::Body::DataProducer_SendNotification,
		  WriteSend(spec));

		dataProducer.HandleNotification(&notification);
	}

	// Sends a new request at each call, so the figures are those of that moment. A refused request
	// ends the running section here, before a caller reads the body.
	const FBS::DataProducer::GetStatsResponse* Stats(TestShared& shared)
	{
		const auto* response = shared.Request(Method::DATAPRODUCER_GET_STATS, DataProducerId);

		REQUIRE(response->accepted());

		return response->body_as_DataProducer_GetStatsResponse();
	}
} // namespace

// Catch2 runs the test case from the top for each section, so every section gets its own
// registrator and listener, and may use the same id again.
TEST_CASE("DataProducer construction", "[dataproducer]")
{
	TestShared shared([]() { return nowMs; });
	mocks::MockDataProducerListener listener;

	SECTION("refused bodies register nothing")
	{
		struct Row
		{
			const char* description;
			DataSpec spec;
			std::string error;
		};

		// clang-format off
		const std::vector<Row> rows =
		{
			{ "SCTP without stream parameters", { .stream = std::nullopt },                  "missing sctpStreamParameters" },
			{ "SCTP with a bad stream id",      { .stream = StreamSpec{ .streamId = 65535 } }, "streamId must not be greater than 65534" },
			{ "type 2",                         { .type = 2 },                               "invalid type" },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			// Printed only when a check fails, to tell which row was running.
			INFO(row.description);

			// The message matcher compares the whole text, so a changed wording fails just as a
			// different error does.
			REQUIRE_THROWS_MATCHES(
			  CreateDataProducer(&shared, DataProducerId, MaxMessageSize, &listener, row.spec),
			  SolvarienTypeError,
			  Catch::Matchers::Message(row.error));
			// A handler left behind by a failed constructor would also make the next row fail,
			// with an "already exists" error in place of the expected one.
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(DataProducerId) == nullptr);
			REQUIRE(
			  shared.GetChannelMessageRegistrator()->GetChannelNotificationHandler(DataProducerId) == nullptr);
		}

		REQUIRE_THROWS_MATCHES(
		  RTC::DataProducer(&shared, DataProducerId, MaxMessageSize, &listener, nullptr),
		  SolvarienTypeError,
		  Catch::Matchers::Message("missing or wrong request body"));
	}

	SECTION("an id already registered is refused and the first keeps it")
	{
		auto first = CreateDataProducer(&shared, DataProducerId, MaxMessageSize, &listener, {});

		REQUIRE_THROWS_MATCHES(
		  CreateDataProducer(&shared, DataProducerId, MaxMessageSize, &listener, {}),
		  SolvarienError,
		  Catch::Matchers::Message("Channel request handler with ID dataProducer1 already exists"));
		// Comparing the pointer, not just testing for null, shows that the failed second
		// construction neither replaced nor removed the first entry.
		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(DataProducerId) == first.get());

		first.reset();

		// The destructor unregisters both handlers.
		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(DataProducerId) == nullptr);
		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelNotificationHandler(DataProducerId) == nullptr);
	}

	SECTION("dump of each type")
	{
		// "ordered" is left unset here, so the false expected in the dump cannot come from this
		// spec; it follows from maxRetransmits being 0.
		const DataSpec sctp{ .stream   = StreamSpec{ .streamId = 7, .maxRetransmits = 0 },
			                   .label    = "chat",
			                   .protocol = "json",
			                   .paused   = true };
		auto dataProducer = CreateDataProducer(&shared, DataProducerId, MaxMessageSize, &listener, sctp);

		REQUIRE(dataProducer->GetType() == RTC::DataProducer::Type::SCTP);
		REQUIRE(dataProducer->IsPaused());

		auto response = shared.Request(Method::DATAPRODUCER_DUMP, DataProducerId);

		REQUIRE(response->accepted());

		const auto* dump = response->body_as_DataProducer_DumpResponse();

		REQUIRE(dump->id()->str() == DataProducerId);
		REQUIRE(dump->type() == FBS::DataProducer::Type::SCTP);
		REQUIRE(dump->sctp_stream_parameters()->streamId() == 7);
		// Zero retransmissions: unreliable, hence unordered, and stated so.
		REQUIRE(dump->sctp_stream_parameters()->maxRetransmits() == std::optional<uint16_t>(0));
		REQUIRE(dump->sctp_stream_parameters()->ordered() == std::optional<bool>(false));
		REQUIRE(dump->label()->str() == "chat");
		REQUIRE(dump->protocol()->str() == "json");
		REQUIRE(dump->paused() == true);

		// The old object has to go before the assignment below. Otherwise the new one would be
		// built while the id is still registered, and its constructor would throw.
		dataProducer.reset();

		// A DIRECT data producer ignores stream parameters given anyway.
		const DataSpec direct{ .type = Direct, .stream = StreamSpec{ .streamId = 65535 } };

		// Stream id 65535 is refused for SCTP in the first section, so a successful construction
		// here shows that the parameters are not checked for this type.
		dataProducer = CreateDataProducer(&shared, DataProducerId, MaxMessageSize, &listener, direct);
		response     = shared.Request(Method::DATAPRODUCER_DUMP, DataProducerId);
		dump         = response->body_as_DataProducer_DumpResponse();

		REQUIRE(dataProducer->GetType() == RTC::DataProducer::Type::DIRECT);
		REQUIRE(dump->type() == FBS::DataProducer::Type::DIRECT);
		REQUIRE(dump->sctp_stream_parameters() == nullptr);
		REQUIRE(dump->label()->str().empty());
		REQUIRE(dump->protocol()->str().empty());
		REQUIRE(dump->paused() == false);
	}
}

TEST_CASE("DataProducer requests", "[dataproducer]")
{
	// The statistics section leaves 6789 behind, so the start value is restored on each entry.
	nowMs = 5000u;

	TestShared shared([]() { return nowMs; });
	mocks::MockDataProducerListener listener;
	auto dataProducer = CreateDataProducer(
	  &shared, DataProducerId, MaxMessageSize, &listener, { .label = "l", .protocol = "p" });

	SECTION("pause and resume tell the listener only on a change, and always accept")
	{
		// The second request finds the data producer already paused: it is accepted, but the
		// listener's count stays at 1. Resume mirrors this below.
		REQUIRE(shared.Request(Method::DATAPRODUCER_PAUSE, DataProducerId)->accepted());
		REQUIRE(shared.Request(Method::DATAPRODUCER_PAUSE, DataProducerId)->accepted());
		REQUIRE(listener.pausedCount == 1);
		REQUIRE(dataProducer->IsPaused());

		REQUIRE(shared.Request(Method::DATAPRODUCER_RESUME, DataProducerId)->accepted());
		REQUIRE(shared.Request(Method::DATAPRODUCER_RESUME, DataProducerId)->accepted());
		REQUIRE(listener.resumedCount == 1);
		REQUIRE(!dataProducer->IsPaused());
	}

	SECTION("statistics")
	{
		std::vector<uint16_t> none;

		// Payloads of 5 and 1 bytes give 2 messages and 6 bytes in the statistics.
		dataProducer->ReceiveMessage(RTC::SCTP::Message(1, 51, { 1, 2, 3, 4, 5 }), none, {}, {});
		dataProducer->ReceiveMessage(RTC::SCTP::Message(1, 51, { 1 }), none, {}, {});
		// Time moves after both messages, so a timestamp of 6789 can only be that of the request,
		// not that of construction or reception.
		nowMs = 6789u;

		const auto* stats = Stats(shared);

		REQUIRE(stats->timestamp() == 6789u);
		REQUIRE(stats->label()->str() == "l");
		REQUIRE(stats->protocol()->str() == "p");
		REQUIRE(stats->messages_received() == 2);
		REQUIRE(stats->bytes_received() == 6);
		REQUIRE(stats->buffered_amount() == 0);
	}

	SECTION("another method is an error")
	{
		// A data consumer method is addressed to the data producer's id, so it reaches this
		// handler, and the refusal comes back as an error response.
		const auto* response = shared.Request(Method::DATACONSUMER_DUMP, DataProducerId);

		REQUIRE(response->error()->str() == "Error");
		REQUIRE(ErrorOf(response) == "unknown method 'dataConsumer.dump'");
	}
}

TEST_CASE("DataProducer messages", "[dataproducer]")
{
	TestShared shared([]() { return nowMs; });
	mocks::MockDataProducerListener listener;

	SECTION("a message from the SCTP side goes on unchanged; paused, it is only counted")
	{
		auto dataProducer = CreateDataProducer(
		  &shared, DataProducerId, MaxMessageSize, &listener, { .stream = StreamSpec{ .streamId = 3 } });
		// Unsorted and with a duplicate, so the comparison below fails if the list is sorted or
		// reduced to unique values on the way.
		std::vector<uint16_t> subchannels{ 9, 4, 9 };

		dataProducer->ReceiveMessage(RTC::SCTP::Message(3, 53, { 7, 8 }), subchannels, 4, 5);

		REQUIRE(listener.messages.size() == 1);

		const auto& message = listener.messages[0];

		REQUIRE(message.dataProducer == dataProducer.get());
		REQUIRE(message.streamId == 3);
		REQUIRE(message.ppid == 53);
		REQUIRE(message.payload == std::vector<uint8_t>{ 7, 8 });
		REQUIRE(message.subchannels == subchannels);
		REQUIRE(message.requiredSubchannel == std::optional<uint16_t>(4));
		REQUIRE(message.ignoredSubchannel == std::optional<uint16_t>(5));
		// Nothing came through the channel.
		REQUIRE(listener.receivedData.empty());

		REQUIRE(shared.Request(Method::DATAPRODUCER_PAUSE, DataProducerId)->accepted());

		dataProducer->ReceiveMessage(RTC::SCTP::Message(3, 53, { 1, 2, 3 }), subchannels, {}, {});

		REQUIRE(listener.messages.size() == 1);
		// The message received while paused is included: 2 messages, and 2 + 3 = 5 bytes.
		REQUIRE(Stats(shared)->messages_received() == 2);
		REQUIRE(Stats(shared)->bytes_received() == 5);
	}

	SECTION("\"dataProducer.send\" through the channel, for each type")
	{
		struct Row
		{
			const char* description;
			DataSpec spec;
			uint16_t expectedStreamId;
		};

		const std::vector<Row> rows{
			{ "DIRECT sends on stream 0", { .type = Direct }, 0 },
			{ "SCTP sends on its own stream", { .stream = StreamSpec{ .streamId = 12 } }, 12 },
		};

		for (const auto& row : rows)
		{
			INFO(row.description);

			// The listener outlives the rows, so its records are cleared for the single-message
			// checks to hold in each. The data producer is destroyed at the end of each pass,
			// which frees the id.
			listener.messages.clear();
			listener.receivedData.clear();

			auto dataProducer = CreateDataProducer(&shared, DataProducerId, MaxMessageSize, &listener, row.spec);

			shared.Notify(
			  Event::DATAPRODUCER_SEND,
			  DataProducerId,
			  FBS::Notification::Body::DataProducer_SendNotification,
			  WriteSend(
			    { .ppid               = 51,
			      .data               = std::vector<uint8_t>{ 0xca, 0xfe },
			      .subchannels        = std::vector<uint16_t>{ 300, 2 },
			      .requiredSubchannel = 2 }));

			REQUIRE(listener.messages.size() == 1);
			REQUIRE(listener.messages[0].streamId == row.expectedStreamId);
			REQUIRE(listener.messages[0].ppid == 51);
			REQUIRE(listener.messages[0].payload == std::vector<uint8_t>{ 0xca, 0xfe });
			REQUIRE(listener.messages[0].subchannels == std::vector<uint16_t>{ 300, 2 });
			REQUIRE(listener.messages[0].requiredSubchannel == std::optional<uint16_t>(2));
			REQUIRE(!listener.messages[0].ignoredSubchannel.has_value());
			// One entry for each send, holding the payload length: 2 for the bytes 0xca and 0xfe.
			REQUIRE(listener.receivedData == std::vector<size_t>{ 2 });
		}
	}

	SECTION("\"dataProducer.send\": sizes, empty payloads, pause and absent fields")
	{
		auto dataProducer = CreateDataProducer(&shared, DataProducerId, MaxMessageSize, &listener, {});

		// Exactly the limit passes.
		HandleSend(*dataProducer, { .data = std::vector<uint8_t>(MaxMessageSize, 0xaa) });

		REQUIRE(listener.messages.size() == 1);
		REQUIRE(listener.messages[0].ppid == 0);
		REQUIRE(listener.messages[0].subchannels.empty());

		// An empty payload is a message of 0 bytes.
		HandleSend(*dataProducer, { .data = std::vector<uint8_t>{} });

		REQUIRE(listener.messages.size() == 2);
		REQUIRE(listener.messages[1].payload.empty());
		REQUIRE(listener.receivedData == std::vector<size_t>{ MaxMessageSize, 0 });

		// Paused: counted and reported as received data, not forwarded.
		REQUIRE(shared.Request(Method::DATAPRODUCER_PAUSE, DataProducerId)->accepted());

		HandleSend(*dataProducer, { .data = std::vector<uint8_t>{ 1, 2, 3 } });

		REQUIRE(listener.messages.size() == 2);
		REQUIRE(listener.receivedData == std::vector<size_t>{ MaxMessageSize, 0, 3 });
		// All three sends count, the empty and the paused one included, and the bytes are 16 + 0 +
		// 3 = 19.
		REQUIRE(Stats(shared)->messages_received() == 3);
		REQUIRE(Stats(shared)->bytes_received() == MaxMessageSize + 3);
	}

	SECTION("refused \"dataProducer.send\" notifications count and forward nothing")
	{
		auto dataProducer = CreateDataProducer(&shared, DataProducerId, MaxMessageSize, &listener, {});

		struct Row
		{
			const char* description;
			FBS::Notification::Body bodyType;
			SendBody body;
			std::string error;
		};

		// A well-formed body of another table, sent under its own type, so only the body type can
		// cause the refusal.
		const SendBody wrongBody = [](flatbuffers::FlatBufferBuilder& fbb)
		{ return FBS::Producer::CreateSendNotification(fbb).Union(); };

		// clang-format off
		const std::vector<Row> rows =
		{
			{ "one byte over the limit", FBS::Notification::Body::DataProducer_SendNotification,
			  WriteSend({ .data = std::vector<uint8_t>(MaxMessageSize + 1, 0) }),
			  "given message exceeds maxMessageSize value [maxMessageSize:16, len:17]" },
			{ "no body", FBS::Notification::Body::NONE, {}, "missing or wrong notification body" },
			{ "another body type", FBS::Notification::Body::Producer_SendNotification, wrongBody,
			  "missing or wrong notification body" },
			{ "no data", FBS::Notification::Body::DataProducer_SendNotification,
			  WriteSend({ .data = std::nullopt }), "missing data" },
			// More marks than a pipe can carry: sent unmarked, the message would
			// reach every data consumer on the far side.
			{ "65536 subchannels", FBS::Notification::Body::DataProducer_SendNotification,
			  WriteSend({ .subchannels = std::vector<uint16_t>(65536, 1) }),
			  "too many subchannels [count:65536, max:65535]" },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			INFO(row.description);

			flatbuffers::FlatBufferBuilder builder;
			// Built by hand because HandleSend always sets the data producer body type, which some
			// rows need to vary.
			auto notification =
			  MakeNotification(builder, Event::DATAPRODUCER_SEND, DataProducerId, row.bodyType, row.body);

			REQUIRE_THROWS_MATCHES(
			  dataProducer->HandleNotification(&notification), SolvarienTypeError, Catch::Matchers::Message(row.error));
		}

		// One data producer serves every row, so these totals cover all the refusals together. A
		// check made only after counting or reporting would show up here.
		REQUIRE(listener.messages.empty());
		REQUIRE(listener.receivedData.empty());
		REQUIRE(Stats(shared)->messages_received() == 0);

		// The largest list a header can carry is accepted.
		HandleSend(*dataProducer, { .subchannels = std::vector<uint16_t>(65535, 1) });

		// With 65536 refused above and 65535 accepted here, the limit is pinned from both sides.
		// The payload is the default three bytes, so the message size plays no part.
		REQUIRE(listener.messages.size() == 1);
		REQUIRE(listener.messages[0].subchannels.size() == 65535);

		// Another event is logged and changes nothing.
		flatbuffers::FlatBufferBuilder builder;
		auto notification = MakeNotification(builder, Event::PRODUCER_SEND, DataProducerId);

		REQUIRE_NOTHROW(dataProducer->HandleNotification(&notification));
		REQUIRE(listener.messages.size() == 1);
	}
}
