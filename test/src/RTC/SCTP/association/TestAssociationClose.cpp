#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "associationHarness.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a close does to the messages the owner handed in, each with a
// lifecycle id: every id ends exactly once, and the owner hears all of it
// before it hears that the association closed or failed.

using AssociationState = RTC::SCTP::Types::AssociationState;
using ErrorKind        = RTC::SCTP::Types::ErrorKind;
using SendStatus       = RTC::SCTP::Types::SendMessageStatus;
using Log              = std::vector<std::string>;

namespace
{
	// Larger than what the initial congestion window lets out at once: it is
	// left partly sent.
	constexpr size_t LargeMessageSize{ 200000u };

	// The owner's view in the order it is told: lifecycle events (which the
	// association raises at once), the outcomes of stream resets and the end
	// of the association (which it raises when the current call returns) in
	// one line.
	class OrderListener final : public mocks::RTC::SCTP::MockAssociationListener
	{
	public:
		void OnAssociationFailed(ErrorKind errorKind, std::string_view message) override
		{
			this->log.emplace_back("failed");
			MockAssociationListener::OnAssociationFailed(errorKind, message);
		}
		void OnAssociationClosed(ErrorKind errorKind, std::string_view message) override
		{
			this->log.emplace_back("closed");
			MockAssociationListener::OnAssociationClosed(errorKind, message);
		}
		void OnAssociationLifecycleMessageFullySent(uint64_t lifecycleId) override
		{
			this->log.push_back(std::to_string(lifecycleId) + " fully sent");
			MockAssociationListener::OnAssociationLifecycleMessageFullySent(lifecycleId);
		}
		void OnAssociationLifecycleMessageExpired(uint64_t lifecycleId, bool maybeDelivered) override
		{
			this->log.push_back(
			  std::to_string(lifecycleId) + (maybeDelivered ? " expired, maybe delivered" : " expired"));
			MockAssociationListener::OnAssociationLifecycleMessageExpired(lifecycleId, maybeDelivered);
		}
		void OnAssociationLifecycleMessageDelivered(uint64_t lifecycleId) override
		{
			this->log.push_back(std::to_string(lifecycleId) + " delivered");
			MockAssociationListener::OnAssociationLifecycleMessageDelivered(lifecycleId);
		}
		void OnAssociationLifecycleMessageEnd(uint64_t lifecycleId) override
		{
			this->log.push_back(std::to_string(lifecycleId) + " end");
			MockAssociationListener::OnAssociationLifecycleMessageEnd(lifecycleId);
		}
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> streamIds) override
		{
			for (const auto streamId : streamIds)
			{
				this->log.push_back("stream " + std::to_string(streamId) + " reset performed");
			}
			MockAssociationListener::OnAssociationStreamsResetPerformed(streamIds);
		}
		void OnAssociationStreamsResetFailed(std::span<const uint16_t> streamIds, std::string_view message) override
		{
			for (const auto streamId : streamIds)
			{
				this->log.push_back(
				  "stream " + std::to_string(streamId) + " reset failed (" + std::string(message) + ")");
			}
			MockAssociationListener::OnAssociationStreamsResetFailed(streamIds, message);
		}

	public:
		Log log;
	};

	// An association whose owner's view is kept in order (see OrderListener).
	struct Side : associationHarness::AssociationUnderTest
	{
		explicit Side(const RTC::SCTP::SctpOptions& options = {})
		  : AssociationUnderTest(options, std::make_unique<OrderListener>())
		{
		}

		const Log& GetLog() const
		{
			return static_cast<const OrderListener&>(this->listener).log;
		}
	};

	// Packets go at once; the clocks move 10 ms at a time between exchanges.
	// True when done() became true within maxMs.
	bool settle(Side& a, Side& z, const std::function<bool()>& done, uint64_t maxMs)
	{
		for (uint64_t elapsedMs{ 0u }; elapsedMs <= maxMs; elapsedMs += 10u)
		{
			associationHarness::exchangeMessages(a, z);

			if (done())
			{
				return true;
			}

			associationHarness::advance(a, z, 10u);
		}

		return false;
	}

	// Nothing a sends arrives, nor anything sent to it, until it gives up.
	void cutOffUntilEnded(Side& a, Side& z)
	{
		for (int seconds{ 0 }; seconds < 3600 && !a.listener.IsClosed() && !a.listener.HasFailed(); ++seconds)
		{
			associationHarness::dropSentPackets(a);
			associationHarness::dropSentPackets(z);
			a.nowMs += 1000u;
			z.nowMs += 1000u;
			associationHarness::runTimers(a);
		}

		REQUIRE((a.listener.IsClosed() || a.listener.HasFailed()));
	}

	void connect(Side& a, Side& z)
	{
		a.association.Connect();

		REQUIRE(settle(
		  a,
		  z,
		  [&]()
		  {
			  return a.association.GetAssociationState() == AssociationState::CONNECTED &&
			         z.association.GetAssociationState() == AssociationState::CONNECTED;
		  },
		  1000u));
	}

	void sendTracked(Side& side, uint16_t streamId, uint64_t lifecycleId, size_t size = 100u, bool unordered = false)
	{
		RTC::SCTP::SendMessageOptions options;

		options.lifecycleId = lifecycleId;
		options.unordered   = unordered;

		REQUIRE(
		  side.association.SendMessage(
		    RTC::SCTP::Message(streamId, static_cast<uint32_t>(lifecycleId), std::vector<uint8_t>(size, 0x42)),
		    options) == SendStatus::SUCCESS);
	}

	// The lines of the log about one id.
	Log linesOf(const Log& log, uint64_t lifecycleId)
	{
		const auto prefix = std::to_string(lifecycleId) + " ";
		Log lines;

		for (const auto& line : log)
		{
			if (line.starts_with(prefix))
			{
				lines.push_back(line);
			}
		}

		return lines;
	}

	// Long after the end: nothing more for any id, from either side's timers
	// or packets.
	void requireNothingMore(Side& a, Side& z)
	{
		const auto before = a.GetLog();

		settle(a, z, []() { return false; }, 60000u);

		REQUIRE(a.GetLog() == before);
	}

	struct EndCase
	{
		const char* name;
		std::function<void(Side& a, Side& z)> end;
		ErrorKind kind;
	};
} // namespace

SCENARIO(
  "SCTP Association: a close settles every lifecycle id before the owner hears of it",
  "[sctp][association][close]")
{
	const std::vector<EndCase> cases{
		{ "the owner's Close()", [](Side& a, Side& /*z*/) { a.association.Close(); }, ErrorKind::SUCCESS },
		{ "an ABORT received",
		  [](Side& a, Side& z)
		  {
			  z.association.Close();
			  associationHarness::deliverFirstSentPacket(z, a);
		  },
		  ErrorKind::PEER_REPORTED },
		{ "too many retransmissions",
		  [](Side& a, Side& z) { cutOffUntilEnded(a, z); },
		  ErrorKind::TOO_MANY_RETRIES },
	};

	for (const auto& endCase : cases)
	{
		for (const bool interleaving : { true, false })
		{
			DYNAMIC_SECTION(
			  "acknowledged, in flight, partly sent and queued (" << (interleaving ? "I-DATA" : "DATA") << "), then "
			                                                       << endCase.name)
			{
				RTC::SCTP::SctpOptions options;

				options.enableMessageInterleaving = interleaving;

				Side a(options);
				Side z(options);

				connect(a, z);

				REQUIRE(a.association.MakeMetrics()->usesMessageInterleaving == interleaving);

				// 1 is acknowledged.
				sendTracked(a, 1, 1);
				REQUIRE(settle(a, z, [&]() { return associationHarness::allEnded(a, { 1 }); }, 1000u));

				// 2 (unordered) is in flight, 3 partly sent, 4 (unordered) queued
				// behind it; all of what went out is lost, and so is a reset of
				// stream 9.
				sendTracked(a, 1, 2, 100u, /*unordered*/ true);
				sendTracked(a, 2, 3, LargeMessageSize);
				sendTracked(a, 2, 4, 100u, /*unordered*/ true);

				const uint16_t streamsToReset[]{ 9 };

				REQUIRE(a.association.ResetStreams(streamsToReset) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
				associationHarness::dropSentPackets(a);

				REQUIRE(a.association.GetStreamBufferedAmount(2) > 100u);
				REQUIRE(a.association.GetStreamBufferedAmount(2) < LargeMessageSize + 100u);
				REQUIRE(a.GetLog() == Log{ "1 fully sent", "1 delivered", "1 end", "2 fully sent" });

				endCase.end(a, z);

				REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
				REQUIRE(a.listener.IsClosed());
				REQUIRE(!a.listener.HasFailed());
				REQUIRE(a.listener.GetClosedErrorKind() == endCase.kind);
				// In flight: maybe delivered; never sent whole: not delivered. The
				// peer never performed the reset: it failed. All of it before the
				// close.
				REQUIRE(
				  a.GetLog() == Log{ "1 fully sent",
				                         "1 delivered",
				                         "1 end",
				                         "2 fully sent",
				                         "2 expired, maybe delivered",
				                         "2 end",
				                         "3 expired",
				                         "3 end",
				                         "4 expired",
				                         "4 end",
				                         "stream 9 reset failed (association closed)",
				                         "closed" });

				// The queue keeps nothing, and the reset asked has one outcome: a
				// failure.
				REQUIRE(a.association.GetTotalBufferedAmount() == 0u);
				REQUIRE(a.association.GetStreamBufferedAmount(2) == 0u);
				REQUIRE(a.listener.CountStreamsResetOutcomesForStreamId(9) == 1u);
				REQUIRE(a.listener.CountStreamsResetFailedForStreamId(9) == 1u);
				REQUIRE(a.listener.CountStreamsResetPerformedForStreamId(9) == 0u);

				requireNothingMore(a, z);
			}
		}
	}
}

SCENARIO(
  "SCTP Association: a close before the COOKIE ACK settles what was queued before Connect()",
  "[sctp][association][close]")
{
	const Log queuedEnd{ "1 expired", "1 end", "2 expired", "2 end" };

	struct EarlyCase
	{
		const char* name;
		std::function<void(Side& a, Side& z)> end;
		Log log;
		bool failed;
		ErrorKind kind;
	};

	const std::vector<EarlyCase> cases{
		{ "Close() while the INIT is unanswered",
		  [](Side& a, Side& /*z*/)
		  {
			  a.association.Connect();
			  a.association.Close();
		  },
		  queuedEnd,
		  false,
		  ErrorKind::SUCCESS },
		{ "Shutdown() while the INIT is unanswered",
		  [](Side& a, Side& /*z*/)
		  {
			  a.association.Connect();
			  a.association.Shutdown();
		  },
		  queuedEnd,
		  false,
		  ErrorKind::SUCCESS },
		{ "the INIT retries run out",
		  [](Side& a, Side& z)
		  {
			  a.association.Connect();
			  cutOffUntilEnded(a, z);
		  },
		  queuedEnd,
		  true,
		  ErrorKind::TOO_MANY_RETRIES },
		{ "an INIT without streams, before Connect()",
		  [](Side& a, Side& /*z*/)
		  {
			  const auto init =
			    associationHarness::makeRawPacket(0u, { associationHarness::rawInitChunk(12345u, 0u, 1u) });

			  a.association.ReceiveSctpData(init.data(), init.size());
		  },
		  queuedEnd,
		  false,
		  ErrorKind::PROTOCOL_VIOLATION },
		// The block exists: the first message went out whole with the COOKIE
		// ECHO, the large one at most in part.
		{ "the COOKIE ECHO retries run out",
		  [](Side& a, Side& z)
		  {
			  a.association.Connect();
			  associationHarness::deliverFirstSentPacket(a, z);
			  associationHarness::deliverFirstSentPacket(z, a);
			  REQUIRE(associationHarness::packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(
			    a.listener.ConsumeFirstSentPacket()));
			  cutOffUntilEnded(a, z);
		  },
		  { "1 fully sent", "1 expired, maybe delivered", "1 end", "2 expired", "2 end" },
		  true,
		  ErrorKind::TOO_MANY_RETRIES },
	};

	for (const auto& earlyCase : cases)
	{
		DYNAMIC_SECTION(earlyCase.name)
		{
			Side a;
			Side z;

			sendTracked(a, 1, 1);
			sendTracked(a, 2, 2, LargeMessageSize);

			earlyCase.end(a, z);

			auto expected = earlyCase.log;

			expected.emplace_back(earlyCase.failed ? "failed" : "closed");

			REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
			REQUIRE(a.GetLog() == expected);

			if (earlyCase.failed)
			{
				REQUIRE(a.listener.GetFailedErrorKind() == earlyCase.kind);
			}
			else
			{
				REQUIRE(a.listener.GetClosedErrorKind() == earlyCase.kind);
			}

			REQUIRE(a.association.GetTotalBufferedAmount() == 0u);

			requireNothingMore(a, z);
		}
	}

	// Not started yet, nothing ends: what is queued leaves once connected.
	SECTION("Close() before Connect() changes nothing")
	{
		Side a;
		Side z;

		sendTracked(a, 1, 1);
		a.association.Close();

		REQUIRE(a.association.GetAssociationState() == AssociationState::NEW);
		REQUIRE(a.GetLog().empty());

		connect(a, z);

		REQUIRE(settle(a, z, [&]() { return associationHarness::allEnded(a, { 1 }); }, 1000u));
		REQUIRE(a.GetLog() == Log{ "1 fully sent", "1 delivered", "1 end" });
	}
}

SCENARIO("SCTP Association: a graceful shutdown that completes expires nothing", "[sctp][association][close]")
{
	for (const bool weShutDown : { true, false })
	{
		DYNAMIC_SECTION((weShutDown ? "we shut down" : "the peer shuts down") << " with messages in flight and queued")
		{
			Side a;
			Side z;

			connect(a, z);

			sendTracked(a, 1, 1);
			sendTracked(a, 2, 2, LargeMessageSize);
			sendTracked(a, 2, 3);

			(weShutDown ? a : z).association.Shutdown();

			REQUIRE(settle(
			  a,
			  z,
			  [&]()
			  {
				  return a.association.GetAssociationState() == AssociationState::CLOSED &&
				         z.association.GetAssociationState() == AssociationState::CLOSED;
			  },
			  60000u));

			const auto& log = a.GetLog();

			for (const uint64_t lifecycleId : { 1, 2, 3 })
			{
				INFO("lifecycle id " << lifecycleId);
				REQUIRE(linesOf(log, lifecycleId) == Log{ std::to_string(lifecycleId) + " fully sent",
				                                          std::to_string(lifecycleId) + " delivered",
				                                          std::to_string(lifecycleId) + " end" });
			}

			REQUIRE(log.size() == 10u);
			REQUIRE(log.back() == "closed");
			REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);

			std::vector<uint32_t> ppids;

			while (const auto message = z.listener.ConsumeFirstReceivedMessage())
			{
				ppids.push_back(message->GetPayloadProtocolId());
			}

			REQUIRE(ppids == std::vector<uint32_t>{ 1, 2, 3 });
		}
	}
}
