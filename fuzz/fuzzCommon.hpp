#ifndef SV_FUZZ_COMMON_HPP
#define SV_FUZZ_COMMON_HPP

// Shared set-up of the fuzz drivers: the services the parsers may touch
// (time, random numbers) and a quiet stdout (Dump() writes there).

#include "DepLibUV.hpp"
#include "DepOpenSSL.hpp"
#include "Settings.hpp"
#include "Utils.hpp"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

	// Reads a record-driven input front to back; past its end every number
	// reads 0 and every byte run is empty, so a driver needs no length checks.
	struct Reader
	{
		const uint8_t* data;
		size_t size;

		bool Empty() const
		{
			return this->size == 0u;
		}
		uint8_t U8()
		{
			if (this->size == 0u)
			{
				return 0u;
			}

			--this->size;

			return *this->data++;
		}
		uint16_t U16()
		{
			const uint16_t high = U8();

			return static_cast<uint16_t>((high << 8) | U8());
		}
		uint32_t U32()
		{
			const uint32_t high = U16();

			return (high << 16) | U16();
		}
		// An exact-size heap copy of the next `len` bytes (fewer at the end),
		// so that an over-read of them is seen.
		std::vector<uint8_t> Bytes(size_t len)
		{
			len = len < this->size ? len : this->size;

			std::vector<uint8_t> bytes(this->data, this->data + len);

			this->data += len;
			this->size -= len;

			return bytes;
		}
	};
} // namespace fuzzCommon

#endif
