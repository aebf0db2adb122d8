/*
 * Feeds TSNs to a DataTracker and checks the ack point, gap blocks, duplicates and SACK timing
 * that follow. Each fixture holds one tracker on a mock timer; TSNs go in through Observe or
 * HandleForwardTsn, and results are read from a SACK written into a real packet or straight from
 * the tracker's ranges. Two reads change state, so their order matters: building a SACK clears the
 * recorded duplicates, and ShouldSendAck uses up the request it reports.
 */
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/rx/DataTracker.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/SCTP/IdleBackoffTimerListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using RTC::SCTP::DataTracker;
using RTC::SCTP::SackChunk;
using Blocks = std::vector<SackChunk::GapAckBlock>;

namespace
{
	// Values copied out of the chunk, because the packet buffer they are read from lives only as
	// long as BuildSack runs.
	struct Sack
	{
		uint32_t cumulativeTsnAck;
		uint32_t rwnd;
		Blocks blocks;
		std::vector<uint32_t> duplicates;
	};

	struct Fixture
	{
		// The ack point starts one below the peer's initial TSN: 11 here means that 10 counts as
		// already acknowledged.
		explicit Fixture(uint32_t peerInitialTsn = 11)
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

			options.listener      = &this->timerListener;
			options.label         = "sctp-delayed-ack";
			options.baseTimeoutMs = 200;
			this->timer.reset(this->shared.CreateBackoffTimer(options));
			this->tracker = std::make_unique<DataTracker>(this->timer.get(), peerInitialTsn);
		}

		void ObserveAll(std::vector<uint32_t> tsns)
		{
			for (const auto tsn : tsns)
			{
				this->tracker->Observe(tsn);
			}
		}

		Sack BuildSack(uint64_t rwnd = 1000)
		{
			uint8_t buffer[1500];
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));

			this->tracker->AddSackSelectiveAck(packet.get(), rwnd);

			const auto* sack = packet->GetFirstChunkOfType<SackChunk>();

			REQUIRE(sack);

			return { sack->GetCumulativeTsnAck(),
				       sack->GetAdvertisedReceiverWindowCredit(),
				       sack->GetGapAckBlocks(),
				       sack->GetDuplicateTsns() };
		}

		// Ranges as offsets from the ack point, as a SACK would write them.
		Blocks CurrentBlocks() const
		{
			Blocks blocks;
			const auto cum = this->tracker->GetUnwrappedLastCumulativeAckedTsn();

			// Reads the tracker's whole list of ranges, which can be longer than the capped list a
			// SACK carries.
			for (const auto& range : this->tracker->GetAdditionalTsnBlocks().GetBlocks())
			{
				blocks.emplace_back(
				  RTC::SCTP::Types::UnwrappedTsn::Difference(range.firstTsn, cum),
				  RTC::SCTP::Types::UnwrappedTsn::Difference(range.lastTsn, cum));
			}

			return blocks;
		}

		// Members are destroyed in reverse order, so the tracker goes before the timer whose raw
		// pointer it was given, and the timer before its listener. Keep this order.
		mocks::RTC::SCTP::IdleBackoffTimerListener timerListener;

		mocks::MockShared shared{ []() { return uint64_t{ 0 }; } };
		std::unique_ptr<BackoffTimerHandleInterface> timer;
		std::unique_ptr<DataTracker> tracker;
	};
} // namespace

SCENARIO("SCTP data tracker", "[sctp][datatracker]")
{
	Fixture f;
	auto& tracker = *f.tracker;

	SECTION("empty tracker")
	{
		const auto sack = f.BuildSack(100);

		REQUIRE(sack.cumulativeTsnAck == 10);
		REQUIRE(sack.rwnd == 100);
		REQUIRE(sack.blocks.empty());
		REQUIRE(sack.duplicates.empty());
		REQUIRE(f.BuildSack(101).rwnd == 101);
	}

	SECTION("in order and out of order arrivals move the ack point")
	{
		struct Row
		{
			std::vector<uint32_t> tsns;
			uint32_t cumulativeTsnAck;
			Blocks blocks;
		};

		// Offsets count from the new ack point. In the third row 12-14 wait as a block until 11
		// closes the gap and the ack point jumps to 14. In the last row it stops at 12, so 14-15
		// become (2, 3) and 17 becomes (5, 5).
		const std::vector<Row> rows{
			{ { 11 }, 11, {} },
			{ { 11, 12, 13 }, 13, {} },
			{ { 12, 13, 14, 11 }, 14, {} },
			{ { 11, 13 }, 11, { { 2, 2 } } },
			{ { 11, 12, 14, 15, 17 }, 12, { { 2, 3 }, { 5, 5 } } },
		};

		for (const auto& row : rows)
		{
			Fixture g;

			g.ObserveAll(row.tsns);

			const auto sack = g.BuildSack();

			REQUIRE(sack.cumulativeTsnAck == row.cumulativeTsnAck);
			REQUIRE(sack.blocks == row.blocks);
		}
	}

	SECTION("duplicates are reported once, in order, at most 20")
	{
		f.ObserveAll({ 11, 12, 13, 14, 16, 17 });
		// The ack point is 14 and 16-17 form a block, so both kinds of duplicate are covered:
		// below the ack point and inside a block. They arrive as 11, 13, 12, 16 and are reported
		// sorted.
		REQUIRE(!tracker.Observe(11));
		REQUIRE(!tracker.Observe(13));
		REQUIRE(!tracker.Observe(12));
		REQUIRE(!tracker.Observe(16));
		REQUIRE(f.BuildSack().duplicates == std::vector<uint32_t>{ 11, 12, 13, 16 });
		REQUIRE(f.BuildSack().duplicates.empty());

		// Thirty different duplicates: twenty are reported.
		for (uint32_t tsn = 18; tsn <= 60; ++tsn)
		{
			tracker.Observe(tsn);
		}

		// TSN 15 never came, so these thirty duplicates, 20 to 49, all fall inside the block
		// 16-60. The lowest twenty, 20 to 39, are the ones reported.
		for (uint32_t tsn = 20; tsn < 50; ++tsn)
		{
			REQUIRE(!tracker.Observe(tsn));
		}

		const auto sack = f.BuildSack();

		REQUIRE(sack.duplicates.size() == DataTracker::MaxDuplicateTsnReported);
		REQUIRE(sack.duplicates.front() == 20);
		REQUIRE(sack.duplicates.back() == 39);
	}

	SECTION("at most 20 gap blocks are reported")
	{
		for (uint32_t tsn = 12; tsn < 12 + 2 * 30; tsn += 2)
		{
			tracker.Observe(tsn);
		}

		REQUIRE(f.BuildSack().blocks.size() == DataTracker::MaxGapAckBlocksReported);
		// The cap applies to the SACK only: the tracker still remembers all 30 ranges.
		REQUIRE(tracker.GetAdditionalTsnBlocks().GetBlocks().size() == 30);
	}

	SECTION("gap blocks grow and merge")
	{
		struct Step
		{
			uint32_t tsn;
			Blocks blocks;
		};

		// Ack point 10; offsets are TSN - 10.
		const std::vector<Step> steps{
			{ 22, { { 12, 12 } } },
			{ 30, { { 12, 12 }, { 20, 20 } } },
			{ 24, { { 12, 12 }, { 14, 14 }, { 20, 20 } } },
			{ 28, { { 12, 12 }, { 14, 14 }, { 18, 18 }, { 20, 20 } } },
			{ 26, { { 12, 12 }, { 14, 14 }, { 16, 16 }, { 18, 18 }, { 20, 20 } } },
			{ 29, { { 12, 12 }, { 14, 14 }, { 16, 16 }, { 18, 20 } } },
			{ 23, { { 12, 14 }, { 16, 16 }, { 18, 20 } } },
			{ 27, { { 12, 14 }, { 16, 20 } } },
			{ 25, { { 12, 20 } } },
			{ 20, { { 10, 10 }, { 12, 20 } } },
			{ 32, { { 10, 10 }, { 12, 20 }, { 22, 22 } } },
			{ 21, { { 10, 20 }, { 22, 22 } } },
			{ 31, { { 10, 22 } } },
		};

		// Steps build on each other, and 11 never arrives, so the ack point stays at 10. A TSN
		// next to one range extends it, and one between two ranges joins them: 25 turns (12, 14)
		// and (16, 20) into (12, 20).
		for (const auto& step : steps)
		{
			tracker.Observe(step.tsn);
			REQUIRE(f.CurrentBlocks() == step.blocks);
		}
	}

	SECTION("TSN validity and the next expected TSN")
	{
		REQUIRE(tracker.WillIncreaseCumAckTsn(11));
		REQUIRE(!tracker.WillIncreaseCumAckTsn(10));
		REQUIRE(!tracker.WillIncreaseCumAckTsn(12));

		// The accepted window reaches 100000 TSNs to either side of the ack point, both ends
		// included. The cast wraps negative results around the 32-bit TSN space.
		for (const int64_t delta : { -100000, -1, 0, 1, 100000 })
		{
			REQUIRE(tracker.IsTsnValid(static_cast<uint32_t>(10 + delta)));
		}

		for (const int64_t delta : { -100001, 100001, -0x8000000, 0x8000000 })
		{
			REQUIRE(!tracker.IsTsnValid(static_cast<uint32_t>(10 + delta)));
		}

		f.ObserveAll({ 11, 12, 13, 14, 15 });
		REQUIRE(tracker.WillIncreaseCumAckTsn(16));
		REQUIRE(!tracker.Observe(10 + 0));
	}

	SECTION("FORWARD-TSN moves the ack point and absorbs blocks")
	{
		{
			Fixture g;

			g.ObserveAll({ 11, 12 });
			REQUIRE(g.tracker->HandleForwardTsn(13));
			REQUIRE(g.tracker->GetLastCumulativeAckedTsn() == 13);
		}
		{
			Fixture g;

			g.ObserveAll({ 11, 12, 14 });
			REQUIRE(g.tracker->HandleForwardTsn(13));
			// The skip takes the ack point to 13, and TSN 14, already received, then carries it on
			// to 14.
			REQUIRE(g.tracker->GetLastCumulativeAckedTsn() == 14);
		}
		{
			// RFC 3758 example.
			Fixture g(101);

			REQUIRE(g.tracker->HandleForwardTsn(102));
			// A skipped TSN counts as seen, so its late arrival is treated as a duplicate.
			REQUIRE(!g.tracker->Observe(102));
			g.ObserveAll({ 104, 105 });
			REQUIRE(g.tracker->HandleForwardTsn(103));
			REQUIRE(g.tracker->GetLastCumulativeAckedTsn() == 105);
		}
		{
			Fixture g;

			g.ObserveAll({ 12, 13, 14, 15 });
			REQUIRE(g.tracker->HandleForwardTsn(13));
			REQUIRE(!g.tracker->Observe(11));
			REQUIRE(g.tracker->HandleForwardTsn(16));
			REQUIRE(!g.tracker->Observe(16));
		}
	}

	SECTION("an out-of-date FORWARD-TSN makes the next SACK immediate")
	{
		f.ObserveAll({ 11 });
		REQUIRE(tracker.ShouldSendAck());
		// TSN 11 is already the ack point, so this is refused. The check above used up the first
		// request, so the next one can only come from this call.
		REQUIRE(!tracker.HandleForwardTsn(11));
		REQUIRE(tracker.ShouldSendAck());
	}

	SECTION("FORWARD-TSN erases blocks below it")
	{
		struct Row
		{
			uint32_t newCumulativeTsn;
			uint32_t cumulativeTsnAck;
			Blocks blocks;
		};

		// Received 12-14, 20-22 and 30-31 over the ack point 10: blocks (2, 4),
		// (10, 12), (20, 21).
		const std::vector<Row> rows{
			{ 8, 10, { { 2, 4 }, { 10, 12 }, { 20, 21 } } },
			{ 11, 14, { { 6, 8 }, { 16, 17 } } },
			{ 12, 14, { { 6, 8 }, { 16, 17 } } },
			{ 13, 14, { { 6, 8 }, { 16, 17 } } },
			{ 14, 14, { { 6, 8 }, { 16, 17 } } },
			{ 18, 18, { { 2, 4 }, { 12, 13 } } },
			{ 19, 22, { { 8, 9 } } },
			{ 20, 22, { { 8, 9 } } },
			{ 21, 22, { { 8, 9 } } },
			{ 22, 22, { { 8, 9 } } },
			{ 40, 40, {} },
		};

		for (const auto& row : rows)
		{
			Fixture g;

			g.ObserveAll({ 12, 13, 14, 20, 21, 22, 30, 31 });
			// For 18, which falls between blocks, the ack point is exactly 18 and 20-22 become (2,
			// 4). For 19 the block 20-22 is adjacent and absorbed, so the ack point is 22 and
			// 30-31 become (8, 9). The value 8 is below the ack point and changes nothing.
			g.tracker->HandleForwardTsn(row.newCumulativeTsn);

			const auto sack = g.BuildSack();

			REQUIRE(sack.cumulativeTsnAck == row.cumulativeTsnAck);
			REQUIRE(sack.blocks == row.blocks);
		}
	}

	SECTION("SACK timing: first at once, then every second packet, every packet while a gap is open")
	{
		// One packet with a single chunk. ObservePacketEnd has to come before the question, since
		// the every-second-packet rule counts packets, not TSNs.
		auto packet = [&](uint32_t tsn)
		{
			tracker.Observe(tsn);
			tracker.ObservePacketEnd();

			return tracker.ShouldSendAck();
		};

		REQUIRE(packet(11));
		REQUIRE(!f.timer->IsRunning());
		REQUIRE(!packet(12));
		REQUIRE(f.timer->IsRunning());
		REQUIRE(packet(13));
		REQUIRE(!f.timer->IsRunning());

		// TSN 14 is missing from here on, so every packet asks for a SACK at once.
		REQUIRE(packet(15));
		REQUIRE(packet(17));
		REQUIRE(packet(19));

		// The delayed-ack expiry and ForceImmediateSack force one SACK.
		REQUIRE(!tracker.ShouldSendAck());
		tracker.ForceImmediateSack();
		REQUIRE(tracker.ShouldSendAck());
		REQUIRE(!tracker.ShouldSendAck());
		tracker.HandleDelayedAckTimerExpiry();
		REQUIRE(tracker.ShouldSendAck());
	}
}

SCENARIO("SCTP data tracker hardening", "[sctp][datatracker][hardening]")
{
	SECTION("a range more than 65535 TSNs above the ack point is left out of the SACK, not truncated")
	{
		Fixture f;

		// The last two lie 70000 and 70001 above the ack point: inside the window IsTsnValid
		// accepts, but too far for a 16-bit gap block offset.
		f.ObserveAll({ 13, 10 + 70000, 10 + 70001 });

		const auto sack = f.BuildSack();

		REQUIRE(sack.cumulativeTsnAck == 10);
		// Truncated to 16 bits, 70000 would read as 4464 and acknowledge TSNs
		// never received.
		REQUIRE(sack.blocks == Blocks{ { 3, 3 } });
	}

	SECTION("the number of gap ranges a peer can open is bounded")
	{
		Fixture f;
		auto& tracker = *f.tracker;
		uint32_t tsn  = 12;

		for (size_t i = 0; i < DataTracker::MaxAdditionalTsnBlocks; ++i, tsn += 2)
		{
			// The bound shows in IsTsnValid, so a caller has to ask it before Observe.
			REQUIRE(tracker.IsTsnValid(tsn));
			tracker.Observe(tsn);
		}

		// One more isolated TSN would open a new range: refused. TSNs that
		// extend an existing range or fill the ack point still pass.
		REQUIRE(!tracker.IsTsnValid(tsn + 10));
		// After the loop tsn is two above the last one observed, so tsn - 1 extends the last
		// range. TSN 13 joins the ranges of 12 and 14, which lowers their number.
		REQUIRE(tracker.IsTsnValid(tsn - 1));
		REQUIRE(tracker.IsTsnValid(11));
		REQUIRE(tracker.IsTsnValid(13));
		REQUIRE(tracker.GetAdditionalTsnBlocks().GetBlocks().size() == DataTracker::MaxAdditionalTsnBlocks);
	}
}
