/*
 * Feeds DATA and I-DATA fragments to a ReassemblyQueue and checks which messages come out, in what
 * order, and how many bytes stay counted. Small helpers build the fragments and skipped-stream
 * entries, and TakeAll drains the finished messages. The constructor's flag chooses between DATA
 * and I-DATA, so the fragments must be built to match. A deferred reset is a pair of calls with
 * the same TSN and streams: between them, data above that TSN is held, and the second call resets
 * the streams and replays it.
 */
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <span>
#include <vector>

using RTC::SCTP::AnyForwardTsnChunk;
using RTC::SCTP::ReassemblyQueue;
using RTC::SCTP::UserData;

namespace
{
	constexpr uint32_t Ppid{ 53 };

	// Counts up from `first` and wraps after 255, so long payloads repeat every 256 bytes.
	std::vector<uint8_t> Bytes(size_t length, uint8_t first = 0)
	{
		std::vector<uint8_t> bytes(length);

		std::iota(bytes.begin(), bytes.end(), first);

		return bytes;
	}

	// DATA has no fragment number: the order within a message comes from the TSN given to AddData.
	UserData Data(
	  uint16_t streamId, uint16_t ssn, std::vector<uint8_t> payload, bool beginning, bool end, bool unordered = false)
	{
		return UserData(streamId, ssn, 0, 0, Ppid, std::move(payload), beginning, end, unordered);
	}

	// Only the beginning fragment carries the PPID; in I-DATA the later ones use that same field
	// for the FSN.
	UserData IData(
	  uint16_t streamId, uint32_t mid, uint32_t fsn, std::vector<uint8_t> payload, bool beginning, bool end, bool unordered)
	{
		return UserData(streamId, 0, mid, fsn, beginning ? Ppid : 0, std::move(payload), beginning, end, unordered);
	}

	// Holds both numbers, so one entry can serve either mode: DATA skips by SSN, I-DATA by MID.
	AnyForwardTsnChunk::SkippedStream Skipped(uint16_t streamId, uint16_t ssn, uint32_t mid = 0, bool unordered = false)
	{
		AnyForwardTsnChunk::SkippedStream skipped(streamId, ssn);

		skipped.mid       = mid;
		skipped.unordered = unordered;

		return skipped;
	}

	// Taking a message also removes its bytes from the queue's count, so check GetQueuedBytes
	// before this call if the waiting bytes matter.
	std::vector<std::vector<uint8_t>> TakeAll(ReassemblyQueue& queue)
	{
		std::vector<std::vector<uint8_t>> payloads;

		while (auto message = queue.GetNextMessage())
		{
			payloads.emplace_back(message->GetPayload().begin(), message->GetPayload().end());
		}

		return payloads;
	}
} // namespace

SCENARIO("SCTP reassembly queue", "[sctp][reassemblyqueue]")
{
	ReassemblyQueue queue(10000, false);

	SECTION("limits and a fresh queue")
	{
		REQUIRE(queue.GetQueuedBytes() == 0);
		REQUIRE(!queue.HasMessages());
		REQUIRE(queue.GetWatermarkBytes() == 9000);
	}

	SECTION("a complete fragment is counted until its message is taken")
	{
		queue.AddData(10, Data(1, 0, { 1, 2, 3, 4 }, true, true, true));
		// A finished message still occupies the buffer: its 4 bytes are released when it is taken,
		// not when it is completed.
		REQUIRE(queue.GetQueuedBytes() == 4);
		REQUIRE(queue.HasMessages());

		auto message = queue.GetNextMessage();

		REQUIRE(message->GetStreamId() == 1);
		REQUIRE(message->GetPayloadProtocolId() == Ppid);
		REQUIRE(message->GetPayloadLength() == 4);
		REQUIRE(queue.GetQueuedBytes() == 0);
		REQUIRE(!queue.GetNextMessage());
	}

	SECTION("an unordered message in fragments fed in every order gives one whole message")
	{
		const auto payload = Bytes(10);
		// Starts sorted, which std::next_permutation needs in order to visit all 120 orders before
		// it returns false.
		std::vector<size_t> order{ 0, 1, 2, 3, 4 };
		const std::vector<std::pair<size_t, size_t>> slices{ { 0, 2 }, { 2, 2 }, { 4, 2 }, { 6, 2 }, { 8, 2 } };

		do
		{
			ReassemblyQueue q(10000, false);

			for (const auto i : order)
			{
				const auto [offset, length] = slices[i];

				// The TSN follows the slice, not the arrival, so the queue has to put the pieces
				// back in order by TSN.
				q.AddData(
				  static_cast<uint32_t>(10 + i),
				  Data(
				    1,
				    0,
				    std::vector<uint8_t>(payload.begin() + offset, payload.begin() + offset + length),
				    i == 0,
				    i == 4,
				    true));
			}

			REQUIRE(TakeAll(q) == std::vector<std::vector<uint8_t>>{ payload });
			REQUIRE(q.GetQueuedBytes() == 0);
		} while (std::next_permutation(order.begin(), order.end()));
	}

	SECTION("ordered messages come out in SSN order")
	{
		const auto payload = Bytes(16);

		// SSN 0 can be delivered on arrival, while 2 and 3 wait until 1 closes the gap.
		for (const uint16_t ssn : { 2, 0, 3, 1 })
		{
			queue.AddData(
			  10 + ssn,
			  Data(1, ssn, std::vector<uint8_t>(payload.begin() + 4 * ssn, payload.begin() + 4 * ssn + 4), true, true));
		}

		REQUIRE(TakeAll(queue) == std::vector<std::vector<uint8_t>>{ Bytes(4, 0), Bytes(4, 4), Bytes(4, 8), Bytes(4, 12) });
	}

	SECTION("a retransmitted fragment completes a large ordered message")
	{
		queue.AddData(10, Data(1, 0, { 0 }, true, false));

		for (uint32_t tsn = 12; tsn <= 17; ++tsn)
		{
			queue.AddData(tsn, Data(1, 0, { static_cast<uint8_t>(tsn - 10) }, false, false));
		}

		// One byte from TSN 10 and six from TSNs 12 to 17; TSN 11 is still missing.
		REQUIRE(queue.GetQueuedBytes() == 7);

		queue.AddData(11, Data(1, 0, { 1 }, false, false));
		queue.AddData(18, Data(1, 0, { 8 }, false, false));
		queue.AddData(19, Data(1, 0, { 9 }, false, false));
		REQUIRE(queue.GetQueuedBytes() == 10);
		// The gap at 11 is filled, but no fragment has carried the end flag yet, so all ten bytes
		// keep waiting.
		REQUIRE(!queue.HasMessages());

		queue.AddData(20, Data(1, 0, { 10 }, false, true));
		REQUIRE(TakeAll(queue) == std::vector<std::vector<uint8_t>>{ Bytes(11) });
	}

	SECTION("FORWARD-TSN drops unordered data below the new cumulative TSN")
	{
		// Two unordered messages, each with a hole: TSNs 10-12 lack 11, and TSNs 13-17 lack 16.
		queue.AddData(10, Data(1, 0, { 1 }, true, false, true));
		queue.AddData(12, Data(1, 0, { 3 }, false, true, true));
		queue.AddData(13, Data(1, 0, { 4 }, true, false, true));
		queue.AddData(14, Data(1, 0, { 5 }, false, false, true));
		queue.AddData(15, Data(1, 0, { 6 }, false, false, true));
		queue.AddData(17, Data(1, 0, { 8 }, false, true, true));
		REQUIRE(queue.GetQueuedBytes() == 6);

		// DATA lists no unordered messages in a FORWARD-TSN, so the list is empty and the TSN
		// alone drops 10 and 12. The second message, above it, keeps its four bytes.
		REQUIRE(queue.HandleForwardTsn(12, {}));
		REQUIRE(queue.GetQueuedBytes() == 4);

		queue.AddData(16, Data(1, 0, { 7 }, false, false, true));
		REQUIRE(TakeAll(queue) == std::vector<std::vector<uint8_t>>{ { 4, 5, 6, 7, 8 } });
	}

	SECTION("FORWARD-TSN and I-FORWARD-TSN skip ordered messages and deliver those waiting behind")
	{
		for (const bool interleaved : { false, true })
		{
			ReassemblyQueue q(10000, interleaved);

			// Message 0 incomplete (4 bytes), messages 1 and 2 complete behind it.
			if (interleaved)
			{
				q.AddData(10, IData(1, 0, 0, { 1, 2 }, true, false, false));
				q.AddData(12, IData(1, 0, 2, { 3, 4 }, false, true, false));
				q.AddData(13, IData(1, 1, 0, { 5 }, true, true, false));
				q.AddData(14, IData(1, 2, 0, { 6 }, true, true, false));
			}
			else
			{
				q.AddData(10, Data(1, 0, { 1, 2 }, true, false));
				q.AddData(12, Data(1, 0, { 3, 4 }, false, true));
				q.AddData(13, Data(1, 1, { 5 }, true, true));
				q.AddData(14, Data(1, 2, { 6 }, true, true));
			}

			REQUIRE(q.GetQueuedBytes() == 6);

			const AnyForwardTsnChunk::SkippedStream skipped[]{ Skipped(1, 0, 0, false) };

			// The new cumulative TSN is 11, yet the fragment at TSN 12 has to go too. It is
			// dropped because the entry names message 0, not because of its TSN.
			REQUIRE(q.HandleForwardTsn(11, skipped));
			REQUIRE(TakeAll(q) == std::vector<std::vector<uint8_t>>{ { 5 }, { 6 } });
			REQUIRE(q.GetQueuedBytes() == 0);
		}
	}

	SECTION("I-DATA: interleaved messages of two streams")
	{
		ReassemblyQueue q(10000, true);

		// TSNs alternate between the streams, so neither message has consecutive ones. MID and FSN
		// tie the fragments together.
		q.AddData(10, IData(1, 0, 0, { 1, 2, 3, 4 }, true, false, false));
		REQUIRE(q.GetQueuedBytes() == 4);
		q.AddData(11, IData(2, 0, 0, { 5, 6, 7, 8 }, true, false, false));
		REQUIRE(q.GetQueuedBytes() == 8);
		q.AddData(12, IData(1, 0, 1, { 9, 10 }, false, true, false));
		q.AddData(13, IData(2, 0, 1, { 11, 12 }, false, true, false));
		REQUIRE(TakeAll(q) == std::vector<std::vector<uint8_t>>{ { 1, 2, 3, 4, 9, 10 }, { 5, 6, 7, 8, 11, 12 } });
	}

	SECTION("deferred reset: held data and FORWARD-TSNs are counted, then replayed with numbering at 0")
	{
		const uint16_t streams[]{ 1 };

		queue.AddData(10, Data(1, 0, { 1 }, true, true));
		queue.AddData(11, Data(1, 1, { 2 }, true, true));
		// TSN 12 is the reset point. Data on stream 1 above it already uses the new numbering and
		// must not mix with the old.
		queue.EnterDeferredReset(12, streams);
		REQUIRE(queue.IsDeferringReset());

		// At or below the breakpoint: through at once.
		queue.AddData(12, Data(1, 2, { 3 }, true, true));
		REQUIRE(TakeAll(queue).size() == 3);

		// Above: held, numbered from 0 by the peer after its reset.
		queue.AddData(13, Data(1, 0, { 4 }, true, true));
		REQUIRE(queue.HandleForwardTsn(14, {}));
		// The held byte and the held FORWARD-TSN both count, so waiting items use up receive
		// buffer even though nothing can be taken yet.
		REQUIRE(queue.GetQueuedBytes() == 1 + ReassemblyQueue::ForwardTsnCost(0));
		REQUIRE(!queue.HasMessages());

		// Another stream is not held.
		queue.AddData(15, Data(2, 0, { 5 }, true, true));
		REQUIRE(TakeAll(queue) == std::vector<std::vector<uint8_t>>{ { 5 } });

		// Stream 1 had already delivered SSNs 0 to 2. The held SSN 0 is accepted because the
		// numbering restarts before the replay.
		queue.ResetStreamsAndLeaveDeferredReset(12, streams);
		REQUIRE(!queue.IsDeferringReset());
		REQUIRE(TakeAll(queue) == std::vector<std::vector<uint8_t>>{ { 4 } });
		REQUIRE(queue.GetQueuedBytes() == 0);
	}
}

SCENARIO("SCTP reassembly queue with shuffled fragments", "[sctp][reassemblyqueue]")
{
	// Messages of random sizes on three streams, ordered and unordered, cut
	// into fragments and delivered in a random order: every message comes out
	// once and whole, and the ordered ones of a stream in order.
	for (const bool interleaved : { false, true })
	{
		// Fixed seeds make a failure repeatable, with a different sequence for each mode.
		std::mt19937 random(interleaved ? 7 : 11);
		// At most 60 messages of 40 bytes are queued, 2400 in all, so the limit never causes a
		// refusal.
		ReassemblyQueue queue(1000000, interleaved);

		struct Fragment
		{
			uint32_t tsn;
			UserData data;
		};

		std::vector<Fragment> fragments;
		std::map<std::vector<uint8_t>, int> expected;
		std::map<uint16_t, std::vector<std::vector<uint8_t>>> expectedOrdered;
		std::map<std::pair<bool, uint16_t>, uint32_t> nextNumber;
		uint32_t tsn{ 1000 };

		for (int m = 0; m < 60; ++m)
		{
			const uint16_t streamId = random() % 3;
			const bool unordered    = random() % 2 == 0;
			const size_t length     = 1 + random() % 40;
			const size_t pieces     = 1 + random() % 4;
			// I-DATA numbers ordered and unordered messages of a stream separately, so they get
			// separate counters. With DATA both kinds share one key, and only ordered messages
			// advance it.
			auto& number            = nextNumber[{ unordered && interleaved, streamId }];
			std::vector<uint8_t> payload(length);

			for (auto& byte : payload)
			{
				byte = static_cast<uint8_t>(random());
			}

			// Unique payloads, so that each can be counted.
			payload[0] = static_cast<uint8_t>(m);
			expected[payload]++;

			if (!unordered)
			{
				expectedOrdered[streamId].push_back(payload);
			}

			// Rounds up, so the last piece may be shorter and there may be fewer pieces than
			// drawn. Length 10 in 4 pieces gives 3, 3, 3 and 1; length 5 in 4 gives 2, 2 and 1.
			const size_t pieceLength = (length + pieces - 1) / pieces;
			uint32_t fsn{ 0 };

			for (size_t offset = 0; offset < length; offset += pieceLength, ++fsn)
			{
				const size_t end = std::min(length, offset + pieceLength);
				std::vector<uint8_t> piece(payload.begin() + offset, payload.begin() + end);
				const bool beginning = offset == 0;

				if (interleaved)
				{
					fragments.push_back(
					  { tsn++, IData(streamId, number, fsn, std::move(piece), beginning, end == length, unordered) });
				}
				else
				{
					fragments.push_back(
					  { tsn++,
					    Data(streamId, static_cast<uint16_t>(unordered ? 0 : number), std::move(piece), beginning, end == length, unordered) });
				}
			}

			// An unordered DATA message uses no SSN. Counting it would leave a hole in the ordered
			// numbers, and later messages would wait for it forever.
			if (interleaved || !unordered)
			{
				++number;
			}
		}

		// TSNs were assigned before the shuffle, so only the arrival order is random and a DATA
		// message keeps consecutive TSNs.
		std::shuffle(fragments.begin(), fragments.end(), random);

		for (auto& fragment : fragments)
		{
			REQUIRE(queue.AddData(fragment.tsn, std::move(fragment.data)));
		}

		std::map<std::vector<uint8_t>, int> delivered;
		std::map<uint16_t, std::vector<std::vector<uint8_t>>> deliveredOrdered;

		while (auto message = queue.GetNextMessage())
		{
			std::vector<uint8_t> payload(message->GetPayload().begin(), message->GetPayload().end());

			delivered[payload]++;

			const auto it = expectedOrdered.find(message->GetStreamId());

			// Whether a message was ordered is found by looking up its payload. This works because
			// the first byte is the message's index, so no two payloads are equal.
			if (it != expectedOrdered.end() && std::find(it->second.begin(), it->second.end(), payload) != it->second.end())
			{
				deliveredOrdered[message->GetStreamId()].push_back(payload);
			}
		}

		REQUIRE(delivered == expected);
		// Comparing the vectors also checks the order within each stream, which the counts above
		// cannot show.
		REQUIRE(deliveredOrdered == expectedOrdered);
		REQUIRE(queue.GetQueuedBytes() == 0);
	}
}

SCENARIO("SCTP reassembly queue hardening", "[sctp][reassemblyqueue][hardening]")
{
	SECTION("FORWARD-TSNs held by a deferred reset are bounded by the receive buffer")
	{
		ReassemblyQueue queue(10000, false);
		const uint16_t streams[]{ 1 };
		std::vector<AnyForwardTsnChunk::SkippedStream> skipped(200, Skipped(1, 0));

		queue.EnterDeferredReset(12, streams);

		size_t refused{ 0 };

		// Each costs 804 bytes: without a bound the consistency check would
		// abort the worker after some 25 of them.
		for (uint32_t tsn = 13; tsn < 113; ++tsn)
		{
			// Asked before the call below, which changes the count. With 12 held, 9648 bytes are
			// queued and another 804 would make 10452, so the answer turns to no.
			REQUIRE(queue.CanHandleForwardTsn(tsn, skipped.size()) == (queue.GetQueuedBytes() + 804 <= 10000));

			if (!queue.HandleForwardTsn(tsn, skipped))
			{
				++refused;
			}

			REQUIRE(queue.GetQueuedBytes() <= queue.GetMaxLengthBytes());
		}

		// 10000 / 804 is 12 in whole numbers, so 12 are held and 88 refused.
		REQUIRE(refused == 100 - 10000 / 804);
		REQUIRE(queue.GetQueuedBytes() == (10000 / 804) * 804);

		queue.ResetStreamsAndLeaveDeferredReset(12, streams);
		REQUIRE(queue.GetQueuedBytes() == 0);
	}

	SECTION("one large fragment on a nearly full small buffer does not trip the consistency check")
	{
		ReassemblyQueue queue(1000, false);

		queue.AddData(10, Data(1, 0, Bytes(999), true, false));
		REQUIRE(queue.GetQueuedBytes() < queue.GetMaxLengthBytes());
		// The queue is one byte under its limit, so the fragment is taken whole and the count goes
		// far past 1000. The consistency check has to tolerate this overshoot.
		REQUIRE_NOTHROW(queue.AddData(11, Data(1, 1, Bytes(60000), true, false)));
		REQUIRE(queue.GetQueuedBytes() == 60999);
	}

	SECTION("fragments and skipped streams beyond the negotiated inbound streams are refused")
	{
		// With two inbound streams the valid ids are 0 and 1, so 2 is the first one refused.
		ReassemblyQueue queue(10000, true, 2);

		REQUIRE(queue.AddData(10, IData(1, 0, 0, { 1 }, true, false, false)));
		REQUIRE(!queue.AddData(11, IData(2, 0, 0, { 2 }, true, false, false)));
		REQUIRE(!queue.AddData(12, IData(65535, 0, 0, { 3 }, true, true, true)));
		REQUIRE(queue.GetQueuedBytes() == 1);

		const AnyForwardTsnChunk::SkippedStream skipped[]{ Skipped(1, 0, 0, false), Skipped(7, 0, 3, false) };

		// The entry for stream 7 does not make the whole FORWARD-TSN fail: the one for stream 1
		// still applies and frees its byte.
		REQUIRE(queue.HandleForwardTsn(13, skipped));
		REQUIRE(queue.GetQueuedBytes() == 0);
	}
}

SCENARIO("SCTP reassembly queue: a deferred stream reset", "[sctp][reassemblyqueue]")
{
	// Catch2 runs the scenario again for each generated value, so every section below covers both
	// DATA and I-DATA.
	const bool interleaved = GENERATE(false, true);

	CAPTURE(interleaved);

	ReassemblyQueue queue(10000, interleaved);

	// A fragment of message `n` (SSN or MID) with its FSN (I-DATA only).
	auto fragment = [interleaved](
	                  uint16_t streamId,
	                  uint32_t n,
	                  uint32_t fsn,
	                  std::vector<uint8_t> payload,
	                  bool beginning,
	                  bool end,
	                  bool unordered)
	{
		// The message number becomes the MID or the SSN. DATA ignores the FSN, so callers must
		// give a message's fragments rising TSNs.
		return interleaved ? IData(streamId, n, fsn, std::move(payload), beginning, end, unordered)
		                   : Data(streamId, static_cast<uint16_t>(n), std::move(payload), beginning, end, unordered);
	};

	SECTION("what the reset streams hold from before the reset point is dropped, held data is replayed")
	{
		// Empty: every stream is reset.
		const bool allStreams = GENERATE(false, true);

		CAPTURE(allStreams);

		const uint16_t one[]{ 1 };
		const std::span<const uint16_t> streams = allStreams ? std::span<const uint16_t>{} : one;

		// Beginnings of messages whose rest was abandoned: ordered and
		// unordered on stream 1, ordered on stream 2.
		queue.AddData(10, fragment(1, 0, 0, { 1, 1 }, true, false, false));
		queue.AddData(11, fragment(1, 0, 0, { 2, 2 }, true, false, true));
		queue.AddData(12, fragment(2, 0, 0, { 3, 3 }, true, false, false));
		// The three beginnings lie at or below reset point 13, so on the streams being reset they
		// can never be completed.
		queue.EnterDeferredReset(13, streams);

		// Message 0 of stream 1's new numbering, and a whole unordered message
		// on stream 2: held while stream 2 is reset too.
		queue.AddData(14, fragment(1, 0, 0, { 4 }, true, false, false));
		queue.AddData(15, fragment(1, 0, 1, { 5 }, false, true, false));
		queue.AddData(16, fragment(2, 0, 0, { 6 }, true, true, true));

		using Payloads = std::vector<std::vector<uint8_t>>;

		// The message at TSN 16 is above the reset point, but it is held only if its own stream is
		// being reset.
		REQUIRE(TakeAll(queue) == (allStreams ? Payloads{} : Payloads{ { 6 } }));

		queue.ResetStreamsAndLeaveDeferredReset(13, streams);

		// Message { 4, 5 } must not pick up the old beginning { 1, 1 }, which has the same number
		// and would otherwise join it.
		REQUIRE(TakeAll(queue) == (allStreams ? Payloads{ { 4, 5 }, { 6 } } : Payloads{ { 4, 5 } }));
		// Stream 2's beginning stays when stream 2 is not reset.
		REQUIRE(queue.GetQueuedBytes() == (allStreams ? 0u : 2u));
	}

	SECTION("a held FORWARD-TSN skips the reset stream's old numbering before the reset")
	{
		const uint16_t streams[]{ 1 };

		// Stream 1: message 0 whole, message 1 begins (its rest is abandoned),
		// message 2 whole waits behind it.
		queue.AddData(10, fragment(1, 0, 0, { 1 }, true, true, false));
		queue.AddData(11, fragment(1, 1, 0, { 2 }, true, false, false));
		queue.AddData(13, fragment(1, 2, 0, { 3 }, true, true, false));
		REQUIRE(TakeAll(queue) == std::vector<std::vector<uint8_t>>{ { 1 } });

		queue.EnterDeferredReset(13, streams);

		// Message 1 and stream 2's message at TSN 14 are abandoned: the
		// FORWARD-TSN goes past the reset point, so it is held.
		const AnyForwardTsnChunk::SkippedStream skipped[]{ Skipped(1, 1, 1), Skipped(2, 0, 0) };

		// TSN 14 is above reset point 13, so the skip of message 1 waits too, and message 2 stays
		// blocked behind it for now.
		REQUIRE(queue.HandleForwardTsn(14, skipped));
		REQUIRE(!queue.HasMessages());

		// The held skip has to act on the old numbering, before it restarts. Applied afterwards,
		// it would move the new numbering past message 1, and message 0 below would be lost.
		queue.ResetStreamsAndLeaveDeferredReset(13, streams);

		// Message 2, sent before the reset, is delivered; the FORWARD-TSN
		// does not skip messages of the new numbering.
		REQUIRE(TakeAll(queue) == std::vector<std::vector<uint8_t>>{ { 3 } });

		queue.AddData(15, fragment(1, 0, 0, { 4 }, true, true, false));
		// Stream 2 was not reset, and the held skip covered its message 0, so message 1 is next
		// and comes out at once.
		queue.AddData(16, fragment(2, 1, 0, { 5 }, true, true, false));

		REQUIRE(TakeAll(queue) == std::vector<std::vector<uint8_t>>{ { 4 }, { 5 } });
		REQUIRE(queue.GetQueuedBytes() == 0);
	}
}
