/*
 * Checks the default values of the SCTP options, the text that options and metrics print, and how
 * a message gives up its payload. Dumps are read by capturing standard output until Stop, so the
 * checks look for whole printed lines with their indentation.
 */
#include "RTC/SCTP/AssociationMetrics.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/SctpOptions.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <string>
#include <unistd.h>
#include <vector>

SCENARIO("SCTP options, message and metrics values", "[sctp][options]")
{
	SECTION("default options")
	{
		const RTC::SCTP::SctpOptions options;

		// The product is the initial congestion window in bytes, which the association's metrics
		// report once connected.
		REQUIRE(options.mtu * options.initialCwndMtus == 11910);
		REQUIRE(options.maxRetransmissions == 10);
		REQUIRE(options.maxInitRetransmissions == 8);
		REQUIRE(!options.timerMaxBackoffTimeoutMs.has_value());
		REQUIRE(options.zeroChecksumAlternateErrorDetectionMethod == 0);
		REQUIRE(options.maxReceiverWindowSize == 5242880);
	}

	SECTION("options dump: 35 field lines, optional and boolean forms")
	{
		const RTC::SCTP::SctpOptions options;
		helpers::OutputCapture capture(STDOUT_FILENO);

		options.Dump(0);

		const std::string out = capture.Stop();
		size_t lines{ 0 };

		for (const char c : out)
		{
			lines += c == '\n' ? 1 : 0;
		}

		// The 35 field lines and two others.
		REQUIRE(lines == 37);
		REQUIRE(out.find("  timer max backoff timeout (ms): Infinite\n") != std::string::npos);
		REQUIRE(out.find("  max retransmissions: 10\n") != std::string::npos);
		REQUIRE(out.find("  max init retransmissions: 8\n") != std::string::npos);
		REQUIRE(out.find("  heartbeat interval include rtt: no\n") != std::string::npos);
		REQUIRE(out.find("  zero checksum alternate error detection method: NONE\n") != std::string::npos);
	}

	SECTION("metrics dump names the peer implementation")
	{
		RTC::SCTP::AssociationMetrics metrics;
		helpers::OutputCapture capture(STDOUT_FILENO);

		metrics.Dump(0);
		// Both dumps go into one capture: the first shows the default value, the second the one
		// set here.
		metrics.peerImplementation = RTC::SCTP::Types::SctpImplementation::USRSCTP;
		metrics.Dump(0);

		const std::string out = capture.Stop();

		REQUIRE(out.find("  peer implementation: unknown\n") != std::string::npos);
		REQUIRE(out.find("  peer implementation: usrsctp\n") != std::string::npos);
	}

	SECTION("message keeps its values and hands its payload over")
	{
		RTC::SCTP::Message message(5, 51, std::vector<uint8_t>{ 1, 2, 3 });

		message.SetStreamId(9);

		REQUIRE(message.GetStreamId() == 9);
		REQUIRE(message.GetPayloadProtocolId() == 51);
		REQUIRE(message.GetPayloadLength() == 3);

		// The message is given up as an rvalue, but the object lives on and must then report a
		// length of 0 instead of 3.
		auto payload = std::move(message).ReleasePayload();

		REQUIRE(payload == std::vector<uint8_t>{ 1, 2, 3 });
		REQUIRE(message.GetPayloadLength() == 0);
	}
}
