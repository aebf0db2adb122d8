// Fuzz target: two associations joined by a simulated link that loses,
// duplicates and reorders packets (its choices come from a PRNG seeded by the
// input), on simulated time. The input picks the options of both sides
// (partial reliability, interleaving, retransmission limits, RTO), the link,
// and then records: messages sent on four streams (ordered or not, reliable
// or with a lifetime or a retransmission limit), stream resets, priorities,
// a second connect (INIT collision), link changes and time steps.
//
// Oracle (abort() on violation):
// - every delivered message was sent by the other side, on the same stream,
//   with the same bytes and PPID, and is delivered once;
// - on a stream, ordered messages are delivered in the order they were sent;
// - with unlimited retransmissions neither side fails or closes;
// - a message its sender reports as dropped unsent is never delivered, and
//   one its sender reports as acknowledged is delivered;
// - each message's lifecycle ends once, with nothing after its End, and is
//   reported delivered or expired, never both; a closed side has ended every
//   message it took, and after a flush with both sides connected every
//   message has ended;
// - after a flush (no more loss, ten simulated minutes) both sides are
//   connected and every reliable message sent has been delivered, but for
//   those a stream reset dropped before they started;
// - with partial reliability on both sides, no DATA or I-DATA chunk of a
//   message sent with a lifetime leaves its side once the association counts
//   that message expired: handed over at t with a lifetime of L ms, from
//   t + L + 1 on (new data, and ordinary, fast and T3-rtx retransmissions
//   alike, checked on each packet as the association sends it, before the
//   link's losses, so that the stack of an abort shows what sent it). Each
//   message's PPID carries its id, so a DATA chunk names its message, as does
//   an I-DATA first fragment; a later I-DATA fragment (its FSN where the PPID
//   was) is known by its stream, U flag and MID, learnt from the first
//   fragment, which always leaves before it. A chunk that names no message
//   its side was given, or another stream's, is a fault too;
// - after a graceful shutdown: no DATA or I-DATA leaves a side after its own
//   SHUTDOWN or SHUTDOWN ACK; once flushed both sides are closed (when the
//   shutdown began on a connected side; when one side gave up on the peer
//   without a word, the other is given the time its own retransmission
//   limit takes to find out); a side that reports its close as a
//   success has every reliable message of both sides delivered (but for
//   those dropped unsent), and with unlimited retransmissions both close
//   with success.
//
// The first byte holds the option bits, then a 4-byte link seed, then the
// link's loss, duplication, jitter and base delay bytes, then records, each an
// operation byte (low three bits; bit 3 picks the side) and its bytes:
//
//   0: a message (stream, flags, size, PR value);
//   1: a burst of messages (count, then as 0);
//   2: time passes (2-byte milliseconds);
//   3: streams reset (mask of streams);
//   4: the link changes (loss, duplication, jitter);
//   5: a stream's priority changes (stream, 2-byte priority);
//   6: the side connects (an INIT collision if the other is connecting);
//   7: with the high nibble 1, the side shuts down gracefully; with 2, both
//      sides do, this one first; otherwise every packet in flight arrives
//      now, in order.

#include "RTC/SCTP/association/associationHarness.hpp"
#include "fuzzCommon.hpp"
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
	using associationHarness::AssociationUnderTest;

	constexpr uint16_t StreamCount{ 4u };
	// The upper half of every PPID; the lower half is the message's id (see
	// MessagePpid()).
	constexpr uint32_t PpidBase{ 53u << 16 };
	constexpr uint64_t FlushMs{ 10u * 60u * 1000u };
	constexpr size_t MaxMessages{ 2000u };
	constexpr uint64_t StartMs{ 1000000u };

	static_assert(MaxMessages <= 0x10000u, "a message's id must fit in the low half of its PPID");

	// The association passes PPIDs through untouched; this one lets every
	// DATA chunk (and an I-DATA first fragment) say whose message it carries.
	uint32_t MessagePpid(uint32_t id)
	{
		return PpidBase | id;
	}

	char SideName(size_t side)
	{
		return side == 0u ? 'A' : 'Z';
	}

	struct SentMessage
	{
		size_t from;
		uint16_t streamId;
		bool ordered;
		bool reliable;
		size_t size;
		bool delivered{ false };
		// With a lifetime: the sender's time when it took the message, the
		// lifetime, and the first millisecond at which the association counts
		// the message expired (RoundRobinSendQueue::AddMessage()).
		std::optional<uint64_t> handedAtMs{};
		uint64_t lifetimeMs{ 0u };
		uint64_t expiresAtMs{ 0u };
	};

	// Hands each packet to a check as the association sends it, so that a
	// violation aborts inside the path that sent it (T3-rtx, fast
	// retransmission, a SACK's answer, a timer of the stream reset), which its
	// stack then shows.
	class CheckingListener : public mocks::RTC::SCTP::MockAssociationListener
	{
	public:
		explicit CheckingListener(std::function<void(const uint8_t* data, size_t len)> onSend)
		  : onSend(std::move(onSend))
		{
		}

	public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override
		{
			this->onSend(data, len);

			return MockAssociationListener::OnAssociationSendData(data, len);
		}

	private:
		std::function<void(const uint8_t* data, size_t len)> onSend;
	};

	// xorshift64*: the link's losses, duplicates and delays.
	struct Prng
	{
		uint64_t state;

		uint32_t Next()
		{
			this->state ^= this->state >> 12;
			this->state ^= this->state << 25;
			this->state ^= this->state >> 27;

			return static_cast<uint32_t>((this->state * 2685821657736338717ull) >> 32);
		}
		// True with probability percent / 100.
		bool Chance(uint32_t percent)
		{
			return Next() % 100u < percent;
		}
	};

	struct Link
	{
		uint32_t lossPercent{ 0u };
		uint32_t duplicatePercent{ 0u };
		uint32_t jitterMs{ 0u };
		uint32_t delayMs{ 10u };
	};

	uint8_t PayloadByte(uint32_t id, size_t i)
	{
		return static_cast<uint8_t>(id * 31u + i * 7u);
	}

	class Simulation
	{
	public:
		Simulation(const RTC::SCTP::SctpOptions& optionsA, const RTC::SCTP::SctpOptions& optionsZ, uint64_t seed)
		  : prng{ seed | 1u },
		    // Negotiated only when both offer it. Without it a lifetime only
		    // drops a message from the send queue before it starts: nothing
		    // lets a sender give up data it has sent (RFC 3758 does), so what
		    // is in flight goes again until acknowledged.
		    partlyReliable{ optionsA.enablePartialReliability && optionsZ.enablePartialReliability }
		{
			this->sides[0] = std::make_unique<AssociationUnderTest>(
			  optionsA,
			  std::make_unique<CheckingListener>([this](const uint8_t* data, size_t len)
			                                     { CheckSentPacket(0u, data, len); }));
			this->sides[1] = std::make_unique<AssociationUnderTest>(
			  optionsZ,
			  std::make_unique<CheckingListener>([this](const uint8_t* data, size_t len)
			                                     { CheckSentPacket(1u, data, len); }));
		}

	public:
		AssociationUnderTest& Side(size_t index)
		{
			return *this->sides[index];
		}

		void Send(size_t from, uint16_t streamId, uint8_t flags, size_t size, uint8_t prValue)
		{
			if (this->messages.size() >= MaxMessages)
			{
				return;
			}

			RTC::SCTP::SendMessageOptions options;

			const auto id = static_cast<uint32_t>(this->messages.size());

			options.unordered = (flags & 0x01u) != 0u;
			// The sender's account of each message (acknowledged, or dropped
			// unsent) is checked against the receiver's.
			options.lifecycleId = LifecycleId(id);

			switch ((flags >> 1) & 0x03u)
			{
				case 1:
				{
					options.lifetimeMs = static_cast<uint64_t>(prValue) * 8u;

					break;
				}

				case 2:
				{
					options.maxRetransmissions = static_cast<uint16_t>(prValue % 4u);

					break;
				}

				default:
				{
					break;
				}
			}

			std::vector<uint8_t> payload(size);

			for (size_t i = 0; i < size; ++i)
			{
				payload[i] = PayloadByte(id, i);
			}

			// The id leads the payload, so that the receiver knows the message.
			Utils::Byte::Set4Bytes(payload.data(), 0, id);

			// Recorded before it is handed over: its first chunks may leave
			// within SendMessage().
			this->messages.push_back(
			  { from,
			    streamId,
			    !options.unordered,
			    !options.lifetimeMs.has_value() && !options.maxRetransmissions.has_value(),
			    size });

			if (options.lifetimeMs.has_value())
			{
				auto& message = this->messages.back();

				message.handedAtMs  = Side(from).nowMs;
				message.lifetimeMs  = *options.lifetimeMs;
				message.expiresAtMs = *message.handedAtMs + *options.lifetimeMs + 1u;
			}

			const auto status = Side(from).association.SendMessage(
			  RTC::SCTP::Message(streamId, MessagePpid(id), std::move(payload)), options);

			if (status != RTC::SCTP::Types::SendMessageStatus::SUCCESS)
			{
				// Never delivered: recorded as neither reliable nor ordered.
				this->messages.back() = { from, streamId, false, false, size };
				this->refused.insert(id);

				return;
			}

			Pump();
		}

		// Moves what each side sent onto the link and checks what each side
		// delivered.
		void Pump()
		{
			for (size_t from = 0; from < 2; ++from)
			{
				auto& sender = Side(from);

				while (sender.listener.HasSentPackets())
				{
					// Checked as it was sent (see CheckingListener).
					auto packet = sender.listener.ConsumeFirstSentPacket();

					if (this->prng.Chance(this->link.lossPercent))
					{
						continue;
					}

					if (this->prng.Chance(this->link.duplicatePercent))
					{
						Enqueue(1u - from, packet);
					}

					Enqueue(1u - from, std::move(packet));
				}

				CheckDelivered(1u - from);
			}
		}

		// Runs the link and both sides' timers up to `targetMs`, event by event.
		void AdvanceTo(uint64_t targetMs)
		{
			while (true)
			{
				Pump();

				uint64_t nextMs = targetMs;

				if (!this->inFlight.empty())
				{
					nextMs = std::min(nextMs, this->inFlight.begin()->first.first);
				}

				for (const auto& side : this->sides)
				{
					for (const auto* label : associationHarness::SctpTimerLabels)
					{
						const auto* timer = side->shared.GetBackoffTimer(label);

						if (timer && timer->IsRunning())
						{
							nextMs = std::min(nextMs, std::max(timer->GetNextExpirationMs(), this->nowMs));
						}
					}
				}

				this->nowMs = nextMs;

				for (auto& side : this->sides)
				{
					side->nowMs = this->nowMs;
				}

				while (!this->inFlight.empty() && this->inFlight.begin()->first.first <= this->nowMs)
				{
					auto node = this->inFlight.extract(this->inFlight.begin());

					Deliver(node.mapped().first, node.mapped().second);
				}

				for (auto& side : this->sides)
				{
					associationHarness::runTimers(*side);
				}

				Pump();

				if (this->nowMs >= targetMs)
				{
					break;
				}
			}
		}

		void Advance(uint64_t ms)
		{
			AdvanceTo(this->nowMs + ms);
		}

		void DeliverAllNow()
		{
			while (!this->inFlight.empty())
			{
				auto node = this->inFlight.extract(this->inFlight.begin());

				Deliver(node.mapped().first, node.mapped().second);
			}

			Pump();
		}

		void Shutdown(size_t side)
		{
			auto& association = Side(side).association;
			const auto state  = association.GetState();

			// Before the handshake has begun nothing happens; during its first
			// step the set-up is given up (nothing has reached the peer that
			// would keep it), and the peer may go on trying to connect: what
			// the flush demands no longer applies.
			if (state == RTC::SCTP::Association::State::NEW)
			{
				return;
			}

			if (state == RTC::SCTP::Association::State::COOKIE_WAIT)
			{
				this->setUpAbandoned = true;
			}

			if (association.GetAssociationState() == RTC::SCTP::Types::AssociationState::CONNECTED)
			{
				this->shutdownWhileConnected = true;
			}

			this->shutdownRequested = true;

			association.Shutdown();

			Pump();
		}

		// A side that gives up on its peer (too many retransmissions) closes
		// without a word: RFC 9260 section 8.1 sends no ABORT, and a closed
		// side answers nothing. Its peer, unanswered from then on, learns it
		// only from its own error counter: maxRetransmissions + 1 errors, and
		// one more gap for a HEARTBEAT answered just before the silence. Its
		// retransmission timers count theirs up to the backoff ceiling apart;
		// with only heartbeats running, one HEARTBEAT is in flight at a time
		// and an unanswered one counts its error one RTO after it left, the
		// next leaving at the first interval expiry after that: up to RTO.max
		// plus a heartbeat period (the interval, plus the RTO when the period
		// includes it) apart. Eighteen minutes with the defaults, past the end
		// of the flush when the first side gave up late in it. That time is
		// given before the closing of a shutdown is demanded; a side that
		// never closes still fails.
		void AwaitSilentClose()
		{
			if (!this->shutdownRequested)
			{
				return;
			}

			for (size_t index = 0; index < 2; ++index)
			{
				auto& gone  = Side(index);
				auto& other = Side(1u - index);

				if (
				  gone.association.GetAssociationState() != RTC::SCTP::Types::AssociationState::CLOSED ||
				  other.association.GetAssociationState() == RTC::SCTP::Types::AssociationState::CLOSED ||
				  (gone.listener.IsClosed() && !gone.listener.HasFailed() &&
				   gone.listener.GetClosedErrorKind() == RTC::SCTP::Types::ErrorKind::SUCCESS))
				{
					continue;
				}

				const auto& options = other.sctpOptions;

				if (!options.maxRetransmissions.has_value())
				{
					continue;
				}

				const uint64_t ceilingMs = options.timerMaxBackoffTimeoutMs.value_or(options.maxRtoMs);
				const uint64_t heartbeatPeriodMs =
				  options.heartbeatIntervalMs + (options.heartbeatIntervalIncludeRtt ? options.maxRtoMs : 0u);
				const uint64_t errorGapMs = std::max(ceilingMs, options.maxRtoMs + heartbeatPeriodMs);

				Advance((*options.maxRetransmissions + 2u) * errorGapMs);

				return;
			}
		}

		void CheckFlushed(bool unlimitedRetransmissions)
		{
			CheckLifecycles();

			if (this->setUpAbandoned)
			{
				return;
			}

			if (this->shutdownRequested)
			{
				CheckShutDown(unlimitedRetransmissions);

				return;
			}

			bool failed{ false };

			for (auto& side : this->sides)
			{
				if (side->listener.HasFailed() || side->listener.IsClosed())
				{
					failed = true;
				}
			}

			// Nothing on this link (duplicates and reordering are benign) may
			// fail an association that never gives up retransmitting.
			if (failed && unlimitedRetransmissions)
			{
				std::abort();
			}

			if (failed)
			{
				return;
			}

			for (auto& side : this->sides)
			{
				if (side->association.GetAssociationState() != RTC::SCTP::Types::AssociationState::CONNECTED)
				{
					std::abort();
				}
			}

			// A reliable message may go undelivered only when its sender dropped
			// it before it was sent: a stream reset drops the messages of the
			// stream that have not started.
			for (uint32_t id = 0; id < this->messages.size(); ++id)
			{
				const auto& message = this->messages[id];

				if (message.reliable && !message.delivered && !DroppedUnsent(id))
				{
					std::abort();
				}

				// Connected and flushed, every message was acknowledged, given up
				// past the cumulative ack, or dropped unsent: each has ended.
				if (
				  !this->refused.contains(id) &&
				  !Side(message.from)
				     .listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(LifecycleId(id)))
				{
					std::abort();
				}
			}
		}

	public:
		Link link;

	private:
		static uint64_t LifecycleId(uint32_t id)
		{
			return static_cast<uint64_t>(id) + 1u;
		}

		void CheckShutDown(bool unlimitedRetransmissions)
		{
			bool allClosedWithSuccess{ true };

			for (auto& side : this->sides)
			{
				const bool closed =
				  side->association.GetAssociationState() == RTC::SCTP::Types::AssociationState::CLOSED;

				// A shutdown begun on a connected side ends on both, one way or
				// another, within the flush.
				if (this->shutdownWhileConnected && !closed)
				{
					std::abort();
				}

				const bool success = closed && side->listener.IsClosed() && !side->listener.HasFailed() &&
				                     side->listener.GetClosedErrorKind() == RTC::SCTP::Types::ErrorKind::SUCCESS;

				allClosedWithSuccess = allClosedWithSuccess && success;

				// Success means nothing reliable was lost, either way.
				if (success)
				{
					for (uint32_t id = 0; id < this->messages.size(); ++id)
					{
						const auto& message = this->messages[id];

						if (message.reliable && !message.delivered && !DroppedUnsent(id))
						{
							std::abort();
						}
					}
				}
			}

			// Nothing on the flushed link may keep an association that never
			// gives up from completing its shutdown.
			if (this->shutdownWhileConnected && unlimitedRetransmissions && !allClosedWithSuccess)
			{
				std::abort();
			}
		}

		// What a side sends, checked as it sends it (before the link loses
		// any), at its own time.
		void CheckSentPacket(size_t from, const uint8_t* data, size_t len)
		{
			const std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Parse(data, len));

			if (!packet)
			{
				std::abort();
			}

			for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
			{
				const auto type = (*it)->GetType();

				// The SHUTDOWN (or SHUTDOWN ACK) goes only when nothing is owed:
				// no DATA may follow it.
				if (type == RTC::SCTP::Chunk::ChunkType::SHUTDOWN || type == RTC::SCTP::Chunk::ChunkType::SHUTDOWN_ACK)
				{
					this->sentShutdown[from] = true;
				}
				else if (
				  this->sentShutdown[from] &&
				  (type == RTC::SCTP::Chunk::ChunkType::DATA || type == RTC::SCTP::Chunk::ChunkType::I_DATA))
				{
					std::abort();
				}

				if (const auto* chunk = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(*it))
				{
					CheckNotPastLifetime(from, *chunk);
				}
			}
		}

		// The message a DATA or I-DATA chunk leaving `from` belongs to (see
		// MessagePpid()); none when it names no message that side was given.
		// An I-DATA first fragment teaches its (stream, U, MID), which a
		// later message takes only after a stream reset or a restart has
		// numbered MIDs anew: by then nothing of the old message is left to
		// send, and the new one's first fragment leaves before its others.
		std::optional<uint32_t> MessageOf(size_t from, const RTC::SCTP::AnyDataChunk& chunk)
		{
			const bool iData = chunk.GetType() == RTC::SCTP::Chunk::ChunkType::I_DATA;
			const std::tuple<uint16_t, bool, uint32_t> key{ chunk.GetStreamId(), chunk.GetU(), chunk.GetMessageId() };

			if (iData && !chunk.GetB())
			{
				const auto it = this->iDataMessages[from].find(key);

				if (it == this->iDataMessages[from].end())
				{
					return std::nullopt;
				}

				return it->second;
			}

			const uint32_t ppid = chunk.GetPayloadProtocolId();
			const uint32_t id   = ppid & 0xFFFFu;

			if (
			  (ppid & 0xFFFF0000u) != PpidBase || id >= this->messages.size() || this->refused.contains(id) ||
			  this->messages[id].from != from)
			{
				return std::nullopt;
			}

			if (iData)
			{
				this->iDataMessages[from][key] = id;
			}

			return id;
		}

		// A chunk of a message whose lifetime has ended must not leave: a
		// retransmission of it is abandoned with its message instead (RFC 3758
		// section 3.5), wherever it lies among what is outstanding, and so is a
		// fragment not yet sent.
		void CheckNotPastLifetime(size_t from, const RTC::SCTP::AnyDataChunk& chunk)
		{
			const bool iData = chunk.GetType() == RTC::SCTP::Chunk::ChunkType::I_DATA;
			const auto id    = MessageOf(from, chunk);

			if (!id.has_value() || this->messages[*id].streamId != chunk.GetStreamId())
			{
				std::fprintf(
				  stderr,
				  "sctpAssociation: side %c sent %s TSN %u (stream %u, %s %u, %s fragment) of no message it was given "
				  "on that stream\n",
				  SideName(from),
				  iData ? "I-DATA" : "DATA",
				  chunk.GetTsn(),
				  chunk.GetStreamId(),
				  iData ? "MID" : "SSN",
				  iData ? chunk.GetMessageId() : chunk.GetStreamSequenceNumber(),
				  chunk.GetB() ? "first" : "later");

				std::abort();
			}

			const auto& message = this->messages[*id];
			// Which copy of the TSN this is, for the account of a violation: a
			// retransmission (and of what kind) or a late first copy.
			auto& copies = this->copiesOfTsn[from].try_emplace(chunk.GetTsn(), Side(from).nowMs, 0u).first->second;

			++copies.second;

			const uint64_t nowMs = Side(from).nowMs;

			if (!this->partlyReliable || !message.handedAtMs.has_value() || nowMs < message.expiresAtMs)
			{
				return;
			}

			std::fprintf(
			  stderr,
			  "sctpAssociation: side %c sent %s TSN %u (stream %u, %s %u, %s, %s fragment) of message %u %llu ms "
			  "past its lifetime: handed over at %llu ms with a lifetime of %llu ms, expired from %llu ms, sent at "
			  "%llu ms (simulated ms since the start) as copy %u of the TSN (the first at %llu ms), %s\n",
			  SideName(from),
			  iData ? "I-DATA" : "DATA",
			  chunk.GetTsn(),
			  chunk.GetStreamId(),
			  iData ? "MID" : "SSN",
			  iData ? chunk.GetMessageId() : chunk.GetStreamSequenceNumber(),
			  chunk.GetU() ? "unordered" : "ordered",
			  chunk.GetB() ? (chunk.GetE() ? "only" : "first") : (chunk.GetE() ? "last" : "middle"),
			  *id,
			  static_cast<unsigned long long>(nowMs - *message.handedAtMs - message.lifetimeMs),
			  static_cast<unsigned long long>(*message.handedAtMs - StartMs),
			  static_cast<unsigned long long>(message.lifetimeMs),
			  static_cast<unsigned long long>(message.expiresAtMs - StartMs),
			  static_cast<unsigned long long>(nowMs - StartMs),
			  copies.second,
			  static_cast<unsigned long long>(copies.first - StartMs),
			  chunk.GetI() ? "asking for an immediate SACK" : "not asking for an immediate SACK");

			std::abort();
		}

		bool DroppedUnsent(uint32_t id)
		{
			return Side(this->messages[id].from)
			  .listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(LifecycleId(id), false);
		}

		// Dropped unsent means never delivered; acknowledged means delivered.
		// Each id's history ends once, with nothing after its End, and is
		// either delivered or expired, never both; a side that has closed has
		// ended every id it was given.
		void CheckLifecycles()
		{
			using Kind = mocks::RTC::SCTP::MockAssociationListener::LifecycleEventKind;

			for (uint32_t id = 0; id < this->messages.size(); ++id)
			{
				const auto& message = this->messages[id];

				if (this->refused.contains(id))
				{
					continue;
				}

				auto& sender      = Side(message.from);
				const auto events = sender.listener.GetLifecycleEventsOf(LifecycleId(id));
				const auto ends   = std::count(events.begin(), events.end(), Kind::END);
				const bool expired =
				  std::find_if(
				    events.begin(),
				    events.end(),
				    [](Kind kind) { return kind == Kind::EXPIRED || kind == Kind::EXPIRED_MAYBE_DELIVERED; }) !=
				  events.end();
				const bool acknowledged = std::find(events.begin(), events.end(), Kind::DELIVERED) != events.end();

				if (ends > 1 || (ends == 1 && events.back() != Kind::END) || (expired && acknowledged))
				{
					std::abort();
				}

				if (
				  ends == 0 &&
				  sender.association.GetAssociationState() == RTC::SCTP::Types::AssociationState::CLOSED)
				{
					std::abort();
				}

				if (message.delivered && DroppedUnsent(id))
				{
					std::abort();
				}

				if (
				  !message.delivered &&
				  Side(message.from)
				    .listener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(LifecycleId(id)))
				{
					std::abort();
				}
			}
		}

		void Enqueue(size_t to, std::vector<uint8_t> packet)
		{
			const uint64_t jitter = this->link.jitterMs != 0u ? this->prng.Next() % (this->link.jitterMs + 1u) : 0u;
			const uint64_t atMs   = this->nowMs + this->link.delayMs + jitter;

			this->inFlight.emplace(std::make_pair(atMs, this->packetCounter++), std::make_pair(to, std::move(packet)));
		}

		void Deliver(size_t to, const std::vector<uint8_t>& packet)
		{
			Side(to).association.ReceiveSctpData(packet.data(), packet.size());

			CheckDelivered(to);
		}

		void CheckDelivered(size_t to)
		{
			auto& receiver = Side(to);

			while (auto received = receiver.listener.ConsumeFirstReceivedMessage())
			{
				const auto payload = received->GetPayload();

				if (payload.size() < 4u)
				{
					std::abort();
				}

				const uint32_t id = Utils::Byte::Get4Bytes(payload.data(), 0);

				if (
				  id >= this->messages.size() || this->refused.contains(id) ||
				  received->GetPayloadProtocolId() != MessagePpid(id))
				{
					std::abort();
				}

				auto& message = this->messages[id];

				if (message.from == to || message.delivered || message.streamId != received->GetStreamId() ||
				    message.size != payload.size())
				{
					std::abort();
				}

				for (size_t i = 4; i < payload.size(); ++i)
				{
					if (payload[i] != PayloadByte(id, i))
					{
						std::abort();
					}
				}

				message.delivered = true;

				if (message.ordered)
				{
					// Ids grow in sending order.
					auto& last = this->lastOrderedId[to][message.streamId];

					if (last.has_value() && *last > id)
					{
						std::abort();
					}

					last = id;
				}
			}
		}

	private:
		std::array<std::unique_ptr<AssociationUnderTest>, 2> sides;
		Prng prng;
		uint64_t nowMs{ StartMs };
		uint64_t packetCounter{ 0u };
		// (arrival time, order of sending) -> (receiving side, bytes).
		std::map<std::pair<uint64_t, uint64_t>, std::pair<size_t, std::vector<uint8_t>>> inFlight;
		std::vector<SentMessage> messages;
		std::unordered_set<uint32_t> refused;
		std::array<std::array<std::optional<uint32_t>, StreamCount>, 2> lastOrderedId;
		bool shutdownRequested{ false };
		bool shutdownWhileConnected{ false };
		bool setUpAbandoned{ false };
		std::array<bool, 2> sentShutdown{ false, false };
		bool partlyReliable;
		// Per side: the message of each (stream, U, MID) whose I-DATA first
		// fragment left it.
		std::array<std::map<std::tuple<uint16_t, bool, uint32_t>, uint32_t>, 2> iDataMessages;
		// Per side: TSN -> (when its first copy left, copies so far).
		std::array<std::unordered_map<uint32_t, std::pair<uint64_t, uint32_t>>, 2> copiesOfTsn;
	};

	RTC::SCTP::SctpOptions MakeOptions(uint8_t bits, bool partialReliability, bool interleaving)
	{
		RTC::SCTP::SctpOptions options;

		options.enablePartialReliability  = partialReliability;
		options.enableMessageInterleaving = interleaving;

		// Unlimited: the association never gives up, so that a failure is a
		// fault and the flush can demand every reliable message.
		if ((bits & 0x10u) == 0u)
		{
			options.maxRetransmissions     = std::nullopt;
			options.maxInitRetransmissions = std::nullopt;
		}

		// A long RTO keeps timers out of the way of the fast paths.
		if ((bits & 0x20u) != 0u)
		{
			options.initialRtoMs = 3000u;
			options.minRtoMs     = 3000u;
		}

		if ((bits & 0x40u) != 0u)
		{
			options.mtu = 300u;
		}

		return options;
	}

	void SetLink(Link& link, fuzzCommon::Reader& reader)
	{
		link.lossPercent      = reader.U8() % 51u;
		link.duplicatePercent = reader.U8() % 31u;
		link.jitterMs         = reader.U8();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t len)
{
	fuzzCommon::Init();

	fuzzCommon::Reader reader{ data, len };
	const uint8_t bits = reader.U8();
	const auto optionsA =
	  MakeOptions(bits, (bits & 0x01u) != 0u, (bits & 0x04u) != 0u);
	const auto optionsZ =
	  MakeOptions(bits, (bits & 0x02u) != 0u, (bits & 0x08u) != 0u);
	const bool unlimitedRetransmissions = (bits & 0x10u) == 0u;
	const uint64_t seed                 = reader.U32();

	// The associations' tags, TSNs and tie-tags come from this generator:
	// seeded by the input, a replay takes the very same path.
	Utils::Crypto::rng.seed(seed);

	Simulation simulation(optionsA, optionsZ, seed);

	SetLink(simulation.link, reader);
	simulation.link.delayMs = 1u + reader.U8() % 100u;

	simulation.Side(0).association.Connect();

	if ((bits & 0x80u) != 0u)
	{
		simulation.Side(1).association.Connect();
	}

	simulation.Pump();

	while (!reader.Empty())
	{
		const uint8_t op   = reader.U8();
		const size_t side  = (op >> 3) & 0x01u;

		switch (op & 0x07u)
		{
			case 0:
			case 1:
			{
				const size_t count    = (op & 0x07u) == 1u ? 1u + reader.U8() % 32u : 1u;
				const uint8_t stream  = reader.U8();
				const uint8_t flags   = reader.U8();
				const size_t size     = 4u + static_cast<size_t>(reader.U8()) * 16u;
				const uint8_t prValue = reader.U8();

				for (size_t i = 0; i < count; ++i)
				{
					simulation.Send(side, stream % StreamCount, flags, size, prValue);
				}

				break;
			}

			case 2:
			{
				simulation.Advance(reader.U16());

				break;
			}

			case 3:
			{
				const uint8_t mask = reader.U8();
				std::vector<uint16_t> streamIds;

				for (uint16_t streamId = 0; streamId < StreamCount; ++streamId)
				{
					if ((mask & (1u << streamId)) != 0u)
					{
						streamIds.push_back(streamId);
					}
				}

				if (!streamIds.empty())
				{
					simulation.Side(side).association.ResetStreams(streamIds);
					simulation.Pump();
				}

				break;
			}

			case 4:
			{
				SetLink(simulation.link, reader);

				break;
			}

			case 5:
			{
				const uint16_t streamId = reader.U8() % StreamCount;

				simulation.Side(side).association.SetStreamPriority(streamId, reader.U16());

				break;
			}

			case 6:
			{
				if (simulation.Side(side).association.GetAssociationState() == RTC::SCTP::Types::AssociationState::NEW)
				{
					simulation.Side(side).association.Connect();
					simulation.Pump();
				}

				break;
			}

			default:
			{
				// The high nibble was free in the records written before; the
				// values taken keep the older seeds' meaning.
				if ((op >> 4) == 1u)
				{
					simulation.Shutdown(side);
				}
				else if ((op >> 4) == 2u)
				{
					simulation.Shutdown(side);
					simulation.Shutdown(1u - side);
				}
				else
				{
					simulation.DeliverAllNow();
				}

				break;
			}
		}
	}

	// Flush: duplicates and reordering go on, loss stops.
	simulation.link.lossPercent = 0u;
	simulation.Advance(FlushMs);
	simulation.AwaitSilentClose();
	simulation.CheckFlushed(unlimitedRetransmissions);

	return 0;
}
