/*
 * Checks how an Opus payload is classified as DTX and what that does to forwarding. A table of raw
 * payloads goes through the parser, and the accepted ones are then put in an RTP packet that is
 * offered to two encoding contexts, which differ in their ignore-DTX setting. The same packet has
 * to pass the first context and, when it is DTX, be refused by the second.
 */
#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/rtpCommon.hpp"
#include "codecsCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

using namespace RTC::RTP::Codecs;

SCENARIO("Opus payload descriptor", "[rtp][codecs][opus]")
{
	rtpCommon::ResetBuffers();

	SECTION("DTX detection from the TOC byte")
	{
		struct Case
		{
			std::vector<uint8_t> bytes;
			bool parsed;
			bool isDtx;
			uint8_t code;
			uint8_t stereo;
		};

		// TOC: config (5 bits), stereo, code (2 bits).
		const std::vector<Case> cases = {
			{ {}, false, false, 0, 0 },
			{ { 0x78 }, true, true, 0, 0 },             // code 0 alone
			{ { 0x7d }, true, true, 1, 1 },             // code 1 alone, stereo
			{ { 0x7a }, false, false, 0, 0 },           // code 2 needs a size byte
			{ { 0x7b }, false, false, 0, 0 },           // code 3 needs a count byte
			{ { 0x7a, 0x00 }, true, true, 2, 0 },       // code 2, both frames empty
			{ { 0x7a, 0x01, 0xff }, true, false, 2, 0 },
			{ { 0x78, 0x0b }, true, false, 0, 0 },
			{ { 0x7b, 0x02 }, true, false, 3, 0 },
			{ { 0x7f, 0x03, 0x01, 0x02 }, true, false, 3, 1 },
		};

		for (size_t n = 0; n < cases.size(); ++n)
		{
			INFO("case " << n);

			const auto& testCase = cases[n];
			// An exact-size heap copy lets AddressSanitizer report a read past the payload; the
			// empty case hands Parse a null pointer with length 0.
			std::unique_ptr<uint8_t[]> copy(testCase.bytes.empty() ? nullptr : new uint8_t[testCase.bytes.size()]);

			if (!testCase.bytes.empty())
			{
				std::memcpy(copy.get(), testCase.bytes.data(), testCase.bytes.size());
			}

			std::unique_ptr<Opus::PayloadDescriptor> payloadDescriptor(
			  Opus::Parse(copy.get(), testCase.bytes.size()));

			REQUIRE(static_cast<bool>(payloadDescriptor) == testCase.parsed);

			if (!payloadDescriptor)
			{
				// The other columns mean nothing for a refused payload, so their zeros are not
				// compared.
				continue;
			}

			REQUIRE(payloadDescriptor->isDtx == testCase.isDtx);
			REQUIRE(payloadDescriptor->code == testCase.code);
			REQUIRE(payloadDescriptor->stereo == testCase.stereo);

			// The packet's view: dropped only for consumers that ignore DTX.
			auto packet = codecsCommon::MakePacket(
			  rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer), {}, testCase.bytes);

			// Has to run before ProcessPayload: it attaches the handler through which the packet
			// can be refused as DTX.
			Opus::ProcessRtpPacket(packet.get());

			Opus::EncodingContext keepDtx({ 1, 1, false });
			Opus::EncodingContext ignoreDtx({ 1, 1, false });

			ignoreDtx.SetIgnoreDtx(true);

			bool marker{ false };

			REQUIRE(packet->ProcessPayload(&keepDtx, marker));
			REQUIRE(packet->ProcessPayload(&ignoreDtx, marker) == !testCase.isDtx);
			REQUIRE(!marker);
			REQUIRE(!packet->IsKeyFrame());
			REQUIRE(!packet->GetPayloadEncoder());
		}
	}
}
