/*
 * Drives the RtpObserver base class through channel requests and direct calls, using an observer
 * that logs each hook and a router double that logs each relation. A request goes by observer id
 * to the registered handler, which checks the body, has the router look up the producer, calls the
 * observer's hook and then tells the router. The tests compare both logs and the response, so they
 * show what ran, in which order, and what a rejected request left untouched. The last test pins
 * the schema numbers at compile time.
 */
#include "FBS/activeSpeakerObserver_generated.h"
#include "FBS/audioLevelObserver_generated.h"
#include "FBS/notification_generated.h"
#include "FBS/request_generated.h"
#include "FBS/rtpObserver_generated.h"
#include "RTC/RtpObserver.hpp"
#include "RTC/TestRtpObserverHelpers.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <string>
#include <vector>

using namespace prodconsTest;
using namespace observerTest;

namespace
{
	// The clock that the shared doubles read through a lambda; nothing here advances it.
	uint64_t nowMs{ 1000000u };

	const std::string ObserverId{ "rtpObserverId" };

	// An observer that records what the base calls on it, and refuses
	// producers whose id starts with "refused".
	class RecordingObserver : public RTC::RtpObserver
	{
	public:
		RecordingObserver(SharedInterface* shared, RTC::RtpObserver::Listener* listener)
		  : RTC::RtpObserver(shared, ObserverId, listener)
		{
			// Makes requests sent to this id reach the observer; without it shared.Request() would
			// have no handler to address. The base constructor has already run, so the id is set.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, nullptr);
		}
		~RecordingObserver() override
		{
			// The registrator was given a raw pointer, which must not stay behind once the
			// observer is gone.
			this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
		}

	public:
		void AddProducer(RTC::Producer* producer) override
		{
			// Searching backwards from position 0 can only match at the start, so this is a prefix
			// test. The throw comes before the log entry, which is why a refused producer leaves
			// no "add" in calls.
			if (producer->GetId().rfind("refused", 0) == 0)
			{
				SV_THROW_TYPE_ERROR("not an audio Producer");
			}

			this->calls.push_back("add " + producer->GetId());
		}
		void RemoveProducer(RTC::Producer* producer) override
		{
			this->calls.push_back("remove " + producer->GetId());
		}
		void ReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void ProducerPaused(RTC::Producer* /*producer*/) override
		{
		}
		void ProducerResumed(RTC::Producer* /*producer*/) override
		{
		}

	protected:
		void Paused() override
		{
			this->calls.emplace_back("paused");
		}
		void Resumed() override
		{
			this->calls.emplace_back("resumed");
		}

	public:
		std::vector<std::string> calls;
	};

	void RequireAccepted(const FBS::Response::Response* response)
	{
		// The reason may be null, as a string is optional in FlatBuffers, so an empty text stands
		// in. INFO shows it only if the check below fails.
		INFO((response->reason() ? response->reason()->str() : std::string()));
		REQUIRE(response->accepted());
	}
} // namespace

TEST_CASE("RTP observer: pause and resume call the hooks only on a change", "[rtpobserver]")
{
	// Declared before the observer, whose destructor still uses it: locals are destroyed in
	// reverse order.
	TestShared shared([]() { return nowMs; });
	RouterDouble router(&shared);
	RecordingObserver observer(&shared, &router);

	struct Step
	{
		Method method;
		bool paused;
		std::vector<std::string> calls;
	};

	// Each step's expected state and the hook calls accumulated so far.
	const std::vector<Step> steps{
		{ Method::RTPOBSERVER_RESUME, false, {} },
		{ Method::RTPOBSERVER_PAUSE, true, { "paused" } },
		{ Method::RTPOBSERVER_PAUSE, true, { "paused" } },
		{ Method::RTPOBSERVER_RESUME, false, { "paused", "resumed" } },
		{ Method::RTPOBSERVER_RESUME, false, { "paused", "resumed" } },
	};

	// The lists are cumulative, so a repeated request passes only if it adds nothing. The second
	// pause, for example, still expects the single "paused".
	for (size_t i = 0u; i < steps.size(); ++i)
	{
		INFO("step " << i);

		RequireAccepted(shared.Request(steps[i].method, ObserverId));
		REQUIRE(observer.IsPaused() == steps[i].paused);
		REQUIRE(observer.calls == steps[i].calls);
	}

	// The same flag logic for callers other than the channel.
	observer.Pause();
	// Already paused, so this call adds nothing: three calls extend the log by two entries.
	observer.Pause();
	observer.Resume();
	REQUIRE(
	  observer.calls == std::vector<std::string>{ "paused", "resumed", "paused", "resumed" });
}

TEST_CASE("RTP observer: add and remove a producer tell the router after the observer", "[rtpobserver]")
{
	TestShared shared([]() { return nowMs; });
	RouterDouble router(&shared);
	RecordingObserver observer(&shared, &router);

	router.AddProducer("p1");
	router.AddProducer("refused1");

	RequireAccepted(AddProducer(shared, ObserverId, "p1"));
	RequireAccepted(RemoveProducer(shared, ObserverId, "p1"));
	// A producer of the router never added is still accepted: the observer
	// decides what removing it means.
	RequireAccepted(RemoveProducer(shared, ObserverId, "refused1"));

	REQUIRE(observer.calls == std::vector<std::string>{ "add p1", "remove p1", "remove refused1" });
	// The router is told about "-refused1" although it never saw "+refused1", because the base
	// does not track which producers were added.
	REQUIRE(router.relations == std::vector<std::string>{ "+p1", "-p1", "-refused1" });

	SECTION("a refusal by the observer travels out and the router is not told")
	{
		const auto* response = AddProducer(shared, ObserverId, "refused1");

		REQUIRE(!response->accepted());
		REQUIRE(response->error()->str() == "TypeError");
		REQUIRE(response->reason()->str() == "not an audio Producer");
		// Still the three relations from above: the exception leaves the handler before the router
		// is notified.
		REQUIRE(router.relations.size() == 3u);
	}
}

TEST_CASE("RTP observer: malformed or misaddressed requests change nothing", "[rtpobserver]")
{
	TestShared shared([]() { return nowMs; });
	RouterDouble router(&shared);
	RecordingObserver observer(&shared, &router);

	router.AddProducer("p1");

	const auto addBody = [](const char* producerId)
	{
		// The pointer is captured by value because the body is built later, when addBody has
		// already returned. A null id leaves the field out of the table, which gives the "missing
		// producerId" rows.
		return [producerId](flatbuffers::FlatBufferBuilder& builder)
		{ return FBS::RtpObserver::CreateAddProducerRequestDirect(builder, producerId).Union(); };
	};
	const auto removeBody = [](const char* producerId)
	{
		return [producerId](flatbuffers::FlatBufferBuilder& builder)
		{ return FBS::RtpObserver::CreateRemoveProducerRequestDirect(builder, producerId).Union(); };
	};

	using BodyType = FBS::Request::Body;

	struct Row
	{
		const char* name;
		Method method;
		// Has to name the table that body builds: Union() drops the type from the offset, so the
		// reader relies on this tag alone.
		BodyType bodyType;
		channelTest::BodyFn body;
		const char* error;
		std::string reason;
	};

	// The rows stop at successive stages: an unknown method, a wrong or absent body, an absent
	// producer id, and a lookup that fails in the router double. Each stage lies before the
	// observer's hook. In the last row the body is well formed and names a known producer, yet the
	// method still decides.
	const std::vector<Row> rows{
		{ "add without body",
		  Method::RTPOBSERVER_ADD_PRODUCER,
		  BodyType::NONE,
		  {},
		  "TypeError",
		  "missing or wrong request body" },
		{ "add with the remove body",
		  Method::RTPOBSERVER_ADD_PRODUCER,
		  BodyType::RtpObserver_RemoveProducerRequest,
		  removeBody("p1"),
		  "TypeError",
		  "missing or wrong request body" },
		{ "add without producer id",
		  Method::RTPOBSERVER_ADD_PRODUCER,
		  BodyType::RtpObserver_AddProducerRequest,
		  addBody(nullptr),
		  "TypeError",
		  "missing producerId" },
		{ "add of an unknown producer",
		  Method::RTPOBSERVER_ADD_PRODUCER,
		  BodyType::RtpObserver_AddProducerRequest,
		  addBody("nope"),
		  "NotFoundError",
		  "Producer not found" },
		{ "remove without body",
		  Method::RTPOBSERVER_REMOVE_PRODUCER,
		  BodyType::NONE,
		  {},
		  "TypeError",
		  "missing or wrong request body" },
		{ "remove with the add body",
		  Method::RTPOBSERVER_REMOVE_PRODUCER,
		  BodyType::RtpObserver_AddProducerRequest,
		  addBody("p1"),
		  "TypeError",
		  "missing or wrong request body" },
		{ "remove without producer id",
		  Method::RTPOBSERVER_REMOVE_PRODUCER,
		  BodyType::RtpObserver_RemoveProducerRequest,
		  removeBody(nullptr),
		  "TypeError",
		  "missing producerId" },
		{ "remove of an unknown producer",
		  Method::RTPOBSERVER_REMOVE_PRODUCER,
		  BodyType::RtpObserver_RemoveProducerRequest,
		  removeBody("nope"),
		  "NotFoundError",
		  "Producer not found" },
		{ "a transport method",
		  Method::TRANSPORT_DUMP,
		  BodyType::NONE,
		  {},
		  "Error",
		  "unknown method 'transport.dump'" },
		{ "a producer method with a body",
		  Method::PRODUCER_PAUSE,
		  BodyType::RtpObserver_AddProducerRequest,
		  addBody("p1"),
		  "Error",
		  "unknown method 'producer.pause'" },
	};

	// The unpaused round must come first, since nothing resumes the observer between rounds.
	for (const bool paused : { false, true })
	{
		if (paused)
		{
			observer.Pause();
		}

		// Taken after Pause(), which has itself logged "paused" in the second round.
		const auto callsBefore = observer.calls;

		for (const auto& row : rows)
		{
			INFO(row.name << (paused ? " (paused)" : ""));

			const auto* response = shared.Request(row.method, ObserverId, row.bodyType, row.body);

			REQUIRE(!response->accepted());
			REQUIRE(response->error()->str() == row.error);
			REQUIRE(response->reason()->str() == row.reason);
			REQUIRE(observer.calls == callsBefore);
			REQUIRE(observer.IsPaused() == paused);
			REQUIRE(router.relations.empty());
		}
	}
}

// A host builds these tables with its own code from the field and member
// numbers; a reordered schema would silently break it.
TEST_CASE("RTP observer schema numbers", "[rtpobserver]")
{
	using RB = FBS::Request::Body;
	using NB = FBS::Notification::Body;
	using E  = FBS::Notification::Event;

	// A union member's number follows from its place in the schema, so inserting one before it
	// shifts it and stops the build here.
	STATIC_REQUIRE(static_cast<int>(RB::RtpObserver_AddProducerRequest) == 38);
	STATIC_REQUIRE(static_cast<int>(RB::RtpObserver_RemoveProducerRequest) == 39);
	STATIC_REQUIRE(FBS::RtpObserver::AddProducerRequest::VT_PRODUCERID == 4);
	STATIC_REQUIRE(FBS::RtpObserver::RemoveProducerRequest::VT_PRODUCERID == 4);

	STATIC_REQUIRE(FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions::VT_INTERVAL == 4);
	STATIC_REQUIRE(FBS::ActiveSpeakerObserver::DominantSpeakerNotification::VT_PRODUCERID == 4);
	STATIC_REQUIRE(static_cast<int>(NB::ActiveSpeakerObserver_DominantSpeakerNotification) == 22);
	STATIC_REQUIRE(static_cast<int>(E::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER) == 30);

	// Field offsets start at 4 and grow by 2 for each field, so maxEntries, threshold and interval
	// sit at 4, 4 + 2 = 6 and 4 + 4 = 8. Swapping two fields would swap their offsets.
	STATIC_REQUIRE(FBS::AudioLevelObserver::AudioLevelObserverOptions::VT_MAXENTRIES == 4);
	STATIC_REQUIRE(FBS::AudioLevelObserver::AudioLevelObserverOptions::VT_THRESHOLD == 6);
	STATIC_REQUIRE(FBS::AudioLevelObserver::AudioLevelObserverOptions::VT_INTERVAL == 8);
	STATIC_REQUIRE(FBS::AudioLevelObserver::Volume::VT_PRODUCERID == 4);
	STATIC_REQUIRE(FBS::AudioLevelObserver::Volume::VT_VOLUME == 6);
	STATIC_REQUIRE(FBS::AudioLevelObserver::VolumesNotification::VT_VOLUMES == 4);
	STATIC_REQUIRE(static_cast<int>(NB::AudioLevelObserver_VolumesNotification) == 23);
	STATIC_REQUIRE(static_cast<int>(E::AUDIOLEVELOBSERVER_SILENCE) == 31);
	STATIC_REQUIRE(static_cast<int>(E::AUDIOLEVELOBSERVER_VOLUMES) == 32);
}
