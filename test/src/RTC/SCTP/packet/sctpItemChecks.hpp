#ifndef SV_TEST_RTC_SCTP_PACKET_SCTP_ITEM_CHECKS_HPP
#define SV_TEST_RTC_SCTP_PACKET_SCTP_ITEM_CHECKS_HPP

#include "RTC/SCTP/sctpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Helpers of the parameter and error-cause checks, on top of sctpCommon.
namespace sctpItemChecks
{
	using Bytes = std::vector<uint8_t>;

	// One input that a parser must refuse, with the reason it is there.
	struct RefusedInput
	{
		std::string why;
		Bytes bytes;
	};

	// `parse` (a class's Parse()) must give null for every input, each parsed
	// from an exact-size heap copy so that AddressSanitizer reports a read
	// past its end.
	template <typename Parse>
	void RequireRefused(Parse parse, const std::vector<RefusedInput>& inputs)
	{
		for (const auto& input : inputs)
		{
			INFO(input.why);

			auto copy    = sctpCommon::HeapCopy(input.bytes.data(), input.bytes.size());
			auto* parsed = parse(copy.get(), input.bytes.size());

			// Free a wrongly accepted item before failing.
			const bool refused = parsed == nullptr;

			delete parsed;

			REQUIRE(refused);
		}
	}

	// The item parsed again from exactly its own bytes.
	template <typename T>
	std::unique_ptr<T> ParseBack(const T* item)
	{
		return std::unique_ptr<T>(T::Parse(item->GetBuffer(), item->GetLength()));
	}

	inline bool HasBytes(const uint8_t* data, const Bytes& expected)
	{
		return helpers::areBuffersEqual(data, expected.size(), expected.data(), expected.size());
	}
} // namespace sctpItemChecks

#endif
