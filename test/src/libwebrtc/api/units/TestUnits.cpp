// Pins down the arithmetic of the rate, size, duration and time-point types, mostly at the edges
// of their range. The scenarios cover text output, infinities, conversion from and to double,
// rounding to coarser units, and operations that mix types. Two themes run through them: a result
// too large for 64 bits becomes an infinity instead of wrapping, and the rounding rule depends on
// the operation, so each one has its own expected value.
#define SV_CLASS "TestUnits"

#include "libwebrtc/api/units/data_rate.hpp"
#include "libwebrtc/api/units/data_size.hpp"
#include "libwebrtc/api/units/time_delta.hpp"
#include "libwebrtc/api/units/timestamp.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cmath>
#include <limits>

using namespace webrtc;

namespace
{
	// The two limits of int64_t are also the raw values of the infinities, so the outermost finite
	// values are Max - 1 and Min + 1.
	constexpr int64_t Max{ std::numeric_limits<int64_t>::max() };
	constexpr int64_t Min{ std::numeric_limits<int64_t>::min() };
	constexpr double Inf{ std::numeric_limits<double>::infinity() };
} // namespace

SCENARIO("Units: text forms", "[libwebrtc][units]")
{
	// The larger unit is used only when it loses nothing: 1000 prints as 1 kbps, but 1001 and 1500
	// stay in bps.
	struct RateCase
	{
		DataRate rate;
		const char* text;
	};

	// clang-format off
	const RateCase rates[] =
	{
		{ DataRate::BitsPerSec(0),       "0 bps" },
		{ DataRate::BitsPerSec(999),     "999 bps" },
		{ DataRate::BitsPerSec(1000),    "1 kbps" },
		{ DataRate::BitsPerSec(1001),    "1001 bps" },
		{ DataRate::BitsPerSec(1500),    "1500 bps" },
		{ DataRate::KilobitsPerSec(300), "300 kbps" },
		{ DataRate::PlusInfinity(),      "+inf bps" },
		{ DataRate::MinusInfinity(),     "-inf bps" },
	};
	// clang-format on

	for (const auto& c : rates)
	{
		// Names the failing row, since all rows share one assertion.
		INFO(c.text);
		REQUIRE(ToString(c.rate) == c.text);
	}

	// Same rule with three units: 1001000 us is no whole number of seconds, so it prints as 1001
	// ms. Zero prints in us, the infinities in ms.
	struct DeltaCase
	{
		TimeDelta delta;
		const char* text;
	};

	// clang-format off
	const DeltaCase deltas[] =
	{
		{ TimeDelta::Micros(0),         "0 us" },
		{ TimeDelta::Micros(1500),      "1500 us" },
		{ TimeDelta::Micros(1000),      "1 ms" },
		{ TimeDelta::Micros(1000000),   "1 s" },
		{ TimeDelta::Micros(2000000),   "2 s" },
		{ TimeDelta::Micros(1001000),   "1001 ms" },
		{ TimeDelta::Micros(-1000),     "-1 ms" },
		{ TimeDelta::Micros(-25000),    "-25 ms" },
		{ TimeDelta::Micros(-1500),     "-1500 us" },
		{ TimeDelta::PlusInfinity(),    "+inf ms" },
		{ TimeDelta::MinusInfinity(),   "-inf ms" },
	};
	// clang-format on

	for (const auto& c : deltas)
	{
		INFO(c.text);
		REQUIRE(ToString(c.delta) == c.text);
	}
}

SCENARIO("Units: infinities in sums, differences and comparisons", "[libwebrtc][units]")
{
	const auto finite = Timestamp::Millis(123);

	// Never-happened event: its age is larger than any timeout.
	REQUIRE((finite - Timestamp::MinusInfinity()).IsPlusInfinity());
	REQUIRE(finite - Timestamp::MinusInfinity() > TimeDelta::Seconds(1000000));

	REQUIRE((DataRate::PlusInfinity() + DataRate::KilobitsPerSec(5)).IsPlusInfinity());
	REQUIRE((DataRate::KilobitsPerSec(5) + DataRate::PlusInfinity()).IsPlusInfinity());
	REQUIRE((TimeDelta::MinusInfinity() - TimeDelta::Millis(5)).IsMinusInfinity());
	// Subtracting an infinity flips its sign, whatever the finite operand.
	REQUIRE((TimeDelta::Millis(5) - TimeDelta::PlusInfinity()).IsMinusInfinity());
	REQUIRE((TimeDelta::Millis(5) - TimeDelta::MinusInfinity()).IsPlusInfinity());
	// Precedence: plus infinity wins a sum of both infinities.
	REQUIRE((TimeDelta::PlusInfinity() + TimeDelta::MinusInfinity()).IsPlusInfinity());
	REQUIRE((Timestamp::PlusInfinity() - TimeDelta::Seconds(1)).IsPlusInfinity());

	// The outermost finite values still compare strictly inside the infinities.
	REQUIRE(TimeDelta::MinusInfinity() < TimeDelta::Micros(Min + 1));
	REQUIRE(TimeDelta::PlusInfinity() > TimeDelta::Micros(Max - 1));
	REQUIRE(std::min(DataRate::BitsPerSec(1), DataRate::MinusInfinity()).IsMinusInfinity());

	// Finite sums saturate instead of overflowing into the other sign.
	REQUIRE((TimeDelta::Micros(Max - 1) + TimeDelta::Micros(10)).IsPlusInfinity());
	REQUIRE((TimeDelta::Micros(Min + 1) - TimeDelta::Micros(10)).IsMinusInfinity());
}

SCENARIO("Units: floating-point conversions and scaling", "[libwebrtc][units]")
{
	// Scaling by a double rounds halves away from zero: 2.5 becomes 3 and, below, -2.5 becomes -3.
	// Integer division of the same rate by 2, checked in the last scenario, gives 2 instead.
	REQUIRE(DataRate::BitsPerSec(5) * 0.5 == DataRate::BitsPerSec(3));
	REQUIRE(TimeDelta::Micros(-5) * 0.5 == TimeDelta::Micros(-3));
	REQUIRE(DataRate::BitsPerSec(Inf).IsPlusInfinity());
	REQUIRE(DataRate::BitsPerSec(-Inf).IsMinusInfinity());
	// Construction from a double drops the fraction, towards zero for both signs, unlike the
	// scaling above.
	REQUIRE(DataRate::BitsPerSec(1.9) == DataRate::BitsPerSec(1));
	REQUIRE(TimeDelta::Micros(-1.9) == TimeDelta::Micros(-1));
	REQUIRE(DataRate::PlusInfinity().bps_double() == Inf);
	REQUIRE(TimeDelta::MinusInfinity().ms_double() == -Inf);
	REQUIRE(DataRate::PlusInfinity() * 0.85 == DataRate::PlusInfinity());

	// Out-of-range and NaN doubles never reach an integer conversion.
	REQUIRE(DataRate::BitsPerSec(1e30).IsPlusInfinity());
	REQUIRE(TimeDelta::Micros(-1e30).IsMinusInfinity());
	REQUIRE(DataRate::BitsPerSec(std::nan("")).IsZero());
	// About four times the int64_t range, so the product saturates.
	REQUIRE((DataRate::BitsPerSec(Max - 1) * 4.0).IsPlusInfinity());
	// Infinity times zero is NaN in floating point; the result is zero, as for the NaN above.
	REQUIRE(DataRate::PlusInfinity() * 0.0 == DataRate::Zero());

	// Ratios.
	REQUIRE(DataRate::KilobitsPerSec(1) / DataRate::PlusInfinity() == 0.0);
	// Dividing two values of the same type gives a plain double, so the fraction survives.
	REQUIRE(TimeDelta::Millis(500) / TimeDelta::Seconds(1) == 0.5);
}

SCENARIO("Units: coarser readings round half away from zero", "[libwebrtc][units]")
{
	REQUIRE(TimeDelta::Micros(1499).ms() == 1);
	REQUIRE(TimeDelta::Micros(1500).ms() == 2);
	REQUIRE(TimeDelta::Micros(-1500).ms() == -2);
	REQUIRE(TimeDelta::Micros(-1499).ms() == -1);
	// 2.5 s is a tie and goes up to 3.
	REQUIRE(TimeDelta::Micros(2500000).seconds() == 3);
	REQUIRE(Timestamp::Micros(499).ms() == 0);
	REQUIRE(DataRate::BitsPerSec(1499).kbps() == 1);
	REQUIRE(DataRate::BitsPerSec(1500).kbps() == 2);
	// The infinities keep their value (no overflow of the rounding offset).
	REQUIRE(TimeDelta::PlusInfinity().ms() == Max);
	REQUIRE(TimeDelta::MinusInfinity().seconds() == Min);
	REQUIRE(DataRate::PlusInfinity().kbps() == Max);
	// Max milliseconds would need a thousand times more microseconds than int64_t holds, so the
	// factory saturates. The seconds case below does too, and reads back as Max.
	REQUIRE(TimeDelta::Millis(Max).IsPlusInfinity());
	REQUIRE(Timestamp::Seconds(Max / 10).us() == Max);
}

SCENARIO("Units: mixed arithmetic", "[libwebrtc][units]")
{
	// Expected bytes are bps times microseconds divided by 8000000: 1000000 bps over 8000 us gives
	// 1000.
	struct RateTimeCase
	{
		int64_t bps;
		TimeDelta duration;
		int64_t bytes;
	};

	// clang-format off
	const RateTimeCase cases[] =
	{
		{ 1000000, TimeDelta::Millis(8),   1000 },
		{ 1,       TimeDelta::Seconds(1),  0 },    // 0.125 rounds down
		{ 4,       TimeDelta::Seconds(1),  1 },    // 0.5 rounds up
		{ 1000000, TimeDelta::Millis(100), 12500 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		INFO(c.bps << " bps over " << c.duration.us() << " us");
		REQUIRE((DataRate::BitsPerSec(c.bps) * c.duration).bytes() == c.bytes);
		// The operand order must not matter.
		REQUIRE((c.duration * DataRate::BitsPerSec(c.bps)).bytes() == c.bytes);
	}

	REQUIRE(DataSize::Bytes(1000) / TimeDelta::Millis(8) == DataRate::BitsPerSec(1000000));
	// 8 bits in 3 ms are 2666.67 bps, and the fraction is dropped, while rate times duration
	// rounds to the nearest byte.
	REQUIRE(DataSize::Bytes(1) / TimeDelta::Millis(3) == DataRate::BitsPerSec(2666));
	REQUIRE(DataSize::Bytes(12500) / DataRate::BitsPerSec(1000000) == TimeDelta::Millis(100));

	// Degenerate operands give infinities or zero, never a trap.
	REQUIRE((DataSize::Bytes(1) / TimeDelta::Zero()).IsPlusInfinity());
	// Zero over zero is zero, not infinity: no data means no rate.
	REQUIRE((DataSize::Zero() / TimeDelta::Zero()).IsZero());
	REQUIRE((DataSize::Bytes(1) / TimeDelta::PlusInfinity()).IsZero());
	REQUIRE((DataSize::Bytes(1) / DataRate::Zero()).IsPlusInfinity());
	REQUIRE((DataRate::PlusInfinity() * TimeDelta::Millis(1)).IsPlusInfinity());
	// The true quotient, millions of times Max, cannot be held in bps.
	REQUIRE((DataSize::Bytes(Max / 2) / TimeDelta::Micros(1)).IsPlusInfinity());
	// Even after the division by 8 the size is about six times Max.
	REQUIRE((DataRate::BitsPerSec(Max / 2) * TimeDelta::Seconds(100)).IsPlusInfinity());

	// Integer scaling and division.
	REQUIRE(DataRate::BitsPerSec(5) / 2 == DataRate::BitsPerSec(2));
	REQUIRE(DataRate::KilobitsPerSec(5) * 3 == DataRate::KilobitsPerSec(15));
	REQUIRE((DataRate::PlusInfinity() / 2).IsPlusInfinity());
	// A plain integer division by zero would be undefined behaviour; here it yields plus infinity.
	REQUIRE((DataRate::BitsPerSec(5) / 0).IsPlusInfinity());
}
