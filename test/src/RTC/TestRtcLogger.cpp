/*
 * Checks the exact text that a packet log record prints to standard output, and which of its
 * fields survive the printing. The sections put an in-memory buffer in place of the one behind
 * std::cout, fill a record, call Log, Discarded or Sent, and compare what was captured. The text
 * is compared literally, so key order, spacing and quoting are part of what is fixed here. Reading
 * the capture also empties it, so a second check in the same section sees only its own line.
 */
#include "RTC/RtcLogger.hpp"
#include <catch2/catch_test_macros.hpp>
#include <iostream>
#include <sstream>
#include <string>

using RtpPacket     = RTC::RtcLogger::RtpPacket;
using DiscardReason = RtpPacket::DiscardReason;

namespace
{
	// Captures what is written to standard output while it lives.
	class StdoutCapture
	{
	public:
		// rdbuf with an argument returns the old buffer, so one call both installs the capture and
		// saves what must be restored.
		StdoutCapture() : previous(std::cout.rdbuf(this->stream.rdbuf()))
		{
		}
		~StdoutCapture()
		{
			// Runs before the members are destroyed; otherwise std::cout would be left pointing at
			// a dead buffer.
			std::cout.rdbuf(this->previous);
		}

		std::string Take()
		{
			auto text = this->stream.str();

			// Without this, the next call would return the earlier lines again in front of the new
			// ones.
			this->stream.str("");

			return text;
		}

	private:
		// Must stay declared before previous, whose initializer already uses this stream's buffer.
		std::ostringstream stream;
		std::streambuf* previous;
	};
} // namespace

TEST_CASE("RtcLogger::RtpPacket", "[rtclogger]")
{
	SECTION("a bare record prints its numbers and no identifier key")
	{
		StdoutCapture capture;
		RtpPacket record;

		record.timestamp = 1;
		record.Log();

		// Empty identifiers lose their whole key, while zero numbers are still printed.
		REQUIRE(
		  capture.Take() ==
		  "{\"timestamp\": 1, \"recvRtpTimestamp\": 0, \"sendRtpTimestamp\": 0, \"recvSeqNumber\": 0, "
		  "\"sendSeqNumber\": 0, \"discarded\": false, \"discardReason\": 'None'}\n");
	}

	SECTION("Discarded prints the reason and then resets the per-hop fields")
	{
		StdoutCapture capture;
		RtpPacket record;

		record.timestamp        = 1234;
		record.recvTransportId  = "rt";
		record.sendTransportId  = "st";
		record.routerId         = "r";
		record.producerId       = "p";
		record.consumerId       = "c";
		// Above 2147483647, so a signed 32-bit field or conversion would print a negative number.
		record.recvRtpTimestamp = 4000000000u;
		record.sendRtpTimestamp = 90000;
		record.recvSeqNumber    = 65535;
		record.sendSeqNumber    = 7;

		record.Discarded(DiscardReason::DroppedByCodec);

		REQUIRE(
		  capture.Take() ==
		  "{\"timestamp\": 1234, \"recvTransportId\": \"rt\", \"sendTransportId\": \"st\", "
		  "\"routerId\": \"r\", \"producerId\": \"p\", \"consumerId\": \"c\", "
		  "\"recvRtpTimestamp\": 4000000000, \"sendRtpTimestamp\": 90000, \"recvSeqNumber\": 65535, "
		  "\"sendSeqNumber\": 7, \"discarded\": true, \"discardReason\": 'DroppedByCodec'}\n");

		// The captured line still shows the reason and sequence number 7, so the reset has to come
		// after the printing.
		REQUIRE(record.discarded == false);
		REQUIRE(record.discardReason == DiscardReason::None);
		REQUIRE(record.sendTransportId.empty());
		REQUIRE(record.routerId.empty());
		REQUIRE(record.producerId.empty());
		REQUIRE(record.sendSeqNumber == 0);
		// Kept for the next consumer of the same packet.
		REQUIRE(record.timestamp == 1234);
		REQUIRE(record.recvTransportId == "rt");
		REQUIRE(record.consumerId == "c");
		REQUIRE(record.recvRtpTimestamp == 4000000000u);
		REQUIRE(record.sendRtpTimestamp == 90000);
		REQUIRE(record.recvSeqNumber == 65535);

		// Sent after a discard prints "false" and the cleared reason.
		record.sendSeqNumber = 8;
		// The cleared router, producer and send transport were not set again, so their keys are
		// missing from this line.
		record.Sent();

		REQUIRE(
		  capture.Take() ==
		  "{\"timestamp\": 1234, \"recvTransportId\": \"rt\", \"consumerId\": \"c\", "
		  "\"recvRtpTimestamp\": 4000000000, \"sendRtpTimestamp\": 90000, \"recvSeqNumber\": 65535, "
		  "\"sendSeqNumber\": 8, \"discarded\": false, \"discardReason\": 'None'}\n");
		REQUIRE(record.sendSeqNumber == 0);
	}

	SECTION("every reason has its text, and a value outside the table prints safely")
	{
		const char* texts[] = { "None",
			                      "ProducerNotFound",
			                      "RecvRtpStreamNotFound",
			                      "RecvRtpStreamDiscarded",
			                      "RecvRtpRtxStreamDiscarded",
			                      "ConsumerInactive",
			                      "InvalidTargetLayer",
			                      "UnsupportedPayloadType",
			                      "NotAKeyframe",
			                      "EmptyPayload",
			                      "SpatialLayerMismatch",
			                      "PacketPreviousToSpatialLayerSwitch",
			                      "DroppedByCodec",
			                      "TooHighTimestampExtraNeeded",
			                      "SendRtpStreamDiscarded" };

		// Codes 0 to 14 index the texts in order, so a moved or inserted enumerator fails here.
		for (uint8_t value = 0; value < 15; ++value)
		{
			REQUIRE(RtpPacket::DiscardReason2String.at(static_cast<DiscardReason>(value)) == texts[value]);
		}

		StdoutCapture capture;
		RtpPacket record;

		// 15 is one past the last code in the table.
		record.Discarded(static_cast<DiscardReason>(15));

		REQUIRE(capture.Take().ends_with("\"discarded\": true, \"discardReason\": 'Unknown'}\n"));
	}
}
