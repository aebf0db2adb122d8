#define SV_CLASS "TestInterArrival"

#include "libwebrtc/modules/remote_bitrate_estimator/inter_arrival.hpp"
#include <catch2/catch_test_macros.hpp>
#include <vector>

using namespace webrtc;

namespace
{
	struct Packet
	{
		uint32_t timestamp;
		int64_t arrivalMs;
		int64_t systemMs;
		size_t size;
	};

	struct Deltas
	{
		bool calculated;
		uint32_t timestampDelta;
		int64_t arrivalDeltaMs;
		int sizeDelta;
	};

	// One tick per millisecond, groups of 5 ticks.
	std::vector<Deltas> Feed(InterArrival& interArrival, const std::vector<Packet>& packets)
	{
		std::vector<Deltas> out;

		for (const auto& p : packets)
		{
			Deltas d{ false, 0u, 0, 0 };

			d.calculated = interArrival.ComputeDeltas(
			  p.timestamp, p.arrivalMs, p.systemMs, p.size, &d.timestampDelta, &d.arrivalDeltaMs, &d.sizeDelta);
			out.push_back(d);
		}

		return out;
	}
} // namespace

SCENARIO("Inter-arrival: deltas between completed groups", "[libwebrtc][interarrival]")
{
	InterArrival interArrival(5u, 1.0, false);

	const auto out = Feed(
	  interArrival,
	  {
	    { 0, 100, 100, 100 }, // group 1 starts
	    { 1, 101, 101, 200 },
	    { 10, 112, 112, 300 }, // group 2 starts: group 1 complete, nothing before it
	    { 11, 113, 113, 50 },
	    { 20, 125, 125, 10 }, // group 3 starts: deltas of groups 1 and 2
	  });

	REQUIRE_FALSE(out[0].calculated);
	REQUIRE_FALSE(out[1].calculated);
	REQUIRE_FALSE(out[2].calculated);
	REQUIRE_FALSE(out[3].calculated);
	REQUIRE(out[4].calculated);
	REQUIRE(out[4].timestampDelta == 10u);
	REQUIRE(out[4].arrivalDeltaMs == 12);
	REQUIRE(out[4].sizeDelta == 350 - 300);
}

SCENARIO("Inter-arrival: ordering, bursts and resets", "[libwebrtc][interarrival]")
{
	SECTION("a timestamp exactly half the range ahead is in order only when numerically larger")
	{
		InterArrival forward(5u, 1.0, false);
		InterArrival backward(5u, 1.0, false);
		uint32_t ts{ 0 };
		int64_t arrival{ 0 };
		int size{ 0 };

		REQUIRE_FALSE(forward.ComputeDeltas(0x10u, 0, 0, 100, &ts, &arrival, &size));
		REQUIRE_FALSE(forward.ComputeDeltas(0x80000010u, 10, 10, 100, &ts, &arrival, &size));
		// Accepted: it opened group 2, so the next group yields deltas.
		REQUIRE(forward.ComputeDeltas(0x80000100u, 20, 20, 100, &ts, &arrival, &size));
		REQUIRE(ts == 0x80000000u);

		REQUIRE_FALSE(backward.ComputeDeltas(0x80000010u, 0, 0, 100, &ts, &arrival, &size));
		REQUIRE_FALSE(backward.ComputeDeltas(0x10u, 10, 10, 100, &ts, &arrival, &size));
		// Refused: the state did not move, group 2 starts only now.
		REQUIRE_FALSE(backward.ComputeDeltas(0x80000100u, 20, 20, 100, &ts, &arrival, &size));
		REQUIRE(backward.ComputeDeltas(0x80000200u, 30, 30, 100, &ts, &arrival, &size));
		REQUIRE(ts == 0xF0u);
	}

	SECTION("burst grouping keeps close arrivals in the group, beyond the group length")
	{
		struct Case
		{
			bool burst;
			uint32_t expectedTimestampDelta;
		};

		for (const Case c : { Case{ true, 21u }, Case{ false, 20u } })
		{
			InterArrival interArrival(5u, 1.0, c.burst);

			const auto out = Feed(
			  interArrival,
			  {
			    { 0, 100, 100, 100 },
			    { 0, 101, 101, 100 },  // same timestamp: always the same group
			    { 20, 103, 103, 100 }, // 3 ms later, earlier than 20 ms spacing
			    { 40, 150, 150, 100 },
			    { 41, 151, 151, 100 },
			    { 60, 200, 200, 100 },
			  });

			INFO("burst grouping " << c.burst);
			// Without burst grouping the packet at 20 opened group 2, so the
			// packet at 40 already completes a pair of groups.
			REQUIRE(out[3].calculated == !c.burst);
			REQUIRE(out.back().calculated);

			if (c.burst)
			{
				REQUIRE(out.back().timestampDelta == c.expectedTimestampDelta);
			}
			else
			{
				REQUIRE(out[3].timestampDelta == c.expectedTimestampDelta);
			}
		}
	}

	SECTION("reordered groups are ignored twice, then both groups reset")
	{
		InterArrival interArrival(5u, 1.0, false);

		const auto out = Feed(
		  interArrival,
		  {
		    { 0, 300, 300, 100 },
		    { 10, 200, 200, 100 }, // arrived before group 1
		    { 20, 210, 210, 100 }, // negative delta: ignored (1)
		    { 30, 220, 220, 100 }, // ignored (2)
		    { 40, 230, 230, 100 }, // ignored (3): reset
		    { 50, 400, 400, 100 }, // first packet after the reset
		    { 60, 410, 410, 100 },
		    { 70, 420, 420, 100 },
		  });

		for (size_t i = 0; i < 7; ++i)
		{
			INFO("packet " << i);
			REQUIRE_FALSE(out[i].calculated);
		}

		REQUIRE(out[7].calculated);
		REQUIRE(out[7].timestampDelta == 10u);
		REQUIRE(out[7].arrivalDeltaMs == 10);
	}

	SECTION("an arrival clock jump of 3000 ms over the system clock resets")
	{
		struct Case
		{
			int64_t jumpMs;
			bool calculated;
		};

		for (const Case c : { Case{ 2999, true }, Case{ 3000, false } })
		{
			InterArrival interArrival(5u, 1.0, false);

			const auto out = Feed(
			  interArrival,
			  {
			    { 0, 100, 100, 100 },
			    { 10, 200 + c.jumpMs, 200, 100 },
			    { 20, 300 + c.jumpMs, 300, 100 },
			    { 30, 400 + c.jumpMs, 400, 100 },
			  });

			INFO("jump " << c.jumpMs);
			REQUIRE(out[2].calculated == c.calculated);
			// After a reset the next packet only starts a group again.
			REQUIRE(out[3].calculated == c.calculated);
		}
	}

	SECTION("invalid arrival time and missing outputs change nothing")
	{
		InterArrival interArrival(5u, 1.0, false);
		uint32_t ts{ 0 };
		int64_t arrival{ 0 };
		int size{ 0 };

		REQUIRE_FALSE(interArrival.ComputeDeltas(0, -1, 0, 100, &ts, &arrival, &size));
		REQUIRE_FALSE(interArrival.ComputeDeltas(0, 100, 0, 100, nullptr, &arrival, &size));
		REQUIRE_FALSE(interArrival.ComputeDeltas(0, 100, 0, 100, &ts, nullptr, &size));
		REQUIRE_FALSE(interArrival.ComputeDeltas(0, 100, 0, 100, &ts, &arrival, nullptr));
		// None of those started a group: three boundaries are still needed.
		REQUIRE_FALSE(interArrival.ComputeDeltas(0, 100, 100, 100, &ts, &arrival, &size));
		REQUIRE_FALSE(interArrival.ComputeDeltas(10, 110, 110, 100, &ts, &arrival, &size));
		REQUIRE(interArrival.ComputeDeltas(20, 120, 120, 100, &ts, &arrival, &size));
	}
}
