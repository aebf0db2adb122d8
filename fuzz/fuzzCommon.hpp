#ifndef SV_FUZZ_COMMON_HPP
#define SV_FUZZ_COMMON_HPP

// Shared set-up of the fuzz drivers: the services the parsers may touch
// (time, random numbers) and a quiet stdout (Dump() writes there).

#include "DepLibUV.hpp"
#include "DepOpenSSL.hpp"
#include "Settings.hpp"
#include "Utils.hpp"
#include <cstdio>
#include <string>

namespace fuzzCommon
{
	inline void Init()
	{
		static bool initialized{ false };

		if (initialized)
		{
			return;
		}

		initialized = true;

		std::freopen("/dev/null", "w", stdout);
		std::string level{ "none" };

		Settings::SetLogLevel(level);
		DepLibUV::ClassInit();
		DepOpenSSL::ClassInit();
		Utils::Crypto::ClassInit();
	}
} // namespace fuzzCommon

#endif
