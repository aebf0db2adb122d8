/*
 * Checks how the observer averages the volumes of each producer over one interval and reports the
 * loudest, or silence. The fixture feeds packets through Send without moving the clock, and Tick
 * then ends the interval by advancing nowMs and firing the timer. Reports and silences are read
 * back from the notifications collected by the shared double, and their counts run from the start
 * of the fixture. The rules under test are a minimum of ten samples, an inclusive threshold, sums
 * that last one interval, and a silence notification sent just on the change from reporting to not
 * reporting.
 */
#include "RTC/AudioLevelObserver.hpp"
#include "RTC/TestRtpObserverHelpers.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace prodconsTest;
using namespace observerTest;

namespace
{
	uint64_t nowMs{ 1000000u };

	const std::string ObserverId{ "audioLevelObserverId" };

	// Filled by position in the rows below: maxEntries, threshold, interval. An empty member is
	// left out of the serialised table, so the observer reads it as 0.
	struct Options
	{
		std::optional<uint16_t> maxEntries{};
		std::optional<int8_t> threshold{};
		std::optional<uint16_t> interval{};
	};

	std::unique_ptr<RTC::AudioLevelObserver> CreateObserver(
	  SharedInterface* shared, RTC::RtpObserver::Listener* listener, const Options& given, bool withOptions = true)
	{
		flatbuffers::FlatBufferBuilder builder;
		FBS::AudioLevelObserver::AudioLevelObserverOptionsBuilder options(builder);

		if (given.maxEntries)
		{
			options.add_maxEntries(*given.maxEntries);
		}

		if (given.threshold)
		{
			options.add_threshold(*given.threshold);
		}

		if (given.interval)
		{
			options.add_interval(*given.interval);
		}

		const auto* table = FinishAndRead(builder, options.Finish());

		return std::make_unique<RTC::AudioLevelObserver>(
		  shared, ObserverId, listener, withOptions ? table : nullptr);
	}

	// (producer id, dBov) pairs of one volumes notification.
	using Volumes = std::vector<std::pair<std::string, int8_t>>;

	struct Fixture
	{
		// Lies inside the observer's limits of 250 to 5000 ms, so the timer keeps this period and
		// can be fired and counted by it.
		static constexpr uint16_t Interval{ 1000u };

		// The defaults let everything through: -127 is the lowest level there is, and ten entries
		// are more than any check here adds.
		explicit Fixture(int8_t threshold = -127, uint16_t maxEntries = 10u)
		{
			nowMs          = 1000000u;
			this->observer = CreateObserver(&this->shared, &this->router, { maxEntries, threshold, Interval });
		}

		RTC::Producer* Add(const std::string& id)
		{
			auto* producer = this->router.AddProducer(id);

			this->observer->AddProducer(producer);

			return producer;
		}

		// All packets carry the same time, as the clock stands still here. The checks depend on
		// how many samples arrive between two ticks, not on their spacing.
		void Send(const std::string& id, const std::vector<uint8_t>& volumes)
		{
			for (const auto volume : volumes)
			{
				AudioLevelPacket packet(volume);

				this->observer->ReceiveRtpPacket(this->router.GetProducer(id), packet.Get());
			}
		}

		void Tick()
		{
			nowMs += Interval;
			this->shared.FireTimers(Interval);
		}

		// The volumes notifications, oldest first.
		std::vector<Volumes> VolumesNotifications() const
		{
			std::vector<Volumes> all;

			for (const auto* notification : this->shared.GetNotifications(Event::AUDIOLEVELOBSERVER_VOLUMES))
			{
				REQUIRE(notification->handler_id()->str() == ObserverId);

				const auto* body = notification->body_as_AudioLevelObserver_VolumesNotification();

				REQUIRE(body);

				Volumes volumes;

				// The vector has to be present even when it holds no entry, as in the row with
				// maxEntries 0, which expects a notification with an empty list.
				for (const auto* volume : *body->volumes())
				{
					volumes.emplace_back(volume->producerId()->str(), volume->volume());
				}

				all.push_back(std::move(volumes));
			}

			return all;
		}

		size_t Silences() const
		{
			return this->shared.CountNotifications(Event::AUDIOLEVELOBSERVER_SILENCE);
		}

		TestShared shared{ []() { return nowMs; } };
		RouterDouble router{ &shared };
		std::unique_ptr<RTC::AudioLevelObserver> observer;
	};

	std::vector<uint8_t> Repeat(uint8_t volume, size_t count)
	{
		// The parentheses matter: braces would select the list constructor and ask for a vector of
		// the two values count and volume.
		return std::vector<uint8_t>(count, volume);
	}
} // namespace

TEST_CASE("Audio level observer: construction", "[audiolevel]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	RouterDouble router(&shared);

	SECTION("options read with absent fields as 0, the interval clamped to 250 to 5000 ms")
	{
		struct Row
		{
			Options given;
			uint16_t maxEntries;
			int8_t threshold;
			uint16_t interval;
		};

		// The first row leaves out all fields: the interval is read as 0 and raised to 250. The
		// last one is cut from 6000 to 5000, and its threshold of 0 is the highest one allowed.
		const std::vector<Row> rows{
			{ {}, 0u, 0, 250u },
			{ { 3u, -127, 100u }, 3u, -127, 250u },
			{ { 1u, -40, 1000u }, 1u, -40, 1000u },
			{ { 1u, 0, 6000u }, 1u, 0, 5000u },
		};

		for (const auto& row : rows)
		{
			auto observer = CreateObserver(&shared, &router, row.given);

			REQUIRE(observer->GetMaxEntries() == row.maxEntries);
			REQUIRE(observer->GetThreshold() == row.threshold);
			REQUIRE(observer->GetInterval() == row.interval);
			REQUIRE(shared.CountActiveTimers(row.interval) == 1u);
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ObserverId) == observer.get());

			// Frees the id for the next row, which could not register the same one otherwise.
			observer.reset();

			REQUIRE(shared.CountActiveTimers(row.interval) == 0u);
		}
	}

	SECTION("refused options and a taken id leave no timer and no registration behind")
	{
		try
		{
			CreateObserver(&shared, &router, { 1u, 1, 1000u });
			// FAIL throws a type of Catch2's own, so the handler below does not swallow it. The
			// try block is there because the check also needs the text of the error.
			FAIL("a positive threshold was accepted");
		}
		catch (const SolvarienTypeError& error)
		{
			REQUIRE(std::string(error.what()) == "invalid threshold value 1");
		}

		REQUIRE_THROWS_AS(CreateObserver(&shared, &router, { 1u, 0, 1000u }, /*withOptions*/ false), SolvarienTypeError);
		REQUIRE(shared.CountActiveTimers(1000u) == 0u);
		REQUIRE(!shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ObserverId));

		auto first = CreateObserver(&shared, &router, { 1u, 0, 1000u });

		// The id is taken. The failed observer must leave the first one's timer running and its
		// registration in place.
		REQUIRE_THROWS_AS(CreateObserver(&shared, &router, { 1u, 0, 1000u }), SolvarienError);
		REQUIRE(shared.CountActiveTimers(1000u) == 1u);
		REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ObserverId) == first.get());
	}
}

TEST_CASE("Audio level observer: volumes of one interval", "[audiolevel]")
{
	struct Row
	{
		const char* name;
		int8_t threshold;
		uint16_t maxEntries;
		// Volumes (-dBov) received from each producer, in insertion order.
		std::vector<std::pair<std::string, std::vector<uint8_t>>> received;
		// Empty: nothing reported (and, from silence, nothing sent at all).
		std::optional<Volumes> reported;
	};

	std::vector<uint8_t> alternating;

	// Five pairs of 30 and 31 sum to 305. Over ten samples that is 30.5, which is cut to 30 and
	// reported as -30.
	for (int i = 0; i < 5; ++i)
	{
		alternating.push_back(30u);
		alternating.push_back(31u);
	}

	// The threshold is inclusive: an average of -30 passes -30 and fails -29. The order of equal
	// levels is part of the contract, "c" before "a". An empty Volumes is not the same as nullopt:
	// it stands for a report without entries, which also ends the silence. In the last row a
	// 16-bit sum would keep 10664 of the 76200 and put "a" at -17 instead of -127.
	const std::vector<Row> rows{
		{ "nine samples are too few", -127, 10u, { { "a", Repeat(30u, 9u) } }, std::nullopt },
		{ "ten samples at the threshold", -30, 10u, { { "a", Repeat(30u, 10u) } }, Volumes{ { "a", -30 } } },
		{ "ten samples just below the threshold", -29, 10u, { { "a", Repeat(30u, 10u) } }, std::nullopt },
		{ "the average is truncated", -127, 10u, { { "a", alternating } }, Volumes{ { "a", -30 } } },
		{ "loudest first, equal levels later in table order first",
		  -127,
		  10u,
		  { { "a", Repeat(40u, 10u) }, { "b", Repeat(10u, 10u) }, { "c", Repeat(40u, 10u) } },
		  Volumes{ { "b", -10 }, { "c", -40 }, { "a", -40 } } },
		{ "at most maxEntries, the loudest",
		  -127,
		  2u,
		  { { "a", Repeat(50u, 10u) }, { "b", Repeat(10u, 10u) }, { "c", Repeat(20u, 10u) } },
		  Volumes{ { "b", -10 }, { "c", -20 } } },
		{ "maxEntries 0 still reports, with no entry", -127, 0u, { { "a", Repeat(10u, 10u) } }, Volumes{} },
		{ "quiet producers below the threshold are left out",
		  -50,
		  10u,
		  { { "a", Repeat(60u, 20u) }, { "b", Repeat(45u, 20u) } },
		  Volumes{ { "b", -45 } } },
		// 600 volumes of 127 sum to 76200, past what 16 bits hold.
		{ "a long loud interval does not wrap the sum",
		  -127,
		  10u,
		  { { "a", Repeat(127u, 600u) }, { "b", Repeat(0u, 600u) } },
		  Volumes{ { "b", 0 }, { "a", -127 } } },
	};

	for (const auto& row : rows)
	{
		DYNAMIC_SECTION(row.name)
		{
			// Built inside the section because the limits differ by row. Producers are then added
			// in the order of received, which is the table order that the tie rule refers to.
			Fixture fixture(row.threshold, row.maxEntries);

			for (const auto& [id, volumes] : row.received)
			{
				fixture.Add(id);
				fixture.Send(id, volumes);
			}

			fixture.Tick();

			if (row.reported.has_value())
			{
				// Compares the whole list, so a second notification for the same interval would
				// fail too.
				REQUIRE(fixture.VolumesNotifications() == std::vector<Volumes>{ *row.reported });
			}
			else
			{
				REQUIRE(fixture.VolumesNotifications().empty());
			}

			// Silence starts true: nothing reported from it sends nothing.
			REQUIRE(fixture.Silences() == 0u);

			// Sums live for one interval.
			fixture.Tick();

			// No packet came in the second interval, so the number of reports must not grow. A
			// silence is due just where the first interval reported something, the empty report of
			// maxEntries 0 included.
			REQUIRE(fixture.VolumesNotifications().size() == (row.reported.has_value() ? 1u : 0u));
			REQUIRE(fixture.Silences() == (row.reported.has_value() ? 1u : 0u));
		}
	}
}

TEST_CASE("Audio level observer: silence, pause and producer events", "[audiolevel]")
{
	Fixture fixture;

	auto* a = fixture.Add("a");

	fixture.Send("a", Repeat(30u, 10u));
	// Each section starts from here: one report sent, the observer not silent, and no sums
	// pending.
	fixture.Tick();

	REQUIRE(fixture.VolumesNotifications().size() == 1u);

	SECTION("one silence notification after the last report, then nothing")
	{
		fixture.Tick();
		fixture.Tick();

		REQUIRE(fixture.Silences() == 1u);
		REQUIRE(fixture.VolumesNotifications().size() == 1u);
	}

	SECTION("pausing while not silent announces silence at once, and only once")
	{
		fixture.Send("a", Repeat(30u, 10u));
		// Ten samples are pending at this point, enough for a report. Pausing must send the
		// silence itself, as no tick follows.
		fixture.observer->Pause();

		REQUIRE(fixture.Silences() == 1u);
		REQUIRE(fixture.shared.CountActiveTimers(Fixture::Interval) == 0u);

		// Ignored while paused.
		fixture.Send("a", Repeat(30u, 10u));
		fixture.observer->Resume();
		// This second pause finds the observer silent already, so it adds no notification.
		fixture.observer->Pause();

		REQUIRE(fixture.Silences() == 1u);

		fixture.observer->Resume();

		REQUIRE(fixture.shared.CountActiveTimers(Fixture::Interval) == 1u);

		// The sums of before the pause are gone.
		fixture.Send("a", Repeat(30u, 9u));
		// Nine samples are too few on their own. Either batch of ten sent before, the one pending
		// at the pause or the one sent during it, would lift the count to 19 and cause a report.
		fixture.Tick();

		REQUIRE(fixture.VolumesNotifications().size() == 1u);

		fixture.Send("a", Repeat(30u, 10u));
		fixture.Tick();

		REQUIRE(fixture.VolumesNotifications().size() == 2u);
	}

	SECTION("a producer paused mid-interval loses its volumes and restarts from zero")
	{
		fixture.Send("a", Repeat(30u, 9u));
		fixture.observer->ProducerPaused(a);
		fixture.observer->ProducerResumed(a);
		fixture.observer->ProducerResumed(a);
		fixture.Send("a", Repeat(30u, 9u));
		// Nine samples before the pause and nine after would make 18, so a missing report proves
		// that the first nine were dropped. The repeated resume must not matter.
		fixture.Tick();

		REQUIRE(fixture.VolumesNotifications().size() == 1u);
		REQUIRE(fixture.Silences() == 1u);
	}

	SECTION("adding a producer again keeps its sums; a removed producer is no longer reported")
	{
		fixture.Send("a", Repeat(30u, 5u));
		// Adding "a" again in the middle must not reset it: five samples on either side make the
		// ten needed, and neither half would do alone.
		fixture.observer->AddProducer(a);
		fixture.Send("a", Repeat(30u, 5u));
		fixture.Tick();

		REQUIRE(fixture.VolumesNotifications().size() == 2u);

		fixture.observer->RemoveProducer(a);
		fixture.observer->RemoveProducer(a);
		// The router still knows "a", so the packets do reach the observer, which has to ignore
		// them. The tick then finds nothing and turns the earlier report into a silence.
		fixture.Send("a", Repeat(30u, 10u));
		fixture.Tick();

		REQUIRE(fixture.VolumesNotifications().size() == 2u);
		REQUIRE(fixture.Silences() == 1u);
	}

	SECTION("packets without the extension, or of a producer never added, are not counted")
	{
		auto* stranger = fixture.router.AddProducer("stranger");

		// Ten rounds, so that either kind of packet would reach the minimum if it were counted.
		for (int i = 0; i < 10; ++i)
		{
			AudioLevelPacket packet(std::nullopt);
			AudioLevelPacket loud(10u);

			fixture.observer->ReceiveRtpPacket(a, packet.Get());
			fixture.observer->ReceiveRtpPacket(stranger, loud.Get());
		}

		fixture.Tick();

		REQUIRE(fixture.VolumesNotifications().size() == 1u);
		REQUIRE(fixture.Silences() == 1u);
	}
}

TEST_CASE("Audio level observer: requests", "[audiolevel]")
{
	Fixture fixture;

	fixture.router.AddProducer("a");
	fixture.router.AddProducer("v", /*audio*/ false);

	REQUIRE(AddProducer(fixture.shared, ObserverId, "a")->accepted());

	fixture.Send("a", Repeat(30u, 5u));

	// Added twice: accepted, sums kept.
	REQUIRE(AddProducer(fixture.shared, ObserverId, "a")->accepted());

	fixture.Send("a", Repeat(30u, 5u));

	const auto* refused = AddProducer(fixture.shared, ObserverId, "v");

	REQUIRE(!refused->accepted());
	REQUIRE(refused->error()->str() == "TypeError");
	REQUIRE(refused->reason()->str() == "not an audio Producer");

	fixture.Tick();

	REQUIRE(fixture.VolumesNotifications() == std::vector<Volumes>{ { { "a", -30 } } });
	// The router is told of both additions of "a", unlike with the active speaker observer, which
	// refuses the second. The refused video producer leaves no entry.
	REQUIRE(fixture.router.relations == std::vector<std::string>{ "+a", "+a" });

	REQUIRE(fixture.shared.Request(Method::RTPOBSERVER_PAUSE, ObserverId)->accepted());
	REQUIRE(fixture.Silences() == 1u);
	// A repeated pause is accepted as a request but changes nothing: the silence was sent by the
	// first one.
	REQUIRE(fixture.shared.Request(Method::RTPOBSERVER_PAUSE, ObserverId)->accepted());
	REQUIRE(fixture.Silences() == 1u);
}
