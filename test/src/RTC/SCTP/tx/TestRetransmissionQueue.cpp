/*
 * Drives a RetransmissionQueue through its send, acknowledge, loss and abandon paths and checks
 * chunk states, windows, counters and the T3-rtx timer after the steps. Data comes from handlers
 * scripted on a mock send queue, is pulled out with GetChunksToSend or GetChunksForFastRetransmit,
 * and is then acknowledged by hand-built SACKs or declared lost by calling HandleT3RtxTimerExpiry
 * directly. Time is a plain number that the tests advance and that the mock timers read. Handlers
 * and discard expectations have to be registered before the call that uses them. The final
 * scenario replaces the mock send queue with a real one and adds a real receive side, joined by a
 * simulated lossy link.
 */
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/SCTP/IdleBackoffTimerListener.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include "mocks/RTC/SCTP/MockSendQueue.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <functional>
#include <memory>
#include <vector>

using RTC::SCTP::OutstandingData;
using RTC::SCTP::RetransmissionQueue;
using RTC::SCTP::SackChunk;
using RTC::SCTP::UserData;
using DataToSend = RTC::SCTP::SendQueueInterface::DataToSend;
using State      = OutstandingData::State;
using States     = std::vector<std::pair<uint32_t, State>>;

namespace
{
	// The first TSN handed out. The state list therefore starts with 9 as the cumulative ack, and
	// a gap block {2, 2} on a SACK for 9 means TSN 11 arrived while 10 did not.
	constexpr uint32_t InitialTsn{ 10 };
	// Far above the initial congestion window of 11910, so the peer's window limits sending only
	// in sections whose SACK lowers it.
	constexpr uint32_t Arwnd{ 100000 };
	constexpr uint16_t NoLimit{ RTC::SCTP::Types::MaxRetransmitsNoLimit };

	// Keeps what the queue reports so that a test can compare it afterwards. The queue holds a
	// pointer to it, so it must outlive the queue.
	class RecordingRetransmissionQueueListener : public RetransmissionQueue::Listener
	{
	public:
		void OnRetransmissionQueueNewRttMs(uint64_t rttMs) override
		{
			this->rtts.push_back(rttMs);
		}
		void OnRetransmissionQueueClearRetransmissionCounter() override
		{
			++this->clearCount;
		}

		std::vector<uint64_t> rtts;
		uint64_t clearCount{ 0 };
	};

	// A whole four-byte message (or a fragment with the given flags); a
	// producer honours the size it is given, so a larger payload is cut.
	mocks::RTC::SCTP::MockSendQueue::ProduceHandler Producer(
	  uint32_t outgoingMessageId,
	  uint16_t maxRetransmissions      = NoLimit,
	  std::vector<uint8_t> payload     = { 1, 2, 3, 4 },
	  bool beginning                   = true,
	  bool end                         = true,
	  uint16_t streamId                = 1,
	  uint32_t mid                     = 0,
	  bool unordered                   = false,
	  uint16_t ssn                     = 0,
	  std::optional<uint64_t> lifecycle = std::nullopt)
	{
		// Captures by value, so the handler stays usable after Producer returns and can be
		// installed as a default handler that runs many times.
		return [=](uint64_t /*nowMs*/, size_t maxSize) -> std::optional<DataToSend>
		{
			// UserData takes its payload by move; working on a copy leaves the captured bytes
			// intact for the next call.
			auto bytes = payload;

			// The payload goes whole or not at all: 1000 bytes against a maxSize of 984 give
			// nullopt, the same answer as having nothing to send.
			if (bytes.size() > maxSize)
			{
				return std::nullopt;
			}

			// UserData takes the SSN before the MID, while Producer takes the MID first and the
			// SSN near the end, so watch the order when adding arguments.
			DataToSend data(
			  outgoingMessageId, UserData(streamId, ssn, mid, 0, 53, std::move(bytes), beginning, end, unordered));

			data.maxRetransmissions = maxRetransmissions;
			data.lifecycleId        = lifecycle;

			return data;
		};
	}

	// The producer's fragments, with a lifetime ending at `expiresAtMs`.
	mocks::RTC::SCTP::MockSendQueue::ProduceHandler Expiring(
	  mocks::RTC::SCTP::MockSendQueue::ProduceHandler inner, uint64_t expiresAtMs)
	{
		// The lifetime is absolute, not counted from the moment of production. An empty answer
		// from the inner handler passes through untouched.
		return [inner = std::move(inner), expiresAtMs](uint64_t nowMs, size_t maxSize) -> std::optional<DataToSend>
		{
			auto data = inner(nowMs, maxSize);

			if (data.has_value())
			{
				data->expiresAtMs = expiresAtMs;
			}

			return data;
		};
	}

	// Holds a SACK together with the packet and buffer it is built in. The chunk pointer is not
	// owned here, so it must not be kept beyond this object. A temporary such as Sack(10) lives to
	// the end of the full expression, which covers the call it is passed to.
	struct Sack
	{
		// Blocks are offsets from the cumulative ack, not TSNs: Sack(9, { { 2, 4 } }) reports 11
		// to 13 as received and leaves 10 missing. The same TSN needs another offset once the
		// cumulative ack moves.
		Sack(uint32_t cumulativeTsnAck, std::vector<std::pair<uint16_t, uint16_t>> blocks = {}, uint32_t rwnd = Arwnd)
		{
			this->packet.reset(RTC::SCTP::Packet::Factory(this->buffer, sizeof(this->buffer)));
			this->chunk = this->packet->BuildChunkInPlace<SackChunk>();
			this->chunk->SetCumulativeTsnAck(cumulativeTsnAck);
			this->chunk->SetAdvertisedReceiverWindowCredit(rwnd);

			for (const auto& [start, end] : blocks)
			{
				this->chunk->AddAckBlock(start, end);
			}

			this->chunk->Consolidate();
		}

		uint8_t buffer[1200];
		std::unique_ptr<RTC::SCTP::Packet> packet;
		SackChunk* chunk{ nullptr };
	};

	// Owns everything a queue is given by pointer or reference, so it has to be declared before
	// the queue and outlive it. Loops that test several configurations build one per iteration, so
	// that timers, handlers and counters do not carry over.
	struct Fixture
	{
		Fixture()
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

			// This listener does not pass expiries on to a queue; tests call
			// HandleT3RtxTimerExpiry themselves at the moment they want a loss.
			timerOptions.listener              = &this->timerListener;
			timerOptions.label                 = "sctp-t3-rtx";
			timerOptions.baseTimeoutMs         = 500;
			timerOptions.useExponentialBackoff = true;
			this->t3RtxTimer.reset(this->shared.CreateBackoffTimer(timerOptions));
		}

		std::unique_ptr<RetransmissionQueue> Make(bool partialReliability = true, bool messageInterleaving = false)
		{
			return std::make_unique<RetransmissionQueue>(
			  &this->listener,
			  this->associationListener,
			  InitialTsn,
			  Arwnd,
			  this->sendQueue,
			  this->t3RtxTimer.get(),
			  this->options,
			  partialReliability,
			  messageInterleaving);
		}

		// Returns just the TSNs. A retransmitted chunk keeps its TSN, so getting 10 back a second
		// time means a copy went out, while new data shows up with a higher number.
		std::vector<uint32_t> Send(RetransmissionQueue& queue, uint64_t budget = 10000)
		{
			std::vector<uint32_t> tsns;

			for (const auto& [tsn, data] : queue.GetChunksToSend(this->nowMs, budget))
			{
				tsns.push_back(tsn);
			}

			return tsns;
		}

		// Queues n whole messages with the given limit.
		void Queue(size_t n, uint16_t maxRetransmissions = NoLimit)
		{
			// Message ids restart at 0 on each call, so a second call repeats them. Sections that
			// must tell one message from the rest give it an id outside this range, such as 42 or
			// 100.
			for (size_t i = 0; i < n; ++i)
			{
				this->sendQueue.AddProduceHandler(Producer(static_cast<uint32_t>(i), maxRetransmissions));
			}
		}

		bool HandleSack(RetransmissionQueue& queue, const Sack& sack)
		{
			return queue.HandleReceivedSackChunk(this->nowMs, sack.chunk);
		}

		// Starts well above zero, so a test can also set a time in the past, such as nowMs - 1,
		// without unsigned wrap.
		uint64_t nowMs{ 10000 };
		RTC::SCTP::SctpOptions options;
		RecordingRetransmissionQueueListener listener;
		mocks::RTC::SCTP::IdleBackoffTimerListener timerListener;
		mocks::RTC::SCTP::MockAssociationListener associationListener;
		mocks::RTC::SCTP::MockSendQueue sendQueue;
		// The clock reads nowMs through the captured this pointer, so raising nowMs moves the
		// timers' time as well. For the same reason a Fixture must not be copied or moved.
		mocks::MockShared shared{ [this]() { return this->nowMs; } };
		// Declared last so that it is destroyed first, while its listener and the shared object
		// that created it still exist.
		std::unique_ptr<BackoffTimerHandleInterface> t3RtxTimer;
	};
} // namespace

SCENARIO("SCTP retransmission queue", "[sctp][retransmissionqueue]")
{
	// Catch2 runs the scenario body again for each section, so each one starts with a new fixture.
	Fixture f;

	SECTION("initial state")
	{
		auto queue = f.Make();

		// Nothing has been sent, yet there is one entry: the TSN before the initial one counts as
		// acknowledged and anchors the list. Index 0 is thus the cumulative ack and index 1 the
		// first outstanding chunk.
		REQUIRE(queue->GetChunkStatesForTesting() == States{ { 9, State::ACKED } });
		REQUIRE(queue->GetUnackedItems() == 0);
		REQUIRE(queue->GetNextTsn().Wrap() == 10);
		REQUIRE(!queue->ShouldSendForwardTsn(f.nowMs));
		// Ten MTUs of 1191 bytes. Later sections build on this figure, for instance when they
		// expect half of it after a loss.
		REQUIRE(queue->GetCwnd() == 11910);
		REQUIRE(queue->GetRwnd() == Arwnd);
	}

	SECTION("send, acknowledge, RTT and timer")
	{
		auto queue = f.Make();

		f.Queue(1);
		REQUIRE(f.Send(*queue) == std::vector<uint32_t>{ 10 });
		REQUIRE(f.t3RtxTimer->IsRunning());
		// In-flight bytes count the serialized chunk: a 16-byte DATA header plus 4 bytes of
		// payload.
		REQUIRE(queue->GetUnackedPacketBytes() == 20);

		f.nowMs += 123;
		REQUIRE(f.HandleSack(*queue, Sack(10)));
		// The sample is the time between sending TSN 10 and its SACK. The chunk went out once, so
		// there is no doubt about which copy was acknowledged.
		REQUIRE(f.listener.rtts == std::vector<uint64_t>{ 123 });
		REQUIRE(f.listener.clearCount == 1);
		// Nothing is outstanding any more, so there is nothing left for the timer to guard.
		REQUIRE(!f.t3RtxTimer->IsRunning());
		REQUIRE(queue->GetChunkStatesForTesting() == States{ { 10, State::ACKED } });
	}

	SECTION("SACK validity")
	{
		auto queue = f.Make();

		// The cumulative ack may lie between the last one accepted (9) and the highest TSN sent. 8
		// is older than that, and 10 has not been sent yet.
		REQUIRE(!queue->IsSackChunkValid(Sack(8).chunk));
		REQUIRE(queue->IsSackChunkValid(Sack(9).chunk));
		REQUIRE(!queue->IsSackChunkValid(Sack(10).chunk));

		f.Queue(8);
		f.Send(*queue);

		for (uint32_t cum = 10; cum <= 17; ++cum)
		{
			REQUIRE(queue->IsSackChunkValid(Sack(cum).chunk));
		}

		REQUIRE(!queue->IsSackChunkValid(Sack(18).chunk));
		// The block's upper end is bounded too: 9 + 8 is TSN 17, the last one sent, while 9 + 9
		// would acknowledge 18, which does not exist yet.
		REQUIRE(queue->IsSackChunkValid(Sack(9, { { 2, 8 } }).chunk));
		REQUIRE(!queue->IsSackChunkValid(Sack(9, { { 2, 9 } }).chunk));

		// Gap blocks alone never move the cumulative ack.
		REQUIRE(f.HandleSack(*queue, Sack(9, { { 2, 4 } })));
		REQUIRE(queue->GetChunkStatesForTesting()[0] == std::pair<uint32_t, State>{ 9, State::ACKED });
	}

	SECTION("three miss indications: fast retransmission restarts T3-rtx for the earliest chunk")
	{
		auto queue = f.Make();

		f.Queue(8);
		REQUIRE(f.Send(*queue).size() == 8);

		// Each SACK newly acknowledges one TSN above the gap (11, then 12, then 13), which gives
		// TSN 10 one miss indication per SACK. Repeating the same block would bring no new
		// acknowledgement.
		f.HandleSack(*queue, Sack(9, { { 2, 2 } }));
		f.HandleSack(*queue, Sack(9, { { 2, 3 } }));
		f.HandleSack(*queue, Sack(9, { { 2, 4 } }));
		REQUIRE(queue->IsInFastRecovery());
		REQUIRE(queue->GetSsthresh() == 11910 / 2);
		REQUIRE(queue->GetCwnd() == 11910 / 2);

		// Taken before the clock moves, so that a restart with the same timeout shows up below as
		// exactly 100 ms more.
		const auto expiry = static_cast<mocks::MockBackoffTimerHandle*>(f.t3RtxTimer.get())->GetNextExpirationMs();

		f.nowMs += 100;

		// Chunks marked for fast retransmission are collected by this call and not by
		// GetChunksToSend. TSN 10 is the earliest outstanding chunk, which is what makes the timer
		// restart.
		const auto chunks = queue->GetChunksForFastRetransmit(f.nowMs, 10000);

		REQUIRE(chunks.size() == 1);
		REQUIRE(chunks[0].first == 10);
		REQUIRE(
		  static_cast<mocks::MockBackoffTimerHandle*>(f.t3RtxTimer.get())->GetNextExpirationMs() == expiry + 100);
		REQUIRE(queue->GetRtxPacketsCount() == 1);
		// Counted as serialized, 16 + 4 bytes, not as payload.
		REQUIRE(queue->GetRtxBytesCount() == 20);
	}

	SECTION("T3-rtx expiry: retransmission with a one-MTU window")
	{
		auto queue = f.Make();

		f.Queue(1);
		f.Send(*queue);
		queue->HandleT3RtxTimerExpiry();

		REQUIRE(queue->GetCwnd() == 1191);
		// max(old cwnd / 2, 4 MTUs).
		REQUIRE(queue->GetSsthresh() == 11910 / 2);
		// Index 0 is the cumulative ack (9), so index 1 is TSN 10.
		REQUIRE(queue->GetChunkStatesForTesting()[1].second == State::TO_BE_RETRANSMITTED);
		REQUIRE(f.Send(*queue) == std::vector<uint32_t>{ 10 });
		REQUIRE(queue->GetRtxPacketsCount() == 1);
	}

	SECTION("limits and lifetimes only with partial reliability")
	{
		for (const bool partialReliability : { false, true })
		{
			Fixture g;
			auto queue = g.Make(partialReliability);

			// A limit of 0 allows no retransmission, so the first loss is enough to abandon the
			// message. Without partial reliability the limit is ignored and the chunk is marked to
			// go again.
			g.Queue(1, 0);
			g.Send(*queue);

			if (partialReliability)
			{
				// When the queue abandons a message it tells the send queue to discard the rest of
				// it, here stream 1, message 0. Without partial reliability no such call is
				// expected.
				g.sendQueue.AddDiscardExpectation({ 1, 0, false });
			}

			queue->HandleT3RtxTimerExpiry();

			REQUIRE(
			  queue->GetChunkStatesForTesting()[1].second ==
			  (partialReliability ? State::ABANDONED : State::TO_BE_RETRANSMITTED));
			REQUIRE(queue->ShouldSendForwardTsn(g.nowMs) == partialReliability);
			REQUIRE(g.sendQueue.VerifyExpectations().first);
		}
	}

	SECTION("a limit of n retransmissions allows exactly n")
	{
		auto queue = f.Make();

		f.Queue(1, 2);
		f.Send(*queue);

		// The original and two copies make three transmissions. Both expiries in the loop use up
		// one retransmission, so the third expiry finds the limit spent and abandons the message.
		for (int i = 0; i < 2; ++i)
		{
			queue->HandleT3RtxTimerExpiry();
			REQUIRE(f.Send(*queue) == std::vector<uint32_t>{ 10 });
		}

		f.sendQueue.AddDiscardExpectation({ 1, 0, false });
		queue->HandleT3RtxTimerExpiry();
		REQUIRE(f.Send(*queue).empty());
		REQUIRE(queue->ShouldSendForwardTsn(f.nowMs));
	}

	SECTION("FORWARD-TSN and I-FORWARD-TSN carry the abandoned messages")
	{
		for (const bool interleaving : { false, true })
		{
			Fixture g;
			auto queue = g.Make(true, interleaving);

			// TSN 10 is only the beginning of ordered message 42 on stream 1, its end still
			// unsent; TSN 11 is the whole unordered message 43 on stream 2. Neither may be
			// retransmitted.
			g.sendQueue.AddProduceHandler(Producer(42, 0, { 1, 2, 3, 4 }, true, false, 1, 42, false, 42));
			g.sendQueue.AddProduceHandler(Producer(43, 0, { 5, 6, 7, 8 }, true, true, 2, 7, true, 0));
			g.Send(*queue);

			// The last value is the send queue's answer on whether part of the message was still
			// unsent. True for 42 makes the queue add a placeholder TSN for the missing end; 43
			// went out whole and needs none.
			g.sendQueue.AddDiscardExpectation({ 1, 42, true });
			g.sendQueue.AddDiscardExpectation({ 2, 43, false });
			queue->HandleT3RtxTimerExpiry();
			REQUIRE(g.sendQueue.VerifyExpectations().first);
			REQUIRE(queue->ShouldSendForwardTsn(g.nowMs));

			// Declared before the packet built over it, so it is destroyed after it.
			uint8_t buffer[1200];
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));
			const RTC::SCTP::AnyForwardTsnChunk* chunk;

			if (interleaving)
			{
				chunk = queue->GetOutstandingData().AddIForwardTsn(packet.get());
			}
			else
			{
				chunk = queue->GetOutstandingData().AddForwardTsn(packet.get());
			}

			// TSN 12 is the placeholder of message 42's unsent end.
			REQUIRE(chunk->GetNewCumulativeTsn() == 12);

			using Skipped = RTC::SCTP::AnyForwardTsnChunk::SkippedStream;

			// I-FORWARD-TSN names a skipped message by stream, unordered flag and MID, so both
			// messages appear. FORWARD-TSN names a stream and an SSN, which an unordered message
			// does not have, so only stream 1 is listed and message 43 is covered by the
			// cumulative TSN alone.
			if (interleaving)
			{
				REQUIRE(chunk->GetSkippedStreams() == std::vector<Skipped>{ Skipped(false, 1, 42), Skipped(true, 2, 7) });
			}
			else
			{
				REQUIRE(chunk->GetSkippedStreams() == std::vector<Skipped>{ Skipped(1, 42) });
			}
		}
	}

	SECTION("congestion window grows in slow start by what was acked")
	{
		auto queue = f.Make();

		// 1100 bytes of payload serialize to 1116, so a budget of 1188 takes one chunk and not
		// two.
		f.sendQueue.SetDefaultProduceHandler(Producer(1, NoLimit, std::vector<uint8_t>(1100)));

		// One packet (MTU-sized budget) at a time, ten of them fill the window.
		for (int i = 0; i < 10; ++i)
		{
			REQUIRE(f.Send(*queue, 1188).size() == 1);
		}

		// Ten chunks take 11160 of the 11910 bytes, and the 750 left are too few for another 1116.
		REQUIRE(f.Send(*queue, 1188).empty());
		REQUIRE(queue->GetUnackedPacketBytes() == 11160);

		f.HandleSack(*queue, Sack(10));
		// The window was in use and is below the slow start threshold, so it grows by the one
		// acknowledged chunk, from 11910 to 13026.
		REQUIRE(queue->GetCwnd() == 11910 + 1116);
	}

	SECTION("with nothing in flight one packet always goes; with data in flight the peer's window bounds it")
	{
		auto queue = f.Make();

		f.Queue(1);
		f.Send(*queue);
		// Acknowledges everything and closes the peer's window at once, leaving nothing in flight.
		// That is the case in which one packet may still go, so that a later SACK can report the
		// window open again.
		f.HandleSack(*queue, Sack(10, {}, 0));
		REQUIRE(queue->GetRwnd() == 0);

		f.sendQueue.SetDefaultProduceHandler(Producer(1, NoLimit, std::vector<uint8_t>(1000)));
		REQUIRE(f.Send(*queue).size() == 1);
		REQUIRE(f.Send(*queue).empty());
	}

	SECTION("cwnd recovers when acking")
	{
		auto queue = f.Make();

		// 1000 bytes of payload: 1016 serialized.
		f.sendQueue.SetDefaultProduceHandler(Producer(0, NoLimit, std::vector<uint8_t>(1000)));
		// Room for one serialized chunk of 1016 bytes but not for two, which makes the congestion
		// window the limit instead of the 1500-byte budget.
		queue->SetCwndForTesting(1200);
		REQUIRE(queue->GetCwnd() == 1200);

		// The window holds one chunk, whatever the budget.
		REQUIRE(f.Send(*queue, 1500) == std::vector<uint32_t>{ 10 });
		REQUIRE(f.Send(*queue, 1500).empty());
		REQUIRE(queue->GetUnackedPacketBytes() == 1016);

		// Slow start (1200 is far below the 100000 threshold) and the window
		// was used: it grows by all 1016 acked bytes, less than one MTU.
		f.HandleSack(*queue, Sack(10));
		REQUIRE(queue->GetCwnd() == 1200 + 1016);

		// Now two chunks fit in flight (one at a time: with nothing in flight
		// the first call is held to one MTU).
		REQUIRE(f.Send(*queue, 1500) == std::vector<uint32_t>{ 11 });
		REQUIRE(f.Send(*queue, 1500) == std::vector<uint32_t>{ 12 });
		// Two chunks take 2032 of the 2216 bytes, leaving 184.
		REQUIRE(f.Send(*queue, 1500).empty());
	}

	SECTION("can always send one packet")
	{
		auto queue = f.Make();
		// MTU 1191 rounded down to a multiple of 4.
		const uint64_t mtu{ 1188 };

		// Five fragments of one message, 1088 bytes each (1104 serialized):
		// two never fit in one packet. A fragment stays queued while the room
		// asked for is too small.
		uint32_t fsn{ 0 };

		// The counter is captured by reference because it carries the position in the message from
		// one call to the next; it has to outlive the queue's use of this handler.
		f.sendQueue.SetDefaultProduceHandler(
		  [&fsn, mtu](uint64_t /*nowMs*/, size_t maxSize) -> std::optional<DataToSend>
		  {
			  // Returning before the counter moves is what keeps a fragment queued. After the
			  // fifth fragment the message is used up and the handler stays empty.
			  if (fsn == 5 || maxSize < mtu - 100)
			  {
				  return std::nullopt;
			  }

			  const bool beginning = fsn == 0;
			  const bool end       = fsn == 4;

			  ++fsn;

			  return DataToSend(
			    0, UserData(1, 0, 0, 0, 53, std::vector<uint8_t>(mtu - 100), beginning, end, false));
		  });

		// With nothing in flight the budget is one MTU, then the windows allow
		// the rest.
		REQUIRE(f.Send(*queue, 5 * mtu) == std::vector<uint32_t>{ 10 });
		// Four chunks of 1104 bytes make 4416, within both the 5940-byte budget and what is left
		// of the congestion window.
		REQUIRE(f.Send(*queue, 5 * mtu) == std::vector<uint32_t>{ 11, 12, 13, 14 });

		// TSN 12 is acked and the peer's window is closed; T3-rtx then takes
		// everything out of flight.
		f.HandleSack(*queue, Sack(9, { { 3, 3 } }, 0));
		queue->HandleT3RtxTimerExpiry();
		REQUIRE(queue->GetCwnd() == 1191);
		REQUIRE(
		  queue->GetChunkStatesForTesting() == States{ { 9, State::ACKED },
		                                               { 10, State::TO_BE_RETRANSMITTED },
		                                               { 11, State::TO_BE_RETRANSMITTED },
		                                               { 12, State::ACKED },
		                                               { 13, State::TO_BE_RETRANSMITTED },
		                                               { 14, State::TO_BE_RETRANSMITTED } });

		// A zero window does not hold back the one packet while nothing is in
		// flight, retransmissions included; it does hold back a second one.
		REQUIRE(f.Send(*queue, mtu) == std::vector<uint32_t>{ 10 });
		REQUIRE(f.Send(*queue, mtu).empty());
		// Repeats what is already known: TSN 12 was acknowledged before and 10 is still in flight,
		// so the closed window keeps blocking.
		f.HandleSack(*queue, Sack(9, { { 3, 3 } }, 0));
		REQUIRE(f.Send(*queue, mtu).empty());

		// The block still means TSN 12, now at offset 2 because the cumulative ack moved to 10.
		// With 10 acknowledged nothing is in flight, and the next single packet may go.
		f.HandleSack(*queue, Sack(10, { { 2, 2 } }, 0));
		REQUIRE(f.Send(*queue, mtu) == std::vector<uint32_t>{ 11 });
		REQUIRE(f.Send(*queue, mtu).empty());

		// The window opens again.
		f.HandleSack(*queue, Sack(12, {}, 5 * mtu));
		REQUIRE(f.Send(*queue, mtu) == std::vector<uint32_t>{ 13 });
		// 13 and 14 together take 2208 bytes, more than the one-MTU window left by T3-rtx; the
		// acknowledgements of 10 and 11 have grown it since.
		REQUIRE(f.Send(*queue, mtu) == std::vector<uint32_t>{ 14 });
		REQUIRE(f.Send(*queue, mtu).empty());
	}

	SECTION("receiver window follows the SACK and the unacked payload")
	{
		auto queue = f.Make();

		f.Queue(3);
		f.Send(*queue);
		// The peer's window is charged with payload only, 3 x 4 bytes, unlike the in-flight count,
		// which includes chunk headers.
		REQUIRE(queue->GetRwnd() == Arwnd - 12);

		f.HandleSack(*queue, Sack(11, {}, 5000));
		// The SACK's value replaces the old window, less the 4 bytes of TSN 12, which it does not
		// cover.
		REQUIRE(queue->GetRwnd() == 5000 - 4);
	}

	SECTION("serialized lengths with DATA and I-DATA")
	{
		// One byte shows header and padding together: DATA takes 16 + 1, padded to 20, and I-DATA
		// takes 20 + 1, padded to 24.
		const UserData oneByte(1, 0, 0, 0, 53, { 0 }, true, true, false);

		REQUIRE(f.Make(true, false)->GetSerializedChunkLength(oneByte) == 20);
		REQUIRE(f.Make(true, true)->GetSerializedChunkLength(oneByte) == 24);
	}

	SECTION("a message expiring while its fragments are produced is abandoned, with an end placeholder")
	{
		auto queue = f.Make();

		auto fragment = [&](uint32_t messageId, uint32_t mid, std::vector<uint8_t> payload, bool beginning, bool end)
		{
			// Computed when the handler is made, not when it runs, so all four fragments share one
			// deadline, 10 ms after the start.
			const uint64_t expiresAtMs = f.nowMs + 10;

			return [=](uint64_t /*nowMs*/, size_t /*maxSize*/) -> std::optional<DataToSend>
			{
				DataToSend data(messageId, UserData(1, 0, mid, 0, 53, std::vector<uint8_t>(payload), beginning, end, false));

				data.expiresAtMs = expiresAtMs;

				return data;
			};
		};

		f.sendQueue.AddProduceHandler(fragment(42, 0, { 1, 2, 3, 4 }, true, true));
		f.sendQueue.AddProduceHandler(fragment(43, 1, { 1, 2, 3, 4 }, true, true));
		f.sendQueue.AddProduceHandler(fragment(44, 0, { 1, 2, 3, 4 }, true, false));
		f.sendQueue.AddProduceHandler(fragment(44, 0, { 5, 6, 7, 8 }, false, false));

		// 24 bytes: one 20-byte chunk each time.
		REQUIRE(f.Send(*queue, 24) == std::vector<uint32_t>{ 10 });
		REQUIRE(f.Send(*queue, 24) == std::vector<uint32_t>{ 11 });
		REQUIRE(f.Send(*queue, 24) == std::vector<uint32_t>{ 12 });

		// Past the shared deadline, before the second fragment of message 44 is asked for.
		f.nowMs += 100;
		f.sendQueue.AddDiscardExpectation({ 1, 44, true });
		// The fragment is produced and takes TSN 13, but its message has expired, so it is
		// abandoned along with 12, which was already in flight. The end was never produced, which
		// adds the placeholder 14. Messages 42 and 43 stay in flight although their deadline has
		// passed too.
		REQUIRE(f.Send(*queue, 24).empty());
		REQUIRE(f.sendQueue.VerifyExpectations().first);

		// Message 42 shares stream and MID with 44 but is another message.
		REQUIRE(
		  queue->GetChunkStatesForTesting() == States{ { 9, State::ACKED },
		                                               { 10, State::IN_FLIGHT },
		                                               { 11, State::IN_FLIGHT },
		                                               { 12, State::ABANDONED },
		                                               { 13, State::ABANDONED },
		                                               { 14, State::ABANDONED } });
	}

	SECTION("a message already expired when produced takes a TSN and keeps T3-rtx running for its FORWARD-TSN")
	{
		auto queue = f.Make();

		f.sendQueue.AddProduceHandler(
		  [&](uint64_t /*nowMs*/, size_t /*maxSize*/) -> std::optional<DataToSend>
		  {
			  DataToSend data(42, UserData(1, 0, 0, 0, 53, { 1, 2, 3, 4 }, true, true, false));

			  data.expiresAtMs = f.nowMs - 1;

			  return data;
		  });

		// Nothing leaves, but the TSN is taken: only a FORWARD-TSN moves the
		// peer past it, and T3-rtx sends that again if it is lost.
		f.sendQueue.AddDiscardExpectation({ 1, 42, false });
		REQUIRE(f.Send(*queue).empty());
		REQUIRE(f.sendQueue.VerifyExpectations().first);
		REQUIRE(queue->GetChunkStatesForTesting() == States{ { 9, State::ACKED }, { 10, State::ABANDONED } });
		REQUIRE(queue->ShouldSendForwardTsn(f.nowMs));
		REQUIRE(f.t3RtxTimer->IsRunning());
	}

	SECTION("a limit of 2 abandons at the third loss; stale miss indications spend none of it")
	{
		auto queue = f.Make();
		// Starts above the ids that Queue(9) uses (0 to 8) and above 42, so a discard of message
		// 42 cannot be mistaken for another message.
		uint32_t nextMessageId{ 100 };
		const auto sendNew = [&](size_t n)
		{
			for (size_t i = 0; i < n; ++i)
			{
				f.sendQueue.AddProduceHandler(Producer(nextMessageId++));
			}

			return f.Send(*queue, 1000);
		};

		// Added first so that the limited message gets TSN 10; the nine unlimited ones take 11 to
		// 19.
		f.sendQueue.AddProduceHandler(Producer(42, 2));
		f.Queue(9);
		REQUIRE(f.Send(*queue).size() == 10);

		// Acknowledges 11, 12 and 13 one by one: three misses for TSN 10, its first loss.
		for (uint16_t end : { 2, 3, 4 })
		{
			f.HandleSack(*queue, Sack(9, { { 2, end } }));
		}

		REQUIRE(queue->GetChunkStatesForTesting()[1].second == State::TO_BE_RETRANSMITTED);
		REQUIRE(queue->GetChunksForFastRetransmit(f.nowMs, 10000).size() == 1);

		// SACKs the peer sent before the copy reached it.
		for (uint16_t end : { 5, 6, 7, 8, 9 })
		{
			f.HandleSack(*queue, Sack(9, { { 2, end } }));
		}

		REQUIRE(queue->GetChunkStatesForTesting()[1].second == State::IN_FLIGHT);
		REQUIRE(sendNew(3) == std::vector<uint32_t>{ 20, 21, 22 });

		// Data sent after the copy is acked while 10 is missing: the copy is
		// lost too.
		for (uint16_t end : { 11, 12, 13 })
		{
			f.HandleSack(*queue, Sack(9, { { 2, end } }));
		}

		REQUIRE(queue->GetChunkStatesForTesting()[1].second == State::TO_BE_RETRANSMITTED);
		// This second copy comes out of the ordinary send call and uses up the limit of 2.
		REQUIRE(f.Send(*queue, 1000) == std::vector<uint32_t>{ 10 });
		REQUIRE(sendNew(3) == std::vector<uint32_t>{ 23, 24, 25 });

		// Offsets 14 and 15 reach TSNs 23 and 24, sent after the second copy: two misses, one
		// short of a loss, so the chunk is just NACKED.
		f.HandleSack(*queue, Sack(9, { { 2, 14 } }));
		f.HandleSack(*queue, Sack(9, { { 2, 15 } }));
		REQUIRE(queue->GetChunkStatesForTesting()[1].second == State::NACKED);
		REQUIRE(!queue->ShouldSendForwardTsn(f.nowMs));

		f.sendQueue.AddDiscardExpectation({ 1, 42, false });
		// Offset 16 is TSN 25, the third miss. With both retransmissions spent the message is
		// abandoned instead of being marked again.
		f.HandleSack(*queue, Sack(9, { { 2, 16 } }));
		REQUIRE(f.sendQueue.VerifyExpectations().first);
		REQUIRE(f.Send(*queue, 1000).empty());
		REQUIRE(queue->GetChunkStatesForTesting()[1].second == State::ABANDONED);
		REQUIRE(queue->ShouldSendForwardTsn(f.nowMs));
		REQUIRE(queue->GetRtxPacketsCount() == 2);
	}

	SECTION("a fast retransmission whose every chunk has expired sends nothing and leaves T3-rtx and the counters alone; the FORWARD-TSN is due")
	{
		auto queue       = f.Make();
		auto* t3RtxTimer = static_cast<mocks::MockBackoffTimerHandle*>(f.t3RtxTimer.get());

		// TSN 10 lives 50 ms; 11 to 13 have no lifetime.
		f.sendQueue.AddProduceHandler(Expiring(Producer(100), f.nowMs + 50));
		f.Queue(3);
		REQUIRE(f.Send(*queue) == std::vector<uint32_t>{ 10, 11, 12, 13 });

		for (uint16_t end : { 2, 3, 4 })
		{
			f.HandleSack(*queue, Sack(9, { { 2, end } }));
		}

		REQUIRE(queue->GetOutstandingData().HasDataToBeFastRetransmitted());

		// Kept to show that the timer is not touched; a fast retransmission that did send the
		// earliest chunk would restart it.
		const auto expiry = t3RtxTimer->GetNextExpirationMs();

		// Its lifetime ended before it could go again.
		f.nowMs += 50;
		f.sendQueue.AddDiscardExpectation({ 1, 100, false });
		// The chunk was marked for retransmission while still alive, so its lifetime is checked
		// again when it is collected. Abandoning it leaves an empty result, and no packet or byte
		// is counted.
		REQUIRE(queue->GetChunksForFastRetransmit(f.nowMs, 10000).empty());
		REQUIRE(f.sendQueue.VerifyExpectations().first);

		REQUIRE(t3RtxTimer->IsRunning());
		REQUIRE(t3RtxTimer->GetNextExpirationMs() == expiry);
		REQUIRE(queue->GetRtxPacketsCount() == 0);
		REQUIRE(queue->GetRtxBytesCount() == 0);
		REQUIRE(queue->GetChunkStatesForTesting()[1] == std::pair<uint32_t, State>{ 10, State::ABANDONED });
		REQUIRE(!queue->GetOutstandingData().HasDataToBeRetransmitted());
		REQUIRE(queue->ShouldSendForwardTsn(f.nowMs));
	}

	SECTION("chunks in flight that may not go again are given up without a congestion response, and only with partial reliability")
	{
		for (const bool partialReliability : { true, false })
		{
			INFO((partialReliability ? "with" : "without") << " partial reliability");

			Fixture g;
			auto queue = g.Make(partialReliability);

			// TSN 10 may not be retransmitted (its limit counts only with
			// partial reliability), 11 may.
			g.Queue(1, 0);
			g.sendQueue.AddProduceHandler(Producer(1));
			REQUIRE(g.Send(*queue) == std::vector<uint32_t>{ 10, 11 });

			// Read before the call, since the point is that giving a chunk up leaves both values
			// as they were.
			const uint64_t cwnd     = queue->GetCwnd();
			const uint64_t ssthresh = queue->GetSsthresh();

			if (partialReliability)
			{
				g.sendQueue.AddDiscardExpectation({ 1, 0, false });
			}

			// The result tells whether anything was given up. TSN 11 has no limit and stays in
			// flight in both cases.
			REQUIRE(queue->AbandonInFlightChunksThatMayNotBeRetransmitted(g.nowMs) == partialReliability);
			REQUIRE(g.sendQueue.VerifyExpectations().first);
			REQUIRE(
			  queue->GetChunkStatesForTesting() ==
			  States{ { 9, State::ACKED },
			          { 10, partialReliability ? State::ABANDONED : State::IN_FLIGHT },
			          { 11, State::IN_FLIGHT } });
			REQUIRE(queue->GetCwnd() == cwnd);
			REQUIRE(queue->GetSsthresh() == ssthresh);
			REQUIRE(!queue->IsInFastRecovery());
			REQUIRE(queue->ShouldSendForwardTsn(g.nowMs) == partialReliability);

			// Nothing goes again.
			REQUIRE(g.Send(*queue).empty());
			REQUIRE(queue->GetRtxPacketsCount() == 0);
		}
	}

	SECTION("lifecycle events: fully sent, delivered and end")
	{
		auto queue = f.Make();

		// The long argument list is there to reach the last parameter, the lifecycle id 77; the
		// message itself is a single ordered byte.
		f.sendQueue.AddProduceHandler(Producer(1, NoLimit, { 1 }, true, true, 1, 0, false, 0, 77));
		f.Send(*queue);
		f.HandleSack(*queue, Sack(10));
		REQUIRE(f.associationListener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(77));
		REQUIRE(f.associationListener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(77));
	}
}

SCENARIO("SCTP retransmission queue, new data held for a stream reset", "[sctp][retransmissionqueue]")
{
	using ProduceHandler = mocks::RTC::SCTP::MockSendQueue::ProduceHandler;

	// Stands for the stream reset handler's wait.
	class Hold : public RetransmissionQueue::NewDataHold
	{
	public:
		bool HoldsNewData() const override
		{
			return this->holds;
		}

		// Switched directly by the tests, also from inside a produce handler while the queue is in
		// the middle of collecting chunks.
		bool holds{ false };
	};

	// Whether a hold is set, and what it says.
	enum class HoldKind : uint8_t
	{
		NONE,
		OFF,
		ON
	};

	auto setHold = [](RetransmissionQueue& queue, Hold& hold, HoldKind kind)
	{
		hold.holds = kind == HoldKind::ON;
		// The queue keeps this pointer and asks it later, so the hold is declared before the queue
		// in each section and outlives it.
		queue.SetNewDataHold(kind == HoldKind::NONE ? nullptr : &hold);
	};

	// In the section below the stream id reveals where a chunk came from: 1 for Produce(), 2 for
	// the streams finishing before their reset.
	auto streamsOf = [](const std::vector<RetransmissionQueue::ChunkToSend>& chunks)
	{
		std::vector<uint16_t> streamIds;

		for (const auto& [tsn, data] : chunks)
		{
			streamIds.push_back(data.GetStreamId());
		}

		return streamIds;
	};

	SECTION("while it holds only the streams finishing before their reset are asked, fragment by fragment")
	{
		// Produce() answers with stream 1's messages, the call for the
		// finishing streams with the two fragments of stream 2's message; a
		// fragment may begin or end the hold, so the hold is asked before each.
		struct Row
		{
			const char* what;
			HoldKind kind;
			// Index of the handler whose call inverts the hold; nullopt compares unequal to any
			// index, so nothing flips.
			std::optional<size_t> produceFlipsAt;
			std::optional<size_t> finishingFlipsAt;
			std::vector<uint16_t> streams;
			// Call counts include the last call that comes back empty: two messages give three
			// calls.
			uint64_t produceCalls;
			uint64_t finishingCalls;
		};

		// In the fourth row the first Produce() call turns the hold on and still delivers its
		// fragment; the queue then switches to the finishing streams for two fragments and an
		// empty answer, giving 1, 2, 2. In the fifth the second finishing fragment turns the hold
		// off, so Produce() follows for two messages and an empty answer.
		const std::vector<Row> rows{
			{ "no hold", HoldKind::NONE, std::nullopt, std::nullopt, { 1, 1 }, 3, 0 },
			{ "a hold that says no", HoldKind::OFF, std::nullopt, std::nullopt, { 1, 1 }, 3, 0 },
			{ "a hold that says yes", HoldKind::ON, std::nullopt, std::nullopt, { 2, 2 }, 0, 3 },
			{ "the first new fragment begins the hold", HoldKind::OFF, 0, std::nullopt, { 1, 2, 2 }, 1, 3 },
			{ "the last finishing fragment ends the hold", HoldKind::ON, std::nullopt, 1, { 2, 2, 1, 1 }, 3, 2 },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			Fixture g;
			Hold hold;
			auto q = g.Make();

			setHold(*q, hold, row.kind);

			// Inverts the hold while a fragment is being produced, so the queue meets the new
			// answer when it asks before the next one.
			auto flipping = [&hold](ProduceHandler inner, bool flips)
			{
				return [inner, flips, &hold](uint64_t nowMs, size_t maxSize)
				{
					if (flips)
					{
						hold.holds = !hold.holds;
					}

					return inner(nowMs, maxSize);
				};
			};

			// Both sources are filled for every row, so an empty source cannot explain why a
			// stream is missing from the result.
			for (uint32_t i = 0; i < 2; ++i)
			{
				g.sendQueue.AddProduceHandler(
				  flipping(Producer(i, NoLimit, { 1, 2, 3, 4 }, true, true, 1, i), row.produceFlipsAt == i));
				g.sendQueue.AddProduceFromStreamsFinishingBeforeResetHandler(
				  flipping(Producer(10 + i, NoLimit, { 1, 2, 3, 4 }, i == 0, i == 1, 2, 0), row.finishingFlipsAt == i));
			}

			const auto chunks = q->GetChunksToSend(g.nowMs, 10000);

			REQUIRE(streamsOf(chunks) == row.streams);
			REQUIRE(g.sendQueue.GetProduceCallCount() == row.produceCalls);
			REQUIRE(g.sendQueue.GetProduceFromStreamsFinishingBeforeResetCallCount() == row.finishingCalls);
		}
	}

	SECTION("retransmissions still go while it holds; the newest sent again is an ordinary one")
	{
		struct Row
		{
			const char* what;
			std::function<void(RetransmissionQueue& queue, uint64_t nowMs)> act;
			std::vector<uint32_t> sent;
			// T3-rtx shrinks the window; sending the newest again to ask for a
			// SACK is no sign of congestion.
			uint64_t cwnd;
		};

		// T3-rtx puts all three chunks back and cuts the window to one MTU, while marking the
		// newest puts back TSN 12 alone and leaves the window at 11910.
		const std::vector<Row> rows{
			{ "after T3-rtx",
			  [](RetransmissionQueue& queue, uint64_t /*nowMs*/) { queue.HandleT3RtxTimerExpiry(); },
			  { 10, 11, 12 },
			  1191 },
			{ "the newest in flight marked to go again",
			  [](RetransmissionQueue& queue, uint64_t nowMs)
			  { REQUIRE(queue.MarkNewestInFlightForRetransmission(nowMs)); },
			  { 12 },
			  11910 },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			Fixture f;
			Hold hold;
			auto queue = f.Make();

			// The hold must say no at first, or the three chunks that are to be retransmitted
			// would not go out.
			setHold(*queue, hold, HoldKind::OFF);
			f.Queue(3);
			REQUIRE(f.Send(*queue) == std::vector<uint32_t>{ 10, 11, 12 });

			// New data is there, but held.
			setHold(*queue, hold, HoldKind::ON);
			f.Queue(1);
			row.act(*queue, f.nowMs);

			// Read after the first send, so that an unchanged count proves the waiting message was
			// not even asked for.
			const uint64_t produceCalls = f.sendQueue.GetProduceCallCount();

			REQUIRE(f.Send(*queue) == row.sent);
			REQUIRE(f.sendQueue.GetProduceCallCount() == produceCalls);
			// Three chunks of 20 bytes collected by one call count as one packet.
			REQUIRE(queue->GetRtxPacketsCount() == 1);
			REQUIRE(queue->GetCwnd() == row.cwnd);
			REQUIRE(!queue->IsInFastRecovery());
			REQUIRE(!queue->GetOutstandingData().HasDataToBeFastRetransmitted());
			REQUIRE(f.t3RtxTimer->IsRunning());
		}
	}

	SECTION("a gap reported once is a loss while it holds, and only on the third report without")
	{
		struct Row
		{
			const char* what;
			HoldKind kind;
			// Which of the SACKs declares the loss.
			size_t lossAt;
		};

		for (const auto& row : { Row{ "no hold", HoldKind::NONE, 2 },
		                         Row{ "a hold that says no", HoldKind::OFF, 2 },
		                         Row{ "a hold that says yes", HoldKind::ON, 0 } })
		{
			INFO(row.what);

			Fixture f;
			Hold hold;
			auto queue = f.Make();

			setHold(*queue, hold, HoldKind::OFF);
			f.Queue(4);
			REQUIRE(f.Send(*queue).size() == 4);
			setHold(*queue, hold, row.kind);

			for (size_t i = 0; i <= row.lossAt; ++i)
			{
				INFO("SACK " << i);
				// SACK i acknowledges up to TSN 11 + i, one more than the one before, so each adds
				// one miss for TSN 10. The four chunks sent, 10 to 13, are just enough for three
				// reports.
				REQUIRE(f.HandleSack(*queue, Sack(9, { { 2, static_cast<uint16_t>(2 + i) } })));
				REQUIRE(queue->GetOutstandingData().HasDataToBeFastRetransmitted() == (i == row.lossAt));
			}

			REQUIRE(queue->IsInFastRecovery());

			const auto chunks = queue->GetChunksForFastRetransmit(f.nowMs, 10000);

			REQUIRE(chunks.size() == 1);
			REQUIRE(chunks[0].first == 10);
		}
	}
}

SCENARIO("SCTP retransmission queue hardening", "[sctp][retransmissionqueue][hardening]")
{
	SECTION("a producer that ignores the size it is given is refused, the budget never wraps")
	{
		Fixture f;
		auto queue = f.Make();

		// Unlike Producer() this handler does not look at maxSize, which is the broken contract
		// under test.
		f.sendQueue.AddProduceHandler(
		  [](uint64_t /*nowMs*/, size_t /*maxSize*/) -> std::optional<DataToSend>
		  { return DataToSend(0, UserData(1, 0, 0, 0, 53, std::vector<uint8_t>(2000), true, true, false)); });

		// A budget of 1000 less the 16-byte DATA header leaves 984 bytes to ask for. Taking 2000
		// from an unsigned budget of that size would wrap it to a huge value, so the queue aborts
		// with this text instead.
		REQUIRE(
		  helpers::AbortText([&]() { queue->GetChunksToSend(f.nowMs, 1000); }).find(
		    "produced fragment (2000 bytes) larger than asked (984 bytes)") != std::string::npos);
	}
}

#include "RTC/SCTP/rx/DataTracker.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "mocks/RTC/SCTP/IdleBackoffTimerListener.hpp"
#include <map>
#include <random>

SCENARIO("SCTP data path over a lossy link", "[sctp][retransmissionqueue]")
{
	// The send side (send queue and retransmission queue) talks to the
	// receive side (data tracker and reassembly queue) over a link that loses
	// chunks and SACKs: every message arrives once and whole, each stream's
	// in order.
	for (const bool interleaving : { false, true })
	{
		// Fixed seeds make the sizes, payloads and losses repeat from run to run, so a failure can
		// be reproduced.
		std::mt19937 random(interleaving ? 3 : 5);
		uint64_t nowMs{ 0 };
		RTC::SCTP::SctpOptions options;
		mocks::RTC::SCTP::MockAssociationListener associationListener;
		mocks::RTC::SCTP::IdleBackoffTimerListener timerListener;
		mocks::MockShared shared([&nowMs]() { return nowMs; });
		RecordingRetransmissionQueueListener listener;
		BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

		timerOptions.listener = &timerListener;
		timerOptions.label    = "sctp-t3-rtx";

		std::unique_ptr<BackoffTimerHandleInterface> t3RtxTimer(shared.CreateBackoffTimer(timerOptions));

		timerOptions.label = "sctp-delayed-ack";

		std::unique_ptr<BackoffTimerHandleInterface> delayedAckTimer(shared.CreateBackoffTimer(timerOptions));

		RTC::SCTP::RoundRobinSendQueue sendQueue(associationListener, options.mtu, 256, 0, 1800000);
		// Partial reliability is off, so no message may be given up; the final comparison depends
		// on that. The initial TSN 1000 must match the tracker's, and the interleaving flag must
		// match the send queue's and the reassembly queue's.
		RTC::SCTP::RetransmissionQueue queue(
		  &listener, associationListener, 1000, 100000, sendQueue, t3RtxTimer.get(), options, false, interleaving);
		RTC::SCTP::DataTracker tracker(delayedAckTimer.get(), 1000);
		RTC::SCTP::ReassemblyQueue reassembly(100000, interleaving);
		// Grouped by stream because order is promised within a stream, not between streams.
		std::map<uint16_t, std::vector<std::vector<uint8_t>>> sent;
		std::map<uint16_t, std::vector<std::vector<uint8_t>>> received;
		// Messages queued and not yet delivered; reaching zero is one of the two conditions that
		// end the loop.
		size_t pending{ 0 };

		sendQueue.EnableMessageInterleaving(interleaving);

		for (int m = 0; m < 80; ++m)
		{
			const uint16_t streamId = random() % 4;
			// Sizes run from 1 to 3000 bytes, so many messages exceed the 1188-byte budget and
			// have to be fragmented.
			std::vector<uint8_t> payload(1 + random() % 3000);

			for (auto& byte : payload)
			{
				byte = static_cast<uint8_t>(random());
			}

			// Must come before the payload is moved into the message on the next step.
			sent[streamId].push_back(payload);
			sendQueue.AddMessage(nowMs, RTC::SCTP::Message(streamId, 51, std::move(payload)), {});
			++pending;
		}

		auto deliver = [&](std::vector<RetransmissionQueue::ChunkToSend>&& chunks)
		{
			for (auto& [tsn, data] : chunks)
			{
				// One chunk in five is lost.
				if (random() % 5 == 0)
				{
					continue;
				}

				REQUIRE(tracker.IsTsnValid(tsn));

				// False for a TSN seen before. A copy can arrive although the original did too,
				// when only the SACK was lost, and it must not be added twice.
				if (tracker.Observe(tsn))
				{
					REQUIRE(reassembly.AddData(tsn, std::move(data)));
				}
			}

			tracker.ObservePacketEnd();

			// Loops because one chunk can fill a gap and release several messages at once.
			while (auto message = reassembly.GetNextMessage())
			{
				received[message->GetStreamId()].emplace_back(message->GetPayload().begin(), message->GetPayload().end());
				--pending;
			}
		};

		size_t rounds{ 0 };

		// Both conditions are needed: after the last message is delivered, its SACK may still have
		// been lost, leaving chunks outstanding.
		while (pending > 0 || !queue.GetOutstandingData().IsEmpty())
		{
			// Turns a transfer that stops making progress into a failure instead of an endless
			// loop.
			REQUIRE(++rounds < 10000);

			nowMs += 10;

			// Taken first because GetChunksToSend does not collect chunks marked for fast
			// retransmission.
			if (queue.GetOutstandingData().HasDataToBeFastRetransmitted())
			{
				deliver(queue.GetChunksForFastRetransmit(nowMs, 1188));
			}

			auto chunks = queue.GetChunksToSend(nowMs, 1188);

			// The timer's listener does nothing here, so the loop stands in for it. Checking at
			// every twentieth round, 200 ms of simulated time, gives SACKs a chance first. Chunks
			// marked here go out in the next round, since this round's were already collected.
			if (chunks.empty() && !queue.GetOutstandingData().IsEmpty() && rounds % 20 == 0)
			{
				// Stalled: what T3-rtx would do.
				queue.HandleT3RtxTimerExpiry();
			}

			deliver(std::move(chunks));

			if (tracker.ShouldSendAck(true))
			{
				uint8_t buffer[1200];
				std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));
				const uint64_t queued = reassembly.GetQueuedBytes();
				// Guards the unsigned subtraction: once the queued bytes reach the watermark the
				// window is 0 instead of a wrapped huge value.
				const uint64_t window = queued >= reassembly.GetWatermarkBytes() ? 0 : reassembly.GetWatermarkBytes() - queued;

				tracker.AddSackSelectiveAck(packet.get(), window);

				// One SACK in ten is lost.
				if (random() % 10 != 0)
				{
					REQUIRE(queue.HandleReceivedSackChunk(nowMs, packet->GetFirstChunkOfType<SackChunk>()));
				}
			}
		}

		REQUIRE(received == sent);
		// Proves that losses really happened, so the equality above was reached through
		// retransmission.
		REQUIRE(queue.GetRtxPacketsCount() > 0);
	}
}
