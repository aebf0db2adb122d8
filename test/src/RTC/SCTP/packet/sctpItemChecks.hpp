#ifndef SV_TEST_RTC_SCTP_PACKET_SCTP_ITEM_CHECKS_HPP
#define SV_TEST_RTC_SCTP_PACKET_SCTP_ITEM_CHECKS_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <vector>

// Helpers of the parameter, error-cause and RE-CONFIG checks, on top of
// sctpCommon.
namespace sctpItemChecks
{
	using Bytes = std::vector<uint8_t>;

	inline bool HasBytes(const uint8_t* data, const Bytes& expected)
	{
		return helpers::areBuffersEqual(data, expected.size(), expected.data(), expected.size());
	}

	// `buffer` parsed as a T (which must succeed), then `check` (the object,
	// the buffer it must live in and that buffer's length) on the parsed
	// object, after Serialize() and on its Clone(). Gives the clone.
	template <typename T, typename Check>
	std::unique_ptr<T> RequireParsed(uint8_t* buffer, size_t bufferLength, Check check)
	{
		std::unique_ptr<T> item{ T::Parse(buffer, bufferLength) };

		REQUIRE(item);

		sctpCommon::RequireSerializeAndClone(item, buffer, bufferLength, check);

		return item;
	}

	// A fresh T built by its Factory() over the whole FactoryBuffer.
	template <typename T>
	std::unique_ptr<T> Built()
	{
		return std::unique_ptr<T>(T::Factory(sctpCommon::FactoryBuffer, sizeof(sctpCommon::FactoryBuffer)));
	}

	// The item parsed again from exactly its own bytes (which must succeed).
	template <typename T>
	std::unique_ptr<T> ParsedBack(const T* item)
	{
		std::unique_ptr<T> parsed{ T::Parse(item->GetBuffer(), item->GetLength()) };

		REQUIRE(parsed);
		REQUIRE(parsed->GetBuffer() == item->GetBuffer());
		REQUIRE(parsed->GetBufferLength() == item->GetLength());

		return parsed;
	}

	// One input that a parser must refuse, with the reason it is there;
	// `Base` is the family (parameter, error cause or chunk).
	template <typename Base>
	struct Refused
	{
		const char* why;
		std::function<Base*(const uint8_t*, size_t)> parse;
		Bytes bytes;
	};

	template <typename T>
	auto ParserOf()
	{
		return [](const uint8_t* buffer, size_t bufferLength) { return T::Parse(buffer, bufferLength); };
	}

	// Each input is parsed from an exact-size heap copy, so that
	// AddressSanitizer reports a read past its end.
	template <typename Base>
	void RequireRefused(const std::vector<Refused<Base>>& inputs)
	{
		for (const auto& input : inputs)
		{
			INFO(input.why);

			auto copy = sctpCommon::HeapCopy(input.bytes.data(), input.bytes.size());
			std::unique_ptr<Base> item{ input.parse(copy.get(), input.bytes.size()) };

			REQUIRE(!item);
		}
	}

	// Builds one fresh child of each class in place in a ChunkT, parses the
	// chunk's bytes back and requires every child to come back as its class.
	template <typename ChunkT, typename... Children>
	void RequireChildrenDispatched()
	{
		sctpCommon::ResetBuffers();

		std::unique_ptr<ChunkT> chunk{ ChunkT::Factory(
		  sctpCommon::FactoryBuffer, sizeof(sctpCommon::FactoryBuffer)) };
		const std::vector<std::type_index> built{ typeid(Children)... };

		auto buildInPlace = [&chunk]<typename Child>()
		{
			if constexpr (std::is_base_of_v<RTC::SCTP::Parameter, Child>)
			{
				chunk->template BuildParameterInPlace<Child>()->Consolidate();
			}
			else
			{
				chunk->template BuildErrorCauseInPlace<Child>()->Consolidate();
			}
		};

		(buildInPlace.template operator()<Children>(), ...);

		std::unique_ptr<ChunkT> parsed{ ChunkT::Parse(sctpCommon::FactoryBuffer, chunk->GetLength()) };

		REQUIRE(parsed);

		for (size_t idx{ 0 }; idx < built.size(); ++idx)
		{
			INFO("child " << idx);

			if constexpr ((std::is_base_of_v<RTC::SCTP::Parameter, Children> && ...))
			{
				const auto* parameter = parsed->GetParameterAt(idx);

				REQUIRE(parameter);
				REQUIRE(std::type_index(typeid(*parameter)) == built[idx]);
				REQUIRE(parameter->HasUnknownType() == false);
			}
			else
			{
				const auto* errorCause = parsed->GetErrorCauseAt(idx);

				REQUIRE(errorCause);
				REQUIRE(std::type_index(typeid(*errorCause)) == built[idx]);
				REQUIRE(errorCause->HasUnknownCode() == false);
			}
		}
	}
} // namespace sctpItemChecks

#endif
