#ifndef SV_UTILS_HPP
#define SV_UTILS_HPP

// Utilities shared by the whole core. Small functions are header-only so the
// hot path inlines them; the rest live in src/Utils/*.cpp.

#include <cctype>
#include <cstdint>
#include <string>

namespace Utils
{
	class String
	{
	public:
		// Lower-cases in place, byte by byte, under the C locale.
		static void ToLowerCase(std::string& str)
		{
			for (auto& c : str)
			{
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			}
		}
	};
} // namespace Utils

#endif
