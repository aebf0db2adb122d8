#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace associationHarness;
using AssociationState = RTC::SCTP::Types::AssociationState;
using ResetStatus      = RTC::SCTP::Types::ResetStreamsStatus;
using Kind             = mocks::RTC::SCTP::MockAssociationListener::LifecycleEventKind;
using Kinds            = std::vector<Kind>;
using LifecycleEvent   = mocks::RTC::SCTP::MockAssociationListener::LifecycleEvent;

namespace Catch
{
	template<>
	struct StringMaker<Kind>
	{
		static std::string convert(Kind kind)
		{
			switch (kind)
			{
				case Kind::FULLY_SENT:
					return "FULLY_SENT";
				case Kind::EXPIRED:
					return "EXPIRED";
				case Kind::EXPIRED_MAYBE_DELIVERED:
					return "EXPIRED_MAYBE_DELIVERED";
				case Kind::DELIVERED:
					return "DELIVERED";
				case Kind::END:
					return "END";
			}

			return "?";
		}
	};

	template<>
	struct StringMaker<LifecycleEvent>
	{
		static std::string convert(const LifecycleEvent& event)
		{
			return "(" + std::to_string(event.first) + ", " + StringMaker<Kind>::convert(event.second) + ")";
		}
	};
} // namespace Catch

namespace
{
	// Larger than the initial congestion window (10 MTUs): only its first
	// fragments leave, and what is queued after it waits for acks.
	constexpr size_t LargeMessageSize{ 30000u };

	// One burst may fill the whole initial window, so that a message sent
	// after a large one finds it full.
	RTC::SCTP::SctpOptions senderOptions()
	{
		RTC::SCTP::SctpOptions options;

		options.maxBurst = 16u;

		return options;
	}

	RTC::SCTP::SendMessageOptions withLifecycleId(uint64_t lifecycleId)
	{
		RTC::SCTP::SendMessageOptions options;

		options.lifecycleId = lifecycleId;

		return options;
	}

	// Each message's PPID is its lifecycle id, so what the peer receives tells
	// which message it was.
	void sendTracked(AssociationUnderTest& side, uint16_t streamId, uint64_t lifecycleId, size_t size = 100u)
	{
		const auto status = sendMessage(
		  side,
		  streamId,
		  static_cast<uint32_t>(lifecycleId),
		  std::vector<uint8_t>(size, 0x42),
		  withLifecycleId(lifecycleId));

		REQUIRE(status == RTC::SCTP::Types::SendMessageStatus::SUCCESS);
	}

	std::vector<uint32_t> sortedReceivedPpids(AssociationUnderTest& side)
	{
		auto ppids = getReceivedMessagePpids(side);

		std::sort(ppids.begin(), ppids.end());

		return ppids;
	}

	// The whole story of every id the owner used, and no event for any other.
	void requireLifecycles(const AssociationUnderTest& side, const std::map<uint64_t, Kinds>& expected)
	{
		for (const auto& [lifecycleId, kinds] : expected)
		{
			INFO("lifecycle id " << lifecycleId);
			REQUIRE(side.listener.GetLifecycleEventsOf(lifecycleId) == kinds);
		}

		for (const auto& [lifecycleId, kind] : side.listener.GetLifecycleEvents())
		{
			INFO("lifecycle id " << lifecycleId);
			REQUIRE(expected.contains(lifecycleId));
		}
	}

	// A new endpoint at z's address, with no memory of the association, sends
	// its INIT to a, which never closed.
	void startRestart(AssociationUnderTest& a, AssociationUnderTest& restarted)
	{
		restarted.association.Connect();

		const auto init = restarted.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitChunk>(init));

		a.association.ReceiveSctpData(init.data(), init.size());

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(!a.listener.HasRestarted());
	}

	// a's INIT ACK reaches the new endpoint, whose COOKIE ECHO is returned.
	// Anything a sent after its INIT ACK goes under the old tag and is lost.
	std::vector<uint8_t> answerInit(AssociationUnderTest& a, AssociationUnderTest& restarted)
	{
		const auto initAck = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitAckChunk>(initAck));

		restarted.association.ReceiveSctpData(initAck.data(), initAck.size());

		auto cookieEcho = restarted.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(cookieEcho));

		return cookieEcho;
	}

	void finishRestart(AssociationUnderTest& a, const std::vector<uint8_t>& cookieEcho)
	{
		a.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

		REQUIRE(a.listener.HasRestarted());
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
	}
} // namespace

SCENARIO("SCTP Association: what a peer restart drops is settled with the owner", "[sctp][association][restart]")
{
	AssociationUnderTest a(senderOptions());
	AssociationUnderTest z;

	connectAssociations(a, z);

	SECTION("messages in flight expire, maybe delivered; partly sent and queued ones reach the new peer once; a reset asked during the restart is performed")
	{
		// Acknowledged before the restart.
		{
			DelayedLink link(a, z, 10);

			sendTracked(a, 1, 1);
			sendTracked(a, 1, 2);

			REQUIRE(link.RunUntil([&a]() { return allEnded(a, { 1, 2 }); }, 2000));
			REQUIRE(sortedReceivedPpids(z) == std::vector<uint32_t>{ 1, 2 });
		}

		// Handed out and lost: 3, 4 and 5. Partly sent: 6, on its own stream.
		// Queued behind it: 7 and 8.
		sendTracked(a, 1, 3);
		sendTracked(a, 3, 4);
		sendTracked(a, 1, 5);
		sendTracked(a, 2, 6, LargeMessageSize);
		sendTracked(a, 3, 7);
		sendTracked(a, 1, 8);

		REQUIRE(a.association.GetStreamBufferedAmount(2) > 0);
		REQUIRE(a.association.GetStreamBufferedAmount(2) < LargeMessageSize);
		REQUIRE(a.association.GetStreamBufferedAmount(3) == 100);
		REQUIRE(a.association.GetStreamBufferedAmount(1) == 100);
		REQUIRE(a.listener.GetLifecycleEventsOf(5) == Kinds{ Kind::FULLY_SENT });
		REQUIRE(a.listener.GetLifecycleEventsOf(6).empty());

		dropSentPackets(a);

		AssociationUnderTest restarted;

		startRestart(a, restarted);

		// The old block is still in use: the request waits for the data in
		// flight to be acknowledged, which the endpoint that is gone never
		// does, and nothing new leaves meanwhile (only a copy of a chunk in
		// flight, to ask for that ack). The restart alone settles it.
		const uint16_t streamsToReset[]{ 4 };
		const auto nextTsn = tcbOf(a).GetRetransmissionQueue().GetNextTsn();

		REQUIRE(a.association.ResetStreams(streamsToReset) == ResetStatus::PERFORMED);

		const auto cookieEcho = answerInit(a, restarted);

		// Behind the INIT ACK.
		while (a.listener.HasSentPackets())
		{
			const auto bytes = a.listener.ConsumeFirstSentPacket();

			REQUIRE(!packetHasChunkOfType<RTC::SCTP::ReConfigChunk>(bytes));
		}

		REQUIRE(tcbOf(a).GetRetransmissionQueue().GetNextTsn() == nextTsn);

		REQUIRE(!a.listener.HasSentPackets());

		const auto eventsBefore = a.listener.GetLifecycleEvents().size();

		finishRestart(a, cookieEcho);

		// Told at the restart, in TSN order: nothing is left that could tell
		// later whether the old peer delivered them.
		const auto& events = a.listener.GetLifecycleEvents();

		REQUIRE(events.size() >= eventsBefore + 6);
		REQUIRE(
		  std::vector<LifecycleEvent>(events.begin() + eventsBefore, events.begin() + eventsBefore + 6) ==
		  std::vector<LifecycleEvent>{ { 3, Kind::EXPIRED_MAYBE_DELIVERED },
		                               { 3, Kind::END },
		                               { 4, Kind::EXPIRED_MAYBE_DELIVERED },
		                               { 4, Kind::END },
		                               { 5, Kind::EXPIRED_MAYBE_DELIVERED },
		                               { 5, Kind::END } });
		REQUIRE(a.listener.GetStreamsResetPerformedCalls() == std::vector<std::vector<uint16_t>>{ { 4 } });

		DelayedLink link(a, restarted, 10);

		REQUIRE(link.RunUntil([&a]() { return allEnded(a, { 6, 7, 8 }); }, 10000));

		// Nothing more comes for any of them, however long it runs.
		link.RunUntil([]() { return false; }, 5000);

		REQUIRE(sortedReceivedPpids(restarted) == std::vector<uint32_t>{ 6, 7, 8 });
		requireLifecycles(
		  a,
		  {
		    { 1, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		    { 2, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		    { 3, { Kind::FULLY_SENT, Kind::EXPIRED_MAYBE_DELIVERED, Kind::END } },
		    { 4, { Kind::FULLY_SENT, Kind::EXPIRED_MAYBE_DELIVERED, Kind::END } },
		    { 5, { Kind::FULLY_SENT, Kind::EXPIRED_MAYBE_DELIVERED, Kind::END } },
		    { 6, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		    { 7, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		    { 8, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		  });
		REQUIRE(a.listener.CountStreamsResetPerformedForStreamId(4) == 1);
		REQUIRE(a.listener.CountStreamsResetOutcomesForStreamId(4) == 1);
		REQUIRE(a.listener.GetStreamsResetPerformedCalls().size() == 1);
	}

	SECTION("resets draining, in flight and waiting behind it are performed once, together; their streams carry on afresh")
	{
		// Stream 5's request is in flight and lost (asked with nothing
		// outstanding, it leaves at once); stream 2 then drains a started
		// message (a stream being reset holds no other back); stream 7's
		// request waits behind the one in flight.
		const uint16_t draining[]{ 2 };
		const uint16_t inFlight[]{ 5 };
		const uint16_t waiting[]{ 7 };

		REQUIRE(a.association.ResetStreams(inFlight) == ResetStatus::PERFORMED);
		REQUIRE(packetHasChunkOfType<RTC::SCTP::ReConfigChunk>(a.listener.ConsumeFirstSentPacket()));
		REQUIRE(!a.listener.HasSentPackets());

		sendTracked(a, 2, 6, LargeMessageSize);

		REQUIRE(packetHasDataChunk(a.listener.ConsumeFirstSentPacket()));
		REQUIRE(a.association.GetStreamBufferedAmount(2) > 0);
		REQUIRE(a.association.GetStreamBufferedAmount(2) < LargeMessageSize);

		dropSentPackets(a);

		REQUIRE(a.association.ResetStreams(draining) == ResetStatus::PERFORMED);
		REQUIRE(!a.listener.HasSentPackets());
		REQUIRE(a.association.ResetStreams(waiting) == ResetStatus::PERFORMED);
		REQUIRE(!a.listener.HasSentPackets());

		AssociationUnderTest restarted;

		startRestart(a, restarted);

		const auto cookieEcho = answerInit(a, restarted);

		dropSentPackets(a);
		finishRestart(a, cookieEcho);

		REQUIRE(a.listener.GetStreamsResetPerformedCalls() == std::vector<std::vector<uint16_t>>{ { 2, 5, 7 } });
		// The drained message was never fully sent: it starts over, with its id.
		REQUIRE(a.listener.GetLifecycleEventsOf(6).empty());

		DelayedLink link(a, restarted, 10);

		REQUIRE(link.RunUntil([&a]() { return allEnded(a, { 6 }); }, 10000));

		sendTracked(a, 2, 9);
		sendTracked(a, 5, 10);
		sendTracked(a, 7, 11);

		REQUIRE(link.RunUntil([&a]() { return allEnded(a, { 9, 10, 11 }); }, 10000));

		link.RunUntil([]() { return false; }, 5000);

		REQUIRE(sortedReceivedPpids(restarted) == std::vector<uint32_t>{ 6, 9, 10, 11 });
		requireLifecycles(
		  a,
		  {
		    { 6, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		    { 9, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		    { 10, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		    { 11, { Kind::FULLY_SENT, Kind::DELIVERED, Kind::END } },
		  });

		for (const uint16_t streamId : { 2, 5, 7 })
		{
			INFO("stream " << streamId);
			REQUIRE(a.listener.CountStreamsResetPerformedForStreamId(streamId) == 1);
			REQUIRE(a.listener.CountStreamsResetOutcomesForStreamId(streamId) == 1);
		}

		REQUIRE(a.listener.GetStreamsResetPerformedCalls().size() == 1);
	}
}
