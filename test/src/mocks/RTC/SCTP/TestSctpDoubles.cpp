/*
 * Checks the doubles themselves, so that a failure in a check built on them can be blamed on the
 * code under check. Each section makes fresh doubles, calls them the way the real code would and
 * reads back what they recorded. Within a section the order of the steps matters, because queues
 * are drained, counters build up and expectations restart counters.
 */
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include "mocks/RTC/SCTP/MockSendQueue.hpp"
#include "mocks/RTC/SCTP/MockTransmissionControlBlockContext.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include <catch2/catch_test_macros.hpp>

using ErrorKind = RTC::SCTP::Types::ErrorKind;

SCENARIO("SCTP check doubles", "[sctp][mocks]")
{
	SECTION("listener double: a non-fatal error leaves the connection as it was")
	{
		mocks::RTC::SCTP::MockAssociationListener listener;

		listener.OnAssociationConnected();
		listener.OnAssociationError(ErrorKind::PARSE_FAILED, "bad heartbeat");
		REQUIRE(listener.HasErrored());
		REQUIRE(listener.IsConnected());

		listener.OnAssociationClosed(ErrorKind::SUCCESS, "");
		REQUIRE(!listener.IsConnected());
		listener.OnAssociationConnected();
		REQUIRE(listener.IsConnected());
		// Closed is a record that the close happened, not the opposite of connected, so it
		// survives the reconnection.
		REQUIRE(listener.IsClosed());
	}

	SECTION("listener double: queues in order, sets of stream ids, last lifecycle flag wins")
	{
		mocks::RTC::SCTP::MockAssociationListener listener;
		const uint8_t a[]{ 1 };
		const uint8_t b[]{ 2, 3 };
		const uint16_t ids[]{ 1, 1, 2 };

		// The false result is handed to the sender, yet the bytes are still recorded, as the two
		// packets consumed below show.
		listener.sendDataResult = false;
		REQUIRE(!listener.OnAssociationSendData(a, sizeof(a)));
		REQUIRE(!listener.OnAssociationSendData(b, sizeof(b)));
		REQUIRE(listener.ConsumeFirstSentPacket() == std::vector<uint8_t>{ 1 });
		REQUIRE(listener.ConsumeFirstSentPacket() == std::vector<uint8_t>{ 2, 3 });
		// With the queue drained, the answer is an empty vector rather than an error.
		REQUIRE(listener.ConsumeFirstSentPacket().empty());
		REQUIRE(!listener.ConsumeFirstReceivedMessage().has_value());

		listener.OnAssociationStreamsResetPerformed(ids);
		REQUIRE(listener.HasStreamsResetPerformedForStreamId(1));
		REQUIRE(listener.HasStreamsResetPerformedForStreamId(2));
		REQUIRE(!listener.HasStreamsResetPerformedForStreamId(3));

		listener.OnAssociationLifecycleMessageExpired(1, false);
		listener.OnAssociationLifecycleMessageExpired(1, true);
		REQUIRE(listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(1, true));
		REQUIRE(!listener.HasOnAssociationLifecycleMessageExpiredSentBeenCalledWithLifecycleId(1, false));
	}

	SECTION("TCB double: records the RTT given; error count apart from call counts")
	{
		mocks::RTC::SCTP::MockAssociationListener listener;
		RTC::SCTP::SctpOptions options;
		mocks::RTC::SCTP::MockTransmissionControlBlockContext context(listener, options);

		context.ObserveRttMs(313);
		REQUIRE(context.GetRttSamples() == std::vector<uint64_t>{ 313 });

		// With a limit of 1, "a" brings the count to 1 and is tolerated. The clear brings it back
		// to 0, so "b" makes it 1 again and is tolerated too, while "c" makes it 2 and goes over.
		context.txErrorLimit = 1;
		context.ExpectIncrementTxErrorCounterCallCount(2);
		REQUIRE(context.IncrementTxErrorCounter("a"));
		context.ClearTxErrorCounter();
		REQUIRE(context.IncrementTxErrorCounter("b"));
		// The clear reset the error count, not the record of calls.
		REQUIRE(context.GetTxErrorCount() == 1);
		// Has to come before "c", which would be a third call against the two expected.
		REQUIRE(context.VerifyExpectations().first);
		REQUIRE(!context.IncrementTxErrorCounter("c"));
		REQUIRE(context.HasTooManyTxErrors());

		context.AddCurrentRtoMsProducer([]() { return uint64_t{ 250 }; });
		REQUIRE(context.GetCurrentRtoMs() == 250);
		// The producer served one query; the next one falls back to defaultRtoMs, which is 0 here.
		REQUIRE(context.GetCurrentRtoMs() == 0);

		auto packet = context.CreatePacket();

		// The options were default-constructed, so 5000 and 1191 are the default source port and
		// MTU, carried into the packet by CreatePacket().
		REQUIRE(packet->GetSourcePort() == 5000);
		REQUIRE(packet->GetBufferLength() == 1191);
		REQUIRE(!packet->HasChunks());
	}

	SECTION("send queue double: handlers in order, then the default; Discard expectations")
	{
		mocks::RTC::SCTP::MockSendQueue queue;
		// Makes a handler that puts its own id into outgoingMessageId, so that the result tells
		// which handler answered.
		auto produce = [](uint32_t id)
		{
			return [id](uint64_t, size_t)
			{
				return std::optional<RTC::SCTP::SendQueueInterface::DataToSend>(RTC::SCTP::SendQueueInterface::DataToSend(
				  id, RTC::SCTP::UserData(1, 0, 0, 0, 53, { 1 }, true, true, false)));
			};
		};

		REQUIRE(!queue.Produce(0, 100).has_value());
		queue.AddProduceHandler(produce(1));
		queue.AddProduceHandler(produce(2));
		queue.SetDefaultProduceHandler(produce(3));
		REQUIRE(queue.Produce(0, 100)->outgoingMessageId == 1);
		REQUIRE(queue.Produce(0, 100)->outgoingMessageId == 2);
		REQUIRE(queue.Produce(0, 100)->outgoingMessageId == 3);
		REQUIRE(queue.Produce(0, 100)->outgoingMessageId == 3);

		REQUIRE_THROWS_AS(queue.Discard(1, 1), std::logic_error);
		queue.AddDiscardExpectation({ 1, 7, true });
		REQUIRE_THROWS_AS(queue.Discard(2, 7), std::logic_error);
		// Unset fields accept any value. Discard(9, 9) would not match the { 1, 7 } expectation,
		// so its success shows that the failed call above did not leave that one in the way.
		queue.AddDiscardExpectation({ std::nullopt, std::nullopt, true });
		REQUIRE(queue.Discard(9, 9));

		queue.ExpectMessageInterleaving(true);
		queue.ExpectProduceCallCount(1);
		// Both expectations are unmet here, and interleaving is reported first.
		REQUIRE(queue.VerifyExpectations().second == "EnableMessageInterleaving() call mismatch [expected:true, got:false]");
		queue.EnableMessageInterleaving(true);
		// The count is 0 despite the five Produce() calls above, because setting the expectation
		// restarted it.
		REQUIRE(queue.VerifyExpectations().second == "Produce() call count mismatch [expected:1, got:0]");
	}
}
