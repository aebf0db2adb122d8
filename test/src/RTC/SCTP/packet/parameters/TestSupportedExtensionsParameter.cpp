/*
 * Checks a list of one-byte chunk types, where up to three padding bytes may follow the last
 * entry. Padding is zero and 0 is also the DATA chunk type, so a reader that went by the padded
 * length would report support for DATA. The list is read from literal bytes, printed, then built
 * one type at a time and parsed back. Values without a name take part throughout, as they must
 * survive unchanged.
 */
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace RTC::SCTP;

namespace
{
	using ChunkType = Chunk::ChunkType;

	// Copies the list out in wire order so that it can be compared as a whole; IncludesChunkType()
	// alone would not reveal a wrong order or a duplicate.
	std::vector<ChunkType> ChunkTypesOf(const SupportedExtensionsParameter* parameter)
	{
		std::vector<ChunkType> chunkTypes;

		for (uint16_t idx{ 0 }; idx < parameter->GetNumberOfChunkTypes(); ++idx)
		{
			chunkTypes.push_back(parameter->GetChunkTypeAt(idx));
		}

		return chunkTypes;
	}
} // namespace

SCENARIO("Supported Extensions Parameter (32776)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::SUPPORTED_EXTENSIONS;
	// Type 32776 is 0x8008: its two highest bits are 10, which tells a receiver that does not know
	// it to skip it and go on.
	constexpr auto skip = Parameter::ActionForUnknownParameterType::SKIP;
	const auto unnamed  = static_cast<ChunkType>(0x42);

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the chunk types, the padding byte is not one")
	{
		// Length 7 less the 4 header bytes leaves three types, 0x82, 0x0C and 0x42; the 0x00 after
		// them is padding up to 8.
		uint8_t buffer[]{ 0x80, 0x08, 0x00, 0x07, 0x82, 0x0C, 0x42, 0x00, 0xAA, 0xBB, 0xCC };

		auto parameter = sctpItemChecks::RequireParsed<SupportedExtensionsParameter>(
		  buffer,
		  sizeof(buffer),
		  [=](SupportedExtensionsParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 8, type, false, skip);
			  REQUIRE(
			    ChunkTypesOf(parameter) ==
			    std::vector<ChunkType>{ ChunkType::RE_CONFIG, ChunkType::ECNE, unnamed });
			  REQUIRE(parameter->IncludesChunkType(ChunkType::RE_CONFIG));
			  REQUIRE(parameter->IncludesChunkType(ChunkType::ECNE));
			  REQUIRE(parameter->IncludesChunkType(unnamed));
			  REQUIRE_FALSE(parameter->IncludesChunkType(ChunkType::I_DATA));
			  // The padding byte (0) is outside the list.
			  REQUIRE_FALSE(parameter->IncludesChunkType(ChunkType::DATA));
		  });

		helpers::OutputCapture capture(STDOUT_FILENO);

		parameter->Dump();

		const auto dump = capture.Stop();

		REQUIRE(dump.find("chunk type: 130 (RE-CONFIG)") != std::string::npos);
		// The dump keeps the number 66 (0x42) beside UNKNOWN, so an unnamed type can still be
		// identified.
		REQUIRE(dump.find("chunk type: 66 (UNKNOWN)") != std::string::npos);
	}

	SECTION("AddChunkType() appends one byte each and zeroes the padding")
	{
		auto parameter = sctpItemChecks::Built<SupportedExtensionsParameter>();

		REQUIRE(parameter->GetNumberOfChunkTypes() == 0);
		REQUIRE_FALSE(parameter->IncludesChunkType(ChunkType::RE_CONFIG));

		parameter->AddChunkType(ChunkType::RE_CONFIG);

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x80, 0x08, 0x00, 0x05, 0x82, 0x00, 0x00, 0x00 }));

		// Three of these fill the former padding bytes. The last one takes Length to 9, so the
		// size grows to 12 and three new zero bytes must replace the fill.
		for (const auto chunkType : { ChunkType::CWR,
		                              ChunkType::OPERATION_ERROR,
		                              ChunkType::COOKIE_ACK,
		                              static_cast<ChunkType>(99) })
		{
			parameter->AddChunkType(chunkType);
		}

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  { 0x80, 0x08, 0x00, 0x09, 0x82, 0x0D, 0x09, 0x0B, 0x63, 0x00, 0x00, 0x00 }));

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		CHECK_SCTP_PARAMETER(parsed.get(), sctpCommon::FactoryBuffer, 12, 12, type, false, skip);
		REQUIRE(
		  ChunkTypesOf(parsed.get()) == std::vector<ChunkType>{ ChunkType::RE_CONFIG,
		                                                        ChunkType::CWR,
		                                                        ChunkType::OPERATION_ERROR,
		                                                        ChunkType::COOKIE_ACK,
		                                                        static_cast<ChunkType>(99) });
		REQUIRE(parsed->IncludesChunkType(static_cast<ChunkType>(99)));
	}
}
