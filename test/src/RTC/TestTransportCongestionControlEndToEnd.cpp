#define SV_CLASS "TestTransportCongestionControlEndToEnd"

// A congestion-control client and server joined by a simulated bottleneck
// link, on simulated time: the client's transport sends media at the
// client's available bitrate (and the pacer's probe padding), the link
// queues, delays, drops and reorders, the server builds transport-wide
// feedback every 100 ms, and the feedback travels back (sometimes twice,
// sometimes out of order) to the client.

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/TransportCongestionControlClient.hpp"
#include "RTC/TransportCongestionControlServer.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{
	constexpr size_t MediaPacketSize{ 1000u };
	constexpr uint64_t OneWayDelayMs{ 25u };
	constexpr uint64_t MaxQueueMs{ 300u };

	// An RTP packet of `size` bytes with the transport-wide sequence number
	// extension (id 5).
	class WirePacket
	{
	public:
		explicit WirePacket(size_t size)
		{
			const uint8_t header[] = { 0x90, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
				                         0x00, 0x05, 0xBE, 0xDE, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00 };

			std::copy(std::begin(header), std::end(header), this->buffer);
			this->packet.reset(RTC::RTP::Packet::Parse(this->buffer, size));

			RTC::RTP::HeaderExtensionIds ids{};

			ids.transportWideCc01 = 5;
			this->packet->AssignExtensionIds(ids);
		}

		RTC::RTP::Packet* With(uint16_t wideSeq)
		{
			this->packet->UpdateTransportWideCc01(wideSeq);

			return this->packet.get();
		}

	private:
		uint8_t buffer[1500]{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	class Simulation : public RTC::TransportCongestionControlClient::Listener,
	                   public RTC::TransportCongestionControlServer::Listener
	{
	public:
		Simulation(uint32_t capacityBps, double lossRatio, double reorderRatio, uint32_t seed)
		  : capacityBps(capacityBps),
		    lossRatio(lossRatio),
		    reorderRatio(reorderRatio),
		    rng(seed),
		    senderShared([this] { return this->nowMs; }),
		    receiverShared([this] { return this->nowMs; }),
		    client(this, &senderShared, RTC::BweType::TRANSPORT_CC, 600000u, 0u, 0u),
		    server(this, &receiverShared, RTC::BweType::TRANSPORT_CC, 1500u),
		    mediaPacket(MediaPacketSize)
		{
			this->client.TransportConnected();
			this->server.TransportConnected();
			ArmClientTimer();
		}

		// Runs `ms` of simulated time; returns the average available bitrate.
		double Run(uint64_t ms)
		{
			double sum{ 0.0 };

			for (uint64_t i = 0; i < ms; ++i)
			{
				this->nowMs += 1;

				SendMediaDue();
				DeliverPacketsDue();

				if (this->nowMs % 100u == 0u)
				{
					this->receiverShared.FireTimers(100u);
				}

				DeliverFeedbackDue();

				if (this->nowMs >= this->clientTimerDueMs)
				{
					this->senderShared.FireTimers(this->clientTimerTimeoutMs);
					ArmClientTimer();
				}

				sum += this->client.GetAvailableBitrate();
			}

			return sum / static_cast<double>(ms);
		}

		uint32_t Available() const
		{
			return this->client.GetAvailableBitrate();
		}

		// What the consumers want, as the transport tells the client.
		void SetDesired(uint32_t bps)
		{
			this->client.SetDesiredBitrate(bps, true);
		}

	public:
		uint32_t capacityBps;
		double lossRatio;
		double reorderRatio;
		double duplicateFeedbackRatio{ 0.0 };
		double reorderFeedbackRatio{ 0.0 };
		size_t feedbacksDelivered{ 0u };

	private:
		void ArmClientTimer()
		{
			for (uint64_t timeout = 1; timeout <= 25; ++timeout)
			{
				if (this->senderShared.CountActiveTimers(timeout) > 0u)
				{
					this->clientTimerTimeoutMs = timeout;
					this->clientTimerDueMs     = this->nowMs + timeout;

					return;
				}
			}

			FAIL("the client's process timer is not armed");
		}

		// Sends one packet of `size` bytes through the transport: registers
		// it with the client, puts it on the link, reports it sent.
		void Send(size_t size, const webrtc::PacedPacketInfo& pacingInfo)
		{
			webrtc::RtpPacketSendInfo info;

			info.transport_sequence_number = this->nextWideSeq++;
			info.length                    = size;
			info.pacing_info               = pacingInfo;

			this->client.InsertPacket(info);

			// The link: FIFO at the capacity, tail drop, random loss, and a
			// few packets overtaken by the next ones.
			const uint64_t serviceUs = size * 8u * 1000000u / this->capacityBps;
			const uint64_t nowUs     = this->nowMs * 1000u;
			const uint64_t startUs   = std::max(nowUs, this->linkFreeUs);
			const bool dropped =
			  startUs - nowUs > MaxQueueMs * 1000u || this->uniform(this->rng) < this->lossRatio;

			if (!dropped)
			{
				this->linkFreeUs = startUs + serviceUs;

				uint64_t arrivalMs = this->linkFreeUs / 1000u + OneWayDelayMs;

				if (this->uniform(this->rng) < this->reorderRatio)
				{
					arrivalMs += 5u;
				}

				this->inFlight.emplace(arrivalMs, info.transport_sequence_number);
			}

			this->client.PacketSent(info, static_cast<int64_t>(this->nowMs));
		}

		void SendMediaDue()
		{
			const uint32_t rate = std::max<uint32_t>(this->client.GetAvailableBitrate(), 30000u);

			while (this->nextMediaUs <= this->nowMs * 1000u)
			{
				Send(MediaPacketSize, this->client.GetPacingInfo());
				this->nextMediaUs += MediaPacketSize * 8u * 1000000u / rate;
			}
		}

		void DeliverPacketsDue()
		{
			while (!this->inFlight.empty() && this->inFlight.begin()->first <= this->nowMs)
			{
				this->server.IncomingPacket(this->nowMs, this->mediaPacket.With(this->inFlight.begin()->second));
				this->inFlight.erase(this->inFlight.begin());
			}
		}

		void DeliverFeedbackDue()
		{
			while (!this->feedbackInFlight.empty() && this->feedbackInFlight.begin()->first <= this->nowMs)
			{
				const auto& bytes = this->feedbackInFlight.begin()->second;
				std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> feedback(
				  RTC::RTCP::FeedbackRtpTransportPacket::Parse(bytes.data(), bytes.size()));

				REQUIRE(feedback);
				this->client.ReceiveRtcpTransportFeedback(feedback.get());
				this->feedbacksDelivered++;
				this->feedbackInFlight.erase(this->feedbackInFlight.begin());
			}
		}

		/* RTC::TransportCongestionControlClient::Listener. */
	public:
		void OnTransportCongestionControlClientBitrates(
		  RTC::TransportCongestionControlClient* /*tccClient*/,
		  RTC::TransportCongestionControlClient::Bitrates& /*bitrates*/) override
		{
		}
		void OnTransportCongestionControlClientSendRtpPacket(
		  RTC::TransportCongestionControlClient* /*tccClient*/,
		  RTC::RTP::Packet* packet,
		  const webrtc::PacedPacketInfo& pacingInfo) override
		{
			Send(packet->GetLength(), pacingInfo);
		}

		/* RTC::TransportCongestionControlServer::Listener. */
	public:
		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet) override
		{
			auto* feedback = dynamic_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet);

			if (!feedback)
			{
				return;
			}

			std::vector<uint8_t> bytes(feedback->GetSize());

			feedback->Serialize(bytes.data());

			uint64_t deliverMs = this->nowMs + OneWayDelayMs;

			// Now and then a feedback overtakes the previous one.
			if (this->uniform(this->rng) < this->reorderFeedbackRatio)
			{
				deliverMs += 120u;
			}

			this->feedbackInFlight.emplace(deliverMs, bytes);

			if (this->uniform(this->rng) < this->duplicateFeedbackRatio)
			{
				this->feedbackInFlight.emplace(deliverMs + 3u, bytes);
			}
		}

	private:
		std::mt19937 rng;
		std::uniform_real_distribution<double> uniform{ 0.0, 1.0 };
		uint64_t nowMs{ 1000000u };
		mocks::MockShared senderShared;
		mocks::MockShared receiverShared;
		RTC::TransportCongestionControlClient client;
		RTC::TransportCongestionControlServer server;
		WirePacket mediaPacket;
		uint16_t nextWideSeq{ 1u };
		uint64_t nextMediaUs{ 1000000000u };
		uint64_t linkFreeUs{ 0u };
		std::multimap<uint64_t, uint16_t> inFlight;
		std::multimap<uint64_t, std::vector<uint8_t>> feedbackInFlight;
		uint64_t clientTimerDueMs{ 0u };
		uint64_t clientTimerTimeoutMs{ 25u };
	};
} // namespace

SCENARIO("Congestion control end to end: client, bottleneck link and server", "[tccendtoend]")
{
	const testTrials::ScopedFieldTrials trials("WebRTC-Bwe-AlrLimitedBackoff/Enabled/");

	struct Case
	{
		const char* name;
		double loss;
		double reorder;
		double duplicateFeedback;
		double reorderFeedback;
	};

	// clang-format off
	const Case cases[] =
	{
		{ "clean link",                              0.0,  0.0,  0.0,  0.0 },
		{ "loss, reordering, odd feedback delivery", 0.01, 0.02, 0.1,  0.05 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		INFO(c.name);

		Simulation sim(2000000u, c.loss, c.reorder, 4242u);

		sim.duplicateFeedbackRatio = c.duplicateFeedback;
		sim.reorderFeedbackRatio   = c.reorderFeedback;

		// Settles near the 2 Mbps capacity: about 92 % of it on average over
		// 20 s seen, checked within 80 % to 110 %.
		sim.Run(20000);

		const double settled = sim.Run(20000);

		CAPTURE(settled);
		REQUIRE(settled >= 1600000.0);
		REQUIRE(settled <= 2200000.0);

		// The capacity halves: within 3 s the available bitrate is below
		// 1.3 Mbps, and it settles near 1 Mbps (about 93 % seen).
		sim.capacityBps = 1000000u;
		sim.Run(3000);

		CAPTURE(sim.Available());
		REQUIRE(sim.Available() <= 1300000u);

		sim.Run(7000);

		const double halved = sim.Run(20000);

		CAPTURE(halved);
		REQUIRE(halved >= 800000.0);
		REQUIRE(halved <= 1100000.0);
		REQUIRE(sim.feedbacksDelivered > 500u);
	}
}

SCENARIO("Congestion control end to end: recovery to the cap after congestion", "[tccendtoend]")
{
	const testTrials::ScopedFieldTrials trials("WebRTC-Bwe-AlrLimitedBackoff/Enabled/");

	struct Case
	{
		const char* name;
		uint32_t desired;
		uint32_t cap;
	};

	// The controller caps its target at max(initial rate, 1.35 x desired):
	// with little desired the cap is the initial rate itself.
	// clang-format off
	const Case cases[] =
	{
		{ "cap equal to the initial rate", 300000u, 600000u },
		{ "cap above the initial rate",    600000u, 810000u },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		INFO(c.name);

		Simulation sim(2000000u, 0.0, 0.0, 4242u);

		sim.SetDesired(c.desired);
		sim.Run(5000);
		REQUIRE(sim.Available() == c.cap);

		// 10 s of congestion, then the link is wide again: the estimate
		// climbs back to the cap (about 15 s seen) and stays there.
		sim.capacityBps = 300000u;
		sim.Run(10000);

		CAPTURE(sim.Available());
		REQUIRE(sim.Available() < 300000u);

		sim.capacityBps = 2000000u;
		sim.Run(25000);

		REQUIRE(sim.Available() == c.cap);
	}
}
