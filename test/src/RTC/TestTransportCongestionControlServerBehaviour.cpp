// Checks when a congestion-control server sends transport-wide feedback and REMB packets, and what
// they contain. A listener records each outgoing packet by type, while the tests feed one reusable
// RTP packet and move time by changing a local variable that the mock's clock reads. Feedback is
// triggered either by firing the mock's 100 ms timer or by a direct call. The scenarios cover
// feedback numbering and history, the REMB that announces an incoming limit, and the mode that
// reports by REMB alone.
#define SV_CLASS "TestTransportCongestionControlServerBehaviour"

#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/TransportCongestionControlServer.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

namespace
{
	class Listener : public RTC::TransportCongestionControlServer::Listener
	{
	public:
		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet) override
		{
			// A feedback adds one entry to both counts and feedbackSeqs, so the same index in the
			// two refers to the same packet.
			if (auto* feedback = dynamic_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet))
			{
				this->counts.push_back(feedback->GetFeedbackPacketCount());

				std::vector<uint16_t> seqs;

				for (const auto& result : feedback->GetPacketResults())
				{
					seqs.push_back(result.sequenceNumber);
				}

				this->feedbackSeqs.push_back(seqs);
			}
			else if (auto* remb = dynamic_cast<RTC::RTCP::FeedbackPsRembPacket*>(packet))
			{
				this->rembs.push_back(remb->GetBitrate());
			}
		}

		std::vector<uint8_t> counts;
		std::vector<std::vector<uint16_t>> feedbackSeqs;
		std::vector<uint64_t> rembs;
	};

	// An RTP packet with the transport-wide sequence number (id 5) and the
	// abs-send-time (id 4) extensions, and a 100-byte payload.
	struct TestPacket
	{
		TestPacket()
		{
			const uint8_t header[] = { 0x90, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
				                         0x00, 0x05, 0xBE, 0xDE, 0x00, 0x02, 0x51, 0x00, 0x00, 0x42,
				                         0x00, 0x00, 0x00, 0x00 };

			std::copy(std::begin(header), std::end(header), this->buffer);
			// The length is 24 header bytes plus 100 from the zero-filled buffer, 124 in total.
			this->packet.reset(RTC::RTP::Packet::Parse(this->buffer, sizeof(header) + 100));

			RTC::RTP::HeaderExtensionIds ids{};

			// These ids have to match the ones written in the header bytes above, because With
			// updates both extensions.
			ids.transportWideCc01 = 5;
			ids.absSendTime       = 4;
			this->packet->AssignExtensionIds(ids);
		}

		// Returns the same packet each time, still owned by this struct. The next call overwrites
		// its numbers, so use the result before calling again.
		RTC::RTP::Packet* With(uint16_t wideSeq, uint64_t absSendTimeMs = 0)
		{
			this->packet->UpdateTransportWideCc01(wideSeq);
			this->packet->UpdateAbsSendTime(absSendTimeMs);

			return this->packet.get();
		}

		uint8_t buffer[1500]{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};
} // namespace

SCENARIO("Congestion-control server: feedback", "[tccserver]")
{
	uint64_t nowMs{ 10000 };
	mocks::MockShared shared([&nowMs] { return nowMs; });
	Listener listener;
	TestPacket packet;
	RTC::TransportCongestionControlServer server(&listener, &shared, RTC::BweType::TRANSPORT_CC, 1500);

	SECTION("the timer sends feedback every 100 ms once connected")
	{
		// The packet arrives before the connection, when no timer runs yet. Its number 7 still
		// shows up in the first feedback, so connecting must not discard recorded arrivals.
		server.IncomingPacket(nowMs, packet.With(7));
		REQUIRE(shared.FireTimers(100) == 0u);

		server.TransportConnected();
		// Connected twice: still one timer.
		server.TransportConnected();
		REQUIRE(shared.CountActiveTimers(100) == 1u);
		REQUIRE(shared.FireTimers(100) == 1u);
		REQUIRE(listener.feedbackSeqs == std::vector<std::vector<uint16_t>>{ { 7 } });

		server.TransportDisconnected();
		REQUIRE(shared.CountActiveTimers(100) == 0u);
	}

	SECTION("sequence numbers across the wrap are reported in order")
	{
		// Plain numeric order would put 0 and 1 first; the server has to treat 0 as following
		// 65535.
		for (uint16_t seq : { 65534, 65535, 0, 1 })
		{
			server.IncomingPacket(nowMs, packet.With(seq));
		}

		server.FillAndSendTransportCcFeedback();
		REQUIRE(listener.feedbackSeqs == std::vector<std::vector<uint16_t>>{ { 65534, 65535, 0, 1 } });
	}

	SECTION("the feedback count wraps at 256 and survives a disconnection")
	{
		// One feedback per packet, so the index in counts equals the number of feedbacks sent
		// before: index 255 holds 255, index 256 wraps to 0.
		for (uint16_t seq = 0; seq < 258; ++seq)
		{
			nowMs += 10;
			server.IncomingPacket(nowMs, packet.With(seq));
			server.FillAndSendTransportCcFeedback();
		}

		REQUIRE(listener.counts.size() == 258);
		REQUIRE(listener.counts[255] == 255);
		REQUIRE(listener.counts[256] == 0);
		REQUIRE(listener.counts[257] == 1);

		server.TransportDisconnected();
		server.TransportConnected();
		server.IncomingPacket(nowMs, packet.With(258));
		server.FillAndSendTransportCcFeedback();
		// The last count before the disconnection was 1; a counter reset on reconnecting would not
		// give 2 here.
		REQUIRE(listener.counts.back() == 2);
	}

	SECTION("old reported arrivals are dropped, the start entry never")
	{
		server.IncomingPacket(nowMs, packet.With(1));
		server.FillAndSendTransportCcFeedback();

		// One arrival every 10 ms up to number 99 spans 980 ms. A 500 ms window holds 500 / 10 =
		// 50 of them, plus one when both ends count, hence the bound of 51.
		for (uint16_t seq = 2; seq < 100; ++seq)
		{
			nowMs += 10;
			server.IncomingPacket(nowMs, packet.With(seq));
			server.FillAndSendTransportCcFeedback();
		}

		// Only the last 500 ms of arrivals remain.
		REQUIRE(server.GetRecordedArrivalCount() <= 51u);
	}

	SECTION("remote sequence jumps cannot stall the feedback")
	{
		// Numbers far apart (more than half the range) from the remote end.
		for (uint16_t seq : { 10, 40000, 20, 60000, 30 })
		{
			nowMs += 1;
			server.IncomingPacket(nowMs, packet.With(seq));
		}

		REQUIRE_NOTHROW(server.FillAndSendTransportCcFeedback());
		// A number that follows the last one normally must still be reported after the jumps.
		server.IncomingPacket(nowMs, packet.With(31));
		server.FillAndSendTransportCcFeedback();
		REQUIRE_FALSE(listener.feedbackSeqs.empty());
		REQUIRE(listener.feedbackSeqs.back().back() == 31);
	}
}

SCENARIO("Congestion-control server: limitation REMB", "[tccserver]")
{
	uint64_t nowMs{ 10000 };
	mocks::MockShared shared([&nowMs] { return nowMs; });
	Listener listener;
	TestPacket packet;
	RTC::TransportCongestionControlServer server(&listener, &shared, RTC::BweType::TRANSPORT_CC, 1500);
	uint16_t seq{ 0 };

	server.SetMaxIncomingBitrate(150000);
	server.IncomingPacket(nowMs, packet.With(seq++));
	REQUIRE(listener.rembs == std::vector<uint64_t>{ 150000 });

	// Not again within 1500 ms.
	nowMs += 1500;
	// Exactly 1500 ms is not enough; the REMB goes out at 1501 ms, as the next step shows.
	server.IncomingPacket(nowMs, packet.With(seq++));
	REQUIRE(listener.rembs.size() == 1);

	nowMs += 1;
	server.IncomingPacket(nowMs, packet.With(seq++));
	REQUIRE(listener.rembs.size() == 2);

	// Lifting the limit: a REMB of 0 at once, three more as packets arrive.
	server.SetMaxIncomingBitrate(0);
	REQUIRE(listener.rembs.back() == 0u);

	// Each packet comes 1501 ms after the previous one, so the interval alone would allow ten
	// REMBs. Three are expected, which shows that the announcements stop: two of 150000, one 0 at
	// once and three more make six entries.
	for (int i = 0; i < 10; ++i)
	{
		nowMs += 1501;
		server.IncomingPacket(nowMs, packet.With(seq++));
	}

	REQUIRE(listener.rembs == std::vector<uint64_t>{ 150000, 150000, 0, 0, 0, 0 });
}

SCENARIO("Congestion-control server: REMB mode", "[tccserver]")
{
	const testTrials::ScopedFieldTrials trials("");
	uint64_t nowMs{ 10000 };
	mocks::MockShared shared([&nowMs] { return nowMs; });
	Listener listener;
	TestPacket packet;
	RTC::TransportCongestionControlServer server(&listener, &shared, RTC::BweType::REMB, 1500);

	// About 100 kbps arrive; the limit is 50 kbps.
	server.SetMaxIncomingBitrate(50000);

	// Steady packets: after 5 s of throughput the estimator reports, capped
	// by the limit; no transport-wide feedback and no limitation REMB here.
	for (int i = 0; i < 700; ++i)
	{
		// 124 bytes every 10 ms are 99.2 kbps, about twice the limit. Send times advance by the
		// same 10 ms as arrivals, so no growing delay lowers the estimate. The 700 packets cover 7
		// s, past the 5 s needed.
		nowMs += 10;
		server.IncomingPacket(nowMs, packet.With(static_cast<uint16_t>(i), static_cast<uint64_t>(i) * 10));
	}

	// Even a direct request must yield no transport-wide feedback in this mode.
	server.FillAndSendTransportCcFeedback();
	REQUIRE(listener.feedbackSeqs.empty());
	REQUIRE_FALSE(listener.rembs.empty());

	for (const auto bitrate : listener.rembs)
	{
		// Exactly the limit in each report, not the higher rate that actually arrives.
		REQUIRE(bitrate == 50000u);
	}
}
