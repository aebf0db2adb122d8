/*
 * Runs pairs of associations against each other in memory and checks the SCTP exchange packet by
 * packet: set-up, data, heartbeats, stream resets, retries, restart and shutdown. An association
 * hands each outgoing packet to its mock listener, where it waits until a test delivers it to the
 * peer, alters it or drops it. Each end has its own clock, nowMs, which a test moves before timers
 * run, or which a DelayedLink moves while it carries packets. Sent packets are consumed first in,
 * first out, so a packet left behind is what the next consume call returns.
 */
#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <algorithm>
#include <optional>
#include <functional>

using namespace associationHarness;
using AssociationState = RTC::SCTP::Types::AssociationState;
using ErrorKind        = RTC::SCTP::Types::ErrorKind;
using SendStatus       = RTC::SCTP::Types::SendMessageStatus;
using State            = RTC::SCTP::Association::State;

namespace
{
	// A size of 0 gives an empty vector, which the check of refused messages uses as its empty
	// message.
	std::vector<uint8_t> payloadOf(size_t size, uint8_t fill = 0x42)
	{
		return std::vector<uint8_t>(size, fill);
	}

	// Both ends connected, as their states and their listeners say, and
	// neither took the set-up for a restart.
	void requireConnectedWithoutRestart(AssociationUnderTest& a, AssociationUnderTest& z)
	{
		// The state is asked of the association and the connected flag of its listener, so a state
		// change without its event fails here, and so does an event without the state change.
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.listener.IsConnected());
		REQUIRE(z.listener.IsConnected());
		REQUIRE(!a.listener.HasRestarted());
		REQUIRE(!z.listener.HasRestarted());
	}
} // namespace

SCENARIO("SCTP Association: connection set-up", "[sctp][association]")
{
	SECTION("establishes connection")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		a.association.Connect();

		const auto init = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitChunk>(init));
		// An INIT has verification tag 0 because its sender does not know the peer's tag yet.
		REQUIRE(parsePacket(init)->GetVerificationTag() == 0u);
		REQUIRE(parsePacket(init)->GetChecksum() != 0u);
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTING);

		z.association.ReceiveSctpData(init.data(), init.size());

		// The answer is stateless.
		REQUIRE(z.association.GetAssociationState() == AssociationState::NEW);
		// What z needs to build a control block travels to a in the state cookie of the INIT ACK
		// and comes back in the COOKIE ECHO. Until then z must hold nothing for this peer.
		REQUIRE(z.association.GetTransmissionControlBlock() == nullptr);

		const auto initAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitAckChunk>(initAck));

		a.association.ReceiveSctpData(initAck.data(), initAck.size());

		const auto cookieEcho = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieEchoChunk>(cookieEcho));
		// GetState gives the protocol state, which is finer than GetAssociationState: the latter
		// still says CONNECTING while a waits for its COOKIE ACK.
		REQUIRE(a.association.GetState() == State::COOKIE_ECHOED);

		z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

		// z is connected as soon as it takes the cookie, one packet earlier than a, which needs
		// the COOKIE ACK delivered next.
		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);

		deliverFirstSentPacket(z, a);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.listener.IsConnected());
		REQUIRE(z.listener.IsConnected());
		REQUIRE(!a.listener.HasRestarted());
		REQUIRE(!z.listener.HasRestarted());
		// The handshake is exactly four packets; anything left over here would be an unwanted
		// extra.
		REQUIRE(!a.listener.HasSentPackets());
		REQUIRE(!z.listener.HasSentPackets());

		// Only the side that got the INIT ACK knows who answered.
		REQUIRE(a.association.MakeMetrics()->peerImplementation == RTC::SCTP::Types::SctpImplementation::SOLVARIEN);
		REQUIRE(z.association.MakeMetrics()->peerImplementation == RTC::SCTP::Types::SctpImplementation::UNKNOWN);
	}

	SECTION("establishes connection with setup collision and simultaneous connection")
	{
		// With true, both ends have started their own set-up before either INIT is delivered. With
		// false, z has already answered a's INIT, keeping no state for it, and only then sends an
		// INIT of its own.
		for (const bool deliverInitsFirst : { true, false })
		{
			AssociationUnderTest a;
			AssociationUnderTest z;

			a.association.Connect();

			if (deliverInitsFirst)
			{
				z.association.Connect();
			}
			else
			{
				// z connects after a's INIT reached it.
				deliverFirstSentPacket(a, z);
				z.association.Connect();
			}

			exchangeMessages(a, z);

			requireConnectedWithoutRestart(a, z);

			// And data flows both ways.
			REQUIRE(sendMessage(a, 1, 51, payloadOf(10)) == SendStatus::SUCCESS);
			REQUIRE(sendMessage(z, 1, 53, payloadOf(10)) == SendStatus::SUCCESS);
			exchangeMessages(a, z);
			REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 51 });
			REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 53 });
		}
	}

	// z answers a's INIT with a fresh tag and TSN, then connects itself; a's
	// COOKIE ECHO (with DATA) reaches z only after z took a's answer to its
	// own INIT, so z drops it as a late cookie. z's COOKIE ECHO then reaches a
	// with a's own tag but a peer tag a's block does not know: a keeps its
	// block and takes z's new tag and TSN space, so that nothing sent either
	// way is lost or delivered twice.
	SECTION("INIT collision settled by the peer's second cookie loses no message")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		// Both ends are still NEW, so the messages are only queued. Each leaves later in the same
		// packet as its sender's COOKIE ECHO, which the checks on the two cookie packets rely on.
		REQUIRE(sendMessage(a, 1, 51, payloadOf(10)) == SendStatus::SUCCESS);
		REQUIRE(sendMessage(z, 1, 53, payloadOf(10)) == SendStatus::SUCCESS);

		a.association.Connect();
		deliverFirstSentPacket(a, z);

		const auto freshInitAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitAckChunk>(freshInitAck));

		// The order matters: z has answered a's INIT before it starts its own set-up, so the tag
		// in that answer is not the one z will use from here on.
		z.association.Connect();

		const auto zInit = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitChunk>(zInit));

		a.association.ReceiveSctpData(freshInitAck.data(), freshInitAck.size());

		// Kept back and handed to z only after z has moved on, which is what makes it a late
		// cookie.
		const auto aCookieEcho = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(aCookieEcho));
		REQUIRE(packetHasDataChunk(aCookieEcho));

		// a has sent its COOKIE ECHO and now gets an INIT as well. Its answer is delivered by the
		// next line and brings z to COOKIE_ECHOED.
		a.association.ReceiveSctpData(zInit.data(), zInit.size());
		deliverFirstSentPacket(a, z);

		REQUIRE(z.association.GetState() == State::COOKIE_ECHOED);

		const auto zCookieEcho = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(zCookieEcho));
		REQUIRE(packetHasDataChunk(zCookieEcho));

		// Late for z: nothing in it is taken.
		z.association.ReceiveSctpData(aCookieEcho.data(), aCookieEcho.size());

		REQUIRE(getReceivedMessagePpids(z).empty());

		a.association.ReceiveSctpData(zCookieEcho.data(), zCookieEcho.size());

		REQUIRE(a.association.GetState() == State::ESTABLISHED);
		// a built its block with the tag from z's first answer. If it kept that tag, z would
		// discard a's packets for a wrong verification tag, so the two blocks must agree here.
		REQUIRE(a.association.GetTransmissionControlBlock()->GetRemoteVerificationTag() ==
		        z.association.GetTransmissionControlBlock()->GetLocalVerificationTag());
		// z's DATA, in its new TSN space, came with its cookie.
		REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 53 });

		// a's DATA goes again at its retransmission timeout.
		std::vector<uint32_t> receivedByZ;

		// At most ten rounds of one initial RTO each, ending with the round in which something
		// arrives. Reading the messages consumes them, so the result has to be kept in receivedByZ
		// for the check after the loop.
		for (int round{ 0 }; round < 10 && receivedByZ.empty(); ++round)
		{
			exchangeMessages(a, z);
			receivedByZ = getReceivedMessagePpids(z);
			advance(a, z, a.sctpOptions.initialRtoMs);
		}

		REQUIRE(receivedByZ == std::vector<uint32_t>{ 51 });
		requireConnectedWithoutRestart(a, z);

		// Later messages flow both ways, once each.
		REQUIRE(sendMessage(a, 2, 55, payloadOf(10)) == SendStatus::SUCCESS);
		REQUIRE(sendMessage(z, 2, 57, payloadOf(10)) == SendStatus::SUCCESS);
		exchangeMessages(a, z);
		// One more RTO gives a wrongly repeated message the time to show up before the lists are
		// read.
		advance(a, z, a.sctpOptions.initialRtoMs);
		exchangeMessages(a, z);
		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 55 });
		REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 57 });
	}

	SECTION("establishes connection with lost COOKIE-ACK")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		a.association.Connect();
		// These three deliveries are the INIT, the INIT ACK and the COOKIE ECHO, which leaves the
		// COOKIE ACK waiting at z.
		deliverFirstSentPacket(a, z);
		deliverFirstSentPacket(z, a);
		deliverFirstSentPacket(a, z);

		// The COOKIE ACK is lost.
		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieAckChunk>(z.listener.ConsumeFirstSentPacket()));
		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTING);

		// T1-cookie runs out and a repeats its COOKIE ECHO. z is connected already and has to
		// answer the same cookie again without taking it for a restart, or a would stay in set-up.
		advance(a, z, a.sctpOptions.t1CookieTimeoutMs);

		const auto cookieEcho = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieEchoChunk>(cookieEcho));

		z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

		const auto cookieAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieAckChunk>(cookieAck));

		a.association.ReceiveSctpData(cookieAck.data(), cookieAck.size());

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(!z.listener.HasRestarted());
	}

	SECTION("resends INIT and establishes connection")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		a.association.Connect();

		const auto firstInit = a.listener.ConsumeFirstSentPacket();

		advance(a, z, a.sctpOptions.t1InitTimeoutMs);

		// Every retransmission of the INIT is identical.
		REQUIRE(a.listener.CountSentPackets() == 1);

		const auto secondInit = a.listener.ConsumeFirstSentPacket();

		// The whole packets are compared, so the repeat has to keep the tag and initial TSN of the
		// first INIT and not start a new attempt.
		REQUIRE(secondInit == firstInit);

		z.association.ReceiveSctpData(secondInit.data(), secondInit.size());
		exchangeMessages(a, z);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
	}
}

// Set-up and shutdown each repeat their chunk until it is answered or a retry limit is reached.
// The sections check what is sent at each step, when an association gives up, and which of the two
// final events its listener gets: failed for a set-up that ran out of retries, closed for the
// rest.
SCENARIO("SCTP Association: set-up retries and shutdown", "[sctp][association]")
{
	SECTION("resending INIT or COOKIE-ECHO too many times aborts")
	{
		for (const bool loseInit : { true, false })
		{
			AssociationUnderTest a;
			AssociationUnderTest z;

			a.association.Connect();

			// When the INIT is the lost chunk, nothing is delivered at all. Otherwise INIT and
			// INIT ACK get through, so that a is left repeating its COOKIE ECHO. Both ways share
			// the same limit and the same timing.
			if (!loseInit)
			{
				deliverFirstSentPacket(a, z);
				deliverFirstSentPacket(z, a);
			}

			// Sent at 0, then repeated at 1, 3, 7... s; the ninth expiry closes.
			uint64_t timeoutMs = 1000;

			// With the default limit of 8 the clock steps are 1000, 2000, 4000 ms and so on up to
			// 128000 ms, each bringing one repeat. The step after the loop, 256000 ms, brings the
			// close instead of a ninth repeat.
			for (size_t i{ 0 }; i < a.sctpOptions.maxInitRetransmissions.value(); ++i)
			{
				// Takes away the previous try, so that the count after the step covers the repeat
				// alone.
				a.listener.ConsumeFirstSentPacket();
				advance(a, z, timeoutMs);
				timeoutMs *= 2;

				REQUIRE(a.listener.CountSentPackets() == 1);
				REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTING);
			}

			a.listener.ConsumeFirstSentPacket();
			advance(a, z, timeoutMs);

			REQUIRE(!a.listener.HasSentPackets());
			REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
			REQUIRE(a.listener.HasFailed());
			REQUIRE(a.listener.GetFailedErrorKind() == ErrorKind::TOO_MANY_RETRIES);
			REQUIRE(
			  a.listener.GetFailedErrorMessage() ==
			  (loseInit ? "no INIT-ACK chunk received" : "no COOKIE-ACK chunk received"));
		}
	}

	SECTION("shutting down while establishing connection")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		a.association.Connect();
		a.listener.ConsumeFirstSentPacket();
		// No association with the peer exists yet that would have to be wound up, so a closes at
		// once and sends nothing. It counts as a close with SUCCESS, not as a failed set-up.
		a.association.Shutdown();

		REQUIRE(!a.listener.HasSentPackets());
		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(a.listener.IsClosed());
		REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
		REQUIRE(!a.listener.HasFailed());
	}

	SECTION("Close and Shutdown on a NEW association do nothing")
	{
		AssociationUnderTest a;

		a.association.Close();
		a.association.Shutdown();

		REQUIRE(a.association.GetAssociationState() == AssociationState::NEW);
		REQUIRE(!a.listener.HasSentPackets());
		REQUIRE(!a.listener.IsClosed());
	}

	SECTION("shuts down connection")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		// With nothing outstanding the SHUTDOWN goes out at once. a is done when it has the
		// SHUTDOWN ACK, z only when the SHUTDOWN COMPLETE arrives, so all three packets have to be
		// delivered before both ends read CLOSED.
		a.association.Shutdown();

		REQUIRE(a.association.GetAssociationState() == AssociationState::SHUTTING_DOWN);

		const auto shutdown = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownChunk>(shutdown));

		z.association.ReceiveSctpData(shutdown.data(), shutdown.size());

		const auto shutdownAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownAckChunk>(shutdownAck));

		a.association.ReceiveSctpData(shutdownAck.data(), shutdownAck.size());

		const auto shutdownComplete = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownCompleteChunk>(shutdownComplete));

		z.association.ReceiveSctpData(shutdownComplete.data(), shutdownComplete.size());

		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(a.listener.IsClosed());
		REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
		REQUIRE(z.listener.IsClosed());
		REQUIRE(z.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
		// A closed association has no metrics, just like one that has not connected yet.
		REQUIRE(!a.association.MakeMetrics().has_value());

		// Nothing is sent or queued on a closed association.
		REQUIRE(sendMessage(a, 1, 51, payloadOf(10)) == SendStatus::ERROR_SHUTTING_DOWN);
		REQUIRE(a.association.GetTotalBufferedAmount() == 0u);
		REQUIRE(!a.listener.HasSentPackets());
	}

	SECTION("shutdown timer expiring too many times closes connection")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);
		a.association.Shutdown();

		// RTO is still the initial one: 500 ms, doubled at each expiry.
		uint64_t timeoutMs = a.sctpOptions.initialRtoMs;

		// With the default limit of 10 the loop consumes ten SHUTDOWNs and steps the clock from
		// 500 ms up to 256 s. The eleventh, which is the tenth repeat, is consumed below; the
		// expiry after it gives up.
		for (size_t i{ 0 }; i < a.sctpOptions.maxRetransmissions.value(); ++i)
		{
			REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownChunk>(a.listener.ConsumeFirstSentPacket()));

			advance(a, z, timeoutMs);
			timeoutMs *= 2;
		}

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownChunk>(a.listener.ConsumeFirstSentPacket()));

		advance(a, z, timeoutMs);

		// Giving up on the shutdown tells the peer with an ABORT, unlike giving up on heartbeats,
		// where a closes without sending anything.
		const auto abort = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::AbortAssociationChunk>(abort));
		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::TOO_MANY_RETRIES);
	}

	SECTION("T2-shutdown timer expiry resends SHUTDOWN-ACK")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);
		a.association.Shutdown();
		deliverFirstSentPacket(a, z);

		// The SHUTDOWN ACK is lost.
		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownAckChunk>(z.listener.ConsumeFirstSentPacket()));
		REQUIRE(z.association.GetState() == State::SHUTDOWN_ACK_SENT);

		// Both clocks move, so a's timer for its SHUTDOWN and z's timer for its SHUTDOWN ACK both
		// run out in this step.
		advance(a, z, z.sctpOptions.initialRtoMs);

		// a repeats its SHUTDOWN too: it is answered again.
		a.listener.ConsumeFirstSentPacket();

		const auto shutdownAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownAckChunk>(shutdownAck));

		a.association.ReceiveSctpData(shutdownAck.data(), shutdownAck.size());
		exchangeMessages(a, z);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
	}

	SECTION("shutdown is ignored in SHUTDOWN-RECEIVED and SHUTDOWN-PENDING states")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		// Outstanding data keeps both sides from going further.
		REQUIRE(sendMessage(a, 1, 51, payloadOf(10)) == SendStatus::SUCCESS);
		REQUIRE(sendMessage(z, 1, 53, payloadOf(10)) == SendStatus::SUCCESS);
		// a's DATA is lost here while z's is kept for later delivery. Neither is acknowledged, so
		// both ends have outstanding data and can only go as far as SHUTDOWN_PENDING.
		a.listener.ConsumeFirstSentPacket();

		const auto zData = z.listener.ConsumeFirstSentPacket();

		a.association.Shutdown();

		REQUIRE(a.association.GetState() == State::SHUTDOWN_PENDING);
		REQUIRE(!a.listener.HasSentPackets());

		// A second call must neither change the state nor let a SHUTDOWN out ahead of the
		// outstanding data.
		a.association.Shutdown();

		REQUIRE(a.association.GetState() == State::SHUTDOWN_PENDING);
		REQUIRE(!a.listener.HasSentPackets());

		// Messages queued before keep going; new ones are refused.
		REQUIRE(sendMessage(a, 1, 52, payloadOf(10)) == SendStatus::ERROR_SHUTTING_DOWN);
		REQUIRE(a.listener.GetErroredErrorKind() == ErrorKind::WRONG_SEQUENCE);

		z.association.Shutdown();

		REQUIRE(z.association.GetState() == State::SHUTDOWN_PENDING);

		// z's data reaches a; the rest completes the shutdown on both sides.
		a.association.ReceiveSctpData(zData.data(), zData.size());
		// a's lost DATA goes again after this first wait. The second wait is twice as long, since
		// a timer that has run out once is due again only after a doubled timeout.
		advance(a, z, a.sctpOptions.initialRtoMs);
		exchangeMessages(a, z);
		advance(a, z, 2 * a.sctpOptions.initialRtoMs);
		exchangeMessages(a, z);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
		// Each message is read exactly once, whatever was sent again on the way, and the refused
		// message with ppid 52 is in neither list.
		REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 53 });
		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 51 });
	}

	SECTION("Close sends an ABORT and the peer closes")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);
		// Unlike Shutdown, Close does not wait for the peer. The side that calls it ends with
		// SUCCESS, while its peer, told by the ABORT, ends with PEER_REPORTED.
		a.association.Close();

		const auto abort = a.listener.ConsumeFirstSentPacket();
		const auto parsed = parsePacket(abort);

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::AbortAssociationChunk>(abort));

		// The cause is reached through parsed, which is held in a variable so that it outlives the
		// pointer.
		const auto* cause = parsed->GetChunkAt(0)->GetFirstErrorCauseOfCode<RTC::SCTP::UserInitiatedAbortErrorCause>();

		REQUIRE(cause);
		REQUIRE(cause->GetUpperLayerAbortReason() == "Close() called");
		REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);

		z.association.ReceiveSctpData(abort.data(), abort.size());

		REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(z.listener.IsClosed());
		REQUIRE(z.listener.GetClosedErrorKind() == ErrorKind::PEER_REPORTED);
	}

	SECTION("an out of the blue SHUTDOWN-ACK is answered with SHUTDOWN-COMPLETE with the T bit")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		const uint32_t tag = connectAndGetVerificationTag(a, z);
		// A chunk of type 0x08 with no flags and length 4, which is the chunk header alone: a
		// SHUTDOWN ACK that a did not ask for.
		const auto packet  = makeRawPacket(tag, { { 0x08, 0x00, 0x00, 0x04 } });

		a.association.ReceiveSctpData(packet.data(), packet.size());

		const auto reply  = a.listener.ConsumeFirstSentPacket();
		const auto parsed = parsePacket(reply);

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownCompleteChunk>(reply));
		// With the T bit set, the reply carries the tag of the packet it answers, here a's own,
		// instead of the peer's tag.
		REQUIRE(parsed->GetVerificationTag() == tag);
		REQUIRE(static_cast<const RTC::SCTP::ShutdownCompleteChunk*>(parsed->GetChunkAt(0))->GetT());
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
	}
}

// Covers what the owner of an association sees when it sends: the status of each call, buffered
// amounts, counters and lifecycle events. Several checks send before connecting, when messages can
// only queue, so that amounts and limits can be read without the network taking anything away.
SCENARIO("SCTP Association: sending, metrics and buffered amounts", "[sctp][association]")
{
	SECTION("establishes connection while sending data")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		a.association.Connect();
		// The INIT is out but no cookie has come back, so the two bytes stay queued and count as
		// buffered.
		sendMessage(a, 1, 53, { 0x01, 0x02 });

		REQUIRE(a.association.GetStreamBufferedAmount(1) == 2u);

		deliverFirstSentPacket(a, z);
		deliverFirstSentPacket(z, a);

		const auto cookieEcho = a.listener.ConsumeFirstSentPacket();

		// The queued DATA rides behind the COOKIE ECHO.
		REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(cookieEcho));
		REQUIRE(packetHasDataChunk(cookieEcho));

		z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());
		deliverFirstSentPacket(z, a);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);

		exchangeMessages(a, z);

		const auto message = z.listener.ConsumeFirstReceivedMessage();

		REQUIRE(message.has_value());
		REQUIRE(message->GetStreamId() == 1);
		REQUIRE(!z.listener.ConsumeFirstReceivedMessage().has_value());
	}

	SECTION("sends a message after established, and again after the T3-RTX timer expires")
	{
		// Both rounds end in the same delivery. In the first it is the original packet, in the
		// second the repeat made by T3-rtx, and the counter of retransmitted packets tells them
		// apart.
		for (const bool loseFirst : { false, true })
		{
			AssociationUnderTest a;
			AssociationUnderTest z;

			connectAssociations(a, z);
			sendMessage(a, 1, 53, { 0x01, 0x02 });

			if (loseFirst)
			{
				a.listener.ConsumeFirstSentPacket();
				// One millisecond short of the RTO nothing may leave yet; the single millisecond
				// further down makes the repeat due.
				advance(a, z, a.sctpOptions.initialRtoMs - 1);

				REQUIRE(!a.listener.HasSentPackets());

				advance(a, z, 1);
			}

			deliverFirstSentPacket(a, z);

			const auto message = z.listener.ConsumeFirstReceivedMessage();

			REQUIRE(message.has_value());
			REQUIRE(message->GetStreamId() == 1);
			REQUIRE(message->GetPayloadProtocolId() == 53);
			REQUIRE(a.association.MakeMetrics()->rtxPacketsCount == (loseFirst ? 1u : 0u));
		}
	}

	SECTION("sends a lot of bytes with a missed packet")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		// Twenty MTUs of payload cannot fit into twenty packets once headers are added, so the
		// message is cut into many fragments. The first is delivered and the second lost. The
		// section makes no clock step of its own, so recovery has to come from z's reports of the
		// gap and not from T3-rtx.
		const size_t size = 20 * a.sctpOptions.mtu;

		sendMessage(a, 1, 53, payloadOf(size, 0x00));
		deliverFirstSentPacket(a, z);
		a.listener.ConsumeFirstSentPacket();
		exchangeMessages(a, z);

		const auto message = z.listener.ConsumeFirstReceivedMessage();

		REQUIRE(message.has_value());
		REQUIRE(message->GetStreamId() == 1);
		REQUIRE(message->GetPayloadLength() == size);
	}

	SECTION("sends a heartbeat on idle connection")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		// When nothing was sent, the consume call returns an empty packet, so this states that the
		// connection is quiet.
		REQUIRE(a.listener.ConsumeFirstSentPacket().empty());

		// Only a's clock moves, so that z sends no heartbeat of its own.
		a.nowMs += a.sctpOptions.heartbeatIntervalMs - 1;
		runTimers(a);

		REQUIRE(!a.listener.HasSentPackets());

		// The clock stood one millisecond before the interval, so this step makes the heartbeat
		// due.
		a.nowMs += 1;
		runTimers(a);

		const auto heartbeat = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::HeartbeatRequestChunk>(heartbeat));

		z.association.ReceiveSctpData(heartbeat.data(), heartbeat.size());

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::HeartbeatAckChunk>(z.listener.ConsumeFirstSentPacket()));
	}

	SECTION("sends many messages")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		std::vector<RTC::SCTP::Message> messages;

		for (uint32_t i{ 0 }; i < 100; ++i)
		{
			messages.emplace_back(1, 1000 + i, std::vector<uint8_t>{ 0x01, 0x02 });
		}

		// One refused message does not stop the others, and stays with the
		// caller.
		messages[50] = RTC::SCTP::Message(1, 9, {});

		// The statuses come back one per message in the order of the input, which lets index 50
		// stand for the refused one.
		const auto statuses = a.association.SendManyMessages(messages, {});

		REQUIRE(statuses.size() == 100);

		for (size_t i{ 0 }; i < statuses.size(); ++i)
		{
			REQUIRE(statuses[i] == (i == 50 ? SendStatus::ERROR_MESSAGE_EMPTY : SendStatus::SUCCESS));
		}

		exchangeMessages(a, z);

		const auto ppids = getReceivedMessagePpids(z);

		REQUIRE(ppids.size() == 99);

		for (size_t i{ 0 }; i < ppids.size(); ++i)
		{
			// The refused message leaves a hole in the sequence of ppids: index 49 holds 1049,
			// index 50 already holds 1051, and the last index, 98, holds 1099.
			REQUIRE(ppids[i] == 1000 + i + (i >= 50 ? 1 : 0));
		}

		// The refused message counts neither as sent nor as received.
		REQUIRE(a.association.MakeMetrics()->txMessagesCount == 99);
		REQUIRE(z.association.MakeMetrics()->rxMessagesCount == 99);
	}

	SECTION("metrics: unset before connecting, interleaving only when both enable it, packet counts")
	{
		{
			AssociationUnderTest a;

			REQUIRE(!a.association.MakeMetrics().has_value());
		}

		// Runs through the four combinations. Interleaving is negotiated, so both ends must report
		// the same answer, and it is true only in the last one.
		for (const bool aEnable : { false, true })
		{
			for (const bool zEnable : { false, true })
			{
				RTC::SCTP::SctpOptions aOptions;
				RTC::SCTP::SctpOptions zOptions;

				aOptions.enableMessageInterleaving = aEnable;
				zOptions.enableMessageInterleaving = zEnable;

				AssociationUnderTest a(aOptions);
				AssociationUnderTest z(zOptions);

				connectAssociations(a, z);

				REQUIRE(a.association.MakeMetrics()->usesMessageInterleaving == (aEnable && zEnable));
				REQUIRE(z.association.MakeMetrics()->usesMessageInterleaving == (aEnable && zEnable));
			}
		}

		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		// a has sent INIT and COOKIE ECHO and received INIT ACK and COOKIE ACK. Any extra packet
		// during set-up would break these counts.
		REQUIRE(a.association.MakeMetrics()->txPacketsCount == 2);
		REQUIRE(a.association.MakeMetrics()->rxPacketsCount == 2);
		REQUIRE(a.association.MakeMetrics()->txMessagesCount == 0);
		REQUIRE(a.association.MakeMetrics()->cwndBytes == a.sctpOptions.mtu * a.sctpOptions.initialCwndMtus);
		REQUIRE(a.association.MakeMetrics()->unackDataCount == 0);
		REQUIRE(z.association.MakeMetrics()->rxPacketsCount == 2);
		REQUIRE(z.association.MakeMetrics()->rxMessagesCount == 0);

		sendMessage(a, 1, 53, { 0x01, 0x02 });

		// The message leaves inside the send call: one chunk is unacknowledged and a third packet
		// is counted before anything is delivered.
		REQUIRE(a.association.MakeMetrics()->unackDataCount == 1);
		REQUIRE(a.association.MakeMetrics()->txPacketsCount == 3);
		REQUIRE(a.association.MakeMetrics()->txMessagesCount == 1);

		deliverFirstSentPacket(a, z);

		REQUIRE(z.association.MakeMetrics()->rxPacketsCount == 3);
		REQUIRE(z.association.MakeMetrics()->rxMessagesCount == 1);

		exchangeMessages(a, z);

		// z's SACK has come back during the exchange and cleared the outstanding chunk.
		REQUIRE(a.association.MakeMetrics()->unackDataCount == 0);
	}

	SECTION("stream priorities and the per-stream queue limit")
	{
		RTC::SCTP::SctpOptions options;

		// The association in this section is not connected, so nothing drains. 600 bytes fill
		// stream 1 exactly and are accepted, a single further byte is refused, and stream 2 still
		// takes 600 because the limit holds for each stream by itself.
		options.perStreamSendQueueLimit = 600;

		AssociationUnderTest a(options);

		REQUIRE(a.association.GetStreamPriority(1) == a.sctpOptions.defaultStreamPriority);

		a.association.SetStreamPriority(1, 42);

		REQUIRE(a.association.GetStreamPriority(1) == 42);
		REQUIRE(a.association.GetStreamPriority(2) == a.sctpOptions.defaultStreamPriority);

		REQUIRE(sendMessage(a, 1, 53, payloadOf(600)) == SendStatus::SUCCESS);
		REQUIRE(sendMessage(a, 1, 53, payloadOf(1)) == SendStatus::ERROR_RESOURCE_EXHAUSTION);
		REQUIRE(a.listener.GetErroredErrorKind() == ErrorKind::RESOURCE_EXHAUSTION);
		REQUIRE(sendMessage(a, 2, 53, payloadOf(600)) == SendStatus::SUCCESS);
	}

	SECTION("has reasonable buffered amount values and thresholds")
	{
		RTC::SCTP::SctpOptions options;

		options.defaultBufferedAmountLowThreshold = 100;

		AssociationUnderTest a(options);
		AssociationUnderTest z;

		REQUIRE(a.association.GetStreamBufferedAmount(1) == 0u);
		REQUIRE(a.association.GetStreamBufferedAmountLowThreshold(1) == 100u);

		REQUIRE(sendMessage(a, 1, 53, payloadOf(1000)) == SendStatus::SUCCESS);
		REQUIRE(a.association.GetStreamBufferedAmount(1) == 1000u);

		// Raising the threshold over the buffered amount raises the event once,
		// after the call.
		a.association.SetStreamBufferedAmountLowThreshold(1, 1000);

		REQUIRE(a.listener.CountOnStreamBufferedAmountLowCallsWithStreamId(1) == 1u);

		// Lowering the threshold raises no event: the 1000 buffered bytes are now above it.
		a.association.SetStreamBufferedAmountLowThreshold(1, 500);

		REQUIRE(a.listener.CountOnStreamBufferedAmountLowCallsWithStreamId(1) == 1u);

		// A large message leaves in part once connected.
		REQUIRE(sendMessage(a, 2, 53, payloadOf(100000)) == SendStatus::SUCCESS);

		connectAndGetVerificationTag(a, z);

		// 100000 bytes are far more than the initial congestion window of 11910, so a first part
		// leaves on connecting and the rest has to wait for acknowledgements.
		REQUIRE(a.association.GetStreamBufferedAmount(2) < 100000u);
		REQUIRE(a.association.GetStreamBufferedAmount(2) > 0u);
	}

	SECTION("refused messages report a status, an error event and the lifecycle end")
	{
		// One way to have a message refused. The status answers the caller, the kind goes to the
		// listener, and the status is the finer of the two: an empty message and one that is too
		// large share PROTOCOL_VIOLATION.
		struct Case
		{
			const char* name;
			size_t payloadLength;
			bool shutDown;
			SendStatus status;
			ErrorKind kind;
		};

		const std::vector<Case> cases{
			{ "empty", 0, false, SendStatus::ERROR_MESSAGE_EMPTY, ErrorKind::PROTOCOL_VIOLATION },
			{ "too large", 262145, false, SendStatus::ERROR_MESSAGE_TOO_LARGE, ErrorKind::PROTOCOL_VIOLATION },
			{ "shutting down", 10, true, SendStatus::ERROR_SHUTTING_DOWN, ErrorKind::WRONG_SEQUENCE },
		};

		for (const auto& c : cases)
		{
			INFO(c.name);

			AssociationUnderTest a;
			AssociationUnderTest z;

			// Only the shutdown case needs a peer; empty and oversized messages are refused on an
			// association that has not connected.
			if (c.shutDown)
			{
				connectAssociations(a, z);

				// Unacknowledged data keeps the SHUTDOWN back.
				REQUIRE(sendMessage(a, 1, 53, payloadOf(10)) == SendStatus::SUCCESS);
				a.association.Shutdown();
				REQUIRE(a.association.GetAssociationState() == AssociationState::SHUTTING_DOWN);
			}

			RTC::SCTP::SendMessageOptions sendOptions;

			// The end event has to come even though the message was not queued, so that an owner
			// keeping records by lifecycle id can drop its entry.
			sendOptions.lifecycleId = 7;

			REQUIRE(sendMessage(a, 1, 53, payloadOf(c.payloadLength), sendOptions) == c.status);
			REQUIRE(a.listener.HasErrored());
			REQUIRE(a.listener.GetErroredErrorKind() == c.kind);
			REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(7));
		}

		// The limit itself is accepted.
		AssociationUnderTest a;

		REQUIRE(sendMessage(a, 1, 53, payloadOf(262144)) == SendStatus::SUCCESS);

		// The limit can be changed on a living association and applies to the next message.
		a.association.SetMaxSendMessageSize(10);

		REQUIRE(sendMessage(a, 1, 53, payloadOf(11)) == SendStatus::ERROR_MESSAGE_TOO_LARGE);
	}

	SECTION("ResetStreams needs a connection; the peer learns about the reset")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;
		const uint16_t streams[]{ 1 };

		REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::NOT_CONNECTED);
		REQUIRE(a.listener.GetErroredErrorKind() == ErrorKind::WRONG_SEQUENCE);

		connectAssociations(a, z);

		// Data goes over the stream first, so that the reset has a sequence number to take back to
		// the start.
		sendMessage(a, 1, 53, payloadOf(10));
		exchangeMessages(a, z);

		// PERFORMED only says that the request was accepted. The outcome reaches both listeners
		// after the exchange below.
		REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

		exchangeMessages(a, z);

		REQUIRE(z.listener.HasInboundStreamsResetForStreamId(1));
		REQUIRE(a.listener.HasStreamsResetPerformedForStreamId(1));

		// The stream starts over and still works.
		sendMessage(a, 1, 54, payloadOf(10));
		exchangeMessages(a, z);

		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 53, 54 });
	}

	SECTION("a RE-CONFIG lost again and again is retried within RTO max; other streams flow meanwhile")
	{
		RTC::SCTP::SctpOptions options;

		// Short, so that the check runs few simulated minutes; every unanswered
		// RE-CONFIG counts an error, so none may close the association.
		options.maxRtoMs           = 10000;
		options.maxRetransmissions = std::nullopt;

		AssociationUnderTest a(options);
		AssociationUnderTest z(options);

		connectAssociations(a, z);

		// Packets now travel by themselves with 10 ms of delay while RunUntil moves the time, so
		// they must no longer be delivered by hand.
		DelayedLink link(a, z, 10);
		constexpr size_t LostRequests{ 8 };
		std::vector<uint64_t> requestSentAtMs;

		// Asked about each packet of a; true loses it. The send time is noted before the decision,
		// so lost requests are recorded too: calls one to eight are lost and the ninth passes.
		link.SetDropFromA(
		  [&](const std::vector<uint8_t>& packet)
		  {
			  if (!packetHasChunkOfType<RTC::SCTP::ReConfigChunk>(packet))
			  {
				  return false;
			  }

			  requestSentAtMs.push_back(a.nowMs);

			  return requestSentAtMs.size() <= LostRequests;
		  });

		const uint16_t streams[]{ 1 };

		REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
		// Stops after the third lost request, so the reset is certain to be pending when the two
		// messages below are sent.
		REQUIRE(link.RunUntil([&]() { return requestSentAtMs.size() == 3; }, 10000));

		// Only the stream being reset waits for the reset.
		std::vector<uint32_t> received;
		// Reading the messages consumes them, so the new ones are appended to what came before.
		// The waits below call this on the left of a comma, which runs it before each test of the
		// condition.
		auto collect = [&]()
		{
			const auto ppids = getReceivedMessagePpids(z);

			received.insert(received.end(), ppids.begin(), ppids.end());
		};

		// Sent first but held back by the pending reset, so the message on stream 2 must overtake
		// it.
		sendMessage(a, 1, 61, payloadOf(10));
		sendMessage(a, 2, 60, payloadOf(10));

		REQUIRE(link.RunUntil([&]() { return collect(), !received.empty(); }, 1000));
		REQUIRE(received == std::vector<uint32_t>{ 60 });
		REQUIRE(!a.listener.HasStreamsResetPerformedForStreamId(1));

		REQUIRE(link.RunUntil([&]() { return a.listener.HasStreamsResetPerformedForStreamId(1); }, 120000));
		REQUIRE(requestSentAtMs.size() == LostRequests + 1);

		// The doubling of the wait must stop at the 10000 ms set above. Eight unanswered requests
		// are enough to pass that value if nothing held it back.
		for (size_t i{ 1 }; i < requestSentAtMs.size(); ++i)
		{
			REQUIRE(requestSentAtMs[i] - requestSentAtMs[i - 1] <= options.maxRtoMs);
		}

		// Once the reset is through, the message held on stream 1 goes out, after the one it had
		// been sent before.
		REQUIRE(link.RunUntil([&]() { return collect(), received.size() == 2; }, 1000));
		REQUIRE(received == std::vector<uint32_t>{ 60, 61 });
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
	}
}

SCENARIO("SCTP Association: data in flight while an idle stream is reset over a lossy stretch", "[sctp][association]")
{
	// a resets stream 2, which never carried data, while a reliable message of
	// several fragments on stream 3 is in flight; every DATA packet of a is
	// lost for a while (the RE-CONFIG requests and heartbeats go through, and
	// the peer answers IN_PROGRESS until the message has arrived). Once the
	// path carries DATA again, the message and the reset must complete within
	// a bounded wait: the retransmission timer had backed off for each loss and
	// used to hold the data for minutes (2^n RTOs after n losses).
	struct Case
	{
		// One lossy stretch. The heartbeat interval decides what can end the backoff: an hour
		// keeps heartbeats out of the picture, so only the retransmission timer acts, while one
		// second lets answers measure the path again and again.
		const char* name;
		uint64_t heartbeatIntervalMs;
		// The DATA packet whose loss ends the lossy stretch.
		std::function<bool(AssociationUnderTest& a, uint64_t startMs)> lastLoss;
		// Most time from that loss to the delivery.
		uint64_t maxWaitMs;
	};

	constexpr uint64_t MaxRtoMs{ 8000u };

	const Case cases[]{
		// The doubling stops at RTO.max: after eight T3-rtx expiries the next
		// retransmission comes RTO.max later, not 2^8 RTOs (128 s). No
		// heartbeat comes in between to measure the path.
		{ "the backed-off T3-rtx stops at RTO.max",
		  3600000u,
		  [](AssociationUnderTest& a, uint64_t /*startMs*/)
		  { return a.shared.GetBackoffTimer("sctp-t3-rtx")->GetExpirationCount() >= 8u; },
		  MaxRtoMs + 1000u },
		// A HEARTBEAT ACK measures the path: the doubled RTO collapses, and the
		// data goes again one RTO later instead of after the backed-off
		// RTO.max.
		{ "a HEARTBEAT ACK re-arms the backed-off T3-rtx on the fresh RTO",
		  1000u,
		  [](AssociationUnderTest& a, uint64_t startMs) { return a.nowMs >= startMs + 60000u; },
		  1000u + 2000u },
	};

	for (const auto& testCase : cases)
	{
		DYNAMIC_SECTION(testCase.name)
		{
			RTC::SCTP::SctpOptions options;

			// A small MTU cuts the message into many packets, so that the losses hit a message
			// that is only partly through.
			options.mtu                = 300;
			options.maxRtoMs           = MaxRtoMs;
			options.heartbeatIntervalMs = testCase.heartbeatIntervalMs;
			// Every lost retransmission counts an error: none may close the
			// association.
			options.maxRetransmissions = std::nullopt;

			AssociationUnderTest a(options);
			AssociationUnderTest z(options);

			connectAssociations(a, z);

			DelayedLink link(a, z, 10);
			const uint64_t startMs{ a.nowMs };
			std::optional<uint64_t> lastLossMs;
			size_t lostPackets{ 0u };

			link.SetDropFromA(
			  [&](const std::vector<uint8_t>& packet)
			  {
				  // A set lastLossMs also serves as the switch that ends the losses. The packet
				  // that meets the end condition is itself still lost, so the wait measured later
				  // starts with a real loss and not with the first packet that got through.
				  if (lastLossMs.has_value() || !packetHasDataChunk(packet))
				  {
					  return false;
				  }

				  ++lostPackets;

				  if (testCase.lastLoss(a, startMs))
				  {
					  lastLossMs = a.nowMs;
				  }

				  return true;
			  });

			RTC::SCTP::SendMessageOptions unordered;

			unordered.unordered = true;

			// 3492 bytes at an MTU of 300 need at least twelve packets.
			REQUIRE(sendMessage(a, 3, 53, payloadOf(3492), unordered) == SendStatus::SUCCESS);

			const uint16_t streams[]{ 2 };

			// Asked for while the message on stream 3 is in flight. The call itself succeeds at
			// once, although the reset can complete only after that message has arrived.
			REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

			REQUIRE(link.RunUntil([&]() { return lastLossMs.has_value(); }, 600000));
			REQUIRE(lostPackets > 8u);

			std::vector<uint32_t> received;

			// The wait ends with the first message z receives, and z's clock then stands at the
			// moment of delivery, which the bound below is measured from.
			REQUIRE(link.RunUntil(
			  [&]()
			  {
				  const auto ppids = getReceivedMessagePpids(z);

				  received.insert(received.end(), ppids.begin(), ppids.end());

				  return !received.empty();
			  },
			  600000));
			REQUIRE(received == std::vector<uint32_t>{ 53 });
			// z's clock is compared with a time taken from a's clock, which works only because the
			// link moves both together. The bounds are 9000 ms for the first case and 3000 ms for
			// the second.
			REQUIRE(z.nowMs - lastLossMs.value() <= testCase.maxWaitMs);

			// The reset waited for the message and then completes.
			REQUIRE(link.RunUntil([&]() { return a.listener.HasStreamsResetPerformedForStreamId(2); }, 10000));
			REQUIRE(z.listener.HasInboundStreamsResetForStreamId(2));
			REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
			REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
		}
	}
}

SCENARIO("SCTP Association: set-up and shutdown retries back off no further than RTO.max", "[sctp][association]")
{
	// A peer that never sees one kind of chunk of a: the timer that repeats
	// it doubles its wait at each loss. Unless every timer has a ceiling of
	// its own in the options, RTO.max is the ceiling: without one, eight
	// losses put the next try 2^8 base timeouts away (minutes).
	using ChunkType = RTC::SCTP::Chunk::ChunkType;

	constexpr uint64_t MaxRtoMs{ 5000u };

	struct Case
	{
		// One kind of lost chunk together with an optional ceiling for all timers. Without that
		// ceiling the expected longest wait is MaxRtoMs, with it the given value.
		const char* name;
		ChunkType lostType;
		std::optional<uint64_t> timerMaxBackoffTimeoutMs;
	};

	const Case cases[]{
		{ "INIT, T1-init stops at RTO.max", ChunkType::INIT, std::nullopt },
		{ "COOKIE ECHO, T1-cookie stops at RTO.max", ChunkType::COOKIE_ECHO, std::nullopt },
		{ "SHUTDOWN, T2-shutdown stops at RTO.max", ChunkType::SHUTDOWN, std::nullopt },
		// A ceiling given for every timer wins, also above RTO.max.
		{ "INIT, an explicit timer ceiling wins", ChunkType::INIT, 20000u },
		{ "SHUTDOWN, an explicit timer ceiling wins", ChunkType::SHUTDOWN, 20000u },
	};

	for (const auto& testCase : cases)
	{
		DYNAMIC_SECTION(testCase.name)
		{
			RTC::SCTP::SctpOptions options;

			options.maxRtoMs                 = MaxRtoMs;
			options.timerMaxBackoffTimeoutMs = testCase.timerMaxBackoffTimeoutMs;
			// Ten losses would go past the default limit of 8 for set-up and use up the 10 for the
			// rest, so both limits are lifted and a keeps trying.
			options.maxInitRetransmissions   = std::nullopt;
			options.maxRetransmissions       = std::nullopt;

			AssociationUnderTest a(options);
			AssociationUnderTest z(options);
			DelayedLink link(a, z, 10);

			// A SHUTDOWN needs an established association, so the two are connected by hand before
			// the link starts to drop anything. For the other chunks the set-up itself is what is
			// being tested.
			if (testCase.lostType == ChunkType::SHUTDOWN)
			{
				connectAssociations(a, z);
			}

			constexpr size_t Losses{ 10u };
			std::vector<uint64_t> sentAtMs;

			link.SetDropFromA(
			  [&](const std::vector<uint8_t>& bytes)
			  {
				  const auto packet = parsePacket(bytes);

				  // Only the first chunk decides, which is enough even for a COOKIE ECHO with DATA
				  // behind it, since the cookie comes first in its packet. Bytes that do not parse
				  // are let through.
				  if (!packet || packet->GetChunksCount() == 0u ||
				      packet->GetChunkAt(0)->GetType() != testCase.lostType)
				  {
					  return false;
				  }

				  sentAtMs.push_back(a.nowMs);

				  return sentAtMs.size() <= Losses;
			  });

			if (testCase.lostType == ChunkType::SHUTDOWN)
			{
				a.association.Shutdown();
			}
			else
			{
				a.association.Connect();
			}

			// Ten lost tries and the one that goes through.
			REQUIRE(link.RunUntil([&]() { return sentAtMs.size() > Losses; }, 3600000u));

			// For the INIT, which starts at 1000 ms, the waits are 1000, 2000, 4000 and then 5000
			// each time under the RTO ceiling; with 20000 given they go on through 8000 and 16000
			// and then stay at 20000.
			const uint64_t ceilingMs = testCase.timerMaxBackoffTimeoutMs.value_or(MaxRtoMs);
			uint64_t longestWaitMs{ 0u };

			for (size_t i{ 1u }; i < sentAtMs.size(); ++i)
			{
				longestWaitMs = std::max(longestWaitMs, sentAtMs[i] - sentAtMs[i - 1]);
			}

			// Equal, not just at most: ten losses are enough to reach the ceiling, so a wait that
			// stops growing too early fails as well.
			REQUIRE(longestWaitMs == ceilingMs);

			// The try that got through completes what was lost.
			if (testCase.lostType == ChunkType::SHUTDOWN)
			{
				REQUIRE(link.RunUntil(
				  [&]()
				  {
					  return a.association.GetAssociationState() == AssociationState::CLOSED &&
					         z.association.GetAssociationState() == AssociationState::CLOSED;
				  },
				  1000u));
				REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
			}
			else
			{
				REQUIRE(link.RunUntil(
				  [&]()
				  {
					  return a.association.GetAssociationState() == AssociationState::CONNECTED &&
					         z.association.GetAssociationState() == AssociationState::CONNECTED;
				  },
				  1000u));
			}
		}
	}
}

SCENARIO(
  "SCTP Association: a round-trip sample never puts a backed-off retransmission later", "[sctp][association]")
{
	// The RTO is pinned at 20 s and every DATA packet of a is lost for the
	// first 45 s. T3-rtx expires at 20 s and is due again 40 s later, at
	// 60 s; a's heartbeats are answered. No answer may move the
	// retransmission: a 0 ms round trip is no sample at all (it neither
	// brings the retransmission forward nor puts it back), and a real one
	// re-arms the timer one RTO from now only when that is sooner.
	struct Case
	{
		// The delay decides whether a heartbeat answer counts. At 0 ms the measured round trip is
		// 0, at 5 ms it is a real sample of 10 ms that still leaves the RTO at its floor.
		const char* name;
		uint64_t linkDelayMs;
		uint64_t heartbeatIntervalMs;
	};

	constexpr uint64_t RtoMs{ 20000u };
	constexpr uint64_t LossUntilMs{ 45000u };
	// The first expiry, then the doubled wait.
	constexpr uint64_t DueMs{ RtoMs + 2u * RtoMs };

	const Case cases[]{
		// The heartbeat at 50 s.
		{ "an instant answer gives a 0 ms round trip, which is discarded", 0u, 30000u },
		{ "a real round trip that leaves the RTO where it is", 5u, 30000u },
		// Heartbeats from 25 s on, every 5 s.
		{ "instant answers early in the backoff", 0u, 5000u },
	};

	for (const auto& testCase : cases)
	{
		DYNAMIC_SECTION(testCase.name)
		{
			RTC::SCTP::SctpOptions options;

			options.initialRtoMs        = RtoMs;
			// The lower bound equals the initial value, so even a round trip of a few milliseconds
			// cannot pull the RTO below 20 s, and the due time of 60 s stays fixed.
			options.minRtoMs            = RtoMs;
			options.heartbeatIntervalMs = testCase.heartbeatIntervalMs;

			AssociationUnderTest a(options);
			AssociationUnderTest z(options);

			connectAssociations(a, z);

			DelayedLink link(a, z, testCase.linkDelayMs);
			const uint64_t startMs{ a.nowMs };
			std::vector<uint64_t> heartbeatsMs;

			// Notes when each heartbeat leaves, counted from the start, and loses DATA sent before
			// 45 s. The original at 0 s and the repeat at 20 s are lost; the one at 60 s gets
			// through.
			link.SetDropFromA(
			  [&](const std::vector<uint8_t>& packet)
			  {
				  if (packetHasChunkOfType<RTC::SCTP::HeartbeatRequestChunk>(packet))
				  {
					  heartbeatsMs.push_back(a.nowMs - startMs);
				  }

				  return packetHasDataChunk(packet) && a.nowMs - startMs < LossUntilMs;
			  });

			REQUIRE(sendMessage(a, 1, 51, payloadOf(100)) == SendStatus::SUCCESS);

			std::vector<uint32_t> received;

			// Each read consumes the messages, so the loop stops as soon as one list is not empty.
			// Waiting up to 120 s, twice the due time, lets a late delivery show as a failed bound
			// and not as a timeout.
			REQUIRE(link.RunUntil(
			  [&]()
			  {
				  received = getReceivedMessagePpids(z);

				  return !received.empty();
			  },
			  2u * DueMs));

			REQUIRE(received == std::vector<uint32_t>{ 51 });
			// Delivered one link delay after the retransmission fell due.
			REQUIRE(z.nowMs - startMs >= DueMs);
			// With a delay of 5 ms the delivery has to fall between 60000 and 60006 ms after the
			// start; with no delay, between 60000 and 60001.
			REQUIRE(z.nowMs - startMs <= DueMs + testCase.linkDelayMs + 1u);
			// A heartbeat went out in the lossy stretch's wake, before the
			// retransmission was due, and was answered.
			REQUIRE(std::any_of(
			  heartbeatsMs.begin(),
			  heartbeatsMs.end(),
			  [](uint64_t ms) { return ms > LossUntilMs && ms < DueMs; }));
			// No expiry is counted for the heartbeats, so their answers did come back and the
			// timer had the chance to be moved by them.
			REQUIRE(a.shared.GetBackoffTimer("sctp-heartbeat-timeout")->GetExpirationCount() == 0u);
		}
	}
}

// Covers what the two ends tell each other besides data: checksum use, heartbeats, stream counts
// and error reports. Packets that no well-behaved peer would send are built by hand, with the
// verification tag taken from a connected pair so that they get past the tag check where they are
// meant to.
SCENARIO("SCTP Association: zero checksum, heartbeats, peer details", "[sctp][association]")
{
	SECTION("zero checksum: INIT and COOKIE-ECHO always carry one, the rest not")
	{
		RTC::SCTP::SctpOptions options;

		options.zeroChecksumAlternateErrorDetectionMethod = static_cast<uint32_t>(
		  RTC::SCTP::ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::SCTP_OVER_DTLS);

		AssociationUnderTest a(options);
		AssociationUnderTest z(options);

		a.association.Connect();

		const auto init = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitChunk>(init));
		REQUIRE(parsePacket(init)->GetChecksum() != 0u);

		z.association.ReceiveSctpData(init.data(), init.size());

		const auto initAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitAckChunk>(initAck));
		// z has learned from the INIT that a accepts a zero checksum, so it may use one from its
		// very first answer.
		REQUIRE(parsePacket(initAck)->GetChecksum() == 0u);

		a.association.ReceiveSctpData(initAck.data(), initAck.size());

		const auto cookieEcho = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieEchoChunk>(cookieEcho));
		// a knows by now that z accepts a zero checksum, yet this packet needs a real one, because
		// z has no association when it arrives.
		REQUIRE(parsePacket(cookieEcho)->GetChecksum() != 0u);

		z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

		const auto cookieAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieAckChunk>(cookieAck));
		REQUIRE(parsePacket(cookieAck)->GetChecksum() == 0u);

		a.association.ReceiveSctpData(cookieAck.data(), cookieAck.size());

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.association.MakeMetrics()->usesZeroChecksum);

		// 100 bytes below the MTU leave room for the headers, so the message fits into one packet.
		sendMessage(a, 1, 53, payloadOf(a.sctpOptions.mtu - 100, 0x00));

		auto data = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasDataChunk(data));
		REQUIRE(parsePacket(data)->GetChecksum() == 0u);

		// Altered bytes with a zero checksum still pass where zero checksum is
		// configured, and fail the CRC where it is not.
		data.back() ^= 0x01;
		z.association.ReceiveSctpData(data.data(), data.size());

		REQUIRE(!z.listener.HasErrored());

		AssociationUnderTest plain;

		// This third association has default options and is not connected. The checksum is tested
		// before anything else in the packet, so the error names the CRC and not the missing
		// association.
		plain.association.ReceiveSctpData(data.data(), data.size());

		REQUIRE(plain.listener.GetErroredErrorKind() == ErrorKind::PARSE_FAILED);
		REQUIRE(plain.listener.GetErroredErrorMessage() == "invalid CRC32c checksum");
	}

	SECTION("both sides send heartbeats")
	{
		RTC::SCTP::SctpOptions aOptions;
		RTC::SCTP::SctpOptions zOptions;

		// The intervals differ so that one end is due at a time: at 1000 ms only a sends a
		// heartbeat, and 100 ms later it is z's turn.
		aOptions.heartbeatIntervalMs = 1000;
		zOptions.heartbeatIntervalMs = 1100;

		AssociationUnderTest a(aOptions);
		AssociationUnderTest z(zOptions);

		connectAssociations(a, z);
		advance(a, z, 1000);

		const auto bufferA = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::HeartbeatRequestChunk>(bufferA));
		REQUIRE(!z.listener.HasSentPackets());

		z.association.ReceiveSctpData(bufferA.data(), bufferA.size());
		deliverFirstSentPacket(z, a);
		advance(a, z, 100);

		const auto bufferZ = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::HeartbeatRequestChunk>(bufferZ));

		a.association.ReceiveSctpData(bufferZ.data(), bufferZ.size());

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::HeartbeatAckChunk>(a.listener.ConsumeFirstSentPacket()));
	}

	SECTION("lost heartbeats close the connection unless one is answered")
	{
		for (const bool answerEleventh : { false, true })
		{
			RTC::SCTP::SctpOptions zOptions;

			// An interval of 0 turns z's own heartbeats off, so that each packet seen in this
			// section belongs to a's.
			zOptions.heartbeatIntervalMs = 0;

			AssociationUnderTest a;
			AssociationUnderTest z(zOptions);

			connectAssociations(a, z);

			REQUIRE(a.listener.ConsumeFirstSentPacket().empty());

			// The first heartbeat comes after a full interval. Each round then spends 1000 ms
			// letting it go unanswered, so later steps are shortened by that much and heartbeats
			// stay one interval apart.
			uint64_t stepMs = a.sctpOptions.heartbeatIntervalMs;

			for (size_t i{ 0 }; i < a.sctpOptions.maxRetransmissions.value(); ++i)
			{
				advance(a, z, stepMs);

				REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::HeartbeatRequestChunk>(a.listener.ConsumeFirstSentPacket()));

				// Longer than the initial RTO of 500 ms, so the heartbeat counts as lost. Ten
				// rounds make ten errors, which is the limit and still allowed.
				advance(a, z, 1000);
				stepMs = a.sctpOptions.heartbeatIntervalMs - 1000;
			}

			advance(a, z, stepMs);

			const auto eleventh = a.listener.ConsumeFirstSentPacket();

			REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::HeartbeatRequestChunk>(eleventh));
			REQUIRE(!z.listener.HasSentPackets());

			// The eleventh loss would be one too many. An answer to it clears the errors counted
			// so far, so the association has to survive the same wait that closes it otherwise.
			if (answerEleventh)
			{
				z.association.ReceiveSctpData(eleventh.data(), eleventh.size());
				deliverFirstSentPacket(z, a);
			}

			advance(a, z, 1000);

			if (answerEleventh)
			{
				REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
				REQUIRE(!a.listener.IsClosed());

				advance(a, z, stepMs);

				REQUIRE(
				  packetHasSingleChunkOfType<RTC::SCTP::HeartbeatRequestChunk>(a.listener.ConsumeFirstSentPacket()));
			}
			else
			{
				REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
				REQUIRE(a.listener.IsClosed());
				REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::TOO_MANY_RETRIES);
				// No ABORT for too many transmission errors.
				REQUIRE(!a.listener.HasSentPackets());
			}
		}
	}

	SECTION("negotiated stream counts")
	{
		RTC::SCTP::SctpOptions aOptions;
		RTC::SCTP::SctpOptions zOptions;

		aOptions.announcedMaxOutboundStreams = 100;
		aOptions.announcedMaxInboundStreams  = 200;
		zOptions.announcedMaxOutboundStreams = 300;
		zOptions.announcedMaxInboundStreams  = 50;

		AssociationUnderTest a(aOptions);
		AssociationUnderTest z(zOptions);

		// Nothing is negotiated before the handshake, so both counts are 0.
		REQUIRE(a.association.GetNegotiatedMaxOutboundStreams() == 0);
		REQUIRE(a.association.GetNegotiatedMaxInboundStreams() == 0);

		connectAssociations(a, z);

		// Each direction gets the smaller of what one side wants to send and the other accepts: a
		// to z is min(100, 50) = 50, z to a is min(300, 200) = 200. One end's outbound count is
		// therefore the other's inbound count.
		REQUIRE(a.association.GetNegotiatedMaxOutboundStreams() == 50);
		REQUIRE(a.association.GetNegotiatedMaxInboundStreams() == 200);
		REQUIRE(z.association.GetNegotiatedMaxOutboundStreams() == 200);
		REQUIRE(z.association.GetNegotiatedMaxInboundStreams() == 50);
	}

	SECTION("unknown chunks: stop, skip, report")
	{
		struct Case
		{
			// The two highest bits of an unknown type say what to do with it: 00 stops, 01 stops
			// and reports, 10 skips, 11 skips and reports. In the table 0x49 has 01, 0x39 has 00,
			// 0x85 has 10 and 0xC5 has 11.
			uint8_t type;
			bool reported;
			bool followingHandled;
		};

		// Each unknown chunk is followed by a HEARTBEAT REQUEST, whose answer
		// tells whether the rest of the packet was handled.
		const std::vector<Case> cases{
			{ 0x49, true, false },
			{ 0x09 | 0x30, false, false },
			{ 0x80 | 0x05, false, true },
			{ 0xC0 | 0x05, true, true },
		};

		for (const auto& c : cases)
		{
			INFO(static_cast<int>(c.type));

			AssociationUnderTest a;
			AssociationUnderTest z;

			const uint32_t tag = connectAndGetVerificationTag(a, z);
			// Chunk lengths include the four header bytes: the unknown chunk is 8 bytes long, the
			// heartbeat 12, of which 8 are its info parameter. Both are multiples of four, so no
			// padding is needed between them.
			const auto packet  = makeRawPacket(
        tag, { { c.type, 0x00, 0x00, 0x08, 1, 2, 3, 4 }, { 0x04, 0x00, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x08, 9, 9, 9, 9 } });

			a.association.ReceiveSctpData(packet.data(), packet.size());

			bool sawError{ false };
			bool sawHeartbeatAck{ false };

			// The report and the heartbeat answer come as packets of their own, so all replies are
			// read and sorted by type, whatever their order.
			while (a.listener.HasSentPackets())
			{
				const auto reply = a.listener.ConsumeFirstSentPacket();

				if (packetHasSingleChunkOfType<RTC::SCTP::OperationErrorChunk>(reply))
				{
					const auto parsed = parsePacket(reply);
					const auto* cause =
					  parsed->GetChunkAt(0)->GetFirstErrorCauseOfCode<RTC::SCTP::UnrecognizedChunkTypeErrorCause>();

					REQUIRE(cause);
					// The report holds the whole unknown chunk, header included, so the peer can
					// recognise it by its first byte.
					REQUIRE(cause->GetUnrecognizedChunkLength() == 8);
					REQUIRE(cause->GetUnrecognizedChunk()[0] == c.type);
					sawError = true;
				}
				else if (packetHasSingleChunkOfType<RTC::SCTP::HeartbeatAckChunk>(reply))
				{
					sawHeartbeatAck = true;
				}
			}

			REQUIRE(sawError == c.reported);
			REQUIRE(a.listener.HasErrored() == c.reported);
			REQUIRE(sawHeartbeatAck == c.followingHandled);
			REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		}
	}

	SECTION("a received OPERATION-ERROR is reported and changes nothing")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		const uint32_t tag = connectAndGetVerificationTag(a, z);
		// One Out Of Resource cause.
		const auto packet = makeRawPacket(tag, { { 0x09, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00, 0x04 } });

		a.association.ReceiveSctpData(packet.data(), packet.size());

		REQUIRE(a.listener.GetErroredErrorKind() == ErrorKind::PEER_REPORTED);
		// The text has to name the code of the cause that was received, here 4.
		REQUIRE(a.listener.GetErroredErrorMessage().find("(4)") != std::string::npos);
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
	}

	SECTION("received packets that fail validation raise one PARSE_FAILED and change nothing")
	{
		struct Case
		{
			const char* name;
			// A function and not fixed bytes, because the tag is known only once the pair in that
			// round is connected.
			std::function<std::vector<uint8_t>(uint32_t tag)> make;
			const char* message;
		};

		// The rejections are told apart by their message, since they share one error kind. Using
		// tag + 1 is certain to give a wrong tag, and an ABORT has a tag rule and a message of its
		// own.
		const std::vector<Case> cases{
			{ "garbage", [](uint32_t) { return std::vector<uint8_t>{ 1, 2, 3 }; }, "failed to parse received SCTP packet" },
			{ "wrong tag",
			  [](uint32_t tag) { return makeRawPacket(tag + 1, { { 0x04, 0x00, 0x00, 0x04 } }); },
			  "packet has invalid verification tag" },
			{ "tag 0 without INIT",
			  [](uint32_t) { return makeRawPacket(0, { { 0x04, 0x00, 0x00, 0x04 } }); },
			  "packet with verification tag 0 must have a single chunk and it must be an INIT chunk" },
			{ "ABORT with a wrong tag",
			  [](uint32_t tag) { return makeRawPacket(tag + 1, { { 0x06, 0x00, 0x00, 0x04 } }); },
			  "received packet with ABORT chunk has invalid verification tag" },
			{ "bad checksum",
			  [](uint32_t tag)
			  {
				  auto bytes = makeRawPacket(tag, { { 0x04, 0x00, 0x00, 0x04 } });

				  // Bytes 8 to 11 of the common header hold the checksum, so this damages nothing
				  // else in the packet.
				  bytes[8] ^= 0xFF;

				  return bytes;
			  },
			  "invalid CRC32c checksum" },
		};

		for (const auto& c : cases)
		{
			INFO(c.name);

			AssociationUnderTest a;
			AssociationUnderTest z;

			const uint32_t tag  = connectAndGetVerificationTag(a, z);
			const auto packet   = c.make(tag);
			// Read after connecting, because the packets of the handshake are counted too.
			const auto rxBefore = a.association.MakeMetrics()->rxPacketsCount;

			a.association.ReceiveSctpData(packet.data(), packet.size());

			// A rejected packet still counts as received, even one that could not be parsed.
			REQUIRE(a.association.MakeMetrics()->rxPacketsCount == rxBefore + 1);
			REQUIRE(a.listener.GetErroredErrorKind() == ErrorKind::PARSE_FAILED);
			REQUIRE(a.listener.GetErroredErrorMessage() == c.message);
			REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
			REQUIRE(!a.listener.HasSentPackets());
		}

		// A lone ABORT with the T bit and the peer's tag closes.
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAndGetVerificationTag(a, z);

		// Flag 0x01 is the T bit. It says that the sender reflects the tag it was addressed with,
		// so a has to compare the packet with the remote tag and not with its own.
		const auto abort = makeRawPacket(
		  a.association.GetTransmissionControlBlock()->GetRemoteVerificationTag(), { { 0x06, 0x01, 0x00, 0x04 } });

		a.association.ReceiveSctpData(abort.data(), abort.size());

		REQUIRE(a.listener.IsClosed());
		REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::PEER_REPORTED);
	}
}

SCENARIO("SCTP Association: state cookie authentication", "[sctp][association]")
{
	RTC::SCTP::SctpOptions authOptions;

	authOptions.requireAuthenticatedCookie = true;

	SECTION("establishes connection with State Cookie authentication enabled")
	{
		AssociationUnderTest a(authOptions);
		AssociationUnderTest z(authOptions);

		connectAssociations(a, z);
	}

	SECTION("an altered cookie is accepted without authentication but rejected with it")
	{
		// The same change to the cookie is made in both rounds; only the option differs, so any
		// difference in the outcome comes from the authentication.
		for (const bool authenticated : { false, true })
		{
			AssociationUnderTest a(authenticated ? authOptions : RTC::SCTP::SctpOptions{});
			AssociationUnderTest z(authenticated ? authOptions : RTC::SCTP::SctpOptions{});

			a.association.Connect();
			deliverFirstSentPacket(a, z);
			deliverFirstSentPacket(z, a);

			auto cookieEcho = a.listener.ConsumeFirstSentPacket();

			// The initial TSNs of the cookie: still parsable, no longer what z
			// issued. The cookie starts at 12 + 4, its magic takes 8 bytes.
			cookieEcho[12 + 4 + 8 + 8] ^= 0x01;
			// Without a matching checksum the packet would already be rejected for its CRC, before
			// z looks at the cookie.
			rewriteChecksum(cookieEcho);

			z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

			if (authenticated)
			{
				// A rejected cookie leaves z as it was: no state and no answer, only a local error
				// event.
				REQUIRE(z.association.GetAssociationState() == AssociationState::NEW);
				REQUIRE(z.listener.GetErroredErrorKind() == ErrorKind::PARSE_FAILED);
				REQUIRE(!z.listener.HasSentPackets());
			}
			else
			{
				REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
				REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieAckChunk>(z.listener.ConsumeFirstSentPacket()));
			}
		}
	}

	SECTION("rejects a stale COOKIE-ECHO when authentication is required")
	{
		AssociationUnderTest a(authOptions);
		AssociationUnderTest z(authOptions);

		a.association.Connect();
		deliverFirstSentPacket(a, z);
		deliverFirstSentPacket(z, a);

		// Only z's clock moves. The cookie is then more than a minute old to the end that issued
		// it, while a's timers stand still and send no repeat.
		z.nowMs += 60001;

		deliverFirstSentPacket(a, z);

		const auto reply  = z.listener.ConsumeFirstSentPacket();
		const auto parsed = parsePacket(reply);

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::OperationErrorChunk>(reply));

		// An expired cookie is answered, unlike an altered one: the peer is told with a Stale
		// Cookie cause, and the local error is WRONG_SEQUENCE and not PARSE_FAILED.
		const auto* cause = parsed->GetChunkAt(0)->GetFirstErrorCauseOfCode<RTC::SCTP::StaleCookieErrorCause>();

		REQUIRE(cause);
		REQUIRE(z.association.GetAssociationState() == AssociationState::NEW);
		REQUIRE(z.listener.GetErroredErrorKind() == ErrorKind::WRONG_SEQUENCE);
	}
}

// Follows messages by their lifecycle id until they are delivered or given up. Each id ends with
// an end event, preceded by either delivered or expired; expired also says whether the whole
// message had been sent.
SCENARIO("SCTP Association: message lifecycle and retransmission limits", "[sctp][association]")
{
	RTC::SCTP::SctpOptions noInterleaving;

	noInterleaving.enableMessageInterleaving = false;

	// The clocks move first, because it is the timers running out that produce the packets carried
	// afterwards.
	auto timeStep = [](AssociationUnderTest& a, AssociationUnderTest& z, uint64_t ms)
	{
		advance(a, z, ms);
		exchangeMessages(a, z);
	};

	// Without a value a message is repeated as often as needed and raises no lifecycle events; 0
	// means that it is given up at its first loss.
	auto withOptions = [](std::optional<uint16_t> maxRetransmissions, std::optional<uint64_t> lifecycleId)
	{
		RTC::SCTP::SendMessageOptions options;

		options.maxRetransmissions = maxRetransmissions;
		options.lifecycleId        = lifecycleId;

		return options;
	};

	SECTION("lifecycle events are generated for acked messages")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		const size_t large = 20 * a.sctpOptions.mtu;

		sendMessage(a, 2, 101, payloadOf(large, 0), withOptions(std::nullopt, 41));
		// Has no lifecycle id and sits between two that do, so the events have to be matched to
		// the right messages.
		sendMessage(a, 2, 102, payloadOf(large, 0));
		sendMessage(a, 2, 103, payloadOf(large, 0), withOptions(std::nullopt, 42));
		exchangeMessages(a, z);
		// z may hold back its last SACK, and message 42 counts as delivered only once that has
		// arrived. Without this wait its events could still be missing.
		timeStep(a, z, a.sctpOptions.delayedAckMaxTimeoutMs);

		REQUIRE(a.listener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(41));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(41));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(42));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(42));
		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 101, 102, 103 });
	}

	SECTION("lifecycle events for an expired message with a lifetime limit")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		RTC::SCTP::SendMessageOptions options;

		options.lifetimeMs  = 0;
		options.lifecycleId = 1;

		sendMessage(a, 1, 51, payloadOf(10, 0), options);

		// A lifetime of 0 ms has run out as soon as the clock moves on. The association is not
		// connected yet, so the message expires in the queue and is reported as not sent.
		a.nowMs += 1;
		z.nowMs += 1;

		connectAssociations(a, z);

		REQUIRE(a.listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(1, false));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(1));
		REQUIRE(getReceivedMessagePpids(z).empty());
	}

	SECTION("messages with limited retransmissions: the lost one is abandoned and skipped")
	{
		AssociationUnderTest a(noInterleaving);
		AssociationUnderTest z(noInterleaving);

		connectAssociations(a, z);

		const size_t onePacket = a.sctpOptions.mtu - 100;

		for (uint32_t i{ 1 }; i <= 3; ++i)
		{
			// Each message fits into one packet, so dropping the second packet loses message 2 and
			// nothing else.
			sendMessage(a, 1, 50 + i, payloadOf(onePacket, 0), withOptions(0, i));
		}

		deliverFirstSentPacket(a, z);
		a.listener.ConsumeFirstSentPacket();
		exchangeMessages(a, z);
		// The waits follow the recovery: first time for a held-back SACK, then for T3-rtx to run
		// out, then for the SACK that answers what a sent after it.
		timeStep(a, z, a.sctpOptions.delayedAckMaxTimeoutMs);
		timeStep(a, z, a.sctpOptions.initialRtoMs);
		timeStep(a, z, a.sctpOptions.delayedAckMaxTimeoutMs);

		REQUIRE(a.listener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(1));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(1));
		// The true says that all of message 2 had left before it was given up, as it was a single
		// packet.
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(2, true));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(2));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(3));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(3));
		// The stream is ordered, so 53 can be read only because z was told to skip the lost 52.
		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 51, 53 });
	}

	SECTION("lifecycle events for an expired message with a retransmit limit")
	{
		AssociationUnderTest a(noInterleaving);
		AssociationUnderTest z(noInterleaving);

		connectAssociations(a, z);

		sendMessage(a, 1, 51, payloadOf(20 * a.sctpOptions.mtu, 0), withOptions(0, 1));
		deliverFirstSentPacket(a, z);
		a.listener.ConsumeFirstSentPacket();
		exchangeMessages(a, z);

		// At twenty MTUs part of the message is still in the send queue when the loss is noticed,
		// so it is reported as not fully sent, and z must not deliver the fragments it has.
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(1, false));
		REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(1));
		REQUIRE(getReceivedMessagePpids(z).empty());
	}
}

SCENARIO("SCTP Association: an expired message on an ordered stream", "[sctp][association]")
{
	// Message 1 (many fragments, 100 ms lifetime) expires while it is being
	// sent; message 2 (reliable) follows on the same ordered stream, so the
	// peer delivers it only once a FORWARD-TSN skips message 1. The RTO is
	// long, so a FORWARD-TSN left to the next T3-rtx expiry shows as a stall of
	// seconds.
	const bool interleaving = GENERATE(false, true);

	// GENERATE runs the scenario once for each value; this makes a failure say which one it was.
	CAPTURE(interleaving);

	RTC::SCTP::SctpOptions options;

	options.enableMessageInterleaving = interleaving;
	options.initialRtoMs              = 3000;
	options.minRtoMs                  = 3000;

	RTC::SCTP::SendMessageOptions expiring;

	expiring.lifetimeMs = 100;

	// Consumes what z received so far.
	auto hasReceived = [](AssociationUnderTest& z, uint32_t ppid)
	{
		// Since a read takes the messages away, a ppid is found only once, so each wait below asks
		// for a different one.
		const auto ppids = getReceivedMessagePpids(z);

		return std::find(ppids.begin(), ppids.end(), ppid) != ppids.end();
	};

	SECTION("a FORWARD-TSN held back by its rate limit goes out when the hold ends")
	{
		AssociationUnderTest a(options);
		AssociationUnderTest z(options);

		connectAssociations(a, z);

		// A round trip of 100 ms sets the smoothed RTT, then the path gets
		// faster: the hold between two FORWARD-TSNs (min(SRTT, 200 ms)) is then
		// longer than a round trip.
		DelayedLink link(a, z, 50);

		sendMessage(a, 1, 50, payloadOf(100));
		REQUIRE(link.RunUntil([&]() { return hasReceived(z, 50); }, 1000));
		// Until the delayed SACK has come back.
		link.RunUntil([]() { return false; }, 500);
		link.SetDelayMs(40);

		// The first FORWARD-TSN is lost; the peer's SACK reporting the gap in
		// front of message 2 comes back within the hold.
		std::optional<uint64_t> droppedAtMs;
		uint64_t holdMs{ 0u };

		link.SetDropFromA(
		  [&](const std::vector<uint8_t>& packet)
		  {
			  // A lone FORWARD-TSN, so that message 2 itself arrives.
			  if (droppedAtMs.has_value() || !packetHasForwardTsnChunk(packet) || packetHasDataChunk(packet))
			  {
				  return false;
			  }

			  // The hold is worked out at the moment of the loss, because the smoothed RTT goes on
			  // changing with later samples.
			  droppedAtMs = a.nowMs;
			  holdMs = std::min<uint64_t>(
			    a.association.GetTransmissionControlBlock()->GetRetransmissionTimeout().GetSrttMs(), 200);

			  return true;
		  });

		// Forty MTUs against an initial congestion window of ten: the message is still being sent
		// when its 100 ms are over.
		sendMessage(a, 1, 51, payloadOf(40 * a.sctpOptions.mtu, 0), expiring);
		sendMessage(a, 1, 52, payloadOf(100));

		REQUIRE(link.RunUntil([&]() { return hasReceived(z, 52); }, 10000));
		REQUIRE(droppedAtMs.has_value());
		// 80 ms is the round trip at 40 ms each way. A longer hold means that the SACK comes back
		// while the next FORWARD-TSN is still held, which is the situation this section is about.
		REQUIRE(holdMs > 80);
		// The resent FORWARD-TSN leaves when the hold ends and needs one way;
		// the wait used to be a whole RTO.
		REQUIRE(z.nowMs <= droppedAtMs.value() + holdMs + 40 + 1);
	}

	SECTION("a FORWARD-TSN that becomes due while fragments are taken goes out in that burst")
	{
		// A small receiver window lets one fragment out at a time, so the
		// expiry is found when the next fragment is taken from the send queue,
		// after the packet's control chunks were written. Nothing is in flight
		// then and no SACK is to come.
		RTC::SCTP::SctpOptions smallWindow = options;

		// Set on z alone, since it is the receiver's window that limits what a may have in flight.
		smallWindow.maxReceiverWindowSize = 4000;

		AssociationUnderTest a(options);
		AssociationUnderTest z(smallWindow);

		connectAssociations(a, z);

		DelayedLink link(a, z, 20);

		sendMessage(a, 1, 51, payloadOf(10 * a.sctpOptions.mtu, 0), expiring);
		sendMessage(a, 1, 52, payloadOf(100));

		const uint64_t sentAtMs = a.nowMs;

		// It used to wait for ever: no T3-rtx timer was running.
		REQUIRE(link.RunUntil([&]() { return hasReceived(z, 52); }, 10000));
		// Well below the RTO of 3000 ms, so a delivery that had to wait for a T3-rtx expiry would
		// fail here.
		REQUIRE(z.nowMs < sentAtMs + 1000);
	}
}

SCENARIO("SCTP Association: stream priority ordering", "[sctp][association]")
{
	SECTION("small and large messages with priority arrive in a specific order")
	{
		// Messages of 10 bytes fit into one packet; those of 23820 bytes are cut into fragments,
		// and the order has to hold for both.
		for (const size_t size : { size_t{ 10 }, size_t{ 20 * 1191 } })
		{
			AssociationUnderTest a;
			AssociationUnderTest z;

			a.association.SetStreamPriority(1, 700);
			a.association.SetStreamPriority(2, 200);
			a.association.SetStreamPriority(3, 100);

			// The messages are sent before connecting and out of priority order, so all five are
			// queued when the first one is chosen. Streams then go by priority, 700, 200 and 100,
			// while the three on stream 1 keep the order in which they were sent.
			for (const auto& [streamId, ppid] : std::vector<std::pair<uint16_t, uint32_t>>{
			       { 3, 301 }, { 1, 101 }, { 2, 201 }, { 1, 102 }, { 1, 103 } })
			{
				REQUIRE(sendMessage(a, streamId, ppid, payloadOf(size, 0)) == SendStatus::SUCCESS);
			}

			connectAssociations(a, z);
			exchangeMessages(a, z);

			REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 101, 102, 103, 201, 301 });
		}
	}

	SECTION("a higher priority message interrupts a lower priority message")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		a.association.SetStreamPriority(2, 128);
		// Starts to leave at once, so its first fragments are on the way before stream 1 has
		// anything to send.
		sendMessage(a, 2, 201, payloadOf(20 * a.sctpOptions.mtu, 0));
		a.association.SetStreamPriority(1, 512);
		sendMessage(a, 1, 101, payloadOf(10, 0));
		sendMessage(a, 1, 102, payloadOf(20 * a.sctpOptions.mtu, 0));
		exchangeMessages(a, z);

		// Both messages of stream 1 overtake the rest of 201, including 102, which is just as
		// large.
		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 101, 102, 201 });
	}
}

SCENARIO("SCTP Association: peer restart", "[sctp][association]")
{
	SECTION("a restarted peer connects again; the association reports the restart and keeps working")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		const uint32_t oldTag = a.association.GetTransmissionControlBlock()->GetLocalVerificationTag();

		// z comes back as a new endpoint with no memory of the association.
		AssociationUnderTest restarted;

		// The INIT reaches an association that is already connected. a answers it but must not
		// give up its own state yet, since an INIT alone does not show that the peer has really
		// restarted; only the cookie coming back does.
		restarted.association.Connect();
		deliverFirstSentPacket(restarted, a);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);

		exchangeMessages(restarted, a);

		REQUIRE(restarted.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.listener.HasRestarted());
		// A new local tag keeps packets that belong to the old association from being accepted in
		// the new one.
		REQUIRE(a.association.GetTransmissionControlBlock()->GetLocalVerificationTag() != oldTag);

		sendMessage(a, 1, 51, { 1 });
		sendMessage(restarted, 1, 53, { 1 });
		exchangeMessages(a, restarted);

		REQUIRE(getReceivedMessagePpids(restarted) == std::vector<uint32_t>{ 51 });
		REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 53 });
	}
}

SCENARIO("SCTP Association: owner-facing details", "[sctp][association]")
{
	SECTION("too many T3-rtx expiries close the association from inside the timer")
	{
		// No heartbeats: only the T3-rtx timer counts errors.
		RTC::SCTP::SctpOptions options;

		options.heartbeatIntervalMs = 0;

		AssociationUnderTest a(options);
		AssociationUnderTest z;

		connectAssociations(a, z);
		sendMessage(a, 1, 51, { 1 });

		// Nothing ever reaches z; the timeouts double from 500 ms.
		size_t retransmissions{ 0 };

		// Runs in steps of one second until a closes, with an upper bound so that an association
		// that does not close fails the test instead of hanging it.
		for (size_t i{ 0 }; i < 2000 && !a.listener.IsClosed(); ++i)
		{
			while (a.listener.HasSentPackets())
			{
				// Each packet has to carry DATA, so an ABORT on giving up would fail here, too.
				REQUIRE(packetHasDataChunk(a.listener.ConsumeFirstSentPacket()));
				++retransmissions;
			}

			a.nowMs += 1000;
			runTimers(a);
		}

		// The first transmission and one per expiry within the limit.
		REQUIRE(retransmissions == size_t{ 1 } + a.sctpOptions.maxRetransmissions.value());
		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::TOO_MANY_RETRIES);
		// The close happens while the T3-rtx callback is running, yet both the control block and
		// its timer have to be gone afterwards.
		REQUIRE(a.association.GetTransmissionControlBlock() == nullptr);
		REQUIRE(a.shared.GetBackoffTimer("sctp-t3-rtx") == nullptr);
	}

	SECTION("Shutdown while the COOKIE-ECHO is never answered fails as a connect does")
	{
		RTC::SCTP::SctpOptions options;

		options.heartbeatIntervalMs = 0;

		AssociationUnderTest a(options);
		AssociationUnderTest z;

		a.association.Connect();
		deliverFirstSentPacket(a, z);
		deliverFirstSentPacket(z, a);

		// The COOKIE ECHO, with DATA behind it, is lost, and so is every
		// repeat of it.
		sendMessage(a, 1, 51, { 1 });
		// This drops the first COOKIE ECHO, so the count further down begins with the first
		// repeat.
		dropSentPackets(a);

		a.association.Shutdown();

		// The handshake goes on: only the COOKIE ECHO is repeated (T1-cookie),
		// never a SHUTDOWN or DATA alone to a peer that may have no
		// association, until T1-cookie gives up.
		REQUIRE(a.association.GetState() == State::COOKIE_ECHOED);
		// The two views differ on purpose here: the owner already sees the shutdown, while the
		// protocol state stays where it is until a cookie is answered.
		REQUIRE(a.association.GetAssociationState() == AssociationState::SHUTTING_DOWN);

		size_t cookieEchoes{ 0u };

		for (size_t i{ 0 }; i < 2000 && !a.listener.HasFailed(); ++i)
		{
			while (a.listener.HasSentPackets())
			{
				const auto packet = parsePacket(a.listener.ConsumeFirstSentPacket());

				REQUIRE(packet);
				// Compares the exact type of the first chunk, so a SHUTDOWN, or DATA without a
				// cookie in front, fails.
				REQUIRE(typeid(*packet->GetChunkAt(0)) == typeid(RTC::SCTP::CookieEchoChunk));
				++cookieEchoes;
			}

			a.nowMs += 1000;
			runTimers(a);
		}

		// The count equals the limit of 8 without one added, because the original was dropped
		// before the loop.
		REQUIRE(cookieEchoes == a.sctpOptions.maxInitRetransmissions.value());
		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(a.listener.HasFailed());
		REQUIRE(a.listener.GetFailedErrorKind() == ErrorKind::TOO_MANY_RETRIES);
		REQUIRE(a.listener.GetFailedErrorMessage() == "no COOKIE-ACK chunk received");
		// The set-up never completed, so the owner gets the failed event alone and no closed event
		// beside it.
		REQUIRE(!a.listener.IsClosed());
	}

	SECTION("connect on the first packet, only when NEW and ready")
	{
		RTC::SCTP::SctpOptions options;
		mocks::RTC::SCTP::MockAssociationListener listener;
		uint64_t nowMs{ 1000 };
		// The clock reads nowMs by reference. It is declared before shared, and shared and
		// listener before the association, so each is still there while something else uses it.
		mocks::MockShared shared([&nowMs]() { return nowMs; });
		RTC::SCTP::Association association(options, &listener, &shared, false, true);

		REQUIRE(!association.IsDataChannel());

		listener.transportReadyForSctp = false;
		// Does nothing as long as the listener reports that the transport is not ready.
		association.MayConnect();

		REQUIRE(association.GetAssociationState() == AssociationState::NEW);

		// A packet (even garbage) counts: the association connects.
		const uint8_t garbage[]{ 1, 2, 3, 4 };

		// The listener still reports the transport as not ready; it is the arrival of a packet
		// that starts the set-up, before its contents matter.
		association.ReceiveSctpData(garbage, sizeof(garbage));

		REQUIRE(association.GetAssociationState() == AssociationState::CONNECTING);
		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitChunk>(listener.ConsumeFirstSentPacket()));
	}

	SECTION("FillBuffer writes the options the owner reports")
	{
		RTC::SCTP::SctpOptions options;

		// The five limits differ from one another, so two of them swapped while being written
		// would show.
		options.maxSendMessageSize      = 1000;
		options.maxReceiveMessageSize   = 2000;
		options.maxSendBufferSize       = 3000;
		options.perStreamSendQueueLimit = 4000;
		options.maxReceiverWindowSize   = 5000;

		AssociationUnderTest a(options);
		flatbuffers::FlatBufferBuilder builder;

		// The buffer can be read only after Finish, and the table below points into it, so the
		// builder has to stay alive until the last check.
		builder.Finish(a.association.FillBuffer(builder));

		const auto* table = flatbuffers::GetRoot<FBS::SctpParameters::SctpParameters>(builder.GetBufferPointer());

		REQUIRE(table->port() == 5000);
		REQUIRE(table->max_send_message_size() == 1000);
		REQUIRE(table->max_receive_message_size() == 2000);
		REQUIRE(table->max_send_buffer_size() == 3000);
		REQUIRE(table->per_stream_send_queue_limit() == 4000);
		REQUIRE(table->max_receiver_window_size() == 5000);
		REQUIRE(table->is_data_channel() == true);
	}
}
