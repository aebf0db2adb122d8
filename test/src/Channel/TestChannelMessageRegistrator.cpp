// Checks the registry that maps ids to request and notification handlers, running the same cases
// on the real class and on its mock. Sections register and unregister empty handlers, then look
// them up by address and compare the id lists read back from a serialized dump. Together they pin
// down that a refused registration changes nothing, that the two kinds of handler are listed apart
// under one id, and how removals reorder the dump.
#define SV_CLASS "TestChannelMessageRegistrator"

#include "Channel/ChannelMessageRegistrator.hpp"
#include "SolvarienError.hpp"
#include "mocks/MockChannelMessageRegistrator.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <string>
#include <vector>

namespace
{
	class RequestHandler : public Channel::ChannelSocket::RequestHandler
	{
	public:
		// Left empty because the checks compare handler addresses and never deliver a request.
		void HandleRequest(Channel::ChannelRequest* /*request*/) override
		{
		}
	};

	class NotificationHandler : public Channel::ChannelSocket::NotificationHandler
	{
	public:
		void HandleNotification(Channel::ChannelNotification* /*notification*/) override
		{
		}
	};

	struct Dump
	{
		std::vector<std::string> requestIds;
		std::vector<std::string> notificationIds;
		// Tells lists that are present but empty from missing ones; both leave the id vectors
		// empty.
		bool bothPresent;
	};

	// Reads the registry through its FlatBuffers output, which is verified first because the
	// accessors do no bounds checks of their own.
	Dump dump(Channel::ChannelMessageRegistratorInterface& registrator)
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(registrator.FillBuffer(builder));

		flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());

		REQUIRE(verifier.VerifyBuffer<FBS::Worker::ChannelMessageHandlers>(nullptr));

		const auto* table =
		  flatbuffers::GetRoot<FBS::Worker::ChannelMessageHandlers>(builder.GetBufferPointer());
		Dump result{ {}, {}, table->channelRequestHandlers() && table->channelNotificationHandlers() };

		if (table->channelRequestHandlers())
		{
			for (const auto* id : *table->channelRequestHandlers())
			{
				// Copied as a std::string, since the table lives in the local builder's buffer.
				result.requestIds.push_back(id->str());
			}
		}

		if (table->channelNotificationHandlers())
		{
			for (const auto* id : *table->channelNotificationHandlers())
			{
				result.notificationIds.push_back(id->str());
			}
		}

		return result;
	}

	using Ids = std::vector<std::string>;
} // namespace

// The worker's registrator and its check double must behave alike.
TEMPLATE_TEST_CASE(
  "Channel message registrator",
  "[channel][registrator]",
  Channel::ChannelMessageRegistrator,
  mocks::Channel::MockChannelMessageRegistrator)
{
	// Catch2 runs the body anew for each section, so each starts with an empty registry.
	TestType registrator;
	RequestHandler req1;
	RequestHandler req2;
	NotificationHandler notif1;
	NotificationHandler notif2;

	SECTION("an empty registry finds nothing and dumps two empty lists")
	{
		REQUIRE(registrator.GetChannelRequestHandler("a") == nullptr);
		REQUIRE(registrator.GetChannelNotificationHandler("a") == nullptr);

		const auto d = dump(registrator);

		REQUIRE(d.bothPresent);
		REQUIRE(d.requestIds.empty());
		REQUIRE(d.notificationIds.empty());
	}

	SECTION("handlers of one id may come in one call or in two")
	{
		registrator.RegisterHandler("a", &req1, nullptr);
		// A null argument means no handler of that kind, so this call adds to "a" without
		// disturbing req1.
		registrator.RegisterHandler("a", nullptr, &notif1);
		registrator.RegisterHandler("b", &req2, &notif2);
		registrator.RegisterHandler("c", &req1, nullptr);

		REQUIRE(registrator.GetChannelRequestHandler("a") == &req1);
		REQUIRE(registrator.GetChannelNotificationHandler("a") == &notif1);
		REQUIRE(registrator.GetChannelRequestHandler("b") == &req2);
		REQUIRE(registrator.GetChannelNotificationHandler("b") == &notif2);
		REQUIRE(registrator.GetChannelNotificationHandler("c") == nullptr);

		const auto d = dump(registrator);

		REQUIRE(d.requestIds == Ids{ "a", "b", "c" });
		REQUIRE(d.notificationIds == Ids{ "a", "b" });
	}

	SECTION("a duplicate request handler is refused and changes nothing")
	{
		registrator.RegisterHandler("a", &req1, nullptr);

		REQUIRE_THROWS_AS(registrator.RegisterHandler("a", &req2, &notif1), SolvarienError);
		// The repeated call also shows that the first refusal left "a" taken.
		REQUIRE_THROWS_WITH(
		  registrator.RegisterHandler("a", &req2, &notif1), "Channel request handler with ID a already exists");
		REQUIRE(registrator.GetChannelRequestHandler("a") == &req1);
		// notif1 clashed with nothing, yet must not be stored once the request handler is refused.
		REQUIRE(registrator.GetChannelNotificationHandler("a") == nullptr);
	}

	SECTION("a duplicate notification handler is refused and undoes the request handler")
	{
		registrator.RegisterHandler("a", nullptr, &notif1);

		REQUIRE_THROWS_WITH(
		  registrator.RegisterHandler("a", &req1, &notif2),
		  "Channel notification handler with ID a already exists");
		// req1 was free to register, so its absence shows that both kinds are stored or neither.
		REQUIRE(registrator.GetChannelRequestHandler("a") == nullptr);
		REQUIRE(registrator.GetChannelNotificationHandler("a") == &notif1);
		REQUIRE(dump(registrator).requestIds.empty());
	}

	SECTION("null handlers, unknown ids and the empty id")
	{
		registrator.RegisterHandler("a", nullptr, nullptr);
		// Removing an unknown id must not throw.
		registrator.UnregisterHandler("never");

		REQUIRE(dump(registrator).requestIds.empty());

		registrator.RegisterHandler("", &req1, &notif1);

		REQUIRE(registrator.GetChannelRequestHandler("") == &req1);
		REQUIRE(dump(registrator).notificationIds == Ids{ "" });

		// One call removes both kinds of handler.
		registrator.UnregisterHandler("");

		REQUIRE(registrator.GetChannelRequestHandler("") == nullptr);
		REQUIRE(registrator.GetChannelNotificationHandler("") == nullptr);

		// Free again.
		registrator.RegisterHandler("", &req2, nullptr);
		REQUIRE(registrator.GetChannelRequestHandler("") == &req2);
	}

	SECTION("the dump follows the dense order: an erased entry takes the last one")
	{
		registrator.RegisterHandler("a", &req1, &notif1);
		registrator.RegisterHandler("b", &req1, &notif1);
		registrator.RegisterHandler("c", &req1, &notif1);

		// From a, b, c the last entry c moves into the slot of a, giving c, b in both lists.
		registrator.UnregisterHandler("a");

		auto d = dump(registrator);

		REQUIRE(d.requestIds == Ids{ "c", "b" });
		REQUIRE(d.notificationIds == Ids{ "c", "b" });

		registrator.RegisterHandler("d", &req2, nullptr);

		d = dump(registrator);

		REQUIRE(d.requestIds == Ids{ "c", "b", "d" });
		// d has no notification handler, so this list stays as it was.
		REQUIRE(d.notificationIds == Ids{ "c", "b" });

		// Removing the last entry moves nothing.
		registrator.UnregisterHandler("d");
		// With d gone from c, b, d, the entry b is last in turn, so c keeps its place.
		registrator.UnregisterHandler("b");

		REQUIRE(dump(registrator).requestIds == Ids{ "c" });
	}
}
