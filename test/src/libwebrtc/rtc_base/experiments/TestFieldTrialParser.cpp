// Feeds short trial strings to typed field-trial parameters and checks what each one holds
// afterwards. The first two scenarios go through ParseFieldTrial(), which updates the given
// parameters in place, so a refused item shows up as an unchanged value. Some sections also raise
// the log level and capture stdout or stderr to check the line written. The last scenario skips
// keys and calls ParseTypedParameter() directly on tables of text and expected result.
#define SV_CLASS "TestFieldTrialParser"

#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_units.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <unistd.h>

using namespace webrtc;

SCENARIO("Field-trial parser: keys, values and log lines", "[libwebrtc][fieldtrialparser]")
{
	// Catch2 runs the scenario again from the top for each section, so every section starts with
	// the defaults 1 and 2.0.
	FieldTrialParameter<int> a("a", 1);
	FieldTrialParameter<double> b("b", 2.0);

	SECTION("values are parsed and percent divides by 100")
	{
		ParseFieldTrial({ &a, &b }, "a:5,b:50%");

		REQUIRE(a.Get() == 5);
		REQUIRE(b.Get() == 0.5);
	}

	SECTION("a rejected value keeps the default and warns")
	{
		// The level has to admit warnings before the parse runs, or there would be no text to
		// compare. This line is expected on stderr, while the unknown-key line below is expected
		// on stdout.
		testTrials::ScopedBweLogging logging(LogLevel::LOG_WARN);
		helpers::OutputCapture err(STDERR_FILENO);
		ParseFieldTrial({ &a, &b }, "a:x");
		const auto text = err.Stop();

		REQUIRE(a.Get() == 1);
		REQUIRE(
		  text ==
		  "webrtc::FieldTrialParser::ParseFieldTrial() | Failed to read field with key: 'a' in trial: \"a:x\"\n");
	}

	SECTION("an unknown key is a debug line only")
	{
		testTrials::ScopedBweLogging logging(LogLevel::LOG_DEBUG);
		helpers::OutputCapture out(STDOUT_FILENO);
		ParseFieldTrial({ &a, &b }, "c:1");
		const auto text = out.Stop();

		REQUIRE(a.Get() == 1);
		REQUIRE(b.Get() == 2.0);
		REQUIRE(
		  text ==
		  "webrtc::FieldTrialParser::ParseFieldTrial() | No field with key: 'c' (found in trial: \"c:1\")\n");
	}

	SECTION("a parameter without value is refused; empty keys and strings are harmless")
	{
		// The string splits at commas into "a", "", "b:3" and "". The bare "a" has no value and
		// leaves 1 in place, the empty items change nothing, and parsing still goes on to set b to
		// 3.0.
		ParseFieldTrial({ &a, &b }, "a,,b:3,");

		REQUIRE(a.Get() == 1);
		REQUIRE(b.Get() == 3.0);

		ParseFieldTrial({ &a, &b }, "");

		REQUIRE(a.Get() == 1);
	}

	SECTION("a later string overrides, and the later of two same-key parameters wins")
	{
		FieldTrialParameter<int> a2("a", 7);

		// Both parameters claim the key "a". Only the later one in the list, a2, receives 9, and
		// the earlier one keeps its default.
		ParseFieldTrial({ &a, &a2 }, "a:9");

		REQUIRE(a.Get() == 1);
		REQUIRE(a2.Get() == 9);

		// Parameters keep their value between calls, so the second parse replaces 3 with 4 instead
		// of starting from the default.
		ParseFieldTrial({ &a }, "a:3");
		ParseFieldTrial({ &a }, "a:4");

		REQUIRE(a.Get() == 4);
	}
}

SCENARIO("Field-trial parser: parameter kinds", "[libwebrtc][fieldtrialparser]")
{
	SECTION("flag")
	{
		FieldTrialFlag f("f");

		// Each step starts from the value left by the one before: the bare key sets the flag,
		// "false" clears it, "1" sets it again, and "yes" leaves it set.
		ParseFieldTrial({ &f }, "f");
		REQUIRE(f.Get());
		ParseFieldTrial({ &f }, "f:false");
		REQUIRE_FALSE(f.Get());
		ParseFieldTrial({ &f }, "f:1");
		REQUIRE(f.Get());
		ParseFieldTrial({ &f }, "f:yes");
		REQUIRE(f.Get());
	}

	SECTION("optional")
	{
		FieldTrialOptional<int> o("o", 3);
		FieldTrialOptional<DataRate> r("r");

		REQUIRE(o);
		// For an optional, a bare key means "clear", so the default 3 is dropped, whereas a plain
		// parameter would refuse it. A rate without a unit counts as kilobits per second.
		ParseFieldTrial({ &o, &r }, "o,r:20");
		REQUIRE_FALSE(o);
		REQUIRE_THROWS_AS(o.Value(), std::bad_optional_access);
		REQUIRE(r.Value() == DataRate::KilobitsPerSec(20));
		// A rejected value does not bring the default 3 back: the optional stays as empty as the
		// bare key left it.
		ParseFieldTrial({ &o }, "o:x");
		REQUIRE_FALSE(o);
		ParseFieldTrial({ &o }, "o:12");
		REQUIRE(*o == 12);
	}

	SECTION("constrained")
	{
		// Both bounds are inclusive: 10 and 0 are accepted, while 11 and -1 leave the current
		// value. Refusal keeps the last accepted value, here 10, not the default 5.
		FieldTrialConstrained<int> c("c", 5, 0, 10);
		// With nullopt as upper bound only the minimum of 150 ms applies, so 100 ms is refused and
		// 10 s is accepted.
		FieldTrialConstrained<TimeDelta> t("t", TimeDelta::Millis(500), TimeDelta::Millis(150), std::nullopt);

		ParseFieldTrial({ &c }, "c:10");
		REQUIRE(c.Get() == 10);
		ParseFieldTrial({ &c }, "c:11");
		REQUIRE(c.Get() == 10);
		ParseFieldTrial({ &c }, "c:-1");
		REQUIRE(c.Get() == 10);
		ParseFieldTrial({ &c }, "c");
		REQUIRE(c.Get() == 10);
		ParseFieldTrial({ &c }, "c:0");
		REQUIRE(c.Get() == 0);
		ParseFieldTrial({ &t }, "t:100ms");
		REQUIRE(t.Get() == TimeDelta::Millis(500));
		ParseFieldTrial({ &t }, "t:10s");
		REQUIRE(t.Get() == TimeDelta::Seconds(10));
	}

	SECTION("keyless parameter")
	{
		testTrials::ScopedBweLogging logging(LogLevel::LOG_DEBUG);
		// An empty key makes this parameter take an item that has no colon as its value, so "25"
		// is a value here and not a key.
		FieldTrialParameter<int> k("", 0);

		ParseFieldTrial({ &k }, "25");
		REQUIRE(k.Get() == 25);

		helpers::OutputCapture out(STDOUT_FILENO);
		// The colon turns 25 into a key, which matches no parameter, so the 3 is not given to the
		// keyless one.
		ParseFieldTrial({ &k }, "25:3");
		const auto text = out.Stop();

		REQUIRE(k.Get() == 25);
		REQUIRE(text.find("No field with key: '25'") != std::string::npos);

		helpers::OutputCapture err(STDERR_FILENO);
		ParseFieldTrial({ &k }, "abc");
		const auto warn = err.Stop();

		REQUIRE(k.Get() == 25);
		REQUIRE(warn.find("Failed to read empty key field with value: 'abc' in trial: \"abc\"") != std::string::npos);
	}

	SECTION("string values keep colons")
	{
		FieldTrialParameter<std::string> s("k", "none");

		// Only the first colon separates key from value, so the rest, "a:b", is kept whole. "k:"
		// gives an empty value, which a string accepts and which differs from having no value.
		ParseFieldTrial({ &s }, "k:a:b");
		REQUIRE(s.Get() == "a:b");
		ParseFieldTrial({ &s }, "k:");
		REQUIRE(s.Get().empty());
	}

	SECTION("enumeration by name or by valid number")
	{
		enum class Mode
		{
			Off  = 0,
			Slow = 1,
			Fast = 4
		};
		FieldTrialEnum<Mode> e("mode", Mode::Off, { { "slow", Mode::Slow }, { "fast", Mode::Fast } });

		// Names are case-sensitive, so "Fast" is refused. A number must equal one of the mapped
		// values: 1 gives Slow, but 2 belongs to no entry and leaves Slow in place.
		ParseFieldTrial({ &e }, "mode:fast");
		REQUIRE(e.Get() == Mode::Fast);
		ParseFieldTrial({ &e }, "mode:1");
		REQUIRE(e.Get() == Mode::Slow);
		ParseFieldTrial({ &e }, "mode:2");
		REQUIRE(e.Get() == Mode::Slow);
		ParseFieldTrial({ &e }, "mode:Fast");
		REQUIRE(e.Get() == Mode::Slow);
	}
}

SCENARIO("Field-trial parser: typed values", "[libwebrtc][fieldtrialparser]")
{
	struct IntCase
	{
		// An expected nullopt means that the text must be refused.
		const char* text;
		std::optional<int> value;
	};

	// clang-format off
	const IntCase ints[] =
	{
		{ "25",          25 },
		{ "-7",          -7 },
		{ "08",          0 },           // octal after a leading zero stops at 8
		{ "010",         8 },
		{ "0x10",        16 },
		{ " 12abc",      12 },
		{ "abc",         std::nullopt },
		{ "",            std::nullopt },
		{ "99999999999", std::nullopt }, // beyond int: refused, never wrapped
	};
	// clang-format on

	for (const auto& c : ints)
	{
		// Adds the row's text to a failure report, since the same REQUIRE serves the whole table.
		INFO(c.text);
		REQUIRE(ParseTypedParameter<int>(c.text) == c.value);
	}

	REQUIRE(ParseTypedParameter<bool>("true") == true);
	REQUIRE(ParseTypedParameter<bool>("0") == false);
	// Words are matched in lower case only.
	REQUIRE(ParseTypedParameter<bool>("True") == std::nullopt);
	// As with the integers, text after the number is ignored, except that a percent sign divides
	// by 100, even after a space.
	REQUIRE(ParseTypedParameter<double>("1.5x") == 1.5);
	REQUIRE(ParseTypedParameter<double>("50 %") == 0.5);
	REQUIRE(ParseTypedParameter<double>("x") == std::nullopt);

	struct RateCase
	{
		const char* text;
		std::optional<DataRate> value;
	};

	// clang-format off
	const RateCase rates[] =
	{
		{ "inf",       DataRate::PlusInfinity() },
		{ "-inf",      DataRate::MinusInfinity() },
		{ "300",       DataRate::BitsPerSec(300000) },
		{ "300bps",    DataRate::BitsPerSec(300) },
		{ "20 kbps",   DataRate::BitsPerSec(20000) },
		{ "0.5kbps",   DataRate::BitsPerSec(500) },
		{ "20Mbps",    std::nullopt },
		{ "kbps",      std::nullopt },
		{ "1e300",     DataRate::PlusInfinity() }, // saturates, no overflow
	};
	// clang-format on

	for (const auto& c : rates)
	{
		INFO(c.text);
		// Without a unit the number is in kbps, so "300" gives 300000 bps but "300bps" gives 300.
		// An unknown unit such as Mbps refuses the whole text instead of falling back to kbps.
		REQUIRE(ParseTypedParameter<DataRate>(c.text) == c.value);
	}

	struct DeltaCase
	{
		const char* text;
		std::optional<TimeDelta> value;
	};

	// clang-format off
	const DeltaCase deltas[] =
	{
		{ "10s",       TimeDelta::Seconds(10) },
		{ "10secondsX", TimeDelta::Seconds(10) }, // unit cut to 7 characters
		{ "10",        TimeDelta::Millis(10) },
		{ "1.5",       TimeDelta::Micros(1500) },
		{ "250us",     TimeDelta::Micros(250) },
		{ "10 ms",     TimeDelta::Millis(10) },
		{ "10m",       std::nullopt },
		{ "inf",       TimeDelta::PlusInfinity() },
	};
	// clang-format on

	for (const auto& c : deltas)
	{
		INFO(c.text);
		// The default unit is the millisecond and fractions survive: "1.5" becomes 1500 us. The
		// unit "m" is refused, not read as minutes.
		REQUIRE(ParseTypedParameter<TimeDelta>(c.text) == c.value);
	}

	REQUIRE(ParseTypedParameter<DataSize>("1500bytes") == DataSize::Bytes(1500));
	REQUIRE(ParseTypedParameter<DataSize>("1500") == DataSize::Bytes(1500));
	// The unit must be spelled "bytes" or left out.
	REQUIRE(ParseTypedParameter<DataSize>("1500B") == std::nullopt);
}
