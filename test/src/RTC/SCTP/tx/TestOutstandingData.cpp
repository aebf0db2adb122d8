/*
 * Exercises the record an SCTP sender keeps of chunks it has sent: how SACKs, timeouts, lifetimes
 * and retransmission limits move each TSN between in flight, nacked, waiting to go again, acked
 * and abandoned. A fixture joins the store to a TSN unwrapper and a scripted discard callback,
 * starting from cumulative ack 9, so the first chunk inserted gets TSN 10. The usual path is to
 * insert chunks, feed SACKs whose gap blocks are offsets from the cumulative ack, then compare the
 * full state list, the in-flight counts and the chunks handed out for retransmission. Abandoning a
 * message calls back into the tester, so an expectation must be armed before the step that
 * abandons and verified after it. Times are plain millisecond arguments, so no clock is involved.
 */
#include "BuildOptions.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/tx/OutstandingData.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using RTC::SCTP::OutstandingData;
using RTC::SCTP::SackChunk;
using RTC::SCTP::UserData;
using State        = OutstandingData::State;
using UnwrappedTsn = RTC::SCTP::Types::UnwrappedTsn;
using States       = std::vector<std::pair<uint32_t, State>>;

namespace
{
	// Passed for a chunk that has no lifetime, so that an abandonment in such a case must come
	// from the retransmission limit.
	constexpr uint64_t NoExpiry{ RTC::SCTP::Types::ExpiresAtMsInfinite };
	constexpr uint16_t NoLimit{ RTC::SCTP::Types::MaxRetransmitsNoLimit };
	// When chunks are taken to be sent again, unless a check says otherwise:
	// the time the fixture sends them first.
	constexpr uint64_t NowMs{ 42u };

	// Stands for the send queue's Discard. A call that was not announced with
	// Expect() fails the check.
	class DiscardTester
	{
	public:
		// Arms the callback with the answer it will give. Expectations do not nest: a previous one
		// has to be closed by Verify() first, which is why the first check wants `expected` to be
		// empty. The ids of the last call are left over from earlier use, but Verify() compares
		// them after the call count.
		void Expect(bool result)
		{
			REQUIRE(!this->expected.has_value());
			this->expected = result;
			this->calls    = 0;
		}
		// Ends the expectation: exactly `calls` calls for (streamId,
		// outgoingMessageId).
		void Verify(uint64_t calls, uint16_t streamId, uint32_t outgoingMessageId)
		{
			REQUIRE(this->expected.has_value());
			REQUIRE(this->calls == calls);
			// Just the latest call is remembered. When several messages are discarded in one step,
			// the ids given here are those of the last, so these two checks also pin down the
			// order in which messages are abandoned.
			REQUIRE(this->lastStreamId == streamId);
			REQUIRE(this->lastOutgoingMessageId == outgoingMessageId);
			this->expected.reset();
		}
		// The returned function captures `this`, so the tester must stay at its address and
		// outlive the store that holds the callback.
		OutstandingData::DiscardFromSendQueue Callback()
		{
			return [this](uint16_t streamId, uint32_t outgoingMessageId)
			{
				REQUIRE(this->expected.has_value());
				++this->calls;
				this->lastStreamId          = streamId;
				this->lastOutgoingMessageId = outgoingMessageId;

				// True means that the send queue still held an unsent part of the message; the
				// store then reserves one more TSN, a placeholder, for the end that was not sent.
				// False means there was nothing left to drop, and no TSN is added.
				return this->expected.value();
			};
		}

	private:
		// Serves as both the armed flag and the scripted answer: empty means that a discard call
		// is an error at this point.
		std::optional<bool> expected;
		uint64_t calls{ 0 };
		uint16_t lastStreamId{ 0 };
		uint32_t lastOutgoingMessageId{ 0 };
	};

	// Position of a fragment in its message: BE is a whole message in one chunk, B the first
	// fragment, M a middle one, E the last. The values are plain alternatives, not bits to
	// combine, so Chunk() compares them one by one.
	enum Flags
	{
		BE,
		B,
		M,
		E
	};

	// Builds a chunk with a single payload byte. It counts as 1 payload byte but as 20 packet
	// bytes: 16 of header plus 1 is 17, rounded up to a multiple of 4. The byte counts expected
	// below rest on this size.
	UserData Chunk(Flags flags, uint16_t streamId = 1, uint16_t ssn = 0, bool unordered = false)
	{
		return UserData(streamId, ssn, 0, 0, 53, { 0 }, flags == BE || flags == B, flags == BE || flags == E, unordered);
	}

	// Turns start and end pairs into gap blocks. Both ends are inclusive offsets from the
	// cumulative ack of the SACK they travel in: with cumulative ack 9, { 2, 4 } reports TSNs 11
	// to 13.
	std::vector<SackChunk::GapAckBlock> Blocks(std::vector<std::pair<uint16_t, uint16_t>> blocks)
	{
		std::vector<SackChunk::GapAckBlock> out;

		for (const auto& [start, end] : blocks)
		{
			out.emplace_back(start, end);
		}

		return out;
	}

	// One store with its collaborators in a known state. Cases that loop over rows create their
	// own instance per pass, since leftovers of one row would shift the TSNs and states of the
	// next.
	struct Fixture
	{
		// The 16 is the chunk header size that enters the packet byte counts. Unwrapping 9 gives
		// the last cumulative ack, which makes 10 the next TSN.
		Fixture() : buffer(16, unwrapper.Unwrap(9), tester.Callback())
		{
		}

		// Sends a chunk on stream 1 at time 42. The message id defaults to 17, so a run of B, M
		// and E calls forms one message; cases that must tell messages apart pass their own ids.
		// The result is empty when the chunk has already expired at 42, though a TSN is used up
		// even then.
		std::optional<UnwrappedTsn> Insert(
		  Flags flags, uint16_t maxRetransmissions = NoLimit, uint64_t expiresAtMs = NoExpiry, uint32_t messageId = 17)
		{
			return this->buffer.Insert(messageId, Chunk(flags), 42, maxRetransmissions, expiresAtMs);
		}
		// Feeds one SACK to the store. The threshold of miss indications is passed explicitly on
		// this path, even when it is the default, so the default argument of HandleSack() itself
		// has to be exercised by a direct call.
		OutstandingData::AckInfo Sack(
		  uint32_t cumulativeTsnAck,
		  std::vector<std::pair<uint16_t, uint16_t>> blocks = {},
		  bool fastRecovery                                 = false,
		  uint8_t missIndicationsToLose                     = OutstandingData::DefaultMissIndicationsToLose)
		{
			const auto gaps = Blocks(std::move(blocks));

			return this->buffer.HandleSack(
			  this->unwrapper.Unwrap(cumulativeTsnAck), gaps, fastRecovery, missIndicationsToLose);
		}

		// Declaration order matters: members are constructed in this order, and the store is built
		// from the tester's callback and the unwrapper. Moving `buffer` above them would use
		// objects not yet constructed.
		DiscardTester tester;
		UnwrappedTsn::Unwrapper unwrapper;
		OutstandingData buffer;
	};

	// What the store counts as in flight.
	struct Counts
	{
		uint64_t items;
		uint64_t payloadBytes;
		uint64_t packetBytes;

		// Lets a check compare the three counters as one value, so a counter that drifts from the
		// other two is noticed.
		bool operator==(const Counts&) const = default;
	};

	// Takes the three counters in one snapshot. Acked, abandoned and waiting chunks are outside
	// them, while a chunk merely reported missing still counts.
	Counts InFlightCounts(const OutstandingData& data)
	{
		return Counts{ data.GetUnackedItems(), data.GetUnackedPayloadBytes(), data.GetUnackedPacketBytes() };
	}

	// Drops the payloads and keeps the order in which the store handed the chunks out, so
	// comparisons cover order as well as content.
	std::vector<uint32_t> Tsns(const std::vector<OutstandingData::ChunkToSend>& chunks)
	{
		std::vector<uint32_t> tsns;

		for (const auto& chunk : chunks)
		{
			tsns.push_back(chunk.first);
		}

		return tsns;
	}
} // namespace

SCENARIO("SCTP outstanding data", "[sctp][outstandingdata]")
{
	// Catch2 runs the scenario body again for each leaf section, so `f` is new in each of them. A
	// plain loop inside a section gets no such rerun.
	Fixture f;
	auto& buffer = f.buffer;

	SECTION("initial state")
	{
		REQUIRE(buffer.IsEmpty());
		REQUIRE(buffer.GetUnackedItems() == 0);
		REQUIRE(buffer.GetUnackedPayloadBytes() == 0);
		REQUIRE(buffer.GetUnackedPacketBytes() == 0);
		REQUIRE(!buffer.HasDataToBeRetransmitted());
		REQUIRE(buffer.GetNextTsn().Wrap() == 10);
		REQUIRE(buffer.GetHighestOutstandingTsn().Wrap() == 9);
		// The first entry of the state list is the last cumulative ack itself, shown as ACKED even
		// with nothing outstanding. Index i is therefore the TSN i above the cumulative ack, which
		// the indexed checks further down rely on.
		REQUIRE(buffer.GetChunkStatesForTesting() == States{ { 9, State::ACKED } });
		REQUIRE(!buffer.ShouldSendForwardTsn());
	}

	SECTION("insert and cumulative ack; an older SACK changes nothing")
	{
		REQUIRE(f.Insert(BE)->Wrap() == 10);
		REQUIRE(buffer.GetUnackedItems() == 1);
		REQUIRE(buffer.GetUnackedPayloadBytes() == 1);
		REQUIRE(buffer.GetUnackedPacketBytes() == 20);
		REQUIRE(buffer.GetNextTsn().Wrap() == 11);
		REQUIRE(buffer.GetHighestOutstandingTsn().Wrap() == 10);
		REQUIRE(buffer.GetChunkStatesForTesting() == States{ { 9, State::ACKED }, { 10, State::IN_FLIGHT } });

		auto ackInfo = f.Sack(10);

		// Acked bytes are counted in serialized size, 20 for the one-byte chunk, not in payload
		// bytes.
		REQUIRE(ackInfo.bytesAcked == 20);
		REQUIRE(ackInfo.highestTsnAcked.Wrap() == 10);
		REQUIRE(!ackInfo.hasPacketLoss);
		REQUIRE(buffer.IsEmpty());
		REQUIRE(buffer.GetChunkStatesForTesting() == States{ { 10, State::ACKED } });

		// A SACK that arrives late carries a lower cumulative ack, 9 after 10. It must neither ack
		// anything nor move the base back, or TSN 10 would appear outstanding again.
		ackInfo = f.Sack(9);

		REQUIRE(ackInfo.bytesAcked == 0);
		REQUIRE(buffer.GetChunkStatesForTesting() == States{ { 10, State::ACKED } });
	}

	SECTION("gap ack; three SACKs repeating the same block do not retransmit")
	{
		f.Insert(B);
		f.Insert(E);

		// Offset 2 from 9 is TSN 11, so 10 is below an acked TSN and gets its first miss
		// indication.
		auto ackInfo = f.Sack(9, { { 2, 2 } });

		REQUIRE(ackInfo.highestTsnAcked.Wrap() == 11);
		REQUIRE(!ackInfo.hasPacketLoss);
		REQUIRE(
		  buffer.GetChunkStatesForTesting() ==
		  States{ { 9, State::ACKED }, { 10, State::NACKED }, { 11, State::ACKED } });

		// These two bring the SACKs to three, but neither newly acks a TSN, so the count for 10
		// stays at one. Counting duplicates would reach the threshold of three and retransmit data
		// that may just be reordered.
		f.Sack(9, { { 2, 2 } });
		f.Sack(9, { { 2, 2 } });
		REQUIRE(!buffer.HasDataToBeRetransmitted());
	}

	SECTION("three miss indications below newly acked TSNs: fast retransmission")
	{
		f.Insert(B);
		f.Insert(M);
		f.Insert(M);
		f.Insert(E);

		// The block grows by one TSN per SACK: 11, then 12, then 13 is newly acked. Each gives 10
		// one more miss indication, and the third declares it lost.
		REQUIRE(!f.Sack(9, { { 2, 2 } }).hasPacketLoss);
		REQUIRE(!f.Sack(9, { { 2, 3 } }).hasPacketLoss);
		REQUIRE(f.Sack(9, { { 2, 4 } }).hasPacketLoss);
		REQUIRE(
		  buffer.GetChunkStatesForTesting() ==
		  States{ { 9, State::ACKED },
		          { 10, State::TO_BE_RETRANSMITTED },
		          { 11, State::ACKED },
		          { 12, State::ACKED },
		          { 13, State::ACKED } });
		REQUIRE(buffer.HasDataToBeFastRetransmitted());

		// Taking the chunks is what puts them back in flight, so the call changes state and is
		// made once, its result kept for the checks that follow. The 1000 is the room in
		// serialized bytes.
		const auto chunks = buffer.GetChunksToBeFastRetransmitted(NowMs, 1000);

		REQUIRE(Tsns(chunks) == std::vector<uint32_t>{ 10 });
		REQUIRE(chunks[0].second.IsBeginning());
		REQUIRE(buffer.GetChunksToBeRetransmitted(NowMs, 1000).empty());

		// Back in flight; it takes three new miss indications to lose it again.
		REQUIRE(buffer.GetChunkStatesForTesting()[1] == std::pair<uint32_t, State>{ 10, State::IN_FLIGHT });
	}

	SECTION("with no retransmissions allowed, the third nack abandons the whole message")
	{
		// Runs once for each answer the send queue can give. The answer decides whether the
		// message needs an extra TSN for its unsent end.
		for (const bool discarded : { false, true })
		{
			Fixture g;

			g.Insert(B, 0);
			g.Insert(M, 0);
			g.Insert(M, 0);
			g.Insert(M, 0);

			g.Sack(9, { { 2, 2 } });
			g.Sack(9, { { 2, 3 } });
			// Armed only now, so a discard during the first two SACKs would fail inside the
			// callback. The message has to survive until the third miss indication.
			g.tester.Expect(discarded);
			// Loss is still reported although nothing will be sent again: the packet was lost
			// whether or not the message may be retried.
			REQUIRE(g.Sack(9, { { 2, 4 } }).hasPacketLoss);
			g.tester.Verify(1, 1, 17);

			// TSNs 11 to 13 had been acked by the gap block, yet they turn ABANDONED with 10. The
			// peer cannot complete the message without 10, so it is given up as a whole.
			States expected{ { 9, State::ACKED },
				               { 10, State::ABANDONED },
				               { 11, State::ABANDONED },
				               { 12, State::ABANDONED },
				               { 13, State::ABANDONED } };

			if (discarded)
			{
				// The unsent end of the message gets a placeholder TSN.
				expected.emplace_back(14, State::ABANDONED);
			}

			REQUIRE(g.buffer.GetChunkStatesForTesting() == expected);
			// Four fragments took 10 to 13, so the next TSN is 14; the placeholder, when there is
			// one, takes 14 and moves it to 15.
			REQUIRE(g.buffer.GetNextTsn().Wrap() == (discarded ? 15 : 14));
			REQUIRE(g.buffer.ShouldSendForwardTsn());
			REQUIRE(g.buffer.GetUnackedItems() == 0);
		}
	}

	SECTION("a fragment inserted at its expiry abandons its message")
	{
		f.Insert(B, NoLimit, 52);
		f.Insert(M, NoLimit, 52);

		f.tester.Expect(false);
		// Sent at 52 with expiry 52: a chunk counts as expired from that very millisecond. It gets
		// no TSN to send under, yet TSN 12 is consumed and marked abandoned, as the next TSN of 13
		// shows. Its earlier fragments, 10 and 11, go with it.
		REQUIRE(!buffer.Insert(17, Chunk(E), 52, NoLimit, 52).has_value());
		f.tester.Verify(1, 1, 17);
		REQUIRE(buffer.GetNextTsn().Wrap() == 13);
		REQUIRE(buffer.ShouldSendForwardTsn());
		REQUIRE(
		  buffer.GetChunkStatesForTesting() ==
		  States{ { 9, State::ACKED }, { 10, State::ABANDONED }, { 11, State::ABANDONED }, { 12, State::ABANDONED } });
	}

	SECTION("gap-acked items: the peer's gap acks count, the placeholder of an abandoned message's unsent end does not")
	{
		f.Insert(B, NoLimit, 52);

		REQUIRE(!buffer.HasGapAckedItems());

		// The message expires while its end is still in the send queue: a
		// placeholder takes the next TSN and is acked here, the peer never
		// having seen it.
		f.tester.Expect(true);
		// This middle fragment takes TSN 11 and is abandoned at once, and the answer true adds the
		// placeholder at 12.
		REQUIRE(!buffer.Insert(17, Chunk(M), 52, NoLimit, 52).has_value());
		f.tester.Verify(1, 1, 17);

		// Derived from the next TSN rather than written out, so the check follows whatever TSN the
		// placeholder received. Here 13 - 1 gives 12.
		const uint32_t placeholderTsn = buffer.GetNextTsn().Wrap() - 1;

		REQUIRE(buffer.GetChunkStatesForTesting().back() == std::make_pair(placeholderTsn, State::ABANDONED));
		REQUIRE(!buffer.HasGapAckedItems());

		// A chunk the peer reports by a gap block counts.
		f.Insert(BE);
		f.Insert(BE);

		// Offset of the newest chunk from the cumulative ack 9. The two whole messages take 13 and
		// 14, so the next TSN is 15 and the offset is 15 - 1 - 9 = 5, which names TSN 14.
		const auto lastOffset = static_cast<uint16_t>(buffer.GetNextTsn().Wrap() - 1 - 9);

		f.Sack(9, { { lastOffset, lastOffset } });

		REQUIRE(buffer.HasGapAckedItems());
	}

	SECTION("FORWARD-TSN never crosses a stream reset breakpoint")
	{
		using Skipped = RTC::SCTP::AnyForwardTsnChunk::SkippedStream;

		// Uses the TSN as message id, so the id given to Verify() names the chunk directly.
		auto insert = [&](uint16_t streamId, uint16_t ssn, uint16_t maxRetransmissions)
		{
			const auto tsn = buffer.GetNextTsn().Wrap();

			buffer.Insert(tsn, Chunk(BE, streamId, ssn), 42, maxRetransmissions, NoExpiry);
		};

		// Seven messages take TSNs 10 to 16: stream 1 has 10 to 12, stream 2 has 13 and 14, stream
		// 3 has 15 and 16. The resets begun in between leave breakpoints after 12 and after 14.
		insert(1, 42, 0);
		insert(1, 43, 0);
		insert(1, 44, 0);
		buffer.BeginResetStreams();
		insert(2, 45, 0);
		insert(2, 46, 0);
		buffer.BeginResetStreams();
		insert(3, 47, 0);
		insert(3, 48, NoLimit);

		// Acks 10 and 11, leaving one abandonable chunk, 12, before the first breakpoint.
		f.Sack(11);
		f.tester.Expect(false);
		buffer.NackAll();
		// Four messages are dropped, 12 to 15, in TSN order, so the last call is for stream 3 and
		// message 15. TSN 16 has no limit and waits to go again instead.
		f.tester.Verify(4, 3, 15);

		REQUIRE(
		  buffer.GetChunkStatesForTesting() == States{ { 11, State::ACKED },
		                                               { 12, State::ABANDONED },
		                                               { 13, State::ABANDONED },
		                                               { 14, State::ABANDONED },
		                                               { 15, State::ABANDONED },
		                                               { 16, State::TO_BE_RETRANSMITTED } });

		struct Step
		{
			uint32_t newCumulativeTsn;
			Skipped skipped;
		};

		// Each step ends at a breakpoint or at a chunk that is not abandoned: 12 and 14 are
		// breakpoints, and 15 is followed by 16, still waiting to be sent. For stream 2 a single
		// entry with SSN 46 covers both 13 and 14, since the highest skipped number is enough.
		for (const auto& step : { Step{ 12, Skipped(1, 44) }, Step{ 14, Skipped(2, 46) }, Step{ 15, Skipped(3, 47) } })
		{
			uint8_t packetBuffer[256];
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(packetBuffer, sizeof(packetBuffer)));

			// Checked before building, because a FORWARD-TSN has content only when the TSN right
			// above the cumulative ack is abandoned.
			REQUIRE(buffer.ShouldSendForwardTsn());

			const auto* chunk = buffer.AddForwardTsn(packet.get());

			REQUIRE(chunk->GetNewCumulativeTsn() == step.newCumulativeTsn);
			REQUIRE(chunk->GetSkippedStreams() == std::vector<Skipped>{ step.skipped });

			// The peer accepts it.
			f.Sack(step.newCumulativeTsn);
		}
	}

	SECTION("a stream reset breakpoint inside another stream's abandoned message moves to that message's end")
	{
		using Skipped = RTC::SCTP::AnyForwardTsnChunk::SkippedStream;

		auto insert = [&](uint32_t messageId, Flags flags, uint16_t streamId, uint16_t ssn, uint16_t maxRetransmissions)
		{ buffer.Insert(messageId, Chunk(flags, streamId, ssn), 42, maxRetransmissions, NoExpiry); };

		auto forwardTsn = [&]()
		{
			uint8_t packetBuffer[256];
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(packetBuffer, sizeof(packetBuffer)));

			// Checked on each call of the lambda, so the second call also proves that the SACK in
			// between made the next part due.
			REQUIRE(buffer.ShouldSendForwardTsn());

			const auto* chunk = buffer.AddForwardTsn(packet.get());

			// The pair holds its own copies of the values. The packet and the stack buffer that
			// the chunk lives in are gone once the lambda returns, so a pointer to the chunk must
			// not escape.
			return std::make_pair(chunk->GetNewCumulativeTsn(), chunk->GetSkippedStreams());
		};

		// Message 30 of stream 3 (TSNs 10-12) had begun when the reset of
		// stream 2 began; stream 2's first message of its new numbering
		// (TSN 13) and a reliable one (TSN 14) follow.
		insert(30, B, 3, 7, 0);
		// The breakpoint falls after TSN 10, in the middle of message 30. If it stayed there, the
		// first FORWARD-TSN would stop at 10 and split the message between two of them.
		buffer.BeginResetStreams();
		insert(30, M, 3, 7, 0);
		insert(30, E, 3, 7, 0);
		insert(31, BE, 2, 0, 0);
		insert(32, BE, 1, 5, NoLimit);

		f.tester.Expect(false);
		buffer.NackAll();
		// Two messages are dropped, 30 and then 31, so the last call is the one for stream 2. The
		// reliable message 32 at TSN 14 stays and ends the run of abandoned chunks.
		f.tester.Verify(2, 2, 31);

		// The whole message goes, not its first fragment alone; stream 2's
		// entry waits for the peer to take the old numbering's end.
		REQUIRE(forwardTsn() == std::make_pair(12u, std::vector<Skipped>{ Skipped(3, 7) }));
		// Moves the cumulative ack past the breakpoint. After this the entry for stream 2 may be
		// sent: its SSN 0 belongs to the new numbering and would be misread by a peer that had not
		// yet finished with the old one.
		f.Sack(12);
		REQUIRE(forwardTsn() == std::make_pair(13u, std::vector<Skipped>{ Skipped(2, 0) }));
	}

	SECTION("a stream reset begun with nothing outstanding holds back no FORWARD-TSN")
	{
		f.Insert(BE);
		// Empties the store, with the cumulative ack at 10 and the next TSN at 11.
		f.Sack(10);
		REQUIRE(buffer.IsEmpty());

		// The last assigned TSN is already acked, so there is nothing the peer still has to take
		// before the reset. A breakpoint held here would block the abandonment of TSN 11 below.
		buffer.BeginResetStreams();
		buffer.Insert(40, Chunk(BE, 3, 1), 42, 0, NoExpiry);
		buffer.Insert(41, Chunk(BE, 1, 2), 42, NoLimit, NoExpiry);

		f.tester.Expect(false);
		buffer.NackAll();
		f.tester.Verify(1, 3, 40);

		uint8_t packetBuffer[256];
		std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(packetBuffer, sizeof(packetBuffer)));

		REQUIRE(buffer.ShouldSendForwardTsn());
		// Stops at 11 because TSN 12, which has no retransmission limit, is waiting to go again
		// and the peer must still receive it.
		REQUIRE(buffer.AddForwardTsn(packet.get())->GetNewCumulativeTsn() == 11);
	}

	SECTION("RFC 9260 section 3.3.4 example")
	{
		// One message of eight fragments, TSNs 10 to 17.
		f.Insert(B);

		for (int i = 0; i < 6; ++i)
		{
			f.Insert(M);
		}

		f.Insert(E);
		// From cumulative ack 12, { 2, 3 } is 14 and 15, and { 5, 5 } is 17. The holes at 13 and
		// 16 lie below an acked TSN and are nacked.
		f.Sack(12, { { 2, 3 }, { 5, 5 } });
		REQUIRE(
		  buffer.GetChunkStatesForTesting() == States{ { 12, State::ACKED },
		                                               { 13, State::NACKED },
		                                               { 14, State::ACKED },
		                                               { 15, State::ACKED },
		                                               { 16, State::NACKED },
		                                               { 17, State::ACKED } });
	}

	SECTION("a chunk waiting for retransmission only gathers miss indications; once fast-retransmitted, only SACKs newly acking data sent after it count")
	{
		for (int i = 0; i < 6; ++i)
		{
			f.Insert(BE);
		}

		f.Sack(9, { { 2, 2 } });
		f.Sack(9, { { 2, 3 } });
		REQUIRE(f.Sack(9, { { 2, 4 } }).hasPacketLoss);
		// The fourth SACK newly acks 14, but 10 is already waiting to go again. Loss is reported
		// when it is declared, not again for each SACK that arrives until the copy leaves.
		REQUIRE(!f.Sack(9, { { 2, 5 } }).hasPacketLoss);
		REQUIRE(Tsns(buffer.GetChunksToBeFastRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });

		// The peer sent this one before the copy reached it: 15 went before the
		// copy, so its ack says nothing of the copy.
		REQUIRE(!f.Sack(9, { { 2, 6 } }).hasPacketLoss);
		// The same SACK once more acks nothing new, so it cannot add a miss indication either.
		REQUIRE(!f.Sack(9, { { 2, 6 } }).hasPacketLoss);
		REQUIRE(buffer.GetChunkStatesForTesting()[1] == std::pair<uint32_t, State>{ 10, State::IN_FLIGHT });

		// 16 to 18 went after the copy: acked while 10 is still missing, the
		// copy is lost as well, on the third such SACK.
		f.Insert(BE);
		// 9 + 7 is 16, the first TSN sent after the copy, so this is the copy's first miss
		// indication. The SACKs for 17 and 18 give the second and third.
		REQUIRE(!f.Sack(9, { { 2, 7 } }).hasPacketLoss);
		f.Insert(BE);
		REQUIRE(!f.Sack(9, { { 2, 8 } }).hasPacketLoss);
		REQUIRE(buffer.GetChunkStatesForTesting()[1] == std::pair<uint32_t, State>{ 10, State::NACKED });
		f.Insert(BE);
		REQUIRE(f.Sack(9, { { 2, 9 } }).hasPacketLoss);
		REQUIRE(Tsns(buffer.GetChunksToBeFastRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });
	}

	SECTION("in fast recovery a moving cumulative ack counts every reported gap, but not against a fast retransmission sent after the SACK's data")
	{
		// TSNs 10 to 17. The block starting at offset 3 leaves two holes, 10 and 11, which collect
		// their miss indications together.
		for (int i = 0; i < 8; ++i)
		{
			f.Insert(BE);
		}

		// 10 and 11 lost; 12 to 14 acked.
		f.Sack(9, { { 3, 3 } });
		f.Sack(9, { { 3, 4 } });
		REQUIRE(f.Sack(9, { { 3, 5 } }).hasPacketLoss);
		REQUIRE(Tsns(buffer.GetChunksToBeFastRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10, 11 });

		// The copy of 10 arrived, the SACKs still report 11 and newly ack only
		// data sent before the copies (15 to 17).
		f.Sack(10, { { 2, 5 } }, true);
		f.Sack(10, { { 2, 6 } }, true);
		REQUIRE(!f.Sack(10, { { 2, 7 } }, true).hasPacketLoss);
		// With the cumulative ack now at 10, index 1 is TSN 11. The cumulative ack moved and fast
		// recovery was on, yet the copy of 11 is untouched because what was newly acked, 15 to 17,
		// had been sent before it.
		REQUIRE(buffer.GetChunkStatesForTesting()[1] == std::pair<uint32_t, State>{ 11, State::IN_FLIGHT });

		// Data sent after the copies (18 to 20) is acked while 11 is missing.
		for (uint16_t end : { 8, 9, 10 })
		{
			// The insert has to come before its SACK: each pass adds one TSN (18, 19, 20) and the
			// SACK then newly acks just that one, as 10 + 8 is 18. That makes three separate miss
			// indications.
			f.Insert(BE);
			f.Sack(10, { { 2, end } }, true);
		}

		// A loss declared during fast recovery waits for an ordinary retransmission, so the fast
		// list stays empty and the ordinary getter hands out 11.
		REQUIRE(buffer.GetChunkStatesForTesting()[1] == std::pair<uint32_t, State>{ 11, State::TO_BE_RETRANSMITTED });
		REQUIRE(!buffer.HasDataToBeFastRetransmitted());
		REQUIRE(Tsns(buffer.GetChunksToBeRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 11 });
	}

	SECTION("after T3-rtx a chunk lost by miss indications is eligible again on ordinary miss indications")
	{
		// Whether its fast retransmission went out before T3-rtx or it was
		// still waiting for it: either way its next copy is an ordinary one,
		// and no SACK is discounted against that copy.
		for (const bool fastRetransmitted : { true, false })
		{
			// Each value gets its own section, so Catch2 reruns the scenario and both variants
			// start from an untouched store.
			DYNAMIC_SECTION((fastRetransmitted ? "fast-retransmitted" : "still waiting for its fast retransmission")
			                << " when T3-rtx fires")
			{
				for (int i = 0; i < 8; ++i)
				{
					f.Insert(BE);
				}

				f.Sack(9, { { 2, 2 } });
				f.Sack(9, { { 2, 3 } });
				REQUIRE(f.Sack(9, { { 2, 4 } }).hasPacketLoss);
				REQUIRE(buffer.HasDataToBeFastRetransmitted());

				if (fastRetransmitted)
				{
					REQUIRE(Tsns(buffer.GetChunksToBeFastRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });
				}

				// Stands for the timeout: what is unacked, 10 and 14 to 17, is marked for ordinary
				// retransmission, and 10 loses its place in the fast list if it was still there.
				buffer.NackAll();
				REQUIRE(!buffer.HasDataToBeFastRetransmitted());
				// Handed out in TSN order, so 10 leaves before 14 to 17. That order is why their
				// acks say something about the copy of 10.
				REQUIRE(Tsns(buffer.GetChunksToBeRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10, 14, 15, 16, 17 });

				// 14 to 17 were first sent before 10's latest copy, yet
				// retransmitted after it: their acks while 10 is missing are
				// ordinary miss indications, the third one loses 10 again.
				REQUIRE(!f.Sack(9, { { 2, 5 } }).hasPacketLoss);
				REQUIRE(!f.Sack(9, { { 2, 6 } }).hasPacketLoss);
				// The SACKs newly ack 14, 15 and 16 in turn. If the mark of the earlier fast
				// retransmission had survived the timeout, these acks of TSNs first sent before it
				// would be discounted and 10 would wait for another timeout.
				REQUIRE(f.Sack(9, { { 2, 7 } }).hasPacketLoss);
				REQUIRE(buffer.GetChunkStatesForTesting()[1] == std::pair<uint32_t, State>{ 10, State::TO_BE_RETRANSMITTED });
				REQUIRE(Tsns(buffer.GetChunksToBeFastRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });
			}
		}
	}

	SECTION("lifecycle ids: acked and abandoned messages report when the cumulative ack passes them")
	{
		// The last argument is the lifecycle id. Message 18 allows no retransmission, so the
		// timeout abandons it, whereas message 17 is kept to go again.
		buffer.Insert(17, Chunk(BE), 42, NoLimit, NoExpiry, 41);
		buffer.Insert(18, Chunk(BE), 42, 0, NoExpiry, 42);

		f.tester.Expect(false);
		buffer.NackAll();
		f.tester.Verify(1, 1, 18);

		// Acks TSN 10 only. Message 18 is abandoned already, but its id is not reported until the
		// cumulative ack reaches its TSN 11.
		auto ackInfo = f.Sack(10);

		REQUIRE(ackInfo.ackedLifecycleIds == std::vector<uint64_t>{ 41 });
		REQUIRE(ackInfo.abandonedLifecycleIds.empty());

		ackInfo = f.Sack(11);

		REQUIRE(ackInfo.ackedLifecycleIds.empty());
		REQUIRE(ackInfo.abandonedLifecycleIds == std::vector<uint64_t>{ 42 });
	}

	SECTION("held lifecycle ids: every message not passed by the cumulative ack, whatever its state, in TSN order")
	{
		// 10: acked cumulatively. 11-12: a two-fragment message, to be
		// retransmitted. 13: abandoned (no retransmission allowed). 14:
		// gap-acked only. 15: the first fragment of a message whose end is
		// still unsent, so no id yet.
		buffer.Insert(17, Chunk(BE), 42, NoLimit, NoExpiry, 41);
		buffer.Insert(18, Chunk(B), 42);
		// The id travels with the last fragment, so message 18 is listed once although it has two
		// TSNs.
		buffer.Insert(18, Chunk(E), 42, NoLimit, NoExpiry, 42);
		buffer.Insert(19, Chunk(BE), 42, 0, NoExpiry, 43);
		buffer.Insert(20, Chunk(BE), 42, NoLimit, NoExpiry, 44);
		buffer.Insert(21, Chunk(B), 42);

		REQUIRE(buffer.GetHeldLifecycleIds() == std::vector<uint64_t>{ 41, 42, 43, 44 });

		// Offset 4 from 10 is TSN 14. Id 41 leaves the held list with the cumulative ack, while 44
		// stays in it, since an ack by gap block alone does not finish a message.
		f.Sack(10, { { 4, 4 } });
		f.tester.Expect(false);
		buffer.NackAll();
		f.tester.Verify(1, 1, 19);

		REQUIRE(
		  buffer.GetChunkStatesForTesting() == States{ { 10, State::ACKED },
		                                               { 11, State::TO_BE_RETRANSMITTED },
		                                               { 12, State::TO_BE_RETRANSMITTED },
		                                               { 13, State::ABANDONED },
		                                               { 14, State::ACKED },
		                                               { 15, State::TO_BE_RETRANSMITTED } });
		REQUIRE(buffer.GetHeldLifecycleIds() == std::vector<uint64_t>{ 42, 43, 44 });

		// Once the cumulative ack passes them their events are due from the
		// SACK, and they are no longer held.
		const auto ackInfo = f.Sack(14);

		// TSNs 11 and 12 were waiting to go again and still count as acked, as the peer has them.
		// The abandoned 13 is reported apart, even though the same SACK passes it.
		REQUIRE(ackInfo.ackedLifecycleIds == std::vector<uint64_t>{ 42, 44 });
		REQUIRE(ackInfo.abandonedLifecycleIds == std::vector<uint64_t>{ 43 });
		// TSN 15 is still outstanding, but it is a first fragment with no id, so the list is empty
		// while the store is not.
		REQUIRE(buffer.GetHeldLifecycleIds().empty());
	}

	SECTION("NackAll marks in-flight chunks for ordinary retransmission")
	{
		f.Insert(BE);
		f.Insert(BE);
		f.Sack(9, { { 2, 2 } });
		// TSN 11 was gap-acked and is left alone; 10, with a single miss indication, is marked.
		buffer.NackAll();
		REQUIRE(!buffer.HasDataToBeFastRetransmitted());
		REQUIRE(Tsns(buffer.GetChunksToBeRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });

		// One still waiting for its fast retransmission goes as an ordinary
		// one too.
		Fixture g;

		for (int i = 0; i < 4; ++i)
		{
			g.Insert(BE);
		}

		// Three SACKs declare 10 lost and put it in the fast list. With no fourth chunk left in
		// flight, NackAll has nothing else to mark, so the check isolates the move from one list
		// to the other.
		g.Sack(9, { { 2, 2 } });
		g.Sack(9, { { 2, 3 } });
		g.Sack(9, { { 2, 4 } });
		REQUIRE(g.buffer.HasDataToBeFastRetransmitted());
		g.buffer.NackAll();
		REQUIRE(!g.buffer.HasDataToBeFastRetransmitted());
		REQUIRE(Tsns(g.buffer.GetChunksToBeRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });
	}

	SECTION("retransmission takes what fits, a later chunk may pass an earlier one")
	{
		// 100 payload bytes and the 16-byte header make 116, already a multiple of 4.
		buffer.Insert(1, UserData(1, 0, 0, 0, 53, std::vector<uint8_t>(100), true, true, false), 42);
		buffer.Insert(2, Chunk(BE), 42);
		buffer.NackAll();

		// 116 bytes do not fit in 60, the 20-byte one does.
		REQUIRE(Tsns(buffer.GetChunksToBeRetransmitted(NowMs, 60)) == std::vector<uint32_t>{ 11 });
		// The chunk that did not fit keeps its place and goes once there is room, so passing it
		// over does not lose it.
		REQUIRE(Tsns(buffer.GetChunksToBeRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });
	}

	SECTION("fast recovery counts every reported gap")
	{
		for (int i = 0; i < 7; ++i)
		{
			f.Insert(BE);
		}

		// TSNs 10 to 16 are in the store. Offsets 2, 4 and 6 from 10 ack 12, 14 and 16; 11, 13 and
		// 15 get their first miss indication.
		f.Sack(10, { { 2, 2 }, { 4, 4 }, { 6, 6 } });
		// The blocks name the same TSNs 12, 14 and 16 relative to the new base 11, so no gap block
		// acks anything new. In fast recovery the moving cumulative ack is enough to count 13 and
		// 15 as missing a second time.
		f.Sack(11, { { 1, 1 }, { 3, 3 }, { 5, 5 } }, true);
		// The third report in fast recovery, from base 12, loses 13 and 15. They are marked for
		// ordinary retransmission, as the last check of the section shows.
		f.Sack(12, { { 2, 2 }, { 4, 4 } }, true);

		REQUIRE(
		  buffer.GetChunkStatesForTesting() == States{ { 12, State::ACKED },
		                                               { 13, State::TO_BE_RETRANSMITTED },
		                                               { 14, State::ACKED },
		                                               { 15, State::TO_BE_RETRANSMITTED },
		                                               { 16, State::ACKED } });
		REQUIRE(!buffer.HasDataToBeFastRetransmitted());
	}

	SECTION("gap blocks reaching beyond the store are cut to it")
	{
		for (int i = 0; i < 5; ++i)
		{
			f.Insert(BE);
		}

		// The block would reach TSN 40010, but the store ends at 14. The cumulative ack takes 10
		// and the block 11 to 14, five chunks in all.
		auto ackInfo = f.Sack(10, { { 1, 40000 } });

		REQUIRE(!ackInfo.hasPacketLoss);
		REQUIRE(ackInfo.bytesAcked == 5 * 20);
		REQUIRE(buffer.GetUnackedItems() == 0);

		Fixture g;

		for (int i = 0; i < 7; ++i)
		{
			g.Insert(BE);
		}

		// The cumulative ack takes 10 and 11 and the first block takes 12. The second block lies
		// wholly above the last TSN, 16, and acks nothing, which leaves 13 to 16, four chunks.
		g.Sack(11, { { 1, 1 }, { 1000, 60000 } });
		REQUIRE(g.buffer.GetUnackedItems() == 4);
	}

	SECTION("RTT is measured only from chunks never retransmitted")
	{
		f.Insert(BE);
		f.Insert(BE);
		buffer.NackAll();
		// Both chunks are marked, but 20 bytes have room for one, so 10 is sent again and 11 keeps
		// waiting with a single transmission behind it.
		buffer.GetChunksToBeRetransmitted(NowMs, 20);

		REQUIRE(!buffer.MeasureRtt(100, f.unwrapper.PeekUnwrap(10)).has_value());
		// 100 - 42 = 58. TSN 11 can be measured since it went out once, so an ack can only belong
		// to that copy; with 10 it would be unclear which copy was acked. TSN 12 below was not
		// sent at all.
		REQUIRE(buffer.MeasureRtt(100, f.unwrapper.PeekUnwrap(11)) == 58);
		REQUIRE(!buffer.MeasureRtt(100, f.unwrapper.PeekUnwrap(12)).has_value());
	}

	SECTION("expiry of nacked chunks stops at the first one in flight")
	{
		f.Insert(BE, NoLimit, 100, 1);
		f.Insert(BE, NoLimit, 100, 2);
		// TSN 10 is nacked and 11 is gap-acked. Both expire at 100, but only 10 may be dropped,
		// which is why one discard for message 1 is expected.
		f.Sack(9, { { 2, 2 } });

		// One millisecond before the expiry. The tester is not armed, so a discard here would fail
		// in the callback.
		buffer.ExpireOutstandingChunks(99);
		REQUIRE(!buffer.ShouldSendForwardTsn());

		f.tester.Expect(false);
		buffer.ExpireOutstandingChunks(100);
		f.tester.Verify(1, 1, 1);
		REQUIRE(buffer.ShouldSendForwardTsn());
		REQUIRE(buffer.GetChunkStatesForTesting()[1].second == State::ABANDONED);
	}

	// The send burst asks for every packet whether a FORWARD-TSN became due,
	// which expires nacked chunks first: a call that changes nothing must not
	// walk the whole store, or a burst costs a walk of the data in flight per
	// packet.
	SECTION("expiry that finds nothing to expire does not walk the store; one that expires does, where walks are built")
	{
		f.Insert(BE, NoLimit, 100, 1);
		f.Insert(BE, NoLimit, 100, 2);
		f.Insert(BE, NoLimit, NoExpiry, 3);
		// Leaves 10 nacked at the front with 11 and 12 acked, so the expiry has one candidate to
		// look at.
		f.Sack(9, { { 2, 3 } });

		// The baseline is taken after the inserts and the SACK, which may run walks of their own.
		const uint64_t walks = buffer.GetConsistencyWalksForTesting();

		for (int i{ 0 }; i < 4; ++i)
		{
			buffer.ExpireOutstandingChunks(99);
			REQUIRE(!buffer.ShouldSendForwardTsn());
		}

		REQUIRE(buffer.GetConsistencyWalksForTesting() == walks);

		f.tester.Expect(false);
		buffer.ExpireOutstandingChunks(100);
		f.tester.Verify(1, 1, 1);
		REQUIRE(buffer.ShouldSendForwardTsn());

		// The counter moves only in builds with consistency checks, so the expectation has to be
		// chosen at compile time.
		if constexpr (BuildOptions::ConsistencyChecks)
		{
			REQUIRE(buffer.GetConsistencyWalksForTesting() > walks);
		}
		else
		{
			// Built without the walks: none ran at all, not for the inserts, the
			// SACK or the expiry that changed the store.
			REQUIRE(buffer.GetConsistencyWalksForTesting() == 0u);
		}
	}
}

SCENARIO("SCTP outstanding data, the newest chunk in flight sent again", "[sctp][outstandingdata]")
{
	Fixture f;
	auto& buffer = f.buffer;

	// What a chunk's marking changes: its state, and it leaves the in-flight
	// counts until it is sent.
	const auto counts = InFlightCounts;

	SECTION("which chunk is marked")
	{
		// A starting state and the chunk that should be picked from it. `nowMs` is used both for
		// marking and for the retransmission afterwards.
		struct Row
		{
			const char* what;
			std::function<void(Fixture& f)> setup;
			uint64_t nowMs;
			// The chunk marked; none when nothing may go.
			std::optional<uint32_t> marked;
			// What is then to be retransmitted (more than the marked one when a
			// chunk was waiting already).
			std::vector<uint32_t> toBeRetransmitted;
		};

		// 10 and 11, each a message of its own.
		auto firstTwo = [](Fixture& g)
		{
			g.Insert(BE, NoLimit, NoExpiry, 1);
			g.Insert(BE, NoLimit, NoExpiry, 2);
		};

		const std::vector<Row> rows{
			{ "the newest in flight",
			  [&](Fixture& g)
			  {
				  firstTwo(g);
				  g.Insert(BE, NoLimit, NoExpiry, 3);
			  },
			  100,
			  12,
			  { 12 } },
			{ "the newest gap-acked: the newest below it, still in flight though reported missing once",
			  [&](Fixture& g)
			  {
				  firstTwo(g);
				  g.Insert(BE, NoLimit, NoExpiry, 3);
				  g.Insert(BE, NoLimit, NoExpiry, 4);
				  // Acks 13 and leaves 10 to 12 nacked once. One miss indication is below the
				  // threshold, so 12 can still be picked as the newest in flight.
				  g.Sack(9, { { 4, 4 } });
			  },
			  100,
			  12,
			  { 12 } },
			{ "the newest has used its one retransmission: the one before",
			  [&](Fixture& g)
			  {
				  firstTwo(g);
				  // Limit of one retransmission. The timeout and the resend below spend it, so 12
				  // is in flight but may not go again.
				  g.Insert(BE, 1, NoExpiry, 3);
				  g.buffer.NackAll();
				  REQUIRE(Tsns(g.buffer.GetChunksToBeRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10, 11, 12 });
			  },
			  100,
			  11,
			  { 11 } },
			{ "the newest allows no retransmission: the one before",
			  [&](Fixture& g)
			  {
				  firstTwo(g);
				  g.Insert(BE, 0, NoExpiry, 3);
			  },
			  100,
			  11,
			  { 11 } },
			{ "the newest past its lifetime: the one before",
			  [&](Fixture& g)
			  {
				  firstTwo(g);
				  g.Insert(BE, NoLimit, 100, 3);
			  },
			  100,
			  11,
			  { 11 } },
			{ "the newest in its last millisecond of lifetime",
			  [&](Fixture& g)
			  {
				  firstTwo(g);
				  g.Insert(BE, NoLimit, 100, 3);
			  },
			  99,
			  12,
			  { 12 } },
			{ "the newest already to be sent again: the one before",
			  [&](Fixture& g)
			  {
				  firstTwo(g);
				  g.Insert(BE, NoLimit, NoExpiry, 3);
				  // Takes 12 out of flight first, so the marking under check has to move on to 11.
				  // Both are then waiting, hence the two TSNs expected.
				  REQUIRE(g.buffer.MarkNewestInFlightForRetransmission(100));
			  },
			  100,
			  11,
			  { 11, 12 } },
			{ "the newest abandoned: the one before",
			  [&](Fixture& g)
			  {
				  firstTwo(g);
				  g.tester.Expect(false);
				  // Expiry 42 equals the send time used by Insert(), so the chunk is abandoned as
				  // it is inserted and occupies TSN 12 without being in flight.
				  REQUIRE(!g.Insert(BE, NoLimit, 42, 3).has_value());
				  g.tester.Verify(1, 1, 3);
			  },
			  100,
			  11,
			  { 11 } },
			{ "none may go: at its limit, past its lifetime, abandoned or gap-acked",
			  [](Fixture& g)
			  {
				  // The four chunks are each barred for a different reason: 10 by its limit, 11 by
				  // its lifetime at 100, 12 because it is abandoned and 13 because it is
				  // gap-acked.
				  g.Insert(BE, 0, NoExpiry, 1);
				  g.Insert(BE, NoLimit, 100, 2);
				  g.tester.Expect(false);
				  REQUIRE(!g.Insert(BE, NoLimit, 42, 3).has_value());
				  g.tester.Verify(1, 1, 3);
				  g.Insert(BE, NoLimit, NoExpiry, 4);
				  g.Sack(9, { { 4, 4 } });
			  },
			  100,
			  std::nullopt,
			  {} },
			{ "nothing outstanding", [](Fixture& /*g*/) {}, 100, std::nullopt, {} },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			Fixture g;

			row.setup(g);

			// Snapshots from before the marking. The state list is then edited to the one expected
			// change, so a side effect on another chunk would show up as a difference.
			auto expectedStates = g.buffer.GetChunkStatesForTesting();
			const auto before   = counts(g.buffer);

			const auto marked = g.buffer.MarkNewestInFlightForRetransmission(row.nowMs);

			REQUIRE(marked.has_value() == row.marked.has_value());

			if (marked.has_value())
			{
				REQUIRE(marked->Wrap() == row.marked.value());
			}

			if (!row.marked)
			{
				REQUIRE(g.buffer.GetChunkStatesForTesting() == expectedStates);
				REQUIRE(counts(g.buffer) == before);
				REQUIRE(!g.buffer.HasDataToBeRetransmitted());

				continue;
			}

			for (auto& [tsn, state] : expectedStates)
			{
				if (tsn == row.marked.value())
				{
					state = State::TO_BE_RETRANSMITTED;
				}
			}

			// One chunk of one byte (20 serialized) out of flight.
			REQUIRE(g.buffer.GetChunkStatesForTesting() == expectedStates);
			// `before` still counted the marked chunk, so it drops by exactly one chunk: one item,
			// 1 payload byte and 20 packet bytes.
			REQUIRE(counts(g.buffer) == Counts{ before.items - 1, before.payloadBytes - 1, before.packetBytes - 20 });
			REQUIRE(g.buffer.HasDataToBeRetransmitted());
			REQUIRE(!g.buffer.HasDataToBeFastRetransmitted());

			// It goes once, and is in flight again.
			const auto sent = Tsns(g.buffer.GetChunksToBeRetransmitted(row.nowMs, 1000));

			REQUIRE(sent == row.toBeRetransmitted);
			REQUIRE(g.buffer.GetChunksToBeRetransmitted(row.nowMs, 1000).empty());
			REQUIRE(!g.buffer.HasDataToBeRetransmitted());

			// The marked chunk was part of `before`, so sending it only restores that count; other
			// chunks that were already waiting come on top. In the row where 12 waited beforehand,
			// `before` has 2 items, two are sent and 2 + 1 = 3 are in flight.
			const uint64_t back = sent.size() - 1;

			REQUIRE(
			  counts(g.buffer) ==
			  Counts{ before.items + back, before.payloadBytes + back, before.packetBytes + 20 * back });

			for (const auto tsn : sent)
			{
				// The index into the state list is the distance of the TSN from the cumulative
				// ack, whose own entry is at 0.
				REQUIRE(
				  g.buffer.GetChunkStatesForTesting()[tsn - g.buffer.GetLastCumulativeTsnAck().Wrap()] ==
				  std::pair<uint32_t, State>{ tsn, State::IN_FLIGHT });
			}
		}
	}

	SECTION("the copy counts as a retransmission: against the limit and for RTT")
	{
		f.Insert(BE, NoLimit, NoExpiry, 1);
		f.Insert(BE, 1, NoExpiry, 2);

		REQUIRE(buffer.MarkNewestInFlightForRetransmission(100));
		REQUIRE(Tsns(buffer.GetChunksToBeRetransmitted(100, 1000)) == std::vector<uint32_t>{ 11 });
		// TSN 11 now has two copies, so an ack of it cannot be timed. TSN 10 went once at 42 and
		// still gives 100 - 42 = 58.
		REQUIRE(!buffer.MeasureRtt(100, f.unwrapper.PeekUnwrap(11)).has_value());
		REQUIRE(buffer.MeasureRtt(100, f.unwrapper.PeekUnwrap(10)) == 58);

		// 11 has used its one retransmission.
		REQUIRE(buffer.MarkNewestInFlightForRetransmission(100));
		REQUIRE(Tsns(buffer.GetChunksToBeRetransmitted(100, 1000)) == std::vector<uint32_t>{ 10 });
	}

	SECTION("the copy is an ordinary retransmission: a report of it missing counts, whatever was sent after it")
	{
		// 12 may not go again, so 11 is the one sent again, after 12.
		f.Insert(BE, NoLimit, NoExpiry, 1);
		f.Insert(BE, NoLimit, NoExpiry, 2);
		f.Insert(BE, 0, NoExpiry, 3);

		REQUIRE(buffer.MarkNewestInFlightForRetransmission(100));
		REQUIRE(Tsns(buffer.GetChunksToBeRetransmitted(100, 1000)) == std::vector<uint32_t>{ 11 });

		// The SACK acks 12, which went before the copy of 11. With a threshold of one, 11 is lost
		// along with 10; a fast-retransmitted copy would have been spared here.
		REQUIRE(f.Sack(9, { { 3, 3 } }, false, 1).hasPacketLoss);
		REQUIRE(Tsns(buffer.GetChunksToBeFastRetransmitted(100, 1000)) == std::vector<uint32_t>{ 10, 11 });
	}

	SECTION("a SACK acking the marked chunk before it goes clears it")
	{
		// How the SACK covers TSN 12, the marked chunk, and the in-flight counts that should be
		// left. `bytesAcked` includes the marked chunk although it had already left those counts,
		// so subtracting it twice would be the error to look for.
		struct Row
		{
			const char* what;
			uint32_t cumulativeTsnAck;
			std::vector<std::pair<uint16_t, uint16_t>> blocks;
			uint64_t bytesAcked;
			Counts after;
		};

		const std::vector<Row> rows{
			{ "cumulatively", 12, {}, 60, { 0, 0, 0 } },
			// Already out of flight: the counts keep the other two.
			{ "by a gap block", 9, { { 3, 3 } }, 20, { 2, 2, 40 } },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			Fixture g;

			for (uint32_t messageId = 1; messageId <= 3; ++messageId)
			{
				g.Insert(BE, NoLimit, NoExpiry, messageId);
			}

			REQUIRE(g.buffer.MarkNewestInFlightForRetransmission(100));
			REQUIRE(g.Sack(row.cumulativeTsnAck, row.blocks).bytesAcked == row.bytesAcked);
			REQUIRE(!g.buffer.HasDataToBeRetransmitted());
			REQUIRE(g.buffer.GetChunksToBeRetransmitted(100, 1000).empty());
			REQUIRE(counts(g.buffer) == row.after);
			REQUIRE(g.buffer.GetChunkStatesForTesting().back() == std::pair<uint32_t, State>{ 12, State::ACKED });
		}
	}

	SECTION("a marked chunk whose lifetime ends before it goes is abandoned, as one T3-rtx marked")
	{
		for (const bool askedForSack : { true, false })
		{
			INFO((askedForSack ? "marked to ask for a SACK" : "marked by T3-rtx"));

			Fixture g;

			g.Insert(BE, NoLimit, 100, 1);

			if (askedForSack)
			{
				REQUIRE(g.buffer.MarkNewestInFlightForRetransmission(50));
			}
			else
			{
				g.buffer.NackAll();
			}

			// The peer's window closed meanwhile: the copy could not go.
			g.tester.Expect(false);
			// At 150 the lifetime of 100 is over. The expiry covers chunks waiting to go again as
			// well as nacked ones, so TSN 10 is dropped instead of waiting for room it could not
			// use.
			g.buffer.ExpireOutstandingChunks(150);

			REQUIRE(g.buffer.ShouldSendForwardTsn());
			REQUIRE(g.buffer.GetChunkStatesForTesting()[1].second == State::ABANDONED);
			REQUIRE(g.buffer.GetChunksToBeRetransmitted(150, 1000).empty());
		}
	}
}

SCENARIO("SCTP outstanding data, miss indications that declare a loss", "[sctp][outstandingdata]")
{
	SECTION("a chunk is lost on the miss indication asked for")
	{
		// A threshold and the SACK that should reach it. With thresholds 1, 2 and 3 the loss falls
		// on index 0, 1 and 2; the unset value expects index 2, which makes the default 3.
		struct Row
		{
			std::optional<uint8_t> missIndicationsToLose;
			// Which of the three SACKs declares the loss.
			size_t lossAt;
		};

		for (const auto& row : { Row{ 1, 0 }, Row{ 2, 1 }, Row{ 3, 2 }, Row{ std::nullopt, 2 } })
		{
			INFO(
			  "miss indications to lose: "
			  << (row.missIndicationsToLose ? std::to_string(row.missIndicationsToLose.value()) : "default"));

			Fixture f;

			for (int i = 0; i < 4; ++i)
			{
				f.Insert(BE);
			}

			// The SACKs newly ack 11, 12 and 13 in turn, so each brings one miss indication for
			// TSN 10.
			const std::vector<std::vector<std::pair<uint16_t, uint16_t>>> sacks{
				{ { 2, 2 } }, { { 2, 3 } }, { { 2, 4 } }
			};

			for (size_t i = 0; i < sacks.size(); ++i)
			{
				INFO("SACK " << i);

				// The unset row calls HandleSack() without the threshold, so that its own default
				// argument is what gets checked. Going through the fixture would pass the constant
				// explicitly.
				const auto ackInfo =
				  row.missIndicationsToLose
				    ? f.Sack(9, sacks[i], false, row.missIndicationsToLose.value())
				    : f.buffer.HandleSack(f.unwrapper.Unwrap(9), Blocks(sacks[i]), false);

				// True for one SACK only. Later ones still newly ack data, but 10 is already
				// waiting and is not declared lost a second time.
				REQUIRE(ackInfo.hasPacketLoss == (i == row.lossAt));
				REQUIRE(
				  f.buffer.GetChunkStatesForTesting()[1] ==
				  std::pair<uint32_t, State>{ 10, i >= row.lossAt ? State::TO_BE_RETRANSMITTED : State::NACKED });
				REQUIRE(f.buffer.HasDataToBeFastRetransmitted() == (i >= row.lossAt));
			}

			REQUIRE(Tsns(f.buffer.GetChunksToBeFastRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });
		}
	}

	SECTION("lost on the first, a fast-retransmitted copy still waits for a SACK of data sent after it")
	{
		Fixture f;

		for (int i = 0; i < 5; ++i)
		{
			f.Insert(BE);
		}

		// TSNs 10 to 14 are in the store. With the threshold at one, the ack of 11 is enough to
		// lose 10.
		REQUIRE(f.Sack(9, { { 2, 2 } }, false, 1).hasPacketLoss);
		REQUIRE(Tsns(f.buffer.GetChunksToBeFastRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });

		// 12 to 14 went before the copy.
		REQUIRE(!f.Sack(9, { { 2, 5 } }, false, 1).hasPacketLoss);
		REQUIRE(f.buffer.GetChunkStatesForTesting()[1] == std::pair<uint32_t, State>{ 10, State::IN_FLIGHT });

		// 15 went after it.
		f.Insert(BE);
		// Offset 6 from 9 is TSN 15, sent after the copy, so a single report is enough again at
		// this threshold.
		REQUIRE(f.Sack(9, { { 2, 6 } }, false, 1).hasPacketLoss);
		REQUIRE(Tsns(f.buffer.GetChunksToBeFastRetransmitted(NowMs, 1000)) == std::vector<uint32_t>{ 10 });
	}
}

SCENARIO("SCTP outstanding data, chunks whose lifetime ends while they wait to go again", "[sctp][outstandingdata]")
{
	using Skipped = RTC::SCTP::AnyForwardTsnChunk::SkippedStream;

	// The new cumulative TSN and skipped streams of the FORWARD-TSN due now.
	auto forwardTsn = [](const OutstandingData& data)
	{
		// Room for a packet that carries one FORWARD-TSN. The buffer belongs to the lambda, so
		// results are returned as values and not as pointers into the packet.
		uint8_t packetBuffer[256];
		std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(packetBuffer, sizeof(packetBuffer)));

		REQUIRE(data.ShouldSendForwardTsn());

		const auto* chunk = data.AddForwardTsn(packet.get());

		return std::make_pair(chunk->GetNewCumulativeTsn(), chunk->GetSkippedStreams());
	};

	SECTION("behind a chunk in flight or gap-acked, one past its lifetime is not sent again but abandoned with its whole message")
	{
		// Message 3 expires at 100: its first fragment (12) waits to go again,
		// its second (15) is still in flight, its end is still in the send
		// queue. Beside it 13 (message 4, no lifetime) waits to go again. The
		// front (10) is either in flight again after its fast retransmission or
		// acked by a gap block, as 11 and 14 are: the walk over nacked chunks
		// that expire stops there.
		struct Row
		{
			const char* what;
			bool frontInFlight;
			bool fastRetransmission;
		};

		for (const auto& row : { Row{ "behind a chunk in flight, a fast retransmission", true, true },
		                         Row{ "behind a chunk in flight, an ordinary retransmission", true, false },
		                         Row{ "behind a gap-acked chunk, a fast retransmission", false, true },
		                         Row{ "behind a gap-acked chunk, an ordinary retransmission", false, false } })
		{
			INFO(row.what);

			Fixture f;

			f.Insert(BE, NoLimit, NoExpiry, 1);
			f.Insert(BE, NoLimit, NoExpiry, 2);
			f.Insert(B, NoLimit, 100, 3);
			f.Insert(BE, NoLimit, NoExpiry, 4);
			f.Insert(BE, NoLimit, NoExpiry, 5);
			f.Insert(M, NoLimit, 100, 3);

			// In fast recovery a chunk reported missing waits for an ordinary
			// retransmission. One report declares the loss.
			const bool inFastRecovery = !row.fastRetransmission;

			if (row.frontInFlight)
			{
				// 10 is lost and sent again; the next SACK newly acks only data
				// sent before that copy, so it does not count 10 missing.
				REQUIRE(f.Sack(9, { { 2, 2 } }, false, 1).hasPacketLoss);
				REQUIRE(Tsns(f.buffer.GetChunksToBeFastRetransmitted(50, 1000)) == std::vector<uint32_t>{ 10 });
				// Newly acks 14, which puts 12 and 13 below an acked TSN and loses them at the
				// first report. TSN 15 lies above it and stays in flight.
				REQUIRE(f.Sack(9, { { 2, 2 }, { 5, 5 } }, inFastRecovery, 1).hasPacketLoss);
			}
			else
			{
				// Here the block { 1, 2 } acks the front itself, 10 and 11, while { 5, 5 } acks 14
				// and loses 12 and 13 as in the other branch.
				REQUIRE(f.Sack(9, { { 1, 2 }, { 5, 5 } }, inFastRecovery, 1).hasPacketLoss);
			}

			const State front = row.frontInFlight ? State::IN_FLIGHT : State::ACKED;
			const auto waiting = f.buffer.GetChunkStatesForTesting();

			REQUIRE(
			  waiting == States{ { 9, State::ACKED },
			                     { 10, front },
			                     { 11, State::ACKED },
			                     { 12, State::TO_BE_RETRANSMITTED },
			                     { 13, State::TO_BE_RETRANSMITTED },
			                     { 14, State::ACKED },
			                     { 15, State::IN_FLIGHT } });
			REQUIRE(f.buffer.HasDataToBeFastRetransmitted() == row.fastRetransmission);

			// The expiry of nacked chunks stops at the front: nothing changes.
			f.buffer.ExpireOutstandingChunks(100);
			REQUIRE(f.buffer.GetChunkStatesForTesting() == waiting);

			// The send queue still held the message's end: a placeholder takes
			// TSN 16.
			f.tester.Expect(true);

			// The check of the lifetime has to happen while chunks are being collected. The front
			// hid 12 from the expiry walk, so without this check an expired chunk would be sent
			// again.
			const auto sent = row.fastRetransmission ? f.buffer.GetChunksToBeFastRetransmitted(100, 1000)
			                                         : f.buffer.GetChunksToBeRetransmitted(100, 1000);

			// One discard although two fragments, 12 and 15, are dropped: the send queue is asked
			// once per message.
			f.tester.Verify(1, 1, 3);
			REQUIRE(Tsns(sent) == std::vector<uint32_t>{ 13 });
			REQUIRE(
			  f.buffer.GetChunkStatesForTesting() == States{ { 9, State::ACKED },
			                                                 { 10, front },
			                                                 { 11, State::ACKED },
			                                                 { 12, State::ABANDONED },
			                                                 { 13, State::IN_FLIGHT },
			                                                 { 14, State::ACKED },
			                                                 { 15, State::ABANDONED },
			                                                 { 16, State::ABANDONED } });
			REQUIRE(!f.buffer.HasDataToBeRetransmitted());

			// In flight: 13, and the front when it is (one byte each).
			const uint64_t inFlight = row.frontInFlight ? 2u : 1u;

			REQUIRE(InFlightCounts(f.buffer) == Counts{ inFlight, inFlight, 20u * inFlight });
			REQUIRE(f.buffer.GetHeldLifecycleIds().empty());

			// Once the front is acknowledged the FORWARD-TSN moves the peer past
			// 12, up to 13 still in flight.
			REQUIRE(!f.buffer.ShouldSendForwardTsn());
			f.Sack(11);
			REQUIRE(forwardTsn(f.buffer) == std::make_pair(12u, std::vector<Skipped>{ Skipped(1, 0) }));
		}
	}

	SECTION("a chunk is past its lifetime from the millisecond it expires: one ms before it still goes again")
	{
		// Both getters are tried on each side of the boundary at 100, as each has to apply the
		// lifetime itself.
		struct Row
		{
			bool fastRetransmission;
			uint64_t nowMs;
			bool expired;
		};

		for (const auto& row :
		     { Row{ true, 99, false }, Row{ true, 100, true }, Row{ false, 99, false }, Row{ false, 100, true } })
		{
			INFO((row.fastRetransmission ? "fast" : "ordinary") << " retransmission at " << row.nowMs << " ms");

			Fixture f;

			// 11 (message 2, the message's only fragment) expires at 100, behind
			// the gap-acked 10.
			f.Insert(BE, NoLimit, NoExpiry, 1);
			f.Insert(BE, NoLimit, 100, 2);
			f.Insert(BE, NoLimit, NoExpiry, 3);
			// Acks 10 and 12 around TSN 11 and loses it on the first report. The flag for fast
			// recovery decides which of the two lists it joins.
			REQUIRE(f.Sack(9, { { 1, 1 }, { 3, 3 } }, !row.fastRetransmission, 1).hasPacketLoss);

			if (row.expired)
			{
				f.tester.Expect(false);
			}

			const auto sent = row.fastRetransmission ? f.buffer.GetChunksToBeFastRetransmitted(row.nowMs, 1000)
			                                         : f.buffer.GetChunksToBeRetransmitted(row.nowMs, 1000);

			if (row.expired)
			{
				f.tester.Verify(1, 1, 2);
			}

			REQUIRE(Tsns(sent) == (row.expired ? std::vector<uint32_t>{} : std::vector<uint32_t>{ 11 }));
			REQUIRE(
			  f.buffer.GetChunkStatesForTesting()[2] ==
			  std::pair<uint32_t, State>{ 11, row.expired ? State::ABANDONED : State::IN_FLIGHT });
			// Either way the two neighbours are acked, so the counts show just whether 11 went
			// back in flight.
			REQUIRE(InFlightCounts(f.buffer) == (row.expired ? Counts{ 0, 0, 0 } : Counts{ 1, 1, 20 }));
			REQUIRE(!f.buffer.HasDataToBeRetransmitted());
			// Its end had been sent: no placeholder.
			REQUIRE(f.buffer.GetNextTsn().Wrap() == 13);
		}
	}
	SECTION("messages past their lifetime among live ones, some too large for the room: each is abandoned as it would go")
	{
		// Payload bytes (4: 20 serialized, 100: 116), lifetime and message:
		// 10 (100 bytes, live, 1), 11 (message 2's first fragment, expires),
		// 12 (live, 3), 13 (100 bytes, expires, 4), 14 (expires, 5), 15 (live,
		// 6), 16 (message 2's end). 17 (live, 7) is acknowledged by a gap
		// block: one report declares the others lost.
		struct Chunk
		{
			size_t bytes;
			uint64_t expiresAtMs;
			uint32_t messageId;
			bool beginning;
			bool end;
		};

		const std::vector<Chunk> chunks{
			{ 100, NoExpiry, 1, true, true }, { 4, 100, 2, true, false }, { 4, NoExpiry, 3, true, true },
			{ 100, 100, 4, true, true },      { 4, 100, 5, true, true },   { 4, NoExpiry, 6, true, true },
			{ 4, 100, 2, false, true },       { 4, NoExpiry, 7, true, true },
		};

		for (const bool fastRetransmission : { true, false })
		{
			INFO((fastRetransmission ? "fast" : "ordinary") << " retransmission");

			Fixture f;

			for (const auto& chunk : chunks)
			{
				f.buffer.Insert(
				  chunk.messageId,
				  UserData(1, 0, 0, 0, 53, std::vector<uint8_t>(chunk.bytes), chunk.beginning, chunk.end, false),
				  42,
				  NoLimit,
				  chunk.expiresAtMs);
			}

			// Offset 8 is TSN 17, the newest, so the seven chunks below it, 10 to 16, are declared
			// lost by a single SACK.
			REQUIRE(f.Sack(9, { { 8, 8 } }, !fastRetransmission, 1).hasPacketLoss);

			// Room for 80 bytes: the small live ones go, the small expired ones
			// are abandoned with their messages (16 with 11), and 10 and 13,
			// too large, wait, whether live or not.
			f.tester.Expect(false);

			// Walking up with 80 bytes: 10 needs 116 and is passed over, 11 is dropped with 16, 12
			// takes 20, 13 is passed over, 14 is dropped and 15 takes 20. The dropped ones use up
			// no room.
			const auto first = fastRetransmission ? f.buffer.GetChunksToBeFastRetransmitted(100, 80)
			                                      : f.buffer.GetChunksToBeRetransmitted(100, 80);

			// Message 2 is dropped at TSN 11 and message 5 at TSN 14, so the last of the two calls
			// names message 5.
			f.tester.Verify(2, 1, 5);
			REQUIRE(Tsns(first) == std::vector<uint32_t>{ 12, 15 });
			REQUIRE(
			  f.buffer.GetChunkStatesForTesting() == States{ { 9, State::ACKED },
			                                                 { 10, State::TO_BE_RETRANSMITTED },
			                                                 { 11, State::ABANDONED },
			                                                 { 12, State::IN_FLIGHT },
			                                                 { 13, State::TO_BE_RETRANSMITTED },
			                                                 { 14, State::ABANDONED },
			                                                 { 15, State::IN_FLIGHT },
			                                                 { 16, State::ABANDONED },
			                                                 { 17, State::ACKED } });
			// TSNs 12 and 15 with 4 payload bytes each: 2 items, 8 payload bytes, 2 x 20 packet
			// bytes.
			REQUIRE(InFlightCounts(f.buffer) == Counts{ 2, 8, 40 });

			// With room for both (as ordinary retransmissions, after a missed
			// fast one), 10 goes and 13 is abandoned.
			f.tester.Expect(false);

			const auto second = f.buffer.GetChunksToBeRetransmitted(100, 1000);

			f.tester.Verify(1, 1, 4);
			REQUIRE(Tsns(second) == std::vector<uint32_t>{ 10 });
			REQUIRE(f.buffer.GetChunkStatesForTesting()[4] == std::pair<uint32_t, State>{ 13, State::ABANDONED });
			REQUIRE(!f.buffer.HasDataToBeRetransmitted());
			// TSN 10 joins the two from before: 8 + 100 = 108 payload bytes and 40 + 116 = 156
			// packet bytes.
			REQUIRE(InFlightCounts(f.buffer) == Counts{ 3, 108, 156 });
		}
	}
}

SCENARIO("SCTP outstanding data, chunks in flight that may not go again given up", "[sctp][outstandingdata]")
{
	SECTION("every chunk in flight at its limit or past its lifetime goes with its message; nothing else is touched")
	{
		// Hides the outer constant of 42. Chunks are still inserted at 42, so one that expires at
		// 100 is accepted on insertion and is past its lifetime by the time of the call.
		constexpr uint64_t NowMs{ 100u };

		// `givenUp` is the expected return value. `after` lists the complete states and also
		// yields the expected counts, so a new row needs no numbers beyond its states.
		struct Row
		{
			const char* what;
			std::function<void(Fixture& f)> setup;
			bool givenUp;
			// Discard calls (the last one for `lastMessageId`), and what the
			// send queue answers.
			uint64_t discards;
			uint32_t lastMessageId;
			bool discardResult;
			States after;
			// The TSN below which chunks are looked at; the next TSN when unset.
			std::optional<uint32_t> belowTsn{};
		};

		const std::vector<Row> rows{
			{ "at its limit",
			  [](Fixture& f) { f.Insert(BE, 0, NoExpiry, 1); },
			  true,
			  1,
			  1,
			  false,
			  { { 9, State::ACKED }, { 10, State::ABANDONED } } },
			{ "past its lifetime, with retransmissions left",
			  [](Fixture& f) { f.Insert(BE, NoLimit, NowMs, 1); },
			  true,
			  1,
			  1,
			  false,
			  { { 9, State::ACKED }, { 10, State::ABANDONED } } },
			{ "at its limit and past its lifetime",
			  [](Fixture& f) { f.Insert(BE, 0, NowMs, 1); },
			  true,
			  1,
			  1,
			  false,
			  { { 9, State::ACKED }, { 10, State::ABANDONED } } },
			{ "a mix: the one that may still go (its lifetime ends a ms later) is left in flight",
			  [](Fixture& f)
			  {
				  // TSN 10 is out by its limit, 12 by its lifetime despite three retransmissions
				  // left. TSN 11 expires at 101, one millisecond after the call, and must survive
				  // between them.
				  f.Insert(BE, 0, NoExpiry, 1);
				  f.Insert(BE, NoLimit, NowMs + 1, 2);
				  f.Insert(BE, 3, NowMs, 3);
			  },
			  true,
			  2,
			  3,
			  false,
			  { { 9, State::ACKED }, { 10, State::ABANDONED }, { 11, State::IN_FLIGHT }, { 12, State::ABANDONED } } },
			{ "a message past its lifetime, one fragment reported missing once, its end still in the send queue",
			  [](Fixture& f)
			  {
				  // Message 1 holds TSNs 10 and 12 around another message's 11. The SACK acks 11
				  // and nacks 10, which still counts as in flight, and the answer true adds the
				  // placeholder at 13.
				  f.Insert(B, NoLimit, NowMs, 1);
				  f.Insert(BE, NoLimit, NoExpiry, 2);
				  f.Insert(M, NoLimit, NowMs, 1);
				  f.Sack(9, { { 2, 2 } });
			  },
			  true,
			  1,
			  1,
			  true,
			  { { 9, State::ACKED },
			    { 10, State::ABANDONED },
			    { 11, State::ACKED },
			    { 12, State::ABANDONED },
			    { 13, State::ABANDONED } } },
			{ "none in flight that may not go: acked, abandoned and to-be-retransmitted ones are left as they are",
			  [](Fixture& f)
			  {
				  f.Insert(BE, 0, NowMs, 1);
				  f.tester.Expect(false);
				  REQUIRE(!f.Insert(BE, NoLimit, 42, 2).has_value());
				  f.tester.Verify(1, 1, 2);
				  f.Insert(BE, 1, NowMs, 3);
				  // Done before TSN 13 is inserted, so that 12 is the newest in flight and is the
				  // one marked. At 100 it is past its lifetime, but it is waiting and not in
				  // flight, so the call must leave it.
				  REQUIRE(f.buffer.MarkNewestInFlightForRetransmission(50));
				  f.Insert(BE, NoLimit, NoExpiry, 4);
				  f.Sack(9, { { 1, 1 } });
			  },
			  false,
			  0,
			  0,
			  false,
			  { { 9, State::ACKED },
			    { 10, State::ACKED },
			    { 11, State::ABANDONED },
			    { 12, State::TO_BE_RETRANSMITTED },
			    { 13, State::IN_FLIGHT } } },
			{ "only below the TSN given: those from there on are left in flight, at their limit or past their lifetime",
			  [](Fixture& f)
			  {
				  // Three chunks that may not go again, at 10, 11 and 12. The bound of 11 is
				  // exclusive, so just the first one is given up.
				  f.Insert(BE, 0, NoExpiry, 1);
				  f.Insert(BE, 0, NoExpiry, 2);
				  f.Insert(BE, NoLimit, NowMs, 3);
			  },
			  true,
			  1,
			  1,
			  false,
			  { { 9, State::ACKED }, { 10, State::ABANDONED }, { 11, State::IN_FLIGHT }, { 12, State::IN_FLIGHT } },
			  11 },
			{ "nothing outstanding", [](Fixture& /*f*/) {}, false, 0, 0, false, { { 9, State::ACKED } } },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			Fixture f;

			row.setup(f);

			// Rows without discards leave the tester unarmed, which turns an unexpected call into
			// a failure.
			if (row.discards > 0u)
			{
				f.tester.Expect(row.discardResult);
			}

			// Without a bound in the row, the next TSN lies above everything outstanding, so the
			// whole store is looked at.
			const auto belowTsn = row.belowTsn.has_value() ? f.unwrapper.Unwrap(row.belowTsn.value()) : f.buffer.GetNextTsn();

			REQUIRE(f.buffer.AbandonInFlightChunksThatMayNotBeRetransmitted(NowMs, belowTsn) == row.givenUp);

			if (row.discards > 0u)
			{
				f.tester.Verify(row.discards, 1, row.lastMessageId);
			}

			REQUIRE(f.buffer.GetChunkStatesForTesting() == row.after);

			// The counts follow the states (one byte, 20 serialized, each).
			const auto inFlight = static_cast<uint64_t>(std::count_if(
			  row.after.begin(), row.after.end(), [](const auto& entry) { return entry.second == State::IN_FLIGHT; }));
			const bool waiting = std::any_of(
			  row.after.begin(),
			  row.after.end(),
			  [](const auto& entry) { return entry.second == State::TO_BE_RETRANSMITTED; });

			REQUIRE(InFlightCounts(f.buffer) == Counts{ inFlight, inFlight, 20u * inFlight });
			REQUIRE(f.buffer.HasDataToBeRetransmitted() == waiting);
			REQUIRE(!f.buffer.HasDataToBeFastRetransmitted());
			// Entry 0 is the cumulative ack, so entry 1 is the first outstanding TSN and has to be
			// abandoned for a FORWARD-TSN to be due. The size check covers the row with nothing
			// outstanding; in the row where 10 is gap-acked, the abandoned 11 behind it is not
			// enough.
			REQUIRE(f.buffer.ShouldSendForwardTsn() == (row.after.size() > 1 && row.after[1].second == State::ABANDONED));
		}
	}
}
