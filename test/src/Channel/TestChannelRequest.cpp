// Checks how a request frame sent to the worker channel turns into a reply: which fields the reply
// carries, how handler errors come back, and how worker.updateSettings alters the log settings.
// Most cases build a frame with RequestFrame, push it through a Host with roundTrip and let a
// TestWorker on the host's channel answer, with the handler id in the frame selecting the outcome.
// Another case skips the host and constructs ChannelRequest directly on an unconnected channel.
// The static ChannelRequest::bufferBuilder and Settings::configuration outlive a single check, so
// the builder is expected to be empty after a reply and a guard restores the settings.
#define SV_CLASS "TestChannelRequest"

#include "Channel/ChannelNotifier.hpp"
#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "Channel/ChannelTestHost.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <string>

using namespace channelTest;

namespace
{
	std::unique_ptr<Host> makeHost(const std::string& mode)
	{
		// Anything but "fd" gives the callback host, so a new mode needs its own branch here
		// before it is added to a GENERATE list.
		if (mode == "fd")
		{
			return std::make_unique<PipeHost>();
		}

		return std::make_unique<CallbackHost>();
	}

	std::string str(const flatbuffers::String* s)
	{
		// The marker lets an absent field be compared with == and keeps it apart from a present
		// but empty string, which comes out as "".
		return s ? s->str() : std::string("(absent)");
	}

	// Sends one request and waits for the one response it must get.
	const FBS::Response::Response* roundTrip(Host& host, const Bytes& frame)
	{
		// Taken before sending, so that a reply delivered at any point from here on counts as new.
		const size_t before = host.received.size();

		host.SendFrame(frame);

		REQUIRE(host.RunUntil([&]() { return host.received.size() > before; }));
		// The wait above only asks for more than before, so two replies arriving in one turn would
		// satisfy it; the exact count catches them.
		REQUIRE(host.received.size() == before + 1u);
		REQUIRE(host.received.back().IsValid());

		// The table is a view into the received message, not a copy, so it must not be used once
		// that message is gone.
		const auto* response = host.received.back().Response();

		REQUIRE(response);

		return response;
	}

	// Restores the thread's settings when a check changed them.
	struct SettingsGuard
	{
		// Copied when the guard is constructed, so the guard has to be declared before the first
		// change to the settings. A failed REQUIRE throws, and the destructor still puts the copy
		// back.
		Settings::Configuration saved{ Settings::configuration };

		~SettingsGuard()
		{
			Settings::configuration = this->saved;
		}
	};
} // namespace

// Runs once for each mode. The rows share one host and worker, so each row also shows that the
// reply before it, error or not, left the channel fit for another request.
TEST_CASE("Channel requests get exactly one response with their id", "[channel][request]")
{
	const std::string mode = GENERATE("fd", "callback");

	CAPTURE(mode);

	auto host = makeHost(mode);
	// Declared after the host and therefore destroyed first, while the channel it was given still
	// exists.
	TestWorker worker(host->GetChannel());

	struct Case
	{
		const char* what;
		uint32_t id;
		Method method;
		const char* handlerId;
		bool accepted;
		FBS::Response::Body bodyType;
		// Null here, as in reason, means the field must be missing from the reply; an empty string
		// would not match.
		const char* error;
		const char* reason;
	};

	// clang-format off
	const Case cases[] =
	{
		{ "accepted without body",     7,  Method::WORKER_CREATE_WEBRTCSERVER,    "accept",    true,  FBS::Response::Body::NONE,                                   nullptr,         nullptr                          },
		{ "accepted with a body",      8,  Method::WORKER_DUMP,                   "",          true,  FBS::Response::Body::Worker_DumpResponse,                    nullptr,         nullptr                          },
		{ "body of member 27",         9,  Method::DATACONSUMER_GET_BUFFERED_AMOUNT, "dc",     true,  FBS::Response::Body::DataConsumer_GetBufferedAmountResponse, nullptr,         nullptr                          },
		{ "SolvarienTypeError",        10, Method::ROUTER_DUMP,                   "typeError", false, FBS::Response::Body::NONE,                                   "TypeError",     "wrong type [x]"                 },
		{ "SolvarienNotFoundError",    11, Method::ROUTER_DUMP,                   "notFound",  false, FBS::Response::Body::NONE,                                   "NotFoundError", "nothing with id 42"             },
		{ "SolvarienError",            12, Method::ROUTER_DUMP,                   "error",     false, FBS::Response::Body::NONE,                                   "Error",         "it failed"                      },
		{ "unserved method",           13, Method::TRANSPORT_CONNECT,             "transport", false, FBS::Response::Body::NONE,                                   "Error",         "unknown method 'transport.connect'" },
		{ "handler threw mid-build",   14, Method::ROUTER_DUMP,                   "halfBuilt", false, FBS::Response::Body::NONE,                                   "TypeError",     "failed while building"          },
		{ "id 0",                      0,  Method::WORKER_GET_RESOURCE_USAGE,     "accept",    true,  FBS::Response::Body::NONE,                                   nullptr,         nullptr                          },
		{ "largest method id",         15, Method::RTPOBSERVER_REMOVE_PRODUCER,   "accept",    true,  FBS::Response::Body::NONE,                                   nullptr,         nullptr                          },
		{ "method id 68",              16, static_cast<Method>(68),               "accept",    false, FBS::Response::Body::NONE,                                   "Error",         "unknown method"                 },
		{ "method id 200",             17, static_cast<Method>(200),              "accept",    false, FBS::Response::Body::NONE,                                   "Error",         "unknown method"                 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		CAPTURE(c.what);

		// The worker's record grows over the rows, so each row is judged by what it adds: one
		// entry or none.
		const size_t seenBefore = worker.requests.size();
		const auto* response    = roundTrip(*host, RequestFrame(c.id, c.method, c.handlerId));

		REQUIRE(response->id() == c.id);
		// accepted() gives false for a missing field too, so this cannot tell a written false from
		// an absent one. The block after the loop checks that.
		REQUIRE(response->accepted() == c.accepted);
		REQUIRE(response->body_type() == c.bodyType);
		// Ties the two halves of the union together: a body table is there exactly when its type
		// is not NONE.
		REQUIRE((response->body() != nullptr) == (c.bodyType != FBS::Response::Body::NONE));
		REQUIRE(str(response->error()) == (c.error ? c.error : "(absent)"));
		REQUIRE(str(response->reason()) == (c.reason ? c.reason : "(absent)"));

		// An unknown method never reaches a handler.
		if (c.reason && std::string(c.reason) == "unknown method")
		{
			REQUIRE(worker.requests.size() == seenBefore);
		}
		else
		{
			// The "unserved method" row lands here as well. Its reason, "unknown method
			// 'transport.connect'", is not equal to the bare text, because that request has a
			// known name and does reach the worker.
			REQUIRE(worker.requests.size() == seenBefore + 1u);
			REQUIRE(worker.requests.back().id == c.id);
			REQUIRE(worker.requests.back().handlerId == c.handlerId);
		}

		// Every reply leaves the builder empty for the next one.
		REQUIRE(Channel::ChannelRequest::bufferBuilder.GetSize() == 0u);
	}

	// A rejection carries no accepted field at all, an acceptance no error.
	{
		const auto* response = roundTrip(*host, RequestFrame(20, Method::ROUTER_DUMP, "error"));

		// CheckField looks for the field itself instead of reading its value. The cast is needed
		// because generated tables inherit flatbuffers::Table privately.
		REQUIRE_FALSE(reinterpret_cast<const flatbuffers::Table*>(response)->CheckField(
		  FBS::Response::Response::VT_ACCEPTED));
	}

	// A request that its handler leaves unanswered gets nothing, and the
	// channel goes on with the next one.
	{
		host->SendFrame(RequestFrame(30, Method::ROUTER_DUMP, "silent"));
		host->SendFrame(RequestFrame(31, Method::ROUTER_DUMP, "accept"));

		// Taken after both sends, so this relies on SendFrame not delivering a reply by itself;
		// replies turn up while RunUntil turns the loop.
		const size_t before = host->received.size();

		REQUIRE(host->RunUntil([&]() { return host->received.size() > before; }));
		// A single new message with id 31 shows that request 30 drew no reply.
		REQUIRE(host->received.size() == before + 1u);
		REQUIRE(host->received.back().Response()->id() == 31u);
	}
}

TEST_CASE("Channel request names come from the method table", "[channel][request]")
{
	// clang-format off
	const std::pair<uint8_t, const char*> names[] =
	{
		{ 0,  "worker.dump"                },
		{ 2,  "worker.updateSettings"      },
		{ 3,  "worker.createWebRtcServer"  },
		{ 7,  "webRtcServer.dump"          },
		{ 20, "transport.connect"          },
		{ 24, "transport.restartIce"       },
		{ 36, "webRtcTransport.connect"    },
		{ 60, "dataConsumer.send"          },
		{ 67, "rtpObserver.removeProducer" },
	};
	// clang-format on

	CallbackHost host;
	TestWorker worker(host.GetChannel());

	for (const auto& [method, name] : names)
	{
		// Casts the raw number instead of using the enumerator, so a shift in the numbering shows
		// up as a wrong name: 20 has to come out as transport.connect. Whether the reply accepts
		// or rejects is of no interest here.
		roundTrip(host, RequestFrame(1, static_cast<Method>(method), "someone"));

		REQUIRE(worker.requests.back().methodName == name);
	}

	// Every number up to 67 has a name, none above.
	REQUIRE(Channel::Method2String.size() == 68u);

	// The counter is wider than the method number: a uint8_t would wrap from 255 to 0 and never
	// reach 256. Together with the size check this pins the keys to 0 to 67.
	for (unsigned int method{ 0u }; method < 256u; ++method)
	{
		CAPTURE(method);
		REQUIRE(
		  (Channel::Method2String.find(static_cast<Method>(method)) != Channel::Method2String.end()) ==
		  (method <= 67u));
	}
}

// Catch2 runs the body from the top for each SECTION, so each one gets a new channel and a new
// copy of the frame.
TEST_CASE("Channel request replies without the channel loop", "[channel][request]")
{
	// Requests addressed to an unconnected channel: replies are built and
	// dropped.
	Channel::ChannelSocket channel;
	const Bytes frame = RequestFrame(5, Method::WORKER_CREATE_ROUTER, "w");
	// FlatBuffers reads need aligned memory, which a byte buffer does not promise, so the frame is
	// copied into 8-byte words. The + 1u rounds up: 60 bytes get 60 / 8 + 1 = 8 words, and an
	// exact multiple of 8 gets a spare word.
	std::vector<uint64_t> aligned(frame.size() / 8u + 1u);

	std::memcpy(aligned.data(), frame.data(), frame.size());

	// The copy still has its length prefix, hence the size-prefixed accessor. The table points
	// into aligned, which has to outlive it.
	const auto* table =
	  FBS::Message::GetSizePrefixedMessage(aligned.data())->data_as_Request();

	SECTION("the request exposes the received fields")
	{
		Channel::ChannelRequest request(&channel, table);

		REQUIRE(request.id == 5u);
		REQUIRE(request.method == Method::WORKER_CREATE_ROUTER);
		REQUIRE(std::string(request.methodCStr) == "worker.createRouter");
		REQUIRE(request.handlerId == "w");
		// Pointer equality: the request refers to the caller's table, so the frame's storage must
		// stay alive as long as the request is used.
		REQUIRE(request.data == table);
		REQUIRE_FALSE(request.replied);
	}

	SECTION("a second reply is a failed assertion, not a second response")
	{
		Channel::ChannelRequest request(&channel, table);

		request.Accept();

		REQUIRE(request.replied);
		// The failed assertion surfaces as an exception, so the same request can be tried again
		// with the other forms of reply below.
		REQUIRE_THROWS_WITH(
		  request.Error("again"),
		  Catch::Matchers::ContainsSubstring("failed assertion `!this->replied`: request already replied"));
		REQUIRE_THROWS_WITH(
		  request.Accept(), Catch::Matchers::ContainsSubstring("request already replied"));

		auto result = FBS::Worker::CreateDumpResponse(Channel::ChannelRequest::bufferBuilder);

		REQUIRE_THROWS_WITH(
		  request.Accept(FBS::Response::Body::Worker_DumpResponse, result),
		  Catch::Matchers::ContainsSubstring("Channel::ChannelRequest::Accept() | failed assertion"));

		// No reply was sent with the body created above, and the builder is static, so it is
		// emptied by hand. Leftovers would reach later checks that expect a size of 0.
		Channel::ChannelRequest::bufferBuilder.Clear();
	}

	SECTION("an unknown method is refused by the constructor")
	{
		const Bytes unknown = RequestFrame(6, static_cast<Method>(99), "w");
		std::vector<uint64_t> storage(unknown.size() / 8u + 1u);

		std::memcpy(storage.data(), unknown.data(), unknown.size());

		const auto* unknownTable =
		  FBS::Message::GetSizePrefixedMessage(storage.data())->data_as_Request();

		REQUIRE_THROWS_AS(Channel::ChannelRequest(&channel, unknownTable), SolvarienError);
		// The exception names the number, while the reply a host gets for such a method has the
		// bare reason "unknown method".
		REQUIRE_THROWS_WITH(Channel::ChannelRequest(&channel, unknownTable), "unknown method '99'");
		REQUIRE(Channel::ChannelRequest::bufferBuilder.GetSize() == 0u);
	}
}

TEST_CASE("Channel request rejections", "[channel][request]")
{
	CallbackHost host;
	TestWorker worker(host.GetChannel());

	SECTION("a rejection without reason carries the error alone")
	{
		// Answered from a handler that rejects with a null reason.
		struct NullReasonWorker : public TestWorker
		{
			using TestWorker::TestWorker;

			// This worker is constructed on a channel that already has one, and the check relies
			// on the later worker being the one that gets the request.
			void HandleRequest(Channel::ChannelRequest* request) override
			{
				request->Error(nullptr);
			}
		} nullReasonWorker(host.GetChannel());

		const auto* response = roundTrip(host, RequestFrame(3, Method::ROUTER_DUMP, "r"));

		REQUIRE(str(response->error()) == "Error");
		REQUIRE(response->reason() == nullptr);
	}

	SECTION("a response the channel cannot carry becomes an error response")
	{
		// roundTrip accepts exactly one message, so the oversized reply must not come out beside
		// the error that replaces it.
		const auto* response = roundTrip(host, RequestFrame(44, Method::ROUTER_DUMP, "tooBig"));

		REQUIRE(response->id() == 44u);
		REQUIRE_FALSE(response->accepted());
		REQUIRE(response->body() == nullptr);
		REQUIRE(str(response->error()) == "Error");
		REQUIRE(str(response->reason()) == "response too big");
		REQUIRE(Channel::ChannelRequest::bufferBuilder.GetSize() == 0u);

		// The channel keeps working.
		REQUIRE(roundTrip(host, RequestFrame(45, Method::ROUTER_DUMP, "accept"))->accepted());
	}
}

TEST_CASE("worker.updateSettings changes the thread's log settings", "[channel][request][settings]")
{
	// Declared first, so it saves the settings before they are touched and restores them last,
	// after the worker and the host are gone.
	SettingsGuard guard;
	CallbackHost host;
	TestWorker worker(host.GetChannel());

	// A known start, with no level and the info tag alone, so that a kept tag and a cleared one
	// can be told apart.
	Settings::configuration.logLevel = LogLevel::LOG_NONE;
	Settings::configuration.logTags  = LogTags{};
	Settings::configuration.logTags.info = true;

	// Gives RequestFrame a callback instead of a finished body, because the body has to be built
	// inside the frame's own builder. A nullopt leaves the tags field out of the message, while an
	// empty vector writes a list of length 0.
	auto settingsBody = [](const char* level, std::optional<std::vector<std::string>> tags)
	{
		// Captured by value, since the callback runs after settingsBody has returned. The level is
		// still a bare pointer, so it must point at text that lives long enough, such as a
		// literal.
		return [level, tags](flatbuffers::FlatBufferBuilder& fbb) -> flatbuffers::Offset<void>
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> tagOffsets;

			if (tags)
			{
				for (const auto& tag : *tags)
				{
					// FlatBuffers does not allow a string to be created while a table is open, so
					// the strings are finished first and only their offsets go into the request.
					tagOffsets.push_back(fbb.CreateString(tag));
				}
			}

			return FBS::Worker::CreateUpdateSettingsRequestDirect(
			         fbb, level, tags ? &tagOffsets : nullptr)
			  .Union();
		};
	};
	const auto member = static_cast<uint8_t>(FBS::Request::Body::Worker_UpdateSettingsRequest);

	SECTION("an unknown level is a TypeError and changes nothing")
	{
		const auto* response = roundTrip(
		  host,
		  RequestFrame(
		    1, Method::WORKER_UPDATE_SETTINGS, "", member, settingsBody("LOUD", { { "rtp" } })));

		REQUIRE_FALSE(response->accepted());
		REQUIRE(str(response->error()) == "TypeError");
		// LOUD comes back as 'loud': the level is put in lower case before it is matched, so
		// "Warn" is accepted in the next section.
		REQUIRE(str(response->reason()) == "invalid value 'loud' for logLevel");
		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_NONE);
		REQUIRE(Settings::configuration.logTags.info);
		// rtp is a valid tag in the same request, yet it stays unset, because a bad level rejects
		// the whole body.
		REQUIRE_FALSE(Settings::configuration.logTags.rtp);
	}

	SECTION("level and tags are applied; unknown tags are ignored")
	{
		const auto* response = roundTrip(
		  host,
		  RequestFrame(
		    2,
		    Method::WORKER_UPDATE_SETTINGS,
		    "",
		    member,
		    settingsBody("Warn", { { "rtp", "bwe", "nonsense" } })));

		REQUIRE(response->accepted());
		REQUIRE(response->error() == nullptr);
		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_WARN);
		REQUIRE(Settings::configuration.logTags.rtp);
		REQUIRE(Settings::configuration.logTags.bwe);
		// The list replaces the earlier tags instead of adding to them: info was set before and is
		// not in the list.
		REQUIRE_FALSE(Settings::configuration.logTags.info);
		REQUIRE_FALSE(Settings::configuration.logTags.rtcp);
	}

	SECTION("an empty tag list clears the tags, the level stays")
	{
		// The vector type is spelled out because a plain {} would make an empty optional, which is
		// the case of the next section.
		const auto* response = roundTrip(
		  host,
		  RequestFrame(
		    3, Method::WORKER_UPDATE_SETTINGS, "", member, settingsBody(nullptr, std::vector<std::string>{})));

		REQUIRE(response->accepted());
		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_NONE);
		REQUIRE_FALSE(Settings::configuration.logTags.info);
	}

	SECTION("a body without fields changes nothing")
	{
		const auto* response = roundTrip(
		  host,
		  RequestFrame(4, Method::WORKER_UPDATE_SETTINGS, "", member, settingsBody(nullptr, std::nullopt)));

		REQUIRE(response->accepted());
		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_NONE);
		// An absent list keeps info, whereas the empty list in the section above clears it.
		REQUIRE(Settings::configuration.logTags.info);
	}

	SECTION("a missing or foreign body is a TypeError")
	{
		const auto* noBody = roundTrip(host, RequestFrame(5, Method::WORKER_UPDATE_SETTINGS, ""));

		REQUIRE(str(noBody->error()) == "TypeError");
		REQUIRE(str(noBody->reason()) == "missing UpdateSettingsRequest body");

		// The body type and the table agree with each other, so the frame is well formed; it is
		// the mismatch with the method that gets it refused.
		const auto* foreignBody = roundTrip(
		  host,
		  RequestFrame(
		    6,
		    Method::WORKER_UPDATE_SETTINGS,
		    "",
		    static_cast<uint8_t>(FBS::Request::Body::Worker_CreateRouterRequest),
		    [](flatbuffers::FlatBufferBuilder& fbb)
		    { return FBS::Worker::CreateCreateRouterRequest(fbb).Union(); }));

		REQUIRE(str(foreignBody->error()) == "TypeError");
		REQUIRE(Settings::configuration.logTags.info);
	}

	SECTION("another method reaching the settings handler is an Error")
	{
		struct SettingsOnlyWorker : public TestWorker
		{
			using TestWorker::TestWorker;

			void HandleRequest(Channel::ChannelRequest* request) override
			{
				// Goes straight to the settings handler. TestWorker itself answers worker.dump
				// with a dump response, so the request would not get here otherwise.
				Settings::HandleRequest(request);
			}
		} settingsOnlyWorker(host.GetChannel());

		const auto* response = roundTrip(host, RequestFrame(7, Method::WORKER_DUMP, ""));

		REQUIRE(str(response->error()) == "Error");
		REQUIRE(str(response->reason()) == "unknown method 'worker.dump'");
	}
}
