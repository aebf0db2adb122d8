// Drives a congestion-control server with scripted packet arrivals and compares each
// transport-wide feedback it sends with an expected list. The validate lambda replays the inputs
// and asks for feedback by hand about every 100 ms. The listener takes one expected entry per
// feedback, in order, and checks it inside the callback. A final Check catches feedbacks that were
// expected but not sent.
#define SV_CLASS "TestTransportCongestionControlServer"

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/TransportCongestionControlServer.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <deque>
#include <memory>
#include <vector>

SCENARIO("TransportCongestionControlServer", "[rtp]")
{
	struct TestTransportCongestionControlServerInput
	{
		uint16_t wideSeqNumber;
		uint64_t nowMs;
	};

	// The timestamp is compared for received packets only, so lost entries simply carry 0.
	struct TestTransportCongestionControlServerResult
	{
		uint16_t wideSeqNumber;
		bool received;
		uint64_t timestamp;
	};

	using ExpectedFeedback = std::deque<std::vector<TestTransportCongestionControlServerResult>>;

	class TestTransportCongestionControlServerListener : public RTC::TransportCongestionControlServer::Listener
	{
	public:
		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet) override
		{
			auto* tccPacket = dynamic_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet);

			// Other kinds of RTCP packet are ignored and do not use up an expected entry.
			if (!tccPacket)
			{
				return;
			}

			auto packetResults = tccPacket->GetPacketResults();

			// A feedback beyond the expected ones fails here.
			REQUIRE(!this->results.empty());

			// Has to be a copy: a reference would dangle after the pop below.
			auto testResults = this->results.front();

			this->results.pop_front();

			// With equal sizes the loop below reaches the end of both lists together, so no entry
			// goes unchecked.
			REQUIRE(testResults.size() == packetResults.size());

			auto packetResultIt = packetResults.begin();
			auto testResultIt   = testResults.begin();

			for (; packetResultIt != packetResults.end() && testResultIt != testResults.end();
			     ++packetResultIt, ++testResultIt)
			{
				REQUIRE(packetResultIt->sequenceNumber == testResultIt->wideSeqNumber);
				REQUIRE(packetResultIt->received == testResultIt->received);

				if (packetResultIt->received)
				{
					REQUIRE(packetResultIt->receivedAtMs == static_cast<int64_t>(testResultIt->timestamp));
				}
			}
		}

		void Check()
		{
			REQUIRE(this->results.empty());
		}

	public:
		ExpectedFeedback results;
	};

	// The mock's clock stands still; arrival times come from the inputs instead.
	mocks::MockShared shared([] { return uint64_t{ 1000 }; });

	// clang-format off
	uint8_t buffer[] =
	{
		0x90, 0x01, 0x00, 0x01,
		0x00, 0x00, 0x00, 0x04,
		0x00, 0x00, 0x00, 0x05,
		0xBE, 0xDE, 0x00, 0x01, // Header Extension
		0x51, 0x60, 0xEE, 0x00  // TCC Feedback
	};
	// clang-format on

	auto validate = [&buffer, &shared](
	                  std::vector<TestTransportCongestionControlServerInput>& inputs, ExpectedFeedback& expected)
	{
		// Declared before the server, which is given a pointer to it, so that it is destroyed
		// after the server.
		TestTransportCongestionControlServerListener listener;
		auto tccServer = RTC::TransportCongestionControlServer(
		  &listener, &shared, RTC::BweType::TRANSPORT_CC, 1500);

		tccServer.SetMaxIncomingBitrate(150000);
		tccServer.TransportConnected();

		std::unique_ptr<RTC::RTP::Packet> packet{ RTC::RTP::Packet::Parse(buffer, sizeof(buffer)) };

		REQUIRE(packet);

		RTC::RTP::HeaderExtensionIds headerExtensionIds{};

		headerExtensionIds.transportWideCc01 = 5;

		packet->AssignExtensionIds(headerExtensionIds);
		packet->SetSequenceNumber(1);

		listener.results = expected;

		uint64_t startTs = inputs[0].nowMs;

		for (auto input : inputs)
		{
			// Feedback goes out before the current packet is added, so that packet opens the next
			// batch. With arrivals at 1000, 1050 and 1100, the difference at 1100 is 100: packets
			// 1 and 2 are reported and packet 3 starts a new interval.
			if (input.nowMs - startTs > 99)
			{
				tccServer.FillAndSendTransportCcFeedback();
				startTs = input.nowMs;
			}

			// One packet object serves all inputs; just its transport-wide number changes.
			packet->UpdateTransportWideCc01(input.wideSeqNumber);
			tccServer.IncomingPacket(input.nowMs, packet.get());
		}

		// The last batch has no later packet to trigger it, so it is sent here, before the check
		// for leftovers.
		tccServer.FillAndSendTransportCcFeedback();
		listener.Check();
	};

	SECTION("normal time and sequence")
	{
		// clang-format off
		std::vector<TestTransportCongestionControlServerInput> inputs
		{
			{ 1u, 1000u },
			{ 2u, 1050u },
			{ 3u, 1100u },
			{ 4u, 1150u },
			{ 5u, 1200u },
		};

		ExpectedFeedback expected
		{
			{
				{ 1u, true, 1000u },
				{ 2u, true, 1050u },
			},
			{
				{ 3u, true, 1100u },
				{ 4u, true, 1150u },
			},
			{
				{ 5u, true, 1200u },
			},
		};
		// clang-format on

		validate(inputs, expected);
	}

	SECTION("lost packets")
	{
		// clang-format off
		std::vector<TestTransportCongestionControlServerInput> inputs
		{
			{ 1u, 1000u },
			{ 3u, 1050u },
			{ 5u, 1100u },
			{ 6u, 1150u },
		};

		// The second feedback starts right after the last reported number, 3, so 4 is listed as
		// lost even though 5 is the first arrival in that batch.
		ExpectedFeedback expected
		{
			{
				{ 1u, true, 1000u },
				{ 2u, false, 0u },
				{ 3u, true, 1050u },
			},
			{
				{ 4u, false, 0u },
				{ 5u, true, 1100u },
				{ 6u, true, 1150u },
			},
		};
		// clang-format on

		validate(inputs, expected);
	}

	SECTION("duplicate packets")
	{
		// clang-format off
		std::vector<TestTransportCongestionControlServerInput> inputs
		{
			{ 1u, 1000u },
			{ 1u, 1050u },
			{ 2u, 1100u },
			{ 3u, 1150u },
			{ 3u, 1200u },
			{ 4u, 1250u },
		};

		// The first arrival time counts: the second 1, at 1050, changes nothing. The second 3
		// arrives at 1200, just after 3 was reported, and does not bring it back, so the last
		// feedback starts at 4.
		ExpectedFeedback expected
		{
			{
				{ 1u, true, 1000u },
			},
			{
				{ 2u, true, 1100u },
				{ 3u, true, 1150u },
			},
			{
				{ 4u, true, 1250u },
			},
		};
		// clang-format on

		validate(inputs, expected);
	}

	SECTION("packets arrive out of order")
	{
		// clang-format off
		std::vector<TestTransportCongestionControlServerInput> inputs
		{
			{ 1u, 1000u },
			{ 2u, 1050u },
			{ 4u, 1100u },
			{ 5u, 1150u },
			{ 3u, 1200u },
			{ 6u, 1250u },
		};

		// Packet 3 is first reported lost, then arrives at 1200. The next feedback goes back to 3
		// and repeats 4 and 5 with their original times, so the timestamps in it are not
		// ascending.
		ExpectedFeedback expected
		{
			{
				{ 1u, true, 1000u },
				{ 2u, true, 1050u },
			},
			{
				{ 3u, false, 0u },
				{ 4u, true, 1100u },
				{ 5u, true, 1150u },
			},
			{
				{ 3u, true, 1200u },
				{ 4u, true, 1100u },
				{ 5u, true, 1150u },
				{ 6u, true, 1250u },
			},
		};
		// clang-format on

		validate(inputs, expected);
	}
}
