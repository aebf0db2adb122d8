/*
 * Checks the election of a dominant speaker at three depths: construction of the observer, the
 * scores of a single speaker, and whole elections driven by packets, pauses, removals and channel
 * requests. Time is the global nowMs, read by the shared double as its clock, so a check moves it
 * and fires the timers by hand. In the fixture Run does both while it feeds audio level packets to
 * the observer, and Announced reads back the collected notifications. Those lists are cumulative,
 * so ids elected during setup show up in later expectations.
 */
#include "RTC/ActiveSpeakerObserver.hpp"
#include "RTC/TestRtpObserverHelpers.hpp"
#include "SolvarienError.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_approx.hpp>
#include <catch2/catch_test_macros.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace prodconsTest;
using namespace observerTest;

namespace
{
	// The clock lambdas read this on every call, so assigning to it moves time at once. It
	// outlives a test case, hence the reset at the start of each one.
	uint64_t nowMs{ 1000000u };

	const std::string ObserverId{ "activeSpeakerObserverId" };

	// Volumes (-dBov) of the checks: a quiet background, and speech well above
	// it.
	constexpr uint8_t Background{ 70u };
	constexpr uint8_t Speech{ 20u };

	// Serialises the options and builds the observer from the table read back. Without an interval
	// the field stays out of the table; withOptions false passes a null table, which the
	// constructor must refuse.
	std::unique_ptr<RTC::ActiveSpeakerObserver> CreateObserver(
	  SharedInterface* shared,
	  RTC::RtpObserver::Listener* listener,
	  std::optional<uint16_t> interval,
	  bool withOptions = true)
	{
		flatbuffers::FlatBufferBuilder builder;
		FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptionsBuilder options(builder);

		if (interval.has_value())
		{
			options.add_interval(interval.value());
		}

		const auto* table = FinishAndRead(builder, options.Finish());

		return std::make_unique<RTC::ActiveSpeakerObserver>(
		  shared, ObserverId, listener, withOptions ? table : nullptr);
	}

	// An observer ticking every 100 ms, fed by producers of a router double,
	// all on the check's clock.
	struct Fixture
	{
		static constexpr uint16_t Interval{ 100u };

		Fixture()
		{
			// Run takes the phase of its ticks from 1000000, so the clock has to be back at that
			// value before a check begins.
			nowMs    = 1000000u;
			observer = CreateObserver(&shared, &router, Interval);
		}

		RTC::Producer* Add(const std::string& id)
		{
			auto* producer = this->router.AddProducer(id);

			this->observer->AddProducer(producer);

			return producer;
		}

		void Send(const std::string& id, uint8_t volume)
		{
			AudioLevelPacket packet(volume);

			this->observer->ReceiveRtpPacket(this->router.GetProducer(id), packet.Get());
		}

		// Advances the clock in 20 ms steps, each sending one packet of every
		// speaker given, and runs the observer's timer every interval.
		void Run(uint64_t durationMs, const std::map<std::string, uint8_t>& volumes = {})
		{
			// The bound is inclusive and a remainder below 20 ms is dropped: on a fresh fixture
			// Run(100) takes five steps and ticks on the fifth, while Run(80) takes four and never
			// ticks.
			for (uint64_t elapsed = 20u; elapsed <= durationMs; elapsed += 20u)
			{
				nowMs += 20u;

				// Packets go out before the timer of the same step, so that tick already counts
				// them. The map yields ids in sorted order, however a check wrote them.
				for (const auto& [id, volume] : volumes)
				{
					Send(id, volume);
				}

				// The phase comes from the clock, not from elapsed, so it carries over between
				// calls: after Run(80) the next Run ticks on its first step.
				if ((nowMs - 1000000u) % Interval == 0u)
				{
					this->shared.FireTimers(Interval);
				}
			}
		}

		// Producer ids of the dominant speaker notifications, oldest first.
		std::vector<std::string> Announced() const
		{
			std::vector<std::string> ids;

			for (const auto* notification :
			     this->shared.GetNotifications(Event::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER))
			{
				REQUIRE(notification->handler_id()->str() == ObserverId);

				const auto* body = notification->body_as_ActiveSpeakerObserver_DominantSpeakerNotification();

				REQUIRE(body);

				ids.push_back(body->producerId()->str());
			}

			return ids;
		}

		// Declared before the router and the observer, which are given pointers to it. The
		// observer comes last and is destroyed first, while both still exist.
		TestShared shared{ []() { return nowMs; } };
		RouterDouble router{ &shared };
		std::unique_ptr<RTC::ActiveSpeakerObserver> observer;
	};

	using Ids = std::vector<std::string>;
} // namespace

TEST_CASE("Active speaker observer: construction", "[activespeaker]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	RouterDouble router(&shared);

	SECTION("the interval is clamped to 100 to 5000 ms and arms a repeating timer")
	{
		struct Row
		{
			std::optional<uint16_t> given;
			uint16_t interval;
		};

		for (const auto& row : std::vector<Row>{
		       { std::nullopt, 100u }, { 0u, 100u }, { 50u, 100u }, { 100u, 100u }, { 1000u, 1000u }, { 5000u, 5000u }, { 6000u, 5000u } })
		{
			INFO("given " << (row.given ? std::to_string(*row.given) : "none"));

			auto observer = CreateObserver(&shared, &router, row.given);

			REQUIRE(observer->GetInterval() == row.interval);
			REQUIRE(shared.CountActiveTimers(row.interval) == 1u);
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ObserverId) == observer.get());
			REQUIRE(!shared.GetChannelMessageRegistrator()->GetChannelNotificationHandler(ObserverId));

			// Destroyed inside the loop because the next row uses the same id, and registering a
			// taken id throws.
			observer.reset();

			REQUIRE(shared.CountActiveTimers(row.interval) == 0u);
			REQUIRE(!shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ObserverId));
		}
	}

	SECTION("a failed construction leaves no timer and no registration behind")
	{
		REQUIRE_THROWS_AS(CreateObserver(&shared, &router, 300u, /*withOptions*/ false), SolvarienTypeError);
		REQUIRE(shared.CountActiveTimers(100u) == 0u);

		auto first = CreateObserver(&shared, &router, 300u);

		// The id belongs to the first observer. The failing one may undo nothing but its own work:
		// the one timer and the handler left must still be those of the first.
		REQUIRE_THROWS_AS(CreateObserver(&shared, &router, 300u), SolvarienError);
		REQUIRE(shared.CountActiveTimers(300u) == 1u);
		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ObserverId) == first.get());
	}
}

TEST_CASE("Active speaker observer: speaker scores", "[activespeaker]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	using Speaker = RTC::ActiveSpeakerObserver::Speaker;

	// Levels are 0 (silence) to 127; a background of 57 lets speech count from
	// level 67 on.
	SECTION("a write one second after the previous fills the whole ring")
	{
		Speaker speaker(&shared);

		speaker.LevelChanged(57u, nowMs);
		// The gap in time decides how many slots the new level covers, not the number of writes:
		// 1000 ms fills the ring, while 10 ms in the next section gives one slot. The first score
		// is the same in both, the other two are not.
		speaker.LevelChanged(107u, nowMs + 1000u);
		speaker.EvalActivityScores();

		REQUIRE(speaker.GetActivityScore(0u) == Catch::Approx(4.693539822839064));
		REQUIRE(speaker.GetActivityScore(1u) == Catch::Approx(113.35621026685233));
		REQUIRE(speaker.GetActivityScore(2u) == Catch::Approx(459.2183805926905));
	}

	SECTION("two writes within one slot take one slot each")
	{
		Speaker speaker(&shared);

		speaker.LevelChanged(57u, nowMs);
		speaker.LevelChanged(107u, nowMs + 10u);
		speaker.EvalActivityScores();

		REQUIRE(speaker.GetActivityScore(0u) == Catch::Approx(4.693539822839064));
		// One immediate of five counts toward the newest medium; no long yet.
		REQUIRE(speaker.GetActivityScore(1u) == Catch::Approx(18.96564817928643));
		REQUIRE(speaker.GetActivityScore(2u) == 1e-10);
	}

	SECTION("a write earlier than the last one changes nothing")
	{
		Speaker speaker(&shared);

		speaker.LevelChanged(57u, nowMs);
		// Had this level been taken, 107 would pass the threshold of 67 and raise the first score.
		// The 57 alone stays below it, which leaves all three scores at their floor of 1e-10.
		speaker.LevelChanged(107u, nowMs - 1u);
		speaker.EvalActivityScores();

		for (uint8_t w = 0u; w < 3u; ++w)
		{
			REQUIRE(speaker.GetActivityScore(w) == 1e-10);
		}
	}

	SECTION("levels above 127 count as 127")
	{
		Speaker speaker(&shared);

		speaker.LevelChanged(1000u, nowMs + 1000u);
		speaker.EvalActivityScores();

		// Every sample passes (the threshold wraps below zero for such a loud
		// background) and gives 127 / 10.
		REQUIRE(speaker.GetActivityScore(0u) == Catch::Approx(3.1624973694807466));
	}

	SECTION("the background level rises after a window of 750 louder samples")
	{
		Speaker speaker(&shared);
		uint64_t now = nowMs;

		speaker.LevelChanged(90u, now);

		// 100 reaches the threshold of a background of 90; after the window the
		// background becomes sqrt(90 * 100) = 94 and 100 no longer counts.
		for (int i = 0; i < 749; ++i)
		{
			now += 20u;
			speaker.LevelChanged(100u, now);
		}

		// After 749 louder samples the window is still one short: the background is 90, the
		// threshold 100, and a level of 100 just meets it.
		speaker.EvalActivityScores();

		REQUIRE(speaker.GetActivityScore(0u) > 1.0);

		now += 20u;
		// The 750th sample completes the window. The root of 9000 is 94.87, cut to 94, so the
		// threshold becomes 104 and the same level of 100 fails it.
		speaker.LevelChanged(100u, now);
		speaker.EvalActivityScores();

		REQUIRE(speaker.GetActivityScore(0u) == 1e-10);
	}

	SECTION("a timed-out level writes silence without touching the background")
	{
		Speaker speaker(&shared);

		speaker.LevelChanged(57u, nowMs);
		speaker.LevelChanged(107u, nowMs + 1000u);
		// One silent slot is enough to drop the first score to its floor, although the slots
		// before it hold 107.
		speaker.LevelTimedOut(nowMs + 1020u);
		speaker.EvalActivityScores();

		REQUIRE(speaker.GetActivityScore(0u) == 1e-10);
	}

	SECTION("an unknown score window is a broken invariant")
	{
		Speaker speaker(&shared);

		REQUIRE(helpers::AbortText([&speaker]() { speaker.GetActivityScore(3u); }).find("interval is invalid") != std::string::npos);
	}
}

TEST_CASE("Active speaker observer: election", "[activespeaker]")
{
	Fixture fixture;

	SECTION("without producers the timer ticks and nothing is announced")
	{
		fixture.Run(1000u);

		REQUIRE(fixture.Announced().empty());
	}

	SECTION("a single producer, even paused and silent, is announced once at the next tick")
	{
		auto* producer = fixture.Add("a");

		fixture.observer->ProducerPaused(producer);
		// Four steps end 20 ms short of the first tick, which shows that adding a producer does
		// not elect it by itself.
		fixture.Run(80u);

		REQUIRE(fixture.Announced().empty());

		fixture.Run(1000u);

		REQUIRE(fixture.Announced() == Ids{ "a" });
		REQUIRE(fixture.observer->GetDominantProducerId() == "a");
	}

	struct Row
	{
		const char* name;
		std::vector<std::string> producers;
		// Removed after all were added, before anyone speaks.
		std::vector<std::string> removed;
		// Producers that first send their background for a second, so that
		// their speech can stand out of it.
		std::vector<std::string> background;
		// Sent during the last 3000 ms. A producer missing here sends nothing at all in that
		// phase.
		std::map<std::string, uint8_t> volumes;
		Ids announced;
	};

	// Each expected list starts with "a" because the first tick elects the first entry even in
	// silence. Speech has to rise 10 levels above the speaker's own background: after a background
	// of 57 a level of 107 passes 67, but a speaker that starts at 107 takes that as its
	// background and would need 117.
	const std::vector<Row> rows{
		{ "all silent: the first in table order", { "a", "b", "c" }, {}, {}, {}, { "a" } },
		{ "all at the same background: nobody beats the first",
		  { "a", "b" },
		  {},
		  { "a", "b" },
		  { { "a", Background }, { "b", Background } },
		  { "a" } },
		{ "speech without a quieter background never stands out",
		  { "a", "b" },
		  {},
		  {},
		  { { "b", Speech } },
		  { "a" } },
		{ "one speaks over the others' background",
		  { "a", "b", "c" },
		  {},
		  { "a", "b", "c" },
		  { { "a", Background }, { "b", Background }, { "c", Speech } },
		  { "a", "c" } },
		{ "two speak alike: the earlier in insertion order wins",
		  { "a", "b", "c" },
		  {},
		  { "b", "c" },
		  { { "c", Speech }, { "b", Speech } },
		  { "a", "b" } },
		// Removing "b" moves the last entry ("d") into its place: a, d, c.
		{ "table order after a removal",
		  { "a", "b", "c", "d" },
		  { "b" },
		  { "c", "d" },
		  { { "c", Speech }, { "d", Speech } },
		  { "a", "d" } },
	};

	for (const auto& row : rows)
	{
		// Catch2 runs the whole test case again for each section, so each row starts with a fresh
		// fixture and an empty table.
		DYNAMIC_SECTION(row.name)
		{
			for (const auto& id : row.producers)
			{
				fixture.Add(id);
			}

			for (const auto& id : row.removed)
			{
				fixture.observer->RemoveProducer(fixture.router.GetProducer(id));
			}

			std::map<std::string, uint8_t> background;

			for (const auto& id : row.background)
			{
				background[id] = Background;
			}

			// The first tick elects the first entry; then the speakers talk.
			fixture.Run(100u);
			// The background has to come before the speech, since the threshold is built from the
			// quiet samples. With an empty map this phase is a second of silence.
			fixture.Run(1000u, background);
			fixture.Run(3000u, row.volumes);

			REQUIRE(fixture.Announced() == row.announced);
		}
	}
}

TEST_CASE("Active speaker observer: pause, resume and producer events", "[activespeaker]")
{
	Fixture fixture;

	fixture.Add("a");

	auto* b = fixture.Add("b");

	fixture.Run(100u);
	// Gives "b" a quiet background, without which its later speech could not unseat "a" in any
	// section.
	fixture.Run(1000u, { { "b", Background } });

	REQUIRE(fixture.Announced() == Ids{ "a" });

	SECTION("a paused observer stops its timer and ignores packets")
	{
		fixture.observer->Pause();

		REQUIRE(fixture.shared.CountActiveTimers(Fixture::Interval) == 0u);

		fixture.Run(3000u, { { "b", Speech } });
		fixture.observer->Resume();

		REQUIRE(fixture.shared.CountActiveTimers(Fixture::Interval) == 1u);

		// A silent second with the timer running again: speech kept from the pause would get "b"
		// elected here. The 3000 ms of speech that follow show that the same packets do count once
		// the observer is resumed.
		fixture.Run(1000u);

		REQUIRE(fixture.Announced() == Ids{ "a" });

		fixture.Run(3000u, { { "b", Speech } });

		REQUIRE(fixture.Announced() == Ids{ "a", "b" });
	}

	SECTION("a paused producer is no challenger until resumed")
	{
		fixture.observer->ProducerPaused(b);
		fixture.Run(3000u, { { "b", Speech } });

		REQUIRE(fixture.Announced() == Ids{ "a" });

		fixture.observer->ProducerResumed(b);
		// A single tick after the resume is enough for "b" to win, so the pause alone had kept it
		// out.
		fixture.Run(100u, { { "b", Speech } });

		REQUIRE(fixture.Announced() == Ids{ "a", "b" });
	}

	SECTION("removing the dominant producer elects another at once; removing the last one clears it")
	{
		fixture.Add("c");
		// No Run follows, so the second announcement has to come from the removal itself and not
		// from a tick.
		fixture.observer->RemoveProducer(fixture.router.GetProducer("a"));

		// "c" took the place of "a" in the table.
		REQUIRE(fixture.Announced() == Ids{ "a", "c" });

		fixture.observer->RemoveProducer(fixture.router.GetProducer("b"));
		fixture.observer->RemoveProducer(fixture.router.GetProducer("c"));
		// Removing an absent producer must do nothing, and the ticks after it run over an empty
		// table. Clearing the dominant id sends no notification, so the list keeps its two
		// entries.
		fixture.observer->RemoveProducer(fixture.router.GetProducer("c"));
		fixture.Run(1000u);

		REQUIRE(fixture.Announced() == Ids{ "a", "c" });
		REQUIRE(fixture.observer->GetDominantProducerId().empty());
	}

	SECTION("packets without the extension or of unknown producers change nothing")
	{
		auto* stranger = fixture.router.AddProducer("stranger");

		// 150 rounds of 20 ms make 3000 ms, the same span of speech that elects "b" elsewhere. The
		// clock is moved without ticks here; the Run below supplies them.
		for (int i = 0; i < 150; ++i)
		{
			nowMs += 20u;

			AudioLevelPacket withoutLevel(std::nullopt);
			AudioLevelPacket loud(Speech);

			fixture.observer->ReceiveRtpPacket(b, withoutLevel.Get());
			fixture.observer->ReceiveRtpPacket(stranger, loud.Get());
		}

		fixture.Run(1000u);

		REQUIRE(fixture.Announced() == Ids{ "a" });
	}

	SECTION("a speaker idle for over an hour comes back into the election when it speaks again")
	{
		// The observer paused for more than an hour: nothing refreshed the
		// speakers' levels meanwhile.
		fixture.observer->Pause();
		// Jumps the clock without any tick or packet. The jump is a multiple of 100 ms, so Run
		// keeps its phase and the Run(100) below ends on a tick, which silences "b".
		nowMs += 3600000u + 1000u;
		fixture.observer->Resume();
		fixture.Run(100u);

		REQUIRE(fixture.observer->GetSpeaker("b")->IsSilenced());
		// The dominant speaker is never idle-paused.
		REQUIRE(!fixture.observer->GetSpeaker("a")->IsSilenced());

		fixture.Run(3000u, { { "b", Speech } });

		REQUIRE(!fixture.observer->GetSpeaker("b")->IsSilenced());
		REQUIRE(fixture.Announced() == Ids{ "a", "b" });
	}

	SECTION("resuming the producer also ends the idle pause")
	{
		fixture.observer->Pause();
		nowMs += 3600000u + 1000u;
		fixture.observer->Resume();
		fixture.Run(100u);

		REQUIRE(fixture.observer->GetSpeaker("b")->IsSilenced());

		// The producer itself was never paused, and no packet arrives: the call alone has to lift
		// the idle pause.
		fixture.observer->ProducerResumed(b);

		REQUIRE(!fixture.observer->GetSpeaker("b")->IsSilenced());
	}
}

TEST_CASE("Active speaker observer: requests", "[activespeaker]")
{
	Fixture fixture;

	fixture.router.AddProducer("a");
	fixture.router.AddProducer("v", /*audio*/ false);

	REQUIRE(AddProducer(fixture.shared, ObserverId, "a")->accepted());

	struct Row
	{
		const char* producerId;
		const char* error;
		const char* reason;
	};

	for (const auto& row : std::vector<Row>{ { "v", "TypeError", "not an audio Producer" },
	                                         { "a", "Error", "Producer already in map" } })
	{
		INFO(row.producerId);

		const auto* response = AddProducer(fixture.shared, ObserverId, row.producerId);

		REQUIRE(!response->accepted());
		REQUIRE(response->error()->str() == row.error);
		REQUIRE(response->reason()->str() == row.reason);
	}

	// The router hears of accepted additions only: neither the video producer nor the second
	// attempt with "a" leaves an entry.
	REQUIRE(fixture.router.relations == Ids{ "+a" });
	REQUIRE(!fixture.observer->GetSpeaker("v"));

	REQUIRE(fixture.shared.Request(Method::RTPOBSERVER_PAUSE, ObserverId)->accepted());
	REQUIRE(fixture.shared.CountActiveTimers(Fixture::Interval) == 0u);
	REQUIRE(fixture.shared.Request(Method::RTPOBSERVER_RESUME, ObserverId)->accepted());
	REQUIRE(fixture.shared.CountActiveTimers(Fixture::Interval) == 1u);

	REQUIRE(RemoveProducer(fixture.shared, ObserverId, "a")->accepted());
	REQUIRE(!fixture.observer->GetSpeaker("a"));
	REQUIRE(fixture.router.relations == Ids{ "+a", "-a" });
}
