#define SV_CLASS "RTC::ScalabilityMode"

#include "RTC/ScalabilityMode.hpp"
#include <cstring>

namespace RTC
{
	namespace
	{
		bool IsDigit(char c)
		{
			return c >= '0' && c <= '9';
		}

		bool IsNonZeroDigit(char c)
		{
			return c >= '1' && c <= '9';
		}

		// Reads a layer count (a digit 1-9, then at most one more digit) at
		// 'pos', advancing it. Two digits are taken whenever they are there:
		// a shorter count could only be followed by a digit, which no position
		// of the language accepts except the trailing rest, and there the
		// outcome (match or not) is the same.
		bool ReadCount(std::string_view text, size_t& pos, uint8_t& count)
		{
			if (pos >= text.size() || !IsNonZeroDigit(text[pos]))
			{
				return false;
			}

			count = static_cast<uint8_t>(text[pos] - '0');
			++pos;

			if (pos < text.size() && IsDigit(text[pos]))
			{
				count = static_cast<uint8_t>(count * 10u + static_cast<uint8_t>(text[pos] - '0'));
				++pos;
			}

			return true;
		}
	} // namespace

	std::optional<ScalabilityMode> ParseScalabilityMode(std::string_view text)
	{
		ScalabilityMode mode;
		size_t pos{ 0u };

		if (text.empty() || (text[0] != 'L' && text[0] != 'S'))
		{
			return std::nullopt;
		}

		++pos;

		if (!ReadCount(text, pos, mode.spatialLayers))
		{
			return std::nullopt;
		}

		if (pos >= text.size() || text[pos] != 'T')
		{
			return std::nullopt;
		}

		++pos;

		if (!ReadCount(text, pos, mode.temporalLayers))
		{
			return std::nullopt;
		}

		// The rest is free text up to the end, but may not hold a line break.
		const auto rest = text.substr(pos);

		if (rest.find_first_of("\n\r") != std::string_view::npos)
		{
			return std::nullopt;
		}

		mode.ksvc = rest.substr(0, 4) == "_KEY";

		return mode;
	}
} // namespace RTC
