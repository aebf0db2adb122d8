#include "RTC/SCTP/association/Association.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <optional>
#include <vector>

using namespace associationHarness;
using Kind = mocks::RTC::SCTP::MockAssociationListener::LifecycleEventKind;

namespace
{
	constexpr uint64_t OneWayDelayMs{ 20u };
	// z's SACKs reach a in bursts of up to this many milliseconds' worth.
	constexpr uint64_t SackBurstMs{ 10u };
	// One DATA chunk per packet.
	constexpr size_t MessageSize{ 1000u };

	// A window large enough for one message a millisecond over the whole
	// round trip, and an immediate SACK asked for on every DATA chunk: z
	// acknowledges every packet at once.
	RTC::SCTP::SctpOptions senderOptions(bool messageInterleaving)
	{
		RTC::SCTP::SctpOptions options;

		options.initialCwndMtus            = 100u;
		options.immediateSackUnderCwndMtus = 1000u;
		options.enableMessageInterleaving  = messageInterleaving;

		return options;
	}

	struct Variant
	{
		const char* name;
		bool messageInterleaving;
		bool unordered;
	};

	struct LossCase
	{
		const char* name;
		// Messages sent, one a millisecond; the message with PPID `lostPpid`
		// is lost `losses` times.
		uint32_t messages;
		uint32_t lostPpid;
		uint32_t losses;
		std::optional<uint16_t> maxRetransmissions;
		// Copies of the lost message a may send before T3-rtx could first
		// expire (within RTO.min of the first copy).
		size_t maxCopiesBeforeT3;
		// Whether z has it before T3-rtx could first expire.
		bool repairedBeforeT3;
	};

	struct Copies
	{
		std::vector<uint64_t> sentAtMs;

		size_t Within(uint64_t fromMs, uint64_t toMs) const
		{
			return static_cast<size_t>(std::count_if(
			  this->sentAtMs.begin(),
			  this->sentAtMs.end(),
			  [=](uint64_t ms) { return ms >= fromMs && ms < toMs; }));
		}
	};
} // namespace

// RFC 9260 section 7.2.4: a fast-retransmitted chunk is not fast-retransmitted
// again on the miss indications of SACKs the peer sent before the copy reached
// it; it goes again when T3-rtx expires, or sooner when SACKs newly
// acknowledge data sent after it and still report it missing.
SCENARIO("SCTP Association: a fast retransmission is not repeated on stale miss indications", "[sctp][association][fastretransmit]")
{
	const std::vector<LossCase> cases{
		{ "a packet lost once leaves twice", 60u, 10u, 1u, std::nullopt, 2u, true },
		{ "a partially reliable message allowed one retransmission is delivered, not abandoned",
		  60u,
		  10u,
		  1u,
		  1u,
		  2u,
		  true },
		{ "a lost fast retransmission is repaired when data sent after it is acknowledged", 90u, 10u, 2u, std::nullopt, 3u, true },
		{ "a lost fast retransmission with nothing sent after it is repaired by T3-rtx", 40u, 32u, 2u, std::nullopt, 2u, false },
	};

	const std::vector<Variant> variants{
		{ "I-DATA, ordered", true, false },
		{ "DATA, ordered", false, false },
		{ "DATA, unordered", false, true },
	};

	for (const auto& c : cases)
	{
		for (const auto& v : variants)
		{
			DYNAMIC_SECTION(c.name << " (" << v.name << ")")
			{
				AssociationUnderTest a(senderOptions(v.messageInterleaving));
				AssociationUnderTest z;

				connectAssociations(a, z);

				DelayedLink link(a, z, OneWayDelayMs);
				Copies copies;
				uint32_t dropped{ 0u };

				link.SetArrivalPeriodToA(SackBurstMs);
				link.SetDropFromA(
				  [&](const std::vector<uint8_t>& packet)
				  {
					  bool drop{ false };

					  forEachDataChunk(
					    packet,
					    [&](const RTC::SCTP::AnyDataChunk& chunk)
					    {
						    if (chunk.GetPayloadProtocolId() != c.lostPpid)
						    {
							    return;
						    }

						    copies.sentAtMs.push_back(a.nowMs);

						    if (dropped < c.losses)
						    {
							    ++dropped;
							    drop = true;
						    }
					    });

					  return drop;
				  });

				RTC::SCTP::SendMessageOptions options;

				options.maxRetransmissions = c.maxRetransmissions;
				options.unordered          = v.unordered;

				size_t maxInFlight{ 0u };

				for (uint32_t ppid{ 1u }; ppid <= c.messages; ++ppid)
				{
					options.lifecycleId = ppid;

					REQUIRE(
					  sendMessage(a, 1, ppid, std::vector<uint8_t>(MessageSize, 0x11u), options) ==
					  RTC::SCTP::Types::SendMessageStatus::SUCCESS);

					link.Step();
					maxInFlight = std::max(maxInFlight, a.association.MakeMetrics()->unackDataCount);
				}

				std::vector<uint32_t> received;

				REQUIRE(link.RunUntil(
				  [&]()
				  {
					  for (const auto ppid : getReceivedMessagePpids(z))
					  {
						  received.push_back(ppid);
					  }

					  return received.size() == c.messages && a.association.MakeMetrics()->unackDataCount == 0u;
				  },
				  10000u));

				REQUIRE(maxInFlight >= 30u);
				REQUIRE(dropped == c.losses);

				REQUIRE(a.association.MakeMetrics()->usesMessageInterleaving == v.messageInterleaving);

				// Each once; in order on an ordered stream.
				std::vector<uint32_t> expected(c.messages);

				for (uint32_t i{ 0u }; i < c.messages; ++i)
				{
					expected[i] = i + 1u;
				}

				if (v.unordered)
				{
					REQUIRE(received != expected);
					std::sort(received.begin(), received.end());
				}

				REQUIRE(received == expected);

				// T3-rtx runs with the RTO, never below RTO.min, and cannot have been
				// started before the first copy left.
				const uint64_t firstCopyMs = copies.sentAtMs.front();
				const uint64_t t3EarliestMs = firstCopyMs + a.sctpOptions.minRtoMs;

				REQUIRE(copies.Within(firstCopyMs, t3EarliestMs) <= c.maxCopiesBeforeT3);
				REQUIRE(copies.sentAtMs.size() == c.losses + 1u);
				REQUIRE((copies.sentAtMs.back() < t3EarliestMs) == c.repairedBeforeT3);

				// Every message was delivered and acknowledged: none is reported
				// abandoned, whatever its retransmission limit.
				for (uint32_t ppid{ 1u }; ppid <= c.messages; ++ppid)
				{
					const auto events = a.listener.GetLifecycleEventsOf(ppid);

					REQUIRE(std::find(events.begin(), events.end(), Kind::DELIVERED) != events.end());
					REQUIRE(std::find(events.begin(), events.end(), Kind::EXPIRED_MAYBE_DELIVERED) == events.end());
				}
			}
		}
	}
}
