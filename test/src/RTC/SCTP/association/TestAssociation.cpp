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
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>

using namespace associationHarness;
using AssociationState = RTC::SCTP::Types::AssociationState;
using ErrorKind        = RTC::SCTP::Types::ErrorKind;
using SendStatus       = RTC::SCTP::Types::SendMessageStatus;
using State            = RTC::SCTP::Association::State;

namespace
{
	std::vector<uint8_t> payloadOf(size_t size, uint8_t fill = 0x42)
	{
		return std::vector<uint8_t>(size, fill);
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
		REQUIRE(parsePacket(init)->GetVerificationTag() == 0u);
		REQUIRE(parsePacket(init)->GetChecksum() != 0u);
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTING);

		z.association.ReceiveSctpData(init.data(), init.size());

		// The answer is stateless.
		REQUIRE(z.association.GetAssociationState() == AssociationState::NEW);
		REQUIRE(z.association.GetTransmissionControlBlock() == nullptr);

		const auto initAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitAckChunk>(initAck));

		a.association.ReceiveSctpData(initAck.data(), initAck.size());

		const auto cookieEcho = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieEchoChunk>(cookieEcho));
		REQUIRE(a.association.GetState() == State::COOKIE_ECHOED);

		z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);

		deliverFirstSentPacket(z, a);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.listener.IsConnected());
		REQUIRE(z.listener.IsConnected());
		REQUIRE(!a.listener.HasRestarted());
		REQUIRE(!z.listener.HasRestarted());
		REQUIRE(!a.listener.HasSentPackets());
		REQUIRE(!z.listener.HasSentPackets());

		// Only the side that got the INIT ACK knows who answered.
		REQUIRE(a.association.MakeMetrics()->peerImplementation == RTC::SCTP::Types::SctpImplementation::SOLVARIEN);
		REQUIRE(z.association.MakeMetrics()->peerImplementation == RTC::SCTP::Types::SctpImplementation::UNKNOWN);
	}

	SECTION("establishes connection with setup collision and simultaneous connection")
	{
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

			REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
			REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
			REQUIRE(a.listener.IsConnected());
			REQUIRE(z.listener.IsConnected());
			REQUIRE(!a.listener.HasRestarted());
			REQUIRE(!z.listener.HasRestarted());

			// And data flows both ways.
			REQUIRE(sendMessage(a, 1, 51, payloadOf(10)) == SendStatus::SUCCESS);
			REQUIRE(sendMessage(z, 1, 53, payloadOf(10)) == SendStatus::SUCCESS);
			exchangeMessages(a, z);
			REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 51 });
			REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 53 });
		}
	}

	SECTION("establishes connection with lost COOKIE-ACK")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		a.association.Connect();
		deliverFirstSentPacket(a, z);
		deliverFirstSentPacket(z, a);
		deliverFirstSentPacket(a, z);

		// The COOKIE ACK is lost.
		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieAckChunk>(z.listener.ConsumeFirstSentPacket()));
		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTING);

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

		REQUIRE(secondInit == firstInit);

		z.association.ReceiveSctpData(secondInit.data(), secondInit.size());
		exchangeMessages(a, z);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
	}
}

SCENARIO("SCTP Association: set-up retries and shutdown", "[sctp][association]")
{
	SECTION("resending INIT or COOKIE-ECHO too many times aborts")
	{
		for (const bool loseInit : { true, false })
		{
			AssociationUnderTest a;
			AssociationUnderTest z;

			a.association.Connect();

			if (!loseInit)
			{
				deliverFirstSentPacket(a, z);
				deliverFirstSentPacket(z, a);
			}

			// Sent at 0, then repeated at 1, 3, 7... s; the ninth expiry closes.
			uint64_t timeoutMs = 1000;

			for (size_t i{ 0 }; i < a.sctpOptions.maxInitRetransmissions.value(); ++i)
			{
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

		for (size_t i{ 0 }; i < a.sctpOptions.maxRetransmissions.value(); ++i)
		{
			REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownChunk>(a.listener.ConsumeFirstSentPacket()));

			advance(a, z, timeoutMs);
			timeoutMs *= 2;
		}

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownChunk>(a.listener.ConsumeFirstSentPacket()));

		advance(a, z, timeoutMs);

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
		a.listener.ConsumeFirstSentPacket();

		const auto zData = z.listener.ConsumeFirstSentPacket();

		a.association.Shutdown();

		REQUIRE(a.association.GetState() == State::SHUTDOWN_PENDING);
		REQUIRE(!a.listener.HasSentPackets());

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
		advance(a, z, a.sctpOptions.initialRtoMs);
		exchangeMessages(a, z);
		advance(a, z, 2 * a.sctpOptions.initialRtoMs);
		exchangeMessages(a, z);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 53 });
		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 51 });
	}

	SECTION("Close sends an ABORT and the peer closes")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);
		a.association.Close();

		const auto abort = a.listener.ConsumeFirstSentPacket();
		const auto parsed = parsePacket(abort);

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::AbortAssociationChunk>(abort));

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
		const auto packet  = makeRawPacket(tag, { { 0x08, 0x00, 0x00, 0x04 } });

		a.association.ReceiveSctpData(packet.data(), packet.size());

		const auto reply  = a.listener.ConsumeFirstSentPacket();
		const auto parsed = parsePacket(reply);

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownCompleteChunk>(reply));
		REQUIRE(parsed->GetVerificationTag() == tag);
		REQUIRE(static_cast<const RTC::SCTP::ShutdownCompleteChunk*>(parsed->GetChunkAt(0))->GetT());
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
	}
}

SCENARIO("SCTP Association: sending, metrics and buffered amounts", "[sctp][association]")
{
	SECTION("establishes connection while sending data")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		a.association.Connect();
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
		for (const bool loseFirst : { false, true })
		{
			AssociationUnderTest a;
			AssociationUnderTest z;

			connectAssociations(a, z);
			sendMessage(a, 1, 53, { 0x01, 0x02 });

			if (loseFirst)
			{
				a.listener.ConsumeFirstSentPacket();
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

		REQUIRE(a.listener.ConsumeFirstSentPacket().empty());

		// Only a's clock moves, so that z sends no heartbeat of its own.
		a.nowMs += a.sctpOptions.heartbeatIntervalMs - 1;
		runTimers(a);

		REQUIRE(!a.listener.HasSentPackets());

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
			REQUIRE(ppids[i] == 1000 + i + (i >= 50 ? 1 : 0));
		}

		REQUIRE(a.association.MakeMetrics()->txMessagesCount == 99);
		REQUIRE(z.association.MakeMetrics()->rxMessagesCount == 99);
	}

	SECTION("metrics: unset before connecting, interleaving only when both enable it, packet counts")
	{
		{
			AssociationUnderTest a;

			REQUIRE(!a.association.MakeMetrics().has_value());
		}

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

		REQUIRE(a.association.MakeMetrics()->txPacketsCount == 2);
		REQUIRE(a.association.MakeMetrics()->rxPacketsCount == 2);
		REQUIRE(a.association.MakeMetrics()->txMessagesCount == 0);
		REQUIRE(a.association.MakeMetrics()->cwndBytes == a.sctpOptions.mtu * a.sctpOptions.initialCwndMtus);
		REQUIRE(a.association.MakeMetrics()->unackDataCount == 0);
		REQUIRE(z.association.MakeMetrics()->rxPacketsCount == 2);
		REQUIRE(z.association.MakeMetrics()->rxMessagesCount == 0);

		sendMessage(a, 1, 53, { 0x01, 0x02 });

		REQUIRE(a.association.MakeMetrics()->unackDataCount == 1);
		REQUIRE(a.association.MakeMetrics()->txPacketsCount == 3);
		REQUIRE(a.association.MakeMetrics()->txMessagesCount == 1);

		deliverFirstSentPacket(a, z);

		REQUIRE(z.association.MakeMetrics()->rxPacketsCount == 3);
		REQUIRE(z.association.MakeMetrics()->rxMessagesCount == 1);

		exchangeMessages(a, z);

		REQUIRE(a.association.MakeMetrics()->unackDataCount == 0);
	}

	SECTION("stream priorities and the per-stream queue limit")
	{
		RTC::SCTP::SctpOptions options;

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

		a.association.SetStreamBufferedAmountLowThreshold(1, 500);

		REQUIRE(a.listener.CountOnStreamBufferedAmountLowCallsWithStreamId(1) == 1u);

		// A large message leaves in part once connected.
		REQUIRE(sendMessage(a, 2, 53, payloadOf(100000)) == SendStatus::SUCCESS);

		connectAndGetVerificationTag(a, z);

		REQUIRE(a.association.GetStreamBufferedAmount(2) < 100000u);
		REQUIRE(a.association.GetStreamBufferedAmount(2) > 0u);
	}

	SECTION("refused messages report a status, an error event and the lifecycle end")
	{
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

			if (c.shutDown)
			{
				connectAssociations(a, z);

				// Unacknowledged data keeps the SHUTDOWN back.
				REQUIRE(sendMessage(a, 1, 53, payloadOf(10)) == SendStatus::SUCCESS);
				a.association.Shutdown();
				REQUIRE(a.association.GetAssociationState() == AssociationState::SHUTTING_DOWN);
			}

			RTC::SCTP::SendMessageOptions sendOptions;

			sendOptions.lifecycleId = 7;

			REQUIRE(sendMessage(a, 1, 53, payloadOf(c.payloadLength), sendOptions) == c.status);
			REQUIRE(a.listener.HasErrored());
			REQUIRE(a.listener.GetErroredErrorKind() == c.kind);
			REQUIRE(a.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(7));
		}

		// The limit itself is accepted.
		AssociationUnderTest a;

		REQUIRE(sendMessage(a, 1, 53, payloadOf(262144)) == SendStatus::SUCCESS);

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

		sendMessage(a, 1, 53, payloadOf(10));
		exchangeMessages(a, z);

		REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

		exchangeMessages(a, z);

		REQUIRE(z.listener.HasInboundStreamsResetForStreamId(1));
		REQUIRE(a.listener.HasStreamsResetPerformedForStreamId(1));

		// The stream starts over and still works.
		sendMessage(a, 1, 54, payloadOf(10));
		exchangeMessages(a, z);

		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 53, 54 });
	}
}
