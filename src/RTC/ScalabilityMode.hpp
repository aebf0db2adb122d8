#ifndef SV_RTC_SCALABILITY_MODE_HPP
#define SV_RTC_SCALABILITY_MODE_HPP

#include <cstdint>
#include <optional>
#include <string_view>

namespace RTC
{
	// Layer counts of a scalability mode such as "L3T2_KEY".
	struct ScalabilityMode
	{
		uint8_t spatialLayers{ 1u };
		uint8_t temporalLayers{ 1u };
		bool ksvc{ false };
	};

	// Parses the language "[LS]" count "T" count ["_KEY"] rest, where each
	// count is a digit 1-9 optionally followed by one more digit, and the rest
	// is any text without a line break ('\n' or '\r'). Case-sensitive; the
	// letters L and S are not told apart. Returns no value when the text is
	// outside the language. Linear in the text's length, without recursion,
	// so any length is safe.
	std::optional<ScalabilityMode> ParseScalabilityMode(std::string_view text);
} // namespace RTC

#endif
