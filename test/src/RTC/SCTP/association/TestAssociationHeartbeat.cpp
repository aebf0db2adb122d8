#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

using namespace associationHarness;
using AssociationState = RTC::SCTP::Types::AssociationState;
using ErrorKind        = RTC::SCTP::Types::ErrorKind;

namespace
{
	constexpr uint64_t NeverMs{ std::numeric_limits<uint64_t>::max() };

	// Two connected associations on simulated time that jumps from one event
	// (a timer's expiry, a packet's arrival) to the next, so that an hour of
	// idle heartbeats is a few hundred steps. The route decides each packet's
	// fate: it arrives after the delay the route returns, or is lost.
	class EventLink
	{
	public:
		// `from` is 0 for a, 1 for z.
		using RouteFn =
		  std::function<std::optional<uint64_t>(size_t from, uint64_t nowMs, const std::vector<uint8_t>& packet)>;

	public:
		EventLink(AssociationUnderTest& a, AssociationUnderTest& z, RouteFn route)
		  : sides{ &a, &z }, route(std::move(route))
		{
		}

	public:
		uint64_t NowMs() const
		{
			return this->sides[0]->nowMs;
		}

		// Runs until done() holds (asked after every event) or maxMs have
		// passed; true when done() came to hold.
		bool RunUntil(const std::function<bool()>& done, uint64_t maxMs)
		{
			const uint64_t endMs = NowMs() + maxMs;

			Collect();

			while (!done())
			{
				if (NowMs() >= endMs)
				{
					return false;
				}

				uint64_t nextMs = endMs;

				if (!this->inFlight.empty())
				{
					nextMs = std::min(nextMs, this->inFlight.begin()->first.first);
				}

				for (auto* side : this->sides)
				{
					for (const auto* label : SctpTimerLabels)
					{
						const auto* timer = side->shared.GetBackoffTimer(label);

						if (timer && timer->IsRunning())
						{
							nextMs = std::min(nextMs, std::max(timer->GetNextExpirationMs(), NowMs()));
						}
					}
				}

				for (auto* side : this->sides)
				{
					side->nowMs = nextMs;
				}

				while (!this->inFlight.empty() && this->inFlight.begin()->first.first <= nextMs)
				{
					auto node         = this->inFlight.extract(this->inFlight.begin());
					const auto& bytes = node.mapped().second;

					this->sides[node.mapped().first]->association.ReceiveSctpData(bytes.data(), bytes.size());
					Collect();
				}

				runTimers(*this->sides[0]);
				runTimers(*this->sides[1]);
				Collect();
			}

			return true;
		}

	private:
		void Collect()
		{
			for (size_t from{ 0u }; from < 2u; ++from)
			{
				while (this->sides[from]->listener.HasSentPackets())
				{
					auto packet        = this->sides[from]->listener.ConsumeFirstSentPacket();
					const auto delayMs = this->route(from, NowMs(), packet);

					if (!delayMs.has_value())
					{
						continue;
					}

					this->inFlight.emplace(
					  std::make_pair(NowMs() + *delayMs, this->packetCounter++), std::make_pair(1u - from, std::move(packet)));
				}
			}
		}

	private:
		std::array<AssociationUnderTest*, 2> sides;
		RouteFn route;
		uint64_t packetCounter{ 0u };
		// (arrival time, order of sending) -> (receiving side, bytes).
		std::map<std::pair<uint64_t, uint64_t>, std::pair<size_t, std::vector<uint8_t>>> inFlight;
	};

	// What each side's heartbeats did, as the link saw them.
	struct HeartbeatLog
	{
		// When each HEARTBEAT left, and when its ACK arrived (NeverMs if it
		// was lost or never sent).
		std::vector<uint64_t> sentMs;
		std::vector<uint64_t> answeredMs;
		size_t otherPackets{ 0u };
	};

	// How the peer treats the heartbeats of a side: answers the first
	// `answered` of them (all when unset) that leave before `silentFromMs`,
	// the ACK `ackDelayMs` on its way; everything else is lost.
	struct PeerBehaviour
	{
		std::optional<size_t> answered;
		uint64_t ackDelayMs{ 0u };
		uint64_t silentFromMs{ NeverMs };
	};

	// A route that logs both sides' heartbeats (`logs` and `behaviour` must
	// outlive it; the check may change the behaviour on the way). With
	// `fixedRtoMs` it also requires one HEARTBEAT in flight at a time (RFC
	// 9260 section 8.3): a side sends the next one only once the previous one
	// was answered or its RTO has passed.
	EventLink::RouteFn makeHeartbeatRoute(
	  std::array<HeartbeatLog, 2>& logs, const PeerBehaviour& behaviour, std::optional<uint64_t> fixedRtoMs)
	{
		return [&logs, &behaviour, fixedRtoMs](
		         size_t from, uint64_t nowMs, const std::vector<uint8_t>& packet) -> std::optional<uint64_t>
		{
			auto& own = logs[from];

			if (packetHasSingleChunkOfType<RTC::SCTP::HeartbeatRequestChunk>(packet))
			{
				if (fixedRtoMs.has_value() && !own.sentMs.empty())
				{
					const uint64_t previousDoneMs = std::min(own.answeredMs.back(), own.sentMs.back() + *fixedRtoMs);

					INFO("HEARTBEAT " << own.sentMs.size() << " at " << nowMs << " ms");
					REQUIRE(nowMs >= previousDoneMs);
				}

				own.sentMs.push_back(nowMs);
				own.answeredMs.push_back(NeverMs);

				const bool answered = nowMs < behaviour.silentFromMs &&
				                      (!behaviour.answered.has_value() || own.sentMs.size() <= *behaviour.answered);

				return answered ? std::optional<uint64_t>(0u) : std::nullopt;
			}

			if (packetHasSingleChunkOfType<RTC::SCTP::HeartbeatAckChunk>(packet))
			{
				// Requests arrive at once and are answered at once: this ACK
				// answers the other side's HEARTBEAT that just left.
				auto& other = logs[1u - from];

				REQUIRE(!other.sentMs.empty());
				REQUIRE(other.sentMs.back() == nowMs);

				other.answeredMs.back() = nowMs + behaviour.ackDelayMs;

				return behaviour.ackDelayMs;
			}

			++own.otherPackets;

			return std::nullopt;
		};
	}

	// Runs until both sides closed, at most maxMs; the close times (NeverMs
	// when a side stayed open) are relative to `startMs`.
	std::array<uint64_t, 2> runUntilBothClosed(
	  EventLink& link, AssociationUnderTest& a, AssociationUnderTest& z, uint64_t startMs, uint64_t maxMs)
	{
		std::array<uint64_t, 2> closedMs{ NeverMs, NeverMs };
		const std::array<AssociationUnderTest*, 2> sides{ &a, &z };

		link.RunUntil(
		  [&]()
		  {
			  for (size_t i{ 0u }; i < 2u; ++i)
			  {
				  if (closedMs[i] == NeverMs && sides[i]->listener.IsClosed())
				  {
					  closedMs[i] = link.NowMs() - startMs;
				  }
			  }

			  return closedMs[0] != NeverMs && closedMs[1] != NeverMs;
		  },
		  maxMs);

		return closedMs;
	}

	void requireClosedOnTooManyRetries(AssociationUnderTest& side)
	{
		REQUIRE(side.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(side.listener.IsClosed());
		REQUIRE(!side.listener.HasFailed());
		REQUIRE(side.listener.GetClosedErrorKind() == ErrorKind::TOO_MANY_RETRIES);
		REQUIRE(side.listener.GetClosedErrorMessage() == "too many transmission errors");
	}

	constexpr uint64_t HourMs{ 60u * 60u * 1000u };
} // namespace

SCENARIO("SCTP Association: heartbeats find a silent peer", "[sctp][association][heartbeat]")
{
	// RFC 9260 section 8.3: an unanswered HEARTBEAT counts one error one RTO
	// after it left, and one is in flight at a time, each leaving at most
	// RTO + HB.interval after the one before; section 8.1 gives up when the
	// count exceeds Association.Max.Retrans. A side whose peer is silent from
	// the handshake on therefore closes once Max.Retrans + 1 HEARTBEATs went
	// unanswered: the first leaves one interval after the handshake, so it
	// closes within
	//   interval + Max.Retrans * (RTO + interval) + RTO,
	// and, heartbeats never leaving more often than the interval nor while
	// one is in flight, not before
	//   interval + Max.Retrans * max(RTO, interval) + RTO.
	SECTION("peer silent after the handshake: each side closes within the bound, whatever its RTO")
	{
		constexpr uint64_t IntervalMs{ 30000u };

		for (const uint64_t rtoMs : { 10000u, 30000u, 40000u, 60000u })
		{
			INFO("RTO " << rtoMs << " ms");

			RTC::SCTP::SctpOptions options;

			options.initialRtoMs                = rtoMs;
			options.minRtoMs                    = rtoMs;
			options.maxRtoMs                    = rtoMs;
			options.heartbeatIntervalMs         = IntervalMs;
			options.heartbeatIntervalIncludeRtt = false;

			AssociationUnderTest a(options);
			AssociationUnderTest z(options);

			connectAssociations(a, z);

			const uint64_t maxRetransmissions = options.maxRetransmissions.value();
			const uint64_t upperMs            = IntervalMs + maxRetransmissions * (rtoMs + IntervalMs) + rtoMs;
			const uint64_t lowerMs            = IntervalMs + maxRetransmissions * std::max(rtoMs, IntervalMs) + rtoMs;
			std::array<HeartbeatLog, 2> logs;
			const PeerBehaviour silent{ 0u };
			EventLink link(a, z, makeHeartbeatRoute(logs, silent, rtoMs));
			const auto closedMs = runUntilBothClosed(link, a, z, a.nowMs, HourMs);

			for (size_t i{ 0u }; i < 2u; ++i)
			{
				INFO("side " << i << " closed after " << closedMs[i] << " ms");

				REQUIRE(closedMs[i] <= upperMs);
				REQUIRE(closedMs[i] >= lowerMs);
				// Each HEARTBEAT counted its one error, and nothing else left
				// (no ABORT for too many transmission errors).
				REQUIRE(logs[i].sentMs.size() == maxRetransmissions + 1u);
				REQUIRE(logs[i].otherPackets == 0u);
			}

			requireClosedOnTooManyRetries(a);
			requireClosedOnTooManyRetries(z);
		}
	}

	// The transports' settings: the period includes the RTO as it was when the
	// interval timer was last started (the last DATA sent, here the
	// handshake). The peer answers the first HEARTBEAT of each side late, so
	// that the RTO rises well above what the period holds (RFC 6298: a first
	// sample R gives an RTO of 3 R, here 30 s and 60 s), and then goes silent.
	// With period P = interval + the RTO at the handshake (RTO.initial) and
	// R the risen RTO, the first HEARTBEAT leaves after P, the first
	// unanswered one P later, and the side closes within
	//   2 P + Max.Retrans * (R + P) + R.
	SECTION("interval including the RTO, the RTO risen after the last DATA: a side closes within the bound")
	{
		for (const uint64_t holdMs : { 10000u, 20000u })
		{
			INFO("first HEARTBEAT ACK held " << holdMs << " ms");

			RTC::SCTP::SctpOptions options;

			options.heartbeatIntervalIncludeRtt = true;

			AssociationUnderTest a(options);
			AssociationUnderTest z(options);

			connectAssociations(a, z);

			const uint64_t maxRetransmissions = options.maxRetransmissions.value();
			const uint64_t periodMs           = options.heartbeatIntervalMs + options.initialRtoMs;
			const uint64_t risenRtoMs         = std::min(3u * holdMs, options.maxRtoMs);
			const uint64_t upperMs = 2u * periodMs + maxRetransmissions * (risenRtoMs + periodMs) + risenRtoMs;
			std::array<HeartbeatLog, 2> logs;
			const PeerBehaviour answersFirstLate{ 1u, holdMs };
			EventLink link(a, z, makeHeartbeatRoute(logs, answersFirstLate, std::nullopt));
			const auto closedMs = runUntilBothClosed(link, a, z, a.nowMs, HourMs);

			for (size_t i{ 0u }; i < 2u; ++i)
			{
				INFO("side " << i << " closed after " << closedMs[i] << " ms");

				REQUIRE(logs[i].answeredMs.front() - logs[i].sentMs.front() == holdMs);
				REQUIRE(closedMs[i] <= upperMs);
				// The answered one, then one unanswered per error counted.
				REQUIRE(logs[i].sentMs.size() == maxRetransmissions + 2u);
				REQUIRE(logs[i].otherPackets == 0u);
			}

			requireClosedOnTooManyRetries(a);
			requireClosedOnTooManyRetries(z);
		}
	}

	// A HEARTBEAT answered within its RTO counts no error, also when the
	// answer comes after the next interval expiry (RTO 40 s, interval 30 s,
	// every answer 35 s on its way): two hours of it leave both sides up
	// with their error counters at zero, which the silence after shows: it
	// takes Max.Retrans + 1 unanswered HEARTBEATs again to close a side.
	SECTION("HEARTBEATs answered late but within their RTO keep the association up")
	{
		constexpr uint64_t RtoMs{ 40000u };
		constexpr uint64_t AckDelayMs{ 35000u };

		RTC::SCTP::SctpOptions options;

		options.initialRtoMs                = RtoMs;
		options.minRtoMs                    = RtoMs;
		options.maxRtoMs                    = RtoMs;
		options.heartbeatIntervalMs         = 30000u;
		options.heartbeatIntervalIncludeRtt = false;

		AssociationUnderTest a(options);
		AssociationUnderTest z(options);

		connectAssociations(a, z);

		std::array<HeartbeatLog, 2> logs;
		PeerBehaviour behaviour{ std::nullopt, AckDelayMs };
		EventLink link(a, z, makeHeartbeatRoute(logs, behaviour, RtoMs));

		REQUIRE(!link.RunUntil(
		  [&]()
		  {
			  return a.listener.IsClosed() || z.listener.IsClosed() || a.listener.HasFailed() ||
			         z.listener.HasFailed();
		  },
		  2u * HourMs));

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);

		for (size_t i{ 0u }; i < 2u; ++i)
		{
			INFO("side " << i);

			// Heartbeats did run, one in flight at a time: one a minute.
			REQUIRE(logs[i].sentMs.size() >= 100u);
			REQUIRE(logs[i].otherPackets == 0u);
		}

		// Silence from the next HEARTBEAT on.
		behaviour.silentFromMs = link.NowMs();

		const std::array<size_t, 2> answeredCounts{ logs[0].sentMs.size(), logs[1].sentMs.size() };

		runUntilBothClosed(link, a, z, link.NowMs(), HourMs);

		for (size_t i{ 0u }; i < 2u; ++i)
		{
			INFO("side " << i);

			REQUIRE(logs[i].sentMs.size() - answeredCounts[i] == options.maxRetransmissions.value() + 1u);
		}

		requireClosedOnTooManyRetries(a);
		requireClosedOnTooManyRetries(z);
	}
}
