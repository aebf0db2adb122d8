/*
 * Feeds a NACK generator one reused RTP packet, whose sequence number and key-frame flag are
 * rewritten before each call, and checks what the generator asks of its listener. The first
 * scenario is driven by tables: its listener compares a request with the row being fed, inside the
 * generator's call. The second scenario records the requested batches and moves a clock by hand,
 * to follow list lengths, repairs, the send delay and the retries. Where a timer matters, the
 * clock has to be moved first and the timer fired after it, since the generator judges the age of
 * its entries by that clock.
 */
#include "RTC/NackGenerator.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/RTP/Packet.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
	// Answers only the key-frame question, with the flag it was built with.
	class TestPayloadDescriptorHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		explicit TestPayloadDescriptorHandler(bool isKeyFrame) : isKeyFrame(isKeyFrame)
		{
		}
		~TestPayloadDescriptorHandler() override = default;

	public:
		void Dump(int /*indentation*/) const override
		{
		}
		bool Process(RTC::RTP::Codecs::EncodingContext* /*context*/, RTC::RTP::Packet* /*packet*/, bool& /*marker*/) override
		{
			return true;
		}
		void RtpPacketChanged(RTC::RTP::Packet* /*packet*/) override
		{
		}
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
			return 0u;
		}
		uint8_t GetTemporalLayer() const override
		{
			return 0u;
		}
		bool IsKeyFrame() const override
		{
			return this->isKeyFrame;
		}

	private:
		bool isKeyFrame{ false };
	};

	// Records every request; checks nothing by itself.
	class RecordingListener : public RTC::NackGenerator::Listener
	{
	public:
		void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override
		{
			this->batches.push_back(seqNumbers);
		}
		void OnNackGeneratorKeyFrameRequired() override
		{
			++this->keyFrameRequests;
		}

	public:
		// One inner vector for each request, in the order they came: size() counts the requests
		// and back() is the latest.
		std::vector<std::vector<uint16_t>> batches;
		size_t keyFrameRequests{ 0u };
	};

	// 12-byte packet: PT 123, seq 21006, timestamp 1533790901, SSRC 2.
	std::unique_ptr<RTC::RTP::Packet> CreatePacket(uint8_t (&buffer)[12])
	{
		const uint8_t bytes[] = { 0x80, 0x7B, 0x52, 0x0E, 0x5B, 0x6B, 0xCA, 0xB5, 0x00, 0x00, 0x00, 0x02 };

		std::copy(std::begin(bytes), std::end(bytes), std::begin(buffer));

		// The buffer is a reference to an array, so sizeof gives 12 and not the size of a pointer.
		// The caller's storage is parsed rather than the local bytes, which end with this
		// function.
		return std::unique_ptr<RTC::RTP::Packet>(RTC::RTP::Packet::Parse(buffer, sizeof(buffer)));
	}

	// Returns the generator's own answer. The sections that check it expect true for a packet that
	// fills a listed number or comes first as a repair ahead of the media, and false for
	// duplicates and for old numbers not in the list.
	bool Feed(RTC::NackGenerator& generator, RTC::RTP::Packet* packet, uint16_t seq, bool isKeyFrame = false, bool repaired = false)
	{
		// The flag of a handler cannot change once it is built, so each call sets a new one;
		// otherwise the reused packet would keep the flag of the call before.
		packet->SetPayloadDescriptorHandler(new TestPayloadDescriptorHandler(isKeyFrame));
		packet->SetSequenceNumber(seq);

		return generator.ReceivePacket(packet, repaired);
	}
} // namespace

SCENARIO("NackGenerator generator", "[rtp][rtcp][nack]")
{
	// One row of a table: the packet to feed and the reaction expected. Fields left out keep their
	// defaults, so { 2371 } means a plain packet that must cause no request at all.
	struct TestNackGeneratorInput
	{
		uint16_t seq{ 0u };
		bool isKeyFrame{ false };
		uint16_t firstNacked{ 0u };
		// Zero means that no NACK request may come, and firstNacked is then not looked at.
		uint64_t numNacked{ 0u };
		bool keyFrameRequired{ false };
	};

	// Checks each request inside the generator's call against the row fed.
	class TestNackGeneratorListener : public RTC::NackGenerator::Listener
	{
	public:
		void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override
		{
			// The checks below run only if a request comes, so this flag is what lets validate
			// notice one that is missing.
			this->nackRequiredTriggered = true;

			const uint16_t firstNacked = seqNumbers.front();
			const uint64_t numNacked   = seqNumbers.size();

			// Only the first number and the count are compared. For the row { 300, false, 2, 298 }
			// after packet 1, that stands for the gap 2..299.
			REQUIRE(this->currentInput.firstNacked == firstNacked);
			REQUIRE(this->currentInput.numNacked == numNacked);
		}
		void OnNackGeneratorKeyFrameRequired() override
		{
			this->keyFrameRequiredTriggered = true;

			REQUIRE(this->currentInput.keyFrameRequired);
		}

	public:
		TestNackGeneratorInput currentInput{};
		bool nackRequiredTriggered{ false };
		bool keyFrameRequiredTriggered{ false };
	};

	mocks::MockShared shared([]() { return uint64_t{ 1000u }; });
	uint8_t buffer[12];
	auto packet = CreatePacket(buffer);

	// Stops here if the bytes did not parse, since Feed dereferences the packet.
	REQUIRE(packet);

	// Runs one table through one generator, so each row builds on the state left by the rows
	// before it, while each table starts with a new generator.
	auto validate = [&](const std::vector<TestNackGeneratorInput>& inputs)
	{
		TestNackGeneratorListener listener;
		// A send delay of 0 makes a gap be requested within the very call that reveals it, which
		// the check after each row relies on.
		RTC::NackGenerator nackGenerator(std::addressof(listener), std::addressof(shared), 0u);

		for (const auto& input : inputs)
		{
			// Cleared for each row, or a request made for an earlier row would count for this one.
			listener.nackRequiredTriggered     = false;
			listener.keyFrameRequiredTriggered = false;
			// Has to be set before Feed, because the listener reads it while ReceivePacket is
			// still running.
			listener.currentInput              = input;

			Feed(nackGenerator, packet.get(), input.seq, input.isKeyFrame);

			REQUIRE(listener.nackRequiredTriggered == static_cast<bool>(listener.currentInput.numNacked));
			REQUIRE(listener.keyFrameRequiredTriggered == listener.currentInput.keyFrameRequired);
		}
	};

	// Rows: seq, key frame, first NACKed, number NACKed, key frame required.
	SECTION("no NACKs required")
	{
		// The last two rows lie 126 and 130 behind the newest number, 2380. They count as late
		// packets and not as a jump forward, so they open no gap.
		validate({ { 2371 }, { 2372 }, { 2373 }, { 2374 }, { 2375 }, { 2376 }, { 2377 }, { 2378 }, { 2379 }, { 2380 }, { 2254 }, { 2250 } });
	}

	SECTION("generate NACK for missing ordered packet")
	{
		validate({ { 2381 }, { 2383, false, 2382, 1 } });
	}

	SECTION("sequence wrap generates no NACK")
	{
		// Numbers are counted modulo 65536, so 0 follows 65535 directly.
		validate({ { 65534 }, { 65535 }, { 0 } });
	}

	SECTION("generate NACK after sequence wrap")
	{
		validate({ { 65534 }, { 65535 }, { 1, false, 0, 1 } });
	}

	SECTION("generate NACK after sequence wrap, and yet another NACK")
	{
		// After 1, packet 11 leaves out 2..10, which is 9 numbers. The 0 still missing is not
		// asked for again with them, and the key frames 12 and 13 arrive in order and cause
		// nothing.
		validate({ { 65534 }, { 65535 }, { 1, false, 0, 1 }, { 11, false, 2, 9 }, { 12, true }, { 13, true } });
	}

	SECTION("intercalated missing packets")
	{
		// Each new gap asks only for its own number: 2 is still missing when 5 arrives, yet the
		// request holds just 4.
		validate({ { 1 }, { 3, false, 2, 1 }, { 5, false, 4, 1 }, { 7, false, 6, 1 }, { 9, false, 8, 1 } });
	}

	SECTION("non contiguous intercalated missing packets")
	{
		validate({ { 1 }, { 3, false, 2, 1 }, { 7, false, 4, 3 }, { 9, false, 8, 1 } });
	}

	SECTION("big jump")
	{
		// 300 - 1 - 1 = 298 numbers are missing. Packets 3, 4 and 5 then arrive late and fill
		// their places without a new request.
		validate({ { 1 }, { 300, false, 2, 298 }, { 3 }, { 4 }, { 5 } });
	}

	SECTION("Key Frame required. Nack list too large to be requested")
	{
		// The gap 2..2999 would be 2998 entries, more than the list takes, so a key frame is asked
		// for in place of any NACK.
		validate({ { 1 }, { 3000, false, 0, 0, true } });
	}
}

SCENARIO("NackGenerator list, repairs, delay and timer", "[rtp][rtcp][nack]")
{
	uint64_t clockMs{ 1000u };
	// The clock is captured by reference, so adding to clockMs in a section is seen by the
	// generator at its next reading.
	mocks::MockShared shared([&clockMs]() { return clockMs; });
	uint8_t buffer[12];
	auto packet = CreatePacket(buffer);
	RecordingListener listener;

	REQUIRE(packet);

	SECTION("late packets fill the list and report it")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 0u);

		Feed(generator, packet.get(), 1);
		Feed(generator, packet.get(), 300);

		REQUIRE(generator.GetNackListLength() == 298u);

		// Late arrivals: in the list, then not any more.
		REQUIRE(Feed(generator, packet.get(), 4));
		REQUIRE(Feed(generator, packet.get(), 5));
		REQUIRE(Feed(generator, packet.get(), 6));
		REQUIRE_FALSE(Feed(generator, packet.get(), 6));
		// 298 - 3 = 295: the second 6 found nothing to remove.
		REQUIRE(generator.GetNackListLength() == 295u);

		// A duplicate of the newest and an old packet never missing.
		REQUIRE_FALSE(Feed(generator, packet.get(), 300));
		REQUIRE_FALSE(Feed(generator, packet.get(), 1));
		REQUIRE(listener.batches.size() == 1u);
	}

	SECTION("an overflowing gap first drops the entries before the oldest key frame that has any")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 0u);

		Feed(generator, packet.get(), 1);
		// Key frame with nothing missing before it: given up when trimming.
		Feed(generator, packet.get(), 2, true);
		// 3..100 missing (98).
		Feed(generator, packet.get(), 101);
		// This key frame follows 101 directly and adds no entry. It matters later as the point up
		// to which the 98 older entries can be dropped.
		Feed(generator, packet.get(), 102, true);
		// 103..199 missing (97).
		Feed(generator, packet.get(), 200);
		Feed(generator, packet.get(), 201, true);

		REQUIRE(generator.GetNackListLength() == 195u);
		REQUIRE(generator.GetKeyFrameListLength() == 3u);

		// 898 more would make 1093: the 98 before key frame 102 go.
		Feed(generator, packet.get(), 1100);

		REQUIRE(listener.keyFrameRequests == 0u);
		// 97 + 898 = 995 entries fit, so trimming stops at key frame 102 and the entries behind it
		// survive.
		REQUIRE(generator.GetNackListLength() == 97u + 898u);
		REQUIRE(generator.GetKeyFrameListLength() == 2u);
		REQUIRE(listener.batches.back().front() == 202u);
		REQUIRE(listener.batches.back().size() == 898u);

		// Entries before 102 are gone: filling one reports nothing.
		REQUIRE_FALSE(Feed(generator, packet.get(), 50));
		REQUIRE(Feed(generator, packet.get(), 150));
	}

	SECTION("a gap that no key frame can make room for clears the list and asks for a key frame")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 0u);

		// No key frame is fed in this section, so there is no point to trim to. 2..499 gives 498
		// entries and 501..1099 would add 599, which makes 1097 and is too many.
		Feed(generator, packet.get(), 1);
		Feed(generator, packet.get(), 500);
		Feed(generator, packet.get(), 1100);

		REQUIRE(listener.keyFrameRequests == 1u);
		REQUIRE(generator.GetNackListLength() == 0u);
		// Only the gap before 500 was ever requested; the overflowing one produced no batch.
		REQUIRE(listener.batches.size() == 1u);

		// The newer packet still became the newest one: the next gap is
		// counted from it.
		Feed(generator, packet.get(), 1103);

		REQUIRE(listener.batches.back() == std::vector<uint16_t>{ 1101, 1102 });
	}

	SECTION("a packet repaired through RTX ahead of the media is accepted once")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 0u);

		Feed(generator, packet.get(), 1);

		REQUIRE(Feed(generator, packet.get(), 4, false, /*repaired*/ true));
		// A repair ahead of the newest number opens a gap just as a media packet would: 2 and 3
		// are requested, while 4 itself has arrived.
		REQUIRE(listener.batches.back() == std::vector<uint16_t>{ 2, 3 });
		REQUIRE_FALSE(Feed(generator, packet.get(), 4, false, /*repaired*/ true));
		// The media packet of the same number changes nothing.
		REQUIRE_FALSE(Feed(generator, packet.get(), 4));
		REQUIRE(generator.GetNackListLength() == 2u);
		// A repair of a listed number fills it.
		REQUIRE(Feed(generator, packet.get(), 2, false, /*repaired*/ true));
		REQUIRE(generator.GetNackListLength() == 1u);
	}

	SECTION("a repair ahead of the media is forgotten once far behind, so a later gap aliasing it is requested")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 0u);

		Feed(generator, packet.get(), 99);
		REQUIRE(Feed(generator, packet.get(), 100, false, /*repaired*/ true));

		// Once round the whole number range, without a gap.
		uint16_t seq{ 100u };

		// 100 + 65486 = 65586, which is 65536 + 50, so seq wraps once and ends at 50. Steps of one
		// keep any gap from opening on the way.
		for (uint32_t i{ 0u }; i < 65486u; ++i)
		{
			Feed(generator, packet.get(), ++seq);
		}

		REQUIRE(seq == 50u);
		REQUIRE(listener.batches.empty());
		REQUIRE(generator.GetRtxRepairedListLength() == 0u);

		// The gap 51..149 holds 100 again, a different packet by now.
		Feed(generator, packet.get(), 150);

		REQUIRE(listener.batches.size() == 1u);
		// 51..149 is 99 numbers only if 100 is among them, so the old repair no longer hides it.
		REQUIRE(listener.batches[0].size() == 99u);
		REQUIRE(listener.batches[0].front() == 51u);
		REQUIRE(listener.batches[0].back() == 149u);
	}

	SECTION("the lists stay ordered after a jump of nearly half the number range")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 0u);

		Feed(generator, packet.get(), 1000, true);
		Feed(generator, packet.get(), 1500, true);
		REQUIRE(Feed(generator, packet.get(), 1600, false, /*repaired*/ true));
		// 1001..1499 gives 499 and 1501..1599 gives 99. The repaired 1600 is not missing and is
		// not counted.
		REQUIRE(generator.GetNackListLength() == 499u + 99u);

		// 32000 ahead: every earlier key lies more than MaxPacketAge behind
		// and is dropped before the new number enters; the gap is too large
		// and turns into a key-frame request.
		Feed(generator, packet.get(), 33600, true);

		REQUIRE(listener.keyFrameRequests == 1u);
		REQUIRE(generator.GetNackListLength() == 0u);
		REQUIRE(generator.GetRtxRepairedListLength() == 0u);
		// Not even 33600, a key frame itself, is left in the list after the overflow.
		REQUIRE(generator.GetKeyFrameListLength() == 0u);

		// Work goes on normally from the new position.
		Feed(generator, packet.get(), 33603);

		REQUIRE(listener.batches.back() == std::vector<uint16_t>{ 33601, 33602 });
		// True shows that the list was filled again after it had been cleared.
		REQUIRE(Feed(generator, packet.get(), 33601));

		Feed(generator, packet.get(), 33604, true);

		REQUIRE(generator.GetKeyFrameListLength() == 1u);
		REQUIRE(listener.keyFrameRequests == 1u);
	}

	SECTION("with a send delay a gap is requested only once its entries are that old")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 10u);

		Feed(generator, packet.get(), 1);
		Feed(generator, packet.get(), 3);

		REQUIRE(listener.batches.empty());

		// Number 2 was listed at 1000, so at 1009 it is 9 ms old, one short of the delay, and
		// packet 4 does not release it.
		clockMs += 9u;
		Feed(generator, packet.get(), 4);

		REQUIRE(listener.batches.empty());

		// At 1010 the entry is exactly 10 ms old, which is enough. Packet 5 opens no gap itself;
		// its arrival only makes the generator look at the list.
		clockMs += 1u;
		Feed(generator, packet.get(), 5);

		REQUIRE(listener.batches.size() == 1u);
		REQUIRE(listener.batches[0] == std::vector<uint16_t>{ 2 });
	}

	SECTION("with a send delay the timer requests what no packet came to request")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 10u);

		Feed(generator, packet.get(), 1);
		Feed(generator, packet.get(), 3);

		REQUIRE(shared.CountActiveTimers(RTC::NackGenerator::TimerIntervalMs) == 1u);

		// Well past the 10 ms delay, and no packet is fed, so the request can come only from the
		// timer.
		clockMs += 40u;

		REQUIRE(shared.FireTimers(RTC::NackGenerator::TimerIntervalMs) == 1u);
		REQUIRE(listener.batches.size() == 1u);
		REQUIRE(listener.batches[0] == std::vector<uint16_t>{ 2 });
		// Still listed: re-armed.
		REQUIRE(shared.CountActiveTimers(RTC::NackGenerator::TimerIntervalMs) == 1u);
	}

	SECTION("the timer asks again once per RTT, ten times at most, then stops")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 0u);

		Feed(generator, packet.get(), 1);
		Feed(generator, packet.get(), 3);

		// This first request comes from the gap itself, at 1000, and counts towards the ten.
		REQUIRE(listener.batches.size() == 1u);

		// Within the default RTT of 100 ms: nothing.
		clockMs += 40u;
		shared.FireTimers(RTC::NackGenerator::TimerIntervalMs);
		clockMs += 40u;
		shared.FireTimers(RTC::NackGenerator::TimerIntervalMs);

		REQUIRE(listener.batches.size() == 1u);

		// An RTT of 0 counts as the default.
		generator.UpdateRtt(0u);
		// 40 + 40 + 20 = 100 ms since the first request, so exactly one default RTT is enough for
		// the second.
		clockMs += 20u;
		shared.FireTimers(RTC::NackGenerator::TimerIntervalMs);

		REQUIRE(listener.batches.size() == 2u);

		generator.UpdateRtt(200u);
		// Only 100 ms have passed since the second request, half of the new RTT, so nothing is
		// sent.
		clockMs += 100u;
		shared.FireTimers(RTC::NackGenerator::TimerIntervalMs);

		REQUIRE(listener.batches.size() == 2u);

		// Requests 3 to 10; the tenth removes the entry.
		for (size_t request{ 3u }; request <= 10u; ++request)
		{
			// The timer is fired once per step, after a full RTT of 200 ms, so each step adds
			// exactly one batch.
			clockMs += 200u;
			shared.FireTimers(RTC::NackGenerator::TimerIntervalMs);

			REQUIRE(listener.batches.size() == request);
			REQUIRE(listener.batches.back() == std::vector<uint16_t>{ 2 });
		}

		REQUIRE(generator.GetNackListLength() == 0u);
		// With its last entry gone the list is empty, and the timer is not armed again.
		REQUIRE(shared.CountActiveTimers(RTC::NackGenerator::TimerIntervalMs) == 0u);

		clockMs += 1000u;

		REQUIRE(shared.FireTimers(RTC::NackGenerator::TimerIntervalMs) == 0u);
		REQUIRE(listener.batches.size() == 10u);
	}

	SECTION("after a reset the next packet starts afresh")
	{
		RTC::NackGenerator generator(std::addressof(listener), std::addressof(shared), 0u);

		Feed(generator, packet.get(), 1);
		// Opens the gap 2..4, which makes the one batch counted below.
		Feed(generator, packet.get(), 5);
		generator.Reset();

		REQUIRE(generator.GetNackListLength() == 0u);

		// A first packet again: no gap from 5.
		Feed(generator, packet.get(), 100);
		Feed(generator, packet.get(), 101);

		// Had 5 been kept as the newest number, packet 100 would have opened the gap 6..99 and
		// added a second batch.
		REQUIRE(listener.batches.size() == 1u);

		// The timer finds the list empty and stops.
		shared.FireTimers(RTC::NackGenerator::TimerIntervalMs);

		REQUIRE(shared.CountActiveTimers(RTC::NackGenerator::TimerIntervalMs) == 0u);
	}
}
