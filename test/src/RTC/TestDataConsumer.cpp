/*
 * Checks a data consumer from its creation request to its destruction, against a mock listener
 * that stands for the transport. Messages go in through Send(), which also records what the
 * callback was told, while host requests go through TestShared to the handler registered under the
 * data consumer's id. The checks then read the replies, the notifications and what the listener
 * recorded. Catch2 runs a test case from its top for each section, so sections share no objects,
 * but rows of a table within one section do share the listener and its counts.
 */
#include "RTC/DataConsumer.hpp"
#include "RTC/SubchannelsCodec.hpp"
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include "mocks/RTC/MockDataConsumerListener.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace dataChannelTest;
using prodconsTest::Event;
using prodconsTest::Method;
using prodconsTest::TestShared;
using Outcome = mocks::MockDataConsumerListener::SendOutcome;
using Ids     = std::vector<uint16_t>;
using Bytes   = std::vector<uint8_t>;

namespace
{
	// The clock given to TestShared. No check here moves it, so time stands at 1000 ms throughout.
	uint64_t nowMs{ 1000u };

	const std::string DataConsumerId{ "dataConsumer1" };

	// Outcome of one SendMessage() with a callback.
	struct SendResult
	{
		// All four start as false, so callbackCalled is what tells a callback that reported a
		// failure from one that was not called.
		bool handed;
		bool callbackCalled;
		bool queued;
		bool sendBufferFull;
	};

	// Sends one message on the data consumer's own stream and returns what came of it. The
	// callback is allocated here and handed over with the call; it is not deleted here. It writes
	// to a local by reference, so it has to run before SendMessage() returns, which holds for the
	// outcomes checked in this file.
	SendResult Send(
	  RTC::DataConsumer& dataConsumer,
	  Bytes payload,
	  const Ids& subchannels                 = {},
	  std::optional<uint16_t> required       = std::nullopt,
	  std::optional<uint16_t> ignored        = std::nullopt)
	{
		SendResult result{ false, false, false, false };
		auto* cb = new RTC::DataConsumer::onQueuedCallback(
		  [&result](bool queued, bool sendBufferFull)
		  {
			  result.callbackCalled = true;
			  result.queued         = queued;
			  result.sendBufferFull = sendBufferFull;
		  });

		result.handed = dataConsumer.SendMessage(
		  RTC::SCTP::Message(dataConsumer.GetSctpStreamParameters().streamId, 51, std::move(payload)),
		  subchannels,
		  required,
		  ignored,
		  cb);

		return result;
	}

	// Sends one of the three subchannel requests to the data consumer. Set takes the whole list,
	// while add and remove take its first value, so the list must not be empty for those: at(0)
	// would throw. A method other than set or add goes out with the remove body.
	const FBS::Response::Response* SubchannelRequest(TestShared& shared, Method method, const Ids& values)
	{
		switch (method)
		{
			case Method::DATACONSUMER_SET_SUBCHANNELS:
			{
				return shared.Request(
				  method,
				  DataConsumerId,
				  FBS::Request::Body::DataConsumer_SetSubchannelsRequest,
				  [values](flatbuffers::FlatBufferBuilder& fbb)
				  {
					  return FBS::DataConsumer::CreateSetSubchannelsRequest(fbb, fbb.CreateVector(values)).Union();
				  });
			}

			case Method::DATACONSUMER_ADD_SUBCHANNEL:
			{
				return shared.Request(
				  method,
				  DataConsumerId,
				  FBS::Request::Body::DataConsumer_AddSubchannelRequest,
				  [values](flatbuffers::FlatBufferBuilder& fbb)
				  { return FBS::DataConsumer::CreateAddSubchannelRequest(fbb, values.at(0)).Union(); });
			}

			default:
			{
				return shared.Request(
				  method,
				  DataConsumerId,
				  FBS::Request::Body::DataConsumer_RemoveSubchannelRequest,
				  [values](flatbuffers::FlatBufferBuilder& fbb)
				  { return FBS::DataConsumer::CreateRemoveSubchannelRequest(fbb, values.at(0)).Union(); });
			}
		}
	}

	// A missing list becomes { 0xdead } rather than an empty one, so that a reply without the
	// field cannot pass a check that expects no subchannels.
	Ids ToIds(const flatbuffers::Vector<uint16_t>* vector)
	{
		return vector ? Ids(vector->begin(), vector->end()) : Ids{ 0xdead };
	}

	const FBS::DataConsumer::DumpResponse* Dump(TestShared& shared)
	{
		const auto* response = shared.Request(Method::DATACONSUMER_DUMP, DataConsumerId);

		// Checked before the body is read, because a refused request has no dump to return.
		REQUIRE(response->accepted());

		return response->body_as_DataConsumer_DumpResponse();
	}

	const FBS::DataConsumer::GetStatsResponse* Stats(TestShared& shared)
	{
		const auto* response = shared.Request(Method::DATACONSUMER_GET_STATS, DataConsumerId);

		REQUIRE(response->accepted());

		return response->body_as_DataConsumer_GetStatsResponse();
	}

	// Can write three shapes of the request: no body at all, a body without data, and a body with
	// data. An empty Bytes is the third shape, a vector of length zero, and is not the same as
	// nullopt. Without a body, data and ppid are ignored.
	const FBS::Response::Response* SendRequest(
	  TestShared& shared, std::optional<Bytes> data, uint32_t ppid = 0u, bool withBody = true)
	{
		if (!withBody)
		{
			return shared.Request(Method::DATACONSUMER_SEND, DataConsumerId);
		}

		return shared.Request(
		  Method::DATACONSUMER_SEND,
		  DataConsumerId,
		  FBS::Request::Body::DataConsumer_SendRequest,
		  [data, ppid](flatbuffers::FlatBufferBuilder& fbb)
		  {
			  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> dataOffset;

			  if (data.has_value())
			  {
				  dataOffset = fbb.CreateVector(data.value());
			  }

			  return FBS::DataConsumer::CreateSendRequest(fbb, ppid, dataOffset).Union();
		  });
	}

	// Runs the call with warnings of the "message" tag on and returns what
	// was written to standard error.
	std::string CaptureMessageWarnings(const std::function<void()>& call)
	{
		// The settings are global to the process, so both values are saved here and put back
		// below; otherwise later checks would run with these warnings on.
		const auto savedLevel = Settings::configuration.logLevel;
		const auto savedTags  = Settings::configuration.logTags;

		Settings::configuration.logLevel         = LogLevel::LOG_WARN;
		Settings::configuration.logTags.message = true;

		// Capturing starts right before the call and stops right after it, so the text holds what
		// was written during the call.
		helpers::OutputCapture capture(STDERR_FILENO);

		call();

		std::string output = capture.Stop();

		Settings::configuration.logLevel = savedLevel;
		Settings::configuration.logTags  = savedTags;

		return output;
	}
} // namespace

TEST_CASE("DataConsumer construction and dump", "[dataconsumer]")
{
	// Declared before the listener and the data consumers, so it is destroyed after them: a data
	// consumer still has a registrator to leave when its destructor runs.
	TestShared shared([]() { return nowMs; });
	mocks::MockDataConsumerListener listener;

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
			{ "SCTP without stream parameters", { .stream = std::nullopt },                                            "missing sctpStreamParameters" },
			{ "both reliability limits",        { .stream = StreamSpec{ .maxPacketLifeTime = 0, .maxRetransmits = 0 } }, "cannot provide both maxPacketLifeTime and maxRetransmits" },
			{ "type 7",                         { .type = 7 },                                                         "invalid type" },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			INFO(row.description);

			// The second row sets both limits to 0 and is refused all the same: what counts is
			// that a limit is present, not its value.
			REQUIRE_THROWS_MATCHES(
			  CreateDataConsumer(&shared, DataConsumerId, &listener, row.spec),
			  SolvarienTypeError,
			  Catch::Matchers::Message(row.error));
			// The destructor of an object does not run when its constructor throws, so a handler
			// registered ahead of these checks would stay behind as a dangling pointer.
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(DataConsumerId) == nullptr);
		}
	}

	SECTION("SCTP dump: stream, buffered amounts from the listener, subchannels without repeats")
	{
		// Two different values other than zero, so that a dump that swapped them or left one at
		// its default would fail.
		listener.bufferedAmount             = 1500;
		listener.bufferedAmountLowThreshold = 300;

		// The repeated 3 is dropped and the first occurrences keep their order, so { 3, 3, 1 }
		// becomes { 3, 1 } in the dump.
		auto dataConsumer = CreateDataConsumer(
		  &shared,
		  DataConsumerId,
		  &listener,
		  { .stream      = StreamSpec{ .streamId = 4, .maxPacketLifeTime = 250 },
		    .label       = "chat",
		    .protocol    = "json",
		    .paused      = true,
		    .subchannels = Ids{ 3, 3, 1 } });

		// A data consumer takes requests only; notifications are not for it.
		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(DataConsumerId) == dataConsumer.get());
		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelNotificationHandler(DataConsumerId) == nullptr);

		const auto* dump = Dump(shared);

		REQUIRE(dump->id()->str() == DataConsumerId);
		REQUIRE(dump->data_producer_id()->str() == "dataProducer");
		REQUIRE(dump->type() == FBS::DataProducer::Type::SCTP);
		REQUIRE(dump->sctp_stream_parameters()->streamId() == 4);
		REQUIRE(dump->sctp_stream_parameters()->maxPacketLifeTime() == std::optional<uint16_t>(250));
		REQUIRE(!dump->sctp_stream_parameters()->maxRetransmits().has_value());
		REQUIRE(dump->label()->str() == "chat");
		REQUIRE(dump->protocol()->str() == "json");
		REQUIRE(dump->buffered_amount() == 1500);
		REQUIRE(dump->buffered_amount_low_threshold() == 300);
		// The two pause flags are separate: being created paused says nothing about the data
		// producer, so the second one stays false.
		REQUIRE(dump->paused() == true);
		REQUIRE(dump->data_producer_paused() == false);
		REQUIRE(ToIds(dump->subchannels()) == Ids{ 3, 1 });

		// Destroying the data consumer has to free its id, or a later request would be handed to a
		// dead object.
		dataConsumer.reset();

		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(DataConsumerId) == nullptr);
	}

	SECTION("DIRECT dump: no stream and no threshold, the listener is not asked for it")
	{
		// The listener does have a threshold, so the 0 expected in the dump below can't come from
		// it. The buffered amount is still asked for and comes out as 10.
		listener.bufferedAmount             = 10;
		listener.bufferedAmountLowThreshold = 300;

		// A stream is given on purpose: it is accepted for this type but does not show up in the
		// dump.
		auto dataConsumer = CreateDataConsumer(
		  &shared, DataConsumerId, &listener, { .type = Direct, .stream = StreamSpec{ .streamId = 65535 } });
		const auto* dump = Dump(shared);

		REQUIRE(dataConsumer->GetType() == RTC::DataConsumer::Type::DIRECT);
		REQUIRE(dump->type() == FBS::DataProducer::Type::DIRECT);
		REQUIRE(dump->sctp_stream_parameters() == nullptr);
		REQUIRE(dump->buffered_amount() == 10);
		REQUIRE(dump->buffered_amount_low_threshold() == 0);
		REQUIRE(listener.thresholdQueries == 0);
		// Empty here means that the list is present with no values, as a missing one would give {
		// 0xdead }.
		REQUIRE(ToIds(dump->subchannels()).empty());
	}
}

// Calls the filter directly with each mix of set, message marks and pipe. In these rows a message
// that names subchannels needs one of them in the set, and a required subchannel must be in the
// set too. An ignored subchannel in the set refuses the message unless the data consumer is on a
// pipe. For example, with the set { 1, 2 }, a message for { 3, 2 } passes through 2, but one for {
// 2 } that ignores 1 is refused.
TEST_CASE("DataConsumer subchannel filter", "[dataconsumer]")
{
	TestShared shared([]() { return nowMs; });
	mocks::MockDataConsumerListener listener;

	struct Row
	{
		// Whether the data consumer is on a pipe, and its set; the next three fields are the
		// message's marks.
		bool pipe;
		Ids set;
		Ids subchannels;
		std::optional<uint16_t> required;
		std::optional<uint16_t> ignored;
		bool expected;
	};

	constexpr auto none = std::nullopt;

	// clang-format off
	const std::vector<Row> rows =
	{
		// Not a pipe, no subchannels: only messages without marks that matter.
		{ false, {},     {},     none, none, true  },
		{ false, {},     { 1 },  none, none, false },
		{ false, {},     {},     1,    none, false },
		{ false, {},     {},     none, 1,    true  },
		// Not a pipe, subchannels {1, 2}.
		{ false, { 1, 2 }, { 3 },    none, none, false },
		{ false, { 1, 2 }, { 3, 2 }, none, none, true  },
		{ false, { 1, 2 }, {},       none, none, true  },
		{ false, { 1, 2 }, { 1 },    5,    none, false },
		{ false, { 1, 2 }, { 1 },    2,    none, true  },
		{ false, { 1, 2 }, { 2 },    none, 1,    false },
		{ false, { 1, 2 }, { 2 },    none, 7,    true  },
		{ false, { 1, 2 }, {},       1,    2,    false },
		// A pipe without subchannels takes everything; the ignored subchannel
		// is for the far side.
		{ true,  {},     { 9 },  9,    9,    true  },
		{ true,  { 1 },  { 1 },  none, 1,    true  },
		{ true,  { 1 },  { 1 },  2,    none, false },
		{ true,  { 1 },  { 3 },  none, none, false },
		{ true,  { 1 },  {},     1,    none, true  },
	};
	// clang-format on

	for (size_t i{ 0u }; i < rows.size(); ++i)
	{
		const auto& row = rows[i];

		INFO("row " << i);

		// Made inside the loop so that it is destroyed at the end of each row, which frees the id
		// before the next row registers it again.
		auto dataConsumer = CreateDataConsumer(
		  &shared, DataConsumerId, &listener, { .subchannels = row.set }, 262144u, row.pipe);

		REQUIRE(dataConsumer->VerifySubchannels(row.subchannels, row.required, row.ignored) == row.expected);
	}
}

TEST_CASE("DataConsumer send path", "[dataconsumer]")
{
	TestShared shared([]() { return nowMs; });
	mocks::MockDataConsumerListener listener;

	SECTION("an inactive data consumer refuses and counts nothing")
	{
		auto dataConsumer = CreateDataConsumer(&shared, DataConsumerId, &listener, {});

		// The order matters: a closed association can't be undone, so that row has to be the last
		// one, or the rows after it would fail their first check.
		const std::vector<std::pair<const char*, std::function<void()>>> inactivators{
			{ "paused by the host",
			  [&]() { REQUIRE(shared.Request(Method::DATACONSUMER_PAUSE, DataConsumerId)->accepted()); } },
			{ "data producer paused", [&]() { dataConsumer->DataProducerPaused(); } },
			{ "association closed", [&]() { dataConsumer->SctpAssociationClosed(); } },
		};

		for (const auto& [description, inactivate] : inactivators)
		{
			INFO(description);

			// Shows that the row before was really undone, so that the refusal below is due to
			// this row's cause alone.
			REQUIRE(dataConsumer->IsActive());

			inactivate();

			REQUIRE(!dataConsumer->IsActive());

			const auto result = Send(*dataConsumer, { 1, 2 });

			// A refusal is still reported: the callback runs with both values false, so a caller
			// waiting on it is not left without an answer.
			REQUIRE(!result.handed);
			REQUIRE(result.callbackCalled);
			REQUIRE(!result.queued);
			REQUIRE(!result.sendBufferFull);
			REQUIRE(listener.messages.empty());
			REQUIRE(Stats(shared)->messages_sent() == 0);

			// Undo it for the next row (a closed association is for good).
			REQUIRE(shared.Request(Method::DATACONSUMER_RESUME, DataConsumerId)->accepted());
			// Both resumes run after every row, including those that paused nothing; resuming what
			// is not paused does no harm.
			dataConsumer->DataProducerResumed();

			// After the last row both pauses are lifted, so the closed association is the one
			// thing that keeps it inactive.
			if (dataConsumer->IsSctpAssociationClosed())
			{
				REQUIRE(!dataConsumer->IsActive());
			}
		}

		// Without a callback nothing is called and nothing leaks.
		REQUIRE(!dataConsumer->SendMessage(RTC::SCTP::Message(1, 51, { 1 }), {}, {}, {}, nullptr));
	}

	SECTION("a DIRECT data consumer stays active when the association closes")
	{
		auto dataConsumer = CreateDataConsumer(&shared, DataConsumerId, &listener, { .type = Direct });

		// A DIRECT data consumer does not send over the association, so its closing must not stop
		// messages.
		dataConsumer->SctpAssociationClosed();

		REQUIRE(dataConsumer->IsActive());
		REQUIRE(Send(*dataConsumer, { 1 }).handed);
		REQUIRE(listener.messages.size() == 1);
	}

	SECTION("the size limit, with its warning, and the counters")
	{
		auto dataConsumer = CreateDataConsumer(
		  &shared, DataConsumerId, &listener, { .stream = StreamSpec{ .streamId = 6 } }, /*maxMessageSize*/ 4u);

		// Exactly 4 bytes with a limit of 4 passes; the fifth byte below is what makes a message
		// too long.
		auto result = Send(*dataConsumer, { 1, 2, 3, 4 });

		REQUIRE(result.handed);
		REQUIRE(result.queued);
		REQUIRE(listener.messages.size() == 1);
		REQUIRE(listener.messages[0].streamId == 6);
		REQUIRE(listener.messages[0].ppid == 51);
		REQUIRE(listener.messages[0].payload == Bytes{ 1, 2, 3, 4 });
		REQUIRE(listener.messages[0].withCallback);

		// The lambda stores into the outer result, which lets one call give both the warning text
		// and the outcome.
		const auto output = CaptureMessageWarnings([&]() { result = Send(*dataConsumer, { 1, 2, 3, 4, 5 }); });

		REQUIRE(!result.handed);
		REQUIRE(result.callbackCalled);
		REQUIRE(!result.queued);
		REQUIRE_THAT(
		  output,
		  Catch::Matchers::ContainsSubstring("message exceeds maxMessageSize value [maxMessageSize:4, len:5]"));
		// The refused message reached neither the listener nor the counters: still 1 message and 4
		// bytes, not 2 and 9.
		REQUIRE(listener.messages.size() == 1);
		REQUIRE(Stats(shared)->messages_sent() == 1);
		REQUIRE(Stats(shared)->bytes_sent() == 4);
	}

	SECTION("across a pipe the carried marks are the message's subchannels within the set")
	{
		struct Row
		{
			const char* description;
			// The data consumer's set. With { 1, 2 } and a message for { 2, 3, 2 }, the 3 is taken
			// out and { 2, 2 } is carried: the message's list is filtered, not turned into a set.
			// In the last row 5 is taken out and nothing is left, but the required 1 and the
			// ignored 4 still need a header, so the expected value is an empty list rather than an
			// absent one.
			Ids set;
			Ids subchannels;
			std::optional<uint16_t> required;
			std::optional<uint16_t> ignored;
			// Absent: no header expected.
			std::optional<Ids> carried;
		};

		// clang-format off
		const std::vector<Row> rows =
		{
			{ "filtered by the set, order and repeats kept", { 1, 2 }, { 2, 3, 2 }, std::nullopt, std::nullopt, Ids{ 2, 2 } },
			{ "no set: carried as given",                     {},       { 2, 3, 2 }, std::nullopt, std::nullopt, Ids{ 2, 3, 2 } },
			{ "nothing to carry",                             {},       {},          std::nullopt, std::nullopt, std::nullopt },
			{ "no subchannel within the set, required kept", { 1 },    { 5 },       1,            4,            Ids{} },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			INFO(row.description);

			// The listener is shared by the rows and index 0 is read below, so the message of the
			// row before has to go.
			listener.messages.clear();

			auto dataConsumer = CreateDataConsumer(
			  &shared, DataConsumerId, &listener, { .subchannels = row.set }, 262144u, /*transportIsPipe*/ true);

			REQUIRE(Send(*dataConsumer, { 0x68, 0x69 }, row.subchannels, row.required, row.ignored).handed);
			REQUIRE(listener.messages.size() == 1);

			// Decoding strips the header from the message it is given, so it works on a copy of
			// the recorded payload. The stream id and ppid play no part in these checks.
			RTC::SCTP::Message sent(1, 51, Bytes(listener.messages[0].payload));
			Ids ids;
			std::optional<uint16_t> required;
			std::optional<uint16_t> ignored;

			REQUIRE(RTC::SubchannelsCodec::DecodeSubchannels(sent, ids, required, ignored) == row.carried.has_value());
			// Holds with and without a header: where there is none, decoding returns false and
			// leaves the payload as it was.
			REQUIRE(PayloadOf(sent) == Bytes{ 0x68, 0x69 });

			if (row.carried.has_value())
			{
				REQUIRE(ids == row.carried.value());
				REQUIRE(required == row.required);
				REQUIRE(ignored == row.ignored);
			}
		}
	}

	SECTION("across a pipe a payload that looks like a header cannot forge marks")
	{
		auto dataConsumer =
		  CreateDataConsumer(&shared, DataConsumerId, &listener, {}, 262144u, /*transportIsPipe*/ true);
		// An endpoint's payload made to look like a header with subchannel 1
		// required.
		const Bytes forged{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2, 0x8e, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01 };

		// No marks are passed, so a required subchannel found on the far side could only come from
		// the payload.
		REQUIRE(Send(*dataConsumer, forged).handed);

		// What the far router does with it: strip one header, deliver the rest.
		RTC::SCTP::Message received(1, 51, Bytes(listener.messages.at(0).payload));
		Ids ids;
		std::optional<uint16_t> required;
		std::optional<uint16_t> ignored;

		// Decoding finds a header although there was nothing to carry: an empty one was put in
		// front because the payload itself reads as a header. Only that one is stripped, so the 14
		// forged bytes arrive whole, as data, and no subchannel is required.
		REQUIRE(RTC::SubchannelsCodec::DecodeSubchannels(received, ids, required, ignored));
		REQUIRE(ids.empty());
		REQUIRE(!required.has_value());
		REQUIRE(PayloadOf(received) == forged);
	}

	SECTION("across a pipe the limit applies to the encoded payload, which is what is counted")
	{
		// 10 header bytes + 2 ids + 2 payload bytes = 16.
		auto dataConsumer =
		  CreateDataConsumer(&shared, DataConsumerId, &listener, {}, /*maxMessageSize*/ 16u, /*transportIsPipe*/ true);

		// Each id takes two bytes, so this is 10 + 4 + 2 = 16, exactly the limit, and all 16 are
		// counted although the payload has 2.
		REQUIRE(Send(*dataConsumer, { 1, 2 }, { 7, 8 }).handed);
		REQUIRE(Stats(shared)->bytes_sent() == 16);

		// Fits alone, not once its header is in front.
		REQUIRE(Send(*dataConsumer, { 1, 2, 3 }).handed);
		// Three bytes without marks go out with no header and count as 3. With the two ids the
		// same payload becomes 10 + 4 + 3 = 17, one over the limit.
		REQUIRE(!Send(*dataConsumer, { 1, 2, 3 }, { 7, 8 }).handed);
		REQUIRE(Stats(shared)->messages_sent() == 2);
		// The 16 of the first message plus the 3 of the second; the refused one adds nothing.
		REQUIRE(Stats(shared)->bytes_sent() == 19);
	}
}

TEST_CASE("DataConsumer requests", "[dataconsumer]")
{
	TestShared shared([]() { return nowMs; });
	mocks::MockDataConsumerListener listener;

	SECTION("buffered amount, threshold and send on an SCTP data consumer")
	{
		auto dataConsumer = CreateDataConsumer(
		  &shared, DataConsumerId, &listener, { .stream = StreamSpec{ .streamId = 9 } }, /*maxMessageSize*/ 8u);

		// Set after the data consumer was created, so the reply shows that the amount is read when
		// asked for and not kept from creation.
		listener.bufferedAmount = 4242;

		auto response = shared.Request(Method::DATACONSUMER_GET_BUFFERED_AMOUNT, DataConsumerId);

		REQUIRE(response->accepted());
		REQUIRE(response->body_as_DataConsumer_GetBufferedAmountResponse()->buffered_amount() == 4242);

		response = shared.Request(
		  Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD,
		  DataConsumerId,
		  FBS::Request::Body::DataConsumer_SetBufferedAmountLowThresholdRequest,
		  [](flatbuffers::FlatBufferBuilder& fbb)
		  { return FBS::DataConsumer::CreateSetBufferedAmountLowThresholdRequest(fbb, 777).Union(); });

		REQUIRE(response->accepted());
		// The threshold is passed on to the listener, once and with its value unchanged.
		REQUIRE(listener.thresholdsSet == std::vector<uint32_t>{ 777 });

		// Sent: the reply carries the buffered amount after the send.
		response = SendRequest(shared, Bytes{ 1, 2, 3, 4, 5, 6, 7, 8 }, 53);

		REQUIRE(response->accepted());
		REQUIRE(response->body_as_DataConsumer_SendResponse()->buffered_amount() == 4242);
		REQUIRE(listener.messages.size() == 1);
		REQUIRE(listener.messages[0].streamId == 9);
		REQUIRE(listener.messages[0].ppid == 53);
		// Eight bytes with a limit of 8: a request, too, may use the limit in full.
		REQUIRE(listener.messages[0].payload.size() == 8);

		// The send buffer is full: the error, and event 25 from the transport's
		// report.
		listener.sendOutcome = Outcome::SEND_BUFFER_FULL;
		response             = SendRequest(shared, Bytes{ 1 });

		// The error field tells the kind and the reason gives the text. A failed send is an
		// "Error", while a request that is refused as invalid is a "TypeError", as the next
		// sections check.
		REQUIRE(response->error()->str() == "Error");
		REQUIRE(ErrorOf(response) == "sctpsendbufferfull");
		REQUIRE(shared.CountNotifications(Event::DATACONSUMER_SCTP_SENDBUFFER_FULL) == 1);

		// A failure other than a full buffer has a text of its own, so that a host can tell the
		// two apart.
		listener.sendOutcome = Outcome::FAILED;

		REQUIRE(ErrorOf(SendRequest(shared, Bytes{ 1 })) == "message send failed");

		// Paused: refused before the transport sees it.
		listener.sendOutcome = Outcome::SENT;

		REQUIRE(shared.Request(Method::DATACONSUMER_PAUSE, DataConsumerId)->accepted());
		REQUIRE(ErrorOf(SendRequest(shared, Bytes{ 1 })) == "message send failed");
		// The three are the 8 byte message, the one that met the full buffer and the one that
		// failed: the mock records a message whatever its outcome. The paused one is missing
		// because it did not get that far.
		REQUIRE(listener.messages.size() == 3);
		REQUIRE(shared.Request(Method::DATACONSUMER_RESUME, DataConsumerId)->accepted());
		// Empty data is valid. Leaving the data out is what gets refused, as the next section
		// shows.
		REQUIRE(SendRequest(shared, Bytes{})->accepted());

		// Pause and resume emit nothing.
		REQUIRE(shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_PAUSE) == 0);
		// These two events tell of the data producer's state, which the data consumer's own pause
		// and resume do not touch.
		REQUIRE(shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_RESUME) == 0);
	}

	SECTION("refused requests answer a TypeError and change nothing")
	{
		// Kept in a variable though it is not used again: requests reach the data consumer only
		// while it lives.
		auto sctp = CreateDataConsumer(
		  &shared, DataConsumerId, &listener, { .subchannels = Ids{ 1 } }, /*maxMessageSize*/ 4u);

		// Sends the given method with an add subchannel body. A body is present but of another
		// type, so a handler that only looked for a missing body would read the wrong table.
		const auto withWrongBody = [&](Method method)
		{
			return shared.Request(
			  method,
			  DataConsumerId,
			  FBS::Request::Body::DataConsumer_AddSubchannelRequest,
			  [](flatbuffers::FlatBufferBuilder& fbb)
			  { return FBS::DataConsumer::CreateAddSubchannelRequest(fbb, 5).Union(); });
		};

		struct Row
		{
			const char* description;
			// A function rather than a response, so that each request is made when its row runs
			// and not while the table is being built.
			std::function<const FBS::Response::Response*()> request;
			std::string error;
		};

		// clang-format off
		const std::vector<Row> rows =
		{
			{ "threshold without body",   [&]() { return shared.Request(Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD, DataConsumerId); }, "missing or wrong request body" },
			{ "threshold, another body",  [&]() { return withWrongBody(Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD); },                  "missing or wrong request body" },
			{ "send without body",        [&]() { return SendRequest(shared, std::nullopt, 0, false); },                                            "missing or wrong request body" },
			{ "send without data",        [&]() { return SendRequest(shared, std::nullopt); },                                                      "missing data" },
			{ "send over the limit",      [&]() { return SendRequest(shared, Bytes{ 1, 2, 3, 4, 5 }); },
			  "given message exceeds maxMessageSize value [maxMessageSize:4, len:5]" },
			{ "setSubchannels, no body",  [&]() { return shared.Request(Method::DATACONSUMER_SET_SUBCHANNELS, DataConsumerId); },                    "missing or wrong request body" },
			{ "setSubchannels, no list",  [&]() { return shared.Request(Method::DATACONSUMER_SET_SUBCHANNELS, DataConsumerId,
			                                        FBS::Request::Body::DataConsumer_SetSubchannelsRequest,
			                                        [](flatbuffers::FlatBufferBuilder& fbb) { return FBS::DataConsumer::CreateSetSubchannelsRequest(fbb).Union(); }); },
			  "missing subchannels" },
			{ "setSubchannels, another body", [&]() { return withWrongBody(Method::DATACONSUMER_SET_SUBCHANNELS); },                                 "missing or wrong request body" },
			{ "addSubchannel, no body",   [&]() { return shared.Request(Method::DATACONSUMER_ADD_SUBCHANNEL, DataConsumerId); },                     "missing or wrong request body" },
			{ "removeSubchannel, no body", [&]() { return shared.Request(Method::DATACONSUMER_REMOVE_SUBCHANNEL, DataConsumerId); },                 "missing or wrong request body" },
			{ "removeSubchannel, another body", [&]() { return withWrongBody(Method::DATACONSUMER_REMOVE_SUBCHANNEL); },                            "missing or wrong request body" },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			INFO(row.description);

			const auto* response = row.request();

			REQUIRE(response->error()->str() == "TypeError");
			REQUIRE(ErrorOf(response) == row.error);
		}

		// Checked once, after all the rows. An effect of any of them would show here, such as the
		// 5 in the wrong bodies ending up in the set.
		REQUIRE(listener.thresholdsSet.empty());
		REQUIRE(listener.messages.empty());
		REQUIRE(ToIds(Dump(shared)->subchannels()) == Ids{ 1 });

		// Another method is an error of its own.
		const auto* response = shared.Request(Method::DATAPRODUCER_DUMP, DataConsumerId);

		// An unknown method is not a TypeError: the body is not at fault, the method is.
		REQUIRE(response->error()->str() == "Error");
		REQUIRE(ErrorOf(response) == "unknown method 'dataProducer.dump'");
	}

	SECTION("a DIRECT data consumer refuses the SCTP requests and serves the others")
	{
		auto direct = CreateDataConsumer(&shared, DataConsumerId, &listener, { .type = Direct });

		// The type is checked ahead of the body: the threshold request goes out with no body, and
		// yet the answer is about the type and not about the missing body.
		for (const auto method :
		     { Method::DATACONSUMER_GET_BUFFERED_AMOUNT,
		       Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD,
		       Method::DATACONSUMER_SEND })
		{
			// Send is given a valid body, so that nothing but the type can be the cause of its
			// refusal.
			const auto* response = method == Method::DATACONSUMER_SEND ? SendRequest(shared, Bytes{ 1 })
			                                                          : shared.Request(method, DataConsumerId);

			REQUIRE(response->error()->str() == "TypeError");
			REQUIRE(ErrorOf(response) == "invalid DataConsumer type");
		}

		REQUIRE(listener.messages.empty());
		REQUIRE(listener.thresholdsSet.empty());

		for (const auto method :
		     { Method::DATACONSUMER_DUMP,
		       Method::DATACONSUMER_GET_STATS,
		       Method::DATACONSUMER_PAUSE,
		       Method::DATACONSUMER_RESUME })
		{
			REQUIRE(shared.Request(method, DataConsumerId)->accepted());
		}

		// Subchannels don't depend on SCTP, so adding 8 to the empty set works and answers { 8 }.
		REQUIRE(
		  ToIds(SubchannelRequest(shared, Method::DATACONSUMER_ADD_SUBCHANNEL, { 8 })
		          ->body_as_DataConsumer_AddSubchannelResponse()
		          ->subchannels()) == Ids{ 8 });
	}

	SECTION("subchannel requests answer the whole set in its order")
	{
		auto dataConsumer = CreateDataConsumer(&shared, DataConsumerId, &listener, {});

		// The three helpers return the list from the reply itself. A refused request or a reply
		// without the list therefore shows up as a mismatch and not as an empty set.
		const auto set = [&](const Ids& values)
		{
			return ToIds(SubchannelRequest(shared, Method::DATACONSUMER_SET_SUBCHANNELS, values)
			               ->body_as_DataConsumer_SetSubchannelsResponse()
			               ->subchannels());
		};
		const auto add = [&](uint16_t value)
		{
			return ToIds(SubchannelRequest(shared, Method::DATACONSUMER_ADD_SUBCHANNEL, { value })
			               ->body_as_DataConsumer_AddSubchannelResponse()
			               ->subchannels());
		};
		const auto remove = [&](uint16_t value)
		{
			return ToIds(SubchannelRequest(shared, Method::DATACONSUMER_REMOVE_SUBCHANNEL, { value })
			               ->body_as_DataConsumer_RemoveSubchannelResponse()
			               ->subchannels());
		};

		// Removing from an empty set is not an error; the reply is just the empty set.
		REQUIRE(remove(1).empty());
		REQUIRE(set({ 3, 3, 1 }) == Ids{ 3, 1 });
		// Set replaces what was there: nothing of { 3, 1 } is left.
		REQUIRE(set({ 4, 5 }) == Ids{ 4, 5 });
		REQUIRE(add(6) == Ids{ 4, 5, 6 });
		// Adding a value that is already there changes neither the contents nor the order, and
		// removing one that isn't there does nothing either.
		REQUIRE(add(5) == Ids{ 4, 5, 6 });
		REQUIRE(remove(9) == Ids{ 4, 5, 6 });
		// The last value takes the removed one's place.
		REQUIRE(remove(4) == Ids{ 6, 5 });
		// The dump gives the same order as the replies: from { 4, 5, 6 }, 6 moved to the front and
		// 5 stayed second.
		REQUIRE(ToIds(Dump(shared)->subchannels()) == Ids{ 6, 5 });
		REQUIRE(set({}).empty());

		// The filter follows the set.
		REQUIRE(!dataConsumer->VerifySubchannels({ 5 }, std::nullopt, std::nullopt));
		// After the set was emptied a message for 5 is refused; adding 5 lets the same message
		// through on the existing data consumer, with no need to create it anew.
		REQUIRE(add(5) == Ids{ 5 });
		REQUIRE(dataConsumer->VerifySubchannels({ 5 }, std::nullopt, std::nullopt));
	}
}

TEST_CASE("DataConsumer events", "[dataconsumer]")
{
	TestShared shared([]() { return nowMs; });
	mocks::MockDataConsumerListener listener;
	auto dataConsumer = CreateDataConsumer(&shared, DataConsumerId, &listener, {});

	SECTION("data producer pause and resume are told once per change")
	{
		// It starts out with the data producer not paused, so this resume is no change and must
		// not be told to the host.
		dataConsumer->DataProducerResumed();

		REQUIRE(shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_RESUME) == 0);

		dataConsumer->DataProducerPaused();
		// The second call finds the flag already set and adds no event, which leaves the count at
		// 1. The same goes for the two resumes below.
		dataConsumer->DataProducerPaused();

		REQUIRE(shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_PAUSE) == 1);
		REQUIRE(dataConsumer->IsDataProducerPaused());
		REQUIRE(Dump(shared)->data_producer_paused());

		dataConsumer->DataProducerResumed();
		dataConsumer->DataProducerResumed();

		REQUIRE(shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_RESUME) == 1);
		REQUIRE(dataConsumer->IsActive());

		const auto notifications = shared.GetNotifications(Event::DATACONSUMER_DATAPRODUCER_PAUSE);

		REQUIRE(notifications[0]->handler_id()->str() == DataConsumerId);
		// The event has no body: the handler id and the event say all there is to tell.
		REQUIRE(notifications[0]->body_type() == FBS::Notification::Body::NONE);
	}

	SECTION("send buffer full and buffered amount low")
	{
		// These two calls only pass news on to the host. Each gives one event, and the low one
		// carries the amount it was called with.
		dataConsumer->SctpSendBufferFull();
		dataConsumer->SctpBufferedAmountLow(1234);

		REQUIRE(shared.CountNotifications(Event::DATACONSUMER_SCTP_SENDBUFFER_FULL) == 1);

		const auto low = shared.GetNotifications(Event::DATACONSUMER_BUFFERED_AMOUNT_LOW);

		REQUIRE(low.size() == 1);
		REQUIRE(low[0]->handler_id()->str() == DataConsumerId);
		REQUIRE(low[0]->body_as_DataConsumer_BufferedAmountLowNotification()->buffered_amount() == 1234);
		// Neither changes the state.
		REQUIRE(dataConsumer->IsActive());
	}

	SECTION("data producer closed: event 28, then the listener destroys the data consumer")
	{
		// The listener destroys the data consumer from inside its own DataProducerClosed(). That
		// call is still running when this returns, so it must not touch the object after telling
		// the listener.
		listener.onDataProducerClosed = [&](RTC::DataConsumer* closed)
		{
			REQUIRE(closed == dataConsumer.get());
			REQUIRE(closed->IsDataProducerClosed());
			// The closed state is set before the listener is told, so a listener that asks sees an
			// inactive data consumer.
			REQUIRE(!closed->IsActive());
			// The event went out before the listener was told.
			REQUIRE(shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_CLOSE) == 1);

			dataConsumer.reset();
		};

		dataConsumer->DataProducerClosed();

		// Read from the listener, as the data consumer no longer exists at this point. The count
		// of 1 also proves that the checks inside the callback did run.
		REQUIRE(listener.dataProducerClosedCount == 1);
		REQUIRE(dataConsumer == nullptr);
		// Its id is free again, so a late request from the host finds no handler instead of a
		// destroyed one.
		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(DataConsumerId) == nullptr);
	}
}
