// Feeds a congestion-control client extreme but parseable transport-wide feedback and checks that
// its bitrate and loss figures stay within bounds. The helpers assemble each packet as raw bytes,
// so a case sets base, count, reference time, chunks and deltas freely. Each case gets its own
// clock, mock and client, so no state carries over. The order matters: connect, register and send
// packets, then alternate feedback with timer runs.
#define SV_CLASS "TestTransportCongestionControlClientHostileFeedback"

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/TransportCongestionControlClient.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

namespace
{
	class NullListener : public RTC::TransportCongestionControlClient::Listener
	{
	public:
		void OnTransportCongestionControlClientBitrates(
		  RTC::TransportCongestionControlClient* /*tccClient*/,
		  RTC::TransportCongestionControlClient::Bitrates& /*bitrates*/) override
		{
		}
		void OnTransportCongestionControlClientSendRtpPacket(
		  RTC::TransportCongestionControlClient* /*tccClient*/,
		  RTC::RTP::Packet* /*packet*/,
		  const webrtc::PacedPacketInfo& /*pacingInfo*/) override
		{
		}
	};

	void Put16(std::vector<uint8_t>& bytes, uint16_t value)
	{
		bytes.push_back(static_cast<uint8_t>(value >> 8));
		bytes.push_back(static_cast<uint8_t>(value));
	}

	// Raw transport-wide feedback: base, status count, 24-bit reference time,
	// chunks and delta bytes as given.
	std::vector<uint8_t> RawFeedback(
	  uint16_t base, uint16_t count, uint32_t referenceTime, const std::vector<uint16_t>& chunks, const std::vector<uint8_t>& deltas)
	{
		std::vector<uint8_t> bytes = { 0x8F, 205, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2 };

		Put16(bytes, base);
		Put16(bytes, count);
		bytes.push_back(static_cast<uint8_t>(referenceTime >> 16));
		bytes.push_back(static_cast<uint8_t>(referenceTime >> 8));
		bytes.push_back(static_cast<uint8_t>(referenceTime));
		bytes.push_back(0);

		for (const auto chunk : chunks)
		{
			Put16(bytes, chunk);
		}

		bytes.insert(bytes.end(), deltas.begin(), deltas.end());

		// RTCP lengths count 32-bit words, so the packet is padded to a multiple of 4. The first
		// case has 20 + 18 + 7 = 45 bytes and grows to 48.
		while (bytes.size() % 4 != 0)
		{
			bytes.push_back(0);
		}

		// Length in words minus one, known only after padding: 48 bytes give 11. Just the low byte
		// is written, which is enough for packets up to 1024 bytes.
		bytes[3] = static_cast<uint8_t>(bytes.size() / 4 - 1);

		return bytes;
	}

	// Run-length chunk: status (0 lost, 1 small delta, 2 large delta), count.
	uint16_t Run(uint16_t status, uint16_t count)
	{
		// The count has 13 bits, so 8191 is the most one chunk holds; a larger one would spill
		// into the status. Run(1, 10) gives 0x200A.
		return static_cast<uint16_t>((status << 13) | count);
	}
} // namespace

SCENARIO("Congestion-control client: hostile transport-wide feedback", "[tccclient]")
{
	const testTrials::ScopedFieldTrials trials("");

	std::vector<uint8_t> largeDeltas;
	std::vector<uint8_t> negativeDeltas;

	// Ten two-byte deltas each, one per status in the cases that use them: the signed 16-bit
	// extremes 32767 and -32768.
	for (int i = 0; i < 10; ++i)
	{
		largeDeltas.insert(largeDeltas.end(), { 0x7F, 0xFF });
		negativeDeltas.insert(negativeDeltas.end(), { 0x80, 0x00 });
	}

	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
	};

	// The chunks have to add up to the status count: 8 x 8191 lost plus 7 received make 65535.
	const Case cases[] = {
		{ "65535 statuses, nearly all lost",
		  RawFeedback(
		    1,
		    65535,
		    100,
		    { Run(0, 8191), Run(0, 8191), Run(0, 8191), Run(0, 8191), Run(0, 8191), Run(0, 8191), Run(0, 8191), Run(0, 8191), Run(1, 7) },
		    std::vector<uint8_t>(7, 4)) },
		{ "base far from anything sent", RawFeedback(40000, 10, 100, { Run(1, 10) }, std::vector<uint8_t>(10, 4)) },
		{ "zero deltas", RawFeedback(1, 10, 100, { Run(1, 10) }, std::vector<uint8_t>(10, 0)) },
		{ "largest deltas", RawFeedback(1, 10, 100, { Run(2, 10) }, largeDeltas) },
		{ "most negative deltas", RawFeedback(1, 10, 100, { Run(2, 10) }, negativeDeltas) },
		{ "reference time at the top of its range", RawFeedback(1, 10, 0x7FFFFF, { Run(1, 10) }, std::vector<uint8_t>(10, 4)) },
		{ "reference time at the bottom of its range", RawFeedback(1, 10, 0x800000, { Run(1, 10) }, std::vector<uint8_t>(10, 4)) },
	};

	for (const auto& c : cases)
	{
		INFO(c.name);

		uint64_t nowMs{ 1000000 };
		mocks::MockShared shared([&nowMs] { return nowMs; });
		NullListener listener;
		RTC::TransportCongestionControlClient client(&listener, &shared, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u);

		client.TransportConnected();

		// The client knows sequence numbers 1 to 100, so a base of 1 refers to sent packets and a
		// base of 40000 to none.
		for (uint16_t seq = 1; seq <= 100; ++seq)
		{
			webrtc::RtpPacketSendInfo info;

			info.transport_sequence_number = seq;
			info.length                    = 1000u;
			client.InsertPacket(info);
			client.PacketSent(info, static_cast<int64_t>(nowMs));
			nowMs += 10;
		}

		std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> feedback(
		  RTC::RTCP::FeedbackRtpTransportPacket::Parse(c.bytes.data(), c.bytes.size()));

		// A case the parser rejects would not exercise the client at all, so it fails here.
		REQUIRE(feedback);

		// The same hostile feedback, repeatedly, with process runs between.
		for (int i = 0; i < 20; ++i)
		{
			client.ReceiveRtcpTransportFeedback(feedback.get());
			nowMs += 25;

			for (uint64_t timeout = 1; timeout <= 25; ++timeout)
			{
				shared.FireTimers(timeout);
			}

			const uint32_t available = client.GetAvailableBitrate();

			// Checked in each round, so a brief excursion fails too.
			REQUIRE(available >= 5000u);
			REQUIRE(available <= 10000000u);
			REQUIRE(client.GetPacketLoss() >= 0.0);
			REQUIRE(client.GetPacketLoss() <= 1.0);
		}
	}
}
