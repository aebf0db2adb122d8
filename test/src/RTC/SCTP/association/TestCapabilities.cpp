/*
 * Checks how a peer's SCTP capabilities are read from an INIT chunk, combined with the local
 * options and dumped as text. ReadInit builds an INIT out of chunk and parameter objects and gives
 * it to Capabilities::Factory. The negotiation section skips the chunk: it fills a Capabilities by
 * hand and passes it with SctpOptions to NegotiatedCapabilities::Factory. The last section
 * captures standard output while Dump runs.
 */
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

using RTC::SCTP::Capabilities;
using RTC::SCTP::NegotiatedCapabilities;
using ChunkType = RTC::SCTP::Chunk::ChunkType;
using Method    = Capabilities::AlternateErrorDetectionMethod;

namespace
{
	// An INIT announcing the given streams and extensions, in a buffer of its
	// own; read back as the peer's capabilities.
	Capabilities ReadInit(
	  uint16_t outbound,
	  uint16_t inbound,
	  std::optional<std::vector<ChunkType>> extensions,
	  bool forwardTsnSupported,
	  std::optional<uint32_t> zeroChecksumMethod)
	{
		// The buffer dies when the function returns, while the tests go on using the result, so a
		// Capabilities must not point into the INIT it was read from.
		uint8_t buffer[512];
		std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));
		auto* init = packet->BuildChunkInPlace<RTC::SCTP::InitChunk>();

		init->SetInitiateTag(1);
		init->SetNumberOfOutboundStreams(outbound);
		init->SetNumberOfInboundStreams(inbound);

		// Without a value the parameter is left out altogether, which is not the same as sending
		// an empty list.
		if (extensions.has_value())
		{
			auto* parameter = init->BuildParameterInPlace<RTC::SCTP::SupportedExtensionsParameter>();

			for (const auto type : extensions.value())
			{
				parameter->AddChunkType(type);
			}

			parameter->Consolidate();
		}

		if (forwardTsnSupported)
		{
			init->BuildParameterInPlace<RTC::SCTP::ForwardTsnSupportedParameter>()->Consolidate();
		}

		if (zeroChecksumMethod.has_value())
		{
			auto* parameter = init->BuildParameterInPlace<RTC::SCTP::ZeroChecksumAcceptableParameter>();

			// The cast lets a test send a number that the enum does not name, such as 666.
			parameter->SetAlternateErrorDetectionMethod(static_cast<Method>(zeroChecksumMethod.value()));
			parameter->Consolidate();
		}

		init->Consolidate();

		return Capabilities::Factory(init);
	}
} // namespace

SCENARIO("SCTP capabilities", "[sctp][capabilities]")
{
	SECTION("read from an INIT")
	{
		// The Forward-TSN-Supported parameter is left out here, so partial reliability has to come
		// from FORWARD_TSN in the extension list.
		auto all = ReadInit(
		  4096,
		  1024,
		  std::vector<ChunkType>{ ChunkType::FORWARD_TSN, ChunkType::RE_CONFIG, ChunkType::I_DATA, ChunkType::I_FORWARD_TSN },
		  false,
		  1);

		REQUIRE(all.maxOutboundStreams == 4096);
		REQUIRE(all.maxInboundStreams == 1024);
		REQUIRE(all.partialReliability);
		REQUIRE(all.messageInterleaving);
		REQUIRE(all.reConfig);
		REQUIRE(all.zeroChecksumAlternateErrorDetectionMethod == Method::SCTP_OVER_DTLS);

		// The reverse case: the list lacks FORWARD_TSN and the separate parameter alone gives
		// partial reliability. I_DATA listed without I_FORWARD_TSN is not enough for message
		// interleaving.
		auto some = ReadInit(4000, 3000, std::vector<ChunkType>{ ChunkType::I_DATA }, true, std::nullopt);

		REQUIRE(some.maxOutboundStreams == 4000);
		REQUIRE(some.maxInboundStreams == 3000);
		REQUIRE(some.partialReliability);
		REQUIRE(!some.messageInterleaving);
		REQUIRE(!some.reConfig);
		REQUIRE(some.zeroChecksumAlternateErrorDetectionMethod == Method::NONE);

		// With neither an extension list nor the parameter each feature is off, and the unknown
		// method 666 reads as NONE instead of being kept.
		auto none = ReadInit(10, 20, std::nullopt, false, 666);

		REQUIRE(!none.partialReliability);
		REQUIRE(!none.messageInterleaving);
		REQUIRE(!none.reConfig);
		REQUIRE(none.zeroChecksumAlternateErrorDetectionMethod == Method::NONE);
	}

	SECTION("negotiation")
	{
		struct Row
		{
			uint16_t localOutbound, localInbound, peerOutbound, peerInbound;
			uint16_t outbound, inbound;
		};

		// Each direction is the smaller of what one side sends and the other side takes. Row one:
		// outbound is min(8192, 1024) = 1024 and inbound is min(2048, 4096) = 2048. In row two the
		// local values 1000 and 2000 are the smaller ones.
		for (const auto& row : { Row{ 8192, 2048, 4096, 1024, 1024, 2048 }, Row{ 1000, 2000, 4000, 3000, 1000, 2000 } })
		{
			RTC::SCTP::SctpOptions options;
			Capabilities peer;

			options.announcedMaxOutboundStreams = row.localOutbound;
			options.announcedMaxInboundStreams  = row.localInbound;
			peer.maxOutboundStreams             = row.peerOutbound;
			peer.maxInboundStreams              = row.peerInbound;

			const auto negotiated = NegotiatedCapabilities::Factory(options, peer);

			REQUIRE(negotiated.maxOutboundStreams == row.outbound);
			REQUIRE(negotiated.maxInboundStreams == row.inbound);
		}

		struct FlagRow
		{
			uint32_t localMethod;
			Method peerMethod;
			bool localInterleaving;
			bool zeroChecksum;
			bool interleaving;
		};

		// Zero checksum needs the same method on both sides: local 0 against SCTP_OVER_DTLS fails,
		// and so does local 1 against NONE. The peer offers interleaving in each row, so that
		// result follows the local option.
		for (const auto& row : { FlagRow{ 0, Method::SCTP_OVER_DTLS, true, false, true },
		                         FlagRow{ 1, Method::NONE, false, false, false },
		                         FlagRow{ 1, Method::SCTP_OVER_DTLS, true, true, true } })
		{
			RTC::SCTP::SctpOptions options;
			Capabilities peer;

			options.zeroChecksumAlternateErrorDetectionMethod = row.localMethod;
			options.enableMessageInterleaving                  = row.localInterleaving;
			peer.messageInterleaving                           = true;
			peer.reConfig                                      = true;
			peer.zeroChecksumAlternateErrorDetectionMethod     = row.peerMethod;

			const auto negotiated = NegotiatedCapabilities::Factory(options, peer);

			REQUIRE(negotiated.zeroChecksum == row.zeroChecksum);
			REQUIRE(negotiated.messageInterleaving == row.interleaving);
			REQUIRE(negotiated.reConfig);
			REQUIRE(!negotiated.partialReliability);
		}
	}

	SECTION("dumps")
	{
		Capabilities capabilities;

		capabilities.zeroChecksumAlternateErrorDetectionMethod = Method::SCTP_OVER_DTLS;
		capabilities.reConfig                                  = true;

		// Only Dump runs between the start of the capture and Stop, so the text compared below
		// holds no output of the test framework.
		helpers::OutputCapture capture(STDOUT_FILENO);

		capabilities.Dump(0);

		const auto out = capture.Stop();

		REQUIRE(out.find("  re-config: yes\n") != std::string::npos);
		REQUIRE(out.find("  zero checksum alternate error detection method: SCTP_OVER_DTLS\n") != std::string::npos);
	}
}
