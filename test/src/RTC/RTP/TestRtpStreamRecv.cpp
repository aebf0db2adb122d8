/*
 * Feeds scripted RTP, RTX and RTCP input to a receive stream and checks the reports, scores,
 * feedback packets, timing values and layer statistics that come out. Packets are built in
 * writable buffers, renumbered in place and passed in again, while a listener records or asserts
 * what the stream hands up during the call. Time comes from the callback given to the mock shared
 * object, so a test moves it by changing a captured variable and expires timers by hand. The
 * listener and the shared object are declared before the stream, which keeps pointers to them, so
 * they outlive it.
 */
#include "FBS/rtpStream_generated.h"
#include "RTC/RTCP/FeedbackPs.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackRtp.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "Utils.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_floating_point.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
	// A handler reporting fixed layers and key-frame flag.
	class LayerHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		// In the initializer list the outer name is the member and the inner one the parameter,
		// although both are spelled alike.
		LayerHandler(uint8_t spatialLayer, uint8_t temporalLayer, bool isKeyFrame = false)
		  : spatialLayer(spatialLayer), temporalLayer(temporalLayer), isKeyFrame(isKeyFrame)
		{
		}

	public:
		void Dump(int /*indentation*/) const override
		{
		}
		// Accepts the packet and leaves the marker alone, so the handler never causes a drop.
		bool Process(RTC::RTP::Codecs::EncodingContext* /*context*/, RTC::RTP::Packet* /*packet*/, bool& /*marker*/) override
		{
			return true;
		}
		void RtpPacketChanged(RTC::RTP::Packet* /*packet*/) override
		{
		}
		// No encoder state is offered, which fits the empty Encode() and Restore() here.
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			return nullptr;
		}
		void Encode(RTC::RTP::Packet* /*packet*/, RTC::RTP::Codecs::PayloadDescriptor::Encoder* /*encoder*/) override
		{
		}
		void Restore(RTC::RTP::Packet* /*packet*/) override
		{
		}
		uint8_t GetSpatialLayer() const override
		{
			return this->spatialLayer;
		}
		uint8_t GetTemporalLayer() const override
		{
			return this->temporalLayer;
		}
		bool IsKeyFrame() const override
		{
			return this->isKeyFrame;
		}

	private:
		uint8_t spatialLayer;
		uint8_t temporalLayer;
		bool isKeyFrame;
	};

	// Records what the stream hands up.
	class RecordingListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		// A copy of what one callback showed. The packet pointer is not kept, so tests can look at
		// the feedback after the stream call has returned.
		struct Feedback
		{
			RTC::RTCP::Type type;
			// Stays 0 when the packet is neither payload-specific nor transport feedback.
			uint8_t messageType;
			// NACK: every number requested; FIR: the command sequence numbers.
			std::vector<uint32_t> values;
			// Whole packet in network byte order, for checks at fixed offsets.
			std::vector<uint8_t> serialized;
		};

	public:
		// Stores the new score first and the previous one second, so { 0, 10 } reads as a drop
		// from 10 to 0.
		void OnRtpStreamScore(RTC::RTP::RtpStream* /*rtpStream*/, uint8_t score, uint8_t previousScore) override
		{
			this->scores.emplace_back(score, previousScore);
		}
		// The packet type picks the cast, then the items are flattened into plain numbers so that
		// tests can compare vectors. The serialization buffer is shared by RTCP packets, so its
		// bytes have to be copied during the callback, before another packet overwrites them.
		void OnRtpStreamSendRtcpPacket(RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* packet) override
		{
			Feedback feedback{ packet->GetType(), 0u, {}, {} };

			if (packet->GetType() == RTC::RTCP::Type::PSFB)
			{
				auto* psfb           = static_cast<RTC::RTCP::FeedbackPsPacket*>(packet);
				feedback.messageType = static_cast<uint8_t>(psfb->GetMessageType());

				// Of the payload-specific messages, only FIR items are read; a PLI leaves values
				// empty.
				if (psfb->GetMessageType() == RTC::RTCP::FeedbackPs::MessageType::FIR)
				{
					auto* fir = static_cast<RTC::RTCP::FeedbackPsFirPacket*>(packet);

					for (auto it = fir->Begin(); it != fir->End(); ++it)
					{
						feedback.values.push_back((*it)->GetSequenceNumber());
					}
				}
			}
			else if (packet->GetType() == RTC::RTCP::Type::RTPFB)
			{
				// Transport feedback is read as NACK without a further look at its message type,
				// so this listener suits streams that send no other kind of it.
				auto* nack           = static_cast<RTC::RTCP::FeedbackRtpNackPacket*>(packet);
				feedback.messageType = static_cast<uint8_t>(nack->GetMessageType());

				for (auto it = nack->Begin(); it != nack->End(); ++it)
				{
					const uint16_t packetId = (*it)->GetPacketId();
					uint16_t bitmask        = (*it)->GetLostPacketBitmask();

					feedback.values.push_back(packetId);

					// Bit 0 of the mask stands for packetId + 1 and bit 15 for packetId + 16. With
					// id 19 and mask 0x0003 the values become 19, 20 and 21.
					for (uint16_t i{ 1u }; i <= 16u; ++i, bitmask >>= 1)
					{
						if (bitmask & 1u)
						{
							// The cast wraps at 16 bits before the value is widened: id 65535 with
							// bit 0 set gives 0, not 65536.
							feedback.values.push_back(static_cast<uint16_t>(packetId + i));
						}
					}
				}
			}

			// What was serialized for sending, as the wire shows it.
			feedback.serialized.assign(
			  RTC::RTCP::SerializationBuffer, RTC::RTCP::SerializationBuffer + packet->GetSize());

			// Moved last, once the fields are filled, which spares copying both vectors.
			this->feedbacks.push_back(std::move(feedback));
		}
		// Returns whatever the test has set, so the in-band FEC case can play receivers with more
		// or less loss than the stream itself.
		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
		{
			return this->worstRemoteFractionLost;
		}

	public:
		std::vector<std::pair<uint8_t, uint8_t>> scores;
		std::vector<Feedback> feedbacks;
		uint8_t worstRemoteFractionLost{ 0u };
	};

	constexpr uint32_t Ssrc{ 5u };
	constexpr uint32_t RtxSsrc{ 1234u };
	constexpr uint8_t RtxPayloadType{ 96u };

	// A writable packet: 12-byte header, payload of the given length, and
	// spare room behind it.
	class TestPacket
	{
	public:
		// Builds a version 2 header without padding, extension or CSRC, followed by payload bytes
		// 1, 2, 3 and so on. The payload type must stay below 128 or it would set the marker bit,
		// and the payload may be at most 244 bytes, since the array holds 256 with the header.
		explicit TestPacket(size_t payloadLength = 4u, uint8_t payloadType = 1u, uint32_t ssrc = Ssrc)
		{
			std::memset(this->buffer, 0, sizeof(this->buffer));

			this->buffer[0] = 0x80;
			this->buffer[1] = payloadType;
			Utils::Byte::Set4Bytes(this->buffer, 8, ssrc);

			for (size_t i{ 0u }; i < payloadLength; ++i)
			{
				this->buffer[12u + i] = static_cast<uint8_t>(i + 1u);
			}

			// The third argument gives the full array as capacity, which leaves room for the two
			// bytes RTX encoding inserts before the payload.
			this->packet.reset(RTC::RTP::Packet::Parse(this->buffer, 12u + payloadLength, sizeof(this->buffer)));

			REQUIRE(this->packet);
		}

	public:
		// Renumbers and returns the one packet this object owns, so the pointers of successive
		// calls are the same. RTX encoding and decoding rewrite the packet in place, which is why
		// tests take a new TestPacket for each RTX packet.
		RTC::RTP::Packet* Get(uint16_t seq, uint32_t timestamp = 0u)
		{
			this->packet->SetSequenceNumber(seq);
			this->packet->SetTimestamp(timestamp);

			return this->packet.get();
		}

	public:
		// The parsed packet works directly on these bytes, so the object must stay where it was
		// built. Being declared first, the array is destroyed after the packet.
		uint8_t buffer[256];
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// Base parameters with NACK, PLI, FIR, DTX and in-band FEC left at their defaults; a test sets
	// those it needs before it creates the stream.
	RTC::RTP::RtpStream::Params DefaultParams()
	{
		RTC::RTP::RtpStream::Params params;

		params.ssrc           = Ssrc;
		// Differs from the payload type 1 that TestPacket uses by default. A packet restored from
		// RTX carries the stream's type instead.
		params.payloadType    = 0u;
		params.clockRate      = 90000u;
		params.rtxSsrc        = RtxSsrc;
		params.rtxPayloadType = RtxPayloadType;

		return params;
	}

	// The fraction counts in units of 1 / 2^32 s, so 5 and 0x80000000 mean 5.5 s. Both NTP parts
	// at 0 make a report without time.
	std::unique_ptr<RTC::RTCP::SenderReport> MakeSenderReport(uint32_t ntpSec, uint32_t ntpFrac, uint32_t rtpTs)
	{
		auto report = std::make_unique<RTC::RTCP::SenderReport>();

		report->SetSsrc(Ssrc);
		report->SetNtpSec(ntpSec);
		report->SetNtpFrac(ntpFrac);
		report->SetRtpTs(rtpTs);

		return report;
	}
} // namespace

SCENARIO("RtpStreamRecv", "[rtp][rtpstream][rtpstreamrecv]")
{
	// A strict listener: feedback arriving while its flag is down fails the test. A test raises
	// the flag just before the packet that should trigger the feedback, and the callback lowers it
	// again, so an unexpected second message is caught too.
	class RtpStreamRecvListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}

		void OnRtpStreamSendRtcpPacket(RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* packet) override
		{
			switch (packet->GetType())
			{
				case RTC::RTCP::Type::PSFB:
				{
					switch (static_cast<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>*>(packet)->GetMessageType())
					{
						case RTC::RTCP::FeedbackPs::MessageType::PLI:
						{
							INFO("PLI required");
							REQUIRE(this->shouldTriggerPLI == true);

							this->shouldTriggerPLI = false;
							// A key frame request replaces pending retransmissions, so numbers
							// collected from earlier NACKs are dropped.
							this->nackedSeqNumbers.clear();

							break;
						}

						case RTC::RTCP::FeedbackPs::MessageType::FIR:
						{
							INFO("FIR required");
							REQUIRE(this->shouldTriggerFIR == true);

							this->shouldTriggerFIR = false;
							this->nackedSeqNumbers.clear();

							break;
						}

						default:;
					}

					break;
				}

				case RTC::RTCP::Type::RTPFB:
				{
					switch (static_cast<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>*>(packet)->GetMessageType())
					{
						case RTC::RTCP::FeedbackRtp::MessageType::NACK:
						{
							INFO("NACK required");
							REQUIRE(this->shouldTriggerNack == true);

							this->shouldTriggerNack = false;

							auto* nackPacket =
							  static_cast<RTC::RTCP::FeedbackRtpItemsPacket<RTC::RTCP::FeedbackRtpNackItem>*>(packet);

							for (auto it = nackPacket->Begin(); it != nackPacket->End(); ++it)
							{
								RTC::RTCP::FeedbackRtpNackItem* item = *it;

								const uint16_t firstSeq = item->GetPacketId();
								uint16_t bitmask        = item->GetLostPacketBitmask();

								this->nackedSeqNumbers.push_back(firstSeq);

								// Walks the 16 mask bits from the lowest up, i being the distance
								// from the first number; the cast lets the sum wrap past 65535.
								for (size_t i{ 1 }; i < 17; ++i)
								{
									if ((bitmask & 1) != 0)
									{
										this->nackedSeqNumbers.push_back(static_cast<uint16_t>(firstSeq + i));
									}

									bitmask >>= 1;
								}
							}

							break;
						}

						default:;
					}

					break;
				}

				default:;
			}
		}

		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
		{
			return 0u;
		}

	public:
		bool shouldTriggerNack{ false };
		bool shouldTriggerPLI{ false };
		bool shouldTriggerFIR{ false };
		// Grows across NACKs until a test or a key frame request clears it.
		std::vector<uint16_t> nackedSeqNumbers;
	};

	// The clock stands still at 1000 ms in this scenario, so nothing here depends on elapsed time.
	mocks::MockShared shared([]() { return uint64_t{ 1000u }; });

	// 12-byte packet without payload: PT 1, seq 1, timestamp 4, SSRC 5, and
	// room for the two bytes RTX encoding inserts.
	uint8_t buffer[] = { 0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00 };

	// Length 12 but capacity 16: without the spare bytes the RTX section could not encode this
	// packet in place.
	std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, 12, sizeof(buffer)));

	if (!packet)
	{
		FAIL("not a RTP packet");
	}

	RTC::RTP::RtpStream::Params params;

	params.encodingIdx    = 0;
	// Must equal the packet's SSRC, because the RTX section expects the restored packet to carry
	// this value again.
	params.ssrc           = packet->GetSsrc();
	params.payloadType    = 0;
	params.clockRate      = 90000;
	params.rtxSsrc        = 1234;
	params.rtxPayloadType = 96;
	// NACK and PLI are on and FIR is off, so a gap too wide to be NACKed has to show up as a PLI.
	params.useNack        = true;
	params.usePli         = true;
	params.useFir         = false;

	SECTION("NACK one packet")
	{
		RtpStreamRecvListener listener;
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		packet->SetSequenceNumber(1);
		rtpStream.ReceivePacket(packet.get());

		listener.shouldTriggerNack = true;
		listener.shouldTriggerPLI  = false;
		listener.shouldTriggerFIR  = false;

		// Going from 1 to 3 leaves 2 missing, and the NACK goes out within this very call.
		packet->SetSequenceNumber(3);
		rtpStream.ReceivePacket(packet.get());

		REQUIRE(listener.nackedSeqNumbers.size() == 1);
		REQUIRE(listener.nackedSeqNumbers[0] == 2);

		listener.nackedSeqNumbers.clear();

		// The late packet fills the gap. The NACK flag is down by now, so asking for anything
		// again would fail inside the listener.
		packet->SetSequenceNumber(2);
		rtpStream.ReceivePacket(packet.get());

		REQUIRE(listener.nackedSeqNumbers.empty());

		packet->SetSequenceNumber(4);
		rtpStream.ReceivePacket(packet.get());

		REQUIRE(listener.nackedSeqNumbers.empty());
		// The first counter counts NACK messages, the second the packets asked for; both are 1
		// because one message named one packet.
		REQUIRE(rtpStream.GetNackCount() == 1u);
		REQUIRE(rtpStream.GetNackPacketCount() == 1u);
	}

	SECTION("receive RTX before corresponding RTP")
	{
		RtpStreamRecvListener listener;
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		for (uint16_t seq{ 1u }; seq <= 5u; ++seq)
		{
			packet->SetSequenceNumber(seq);
			rtpStream.ReceivePacket(packet.get());
		}

		packet->SetSequenceNumber(6);
		// Turns the packet into RTX with its own sequence number 1000 and puts the original number
		// 6 in front of the payload, from where the stream reads it back.
		packet->RtxEncode(params.rtxPayloadType, params.rtxSsrc, 1000);

		REQUIRE(rtpStream.ReceiveRtxPacket(packet.get()));
		// Turned back into the media packet in place.
		REQUIRE(packet->GetSsrc() == params.ssrc);
		// Becomes 0, the stream's payload type, and not the 1 the packet had before it was
		// encoded.
		REQUIRE(packet->GetPayloadType() == params.payloadType);
		REQUIRE(packet->GetSequenceNumber() == 6u);
		REQUIRE(rtpStream.GetPacketsRetransmitted() == 1u);
		REQUIRE(rtpStream.GetPacketsRepaired() == 1u);
	}

	SECTION("wrapping sequence numbers")
	{
		RtpStreamRecvListener listener;
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		packet->SetSequenceNumber(0xfffe);
		rtpStream.ReceivePacket(packet.get());

		listener.shouldTriggerNack = true;
		listener.shouldTriggerPLI  = false;
		listener.shouldTriggerFIR  = false;

		// From 0xfffe to 1 the numbers 0xffff and 0 are missing. They must be listed in sending
		// order, although 0 is numerically smaller.
		packet->SetSequenceNumber(1);
		rtpStream.ReceivePacket(packet.get());

		REQUIRE(listener.nackedSeqNumbers.size() == 2);
		REQUIRE(listener.nackedSeqNumbers[0] == 0xffff);
		REQUIRE(listener.nackedSeqNumbers[1] == 0);
	}

	SECTION("a sender that restarts its numbering half the range away is NACKed again at once")
	{
		RtpStreamRecvListener listener;
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		for (uint16_t seq{ 1u }; seq <= 10u; ++seq)
		{
			packet->SetSequenceNumber(seq);
			rtpStream.ReceivePacket(packet.get());
		}

		// The jump is confirmed by its successor: the stream re-syncs.
		packet->SetSequenceNumber(40000);
		// A single jump from 10 to 40000 could be a stray packet, so the stream waits for 40001
		// before it follows. The listener flags are still down, so any NACK or key frame request
		// during the switch fails the test.
		rtpStream.ReceivePacket(packet.get());
		packet->SetSequenceNumber(40001);
		rtpStream.ReceivePacket(packet.get());

		REQUIRE(rtpStream.GetMaxSeq() == 40001u);

		// A loss in the new run is asked for.
		listener.shouldTriggerNack = true;
		listener.shouldTriggerPLI  = false;
		listener.shouldTriggerFIR  = false;

		packet->SetSequenceNumber(40003);
		rtpStream.ReceivePacket(packet.get());

		REQUIRE(listener.nackedSeqNumbers == std::vector<uint16_t>{ 40002 });
	}

	SECTION("require key frame")
	{
		RtpStreamRecvListener listener;
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		packet->SetSequenceNumber(1);
		rtpStream.ReceivePacket(packet.get());

		listener.shouldTriggerPLI = true;
		listener.shouldTriggerFIR = false;

		// Numbers 2 to 1002 are missing, 1001 in all. That is too many to request one by one, and
		// since the NACK flag is down, only a PLI passes.
		packet->SetSequenceNumber(1003);
		rtpStream.ReceivePacket(packet.get());

		REQUIRE_FALSE(listener.shouldTriggerPLI);
		REQUIRE(rtpStream.GetPliCount() == 1u);
	}
}

SCENARIO("RtpStreamRecv reports and score from scripted loss patterns", "[rtp][rtpstream][rtpstreamrecv]")
{
	// Sequence numbers first..last in order, without the missing ones, then
	// the late ones.
	auto seqs = [](uint16_t first, uint16_t last, const std::vector<uint16_t>& missing, const std::vector<uint16_t>& late = {})
	{
		// The end is tested inside the loop because a plain seq <= last would never run for a
		// range that wraps. For 65530 to 9 the loop yields 16 numbers before leaving out the
		// missing ones.
		std::vector<uint16_t> result;

		for (uint16_t seq = first;; ++seq)
		{
			if (std::find(missing.begin(), missing.end(), seq) == missing.end())
			{
				result.push_back(seq);
			}

			if (seq == last)
			{
				break;
			}
		}

		// Late numbers come after the whole run, so they arrive when their gap has long been
		// noticed.
		result.insert(result.end(), late.begin(), late.end());

		return result;
	};

	auto range = [](uint16_t first, uint16_t last)
	{
		std::vector<uint16_t> result;

		// Same loop shape as above, so first may be greater than last when the range wraps.
		for (uint16_t seq = first;; ++seq)
		{
			result.push_back(seq);

			if (seq == last)
			{
				break;
			}
		}

		return result;
	};

	// One loss pattern and the report and score it must lead to. The lost fraction is lost * 256 /
	// expected, rounded to the nearest value: 5 of 100 gives 12.8 and so 13, 98 of 100 gives
	// 250.88 and so 251.
	struct Row
	{
		const char* name;
		std::vector<uint16_t> arrivals;
		// Tells apart the last two rows, which have the same arrivals: with NACK on, the late
		// packets count as repairs and the score ends at 9 instead of 10.
		bool useNack;
		// Expected report block.
		uint8_t fractionLost;
		int32_t totalLost;
		// Extended number with the wrap count in the upper 16 bits: one wrap and then 9 gives
		// 65536 + 9 = 65545.
		uint32_t lastSeq;
		// Expected score after one Sender Report (from 10).
		uint8_t score;
	};

	const std::vector<uint16_t> burst = range(11, 20);
	std::vector<uint16_t> duplicates  = range(1, 10);

	// clang-format off
	const std::vector<Row> rows = {
		{ "in order, nothing lost",             seqs(1, 100, {}),                            false, 0,   0,  100,   10 },
		{ "5 of 100 lost",                      seqs(1, 100, { 10, 20, 30, 40, 50 }),        false, 13,  5,  100,   8  },
		{ "a burst of 10 lost",                 seqs(1, 100, burst),                         false, 26,  10, 100,   6  },
		{ "only the first and the last arrive", { 1, 100 },                                  false, 251, 98, 100,   0  },
		{ "losses across the wrap",             seqs(65530, 9, { 65535, 0 }),                false, 32,  2,  65545, 5  },
		{ "duplicates make up for nothing",     seqs(1, 100, {}, duplicates),                false, 0,   0,  100,   10 },
		{ "late packets without NACK",          seqs(1, 100, burst, burst),                  false, 0,   0,  100,   10 },
		// Late packets NACKed on a stream without RTX count as repaired: the
		// score weighs them as partly lost.
		{ "late packets repaired through NACK", seqs(1, 100, burst, burst),                  true,  0,   0,  100,   9  },
	};
	// clang-format on

	mocks::MockShared shared([]() { return uint64_t{ 1000u }; });

	for (const auto& row : rows)
	{
		// Makes every row a section of its own, so a failing row does not hide the ones after it.
		DYNAMIC_SECTION(row.name)
		{
			RecordingListener listener;
			auto params    = DefaultParams();
			params.useNack = row.useNack;

			RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
			TestPacket packet;

			for (const uint16_t seq : row.arrivals)
			{
				// Duplicates and late packets must be accepted as well, not just those that
				// advance the sequence.
				REQUIRE(rtpStream.ReceivePacket(packet.Get(seq)));
			}

			// The report is handed over as a raw pointer that the caller owns, hence the
			// unique_ptr. It is fetched before the Sender Report, so its two Sender Report fields
			// are still 0.
			std::unique_ptr<RTC::RTCP::ReceiverReport> report(rtpStream.GetRtcpReceiverReport());

			REQUIRE(report->GetSsrc() == Ssrc);
			REQUIRE(report->GetFractionLost() == row.fractionLost);
			REQUIRE(report->GetTotalLost() == row.totalLost);
			REQUIRE(report->GetLastSeq() == row.lastSeq);
			// No Sender Report yet.
			REQUIRE(report->GetLastSenderReport() == 0u);
			REQUIRE(report->GetDelaySinceLastSenderReport() == 0u);

			// A report without NTP time records nothing but scores.
			auto senderReport = MakeSenderReport(0u, 0u, 0u);

			// A Sender Report is what makes the stream take a score sample, so the score can be
			// read only after this call.
			rtpStream.ReceiveRtcpSenderReport(senderReport.get());

			REQUIRE_FALSE(rtpStream.GetLastSrReceived().has_value());
			REQUIRE(rtpStream.GetScore() == row.score);

			if (row.score != 10u)
			{
				// Exactly one notification, with the previous score of 10. A sample that leaves
				// the score at 10 must not notify at all.
				REQUIRE(listener.scores == std::vector<std::pair<uint8_t, uint8_t>>{ { row.score, 10u } });
			}
			else
			{
				REQUIRE(listener.scores.empty());
			}
		}
	}

	SECTION("a second report covers only its own interval")
	{
		RecordingListener listener;
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, false);
		TestPacket packet;

		for (const uint16_t seq : seqs(1, 100, { 10, 20, 30, 40, 50 }))
		{
			rtpStream.ReceivePacket(packet.Get(seq));
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> first(rtpStream.GetRtcpReceiverReport());
		// Nothing arrives between the two calls, so the second interval is empty: its fraction is
		// 0 while the total keeps the 5 from before.
		std::unique_ptr<RTC::RTCP::ReceiverReport> second(rtpStream.GetRtcpReceiverReport());

		REQUIRE(first->GetFractionLost() == 13u);
		REQUIRE(second->GetFractionLost() == 0u);
		REQUIRE(second->GetTotalLost() == 5);
		REQUIRE(rtpStream.GetPacketsLost() == 5);

		// 100 more, 50 of them lost.
		for (uint16_t seq{ 101u }; seq <= 200u; seq += 2u)
		{
			// Odd numbers 101 to 199, so 50 packets arrive. Number 200 is never noticed as missing
			// because nothing after it arrives, which leaves 99 expected and 49 lost.
			rtpStream.ReceivePacket(packet.Get(seq));
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> third(rtpStream.GetRtcpReceiverReport());

		// 49 lost of 99 expected (101..199).
		REQUIRE(third->GetFractionLost() == 127u);
		// The 5 of the first interval plus these 49.
		REQUIRE(third->GetTotalLost() == 54);
		REQUIRE(third->GetLastSeq() == 199u);
	}

	SECTION("with in-band FEC the worst remote loss is reported when it is worse")
	{
		RecordingListener listener;
		auto params         = DefaultParams();
		params.useInBandFec = true;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		TestPacket packet;

		for (const uint16_t seq : seqs(1, 100, { 10, 20, 30, 40, 50 }))
		{
			rtpStream.ReceivePacket(packet.Get(seq));
		}

		// 64 of 256 is a quarter, worse than the stream's own 13, so it takes over in the report.
		listener.worstRemoteFractionLost = 64u;

		std::unique_ptr<RTC::RTCP::ReceiverReport> report(rtpStream.GetRtcpReceiverReport());

		REQUIRE(report->GetFractionLost() == 64u);
		// 64 * 100 / 256.
		REQUIRE(report->GetTotalLost() == 25);
		// The stream's own figure is still the computed one.
		REQUIRE(rtpStream.GetFractionLost() == 13u);

		// Same loss as in the first hundred, so the computed fraction for this interval is 13
		// again.
		for (const uint16_t seq : seqs(101, 200, { 110, 120, 130, 140, 150 }))
		{
			rtpStream.ReceivePacket(packet.Get(seq));
		}

		// Not worse than the computed fraction: the computed one is used.
		listener.worstRemoteFractionLost = 10u;

		std::unique_ptr<RTC::RTCP::ReceiverReport> next(rtpStream.GetRtcpReceiverReport());

		REQUIRE(next->GetFractionLost() == 13u);
		// The 25 already reported plus 5 for this interval. The reported total runs on from the
		// earlier report and not from the stream's real loss of 10.
		REQUIRE(next->GetTotalLost() == 30);
	}

	SECTION("huge losses saturate the report fields instead of wrapping")
	{
		RecordingListener listener;
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, false);
		TestPacket packet;

		// Steps of 2999 are in order for the sequence validation: 2998 lost
		// each time, over more than a hundred wraps.
		uint16_t seq{ 1u };

		// 2900 packets make 2899 steps, each losing 2998 numbers: 2899 * 2998 = 8691202. The cast
		// makes seq wrap just as a sender's counter would.
		for (size_t i{ 0u }; i < 2900u; ++i, seq = static_cast<uint16_t>(seq + 2999u))
		{
			REQUIRE(rtpStream.ReceivePacket(packet.Get(seq)));
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> report(rtpStream.GetRtcpReceiverReport());

		// 1 + 2999 * 2899 = 8694102, which takes 132 wraps; losing count of one would put this off
		// by 65536.
		REQUIRE(report->GetLastSeq() == 1u + 2999u * 2899u);
		// 8691202 lost does not fit the signed 24-bit field.
		REQUIRE(report->GetTotalLost() == 0x7FFFFF);
		// 255.9 / 256 lost: the largest fraction the field can say, not 0.
		REQUIRE(report->GetFractionLost() == 255u);
		// The stream's own counter keeps the full value; the limit applies to the report field
		// alone.
		REQUIRE(rtpStream.GetPacketsLost() == 8691202);
	}

	SECTION("the delay since the last Sender Report is reported, and saturates when very long")
	{
		// Captured by reference, so adding to this variable moves the stream's clock.
		uint64_t clockMs{ 1000u };
		mocks::MockShared clockShared([&clockMs]() { return clockMs; });
		RecordingListener listener;
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &clockShared, DefaultParams(), 0u, false);
		TestPacket packet;

		rtpStream.ReceivePacket(packet.Get(1));

		// NTP 0x12345678.0x9ABCDEF0.
		auto senderReport = MakeSenderReport(0x12345678u, 0x9ABCDEF0u, 1000u);

		rtpStream.ReceiveRtcpSenderReport(senderReport.get());

		// The arrival time on the local clock, not the NTP time inside the report.
		REQUIRE(rtpStream.GetLastSrReceived().value() == 1000u);

		// 1.5 s in units of 1 / 65536 s is 98304, the delay expected below.
		clockMs += 1500u;

		std::unique_ptr<RTC::RTCP::ReceiverReport> report(rtpStream.GetRtcpReceiverReport());

		// The middle 32 bits of the NTP time: the low half of the seconds, 0x5678, followed by the
		// high half of the fraction, 0x9ABC.
		REQUIRE(report->GetLastSenderReport() == 0x56789ABCu);
		REQUIRE(report->GetDelaySinceLastSenderReport() == 98304u);

		// More than 65536 s does not fit 16.16 seconds.
		clockMs += 70000000u;

		std::unique_ptr<RTC::RTCP::ReceiverReport> late(rtpStream.GetRtcpReceiverReport());

		// 70001.5 s would be 4587618304 units, more than 32 bits hold, so the largest value stands
		// in for it instead of a small wrapped one.
		REQUIRE(late->GetDelaySinceLastSenderReport() == 0xFFFFFFFFu);
	}

	SECTION("a fully lost interval reports the largest fraction, not 0")
	{
		RecordingListener listener;
		auto params    = DefaultParams();
		params.useNack = true;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		TestPacket packet;

		for (uint16_t seq{ 1u }; seq <= 10u; ++seq)
		{
			rtpStream.ReceivePacket(packet.Get(seq));
		}

		// Closes the first interval, so the next report covers only numbers 11 to 20.
		std::unique_ptr<RTC::RTCP::ReceiverReport> first(rtpStream.GetRtcpReceiverReport());

		REQUIRE(first->GetFractionLost() == 0u);

		// The next ten come only through RTX: expected, but not received
		// as media.
		for (uint16_t seq{ 11u }; seq <= 20u; ++seq)
		{
			TestPacket rtx;

			// The RTX stream numbers its packets independently; reusing the media number is just a
			// handy way to get consecutive values.
			rtx.Get(seq)->RtxEncode(RtxPayloadType, RtxSsrc, seq);

			REQUIRE(rtpStream.ReceiveRtxPacket(rtx.packet.get()));
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> second(rtpStream.GetRtcpReceiverReport());

		// A packet restored from RTX moves the highest number on, so 11 to 20 become expected
		// although none came as media.
		REQUIRE(second->GetLastSeq() == 20u);
		// 10 lost of 10 would be 256, which in an 8-bit field would turn into 0, the value for no
		// loss.
		REQUIRE(second->GetFractionLost() == 255u);
		REQUIRE(second->GetTotalLost() == 10);
	}
}

SCENARIO("RtpStreamRecv jitter, round-trip time and capture instants", "[rtp][rtpstream][rtpstreamrecv]")
{
	uint64_t clockMs{ 1000u };
	mocks::MockShared shared([&clockMs]() { return clockMs; });
	RecordingListener listener;

	SECTION("jitter follows the transit time of every media packet")
	{
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, false);
		TestPacket packet;

		// Same arrival, timestamps 3000 apart: each transit differs by 3000.
		rtpStream.ReceivePacket(packet.Get(1, 0u));

		// The first packet only provides a transit time to compare with, so there is no jitter
		// yet.
		REQUIRE(rtpStream.GetJitter() == 0.0f);

		rtpStream.ReceivePacket(packet.Get(2, 3000u));

		// Jitter moves by a sixteenth of the difference each time: 0 + (3000 - 0) / 16 = 187.5.
		REQUIRE(rtpStream.GetJitter() == 187.5f);

		rtpStream.ReceivePacket(packet.Get(3, 6000u));

		// 187.5 + (3000 - 187.5) / 16 = 363.28125. The report below carries the whole part, 363.
		REQUIRE_THAT(rtpStream.GetJitter(), Catch::Matchers::WithinAbs(363.28125, 0.001));

		std::unique_ptr<RTC::RTCP::ReceiverReport> report(rtpStream.GetRtcpReceiverReport());

		REQUIRE(report->GetJitter() == 363u);

		// A pause restarts the measurement.
		rtpStream.Pause();

		REQUIRE(rtpStream.GetJitter() == 0.0f);

		rtpStream.Resume();
		// Measured against the packet from before the pause, the jump of 84000 ticks would add a
		// lot of jitter. It must be taken as a first packet instead.
		rtpStream.ReceivePacket(packet.Get(4, 90000u));

		REQUIRE(rtpStream.GetJitter() == 0.0f);
	}

	SECTION("the arrival clock does not overflow with a huge clock rate")
	{
		auto params      = DefaultParams();
		params.clockRate = 4000000000u;
		// Multiplying 10000000000 ms by the clock rate gives 4 * 10^19, beyond the 64-bit limit of
		// about 1.8 * 10^19, so a plain product would wrap.
		clockMs          = UINT64_C(10000000000);

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		TestPacket packet;

		rtpStream.ReceivePacket(packet.Get(1, 0u));
		// 1 ms later and 4000000 units later: no jitter at all.
		clockMs += 1u;
		// 1 ms at 4000000000 Hz is 4000000 ticks, so arrival and timestamp advance by the same
		// amount.
		rtpStream.ReceivePacket(packet.Get(2, 4000000u));

		REQUIRE(rtpStream.GetJitter() == 0.0f);
	}

	SECTION("a zero clock rate is tolerated: no jitter and no interpolation")
	{
		auto params      = DefaultParams();
		params.clockRate = 0u;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		TestPacket packet;

		rtpStream.ReceivePacket(packet.Get(1, 0u));
		rtpStream.ReceivePacket(packet.Get(2, 3000u));

		REQUIRE(rtpStream.GetJitter() == 0.0f);

		auto senderReport = MakeSenderReport(5u, 0u, 1000u);

		rtpStream.ReceiveRtcpSenderReport(senderReport.get());

		REQUIRE(rtpStream.GetLastSenderReport().has_value());
		// Even the report's own timestamp gives no instant, although the report itself is stored.
		REQUIRE_FALSE(rtpStream.GetRemoteCaptureMsFromSenderReport(1000u).has_value());
	}

	SECTION("the round-trip time comes from the DLRR sub-block")
	{
		auto params    = DefaultParams();
		params.useNack = true;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		RTC::RTCP::DelaySinceLastRr::SsrcInfo ssrcInfo;

		ssrcInfo.SetSsrc(Ssrc);
		// Now is NTP 1 s (offset 0): compact 0x00010000.
		ssrcInfo.SetLastReceiverReport(60000u);
		// In units of 1 / 65536 s: now 65536, less the report time 60000 and the delay 2000,
		// leaves 3536, which is 53.955 ms.
		ssrcInfo.SetDelaySinceLastReceiverReport(2000u);

		rtpStream.ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);

		// 3536 / 65536 s.
		REQUIRE_THAT(rtpStream.GetRtt(), Catch::Matchers::WithinAbs(53.955, 0.001));

		// A report time of 0 means the remote side has seen no report from us, so the earlier
		// round-trip time is reset rather than kept.
		ssrcInfo.SetLastReceiverReport(0u);
		rtpStream.ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);

		REQUIRE(rtpStream.GetRtt() == 0.0f);

		// A report "from the future" gives no RTT either.
		ssrcInfo.SetLastReceiverReport(65000u);
		// 65000 + 1000 = 66000 is later than now, 65536. The unsigned difference would wrap to a
		// huge time, so the result has to be 0.
		ssrcInfo.SetDelaySinceLastReceiverReport(1000u);
		rtpStream.ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);

		REQUIRE(rtpStream.GetRtt() == 0.0f);
	}

	SECTION("RTP timestamps map to capture instants through the last Sender Report")
	{
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, false);

		// Without a Sender Report there is no reference point to count from.
		REQUIRE_FALSE(rtpStream.GetRemoteCaptureMsFromSenderReport(1000u).has_value());

		// NTP 5.5 s with RTP timestamp 1000.
		auto senderReport = MakeSenderReport(5u, 0x80000000u, 1000u);

		rtpStream.ReceiveRtcpSenderReport(senderReport.get());

		REQUIRE(rtpStream.GetLastSenderReport()->timeMs == 5500u);
		// 90000 ticks after the reference are 1000 ms, added to 5500.
		REQUIRE(rtpStream.GetRemoteCaptureMsFromSenderReport(91000u).value() == 6500u);
		// 5.1 s of media time: within the Sender Report limit only.
		REQUIRE(rtpStream.GetRemoteCaptureMsFromSenderReport(1000u + 459000u).value() == 10600u);
		// 11 s of media time from the reference is too far for the last report to be trusted,
		// unlike the 5.1 s above.
		REQUIRE_FALSE(rtpStream.GetRemoteCaptureMsFromSenderReport(1000u + 90000u * 11u).has_value());
		// Backwards, before the remote clock's 0: none, never a wrapped value.
		REQUIRE(rtpStream.GetRemoteCaptureMsFromSenderReport(1000u - 90000u * 5u).value() == 500u);
		// The unsigned subtraction wraps, and the stream has to read the distance as signed: 5 s
		// back from 5500 ms gives 500, 6 s back would give -500.
		REQUIRE_FALSE(rtpStream.GetRemoteCaptureMsFromSenderReport(1000u - 90000u * 6u).has_value());
		// No abs-capture-time seen.
		REQUIRE_FALSE(rtpStream.GetRemoteCaptureMsFromAbsCaptureTime(1000u).has_value());
		REQUIRE_FALSE(rtpStream.GetCaptureMapping().has_value());
	}

	SECTION("abs-capture-time is signed: an instant before 0 is never stored")
	{
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, false);

		// X bit, one-byte extension block of 5 words holding the 16-byte
		// abs-capture-time element (id 10), then 4 payload bytes.
		uint8_t bytes[] = {
			0x90, 0x01, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x05,
			0xBE, 0xDE, 0x00, 0x05,
			0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00,
			0x01, 0x02, 0x03, 0x04
		};
		// The packet reads from this array, so later writes to the extension bytes are seen by the
		// stream without parsing again.
		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(bytes, sizeof(bytes)));

		REQUIRE(packet);

		RTC::RTP::HeaderExtensionIds ids;

		// The element is found by its id only after this mapping is assigned; 10 matches the upper
		// half of the 0xAF byte.
		ids.absCaptureTime = 10u;
		packet->AssignExtensionIds(ids);

		// Writes straight behind the element's header byte at offset 16: the timestamp at 17 to 24
		// and the clock offset at 25 to 32. Both are fixed-point seconds with 32 fraction bits,
		// and the offset is signed.
		auto setAbsCaptureTime = [&](uint64_t timestamp, int64_t offset)
		{
			Utils::Byte::Set8Bytes(bytes, 17, timestamp);
			Utils::Byte::Set8Bytes(bytes, 25, static_cast<uint64_t>(offset));
		};

		// 1 s captured with a clock 2 s ahead of NTP: -1000 ms.
		setAbsCaptureTime(UINT64_C(1) << 32, INT64_C(2) << 32);
		packet->SetSequenceNumber(1);
		REQUIRE(rtpStream.ReceivePacket(packet.get()));

		// The packet was accepted, yet its instant of 1 s minus 2 s was dropped instead of being
		// stored as a huge unsigned number.
		REQUIRE_FALSE(rtpStream.GetLastAbsCaptureTime().has_value());
		REQUIRE_FALSE(rtpStream.GetRemoteCaptureMsFromAbsCaptureTime(1000u).has_value());

		// 10.25 s captured with a clock 0.5 s behind NTP: 10750 ms.
		setAbsCaptureTime((UINT64_C(10) << 32) | 0x40000000u, -(INT64_C(1) << 31));
		packet->SetSequenceNumber(2);
		REQUIRE(rtpStream.ReceivePacket(packet.get()));

		// The offset is subtracted: 10.25 s - (-0.5 s) = 10.75 s.
		REQUIRE(rtpStream.GetLastAbsCaptureTime()->captureMs == 10750u);
		REQUIRE(rtpStream.GetLastAbsCaptureTime()->rtpTimestamp == 1000u);
		// 90000 ticks after the stored timestamp 1000 add 1000 ms to 10750.
		REQUIRE(rtpStream.GetRemoteCaptureMsFromAbsCaptureTime(91000u).value() == 11750u);
		// 5.1 s away: beyond the abs-capture-time limit.
		REQUIRE_FALSE(rtpStream.GetRemoteCaptureMsFromAbsCaptureTime(1000u + 459000u).has_value());

		// A timestamp of 0 means none and leaves the last value.
		setAbsCaptureTime(0u, 0);
		packet->SetSequenceNumber(3);
		rtpStream.ReceivePacket(packet.get());

		REQUIRE(rtpStream.GetLastAbsCaptureTime()->captureMs == 10750u);

		// Takes the capture time first and the RTP timestamp second.
		rtpStream.SetCaptureMapping(123u, 456u);

		REQUIRE(rtpStream.GetCaptureMapping()->captureMs == 123u);
		REQUIRE(rtpStream.GetCaptureMapping()->rtpTimestamp == 456u);
	}
}

SCENARIO("RtpStreamRecv feedback, RTX and inactivity", "[rtp][rtpstream][rtpstreamrecv]")
{
	uint64_t clockMs{ 1000u };
	mocks::MockShared shared([&clockMs]() { return clockMs; });
	RecordingListener listener;

	SECTION("a long gap is NACKed in items of a packet id and 16 following numbers")
	{
		auto params    = DefaultParams();
		params.useNack = true;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		TestPacket packet;

		rtpStream.ReceivePacket(packet.Get(1));
		rtpStream.ReceivePacket(packet.Get(22));

		REQUIRE(listener.feedbacks.size() == 1u);

		// Refers into the listener's vector, so no further feedback may arrive while it is in use.
		const auto& nack = listener.feedbacks[0];

		REQUIRE(nack.type == RTC::RTCP::Type::RTPFB);
		REQUIRE(nack.messageType == 1u);

		std::vector<uint32_t> expected;

		for (uint32_t seq{ 2u }; seq <= 21u; ++seq)
		{
			expected.push_back(seq);
		}

		REQUIRE(nack.values == expected);
		// Two items: 2 with 3..18, then 19 with 20 and 21.
		REQUIRE(nack.serialized.size() == 12u + 2u * 4u);
		// The sender SSRC of a NACK is left at 0, and the media SSRC follows in the next four
		// bytes.
		REQUIRE(Utils::Byte::Get4Bytes(nack.serialized.data(), 4) == 0u);
		REQUIRE(Utils::Byte::Get4Bytes(nack.serialized.data(), 8) == Ssrc);
		REQUIRE(Utils::Byte::Get2Bytes(nack.serialized.data(), 12) == 2u);
		// A full mask: all 16 numbers after 2, that is 3 to 18, are missing too.
		REQUIRE(Utils::Byte::Get2Bytes(nack.serialized.data(), 14) == 0xFFFFu);
		REQUIRE(Utils::Byte::Get2Bytes(nack.serialized.data(), 16) == 19u);
		REQUIRE(Utils::Byte::Get2Bytes(nack.serialized.data(), 18) == 0x0003u);
		REQUIRE(rtpStream.GetNackCount() == 1u);
		// Counts the requested packets, 2 to 21, against a single NACK message.
		REQUIRE(rtpStream.GetNackPacketCount() == 20u);
	}

	SECTION("key frames are requested with PLI, else FIR with growing numbers, else not at all")
	{
		auto params   = DefaultParams();
		params.usePli = true;
		params.useFir = true;

		// The three streams in this section share one listener, so the indexes into its feedback
		// list run on from stream to stream.
		RTC::RTP::RtpStreamRecv pliStream(&listener, &shared, params, 0u, false);

		pliStream.RequestKeyFrame();

		REQUIRE(listener.feedbacks.size() == 1u);
		REQUIRE(listener.feedbacks[0].type == RTC::RTCP::Type::PSFB);
		REQUIRE(listener.feedbacks[0].messageType == 1u);
		// 0x81 is version 2 with format 1, 0xCE is packet type 206, and the length 2 means three
		// 32-bit words. Unlike a NACK, the PLI names the stream's SSRC as sender as well as media
		// source.
		REQUIRE(
		  listener.feedbacks[0].serialized ==
		  std::vector<uint8_t>{ 0x81, 0xCE, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x05 });
		REQUIRE(pliStream.GetPliCount() == 1u);

		params.usePli = false;

		RTC::RTP::RtpStreamRecv firStream(&listener, &shared, params, 0u, false);

		firStream.RequestKeyFrame();
		// The second command needs a new number, since a receiver of FIR treats a repeated number
		// as the same request.
		firStream.RequestKeyFrame();

		REQUIRE(listener.feedbacks.size() == 3u);
		REQUIRE(listener.feedbacks[1].messageType == 4u);
		REQUIRE(listener.feedbacks[1].values == std::vector<uint32_t>{ 1u });
		REQUIRE(listener.feedbacks[2].values == std::vector<uint32_t>{ 2u });
		REQUIRE(firStream.GetFirCount() == 2u);
		REQUIRE(firStream.GetPliCount() == 0u);

		params.useFir = false;

		RTC::RTP::RtpStreamRecv silentStream(&listener, &shared, params, 0u, false);

		silentStream.RequestKeyFrame();

		REQUIRE(listener.feedbacks.size() == 3u);
	}

	SECTION("a gap too large for the NACK list asks for a FIR when only FIR is in use")
	{
		auto params    = DefaultParams();
		params.useNack = true;
		params.useFir  = true;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		TestPacket packet;

		rtpStream.ReceivePacket(packet.Get(1));
		// 1498 numbers are missing, too many for the list. With PLI off, the request falls back to
		// FIR and no NACK is sent.
		rtpStream.ReceivePacket(packet.Get(1500));

		REQUIRE(listener.feedbacks.size() == 1u);
		REQUIRE(listener.feedbacks[0].messageType == 4u);
		REQUIRE(rtpStream.GetNackCount() == 0u);
	}

	SECTION("RTX packets are refused without NACK or with a wrong payload type")
	{
		auto params = DefaultParams();

		RTC::RTP::RtpStreamRecv noNackStream(&listener, &shared, params, 0u, false);
		TestPacket rtx;

		rtx.Get(1)->RtxEncode(RtxPayloadType, RtxSsrc, 1);

		REQUIRE_FALSE(noNackStream.ReceiveRtxPacket(rtx.packet.get()));
		// Untouched.
		REQUIRE(rtx.packet->GetSsrc() == RtxSsrc);

		params.useNack = true;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		// 97 instead of the agreed 96. The check has to come before the packet is restored, so its
		// SSRC stays that of the RTX stream.
		rtx.packet->SetPayloadType(97u);

		REQUIRE_FALSE(rtpStream.ReceiveRtxPacket(rtx.packet.get()));
		REQUIRE(rtx.packet->GetSsrc() == RtxSsrc);
		REQUIRE(rtpStream.GetPacketsRetransmitted() == 0u);

		// Too short to hold the original sequence number.
		TestPacket empty(0u, RtxPayloadType, RtxSsrc);

		// SSRC and payload type are right here, so the missing two bytes of original sequence
		// number are what gets it refused.
		REQUIRE_FALSE(rtpStream.ReceiveRtxPacket(empty.Get(7)));
	}

	SECTION("with an RTX stream, repairs are counted on the RTX side and late media is not a repair")
	{
		auto params    = DefaultParams();
		params.useNack = true;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		TestPacket packet;

		// Creates the separate RTX stream; from here on repairs are counted there, and late media
		// is taken as mere reordering.
		rtpStream.SetRtx(RtxPayloadType, RtxSsrc);

		REQUIRE(rtpStream.HasRtx());

		// Leaves 3 and 4 missing: one will come through RTX, the other late as media.
		for (const uint16_t seq : { 1, 2, 5, 6 })
		{
			rtpStream.ReceivePacket(packet.Get(seq));
		}

		// 3 repaired through RTX.
		TestPacket rtx3;

		rtx3.Get(3)->RtxEncode(RtxPayloadType, RtxSsrc, 100);

		REQUIRE(rtpStream.ReceiveRtxPacket(rtx3.packet.get()));

		// The same repair again: retransmitted but no repair.
		TestPacket rtx3Again;

		// A new RTX number but the same original one, so the RTX stream takes it while the media
		// side finds nothing left to repair.
		rtx3Again.Get(3)->RtxEncode(RtxPayloadType, RtxSsrc, 101);

		REQUIRE_FALSE(rtpStream.ReceiveRtxPacket(rtx3Again.packet.get()));

		// 4 arrives late on the media SSRC.
		rtpStream.ReceivePacket(packet.Get(4));

		REQUIRE(rtpStream.GetPacketsRetransmitted() == 2u);
		REQUIRE(rtpStream.GetPacketsRepaired() == 1u);
		// 1, 2, 5, 6 and the late 4. The packet count below is one higher because it includes the
		// repaired 3 but not its second copy.
		REQUIRE(rtpStream.GetMediaPacketCount() == 5u);
		// Layer counters see media and repairs.
		REQUIRE(rtpStream.GetPacketCount() == 6u);

		// An RTX sequence number far off is refused by the RTX stream.
		TestPacket rtxFar;

		// The RTX numbers so far are 100 and 101, so 30000 is an implausible jump.
		rtxFar.Get(7)->RtxEncode(RtxPayloadType, RtxSsrc, 30000);

		REQUIRE_FALSE(rtpStream.ReceiveRtxPacket(rtxFar.packet.get()));

		// The RTX side reports on its own SSRC, separately from the media report.
		std::unique_ptr<RTC::RTCP::ReceiverReport> rtxReport(rtpStream.GetRtxRtcpReceiverReport());

		REQUIRE(rtxReport);
		REQUIRE(rtxReport->GetSsrc() == RtxSsrc);
	}

	SECTION("no RTX report without an RTX stream")
	{
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, false);

		REQUIRE(rtpStream.GetRtxRtcpReceiverReport() == nullptr);
	}

	SECTION("silence drops the score to 0 and the next media restores it")
	{
		// The last argument turns the inactivity check on, which starts a timer at once, before
		// any packet arrives.
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, true);
		TestPacket packet;
		TestPacket padding(0u);

		REQUIRE(rtpStream.UseRtpInactivityCheck());
		REQUIRE(shared.CountActiveTimers(RTC::RTP::RtpStreamRecv::InactivityCheckIntervalMs) == 1u);

		rtpStream.ReceivePacket(packet.Get(1));
		rtpStream.ReceivePacket(packet.Get(2));

		// Expires the timer by hand while the clock stays put: the expiry alone marks the stream
		// as silent.
		REQUIRE(shared.FireTimers(RTC::RTP::RtpStreamRecv::InactivityCheckIntervalMs) == 1u);
		REQUIRE(rtpStream.IsInactive());
		REQUIRE(rtpStream.GetScore() == 0u);
		REQUIRE(listener.scores == std::vector<std::pair<uint8_t, uint8_t>>{ { 0u, 10u } });

		// Padding restarts nothing.
		rtpStream.ReceivePacket(padding.Get(3));

		REQUIRE(rtpStream.IsInactive());
		// The timer is not started again during silence, so padding, which carries no media, must
		// not bring it back either.
		REQUIRE(shared.CountActiveTimers(RTC::RTP::RtpStreamRecv::InactivityCheckIntervalMs) == 0u);

		// No score sample while inactive.
		auto senderReport = MakeSenderReport(1u, 0u, 0u);

		// A report would normally yield a score sample. For a silent stream it must not, or the 0
		// could rise without any media.
		rtpStream.ReceiveRtcpSenderReport(senderReport.get());

		REQUIRE(rtpStream.GetScore() == 0u);
		REQUIRE(listener.scores.size() == 1u);

		clockMs += 5000u;
		rtpStream.ReceivePacket(packet.Get(4));

		REQUIRE_FALSE(rtpStream.IsInactive());
		REQUIRE(rtpStream.GetScore() == 10u);
		REQUIRE(listener.scores.back() == std::pair<uint8_t, uint8_t>{ 10u, 0u });
		// Active again from now.
		REQUIRE(rtpStream.GetActiveMs() == 0u);
		REQUIRE(shared.CountActiveTimers(RTC::RTP::RtpStreamRecv::InactivityCheckIntervalMs) == 1u);

		// A pause stops the check; resuming restarts it.
		rtpStream.Pause();

		REQUIRE(shared.CountActiveTimers(RTC::RTP::RtpStreamRecv::InactivityCheckIntervalMs) == 0u);

		rtpStream.Resume();

		REQUIRE(shared.CountActiveTimers(RTC::RTP::RtpStreamRecv::InactivityCheckIntervalMs) == 1u);
	}

	SECTION("with DTX the inactivity period is longer, and without the check there is no timer")
	{
		auto params   = DefaultParams();
		// With DTX a sender legitimately goes quiet, so the timer is expected under the longer
		// interval constant.
		params.useDtx = true;

		RTC::RTP::RtpStreamRecv dtxStream(&listener, &shared, params, 0u, true);

		REQUIRE(shared.CountActiveTimers(RTC::RTP::RtpStreamRecv::InactivityCheckIntervalDtxMs) == 1u);

		RTC::RTP::RtpStreamRecv plainStream(&listener, &shared, DefaultParams(), 0u, false);

		REQUIRE(shared.CountActiveTimers(RTC::RTP::RtpStreamRecv::InactivityCheckIntervalMs) == 0u);
		REQUIRE_FALSE(plainStream.UseRtpInactivityCheck());
	}

	SECTION("a pause resets the NACK state: the next packet starts no gap")
	{
		auto params    = DefaultParams();
		params.useNack = true;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
		TestPacket packet;

		rtpStream.ReceivePacket(packet.Get(1));
		rtpStream.ReceivePacket(packet.Get(3));
		rtpStream.Pause();
		rtpStream.Resume();
		// Coming after 3, this would leave 4 to 9 missing, but after a pause 10 is taken as a new
		// starting point. The one feedback so far is the NACK for 2.
		rtpStream.ReceivePacket(packet.Get(10));

		REQUIRE(listener.feedbacks.size() == 1u);

		rtpStream.ReceivePacket(packet.Get(12));

		REQUIRE(listener.feedbacks.size() == 2u);
		REQUIRE(listener.feedbacks[1].values == std::vector<uint32_t>{ 11u });
	}
}

SCENARIO("RtpStreamRecv layer counters and statistics", "[rtp][rtpstream][rtpstreamrecv]")
{
	// All packets arrive at the same instant, so the whole amount falls into one rate window.
	const uint64_t nowMs{ 1000u };
	mocks::MockShared shared([nowMs]() { return nowMs; });
	RecordingListener listener;
	// 40 payload bytes: 52-byte packets.
	TestPacket packet(40u);
	// Shared by all feed calls of a section, so numbers stay consecutive and no loss disturbs the
	// counters.
	uint16_t seq{ 1u };

	auto feed = [&](RTC::RTP::RtpStreamRecv& rtpStream, size_t count, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		for (size_t i{ 0u }; i < count; ++i)
		{
			// A new handler for every packet; nothing here deletes it, so the packet has to own
			// it.
			packet.packet->SetPayloadDescriptorHandler(new LayerHandler(spatialLayer, temporalLayer));

			REQUIRE(rtpStream.ReceivePacket(packet.Get(seq++)));
		}
	};

	// 10 packets of 52 bytes in 2500 ms.
	const uint32_t tenPackets{ 1664u };

	SECTION("a layer that does not arrive makes every layer above it unavailable")
	{
		auto params           = DefaultParams();
		params.temporalLayers = 3u;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		feed(rtpStream, 10u, 0u, 0u);
		feed(rtpStream, 10u, 0u, 2u);

		REQUIRE(rtpStream.GetBitrate(nowMs) == 2u * tenPackets);
		REQUIRE(rtpStream.GetLayerBitrate(nowMs, 0u, 0u) == tenPackets);
		// GetLayerBitrate looks at one layer alone. GetBitrate with layers adds those below: (0,
		// 1) is silent and gives 0, while (0, 2) arrives and gives 3328, the sum of both active
		// layers.
		REQUIRE(rtpStream.GetLayerBitrate(nowMs, 0u, 1u) == 0u);
		REQUIRE(rtpStream.GetBitrate(nowMs, 0u, 0u) == tenPackets);
		REQUIRE(rtpStream.GetBitrate(nowMs, 0u, 1u) == 0u);
		REQUIRE(rtpStream.GetBitrate(nowMs, 0u, 2u) == 2u * tenPackets);
		REQUIRE(rtpStream.GetSpatialLayerBitrate(nowMs, 0u) == 2u * tenPackets);

		// Layers beyond the stream's go to its highest; no handler is (0, 0).
		feed(rtpStream, 10u, 3u, 5u);

		// (3, 5) lies outside a stream of one spatial and three temporal layers, so its ten
		// packets are added to the ten already in (0, 2).
		REQUIRE(rtpStream.GetLayerBitrate(nowMs, 0u, 2u) == 2u * tenPackets);

		packet.packet->SetPayloadDescriptorHandler(nullptr);
		rtpStream.ReceivePacket(packet.Get(seq++));

		REQUIRE(rtpStream.GetPacketCount() == 31u);
		REQUIRE(rtpStream.GetBytes() == 31u * 52u);
	}

	SECTION("padding-only packets count as packets only")
	{
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, false);
		TestPacket padding(0u);

		feed(rtpStream, 10u, 0u, 0u);
		rtpStream.ReceivePacket(padding.Get(seq++));

		REQUIRE(rtpStream.GetPacketCount() == 11u);
		// The padding packet's 12 header bytes are left out, so bytes and bitrate reflect media
		// only.
		REQUIRE(rtpStream.GetBytes() == 10u * 52u);
		REQUIRE(rtpStream.GetBitrate(nowMs) == tenPackets);
	}

	SECTION("with a silent upper spatial layer, only the lower one is available")
	{
		auto params           = DefaultParams();
		params.spatialLayers  = 2u;
		params.temporalLayers = 3u;

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		feed(rtpStream, 10u, 0u, 0u);
		feed(rtpStream, 10u, 0u, 1u);

		REQUIRE(rtpStream.GetBitrate(nowMs, 1u, 0u) == 0u);
		REQUIRE(rtpStream.GetSpatialLayerBitrate(nowMs, 0u) == 2u * tenPackets);
		// Nothing has arrived on spatial layer 1 yet, so it must not borrow the rate of the layer
		// below.
		REQUIRE(rtpStream.GetSpatialLayerBitrate(nowMs, 1u) == 0u);

		feed(rtpStream, 10u, 1u, 0u);

		// Everything below (1, 0): all of layer 0 and (1, 0) itself.
		REQUIRE(rtpStream.GetBitrate(nowMs, 1u, 0u) == 3u * tenPackets);
	}

	SECTION("statistics list every layer of a layered stream")
	{
		auto params           = DefaultParams();
		params.spatialLayers  = 2u;
		params.temporalLayers = 3u;
		// A codec, but the packets' payload type is not the stream's: no
		// payload parsing replaces the handlers the check sets.
		params.mimeType.type  = RTC::RtpCodecMimeType::Type::VIDEO;
		params.mimeType.subtype = RTC::RtpCodecMimeType::Subtype::VP8;
		// Called after type and subtype are set, as it derives its result from them.
		params.mimeType.UpdateMimeType();

		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);

		feed(rtpStream, 10u, 1u, 1u);

		flatbuffers::FlatBufferBuilder builder;

		// The buffer can be read only once finished, and the pointers taken from it below stay
		// valid as long as the builder does.
		builder.Finish(rtpStream.FillBufferStats(builder));

		const auto* stats = flatbuffers::GetRoot<FBS::RtpStream::Stats>(builder.GetBufferPointer());

		// Checked first because reading a union as the wrong member yields a null pointer.
		REQUIRE(stats->data_type() == FBS::RtpStream::StatsData::RecvStats);

		const auto* recvStats = stats->data_as_RecvStats();

		REQUIRE(recvStats->packetCount() == 10u);
		REQUIRE(recvStats->byteCount() == 520u);
		REQUIRE(recvStats->bitrate() == tenPackets);
		// The receive statistics wrap another Stats table whose union holds the fields common to
		// streams, hence the second type check.
		REQUIRE(recvStats->base()->data_type() == FBS::RtpStream::StatsData::BaseStats);
		REQUIRE(recvStats->base()->data_as_BaseStats()->ssrc() == Ssrc);

		// Listed by spatial layer and then by temporal layer, with silent layers kept at 0, so a
		// reader can rely on position as well as on name.
		const std::vector<std::pair<std::string, uint32_t>> expected = {
			{ "0.0", 0u }, { "0.1", 0u }, { "0.2", 0u }, { "1.0", 0u }, { "1.1", tenPackets }, { "1.2", 0u }
		};

		REQUIRE(recvStats->bitrateByLayer()->size() == expected.size());

		for (size_t i{ 0u }; i < expected.size(); ++i)
		{
			const auto* entry = recvStats->bitrateByLayer()->Get(i);

			REQUIRE(entry->layer()->str() == expected[i].first);
			// Only (1, 1) arrives: it is available (with the silent layers
			// below it), and the layers above it are not.
			REQUIRE(entry->bitrate() == expected[i].second);
		}
	}

	SECTION("statistics of a single-layer stream hold an empty layer list")
	{
		RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, DefaultParams(), 0u, false);

		feed(rtpStream, 1u, 0u, 0u);

		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(rtpStream.FillBufferStats(builder));

		const auto* stats = flatbuffers::GetRoot<FBS::RtpStream::Stats>(builder.GetBufferPointer());

		// The list itself must exist even when empty; a missing vector would be a null pointer
		// here.
		REQUIRE(stats->data_as_RecvStats()->bitrateByLayer()->size() == 0u);
		REQUIRE(stats->data_as_RecvStats()->packetCount() == 1u);
	}
}
