// Fuzz target: the congestion-control client (sending side) fed the
// transport-wide feedback, REMB and receiver reports a remote peer sends, and
// the congestion-control server (receiving side) fed the remote's RTP with
// arbitrary transport-wide sequence numbers, abs-send-time and arrival times.
// What the server sends is serialized, checked against its size limit and
// handed to the client as feedback too, so the two drive each other as well.
//
// The first byte picks the estimation type (transport-wide or REMB) and the
// initial limits; then records, each an operation byte (low three bits) and
// its bytes:
//
//   0: the client sends a burst (count, sequence jump, packet size);
//   1: an RTCP compound from the remote (2-byte length, bytes) to the client;
//   2: time passes (milliseconds) and the due timers of both sides run;
//   3: an RTP packet arrives at the server (wide sequence, abs-send-time,
//      payload length, arrival jump);
//   4: a raw RTP datagram arrives at the server (2-byte length, bytes);
//   5: desired / maximum / minimum bitrates change;
//   6: the transport disconnects or connects again;
//   7: the client's controller is destroyed (it is made again on connect).

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/TransportCongestionControlClient.hpp"
#include "RTC/TransportCongestionControlServer.hpp"
#include "fuzzCommon.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "mocks/MockShared.hpp"
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{
	constexpr size_t MaxRtcpPacketLen{ 1200u };

	class Harness : public RTC::TransportCongestionControlClient::Listener,
	                public RTC::TransportCongestionControlServer::Listener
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
		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet) override
		{
			const size_t size = packet->GetSize();

			if (size > MaxRtcpPacketLen)
			{
				std::abort();
			}

			std::vector<uint8_t> bytes(size);

			if (packet->Serialize(bytes.data()) != size)
			{
				std::abort();
			}

			// What is sent reads back the same: every status, every arrival.
			if (auto* sent = dynamic_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet))
			{
				std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> parsed(
				  RTC::RTCP::FeedbackRtpTransportPacket::Parse(bytes.data(), bytes.size()));

				if (!parsed || parsed->GetBaseSequenceNumber() != sent->GetBaseSequenceNumber() ||
				    parsed->GetPacketStatusCount() != sent->GetPacketStatusCount() ||
				    parsed->GetReferenceTime() != sent->GetReferenceTime() ||
				    parsed->GetFeedbackPacketCount() != sent->GetFeedbackPacketCount())
				{
					std::abort();
				}

				const auto sentResults   = sent->GetPacketResults();
				const auto parsedResults = parsed->GetPacketResults();

				if (sentResults.size() != parsedResults.size())
				{
					std::abort();
				}

				for (size_t i = 0; i < sentResults.size(); ++i)
				{
					if (sentResults[i].sequenceNumber != parsedResults[i].sequenceNumber ||
					    sentResults[i].received != parsedResults[i].received ||
					    (sentResults[i].received && sentResults[i].delta != parsedResults[i].delta))
					{
						std::abort();
					}
				}
			}

			// Delivered later, not from inside the server's call.
			this->loopback.push_back(std::move(bytes));
		}

	public:
		std::vector<std::vector<uint8_t>> loopback;
	};

	void DeliverRtcp(RTC::TransportCongestionControlClient& client, const std::vector<uint8_t>& bytes, int64_t nowMs)
	{
		RTC::RTCP::Packet* packet = RTC::RTCP::Packet::Parse(bytes.data(), bytes.size());

		while (packet)
		{
			RTC::RTCP::Packet* next = packet->GetNext();

			if (auto* feedback = dynamic_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet))
			{
				client.ReceiveRtcpTransportFeedback(feedback);
			}
			else if (auto* remb = dynamic_cast<RTC::RTCP::FeedbackPsRembPacket*>(packet))
			{
				client.ReceiveEstimatedBitrate(static_cast<uint32_t>(remb->GetBitrate()));
			}
			else if (auto* rr = dynamic_cast<RTC::RTCP::ReceiverReportPacket*>(packet))
			{
				client.ReceiveRtcpReceiverReport(rr, static_cast<float>(nowMs % 1000), nowMs);
			}

			delete packet;
			packet = next;
		}
	}

	void CheckClient(const RTC::TransportCongestionControlClient& client)
	{
		const double loss = client.GetPacketLoss();

		if (!(loss >= 0.0 && loss <= 1.0))
		{
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	static const testTrials::ScopedFieldTrials Trials("");

	fuzzCommon::Reader reader{ data, size };
	const uint8_t config = reader.U8();
	const auto bweType = (config & 0x01u) ? RTC::BweType::REMB : RTC::BweType::TRANSPORT_CC;
	uint64_t nowMs{ 1000000u };
	mocks::MockShared senderShared([&nowMs] { return nowMs; });
	mocks::MockShared receiverShared([&nowMs] { return nowMs; });
	Harness harness;
	RTC::TransportCongestionControlClient client(
	  &harness, &senderShared, bweType, 100000u * ((config >> 1) & 0x7u), 0u, 0u);
	RTC::TransportCongestionControlServer server(&harness, &receiverShared, bweType, MaxRtcpPacketLen);
	bool connected{ true };
	uint16_t nextWideSeq{ 1u };
	uint32_t maxBitrate{ 0u };
	uint32_t minBitrate{ 0u };

	client.TransportConnected();
	server.TransportConnected();
	server.SetMaxIncomingBitrate(((config >> 4) & 0x1u) ? 150000u : 0u);

	// An RTP packet with a one-byte extension block: abs-send-time (id 4)
	// and transport-wide sequence number (id 5), then payload.
	uint8_t rtp[1500]{};
	const uint8_t rtpHeader[] = { 0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
		                            0xBE, 0xDE, 0x00, 0x02, 0x42, 0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00 };

	std::memcpy(rtp, rtpHeader, sizeof(rtpHeader));

	RTC::RTP::HeaderExtensionIds extensionIds{};

	extensionIds.absSendTime       = 4;
	extensionIds.transportWideCc01 = 5;

	auto receiveRtp = [&](const std::vector<uint8_t>& bytes)
	{
		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(bytes.data(), bytes.size()));

		if (packet)
		{
			packet->AssignExtensionIds(extensionIds);
			server.IncomingPacket(nowMs, packet.get());
		}
	};

	while (!reader.Empty())
	{
		const uint8_t op = reader.U8();

		switch (op & 0x7u)
		{
			case 0:
			{
				const uint8_t count = reader.U8() % 64u;
				const uint8_t jump  = reader.U8();
				const size_t length = 100u + reader.U8() * 5u;

				nextWideSeq = static_cast<uint16_t>(nextWideSeq + (jump & 0x80u ? jump << 7 : jump));

				for (uint8_t i = 0; i < count; ++i)
				{
					webrtc::RtpPacketSendInfo info;

					info.transport_sequence_number = nextWideSeq++;
					info.length                    = length;
					info.pacing_info               = client.GetPacingInfo();
					client.InsertPacket(info);
					client.PacketSent(info, static_cast<int64_t>(nowMs));
				}

				break;
			}

			case 1:
			{
				DeliverRtcp(client, reader.Bytes(reader.U16()), static_cast<int64_t>(nowMs));

				break;
			}

			case 2:
			{
				uint16_t elapsed = reader.U16();

				// A long pause is a jump of the clock (the timers late), then
				// the last 100 ms run normally.
				if (elapsed > 1000u)
				{
					nowMs += elapsed - 100u;
					elapsed = 100u;
				}

				// Runs the timers at least every 25 ms of the elapsed time.
				for (uint32_t passed = 0; passed < elapsed; passed += 25u)
				{
					nowMs += std::min<uint32_t>(25u, elapsed - passed);

					for (uint64_t timeout = 1; timeout <= 25; ++timeout)
					{
						senderShared.FireTimers(timeout);
					}

					receiverShared.FireTimers(100u);
				}

				break;
			}

			case 3:
			{
				const uint16_t wideSeq  = reader.U16();
				const uint32_t absSend  = reader.U32();
				const size_t payloadLen = reader.U8() * 4u;

				nowMs += reader.U8() & 0x3Fu;
				rtp[17] = static_cast<uint8_t>(absSend >> 16);
				rtp[18] = static_cast<uint8_t>(absSend >> 8);
				rtp[19] = static_cast<uint8_t>(absSend);
				rtp[21] = static_cast<uint8_t>(wideSeq >> 8);
				rtp[22] = static_cast<uint8_t>(wideSeq);

				receiveRtp(std::vector<uint8_t>(rtp, rtp + sizeof(rtpHeader) + payloadLen));

				break;
			}

			case 4:
			{
				receiveRtp(reader.Bytes(reader.U16()));

				break;
			}

			case 5:
			{
				const uint8_t which = reader.U8();
				const uint32_t value = reader.U32() % 100000000u;

				if (which % 3u == 0u)
				{
					client.SetDesiredBitrate(value, (which & 0x80u) != 0u);
				}
				// The host keeps the minimum at or below a set maximum.
				else if (which % 3u == 1u)
				{
					maxBitrate = value;
					minBitrate = maxBitrate != 0u ? std::min(minBitrate, maxBitrate) : minBitrate;
					client.SetMinOutgoingBitrate(minBitrate);
					client.SetMaxOutgoingBitrate(maxBitrate);
				}
				else
				{
					minBitrate = maxBitrate != 0u ? std::min(value, maxBitrate) : value;
					client.SetMinOutgoingBitrate(minBitrate);
				}

				break;
			}

			case 6:
			{
				if (connected)
				{
					client.TransportDisconnected();
					server.TransportDisconnected();
				}
				else
				{
					client.TransportConnected();
					server.TransportConnected();
				}

				connected = !connected;

				break;
			}

			case 7:
			{
				client.DestroyController();

				break;
			}

			default:;
		}

		// The server's own feedback goes back to the client.
		for (const auto& bytes : std::exchange(harness.loopback, {}))
		{
			DeliverRtcp(client, bytes, static_cast<int64_t>(nowMs));
		}

		CheckClient(client);
	}

	return 0;
}
