// Stream resets between two of our associations, 10 ms apart each way, over
// DATA and I-DATA, ordered and unordered. Our request leaves only once the
// peer has acknowledged every TSN we assigned, so that no peer ever has a
// reason to defer it; while a stream waits for its request (and no request
// of ours is in flight) no new TSN is assigned but those that finish a
// message of a stream being reset. What the wire shows of that, how long a
// reset takes, and what the wait costs the messages of the other streams,
// with packets lost and with a peer that defers for good.

#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

using namespace associationHarness;

namespace
{
	using ResetStatus = RTC::SCTP::Types::ResetStreamsStatus;
	using Result      = RTC::SCTP::ReconfigurationResponseParameter::Result;

	constexpr uint64_t OneWayDelayMs{ 10u };
	constexpr uint64_t RoundTripMs{ 2u * OneWayDelayMs };
	// On top of the delays a bound is made of: the millisecond steps, and a
	// packet that waits for the next one of a burst.
	constexpr uint64_t SlackMs{ 50u };
	// How long a run goes on once its resets are done (five initial RTOs), so
	// that a late retransmission, a second request or a second reset shows.
	constexpr uint64_t AfterMs{ 5u * 500u };
	// On top of the delays a bound on the other streams' messages is made of:
	// the millisecond step of each hop, and a message queued behind the
	// packets of a burst.
	constexpr uint64_t WaitSlackMs{ 30u };

	// A small deterministic generator (splitmix64), so that a seeded loss
	// plays the same on every run and every machine.
	class SeededLoss
	{
	public:
		SeededLoss(uint64_t seed, uint64_t permille) : state(seed), permille(permille)
		{
		}

		bool Draw()
		{
			this->state += 0x9E3779B97F4A7C15ull;

			uint64_t value = this->state;

			value = (value ^ (value >> 30u)) * 0xBF58476D1CE4E5B9ull;
			value = (value ^ (value >> 27u)) * 0x94D049BB133111EBull;
			value = value ^ (value >> 31u);

			return value % 1000u < this->permille;
		}

	private:
		uint64_t state;
		uint64_t permille;
	};

	// Calls onParameter with the offset in `bytes` of each parameter of each
	// RE-CONFIG chunk of the packet, and its type and length. Walks the bytes
	// themselves, so that a check may write into them.
	void forEachReConfigParameter(
	  const std::vector<uint8_t>& bytes, const std::function<void(size_t offset, uint16_t type, uint16_t length)>& onParameter)
	{
		const auto padded = [](size_t length) { return (length + 3u) / 4u * 4u; };
		// After the common header.
		size_t chunkOffset{ 12u };

		while (chunkOffset + 4u <= bytes.size())
		{
			const uint8_t chunkType    = bytes[chunkOffset];
			const uint16_t chunkLength = Utils::Byte::Get2Bytes(bytes.data(), chunkOffset + 2u);

			if (chunkLength < 4u || chunkOffset + chunkLength > bytes.size())
			{
				return;
			}

			if (chunkType == static_cast<uint8_t>(RTC::SCTP::Chunk::ChunkType::RE_CONFIG))
			{
				size_t offset{ chunkOffset + 4u };

				while (offset + 4u <= chunkOffset + chunkLength)
				{
					const uint16_t type   = Utils::Byte::Get2Bytes(bytes.data(), offset);
					const uint16_t length = Utils::Byte::Get2Bytes(bytes.data(), offset + 2u);

					if (length < 4u || offset + length > chunkOffset + chunkLength)
					{
						break;
					}

					onParameter(offset, type, length);
					offset += padded(length);
				}
			}

			chunkOffset += padded(chunkLength);
		}
	}

	bool hasReconfigurationResponse(const std::vector<uint8_t>& bytes)
	{
		bool found{ false };

		forEachReConfigParameter(
		  bytes,
		  [&found](size_t /*offset*/, uint16_t type, uint16_t /*length*/)
		  {
			  found = found ||
			          type == static_cast<uint16_t>(RTC::SCTP::Parameter::ParameterType::RECONFIGURATION_RESPONSE);
		  });

		return found;
	}

	struct Variant
	{
		const char* name;
		bool interleaving;
		bool unordered;
	};

	constexpr std::array<Variant, 4> Variants{ {
	  { "DATA, ordered", false, false },
	  { "DATA, unordered", false, true },
	  { "I-DATA, ordered", true, false },
	  { "I-DATA, unordered", true, true },
	} };

	// Counts the inbound resets of each stream: a second one of the same
	// request is the fault that must not happen, and the mock keeps only
	// which streams were reset.
	class CountingListener : public mocks::RTC::SCTP::MockAssociationListener
	{
	public:
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> streamIds) override
		{
			MockAssociationListener::OnAssociationInboundStreamsReset(streamIds);

			for (const auto streamId : streamIds)
			{
				++this->inboundResets[streamId];
			}
		}

		uint64_t CountInboundResets(uint16_t streamId) const
		{
			const auto it = this->inboundResets.find(streamId);

			return it == this->inboundResets.end() ? 0u : it->second;
		}

	private:
		std::map<uint16_t, uint64_t> inboundResets;
	};

	RTC::SCTP::SctpOptions optionsFor(const Variant& variant)
	{
		RTC::SCTP::SctpOptions options;

		options.enableMessageInterleaving = variant.interleaving;

		return options;
	}

	RTC::SCTP::SendMessageOptions sendOptions(bool unordered)
	{
		RTC::SCTP::SendMessageOptions options;

		options.unordered = unordered;

		return options;
	}

	// A message as a sent it and as z's owner got it.
	struct Tracked
	{
		uint16_t streamId;
		std::vector<uint8_t> payload;
		uint64_t sentMs;
		std::vector<uint64_t> deliveredMs;
		bool deliveredWhole{ true };
	};

	// a's message as its DATA or I-DATA chunks showed it on the wire: the TSNs
	// (from a's initial TSN) of its fragments in sending order, first
	// transmissions only.
	struct WireMessage
	{
		uint32_t ppid;
		std::vector<int64_t> tsns;
		bool lost{ false };
		// When its end fragment first left, and whether it asked for an
		// immediate SACK (RFC 7053).
		uint64_t endSentMs{ 0u };
		bool endAskedImmediateSack{ false };
	};

	// A DATA or I-DATA chunk as it left a: of which message, its TSN (from
	// a's initial TSN), when, and whether it was a copy.
	struct ChunkLeft
	{
		uint32_t ppid;
		int64_t tsn;
		uint64_t sentMs;
		bool retransmission;
	};

	// a and z connected over the link, with what crossed it read back. Two
	// messages went from a first, so that a has measured the round trip (and
	// its RTO is at its floor).
	class ResetPair
	{
	public:
		explicit ResetPair(const Variant& variant)
		  : a(optionsFor(variant)),
		    z(optionsFor(variant), std::make_unique<CountingListener>()),
		    zListener(static_cast<CountingListener&>(z.listener)),
		    link(a, z, OneWayDelayMs)
		{
			connectAssociations(a, z);

			this->initialTsn = tcbOf(a).GetLocalInitialTsn();

			this->link.SetDropFromA([this](const std::vector<uint8_t>& bytes) { return FromA(bytes); });
			this->link.SetDropFromZ(
			  [this](const std::vector<uint8_t>& bytes)
			  {
				  CountInProgressAnswers(bytes);

				  return FromZ(bytes);
			  });
			this->link.SetOnDeliverToA([this](const std::vector<uint8_t>& bytes) { ToA(bytes); });

			// Two packets: the second draws z's SACK at once, and a measures
			// one round trip.
			Send(1, 10u);
			Send(2, 10u);

			REQUIRE(RunUntil([this]() { return AllDelivered(); }, 1000u));

			RunFor(300u);
		}

		ResetPair(const ResetPair&)            = delete;
		ResetPair& operator=(const ResetPair&) = delete;

	public:
		// A message whose PPID is its own number (returned) and whose payload
		// tells that number, so that what z delivers tells what it was.
		uint32_t Send(uint16_t streamId, size_t size, const RTC::SCTP::SendMessageOptions& options = {})
		{
			const uint32_t ppid = this->nextPpid++;
			std::vector<uint8_t> payload(size);

			for (size_t i{ 0u }; i < size; ++i)
			{
				payload[i] = static_cast<uint8_t>(ppid * 7u + i);
			}

			this->messages[ppid] = Tracked{ streamId, payload, this->a.nowMs, {} };

			REQUIRE(
			  sendMessage(this->a, streamId, ppid, std::move(payload), options) ==
			  RTC::SCTP::Types::SendMessageStatus::SUCCESS);

			return ppid;
		}

		void Reset(std::initializer_list<uint16_t> streamIds)
		{
			const std::vector<uint16_t> ids(streamIds);

			REQUIRE(this->a.association.ResetStreams(ids) == ResetStatus::PERFORMED);
		}

		// The packet with the first transmission of fragment `index` of the
		// message with that PPID is lost, once.
		void LoseFragment(uint32_t ppid, size_t index)
		{
			this->loss.emplace(ppid, index);
		}

		// The first `count` packets of a that carry a chunk of the message
		// with that PPID, its first transmission or a copy, are lost.
		void LoseTransmissionsOf(uint32_t ppid, size_t count)
		{
			this->transmissionLoss[ppid] = count;
		}

		// The first `count` packets of a with a FORWARD-TSN (or I-FORWARD-TSN)
		// that skips the message with that PPID are lost.
		void LoseForwardTsnsSkipping(uint32_t ppid, size_t count)
		{
			this->forwardTsnLoss[ppid] = count;
		}

		// While on, every packet of a is lost.
		void LoseEverythingFromA(bool on)
		{
			this->loseEverythingFromA = on;
		}

		// From now on, the packet with the first transmission of each new
		// request of a is lost.
		void LoseFirstTransmissionOfRequests()
		{
			this->loseNewRequests = true;
		}

		// z's packets with an answer to a request are lost for that long.
		void LoseAnswersForMs(uint64_t ms)
		{
			this->loseAnswersUntilMs = this->z.nowMs + ms;
		}

		// From now on, each packet either way is lost with this chance, drawn
		// from the seed.
		void LoseAtRandom(uint64_t seed, uint64_t permille)
		{
			this->seededLoss.emplace(seed, permille);
		}

		// From now on, z's answers to a request that named the stream say
		// IN_PROGRESS, whatever z did: a peer that defers it for good. z
		// itself performs the request (once) and answers it as always; the
		// rewrite is on the way.
		void AnswerInProgressTo(uint16_t streamId)
		{
			this->link.SetRewriteFromZ(
			  [this, streamId](std::vector<uint8_t>& bytes)
			  {
				  bool rewritten{ false };

				  forEachReConfigParameter(
				    bytes,
				    [&](size_t offset, uint16_t type, uint16_t length)
				    {
					    if (
					      type != static_cast<uint16_t>(RTC::SCTP::Parameter::ParameterType::RECONFIGURATION_RESPONSE) ||
					      length < 12u)
					    {
						    return;
					    }

					    // Its Re-configuration Response Sequence Number, then its result.
					    const uint32_t number = Utils::Byte::Get4Bytes(bytes.data(), offset + 4u);
					    const auto it         = this->streamsOfRequest.find(number);

					    if (
					      it == this->streamsOfRequest.end() ||
					      std::find(it->second.begin(), it->second.end(), streamId) == it->second.end())
					    {
						    return;
					    }

					    Utils::Byte::Set4Bytes(bytes.data(), offset + 8u, static_cast<uint32_t>(Result::IN_PROGRESS));
					    rewritten = true;
					    ++this->answersMadeInProgress;
				    });

				  if (rewritten)
				  {
					  rewriteChecksum(bytes);
				  }
			  });
		}

		void Step()
		{
			this->link.Step();
			TakeDeliveries();
		}

		bool RunUntil(const std::function<bool()>& done, uint64_t maxMs)
		{
			for (uint64_t ms{ 0u }; ms < maxMs; ++ms)
			{
				Step();

				if (done())
				{
					return true;
				}
			}

			return false;
		}

		void RunFor(uint64_t ms)
		{
			RunUntil([]() { return false; }, ms);
		}

		// Both sides told of `count` resets of the stream.
		bool ResetsDone(uint16_t streamId, uint64_t count = 1u) const
		{
			return this->a.listener.CountStreamsResetPerformedForStreamId(streamId) >= count &&
			       this->zListener.CountInboundResets(streamId) >= count;
		}

		bool AllDelivered(const std::set<uint32_t>& except = {}) const
		{
			return std::all_of(
			  this->messages.begin(),
			  this->messages.end(),
			  [&except](const auto& entry) { return except.contains(entry.first) || !entry.second.deliveredMs.empty(); });
		}

		// New requests (not retransmissions) that named the stream.
		size_t RequestsOf(uint16_t streamId) const
		{
			const auto it = this->requestsOfStream.find(streamId);

			return it == this->requestsOfStream.end() ? 0u : it->second;
		}

		// Messages that lost a fragment on the way.
		size_t LostMessages() const
		{
			return std::count_if(
			  this->wireMessages.begin(), this->wireMessages.end(), [](const WireMessage& message) { return message.lost; });
		}

		uint64_t RtoMs() const
		{
			return tcbOf(this->a).GetCurrentRtoMs();
		}

	private:
		int64_t Offset(uint32_t tsn) const
		{
			return static_cast<int32_t>(tsn - this->initialTsn);
		}

		// Reads a's packet chunk by chunk, in order; true to lose it.
		bool FromA(const std::vector<uint8_t>& bytes)
		{
			const auto packet = parsePacket(bytes);

			REQUIRE(packet);

			bool lose{ this->loseEverythingFromA };
			// The messages of the first transmissions it carries, and those of
			// which it carries any chunk.
			std::vector<size_t> carried;
			std::set<size_t> touched;

			for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
			{
				if (const auto* data = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(*it))
				{
					lose = FromAData(*data, carried, touched) || lose;
				}
				else if (const auto* forwardTsn = dynamic_cast<const RTC::SCTP::AnyForwardTsnChunk*>(*it))
				{
					const int64_t newCumulativeTsn = Offset(forwardTsn->GetNewCumulativeTsn());

					this->forwardTsns.push_back(newCumulativeTsn);

					if (LoseForwardTsn(newCumulativeTsn))
					{
						++this->lostForwardTsns;
						lose = true;
					}
				}
				else if (const auto* reConfig = dynamic_cast<const RTC::SCTP::ReConfigChunk*>(*it))
				{
					lose = (FromAReConfig(*reConfig) && this->loseNewRequests) || lose;
				}
			}

			for (const auto index : touched)
			{
				auto& message = this->wireMessages[index];
				const auto it = this->transmissionLoss.find(message.ppid);

				if (it != this->transmissionLoss.end() && it->second > 0u)
				{
					--it->second;
					++this->lostTransmissions;
					message.lost = true;
					lose         = true;
				}
			}

			CountInProgressAnswers(bytes);

			// Drawn for every packet, so that a seed plays the same whatever the
			// other rules lose.
			if (this->seededLoss.has_value() && this->seededLoss->Draw())
			{
				lose = true;
			}

			if (lose)
			{
				++this->lostPackets;

				for (const auto index : carried)
				{
					this->inLostPackets.insert(this->wireMessages[index].ppid);
				}
			}

			return lose;
		}

		bool FromZ(const std::vector<uint8_t>& bytes)
		{
			bool lose{ false };

			if (this->z.nowMs < this->loseAnswersUntilMs && hasReconfigurationResponse(bytes))
			{
				++this->lostAnswers;
				lose = true;
			}

			if (this->seededLoss.has_value() && this->seededLoss->Draw())
			{
				lose = true;
			}

			if (lose)
			{
				++this->lostPackets;
			}

			return lose;
		}

		// True when a rule of the FORWARD-TSN losses takes this one: it skips
		// (reaches the last TSN of) a message whose rule has losses left.
		bool LoseForwardTsn(int64_t newCumulativeTsn)
		{
			for (auto& [ppid, remaining] : this->forwardTsnLoss)
			{
				if (remaining == 0u)
				{
					continue;
				}

				const auto wire = std::find_if(
				  this->wireMessages.begin(),
				  this->wireMessages.end(),
				  [ppid](const WireMessage& message) { return message.ppid == ppid && !message.tsns.empty(); });

				if (
				  wire != this->wireMessages.end() &&
				  *std::max_element(wire->tsns.begin(), wire->tsns.end()) <= newCumulativeTsn)
				{
					--remaining;

					return true;
				}
			}

			return false;
		}

		bool FromAData(const RTC::SCTP::AnyDataChunk& data, std::vector<size_t>& carried, std::set<size_t>& touched)
		{
			const int64_t tsn = Offset(data.GetTsn());

			// A retransmission.
			if (const auto it = this->wireMessageOfTsn.find(tsn); it != this->wireMessageOfTsn.end())
			{
				touched.insert(it->second);
				this->chunksLeft.push_back({ this->wireMessages[it->second].ppid, tsn, this->a.nowMs, true });

				return false;
			}

			// DATA fragments of a message are consecutive on their stream; I-DATA
			// ones are told apart by their message id.
			const bool iData = data.GetType() == RTC::SCTP::Chunk::ChunkType::I_DATA;
			const auto key   = std::make_tuple(data.GetStreamId(), data.GetU(), iData ? data.GetMessageId() : 0u);

			if (data.GetB())
			{
				this->openWireMessages[key] = this->wireMessages.size();
				this->wireMessages.push_back({ data.GetPayloadProtocolId(), {} });
			}

			REQUIRE(this->openWireMessages.contains(key));

			const size_t index = this->openWireMessages.at(key);
			auto& message      = this->wireMessages[index];

			carried.push_back(index);
			touched.insert(index);
			this->chunksLeft.push_back({ message.ppid, tsn, this->a.nowMs, false });

			message.tsns.push_back(tsn);
			this->wireMessageOfTsn[tsn] = index;
			this->highestSent           = std::max(this->highestSent, tsn);

			if (data.GetE())
			{
				this->openWireMessages.erase(key);

				message.endSentMs             = this->a.nowMs;
				message.endAskedImmediateSack = data.GetI();
			}

			if (
			  this->loss.has_value() && this->loss->first == message.ppid &&
			  this->loss->second == message.tsns.size() - 1u)
			{
				this->loss.reset();
				message.lost = true;

				return true;
			}

			return false;
		}

		// True for a new request (not a retransmission).
		bool FromAReConfig(const RTC::SCTP::ReConfigChunk& reConfig)
		{
			const auto* request = reConfig.GetFirstParameterOfType<RTC::SCTP::OutgoingSsnResetRequestParameter>();

			if (!request)
			{
				return false;
			}

			const uint32_t number = request->GetReconfigurationRequestSequenceNumber();

			++this->transmissionsOfRequest[number];

			// A retransmission keeps its number and its TSN.
			if (!this->requestNumbers.insert(number).second)
			{
				return false;
			}

			this->requestSentMs.push_back(this->a.nowMs);

			const int64_t lastAssigned = Offset(request->GetSenderLastAssignedTsn());

			// The last TSN assigned may never have been sent (the placeholder
			// end of an abandoned message, which the FORWARD-TSN skipped): none
			// sent may be above it, and z must have acknowledged it.
			if (this->highestSent > lastAssigned || this->cumulativeAck != lastAssigned)
			{
				++this->requestsWithDataOutstanding;
			}

			for (const auto streamId : request->GetStreamIds())
			{
				++this->requestsOfStream[streamId];
				this->streamsOfRequest[number].push_back(streamId);
			}

			return true;
		}

		void ToA(const std::vector<uint8_t>& bytes)
		{
			const auto packet = parsePacket(bytes);

			if (const auto* sack = packet ? packet->GetFirstChunkOfType<RTC::SCTP::SackChunk>() : nullptr)
			{
				this->cumulativeAck = std::max(this->cumulativeAck, Offset(sack->GetCumulativeTsnAck()));
			}
		}

		void CountInProgressAnswers(const std::vector<uint8_t>& bytes)
		{
			const auto packet = parsePacket(bytes);

			if (!packet)
			{
				return;
			}

			for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
			{
				const auto* reConfig = dynamic_cast<const RTC::SCTP::ReConfigChunk*>(*it);

				if (!reConfig)
				{
					continue;
				}

				for (auto param = reConfig->ParametersBegin(); param != reConfig->ParametersEnd(); ++param)
				{
					const auto* response = dynamic_cast<const RTC::SCTP::ReconfigurationResponseParameter*>(*param);

					if (response && response->GetResult() == Result::IN_PROGRESS)
					{
						++this->inProgressAnswers;
					}
				}
			}
		}

		void TakeDeliveries()
		{
			while (auto message = this->z.listener.ConsumeFirstReceivedMessage())
			{
				const uint32_t ppid = message->GetPayloadProtocolId();
				const auto it       = this->messages.find(ppid);

				if (it == this->messages.end())
				{
					++this->unknownDeliveries;

					continue;
				}

				const std::vector<uint8_t> payload(message->GetPayload().begin(), message->GetPayload().end());

				it->second.deliveredMs.push_back(this->z.nowMs);
				it->second.deliveredWhole =
				  it->second.deliveredWhole && message->GetStreamId() == it->second.streamId && payload == it->second.payload;
				this->deliveryOrder.push_back(ppid);
			}
		}

	public:
		AssociationUnderTest a;
		AssociationUnderTest z;
		CountingListener& zListener;
		DelayedLink link;

		// By PPID.
		std::map<uint32_t, Tracked> messages;
		// PPIDs in the order z delivered them.
		std::vector<uint32_t> deliveryOrder;
		size_t unknownDeliveries{ 0u };
		std::vector<WireMessage> wireMessages;
		// The new cumulative TSN of each FORWARD-TSN or I-FORWARD-TSN a sent.
		std::vector<int64_t> forwardTsns;
		// New requests (not retransmissions) sent while a TSN of ours was
		// unacknowledged, or naming one below a TSN sent.
		size_t requestsWithDataOutstanding{ 0u };
		std::set<uint32_t> requestNumbers;
		std::map<uint16_t, size_t> requestsOfStream;
		// By request number: the streams it named, and how many times it was
		// sent (its retransmissions included).
		std::map<uint32_t, std::vector<uint16_t>> streamsOfRequest;
		std::map<uint32_t, size_t> transmissionsOfRequest;
		// When each new request first left.
		std::vector<uint64_t> requestSentMs;
		// Either way, as the sides sent them (before any rewrite on the way).
		size_t inProgressAnswers{ 0u };
		// The PPIDs of the messages with a first transmission in a packet that
		// a loss rule took.
		std::set<uint32_t> inLostPackets;
		size_t lostAnswers{ 0u };
		// Either way, by any loss rule.
		size_t lostPackets{ 0u };
		// a's packets lost by the rules of a message's transmissions, and of
		// the FORWARD-TSNs that skip a message.
		size_t lostTransmissions{ 0u };
		size_t lostForwardTsns{ 0u };
		// Every DATA or I-DATA chunk that left a (lost or not), first
		// transmissions and copies, as a's clock told.
		std::vector<ChunkLeft> chunksLeft;
		size_t answersMadeInProgress{ 0u };

	private:
		uint32_t initialTsn{ 0u };
		int64_t highestSent{ -1 };
		// The highest cumulative TSN ack of z that reached a.
		int64_t cumulativeAck{ -1 };
		uint32_t nextPpid{ 1000u };
		std::map<int64_t, size_t> wireMessageOfTsn;
		std::map<std::tuple<uint16_t, bool, uint32_t>, size_t> openWireMessages;
		std::optional<std::pair<uint32_t, size_t>> loss;
		// By PPID: the losses left of each rule.
		std::map<uint32_t, size_t> transmissionLoss;
		std::map<uint32_t, size_t> forwardTsnLoss;
		bool loseEverythingFromA{ false };
		bool loseNewRequests{ false };
		uint64_t loseAnswersUntilMs{ 0u };
		std::optional<SeededLoss> seededLoss;
	};

	// What every run must show: each reset performed `count` times on each
	// side (never twice for one request) and never refused; every request
	// sent with nothing of ours unacknowledged, so never answered IN_PROGRESS;
	// every message but the abandoned ones delivered once and whole, and
	// those never. A partly reliable message that was lost but may have been
	// sent again within its limits (`mayBeLost`) is delivered at most once,
	// and whole.
	void requireSound(
	  const ResetPair& p,
	  std::initializer_list<uint16_t> streamIds,
	  uint64_t count,
	  const std::set<uint32_t>& abandoned = {},
	  const std::set<uint32_t>& mayBeLost = {})
	{
		for (const auto streamId : streamIds)
		{
			INFO("stream " << streamId);
			REQUIRE(p.a.listener.CountStreamsResetPerformedForStreamId(streamId) == count);
			REQUIRE(p.a.listener.CountStreamsResetFailedForStreamId(streamId) == 0u);
			REQUIRE(p.zListener.CountInboundResets(streamId) == count);
		}

		REQUIRE(p.requestsWithDataOutstanding == 0u);
		REQUIRE(p.inProgressAnswers == 0u);
		REQUIRE(p.unknownDeliveries == 0u);

		for (const auto& [ppid, message] : p.messages)
		{
			INFO("message " << ppid << " on stream " << message.streamId);

			if (mayBeLost.contains(ppid))
			{
				REQUIRE(message.deliveredMs.size() <= 1u);
			}
			else
			{
				REQUIRE(message.deliveredMs.size() == (abandoned.contains(ppid) ? 0u : 1u));
			}

			REQUIRE(message.deliveredWhole);
		}
	}

	// a sends a message on stream 1 and asks right after to reset the
	// stream: the milliseconds until both sides have told of the reset.
	std::optional<uint64_t> resetAfterMessage(ResetPair& p, bool unordered, bool loseFirstFragment)
	{
		// Two fragments when one is lost.
		const uint32_t ppid = p.Send(1, loseFirstFragment ? 2000u : 100u, sendOptions(unordered));

		if (loseFirstFragment)
		{
			p.LoseFragment(ppid, 0u);
		}

		const uint64_t askedMs = p.a.nowMs;

		p.Reset({ 1 });

		if (!p.RunUntil([&p]() { return p.ResetsDone(1); }, 5000u))
		{
			return std::nullopt;
		}

		return p.a.nowMs - askedMs;
	}

	// Stream 2 sends a small message every 20 ms; meanwhile stream 1 is reset
	// `resets` times, 400 ms apart, each asked right after a stream-1
	// message. Returns the stream-2 messages' PPIDs.
	std::vector<uint32_t> resetsBesideStreamTwo(ResetPair& p, bool unordered, uint64_t resets)
	{
		constexpr uint64_t PeriodMs{ 20u };
		constexpr uint64_t FirstResetMs{ 110u };
		constexpr uint64_t ResetsApartMs{ 400u };
		const uint64_t endMs = FirstResetMs + resets * ResetsApartMs;
		std::vector<uint32_t> streamTwo;

		for (uint64_t ms{ 0u }; ms <= endMs; ++ms)
		{
			if (ms % PeriodMs == 0u)
			{
				streamTwo.push_back(p.Send(2, 100u, sendOptions(unordered)));
			}

			if (ms >= FirstResetMs && (ms - FirstResetMs) % ResetsApartMs == 0u && ms < endMs)
			{
				p.Send(1, 100u, sendOptions(unordered));
				p.Reset({ 1 });
			}

			p.Step();
		}

		p.RunUntil([&]() { return p.AllDelivered() && p.ResetsDone(1, resets); }, 5000u);

		return streamTwo;
	}

	// Send to delivery, for those delivered.
	std::vector<uint64_t> delaysMsOf(const ResetPair& p, const std::vector<uint32_t>& ppids)
	{
		std::vector<uint64_t> delays;

		for (const auto ppid : ppids)
		{
			const auto& message = p.messages.at(ppid);

			if (!message.deliveredMs.empty())
			{
				delays.push_back(message.deliveredMs.front() - message.sentMs);
			}
		}

		std::sort(delays.begin(), delays.end());

		return delays;
	}

	uint64_t medianOf(const std::vector<uint64_t>& sorted)
	{
		return sorted.empty() ? 0u : sorted[sorted.size() / 2u];
	}

	// The FORWARD-TSNs whose new cumulative TSN lies inside a message that
	// lost a fragment (so was abandoned) and whose later fragments were
	// sent: the peer would be left those later fragments.
	size_t forwardTsnsInsideAbandonedMessages(const ResetPair& p)
	{
		size_t count{ 0u };

		for (const auto newCumulativeTsn : p.forwardTsns)
		{
			for (const auto& message : p.wireMessages)
			{
				if (!message.lost || message.tsns.empty())
				{
					continue;
				}

				const auto [first, last] = std::minmax_element(message.tsns.begin(), message.tsns.end());

				if (*first <= newCumulativeTsn && newCumulativeTsn < *last)
				{
					++count;
				}
			}
		}

		return count;
	}

	// What a run beside stream 2's traffic loses of a's and z's packets.
	enum class Loss
	{
		NOTHING,
		// Of each stream-1 message (of two packets), once.
		FIRST_FRAGMENT,
		LAST_FRAGMENT,
		// The first transmission of each request.
		FIRST_REQUEST_TRANSMISSION,
		// Every answer of z, for a while from stream 1's first request.
		ANSWERS,
		// Each packet either way, with a seeded chance.
		SEEDED,
		// Of each stream-1 message, the first streamOneTransmissionsLost
		// packets that carry it (its first transmission, then its copies),
		// and the first forwardTsnsLost FORWARD-TSNs that skip it.
		STREAM_ONE_TRANSMISSIONS
	};

	struct BesidePlan
	{
		// Of the message stream 1 sends before each reset.
		size_t streamOneSize;
		Loss loss;
		// Stream 3's reset is asked right after each request naming stream 1
		// leaves (so while it is in flight).
		bool streamThreeBehind{ false };
		uint64_t rounds{ 3u };
		uint64_t answersLostMs{ 0u };
		uint64_t seed{ 0u };
		uint64_t seededLossPermille{ 0u };
		// Makes the stream-1 message partly reliable.
		std::optional<uint16_t> streamOneMaxRetransmissions{};
		std::optional<uint64_t> streamOneLifetimeMs{};
		size_t streamOneTransmissionsLost{ 0u };
		size_t forwardTsnsLost{ 0u };
	};

	// Stream 1's lone 10-byte message partly reliable (at most that many
	// retransmissions, or that lifetime), the first `transmissionsLost`
	// packets that carry it lost, and the first `forwardTsnsLost`
	// FORWARD-TSNs that skip it.
	BesidePlan partlyReliableLost(
	  std::optional<uint16_t> maxRetransmissions,
	  std::optional<uint64_t> lifetimeMs,
	  size_t transmissionsLost,
	  size_t forwardTsnsLost)
	{
		BesidePlan plan{ 10u, Loss::STREAM_ONE_TRANSMISSIONS };

		plan.streamOneMaxRetransmissions = maxRetransmissions;
		plan.streamOneLifetimeMs         = lifetimeMs;
		plan.streamOneTransmissionsLost  = transmissionsLost;
		plan.forwardTsnsLost             = forwardTsnsLost;

		return plan;
	}

	struct BesideRun
	{
		std::vector<uint32_t> streamTwo;
		std::vector<uint32_t> streamOne;
		// When stream 1's first request left, and when the last reset was done.
		std::optional<uint64_t> firstRequestMs;
		std::optional<uint64_t> doneMs;
	};

	// Stream 2 sends 100 bytes every 20 ms throughout; `rounds` times (400 ms
	// apart, each once the previous one is done), stream 1 sends a message
	// and its reset is asked at once. The run goes on until the last reset is
	// done and a while after (or gives up after a long while), then until all
	// that was sent is delivered.
	BesideRun runBesideStreamTwo(ResetPair& p, bool unordered, const BesidePlan& plan)
	{
		constexpr uint64_t PeriodMs{ 20u };
		constexpr uint64_t FirstResetMs{ 110u };
		constexpr uint64_t ResetsApartMs{ 400u };
		// Stream 2 goes on that long once all is done.
		constexpr uint64_t TailMs{ 300u };
		constexpr uint64_t GiveUpMs{ 30000u };
		const auto send = sendOptions(unordered);
		const uint64_t startMs = p.a.nowMs;
		BesideRun run;
		uint64_t round{ 0u };
		uint64_t roundMs{ FirstResetMs };
		bool streamThreeAsked{ false };

		if (plan.loss == Loss::FIRST_REQUEST_TRANSMISSION)
		{
			p.LoseFirstTransmissionOfRequests();
		}
		else if (plan.loss == Loss::SEEDED)
		{
			p.LoseAtRandom(plan.seed, plan.seededLossPermille);
		}

		const auto roundsDone = [&p, &plan](uint64_t rounds)
		{ return p.ResetsDone(1, rounds) && (!plan.streamThreeBehind || p.ResetsDone(3, rounds)); };
		// A stream-1 message whose transmissions the rules lose must leave at
		// once: one queued behind stream 2's backlog (the burst that follows a
		// reset) would be dropped unsent by its own reset, and nothing of it
		// would be on the wire to lose. Such a round waits for room.
		const auto streamOneLeavesAtOnce = [&p, &plan]()
		{
			if (plan.loss != Loss::STREAM_ONE_TRANSMISSIONS)
			{
				return true;
			}

			const auto& queue = tcbOf(p.a).GetRetransmissionQueue();

			return p.a.association.GetStreamBufferedAmount(2) == 0u &&
			       queue.GetUnackedPacketBytes() + p.a.sctpOptions.mtu <= queue.GetCwnd();
		};

		for (uint64_t ms{ 0u }; ms < GiveUpMs; ++ms)
		{
			if (ms % PeriodMs == 0u)
			{
				run.streamTwo.push_back(p.Send(2, 100u, send));
			}

			if (round < plan.rounds && ms >= roundMs && roundsDone(round) && streamOneLeavesAtOnce())
			{
				auto streamOneSend = send;

				streamOneSend.maxRetransmissions = plan.streamOneMaxRetransmissions;
				streamOneSend.lifetimeMs         = plan.streamOneLifetimeMs;

				const uint32_t ppid = p.Send(1, plan.streamOneSize, streamOneSend);

				run.streamOne.push_back(ppid);

				// Both rules are set before anything of it reaches the link (which
				// takes a's packets at the next step).
				if (plan.loss == Loss::STREAM_ONE_TRANSMISSIONS)
				{
					REQUIRE(p.a.association.GetStreamBufferedAmount(1) == 0u);

					p.LoseTransmissionsOf(ppid, plan.streamOneTransmissionsLost);
					p.LoseForwardTsnsSkipping(ppid, plan.forwardTsnsLost);
				}
				else if (plan.loss == Loss::FIRST_FRAGMENT)
				{
					p.LoseFragment(ppid, 0u);
				}
				else if (plan.loss == Loss::LAST_FRAGMENT)
				{
					p.LoseFragment(ppid, 1u);
				}

				p.Reset({ 1 });

				++round;
				roundMs          = ms + ResetsApartMs;
				streamThreeAsked = false;
			}

			if (!run.firstRequestMs.has_value() && p.RequestsOf(1) > 0u)
			{
				run.firstRequestMs = p.requestSentMs.front() - startMs;

				if (plan.loss == Loss::ANSWERS)
				{
					p.LoseAnswersForMs(plan.answersLostMs);
				}
			}

			if (plan.streamThreeBehind && !streamThreeAsked && round > 0u && p.RequestsOf(1) == round)
			{
				p.Reset({ 3 });

				streamThreeAsked = true;
			}

			p.Step();

			if (!run.doneMs.has_value() && round == plan.rounds && roundsDone(plan.rounds))
			{
				run.doneMs = p.a.nowMs - startMs;
			}

			if (run.doneMs.has_value() && p.a.nowMs - startMs >= *run.doneMs + TailMs)
			{
				break;
			}
		}

		p.RunUntil([&p]() { return p.AllDelivered(); }, 5000u);

		return run;
	}

	// The same on a pair fresh from its set-up (its RTO at the floor, as the
	// bounds of the checks take it), with its resets required done, and then
	// a while after them, so that a late second request or reset shows.
	BesideRun runBesideStreamTwoAndSettle(ResetPair& p, bool unordered, const BesidePlan& plan)
	{
		REQUIRE(p.RtoMs() == RTC::SCTP::SctpOptions().minRtoMs);

		auto run = runBesideStreamTwo(p, unordered, plan);

		REQUIRE(run.firstRequestMs.has_value());
		REQUIRE(run.doneMs.has_value());

		p.RunFor(AfterMs);

		return run;
	}

	// Stream 2 sends 100 bytes every 20 ms throughout; stream 1 starts a
	// message of `size` bytes (more than the congestion window lets out at
	// once), its reset is asked 2 ms later, and stream 3's (idle) 2 ms after
	// that. The run goes on until both resets are done and a while after (or
	// gives up after a long while), then until all that was sent is
	// delivered.
	BesideRun runBesideFinishingMessage(ResetPair& p, bool unordered, size_t size)
	{
		constexpr uint64_t PeriodMs{ 20u };
		constexpr uint64_t StartMs{ 110u };
		constexpr uint64_t AskedApartMs{ 2u };
		constexpr uint64_t TailMs{ 300u };
		constexpr uint64_t GiveUpMs{ 30000u };
		const auto send        = sendOptions(unordered);
		const uint64_t startMs = p.a.nowMs;
		BesideRun run;

		for (uint64_t ms{ 0u }; ms < GiveUpMs; ++ms)
		{
			if (ms % PeriodMs == 0u)
			{
				run.streamTwo.push_back(p.Send(2, 100u, send));
			}

			if (ms == StartMs)
			{
				run.streamOne.push_back(p.Send(1, size, send));
			}

			if (ms == StartMs + AskedApartMs)
			{
				// Still sending it: the stream finishes it before its reset.
				REQUIRE(p.a.association.GetStreamBufferedAmount(1) > 0u);

				p.Reset({ 1 });
			}

			if (ms == StartMs + 2u * AskedApartMs)
			{
				p.Reset({ 3 });
			}

			p.Step();

			if (!run.firstRequestMs.has_value() && !p.requestSentMs.empty())
			{
				run.firstRequestMs = p.requestSentMs.front() - startMs;
			}

			if (!run.doneMs.has_value() && p.ResetsDone(1) && p.ResetsDone(3))
			{
				run.doneMs = p.a.nowMs - startMs;
			}

			if (run.doneMs.has_value() && p.a.nowMs - startMs >= *run.doneMs + TailMs)
			{
				break;
			}
		}

		p.RunUntil([&p]() { return p.AllDelivered(); }, 5000u);

		return run;
	}

	// Send to delivery of each of these messages, by PPID (those delivered).
	std::map<uint32_t, uint64_t> delayMsByPpid(const ResetPair& p, const std::vector<uint32_t>& ppids)
	{
		std::map<uint32_t, uint64_t> delays;

		for (const auto ppid : ppids)
		{
			const auto& message = p.messages.at(ppid);

			if (!message.deliveredMs.empty())
			{
				delays[ppid] = message.deliveredMs.front() - message.sentMs;
			}
		}

		return delays;
	}

	// The longest send-to-delivery of these messages but those excepted (0
	// and no PPID when none is left), and how many were never delivered.
	struct Worst
	{
		uint64_t delayMs{ 0u };
		uint32_t ppid{ 0u };
		uint64_t sentMs{ 0u };
		size_t undelivered{ 0u };
	};

	Worst worstOf(const ResetPair& p, const std::vector<uint32_t>& ppids, const std::set<uint32_t>& except = {})
	{
		Worst worst;

		for (const auto ppid : ppids)
		{
			const auto& message = p.messages.at(ppid);

			if (message.deliveredMs.empty())
			{
				++worst.undelivered;

				continue;
			}

			const uint64_t delayMs = message.deliveredMs.front() - message.sentMs;

			if (!except.contains(ppid) && delayMs > worst.delayMs)
			{
				worst.delayMs = delayMs;
				worst.ppid    = ppid;
				worst.sentMs  = message.sentMs;
			}
		}

		return worst;
	}

	// Stream 2's messages were delivered in the order sent (their PPIDs grow).
	bool streamTwoInOrder(const ResetPair& p)
	{
		std::vector<uint32_t> order;

		std::copy_if(
		  p.deliveryOrder.begin(),
		  p.deliveryOrder.end(),
		  std::back_inserter(order),
		  [&p](uint32_t ppid) { return p.messages.at(ppid).streamId == 2u; });

		return std::is_sorted(order.begin(), order.end());
	}

	// Nearest rank.
	uint64_t percentileOf(const std::vector<uint64_t>& sorted, uint64_t percent)
	{
		if (sorted.empty())
		{
			return 0u;
		}

		const size_t rank = (sorted.size() * percent + 99u) / 100u;

		return sorted[std::max<size_t>(rank, 1u) - 1u];
	}
} // namespace

SCENARIO("SCTP Association: a stream reset between two of our associations", "[sctp][association][streamreset]")
{
	// z acknowledges a lone packet after its delayed-ack time (it has never
	// measured a round trip, so that is delayedAckMaxTimeoutMs); a's RTO, with
	// a 20 ms round trip measured, is srtt + 4 * rttvar = 20 + 4 * 27.5 =
	// 130 ms, so the floor: minRtoMs.
	const RTC::SCTP::SctpOptions options;
	const uint64_t delayedAckMs = options.delayedAckMaxTimeoutMs;

	SECTION("asked right after a message: done within a round trip of that message's ack, once")
	{
		for (const auto& variant : Variants)
		{
			for (const bool loseFirstFragment : { false, true })
			{
				INFO(variant.name << (loseFirstFragment ? ", first fragment lost once" : ", nothing lost"));

				ResetPair p(variant);

				REQUIRE(p.RtoMs() == options.minRtoMs);

				const auto ms = resetAfterMessage(p, variant.unordered, loseFirstFragment);

				// The message's ack comes after z's delayed-ack time, then the
				// request and its answer take a round trip. With the first
				// fragment lost, T3-rtx sends it again an RTO (minRtoMs here)
				// after it left; its ack (at once, as it fills a gap: the bound
				// allows the delayed-ack time all the same), the request and its
				// answer take two round trips.
				const uint64_t boundMs = loseFirstFragment ? options.minRtoMs + 2u * RoundTripMs + delayedAckMs
				                                           : RoundTripMs + delayedAckMs + SlackMs;

				REQUIRE(ms.has_value());
				CHECK(*ms <= boundMs);
				REQUIRE(p.LostMessages() == (loseFirstFragment ? 1u : 0u));

				p.RunFor(AfterMs);

				REQUIRE(p.RequestsOf(1) == 1u);
				requireSound(p, { 1 }, 1u);
			}
		}
	}

	SECTION("asked while its stream still sends a message: the packet that ends it asks for the SACK at once")
	{
		for (const auto& variant : Variants)
		{
			INFO(variant.name);

			ResetPair p(variant);
			// More than the congestion window lets out at once.
			const uint32_t ppid = p.Send(1, 40000u, sendOptions(variant.unordered));

			p.Reset({ 1 });

			REQUIRE(p.a.association.GetStreamBufferedAmount(1) > 0u);
			REQUIRE(p.RunUntil([&p]() { return p.ResetsDone(1); }, 5000u));

			const auto wire = std::find_if(
			  p.wireMessages.begin(),
			  p.wireMessages.end(),
			  [ppid](const WireMessage& message) { return message.ppid == ppid; });

			REQUIRE(wire != p.wireMessages.end());
			REQUIRE(wire->endAskedImmediateSack);
			// Its SACK comes back a round trip later, without z's delayed-ack
			// time; then the request and its answer.
			CHECK(p.a.nowMs - wire->endSentMs <= 2u * RoundTripMs + SlackMs);

			p.RunFor(AfterMs);

			requireSound(p, { 1 }, 1u);
		}
	}

	SECTION("the other streams' messages wait for the request only, and all arrive once, in order")
	{
		for (const auto& variant : Variants)
		{
			INFO(variant.name);

			ResetPair p(variant);
			const auto streamTwo = resetsBesideStreamTwo(p, variant.unordered, 3u);

			p.RunFor(AfterMs);

			requireSound(p, { 1 }, 3u);
			REQUIRE(p.RequestsOf(1) == 3u);

			if (!variant.unordered)
			{
				std::vector<uint32_t> streamTwoOrder;

				std::copy_if(
				  p.deliveryOrder.begin(),
				  p.deliveryOrder.end(),
				  std::back_inserter(streamTwoOrder),
				  [&p](uint32_t ppid) { return p.messages.at(ppid).streamId == 2u; });

				REQUIRE(std::is_sorted(streamTwoOrder.begin(), streamTwoOrder.end()));
			}

			// A stream-2 message sent while the reset waits goes with the
			// request, once the ack of what was in flight is in.
			const auto delays = delaysMsOf(p, streamTwo);

			REQUIRE(delays.size() == streamTwo.size());
			CHECK(delays.back() <= RoundTripMs + delayedAckMs + SlackMs);
		}
	}

	SECTION("a second reset asked while the first waits is done once, in bounded time")
	{
		enum class First
		{
			// Its stream drained, the ack of its last message not yet in.
			WAITS_FOR_ACK,
			// Its request sent, the answer not yet in.
			WAITS_FOR_ANSWER
		};

		for (const auto& variant : Variants)
		{
			for (const auto first : { First::WAITS_FOR_ACK, First::WAITS_FOR_ANSWER })
			{
				INFO(
				  variant.name
				  << (first == First::WAITS_FOR_ACK ? ", first waits for its ack" : ", first waits for its answer"));

				ResetPair p(variant);
				const uint64_t askedMs = p.a.nowMs;
				uint64_t firstBoundMs{ 0u };
				uint64_t secondBoundMs{ 0u };

				if (first == First::WAITS_FOR_ACK)
				{
					p.Send(2, 100u, sendOptions(variant.unordered));
					p.Send(1, 100u, sendOptions(variant.unordered));
					p.Reset({ 1 });
					p.RunFor(5u);

					REQUIRE(!p.ResetsDone(1));

					p.Reset({ 2 });

					// Both go in the one request that the ack lets go.
					firstBoundMs  = RoundTripMs + delayedAckMs + SlackMs;
					secondBoundMs = firstBoundMs;
				}
				else
				{
					// Nothing outstanding: the request leaves at once. Stream 2's
					// message then leaves beside it, and its reset waits for the
					// answer and for that message's ack.
					p.Reset({ 1 });
					p.Send(2, 100u, sendOptions(variant.unordered));
					p.Reset({ 2 });

					firstBoundMs  = RoundTripMs + SlackMs;
					secondBoundMs = 2u * RoundTripMs + delayedAckMs + SlackMs;
				}

				REQUIRE(p.RunUntil([&p]() { return p.ResetsDone(1); }, 5000u));
				CHECK(p.a.nowMs - askedMs <= firstBoundMs);
				REQUIRE(p.RunUntil([&p]() { return p.ResetsDone(2); }, 5000u));
				CHECK(p.a.nowMs - askedMs <= secondBoundMs);

				p.RunFor(AfterMs);

				requireSound(p, { 1, 2 }, 1u);
				REQUIRE(
				  p.a.listener.GetStreamsResetPerformedCalls() ==
				  (first == First::WAITS_FOR_ACK ? std::vector<std::vector<uint16_t>>{ { 1, 2 } }
				                                 : std::vector<std::vector<uint16_t>>{ { 1 }, { 2 } }));
			}
		}
	}

	SECTION("asked while another stream's partly reliable message is sent and abandoned: no FORWARD-TSN stops inside it")
	{
		for (const auto& variant : Variants)
		{
			INFO(variant.name);

			ResetPair p(variant);

			p.Send(2, 100u, sendOptions(variant.unordered));

			// Twelve fragments, more than a burst: the reset is asked with the
			// first burst of them sent (where a request that left at once would
			// name a TSN inside the message). One of them is lost, and with no
			// retransmission allowed the message is abandoned.
			RTC::SCTP::SendMessageOptions partlyReliable;

			partlyReliable.unordered          = true;
			partlyReliable.maxRetransmissions = 0u;

			const uint32_t abandoned = p.Send(3, 12u * 1100u, partlyReliable);

			REQUIRE(p.a.association.GetStreamBufferedAmount(3) > 0u);
			REQUIRE(p.a.association.GetStreamBufferedAmount(3) < 12u * 1100u);

			p.LoseFragment(abandoned, 1u);
			p.Reset({ 2 });

			REQUIRE(p.RunUntil([&p]() { return p.ResetsDone(2); }, 5000u));

			// Both streams carry on.
			p.Send(2, 100u, sendOptions(variant.unordered));
			p.Send(3, 2000u, sendOptions(true));

			REQUIRE(p.RunUntil([&]() { return p.AllDelivered({ abandoned }); }, 5000u));

			p.RunFor(AfterMs);

			REQUIRE(p.LostMessages() == 1u);
			REQUIRE(!p.forwardTsns.empty());
			REQUIRE(forwardTsnsInsideAbandonedMessages(p) == 0u);
			requireSound(p, { 2 }, 1u, { abandoned });
		}
	}
}

// While a stream waits for its reset, the other streams' messages are held
// only until what is in flight is acknowledged (the I bit asks the peer for
// its SACK at once, a lost chunk is sent again at once), never behind a
// request in flight; a stream still finishing its message for a reset joins
// the same request.
SCENARIO("SCTP Association: a stream reset beside the other streams' messages", "[sctp][association][streamreset]")
{
	const RTC::SCTP::SctpOptions options;

	// A stream-2 message waits at most for the ack of what was in flight when
	// it was sent: one round trip, as the packet that asks for it (a copy of
	// the newest chunk in flight, or the last one sent, with the I bit) draws
	// z's SACK at once. Then it leaves, and takes one way.
	constexpr uint64_t HeldBoundMs{ OneWayDelayMs + RoundTripMs + WaitSlackMs };
	// With a stream-1 chunk lost, three round trips: one until z's SACK
	// (drawn at once by the I bit) tells it missing, one for its
	// retransmission (sent at once, with the I bit) to be acknowledged, and
	// one should the first SACK not tell it (the probe sends a copy again
	// about two round trips after the wait began). A lost request holds
	// nothing, as every stream flows while it is in flight, and the wait
	// after its answer is as above.
	constexpr uint64_t HeldWithLossBoundMs{ OneWayDelayMs + 3u * RoundTripMs + WaitSlackMs };
	// With a second of a's packets lost on the way to the end of the wait,
	// two round trips more: the probe asks again about two round trips after
	// the answer it waited for did not come.
	constexpr uint64_t HeldWithTwoLossesBoundMs{ OneWayDelayMs + 5u * RoundTripMs + WaitSlackMs };

	SECTION("stream 2 sends throughout while stream 1 is reset: each message arrives once, in order, within a round trip of the link")
	{
		struct Row
		{
			const char* name;
			BesidePlan plan;
		};

		// A two-packet stream-1 message is 2000 bytes (an MTU of 1191).
		const std::array<Row, 6> rows{ {
		  { "nothing lost, a two-packet stream-1 message", { 2000u, Loss::NOTHING } },
		  { "nothing lost, a lone 10-byte stream-1 message", { 10u, Loss::NOTHING } },
		  { "the first fragment of each stream-1 message lost once", { 2000u, Loss::FIRST_FRAGMENT } },
		  { "the last fragment of each stream-1 message lost once", { 2000u, Loss::LAST_FRAGMENT } },
		  { "the first transmission of each request lost, stream 3 reset right behind stream 1",
		    { 2000u, Loss::FIRST_REQUEST_TRANSMISSION, true } },
		  { "z's answers lost for 3 s, stream 3 reset right behind stream 1",
		    { 2000u, Loss::ANSWERS, true, 1u, 3000u } },
		} };

		for (const auto& variant : Variants)
		{
			for (const auto& row : rows)
			{
				INFO(variant.name << ", " << row.name);

				ResetPair p(variant);

				const auto run = runBesideStreamTwoAndSettle(p, variant.unordered, row.plan);

				// None of a's packets is lost when only z's answers are: the
				// request is in flight meanwhile, and holds nothing.
				const bool aLoses = row.plan.loss != Loss::NOTHING && row.plan.loss != Loss::ANSWERS;
				const uint64_t boundMs = aLoses ? HeldWithLossBoundMs : HeldBoundMs;
				// Those that went in a lost packet take a retransmission.
				const auto worst = worstOf(p, run.streamTwo, p.inLostPackets);

				INFO(
				  "stream 2: worst " << worst.delayMs << " ms (PPID " << worst.ppid << ", sent " << worst.sentMs
				                     << "), " << worst.undelivered << " of " << run.streamTwo.size()
				                     << " undelivered, resets done at " << *run.doneMs << " ms");
				CHECK(worst.undelivered == 0u);
				CHECK(worst.delayMs <= boundMs);

				if (row.plan.loss == Loss::ANSWERS)
				{
					// Asked again at RTO, 3, 7, 15 RTO... after it first left (the
					// RE-CONFIG timer doubles from the RTO, minRtoMs here): the
					// first try answered is the first that reaches z once its
					// answers get through, a round trip before its answer is in.
					// Then stream 3's request waits a round trip at most for the
					// ack of what is in flight, and takes a round trip.
					uint64_t tryMs{ 0u };

					for (uint64_t tries{ 1u }; tryMs + OneWayDelayMs < row.plan.answersLostMs; tries *= 2u)
					{
						tryMs = (2u * tries - 1u) * options.minRtoMs;
					}

					REQUIRE(p.lostAnswers > 0u);
					CHECK(*run.doneMs - *run.firstRequestMs <= tryMs + 3u * RoundTripMs + WaitSlackMs);
				}

				if (!variant.unordered)
				{
					REQUIRE(streamTwoInOrder(p));
				}

				// What the rules lost, they lost.
				if (row.plan.loss == Loss::FIRST_FRAGMENT || row.plan.loss == Loss::LAST_FRAGMENT)
				{
					REQUIRE(p.LostMessages() == row.plan.rounds);
				}

				if (row.plan.loss == Loss::FIRST_REQUEST_TRANSMISSION)
				{
					for (const auto& [number, transmissions] : p.transmissionsOfRequest)
					{
						REQUIRE(transmissions >= 2u);
					}
				}

				REQUIRE(p.RequestsOf(1) == row.plan.rounds);

				if (row.plan.streamThreeBehind)
				{
					REQUIRE(p.RequestsOf(3) == row.plan.rounds);
					requireSound(p, { 1, 3 }, row.plan.rounds);
				}
				else
				{
					requireSound(p, { 1 }, row.plan.rounds);
				}
			}
		}
	}

	SECTION("stream 1's lone message partly reliable and lost: the other streams wait round trips, not T3-rtx, and each reset is done once")
	{
		// A lost chunk that may not go again (at its limit, or past its
		// lifetime) cannot be the copy that asks for z's SACK: what ends the
		// wait then is its abandonment and the FORWARD-TSN that tells z, and
		// these must come within round trips, as the ack of a lost chunk that
		// may go again does.
		struct Row
		{
			const char* name;
			BesidePlan plan;
			// a's packets lost on the way to the end of each wait.
			uint64_t lostOnTheWay;
			// Sent again within its limits, it may still arrive (once).
			bool mayBeSentAgain;
		};

		const std::array<Row, 3> rows{ {
		  { "no retransmission allowed, its packet lost", partlyReliableLost(0u, std::nullopt, 1u, 0u), 1u, false },
		  { "no retransmission allowed, its packet and the FORWARD-TSN that skips it lost once",
		    partlyReliableLost(0u, std::nullopt, 1u, 1u),
		    2u,
		    false },
		  { "a 20 ms lifetime, the message and its copy lost",
		    partlyReliableLost(std::nullopt, 20u, 2u, 0u),
		    2u,
		    true },
		} };

		for (const auto& variant : Variants)
		{
			for (const auto& row : rows)
			{
				INFO(variant.name << ", " << row.name);

				ResetPair p(variant);

				const auto run = runBesideStreamTwoAndSettle(p, variant.unordered, row.plan);

				const uint64_t boundMs = row.lostOnTheWay == 1u ? HeldWithLossBoundMs : HeldWithTwoLossesBoundMs;
				const auto worst       = worstOf(p, run.streamTwo, p.inLostPackets);

				INFO(
				  "stream 2: worst " << worst.delayMs << " ms (PPID " << worst.ppid << ", sent " << worst.sentMs
				                     << "), " << worst.undelivered << " of " << run.streamTwo.size()
				                     << " undelivered, resets done at " << *run.doneMs << " ms, bound " << boundMs
				                     << " ms");
				CHECK(worst.undelivered == 0u);
				CHECK(worst.delayMs <= boundMs);

				if (!variant.unordered)
				{
					REQUIRE(streamTwoInOrder(p));
				}

				// What the rules lost, they lost: each stream-1 message, and each
				// FORWARD-TSN that skipped it the first time. A copy goes only
				// when nothing in flight asked for the SACK already: with a small
				// congestion window (after a T3-rtx) every packet asks, the
				// message among them, and no copy goes; at least the first round
				// (with the window the connection began with) must have lost one.
				REQUIRE(p.LostMessages() == row.plan.rounds);
				REQUIRE(p.lostTransmissions >= row.plan.rounds);
				REQUIRE(p.lostTransmissions <= row.plan.rounds * row.plan.streamOneTransmissionsLost);

				if (row.plan.streamOneTransmissionsLost > 1u)
				{
					REQUIRE(p.lostTransmissions > row.plan.rounds);
				}

				REQUIRE(p.lostForwardTsns == row.plan.rounds * row.plan.forwardTsnsLost);
				REQUIRE(p.RequestsOf(1) == row.plan.rounds);

				const std::set<uint32_t> streamOne(run.streamOne.begin(), run.streamOne.end());

				if (row.mayBeSentAgain)
				{
					requireSound(p, { 1 }, row.plan.rounds, {}, streamOne);
				}
				else
				{
					requireSound(p, { 1 }, row.plan.rounds, streamOne);
				}
			}
		}
	}

	SECTION("a stream finishing a long message for its reset, an idle stream reset right behind: under I-DATA the other streams flow meanwhile")
	{
		// Under I-DATA the fragments of a message need not take consecutive
		// TSNs, so a stream finishing its message before its reset holds no
		// other stream: they flow beside it, and wait only for the ack of
		// what is in flight once it is done (a round trip). Under DATA the
		// fragments of one message take consecutive TSNs, so the other
		// streams wait for the whole message whatever the reset does: there
		// the run shows only that nothing breaks.
		for (const auto& variant : Variants)
		{
			for (const size_t size : { 64u * 1024u, 256u * 1024u })
			{
				INFO(variant.name << ", stream 1's message " << size / 1024u << " KiB");

				ResetPair p(variant);
				const auto run = runBesideFinishingMessage(p, variant.unordered, size);

				REQUIRE(run.doneMs.has_value());

				p.RunFor(AfterMs);

				const auto worst = worstOf(p, run.streamTwo);

				INFO(
				  "stream 2: worst " << worst.delayMs << " ms (PPID " << worst.ppid << ", sent " << worst.sentMs
				                     << "), " << worst.undelivered << " of " << run.streamTwo.size()
				                     << " undelivered, resets done at " << *run.doneMs << " ms in "
				                     << p.requestNumbers.size() << " request(s), bound " << HeldBoundMs << " ms");
				CHECK(worst.undelivered == 0u);

				if (variant.interleaving)
				{
					CHECK(worst.delayMs <= HeldBoundMs);
				}

				if (!variant.unordered)
				{
					REQUIRE(streamTwoInOrder(p));
				}

				// One request for both, or one each (stream 3's once stream 1's
				// is answered): never a stream named twice.
				REQUIRE(p.RequestsOf(1) == 1u);
				REQUIRE(p.RequestsOf(3) == 1u);
				REQUIRE(p.requestNumbers.size() <= 2u);
				requireSound(p, { 1, 3 }, 1u);
			}
		}
	}

	SECTION("a peer that answers IN_PROGRESS for good: the other streams flow, and the request is asked again under its number")
	{
		constexpr uint64_t RunMs{ 10000u };
		constexpr uint64_t PeriodMs{ 100u };
		constexpr uint64_t StreamThreeMs{ 3000u };

		for (const auto& variant : Variants)
		{
			INFO(variant.name);

			ResetPair p(variant);
			std::vector<uint32_t> streamTwo;

			p.AnswerInProgressTo(1);
			// Nothing outstanding: it leaves at once.
			p.Reset({ 1 });

			for (uint64_t ms{ 0u }; ms < RunMs; ++ms)
			{
				if (ms % PeriodMs == 0u)
				{
					streamTwo.push_back(p.Send(2, 100u, sendOptions(variant.unordered)));
				}

				// Waits behind stream 1's request, which never ends.
				if (ms == StreamThreeMs)
				{
					p.Reset({ 3 });
				}

				p.Step();
			}

			p.RunUntil([&p]() { return p.AllDelivered(); }, HeldBoundMs);

			// Nothing waits for an ack here: stream 1's request is in flight the
			// whole run, so every message takes the link only.
			const auto worst = worstOf(p, streamTwo);

			INFO(
			  "stream 2: worst " << worst.delayMs << " ms (PPID " << worst.ppid << ", sent " << worst.sentMs << "), "
			                     << worst.undelivered << " of " << streamTwo.size() << " undelivered");
			CHECK(worst.undelivered == 0u);
			CHECK(worst.delayMs <= HeldBoundMs);

			if (!variant.unordered)
			{
				REQUIRE(streamTwoInOrder(p));
			}

			// One request, sent again and again (about every RTO) under its
			// number; z performed it once; a, told IN_PROGRESS, never.
			REQUIRE(p.requestNumbers.size() == 1u);
			REQUIRE(p.RequestsOf(1) == 1u);
			REQUIRE(p.RequestsOf(3) == 0u);
			REQUIRE(p.transmissionsOfRequest.begin()->second >= 2u);
			REQUIRE(p.answersMadeInProgress >= p.transmissionsOfRequest.begin()->second - 1u);
			REQUIRE(p.zListener.CountInboundResets(1) == 1u);
			REQUIRE(p.zListener.CountInboundResets(3) == 0u);
			REQUIRE(p.a.listener.CountStreamsResetPerformedForStreamId(1) == 0u);
			REQUIRE(p.a.listener.CountStreamsResetFailedForStreamId(1) == 0u);
			// z's own answers (before the rewrite) never said it.
			REQUIRE(p.inProgressAnswers == 0u);
			REQUIRE(p.requestsWithDataOutstanding == 0u);
			REQUIRE(p.unknownDeliveries == 0u);

			for (const auto& [ppid, message] : p.messages)
			{
				INFO("message " << ppid << " on stream " << message.streamId);
				REQUIRE(message.deliveredMs.size() == 1u);
				REQUIRE(message.deliveredWhole);
			}
		}
	}

	SECTION("two resets in a row, the first stream still sending its message: one request for both")
	{
		// More than the congestion window lets out at once.
		constexpr size_t MessageSize{ 40000u };

		for (const auto& variant : Variants)
		{
			INFO(variant.name);

			const auto endLeftMs = [](const ResetPair& pair, uint32_t ppid) -> std::optional<uint64_t>
			{
				const auto wire = std::find_if(
				  pair.wireMessages.begin(),
				  pair.wireMessages.end(),
				  [ppid](const WireMessage& message) { return message.ppid == ppid && message.endSentMs != 0u; });

				return wire == pair.wireMessages.end() ? std::nullopt : std::optional<uint64_t>(wire->endSentMs);
			};

			// The message's drain: how long it takes to send with no reset
			// asked, on the same link.
			ResetPair alone(variant);
			const uint32_t alonePpid = alone.Send(10, MessageSize, sendOptions(variant.unordered));

			REQUIRE(alone.RunUntil([&]() { return endLeftMs(alone, alonePpid).has_value(); }, 5000u));

			const uint64_t drainMs = *endLeftMs(alone, alonePpid) - alone.messages.at(alonePpid).sentMs;

			ResetPair p(variant);
			const uint32_t ppid    = p.Send(10, MessageSize, sendOptions(variant.unordered));
			const uint64_t askedMs = p.a.nowMs;

			REQUIRE(p.a.association.GetStreamBufferedAmount(10) > 0u);

			p.Reset({ 10 });
			// Idle.
			p.Reset({ 12 });

			REQUIRE(p.RunUntil([&p]() { return p.ResetsDone(10) && p.ResetsDone(12); }, 5000u));

			// Stream 10 drains as it would alone; its last packet asks for the
			// SACK at once, which comes a round trip later; then the request
			// and its answer take a round trip.
			const uint64_t doneMs = p.a.nowMs - askedMs;

			INFO(
			  "drain alone " << drainMs << " ms, end left at " << endLeftMs(p, ppid).value_or(0u) - askedMs
			                 << " ms, done at " << doneMs << " ms");
			CHECK(doneMs <= drainMs + 2u * RoundTripMs + WaitSlackMs);

			p.RunFor(AfterMs);

			CHECK(
			  p.a.listener.GetStreamsResetPerformedCalls() == std::vector<std::vector<uint16_t>>{ { 10, 12 } });
			REQUIRE(p.requestNumbers.size() == 1u);
			requireSound(p, { 10, 12 }, 1u);
		}
	}
}

// The figures of the checks above, printed as tables (simulated time, so
// one run a figure): build/solvarien-worker-test "[reset-times]"
SCENARIO("SCTP Association: stream reset times between two of our associations", "[.][reset-times]")
{
	const auto print = [](const std::optional<uint64_t>& value)
	{
		if (value.has_value())
		{
			std::printf(" %9llu", static_cast<unsigned long long>(*value));
		}
		else
		{
			std::printf(" %9s", "none");
		}
	};

	// Stream 2's delays (sorted) of the `sent` messages of a row: min,
	// median, p99, max, and how many took longer than the link.
	const auto printDelays = [&print](const std::vector<uint64_t>& delays, size_t sent)
	{
		if (delays.empty())
		{
			std::printf(" %9s %9s %9s %9s %9s\n", "none", "none", "none", "none", "none");

			return;
		}

		print(delays.front());
		print(medianOf(delays));
		print(percentileOf(delays, 99u));
		print(delays.back());

		const auto held = std::count_if(delays.begin(), delays.end(), [](uint64_t ms) { return ms > OneWayDelayMs; });

		std::printf(" %5lld/%-3zu\n", static_cast<long long>(held), sent);
	};

	std::printf("reset: from asking to both sides told; s2: stream 2's send-to-delivery delays beside 3 resets\n");
	std::printf(
	  "%-18s %9s %9s %9s %9s %9s %9s\n", "variant", "reset ms", "lost ms", "s2 min", "s2 median", "s2 max", "s2 held");

	for (const auto& variant : Variants)
	{
		std::printf("%-18s", variant.name);

		for (const bool loseFirstFragment : { false, true })
		{
			ResetPair p(variant);

			print(resetAfterMessage(p, variant.unordered, loseFirstFragment));
		}

		ResetPair p(variant);
		const auto delays = delaysMsOf(p, resetsBesideStreamTwo(p, variant.unordered, 3u));

		if (delays.empty())
		{
			std::printf(" %9s %9s %9s %9s\n", "none", "none", "none", "none");

			continue;
		}

		print(delays.front());
		print(medianOf(delays));
		print(delays.back());

		// Those that took longer than the link.
		const auto held = std::count_if(delays.begin(), delays.end(), [](uint64_t ms) { return ms > OneWayDelayMs; });

		std::printf(" %5lld/%-3zu\n", static_cast<long long>(held), delays.size());
	}

	// Stream 2 sends every 20 ms while stream 1 (and stream 3, right behind
	// it, where told) is reset, as in the checks above: with nothing lost,
	// with the losses of those checks, then with a seeded 2% loss both ways.
	struct Case
	{
		std::string name;
		BesidePlan plan;
	};

	std::vector<Case> cases{
		{ "two-packet message", { 2000u, Loss::NOTHING } },
		{ "10-byte message", { 10u, Loss::NOTHING } },
		{ "first frag lost", { 2000u, Loss::FIRST_FRAGMENT } },
		{ "last frag lost", { 2000u, Loss::LAST_FRAGMENT } },
		{ "request lost, s3", { 2000u, Loss::FIRST_REQUEST_TRANSMISSION, true } },
		{ "answers lost 3s, s3", { 2000u, Loss::ANSWERS, true, 1u, 3000u } },
	};

	// Ten rounds, so that some hundreds of packets go either way and a 2%
	// loss takes several of them.
	for (const uint64_t seed : { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u })
	{
		cases.push_back({ "2% lost, seed " + std::to_string(seed), { 2000u, Loss::SEEDED, true, 10u, 0u, seed, 20u } });
	}

	// Stream 1's lone message partly reliable and lost (no retransmission
	// allowed, or a 20 ms lifetime), and the FORWARD-TSN that skips it lost
	// as well, once or more.
	cases.push_back({ "lim 0, msg lost", partlyReliableLost(0u, std::nullopt, 1u, 0u) });
	cases.push_back({ "lim 0, +fwd lost", partlyReliableLost(0u, std::nullopt, 1u, 1u) });
	cases.push_back({ "lim 0, +fwd lost 3x", partlyReliableLost(0u, std::nullopt, 1u, 3u) });
	cases.push_back({ "lim 0, +fwd lost 6x", partlyReliableLost(0u, std::nullopt, 1u, 6u) });
	cases.push_back({ "20 ms, msg+copy lost", partlyReliableLost(std::nullopt, 20u, 2u, 0u) });

	std::printf("\ns2 beside resets with losses: stream 2's send-to-delivery delays; done: last reset done\n");
	std::printf(
	  "%-20s %-18s %9s %9s %9s %9s %9s %9s %9s\n",
	  "case",
	  "variant",
	  "pkts lost",
	  "done ms",
	  "s2 min",
	  "s2 median",
	  "s2 p99",
	  "s2 max",
	  "s2 held");

	for (const auto& entry : cases)
	{
		for (const auto& variant : Variants)
		{
			ResetPair p(variant);
			const auto run = runBesideStreamTwo(p, variant.unordered, entry.plan);
			const auto byPpid = delayMsByPpid(p, run.streamTwo);
			std::vector<uint64_t> delays;

			for (const auto& [ppid, ms] : byPpid)
			{
				delays.push_back(ms);
			}

			std::sort(delays.begin(), delays.end());

			std::printf("%-20s %-18s", entry.name.c_str(), variant.name);
			print(static_cast<uint64_t>(p.lostPackets));
			print(run.doneMs);

			printDelays(delays, run.streamTwo.size());
		}
	}

	// Stream 2 sends every 20 ms while stream 1 finishes a long message for
	// its reset, and stream 3 (idle) is reset 2 ms behind it.
	std::printf(
	  "\ns2 beside a stream finishing its message for its reset, stream 3 reset behind it: stream 2's "
	  "send-to-delivery delays; reqs: requests sent; done: both resets done\n");
	std::printf(
	  "%-20s %-18s %9s %9s %9s %9s %9s %9s %9s\n",
	  "case",
	  "variant",
	  "reqs",
	  "done ms",
	  "s2 min",
	  "s2 median",
	  "s2 p99",
	  "s2 max",
	  "s2 held");

	for (const size_t size : { 64u * 1024u, 256u * 1024u })
	{
		const std::string name = std::to_string(size / 1024u) + " KiB message";

		for (const auto& variant : Variants)
		{
			ResetPair p(variant);
			const auto run = runBesideFinishingMessage(p, variant.unordered, size);
			std::vector<uint64_t> delays;

			for (const auto& [ppid, ms] : delayMsByPpid(p, run.streamTwo))
			{
				delays.push_back(ms);
			}

			std::sort(delays.begin(), delays.end());

			std::printf("%-20s %-18s", name.c_str(), variant.name);
			print(static_cast<uint64_t>(p.requestNumbers.size()));
			print(run.doneMs);

			printDelays(delays, run.streamTwo.size());
		}
	}

	SUCCEED();
}

// A partly reliable message whose lifetime ended is never sent again, be it
// as an ordinary, a fast or a T3-rtx retransmission, whatever else is
// outstanding beside it: the peer would deliver what its sender gave up on
// (and has told its owner was given up), and a stream reset waiting for the
// ack of what is in flight would wait for it too.
SCENARIO("SCTP Association: a stream reset while partly reliable messages expire in flight", "[sctp][association][streamreset]")
{
	const RTC::SCTP::SctpOptions options;

	// A message of stream 2 with that lifetime (none: reliable), and the
	// lifetimes of those that have one, by PPID.
	struct Sender
	{
		ResetPair& p;
		const Variant& variant;
		std::map<uint32_t, uint64_t> lifetimes;

		uint32_t operator()(size_t size, std::optional<uint64_t> lifetimeMs)
		{
			auto send = sendOptions(this->variant.unordered);

			send.lifetimeMs     = lifetimeMs;
			const uint32_t ppid = this->p.Send(2, size, send);

			if (lifetimeMs.has_value())
			{
				this->lifetimes[ppid] = *lifetimeMs;
			}

			return ppid;
		}
	};

	struct Row
	{
		const char* name;
		std::function<void(ResetPair& p, Sender& send)> play;
		// Lost by the rules of a message's transmissions.
		size_t lostMessages;
	};

	// A 1039-byte message takes a packet of its own (an MTU of 1191); one of
	// 3971 bytes takes four, the first three full.
	const std::array<Row, 2> rows{ {
	  { "a's host suspended for 2 s with a's packets lost, the link healed a round trip after it wakes",
	    [](ResetPair& p, Sender& send)
	    {
		    send(1039u, 70u);
		    send(3971u, 2020u);
		    p.Reset({ 1 });
		    p.LoseEverythingFromA(true);
		    // Its timers fire at once on waking (T3-rtx, the reset's probe):
		    // the first message is past its lifetime then, the second 20 ms
		    // short of it; what they send is lost.
		    p.link.JumpClockOf(p.a, 2000u);
		    p.RunFor(RoundTripMs);
		    p.LoseEverythingFromA(false);
	    },
	    0u },
	  { "a short-lived message behind one z acknowledged in a gap, every copy of the short-lived ones lost",
	    [](ResetPair& p, Sender& send)
	    {
		    // Every copy of the first and the third is lost: z acknowledges
		    // the second in a gap, the first is abandoned at T3-rtx, and
		    // the third, expired behind the acknowledged one, must be too.
		    const uint32_t first = send(1039u, 70u);

		    send(1039u, std::nullopt);

		    const uint32_t third = send(1039u, 70u);

		    p.LoseTransmissionsOf(first, std::numeric_limits<size_t>::max());
		    p.LoseTransmissionsOf(third, std::numeric_limits<size_t>::max());
		    p.Reset({ 1 });
	    },
	    2u },
	} };

	for (const auto& variant : Variants)
	{
		for (const auto& row : rows)
		{
			INFO(variant.name << ", " << row.name);

			ResetPair p(variant);
			Sender send{ p, variant, {} };

			REQUIRE(p.RtoMs() == options.minRtoMs);

			row.play(p, send);

			REQUIRE(p.RunUntil([&p]() { return p.ResetsDone(1); }, 10000u));

			p.RunFor(AfterMs);

			// Each chunk against its message's lifetime, on a's clock: a
			// message sent at t with a lifetime of L may leave until t + L.
			size_t late{ 0u };
			uint64_t latestMs{ 0u };
			std::optional<ChunkLeft> latest;
			size_t copies{ 0u };

			for (const auto& chunk : p.chunksLeft)
			{
				const auto it = send.lifetimes.find(chunk.ppid);

				if (it == send.lifetimes.end())
				{
					continue;
				}

				const uint64_t endMs = p.messages.at(chunk.ppid).sentMs + it->second;

				copies += chunk.retransmission ? 1u : 0u;

				if (chunk.sentMs > endMs)
				{
					++late;

					if (chunk.sentMs - endMs > latestMs)
					{
						latestMs = chunk.sentMs - endMs;
						latest   = chunk;
					}
				}
			}

			INFO(
			  late << " chunks left past their message's lifetime, the latest " << latestMs << " ms past it"
			       << (latest.has_value()
			             ? " (TSN " + std::to_string(latest->tsn) + " of PPID " + std::to_string(latest->ppid) +
			                 (latest->retransmission ? ", a copy)" : ", a first transmission)")
			             : std::string())
			       << "; " << copies << " copies of short-lived chunks in all");
			CHECK(late == 0u);

			REQUIRE(p.lostPackets > 0u);
			REQUIRE(p.LostMessages() == row.lostMessages);
			REQUIRE(p.RequestsOf(1) == 1u);

			// The short-lived ones arrive once and whole, or never; the others
			// once.
			std::set<uint32_t> shortLived;

			for (const auto& [ppid, lifetimeMs] : send.lifetimes)
			{
				shortLived.insert(ppid);
			}

			requireSound(p, { 1 }, 1u, {}, shortLived);
		}
	}
}
