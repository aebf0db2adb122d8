/*
 * Exercises the send queue that holds outgoing messages per stream, cuts them into fragments and
 * picks which stream sends next. Messages enter through AddMessage and leave through Produce,
 * while a mock listener records the lifecycle and buffered-amount-low events raised on the way.
 * Stream resets go through a fixed order: PrepareResetStream pauses a stream,
 * GetStreamsReadyToBeReset takes the drained ones into a request, and CommitResetStreams or
 * RollbackResetStreams ends that request. The second scenario covers streams that must finish a
 * started message before their reset, using the separate call that produces from those alone. Time
 * is passed in as an argument, so expiry is tested without waiting.
 */
#include "BuildOptions.hpp"
#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

using RTC::SCTP::Message;
using RTC::SCTP::RoundRobinSendQueue;
using RTC::SCTP::SendMessageOptions;

namespace
{
	// Time stands still at 0 unless a section adds an offset to make a lifetime run out.
	constexpr uint64_t NowMs{ 0 };
	constexpr uint64_t Mtu{ 1100 };
	constexpr uint16_t DefaultPriority{ 10 };
	constexpr uint32_t Ppid{ 53 };

	Message MakeMessage(uint16_t streamId, size_t size, uint32_t ppid = Ppid)
	{
		return Message(streamId, ppid, std::vector<uint8_t>(size));
	}

	SendMessageOptions Unordered()
	{
		SendMessageOptions options;

		options.unordered = true;

		return options;
	}

	SendMessageOptions WithLifetime(uint64_t lifetimeMs, std::optional<uint64_t> lifecycleId = std::nullopt)
	{
		SendMessageOptions options;

		options.lifetimeMs  = lifetimeMs;
		options.lifecycleId = lifecycleId;

		return options;
	}

	SendMessageOptions WithLifecycleId(uint64_t lifecycleId)
	{
		SendMessageOptions options;

		options.lifecycleId = lifecycleId;

		return options;
	}

	// Payload sizes and stream ids of every fragment produced with the given
	// size until nothing comes out.
	std::vector<std::pair<uint16_t, size_t>> ProduceAll(RoundRobinSendQueue& queue, uint64_t maxSize)
	{
		std::vector<std::pair<uint16_t, size_t>> out;

		// An empty optional ends the loop. It means that nothing can be sent now, not that the
		// queue is empty: messages held back on a paused stream stay behind.
		while (auto data = queue.Produce(NowMs, maxSize))
		{
			out.emplace_back(data->data.GetStreamId(), data->data.GetPayloadLength());
		}

		return out;
	}
} // namespace

SCENARIO("SCTP round-robin send queue", "[sctp][sendqueue]")
{
	// Built anew for each section, so the listener's event counts start from zero every time.
	mocks::RTC::SCTP::MockAssociationListener listener;
	RoundRobinSendQueue queue(listener, Mtu, DefaultPriority, 0, 500);

	SECTION("empty queue")
	{
		REQUIRE(queue.IsEmpty());
		REQUIRE(!queue.Produce(NowMs, 1000));
	}

	SECTION("a message that fits is one fragment, a larger one is cut into beginning, middle and end")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 20), {});
		queue.AddMessage(NowMs, MakeMessage(2, 30, 99), Unordered());
		REQUIRE(queue.GetTotalBufferedAmount() == 50);

		auto whole = queue.Produce(NowMs, 1000);

		REQUIRE(whole->data.GetStreamId() == 1);
		REQUIRE(whole->data.GetPayloadProtocolId() == Ppid);
		REQUIRE(whole->data.IsBeginning());
		REQUIRE(whole->data.IsEnd());
		REQUIRE(!whole->data.IsUnordered());

		// 30 bytes taken 10 at a time give fragments 0, 1 and 2, of which only the first is a
		// beginning and only the last an end.
		auto first  = queue.Produce(NowMs, 10);
		auto middle = queue.Produce(NowMs, 10);
		auto last   = queue.Produce(NowMs, 10);

		REQUIRE(first->data.GetStreamId() == 2);
		REQUIRE(first->data.GetPayloadProtocolId() == 99);
		REQUIRE(first->data.IsUnordered());
		REQUIRE((first->data.IsBeginning() && !first->data.IsEnd()));
		REQUIRE((!middle->data.IsBeginning() && !middle->data.IsEnd()));
		REQUIRE((!last->data.IsBeginning() && last->data.IsEnd()));
		REQUIRE(first->data.GetFragmentSequenceNumber() == 0);
		REQUIRE(last->data.GetFragmentSequenceNumber() == 2);
		// The fragments of a message share this id, which is also what Discard takes to name the
		// message.
		REQUIRE(first->outgoingMessageId == last->outgoingMessageId);
		REQUIRE(queue.IsEmpty());
		REQUIRE(!queue.Produce(NowMs, 1000));
	}

	SECTION("expired messages are dropped before their first fragment, with lifecycle events")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 20), WithLifetime(0, 7));
		queue.AddMessage(NowMs, MakeMessage(1, 30), {});

		// A lifetime of 0 still lets the message leave in the same millisecond.
		{
			// A separate queue, so that the two messages waiting in the outer one are still there
			// for the later Produce.
			RoundRobinSendQueue other(listener, Mtu, DefaultPriority, 0, 500);

			other.AddMessage(NowMs, MakeMessage(1, 20), WithLifetime(0));
			REQUIRE(other.Produce(NowMs, 1000));
		}

		// One millisecond later the first message has expired. The same call drops it and goes on
		// to the next one, so the caller gets the 30 bytes and not an empty answer.
		auto data = queue.Produce(NowMs + 1, 1000);

		REQUIRE(data->data.GetPayloadLength() == 30);
		REQUIRE(listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(7, false));
		REQUIRE(listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(7));

		queue.AddMessage(NowMs, MakeMessage(1, 20), WithLifetime(10));
		// The only message has outlived its 10 ms, so the call returns nothing and yet changes the
		// queue: the message is gone afterwards.
		REQUIRE(!queue.Produce(NowMs + 11, 1000));
		REQUIRE(queue.IsEmpty());
	}

	SECTION("the lifecycle id travels on the end fragment only")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 20), WithLifecycleId(5));

		// 20 bytes at up to 12 each come out as 12 and 8, so the second fragment is the end.
		auto first = queue.Produce(NowMs, 12);
		auto last  = queue.Produce(NowMs, 12);

		REQUIRE(!first->lifecycleId.has_value());
		REQUIRE(last->lifecycleId == 5);
	}

	SECTION("discarding a partly sent message reschedules")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 20), WithLifecycleId(3));
		queue.AddMessage(NowMs, MakeMessage(2, 20), {});

		auto first = queue.Produce(NowMs, 10);

		REQUIRE(first->data.GetStreamId() == 1);
		// An id that does not match the message being sent is refused and changes nothing, as the
		// right id still works on the next line.
		REQUIRE(!queue.Discard(1, first->outgoingMessageId + 5));
		REQUIRE(queue.Discard(1, first->outgoingMessageId));
		REQUIRE(listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(3, false));
		REQUIRE(queue.GetStreamBufferedAmount(1) == 0);

		// Stream 1 held the turn because its message was half sent. Discarding has to release that
		// turn, or stream 2 would not be reached.
		auto next = queue.Produce(NowMs, 10);

		REQUIRE(next->data.GetStreamId() == 2);
	}

	// The queue's walk goes over every stream and a stream's walk over all its
	// queued messages, after each change: that is a cost per message added and
	// per fragment sent, so an optimised build must run none of them, while a
	// build with the walks must still check every kind of change.
	SECTION("every change walks the queue and its stream where walks are built; none runs where not")
	{
		struct Step
		{
			const char* what;
			std::function<void()> act;
			// False where only the stream's own walk is required; the queue's walk is then not
			// checked either way.
			bool walksQueue;
		};

		// Written by the producing step and read by the discarding one, both through a reference,
		// so the steps have to run in the order listed.
		uint32_t outgoingMessageId{ 0 };
		const std::vector<Step> steps{
			{ "adding a message", [&]() { queue.AddMessage(NowMs, MakeMessage(1, 20), {}); }, true },
			{ "producing a fragment",
			  [&]() { outgoingMessageId = queue.Produce(NowMs, 10)->outgoingMessageId; },
			  false },
			{ "discarding the partly sent message", [&]() { REQUIRE(queue.Discard(1, outgoingMessageId)); }, true },
			{ "preparing a reset", [&]() { queue.PrepareResetStream(1); }, true },
			{ "committing the reset",
			  [&]()
			  {
				  // Taking the ready streams comes first: it moves them into the request, and the
				  // commit acts only on streams in it.
				  REQUIRE(queue.GetStreamsReadyToBeReset() == std::vector<uint16_t>{ 1 });
				  queue.CommitResetStreams();
			  },
			  true },
		};

		for (const auto& step : steps)
		{
			INFO(step.what);

			// Both counts are read before the change, so that the walks of earlier steps cannot
			// satisfy the checks for this one.
			const uint64_t queueWalks  = queue.GetConsistencyWalksForTesting();
			const uint64_t streamWalks = queue.GetStreamConsistencyWalksForTesting(1);

			step.act();

			// Decided when the test is compiled, so a given build checks only one of the two
			// branches.
			if constexpr (BuildOptions::ConsistencyChecks)
			{
				REQUIRE(queue.GetStreamConsistencyWalksForTesting(1) > streamWalks);

				if (step.walksQueue)
				{
					REQUIRE(queue.GetConsistencyWalksForTesting() > queueWalks);
				}
			}
			else
			{
				// Built without the walks: none ran at all, not for this change
				// nor any before it.
				REQUIRE(queue.GetConsistencyWalksForTesting() == 0u);
				REQUIRE(queue.GetStreamConsistencyWalksForTesting(1) == 0u);
			}
		}
	}

	SECTION("preparing a reset drops unstarted messages, finishes a started one, then the stream is ready")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 20), {});
		queue.AddMessage(NowMs, MakeMessage(1, 20), WithLifecycleId(9));
		queue.AddMessage(NowMs, MakeMessage(2, 20), {});

		REQUIRE(queue.Produce(NowMs, 10)->data.GetStreamId() == 1);

		// Stream 1 has 10 bytes left of its started message and a second message not started. Only
		// the second is dropped, which leaves 10 + 20 bytes of stream 2 = 30.
		queue.PrepareResetStream(1);
		REQUIRE(listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(9, false));
		REQUIRE(queue.GetTotalBufferedAmount() == 30);
		REQUIRE(!queue.HasStreamsReadyToBeReset());

		// The paused stream still gives the rest of its started message, because a message cut off
		// in the middle could not be completed by the receiver.
		auto rest = queue.Produce(NowMs, 10);

		REQUIRE(rest->data.GetStreamId() == 1);
		REQUIRE(rest->data.IsEnd());
		REQUIRE(queue.HasStreamsReadyToBeReset());

		// Added while paused: held back.
		queue.AddMessage(NowMs, MakeMessage(1, 5), {});
		REQUIRE(ProduceAll(queue, 1000) == std::vector<std::pair<uint16_t, size_t>>{ { 2, 20 } });
		// Asking for the list is not a plain read: it puts the streams into the request, so right
		// afterwards none counts as ready any more.
		REQUIRE(queue.GetStreamsReadyToBeReset() == std::vector<uint16_t>{ 1 });
		REQUIRE(!queue.HasStreamsReadyToBeReset());
		// The 5 bytes on stream 1 are still queued but may not leave until the request is
		// answered.
		REQUIRE(!queue.Produce(NowMs, 1000));

		queue.CommitResetStreams();

		auto after = queue.Produce(NowMs, 1000);

		// The held back message is the first after the reset, so it takes sequence number and
		// message id 0.
		REQUIRE(after->data.GetStreamId() == 1);
		REQUIRE(after->data.GetStreamSequenceNumber() == 0);
		REQUIRE(after->data.GetMessageId() == 0);
	}

	SECTION("commit restarts numbering on the reset stream only; rollback continues it")
	{
		// Both outcomes run the same steps on a fresh queue, so the only difference between the
		// passes is how the request ends.
		for (const bool commit : { true, false })
		{
			RoundRobinSendQueue q(listener, Mtu, DefaultPriority, 0, 500);

			q.AddMessage(NowMs, MakeMessage(1, 10), {});
			q.AddMessage(NowMs, MakeMessage(2, 10), {});
			q.AddMessage(NowMs, MakeMessage(1, 10), {});
			q.AddMessage(NowMs, MakeMessage(2, 10), {});

			std::vector<uint32_t> outgoingIds;

			for (int i = 0; i < 4; ++i)
			{
				outgoingIds.push_back(q.Produce(NowMs, 1000)->outgoingMessageId);
			}

			// These ids are counted over the whole queue, not per stream, unlike the stream
			// sequence numbers checked below.
			REQUIRE(outgoingIds == std::vector<uint32_t>{ 0, 1, 2, 3 });

			q.PrepareResetStream(1);
			REQUIRE(q.GetStreamsReadyToBeReset() == std::vector<uint16_t>{ 1 });

			if (commit)
			{
				q.CommitResetStreams();
			}
			else
			{
				q.RollbackResetStreams();
			}

			q.AddMessage(NowMs, MakeMessage(1, 10), {});
			q.AddMessage(NowMs, MakeMessage(2, 10), {});

			auto s1 = q.Produce(NowMs, 1000);
			auto s2 = q.Produce(NowMs, 1000);

			REQUIRE(s1->data.GetStreamId() == 1);
			// Stream 1 has used 0 and 1. A commit starts again at 0, and a rollback goes on with
			// 2, since the numbering was not reset.
			REQUIRE(s1->data.GetStreamSequenceNumber() == (commit ? 0 : 2));
			// The queue-wide id goes on in both cases, so it stays unique across a reset.
			REQUIRE(s1->outgoingMessageId == 4);
			REQUIRE(s2->data.GetStreamSequenceNumber() == 2);
		}
	}

	SECTION("unordered messages take no SSN")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 10), Unordered());
		queue.AddMessage(NowMs, MakeMessage(1, 10), {});
		queue.AddMessage(NowMs, MakeMessage(1, 10), Unordered());

		auto a = queue.Produce(NowMs, 1000);
		auto b = queue.Produce(NowMs, 1000);
		auto c = queue.Produce(NowMs, 1000);

		// The unordered message before it used no sequence number, so the ordered one is still the
		// first.
		REQUIRE(b->data.GetStreamSequenceNumber() == 0);
		// Ordered and unordered messages have separate message id counters: a and c take 0 and 1
		// in one, b takes 0 in the other.
		REQUIRE(a->data.GetMessageId() == 0);
		REQUIRE(b->data.GetMessageId() == 0);
		REQUIRE(c->data.GetMessageId() == 1);
	}

	SECTION("without interleaving, whole messages in turn over four streams")
	{
		// Stream s gets messages of 2s - 1 and 2s bytes, for example 5 and 6 on stream 3. No two
		// sizes are equal, so the size alone tells which message came out.
		for (uint16_t s = 1; s <= 4; ++s)
		{
			queue.AddMessage(NowMs, MakeMessage(s, 2 * s - 1), {});
			queue.AddMessage(NowMs, MakeMessage(s, 2 * s), {});
		}

		const std::vector<std::pair<uint16_t, size_t>> expected{ { 1, 1 }, { 2, 3 }, { 3, 5 }, { 4, 7 },
			                                                       { 1, 2 }, { 2, 4 }, { 3, 6 }, { 4, 8 } };

		REQUIRE(ProduceAll(queue, 1000) == expected);
	}

	SECTION("small fragments of one message all come before the next stream's turn")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 4), {});
		queue.AddMessage(NowMs, MakeMessage(2, 4), {});

		const std::vector<std::pair<uint16_t, size_t>> expected{
			{ 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 2, 1 }, { 2, 1 }, { 2, 1 }, { 2, 1 }
		};

		// With one byte per fragment each message needs four calls, and the turn may only pass on
		// after the fourth: without interleaving, fragments of two messages must not mix.
		REQUIRE(ProduceAll(queue, 1) == expected);
	}

	SECTION("a partly sent message keeps its stream's turn when another stream gets data")
	{
		queue.AddMessage(NowMs, MakeMessage(5, 1), {});
		REQUIRE(queue.Produce(NowMs, 100)->data.GetStreamId() == 5);
		queue.AddMessage(NowMs, MakeMessage(1, 200), {});
		// Half of the 200 bytes is out. Stream 6 gets data only after that, and must wait for the
		// other half.
		REQUIRE(queue.Produce(NowMs, 100)->data.GetStreamId() == 1);
		queue.AddMessage(NowMs, MakeMessage(6, 1), {});
		REQUIRE(ProduceAll(queue, 100) == std::vector<std::pair<uint16_t, size_t>>{ { 1, 100 }, { 6, 1 } });
	}

	SECTION("with interleaving, higher priorities get their data out first")
	{
		queue.EnableMessageInterleaving(true);
		queue.SetStreamPriority(1, 10);
		queue.SetStreamPriority(2, 20);
		queue.SetStreamPriority(3, 30);
		// Added from the lowest priority to the highest, so that serving the streams in the order
		// they arrived would fail the check.
		queue.AddMessage(NowMs, MakeMessage(1, 40), {});
		queue.AddMessage(NowMs, MakeMessage(2, 20), {});
		queue.AddMessage(NowMs, MakeMessage(3, 10), {});

		const std::vector<std::pair<uint16_t, size_t>> expected{ { 3, 10 }, { 2, 10 }, { 2, 10 }, { 1, 10 },
			                                                       { 1, 10 }, { 1, 10 }, { 1, 10 } };

		REQUIRE(ProduceAll(queue, 10) == expected);
	}

	SECTION("stream buffered-amount-low events")
	{
		// The stream holds nothing and the amount has not dropped, so setting a threshold of 0
		// raises no event.
		queue.SetStreamBufferedAmountLowThreshold(1, 0);
		REQUIRE(!listener.HasOnStreamBufferedAmountLowBeenCalledWithStreamId(1));

		queue.AddMessage(NowMs, MakeMessage(1, 10), {});
		queue.Produce(NowMs, 1000);
		REQUIRE(listener.CountOnStreamBufferedAmountLowCallsWithStreamId(1) == 1);

		queue.AddMessage(NowMs, MakeMessage(1, 10), {});
		queue.Produce(NowMs, 1000);
		REQUIRE(listener.CountOnStreamBufferedAmountLowCallsWithStreamId(1) == 2);

		// Threshold 700 over 1000 bytes produced 100 at a time: one event, at
		// 700.
		queue.SetStreamBufferedAmountLowThreshold(2, 700);
		queue.AddMessage(NowMs, MakeMessage(2, 1000), {});

		for (int i = 0; i < 4; ++i)
		{
			queue.Produce(NowMs, 100);
			// The amounts after the calls are 900, 800, 700 and 600. The event comes at i = 2,
			// when the threshold is reached and not only when it is passed, and 600 does not
			// repeat it.
			REQUIRE(listener.CountOnStreamBufferedAmountLowCallsWithStreamId(2) == (i < 2 ? 0 : 1));
		}

		// Raising the threshold to the buffered amount fires once.
		queue.SetStreamBufferedAmountLowThreshold(2, 600);
		// The amount of 600 was already low under the old threshold of 700, so no new event comes
		// here.
		REQUIRE(listener.CountOnStreamBufferedAmountLowCallsWithStreamId(2) == 1);
		// With a threshold of 0 the 600 bytes count as above it again, which lets the next line
		// fire by raising it to 600.
		queue.SetStreamBufferedAmountLowThreshold(2, 0);
		queue.SetStreamBufferedAmountLowThreshold(2, 600);
		REQUIRE(listener.CountOnStreamBufferedAmountLowCallsWithStreamId(2) == 2);
	}

	SECTION("total buffered-amount-low event fires once, on the crossing")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 400), {});
		queue.AddMessage(NowMs, MakeMessage(1, 400), {});
		REQUIRE(listener.CountOnTotalBufferedAmountLowCalls() == 0);

		// The total falls from 800 to 400 here and then to 0. Only the first fall crosses the
		// threshold; the second starts below it.
		queue.Produce(NowMs, 1000);
		REQUIRE(listener.CountOnTotalBufferedAmountLowCalls() == 1);
		queue.Produce(NowMs, 1000);
		REQUIRE(listener.CountOnTotalBufferedAmountLowCalls() == 1);
	}

	SECTION("priorities: defaults until set")
	{
		REQUIRE(queue.GetStreamPriority(1) == DefaultPriority);
		queue.SetStreamPriority(1, 42);
		REQUIRE(queue.GetStreamPriority(1) == 42);
		REQUIRE(queue.GetStreamPriority(2) == DefaultPriority);
	}

	SECTION("streams with a reset asked: draining, ready or in flight, until committed, rolled back or reset")
	{
		using Streams = std::vector<uint16_t>;

		// Stream 3 is in a request, stream 2 waits behind it with nothing to
		// send, stream 1 drains a started message, stream 4 is left alone.
		queue.AddMessage(NowMs, MakeMessage(1, 20), {});
		queue.AddMessage(NowMs, MakeMessage(4, 20), {});
		// 8 of the 20 bytes are sent, so stream 1 has to drain before it can join a request.
		REQUIRE(queue.Produce(NowMs, 8)->data.GetStreamId() == 1);

		queue.PrepareResetStream(3);
		REQUIRE(queue.GetStreamsReadyToBeReset() == Streams{ 3 });
		queue.PrepareResetStream(2);
		queue.PrepareResetStream(1);

		// Listed in ascending order, though asked as 3, 2, 1, and whatever stage each stream has
		// reached.
		REQUIRE(queue.GetStreamsWithResetAsked() == Streams{ 1, 2, 3 });

		// Only stream 3 was taken into the request. Streams 1 and 2 were asked later and have to
		// survive the commit.
		queue.CommitResetStreams();
		REQUIRE(queue.GetStreamsWithResetAsked() == Streams{ 1, 2 });

		// Stream 1 drains and joins stream 2 in the next request, which fails.
		ProduceAll(queue, 8);

		// ProduceAll sent the remaining 12 bytes of stream 1, so both waiting streams are now
		// ready and go into one request.
		REQUIRE(queue.GetStreamsReadyToBeReset() == Streams{ 1, 2 });
		REQUIRE(queue.GetStreamsWithResetAsked() == Streams{ 1, 2 });
		queue.RollbackResetStreams();
		REQUIRE(queue.GetStreamsWithResetAsked().empty());

		// A restart's Reset() forgets what is asked at any stage.
		queue.AddMessage(NowMs, MakeMessage(5, 20), {});
		REQUIRE(queue.Produce(NowMs, 8)->data.GetStreamId() == 5);
		queue.PrepareResetStream(5);
		queue.PrepareResetStream(6);
		// Two stages at once: stream 5 is still draining and stream 6 is ready but not yet in a
		// request.
		REQUIRE(queue.GetStreamsWithResetAsked() == Streams{ 5, 6 });
		queue.Reset();
		REQUIRE(queue.GetStreamsWithResetAsked().empty());
	}

	SECTION("a peer restart makes a partly sent message start over")
	{
		queue.AddMessage(NowMs, MakeMessage(1, 20), {});
		queue.Produce(NowMs, 8);
		REQUIRE(queue.GetTotalBufferedAmount() == 12);

		queue.Reset();
		// The 8 bytes already sent count as buffered again, since the whole message will be sent
		// anew.
		REQUIRE(queue.GetTotalBufferedAmount() == 20);

		auto again = queue.Produce(NowMs, 1000);

		REQUIRE(again->data.IsBeginning());
		REQUIRE(again->data.GetPayloadLength() == 20);
		REQUIRE(again->data.GetMessageId() == 0);
	}

	SECTION("discarding all at a close ends every queued message, partly sent or not, and leaves the streams as new")
	{
		using Kind   = mocks::RTC::SCTP::MockAssociationListener::LifecycleEventKind;
		using Events = std::vector<mocks::RTC::SCTP::MockAssociationListener::LifecycleEvent>;

		// Stream 1: a partly sent message (10) with one queued behind it (11)
		// and one without an id; stream 2: a queued one (12); stream 3 paused
		// for a reset, with a message held back (13).
		queue.AddMessage(NowMs, MakeMessage(1, 20), WithLifecycleId(10));
		queue.AddMessage(NowMs, MakeMessage(1, 20), WithLifecycleId(11));
		queue.AddMessage(NowMs, MakeMessage(1, 20), {});
		queue.AddMessage(NowMs, MakeMessage(2, 20), WithLifecycleId(12));
		REQUIRE(queue.Produce(NowMs, 8)->data.GetStreamId() == 1);
		// Paused before its message is added. Asked afterwards, the reset would have dropped that
		// message at once as unstarted.
		queue.PrepareResetStream(3);
		queue.AddMessage(NowMs, MakeMessage(3, 20), WithLifecycleId(13));
		// 12 left of the started message, 20 + 20 behind it on stream 1, and 20 each on streams 2
		// and 3.
		REQUIRE(queue.GetTotalBufferedAmount() == 92);

		queue.DiscardAll();

		// Each message with an id gets its expired event directly followed by its end event,
		// stream by stream. The message without an id leaves no trace here.
		REQUIRE(
		  listener.GetLifecycleEvents() ==
		  Events{ { 10, Kind::EXPIRED }, { 10, Kind::END }, { 11, Kind::EXPIRED }, { 11, Kind::END },
		          { 12, Kind::EXPIRED }, { 12, Kind::END }, { 13, Kind::EXPIRED }, { 13, Kind::END } });
		REQUIRE(queue.IsEmpty());

		for (const uint16_t streamId : { 1, 2, 3 })
		{
			INFO("stream " << streamId);
			REQUIRE(queue.GetStreamBufferedAmount(streamId) == 0);
			// One event per stream, although stream 1 lost three messages.
			REQUIRE(listener.CountOnStreamBufferedAmountLowCallsWithStreamId(streamId) == 1);
		}

		REQUIRE(queue.GetStreamsWithResetAsked().empty());
		REQUIRE(!queue.HasStreamsReadyToBeReset());
		REQUIRE(!queue.Produce(NowMs, 1000));

		// Nothing of the old numbering or of the partly sent message is left.
		queue.AddMessage(NowMs, MakeMessage(1, 20), {});
		queue.AddMessage(NowMs, MakeMessage(3, 20), {});

		const auto first  = queue.Produce(NowMs, 1000);
		const auto second = queue.Produce(NowMs, 1000);

		REQUIRE(first->data.IsBeginning());
		REQUIRE(first->data.GetPayloadLength() == 20);

		// Iterates over pointers so that the two results are not copied.
		for (const auto* data : { &first, &second })
		{
			REQUIRE((*data)->data.GetMessageId() == 0);
			REQUIRE((*data)->data.GetStreamSequenceNumber() == 0);
		}

		// Compared as a set, because which of the two streams goes first is not part of what is
		// checked.
		REQUIRE(
		  std::set<uint16_t>{ first->data.GetStreamId(), second->data.GetStreamId() } == std::set<uint16_t>{ 1, 3 });
		// Still the four pairs from above: the new messages have no lifecycle id and add no
		// events.
		REQUIRE(listener.GetLifecycleEvents().size() == 8);
	}
}

SCENARIO("SCTP round-robin send queue, streams finishing a started message before their reset", "[sctp][sendqueue]")
{
	using Fragments = std::vector<std::pair<uint16_t, size_t>>;
	using Streams   = std::vector<uint16_t>;
	using Bytes     = std::map<uint16_t, uint64_t>;

	mocks::RTC::SCTP::MockAssociationListener listener;

	// Every message is larger than one fragment's worth of scheduling, so
	// each stream that produced its first 8 bytes goes behind the ones that
	// did not: the starts below take the streams in the order given.
	constexpr size_t MessageSize{ 2000 };
	// Starting a message this way leaves 1992 bytes of it, which later come out as 1000 and 992.
	constexpr uint64_t StartSize{ 8 };

	// Produces from the streams finishing before their reset until none
	// gives more, checking after each fragment that the queue still counts
	// a stream as finishing exactly while one of them has not ended.
	auto produceFinishing = [](RoundRobinSendQueue& queue, std::set<uint16_t> unfinished)
	{
		Fragments fragments;

		// The bound ends the test with a failed comparison, instead of a hang, if the queue kept
		// on producing.
		for (int i = 0; i < 20; ++i)
		{
			auto data = queue.ProduceFromStreamsFinishingBeforeReset(NowMs, 1000);

			if (!data)
			{
				break;
			}

			fragments.emplace_back(data->data.GetStreamId(), data->data.GetPayloadLength());

			if (data->data.IsEnd())
			{
				// The set is the lambda's own copy, so the caller's set of unfinished streams is
				// not changed.
				unfinished.erase(data->data.GetStreamId());
			}

			INFO("after fragment " << i << " of stream " << data->data.GetStreamId());
			// A CHECK lets the run go on after a mismatch, so the remaining fragments are still
			// collected and compared.
			CHECK(queue.HasStreamsFinishingBeforeReset() == !unfinished.empty());
		}

		return fragments;
	};

	auto produceAllBytes = [](RoundRobinSendQueue& queue)
	{
		Bytes bytes;

		for (int i = 0; i < 100; ++i)
		{
			auto data = queue.Produce(NowMs, 1000);

			if (!data)
			{
				break;
			}

			// Summed per stream, so the result does not depend on how the streams take turns.
			bytes[data->data.GetStreamId()] += data->data.GetPayloadLength();
		}

		return bytes;
	};

	SECTION("counted while they finish, alone to produce meanwhile, ready once done; the other streams untouched")
	{
		struct Row
		{
			const char* what;
			bool interleaving;
			// Streams whose message starts, in this order, and streams given a
			// message afterwards.
			Streams started;
			// Given their message only after the starts, so they cannot take a turn meant for a
			// started stream.
			Streams others;
			// Asked in this order; stream 5 has nothing queued, so it is ready at
			// once and never finishing.
			Streams resets;
			// In turn order, not in the order of asking: the last row asks for 3 before 2 and
			// still gets 2 first.
			Fragments finishing;
			// What the other streams produce afterwards.
			Bytes rest;
		};

		const std::vector<Row> rows{
			{ "DATA: the one stream with its message started",
			  false,
			  { 2 },
			  { 1, 3 },
			  { 2, 5 },
			  { { 2, 1000 }, { 2, 992 } },
			  { { 1, 2000 }, { 3, 2000 } } },
			{ "I-DATA: one of three streams with a message started",
			  true,
			  { 1, 2, 3 },
			  { 4 },
			  { 2, 5 },
			  { { 2, 1000 }, { 2, 992 } },
			  { { 1, 1992 }, { 3, 1992 }, { 4, 2000 } } },
			{ "I-DATA: two of three streams with a message started",
			  true,
			  { 1, 2, 3 },
			  { 4 },
			  { 3, 2, 5 },
			  { { 2, 1000 }, { 3, 1000 }, { 2, 992 }, { 3, 992 } },
			  { { 1, 1992 }, { 4, 2000 } } },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			RoundRobinSendQueue queue(listener, Mtu, DefaultPriority, 0, 0);

			queue.EnableMessageInterleaving(row.interleaving);

			for (const auto streamId : row.started)
			{
				queue.AddMessage(NowMs, MakeMessage(streamId, MessageSize), {});
			}

			for (const auto streamId : row.started)
			{
				// With interleaving every started stream has a message open at once. Without it
				// only one can, which is why the DATA row starts a single stream.
				REQUIRE(queue.Produce(NowMs, StartSize)->data.GetStreamId() == streamId);
			}

			for (const auto streamId : row.others)
			{
				queue.AddMessage(NowMs, MakeMessage(streamId, MessageSize), {});
			}

			// No reset asked: nothing finishes, nothing is produced.
			REQUIRE(!queue.HasStreamsFinishingBeforeReset());
			REQUIRE(!queue.ProduceFromStreamsFinishingBeforeReset(NowMs, 1000));

			Bytes buffered;
			std::set<uint16_t> unfinished;

			for (const auto streamId : row.resets)
			{
				queue.PrepareResetStream(streamId);

				// Stream 5 was not started, so it does not go into the set and must not count as
				// finishing.
				if (std::find(row.started.begin(), row.started.end(), streamId) != row.started.end())
				{
					unfinished.insert(streamId);
				}
			}

			// Read after the resets are asked and before anything is produced from the finishing
			// streams. Only the stream ids of the expected rest are used here.
			for (const auto& [streamId, bytes] : row.rest)
			{
				buffered[streamId] = queue.GetStreamBufferedAmount(streamId);
			}

			REQUIRE(queue.HasStreamsFinishingBeforeReset());
			// Stream 5 is ready already while others are still finishing, so both answers are true
			// at the same time.
			REQUIRE(queue.HasStreamsReadyToBeReset());

			REQUIRE(produceFinishing(queue, unfinished) == row.finishing);
			REQUIRE(!queue.HasStreamsFinishingBeforeReset());
			REQUIRE(!queue.ProduceFromStreamsFinishingBeforeReset(NowMs, 1000));

			// The others lost nothing while the finishing ones produced.
			for (const auto& [streamId, bytes] : buffered)
			{
				INFO("stream " << streamId);
				REQUIRE(queue.GetStreamBufferedAmount(streamId) == bytes);
			}

			// They produce the rest with Produce(); the reset streams nothing.
			REQUIRE(produceAllBytes(queue) == row.rest);

			Streams ready(row.resets);

			// The queue reports the streams in ascending order, while the row lists them as asked:
			// 3, 2, 5 becomes 2, 3, 5.
			std::sort(ready.begin(), ready.end());

			REQUIRE(queue.GetStreamsReadyToBeReset() == ready);
		}
	}

	SECTION("no longer counted once its message ends in any other way")
	{
		struct Row
		{
			const char* what;
			// Ends the started message of stream 1, which is the only stream with a reset asked.
			std::function<void(RoundRobinSendQueue& queue, uint32_t outgoingMessageId)> act;
			// True when the message ended but the reset is still wanted; false when the request
			// itself was forgotten along with it.
			bool readyAfter;
			Bytes rest;
		};

		const std::vector<Row> rows{
			{ "asked again, then produced to its end",
			  [&](RoundRobinSendQueue& queue, uint32_t /*outgoingMessageId*/)
			  {
				  // Asking twice must not count the stream twice, or it would still be reported as
				  // finishing after its message ended.
				  queue.PrepareResetStream(1);
				  REQUIRE(queue.HasStreamsFinishingBeforeReset());
				  REQUIRE(!queue.HasStreamsReadyToBeReset());
				  REQUIRE(produceFinishing(queue, { 1 }) == Fragments{ { 1, 1000 }, { 1, 992 } });
			  },
			  true,
			  { { 2, 20 } } },
			{ "its message discarded",
			  [](RoundRobinSendQueue& queue, uint32_t outgoingMessageId) { REQUIRE(queue.Discard(1, outgoingMessageId)); },
			  true,
			  { { 2, 20 } } },
			{ "a restart's Reset(): the message starts over",
			  [](RoundRobinSendQueue& queue, uint32_t /*outgoingMessageId*/) { queue.Reset(); },
			  false,
			  { { 1, 2000 }, { 2, 20 } } },
			{ "discarding all at a close",
			  [](RoundRobinSendQueue& queue, uint32_t /*outgoingMessageId*/) { queue.DiscardAll(); },
			  false,
			  {} },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			RoundRobinSendQueue queue(listener, Mtu, DefaultPriority, 0, 0);

			queue.AddMessage(NowMs, MakeMessage(1, MessageSize), {});

			// Kept for the row that discards: the message can only be named by the id its fragment
			// carried.
			const uint32_t outgoingMessageId = queue.Produce(NowMs, StartSize)->outgoingMessageId;

			// Stream 2 has no reset asked. Its 20 bytes show that ending stream 1's message leaves
			// other streams alone, except where everything is discarded.
			queue.AddMessage(NowMs, MakeMessage(2, 20), {});
			queue.PrepareResetStream(1);
			REQUIRE(queue.HasStreamsFinishingBeforeReset());

			row.act(queue, outgoingMessageId);

			REQUIRE(!queue.HasStreamsFinishingBeforeReset());
			REQUIRE(queue.HasStreamsReadyToBeReset() == row.readyAfter);
			REQUIRE(!queue.ProduceFromStreamsFinishingBeforeReset(NowMs, 1000));
			// After a Reset() stream 1 gives its full 2000 bytes and not 1992, since the 8 bytes
			// already sent are sent again.
			REQUIRE(produceAllBytes(queue) == row.rest);
		}
	}
}
