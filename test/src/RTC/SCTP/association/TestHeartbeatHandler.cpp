/*
 * Drives the heartbeat handler with a clock set by hand and two mock timers, one that spaces the
 * HEARTBEATs and one that waits for the ACK. Fixture connects the handler to a mock listener and
 * context; a sent packet is taken from the listener as bytes and parsed again. A section makes a
 * timer expire, takes the packet, and may pass an ACK built from its info bytes to Handle. The RTT
 * sample depends on those bytes coming back unchanged, and the context records the samples and the
 * error counts.
 */
#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/association/HeartbeatHandler.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "Utils.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include "mocks/RTC/SCTP/MockTransmissionControlBlockContext.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using RTC::SCTP::HeartbeatAckChunk;
using RTC::SCTP::HeartbeatInfoParameter;
using RTC::SCTP::HeartbeatRequestChunk;

namespace
{
	struct Fixture
	{
		explicit Fixture(uint64_t intervalMs = 30000)
		{
			// Options and context are filled in before the handler exists, because its interval
			// timer is already set up when the constructor returns.
			this->options.heartbeatIntervalMs         = intervalMs;
			this->options.heartbeatIntervalIncludeRtt = false;
			this->context.associationEstablished      = true;
			this->context.defaultRtoMs                = 500;
			this->handler = std::make_unique<RTC::SCTP::HeartbeatHandler>(
			  this->deferrer, this->options, &this->shared, &this->context);
		}

		mocks::MockBackoffTimerHandle* Timer(const std::string& label)
		{
			return this->shared.GetBackoffTimer(label);
		}

		// The bytes of the only packet sent since the last call.
		std::vector<uint8_t> TakeSentPacket()
		{
			REQUIRE(this->listener.CountSentPackets() == 1);

			return this->listener.ConsumeFirstSentPacket();
		}

		// An ACK (or a request) whose Heartbeat Info holds `info`.
		template<typename T>
		std::vector<uint8_t> MakeChunkPacket(const std::vector<uint8_t>& info, bool withParameter = true)
		{
			uint8_t buffer[256];
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));
			auto* chunk = packet->BuildChunkInPlace<T>();

			// Two kinds of malformed chunk can be made here: one with no parameter at all, and,
			// with empty `info`, one whose parameter never had its info set.
			if (withParameter)
			{
				auto* parameter = chunk->template BuildParameterInPlace<HeartbeatInfoParameter>();

				if (!info.empty())
				{
					parameter->SetInfo(info.data(), static_cast<uint16_t>(info.size()));
				}

				parameter->Consolidate();
			}

			chunk->Consolidate();

			// The bytes are copied out, since the packet lives in a local buffer.
			return { packet->GetBuffer(), packet->GetBuffer() + packet->GetLength() };
		}

		template<typename T>
		void Handle(const std::vector<uint8_t>& bytes)
		{
			// The chunk belongs to this packet, so the packet has to stay alive until the handler
			// is done with it.
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Parse(bytes.data(), bytes.size()));
			const auto* chunk = packet->GetFirstChunkOfType<T>();

			REQUIRE(chunk);

			// The handler was given this deferrer, so its call runs within a scope of it. The
			// scope closes before Handle returns, and the tests look at the listener only after
			// that.
			RTC::SCTP::AssociationListenerDeferrer::ScopedDeferrer scope(this->deferrer);

			// The chunk's type fits just one of the two methods, so the other branch must be
			// dropped at compile time.
			if constexpr (std::is_same_v<T, HeartbeatAckChunk>)
			{
				this->handler->HandleReceivedHeartbeatAckChunk(chunk);
			}
			else
			{
				this->handler->HandleReceivedHeartbeatRequestChunk(chunk);
			}
		}

		// The order of the members matters: the deferrer, the shared object and the context are
		// initialized from members above them, and the handler comes last so that it is destroyed
		// before the objects it was given.
		uint64_t nowMs{ 1000 };
		RTC::SCTP::SctpOptions options;
		mocks::RTC::SCTP::MockAssociationListener listener;
		RTC::SCTP::AssociationListenerDeferrer deferrer{ &listener };
		mocks::MockShared shared{ [this]() { return this->nowMs; } };
		mocks::RTC::SCTP::MockTransmissionControlBlockContext context{ listener, options };
		std::unique_ptr<RTC::SCTP::HeartbeatHandler> handler;
	};

	// The Heartbeat Info of the one HEARTBEAT in the packet.
	std::vector<uint8_t> HeartbeatInfoOf(const std::vector<uint8_t>& bytes)
	{
		// The checks here make a call useful even when its result is dropped: it still proves that
		// the packet is a single HEARTBEAT with a Heartbeat Info.
		std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Parse(bytes.data(), bytes.size()));

		REQUIRE(packet->GetChunksCount() == 1);

		const auto* chunk = packet->GetFirstChunkOfType<HeartbeatRequestChunk>();

		REQUIRE(chunk);

		const auto* info = chunk->GetFirstParameterOfType<HeartbeatInfoParameter>();

		REQUIRE(info);

		return { info->GetInfo(), info->GetInfo() + info->GetInfoLength() };
	}
} // namespace

SCENARIO("SCTP heartbeat handler", "[sctp][heartbeathandler]")
{
	SECTION("an idle interval sends one HEARTBEAT, its ACK gives an RTT sample and clears errors")
	{
		Fixture f;
		auto* interval = f.Timer("sctp-heartbeat-interval");
		auto* timeout  = f.Timer("sctp-heartbeat-timeout");

		REQUIRE(interval->IsRunning());
		REQUIRE(interval->GetBaseTimeoutMs() == 30000);
		REQUIRE(!timeout->IsRunning());

		// Forces the expiry without moving the clock, so this HEARTBEAT is sent at 1000 ms.
		interval->TriggerExpire();

		const auto info = HeartbeatInfoOf(f.TakeSentPacket());

		REQUIRE(info.size() == 8);
		REQUIRE(timeout->IsRunning());
		// The wait for the ACK is the context's current RTO, not the heartbeat interval.
		REQUIRE(timeout->GetBaseTimeoutMs() == 500);

		// Sent at 1000 and answered at 1313, which gives the sample of 313 ms expected below.
		f.nowMs += 313;
		f.Handle<HeartbeatAckChunk>(f.MakeChunkPacket<HeartbeatAckChunk>(info));

		REQUIRE(!timeout->IsRunning());
		REQUIRE(f.context.GetRttSamples() == std::vector<uint64_t>{ 313 });
		REQUIRE(f.context.GetClearTxErrorCounterCallCount() == 1);
		REQUIRE(!f.listener.HasErrored());
	}

	SECTION("interval 0: never any heartbeat")
	{
		Fixture f(0);

		REQUIRE(!f.Timer("sctp-heartbeat-interval")->IsRunning());
		REQUIRE(!f.listener.HasSentPackets());
	}

	SECTION("with the interval including the RTO")
	{
		Fixture f;

		f.options.heartbeatIntervalIncludeRtt = true;
		// The option is taken into account when a handler is made, so a new one is needed. The old
		// one goes first, so that two handlers never hold timers under the same labels.
		f.handler.reset();
		f.handler = std::make_unique<RTC::SCTP::HeartbeatHandler>(f.deferrer, f.options, &f.shared, &f.context);

		// The interval of 30000 ms plus the RTO of 500 ms.
		REQUIRE(f.Timer("sctp-heartbeat-interval")->GetBaseTimeoutMs() == 30500);
	}

	SECTION("not established: nothing sent, no timeout")
	{
		Fixture f;

		// The handler was made while the association was established, so its interval timer runs;
		// the state is looked at again when the timer expires.
		f.context.associationEstablished = false;
		f.Timer("sctp-heartbeat-interval")->TriggerExpire();

		REQUIRE(!f.listener.HasSentPackets());
		REQUIRE(!f.Timer("sctp-heartbeat-timeout")->IsRunning());
	}

	SECTION("malformed HEARTBEAT ACKs are reported and give no sample")
	{
		struct Row
		{
			std::vector<uint8_t> info;
			bool withParameter;
			const char* error;
		};

		// The handler's own info is 8 bytes long, so the 10 bytes of the last row have the wrong
		// length.
		const std::vector<Row> rows{
			{ {}, false, "ignoring HEARTBEAT-ACK chunk without Heartbeat Info parameter" },
			{ {}, true, "ignoring Heartbeat Info parameter without info field" },
			{ std::vector<uint8_t>(10, 1), true, "ignoring Heartbeat Info parameter with wrong length" },
		};

		for (const auto& row : rows)
		{
			Fixture f;
			auto* timeout = f.Timer("sctp-heartbeat-timeout");

			f.Timer("sctp-heartbeat-interval")->TriggerExpire();
			REQUIRE(timeout->IsRunning());

			f.Handle<HeartbeatAckChunk>(f.MakeChunkPacket<HeartbeatAckChunk>(row.info, row.withParameter));

			// Even a malformed ACK ends the wait, so no timeout error follows, but it does not
			// clear the errors counted so far.
			REQUIRE(!timeout->IsRunning());
			REQUIRE(f.listener.HasErrored());
			REQUIRE(f.listener.GetErroredErrorKind() == RTC::SCTP::Types::ErrorKind::PARSE_FAILED);
			REQUIRE(f.listener.GetErroredErrorMessage() == row.error);
			REQUIRE(f.context.GetRttSamples().empty());
			REQUIRE(f.context.GetClearTxErrorCounterCallCount() == 0);
		}
	}

	SECTION("a missing answer counts one error and the timeout does not run again")
	{
		Fixture f;
		auto* timeout = f.Timer("sctp-heartbeat-timeout");

		f.Timer("sctp-heartbeat-interval")->TriggerExpire();
		f.nowMs += 500;
		REQUIRE(timeout->EvaluateHasExpired());

		REQUIRE(f.context.GetTxErrorCount() == 1);
		REQUIRE(f.context.GetLastTxErrorReason() == "hearbeat timeout");
		REQUIRE(!timeout->IsRunning());
	}

	// One HEARTBEAT in flight at a time (RFC 9260 section 8.3): with the RTO
	// (40 s) longer than the interval (30 s), an expiry of the interval while
	// the HEARTBEAT is unanswered sends nothing and leaves its timeout alone,
	// so that the timeout expires and counts its error; restarting it at
	// every interval would put that expiry off for good.
	SECTION("an interval expiry with a HEARTBEAT unanswered sends nothing and leaves its timeout running")
	{
		Fixture f;
		auto* interval = f.Timer("sctp-heartbeat-interval");
		auto* timeout  = f.Timer("sctp-heartbeat-timeout");

		// Set after the handler was made and still effective, as the RTO is read when a HEARTBEAT
		// goes out.
		f.context.defaultRtoMs = 40000;

		f.nowMs += 30000;
		REQUIRE(interval->EvaluateHasExpired());
		HeartbeatInfoOf(f.TakeSentPacket());

		// The clock started at 1000, so the HEARTBEAT left at 31000 and its timeout is due at
		// 71000. The interval expires again at 61000, which must not move that time, and the
		// timeout is then reached 10000 ms later.
		const uint64_t timeoutDueMs = timeout->GetNextExpirationMs();

		REQUIRE(timeoutDueMs == f.nowMs + 40000);

		f.nowMs += 30000;
		REQUIRE(interval->EvaluateHasExpired());

		REQUIRE(!f.listener.HasSentPackets());
		REQUIRE(timeout->IsRunning());
		REQUIRE(timeout->GetNextExpirationMs() == timeoutDueMs);
		REQUIRE(f.context.GetIncrementTxErrorCounterCallCount() == 0);

		f.nowMs += 10000;
		REQUIRE(timeout->EvaluateHasExpired());

		REQUIRE(f.context.GetTxErrorCount() == 1);
		REQUIRE(f.context.GetLastTxErrorReason() == "hearbeat timeout");
		REQUIRE(!timeout->IsRunning());

		// The next expiry, with none in flight, sends one and times it anew.
		f.nowMs += 20000;
		// The interval timer kept its own pace through the timeout: the skipped expiry was at
		// 61000, so this one is at 91000.
		REQUIRE(interval->EvaluateHasExpired());

		const auto info = HeartbeatInfoOf(f.TakeSentPacket());

		// The info starts with the time of sending, which is what turns its echo into an RTT
		// sample.
		REQUIRE(Utils::Byte::Get8Bytes(info.data(), 0) == f.nowMs);
		REQUIRE(timeout->IsRunning());
		REQUIRE(timeout->GetNextExpirationMs() == f.nowMs + 40000);
		REQUIRE(f.context.GetTxErrorCount() == 1);
	}

	SECTION("an ACK after a skipped interval expiry, within its RTO, stops the timeout and clears errors")
	{
		Fixture f;
		auto* interval = f.Timer("sctp-heartbeat-interval");
		auto* timeout  = f.Timer("sctp-heartbeat-timeout");

		f.context.defaultRtoMs = 40000;

		f.nowMs += 30000;
		REQUIRE(interval->EvaluateHasExpired());

		const auto info = HeartbeatInfoOf(f.TakeSentPacket());

		f.nowMs += 30000;
		REQUIRE(interval->EvaluateHasExpired());
		REQUIRE(!f.listener.HasSentPackets());

		// The ACK comes at 66000 for the HEARTBEAT sent at 31000: a sample of 35000 ms, still
		// inside the RTO of 40000. The skipped expiry at 61000 must not count as a time of
		// sending.
		f.nowMs += 5000;
		f.Handle<HeartbeatAckChunk>(f.MakeChunkPacket<HeartbeatAckChunk>(info));

		REQUIRE(!timeout->IsRunning());
		REQUIRE(f.context.GetRttSamples() == std::vector<uint64_t>{ 35000 });
		REQUIRE(f.context.GetClearTxErrorCounterCallCount() == 1);
		REQUIRE(f.context.GetIncrementTxErrorCounterCallCount() == 0);

		// 66000 + 25000 = 91000, the next expiry after 61000. The ACK ended the wait, so a
		// HEARTBEAT goes out again.
		f.nowMs += 25000;
		REQUIRE(interval->EvaluateHasExpired());
		HeartbeatInfoOf(f.TakeSentPacket());
		REQUIRE(timeout->IsRunning());
	}

	SECTION("a HEARTBEAT is echoed byte for byte")
	{
		Fixture f;
		// Five bytes, unlike the 8 the handler puts in its own: the peer's info is echoed at any
		// such length and not checked against our format.
		const std::vector<uint8_t> info{ 9, 8, 7, 6, 5 };

		f.Handle<HeartbeatRequestChunk>(f.MakeChunkPacket<HeartbeatRequestChunk>(info));

		const auto bytes = f.TakeSentPacket();
		std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Parse(bytes.data(), bytes.size()));
		const auto* ack = packet->GetFirstChunkOfType<HeartbeatAckChunk>();

		REQUIRE(ack);

		const auto* parameter = ack->GetFirstParameterOfType<HeartbeatInfoParameter>();

		REQUIRE(std::vector<uint8_t>(parameter->GetInfo(), parameter->GetInfo() + parameter->GetInfoLength()) == info);
	}
}
