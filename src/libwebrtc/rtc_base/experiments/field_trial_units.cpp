// Reads rates, sizes and times written as a number with an optional unit. ParseValueWithUnit()
// splits the text, and each ParseTypedParameter() specialization picks the factory function that
// fits the unit. A missing number or an unknown unit gives an empty optional, on which the
// parameter classes keep their earlier value. Units are compared exactly, so case matters.
#define SV_CLASS "webrtc::FieldTrialUnits"

#include "libwebrtc/rtc_base/experiments/field_trial_units.hpp"
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
	struct ValueWithUnit
	{
		double value;
		std::string unit;
	};

	// "inf" and "-inf" exactly, else a floating-point number followed, after
	// optional blanks, by up to 7 non-blank characters as the unit.
	std::optional<ValueWithUnit> ParseValueWithUnit(const std::string& str)
	{
		if (str == "inf")
		{
			return ValueWithUnit{ std::numeric_limits<double>::infinity(), "" };
		}
		if (str == "-inf")
		{
			return ValueWithUnit{ -std::numeric_limits<double>::infinity(), "" };
		}

		const char* begin = str.c_str();
		char* end{ nullptr };
		const double value = std::strtod(begin, &end);

		if (end == begin)
		{
			return std::nullopt;
		}

		while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
		{
			++end;
		}

		std::string unit;

		// Seven characters are enough for "seconds", the longest unit compared below. For "300
		// bps" the blank was skipped above and the unit becomes "bps".
		while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end)) && unit.size() < 7)
		{
			unit.push_back(*end);
			++end;
		}

		return ValueWithUnit{ value, unit };
	}
} // namespace

namespace webrtc
{
	template<>
	std::optional<DataRate> ParseTypedParameter<DataRate>(const std::string& str)
	{
		auto result = ParseValueWithUnit(str);

		if (!result)
		{
			return std::nullopt;
		}
		// A bare number counts as kilobits: "300" and "300kbps" give the same rate, "300bps" one a
		// thousand times smaller.
		if (result->unit.empty() || result->unit == "kbps")
		{
			return DataRate::KilobitsPerSec(result->value);
		}
		if (result->unit == "bps")
		{
			return DataRate::BitsPerSec(result->value);
		}

		return std::nullopt;
	}

	template<>
	std::optional<DataSize> ParseTypedParameter<DataSize>(const std::string& str)
	{
		auto result = ParseValueWithUnit(str);

		if (!result)
		{
			return std::nullopt;
		}
		// Bytes are the only unit known here, so "2kB" is refused.
		if (result->unit.empty() || result->unit == "bytes")
		{
			return DataSize::Bytes(result->value);
		}

		return std::nullopt;
	}

	template<>
	std::optional<TimeDelta> ParseTypedParameter<TimeDelta>(const std::string& str)
	{
		auto result = ParseValueWithUnit(str);

		if (!result)
		{
			return std::nullopt;
		}
		// A bare number counts as milliseconds: "1000", "1000ms" and "1s" name the same duration.
		if (result->unit.empty() || result->unit == "ms")
		{
			return TimeDelta::Millis(result->value);
		}
		if (result->unit == "us")
		{
			return TimeDelta::Micros(result->value);
		}
		if (result->unit == "s" || result->unit == "seconds")
		{
			return TimeDelta::Seconds(result->value);
		}

		return std::nullopt;
	}

	// Each line matches an extern declaration in the header; without it, users of that class would
	// fail to link.
	template class FieldTrialParameter<DataRate>;
	template class FieldTrialParameter<DataSize>;
	template class FieldTrialParameter<TimeDelta>;
	template class FieldTrialConstrained<DataRate>;
	template class FieldTrialConstrained<DataSize>;
	template class FieldTrialConstrained<TimeDelta>;
	template class FieldTrialOptional<DataRate>;
	template class FieldTrialOptional<DataSize>;
	template class FieldTrialOptional<TimeDelta>;
} // namespace webrtc
