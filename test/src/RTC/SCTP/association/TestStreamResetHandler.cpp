#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/association/StreamResetHandler.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/rx/DataTracker.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "associationHarness.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/SCTP/IdleBackoffTimerListener.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include "mocks/RTC/SCTP/MockTransmissionControlBlockContext.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using RTC::SCTP::IncomingSsnResetRequestParameter;
using RTC::SCTP::OutgoingSsnResetRequestParameter;
using RTC::SCTP::ReConfigChunk;
using RTC::SCTP::ReconfigurationResponseParameter;
using Result = ReconfigurationResponseParameter::Result;
using State  = RTC::SCTP::OutstandingData::State;

namespace
{
	class IdleRetransmissionQueueListener : public RTC::SCTP::RetransmissionQueue::Listener
	{
	public:
		void OnRetransmissionQueueNewRttMs(uint64_t /*rttMs*/) override
		{
		}
		void OnRetransmissionQueueClearRetransmissionCounter() override
		{
		}
	};

	// A RE-CONFIG chunk built in a buffer of its own.
	class ReConfig
	{
	public:
		ReConfig() : buffer(1191, 0), chunk(ReConfigChunk::Factory(buffer.data(), buffer.size()))
		{
		}

		ReConfig& Outgoing(uint32_t reqSeqNbr, uint32_t senderLastAssignedTsn, std::vector<uint16_t> streams)
		{
			auto* parameter = this->chunk->BuildParameterInPlace<OutgoingSsnResetRequestParameter>();

			parameter->SetReconfigurationRequestSequenceNumber(reqSeqNbr);
			parameter->SetReconfigurationResponseSequenceNumber(10);
			parameter->SetSenderLastAssignedTsn(senderLastAssignedTsn);

			for (const auto streamId : streams)
			{
				parameter->AddStreamId(streamId);
			}

			parameter->Consolidate();

			return *this;
		}
		ReConfig& Incoming(uint32_t reqSeqNbr, std::vector<uint16_t> streams)
		{
			auto* parameter = this->chunk->BuildParameterInPlace<IncomingSsnResetRequestParameter>();

			parameter->SetReconfigurationRequestSequenceNumber(reqSeqNbr);

			for (const auto streamId : streams)
			{
				parameter->AddStreamId(streamId);
			}

			parameter->Consolidate();

			return *this;
		}
		ReConfig& Response(uint32_t responseSeqNbr, uint32_t result)
		{
			auto* parameter = this->chunk->BuildParameterInPlace<ReconfigurationResponseParameter>();

			parameter->SetReconfigurationResponseSequenceNumber(responseSeqNbr);
			parameter->SetResult(static_cast<Result>(result));
			parameter->Consolidate();

			return *this;
		}
		// Built alone, outside any packet: nothing to consolidate into.
		const ReConfigChunk* Get()
		{
			return this->chunk.get();
		}

	private:
		std::vector<uint8_t> buffer;
		std::unique_ptr<ReConfigChunk> chunk;
	};

	struct Fixture
	{
		// With I-DATA (RFC 8260) when `messageInterleaving`; partly reliable.
		explicit Fixture(bool messageInterleaving = false)
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

			options.listener      = &this->timerListener;
			options.label         = "sctp-delayed-ack";
			options.baseTimeoutMs = 500;
			this->delayedAckTimer.reset(this->shared.CreateBackoffTimer(options));
			options.label                 = "sctp-t3-rtx";
			options.useExponentialBackoff = true;
			this->t3RtxTimer.reset(this->shared.CreateBackoffTimer(options));

			this->sendQueue = std::make_unique<RTC::SCTP::RoundRobinSendQueue>(
			  this->associationListener,
			  this->sctpOptions.mtu,
			  this->sctpOptions.defaultStreamPriority,
			  this->sctpOptions.defaultBufferedAmountLowThreshold,
			  this->sctpOptions.totalBufferedAmountLowThreshold);
			this->sendQueue->EnableMessageInterleaving(messageInterleaving);
			this->dataTracker = std::make_unique<RTC::SCTP::DataTracker>(this->delayedAckTimer.get(), 0);
			this->reassemblyQueue =
			  std::make_unique<RTC::SCTP::ReassemblyQueue>(this->sctpOptions.maxReceiverWindowSize, messageInterleaving);
			this->retransmissionQueue = std::make_unique<RTC::SCTP::RetransmissionQueue>(
			  &this->retransmissionQueueListener,
			  this->associationListener,
			  0,
			  131072,
			  *this->sendQueue,
			  this->t3RtxTimer.get(),
			  this->sctpOptions,
			  true,
			  messageInterleaving);
			this->handler = std::make_unique<RTC::SCTP::StreamResetHandler>(
			  this->deferrer,
			  &this->shared,
			  &this->tcbContext,
			  this->dataTracker.get(),
			  this->reassemblyQueue.get(),
			  this->retransmissionQueue.get(),
			  this->sctpOptions.maxRtoMs);
			this->tcbContext.defaultRtoMs = 250;
		}

		void Receive(const ReConfigChunk* chunk)
		{
			RTC::SCTP::AssociationListenerDeferrer::ScopedDeferrer scope(this->deferrer);

			this->handler->HandleReceivedReConfigChunk(chunk);
		}

		// Sends our request for the streams; returns its stream ids and number.
		std::pair<std::vector<uint16_t>, uint32_t> SendRequest()
		{
			REQUIRE(this->handler->ShouldSendStreamResetRequest());

			auto packet = this->tcbContext.CreatePacket();

			this->handler->AddStreamResetRequest(packet.get());

			const auto* chunk     = packet->GetFirstChunkOfType<ReConfigChunk>();
			const auto* parameter = chunk->GetFirstParameterOfType<OutgoingSsnResetRequestParameter>();

			REQUIRE(parameter);
			REQUIRE(
			  parameter->GetReconfigurationResponseSequenceNumber() ==
			  parameter->GetReconfigurationRequestSequenceNumber());

			return { parameter->GetStreamIds(), parameter->GetReconfigurationRequestSequenceNumber() };
		}

		// A message of one fragment on the stream, handed out: its TSN is
		// outstanding.
		void SendData(uint16_t streamId)
		{
			this->sendQueue->AddMessage(this->nowMs, RTC::SCTP::Message(streamId, 51, std::vector<uint8_t>(10, 1)), {});
			REQUIRE(this->retransmissionQueue->GetChunksToSend(this->nowMs, 1000).size() == 1);
		}

		// The peer acknowledges every TSN up to the given one.
		void Ack(uint32_t cumulativeTsnAck)
		{
			ReceiveSack(cumulativeTsnAck, {}, {});
		}

		// A valid SACK with gap blocks and duplicate TSNs, taken as the
		// association takes it: by the retransmission queue, then the handler.
		void ReceiveSack(
		  uint32_t cumulativeTsnAck,
		  std::vector<std::pair<uint16_t, uint16_t>> blocks,
		  std::vector<uint32_t> duplicateTsns)
		{
			uint8_t buffer[256];
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));
			auto* sack = packet->BuildChunkInPlace<RTC::SCTP::SackChunk>();

			sack->SetCumulativeTsnAck(cumulativeTsnAck);
			sack->SetAdvertisedReceiverWindowCredit(131072);

			for (const auto& [start, end] : blocks)
			{
				sack->AddAckBlock(start, end);
			}

			for (const auto tsn : duplicateTsns)
			{
				sack->AddDuplicateTsn(tsn);
			}

			sack->Consolidate();

			REQUIRE(this->retransmissionQueue->HandleReceivedSackChunk(this->nowMs, sack));
			this->handler->OnSackReceived(sack, this->nowMs);
		}

		// A message of one fragment on the stream that may not be sent again,
		// handed out.
		void SendDataOnce(uint16_t streamId)
		{
			RTC::SCTP::SendMessageOptions once;

			once.maxRetransmissions = 0u;
			this->sendQueue->AddMessage(this->nowMs, RTC::SCTP::Message(streamId, 51, std::vector<uint8_t>(10, 3)), once);
			REQUIRE(this->retransmissionQueue->GetChunksToSend(this->nowMs, 1000).size() == 1);
		}

		// Our one request in the packet sent since the last call.
		const OutgoingSsnResetRequestParameter* TakeRequest()
		{
			REQUIRE(this->associationListener.CountSentPackets() == 1);

			this->lastSent = this->associationListener.ConsumeFirstSentPacket();
			this->lastSentPacket.reset(RTC::SCTP::Packet::Parse(this->lastSent.data(), this->lastSent.size()));

			return this->lastSentPacket->GetFirstChunkOfType<ReConfigChunk>()
			  ->GetFirstParameterOfType<OutgoingSsnResetRequestParameter>();
		}

		// The responses of the one packet sent since the last call.
		std::vector<std::pair<uint32_t, Result>> TakeResponses()
		{
			REQUIRE(this->associationListener.CountSentPackets() == 1);

			const auto bytes = this->associationListener.ConsumeFirstSentPacket();
			std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Parse(bytes.data(), bytes.size()));
			const auto* chunk = packet->GetFirstChunkOfType<ReConfigChunk>();
			std::vector<std::pair<uint32_t, Result>> responses;

			for (auto it = chunk->ParametersBegin(); it != chunk->ParametersEnd(); ++it)
			{
				const auto* response = static_cast<const ReconfigurationResponseParameter*>(*it);

				responses.emplace_back(response->GetReconfigurationResponseSequenceNumber(), response->GetResult());
			}

			return responses;
		}

		uint64_t nowMs{ 10000 };
		RTC::SCTP::SctpOptions sctpOptions;
		mocks::RTC::SCTP::IdleBackoffTimerListener timerListener;
		IdleRetransmissionQueueListener retransmissionQueueListener;
		mocks::RTC::SCTP::MockAssociationListener associationListener;
		RTC::SCTP::AssociationListenerDeferrer deferrer{ &associationListener };
		mocks::MockShared shared{ [this]() { return this->nowMs; } };
		mocks::RTC::SCTP::MockTransmissionControlBlockContext tcbContext{ associationListener, sctpOptions };
		std::unique_ptr<BackoffTimerHandleInterface> delayedAckTimer;
		std::unique_ptr<BackoffTimerHandleInterface> t3RtxTimer;
		std::unique_ptr<RTC::SCTP::RoundRobinSendQueue> sendQueue;
		std::unique_ptr<RTC::SCTP::DataTracker> dataTracker;
		std::unique_ptr<RTC::SCTP::ReassemblyQueue> reassemblyQueue;
		std::unique_ptr<RTC::SCTP::RetransmissionQueue> retransmissionQueue;
		std::unique_ptr<RTC::SCTP::StreamResetHandler> handler;
		std::vector<uint8_t> lastSent;
		std::unique_ptr<RTC::SCTP::Packet> lastSentPacket;
	};
} // namespace

SCENARIO("SCTP stream reset handler", "[sctp][streamresethandler]")
{
	Fixture f;

	SECTION("invalid parameter sets are reported and not answered")
	{
		for (const int variant : { 0, 1, 2 })
		{
			Fixture g;
			ReConfig chunk;

			if (variant == 1)
			{
				chunk.Outgoing(1, 0, { 1 }).Outgoing(2, 0, { 2 });
			}
			else if (variant == 2)
			{
				chunk.Incoming(0, {}).Incoming(1, {}).Incoming(2, {});
			}

			g.Receive(chunk.Get());
			REQUIRE(g.associationListener.HasErrored());
			REQUIRE(g.associationListener.GetErroredErrorMessage() == "invalid RE-CONFIG command received");
			REQUIRE(!g.associationListener.HasSentPackets());
		}
	}

	SECTION("one request carries every stream ready; numbering starts at the local initial TSN")
	{
		const uint16_t streams[]{ 42, 40, 44, 41, 43 };

		f.handler->ResetStreams(streams);

		auto [ids, reqSeqNbr] = f.SendRequest();

		std::sort(ids.begin(), ids.end());
		REQUIRE(ids == std::vector<uint16_t>{ 40, 41, 42, 43, 44 });
		REQUIRE(reqSeqNbr == 0);
		REQUIRE(!f.handler->ShouldSendStreamResetRequest());
		REQUIRE(f.shared.GetBackoffTimer("sctp-re-config")->IsRunning());
		REQUIRE(f.shared.GetBackoffTimer("sctp-re-config")->GetBaseTimeoutMs() == 250);
	}

	SECTION("a success commits, a failure rolls back, another number changes nothing")
	{
		struct Row
		{
			uint32_t result;
			bool performed;
		};

		for (const Row row : { Row{ 1, true }, Row{ 0, true }, Row{ 2, false }, Row{ 5, false } })
		{
			Fixture g;
			const uint16_t streams[]{ 42 };

			g.handler->ResetStreams(streams);

			const auto [ids, reqSeqNbr] = g.SendRequest();

			g.Receive(ReConfig().Response(reqSeqNbr + 1, 1).Get());
			REQUIRE(g.handler->HasCurrentRequest());
			REQUIRE(g.shared.GetBackoffTimer("sctp-re-config")->IsRunning());

			g.Receive(ReConfig().Response(reqSeqNbr, row.result).Get());
			REQUIRE(!g.handler->HasCurrentRequest());
			REQUIRE(!g.shared.GetBackoffTimer("sctp-re-config")->IsRunning());
			REQUIRE(g.associationListener.HasStreamsResetPerformedForStreamId(42) == row.performed);
			REQUIRE(g.associationListener.HasStreamsResetFailedForStreamId(42) == !row.performed);
			// A response is never answered.
			REQUIRE(!g.associationListener.HasSentPackets());
		}
	}

	SECTION("the peer's Incoming SSN Reset Request is answered SUCCESS_NOTHING_TO_DO")
	{
		f.Receive(ReConfig().Incoming(0, { 1 }).Get());
		REQUIRE(f.TakeResponses() == std::vector<std::pair<uint32_t, Result>>{ { 0, Result::SUCCESS_NOTHING_TO_DO } });
	}

	SECTION("the peer's Outgoing SSN Reset Request: performed, retransmitted, bad numbers")
	{
		// Nothing sent before the reset (the peer's initial TSN is 0): covered.
		constexpr uint32_t NothingSent{ 0xFFFFFFFF };

		f.Receive(ReConfig().Outgoing(0, NothingSent, { 7 }).Get());
		REQUIRE(f.TakeResponses() == std::vector<std::pair<uint32_t, Result>>{ { 0, Result::SUCCESS_PERFORMED } });
		REQUIRE(f.associationListener.HasInboundStreamsResetForStreamId(7));

		f.Receive(ReConfig().Outgoing(0, NothingSent, { 8 }).Get());
		REQUIRE(f.TakeResponses() == std::vector<std::pair<uint32_t, Result>>{ { 0, Result::SUCCESS_PERFORMED } });
		REQUIRE(!f.associationListener.HasInboundStreamsResetForStreamId(8));

		for (const uint32_t bad : { 2u, 0xFFFFFFFFu })
		{
			f.Receive(ReConfig().Outgoing(bad, NothingSent, { 9 }).Get());
			REQUIRE(
			  f.TakeResponses() == std::vector<std::pair<uint32_t, Result>>{ { bad, Result::ERROR_BAD_SEQUENCE_NUMBER } });
		}

		f.Receive(ReConfig().Outgoing(1, NothingSent, { 9 }).Get());
		REQUIRE(f.TakeResponses() == std::vector<std::pair<uint32_t, Result>>{ { 1, Result::SUCCESS_PERFORMED } });
	}

	SECTION("a reset waiting for earlier data is answered IN_PROGRESS, then performed")
	{
		// Our ack point is TSN 4294967295 (peer initial TSN 0); the peer's last
		// TSN before the reset is 1.
		f.Receive(ReConfig().Outgoing(0, 1, { 7 }).Get());
		REQUIRE(f.TakeResponses() == std::vector<std::pair<uint32_t, Result>>{ { 0, Result::IN_PROGRESS } });
		REQUIRE(f.reassemblyQueue->IsDeferringReset());
		REQUIRE(!f.associationListener.HasInboundStreamsResetForStreamId(7));

		f.dataTracker->Observe(0);
		f.dataTracker->Observe(1);

		f.Receive(ReConfig().Outgoing(0, 1, { 7 }).Get());
		REQUIRE(f.TakeResponses() == std::vector<std::pair<uint32_t, Result>>{ { 0, Result::SUCCESS_PERFORMED } });
		REQUIRE(!f.reassemblyQueue->IsDeferringReset());
		REQUIRE(f.associationListener.HasInboundStreamsResetForStreamId(7));
	}

	SECTION("a request waits until everything in flight is acknowledged; no new TSN is assigned meanwhile")
	{
		const uint16_t streams[]{ 42 };
		auto* timer = f.shared.GetBackoffTimer("sctp-re-config");

		// TSN 0 on the stream being reset, TSN 1 on another one: both in
		// flight when the reset is asked.
		f.SendData(42);
		f.SendData(7);
		f.handler->ResetStreams(streams);
		REQUIRE(!f.handler->ShouldSendStreamResetRequest());

		// Handed in meanwhile: held, on every stream, so that the wait ends.
		f.sendQueue->AddMessage(f.nowMs, RTC::SCTP::Message(7, 51, std::vector<uint8_t>(10, 2)), {});
		REQUIRE(f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000).empty());

		// Only part of it acknowledged: still waiting.
		f.Ack(0);
		REQUIRE(!f.handler->ShouldSendStreamResetRequest());
		REQUIRE(f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000).empty());
		REQUIRE(!timer->IsRunning());

		f.Ack(1);
		REQUIRE(f.handler->ShouldSendStreamResetRequest());

		auto packet = f.tcbContext.CreatePacket();

		f.handler->AddStreamResetRequest(packet.get());

		const auto* request =
		  packet->GetFirstChunkOfType<ReConfigChunk>()->GetFirstParameterOfType<OutgoingSsnResetRequestParameter>();

		// The peer has every TSN up to the one the request names.
		REQUIRE(request->GetSenderLastAssignedTsn() == 1);
		REQUIRE(request->GetStreamIds() == std::vector<uint16_t>{ 42 });

		// Sent: the other stream goes on while the answer is awaited.
		const auto chunks = f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000);

		REQUIRE(chunks.size() == 1);
		REQUIRE(chunks.front().first == 2);
		REQUIRE(chunks.front().second.GetStreamId() == 7);
	}

	SECTION("a stream still sending a started message goes on until it drains; others wait with it")
	{
		const uint16_t streams[]{ 42 };

		// Three fragments; the first leaves before the reset is asked.
		f.sendQueue->AddMessage(f.nowMs, RTC::SCTP::Message(42, 51, std::vector<uint8_t>(2400, 1)), {});
		REQUIRE(f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000).size() == 1);
		f.sendQueue->AddMessage(f.nowMs, RTC::SCTP::Message(7, 51, std::vector<uint8_t>(10, 2)), {});
		f.handler->ResetStreams(streams);

		std::vector<uint16_t> sentStreamIds;

		for (int round{ 0 }; round < 4; ++round)
		{
			for (const auto& [tsn, data] : f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000))
			{
				sentStreamIds.push_back(data.GetStreamId());
			}
		}

		// The started message ends; nothing follows it until the request.
		REQUIRE(std::count(sentStreamIds.begin(), sentStreamIds.end(), 42) == 2);
		REQUIRE(sentStreamIds.back() == 42);
		REQUIRE(!f.handler->ShouldSendStreamResetRequest());

		const auto lastTsn = f.retransmissionQueue->GetNextTsn().Wrap() - 1;

		f.Ack(lastTsn);

		const auto [ids, reqSeqNbr] = f.SendRequest();

		REQUIRE(ids == std::vector<uint16_t>{ 42 });
	}

	SECTION("behind a request in flight nothing is held; the wait for the next one begins at the answer")
	{
		const uint16_t first[]{ 42 };
		const uint16_t second[]{ 43 };
		const auto sendOnStream7 = [&f]()
		{
			f.sendQueue->AddMessage(f.nowMs, RTC::SCTP::Message(7, 51, std::vector<uint8_t>(10, 2)), {});

			return f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000);
		};

		f.handler->ResetStreams(first);

		const auto [ids, reqSeqNbr] = f.SendRequest();

		// Stream 43 is ready while 42's request is unanswered: it waits for
		// that answer, and the other streams go on meanwhile, however long
		// the answer takes.
		f.SendData(7);
		f.handler->ResetStreams(second);
		REQUIRE(!f.handler->HoldsNewData());
		REQUIRE(!f.handler->ShouldSendStreamResetRequest());
		REQUIRE(sendOnStream7().size() == 1);

		f.Receive(ReConfig().Response(reqSeqNbr, 6).Get());
		REQUIRE(!f.handler->HoldsNewData());
		REQUIRE(sendOnStream7().size() == 1);

		// Answered: 43 now waits for TSNs 0 to 2, and new data is held until
		// its request leaves.
		f.Receive(ReConfig().Response(reqSeqNbr, 1).Get());
		REQUIRE(f.handler->HoldsNewData());
		REQUIRE(!f.handler->ShouldSendStreamResetRequest());
		REQUIRE(sendOnStream7().empty());

		f.Ack(2);

		const auto [nextIds, nextReqSeqNbr] = f.SendRequest();

		REQUIRE(nextIds == std::vector<uint16_t>{ 43 });
		REQUIRE(nextReqSeqNbr == reqSeqNbr + 1);
		REQUIRE(!f.handler->HoldsNewData());
		REQUIRE(f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000).size() == 1);
	}

	SECTION("a stream finishing its message joins another stream's reset request; with DATA the rest wait meanwhile, with I-DATA until its end")
	{
		struct Row
		{
			const char* what;
			bool interleaving;
			// Streams sent before the request, and right after it.
			std::vector<uint16_t> beforeRequest;
			std::vector<uint16_t> afterRequest;
		};

		for (const auto& row : { Row{ "DATA", false, { 42, 42 }, { 7 } }, Row{ "I-DATA", true, { 7, 42, 42 }, {} } })
		{
			INFO(row.what);

			Fixture g(row.interleaving);
			const uint16_t finishing[]{ 42 };
			const uint16_t idle[]{ 12 };

			// Three fragments; the first leaves before the resets are asked.
			g.sendQueue->AddMessage(g.nowMs, RTC::SCTP::Message(42, 51, std::vector<uint8_t>(2400, 1)), {});
			REQUIRE(g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000).size() == 1);
			g.sendQueue->AddMessage(g.nowMs, RTC::SCTP::Message(7, 51, std::vector<uint8_t>(10, 2)), {});
			g.handler->ResetStreams(finishing);
			g.handler->ResetStreams(idle);

			// Stream 12 is ready, 42 still has its message to finish.
			REQUIRE(g.handler->HoldsNewData() == !row.interleaving);

			// Nothing outstanding, but the request waits for stream 42.
			g.Ack(0);
			REQUIRE(!g.handler->ShouldSendStreamResetRequest());

			std::vector<uint16_t> sentStreamIds;
			bool finished{ false };

			for (int round{ 0 }; round < 4; ++round)
			{
				for (const auto& [tsn, data] : g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000))
				{
					sentStreamIds.push_back(data.GetStreamId());
					finished = finished || (data.GetStreamId() == 42 && data.IsEnd());
				}

				// With I-DATA the hold begins once stream 42's end fragment is
				// produced.
				INFO("round " << round);
				REQUIRE(g.handler->HoldsNewData() == (!row.interleaving || finished));
			}

			REQUIRE(finished);
			REQUIRE(sentStreamIds == row.beforeRequest);
			REQUIRE(!g.handler->ShouldSendStreamResetRequest());

			g.Ack(g.retransmissionQueue->GetNextTsn().Wrap() - 1);

			// One request for both.
			const auto [ids, reqSeqNbr] = g.SendRequest();

			REQUIRE(ids == std::vector<uint16_t>{ 12, 42 });

			std::vector<uint16_t> afterRequest;

			for (const auto& [tsn, data] : g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000))
			{
				afterRequest.push_back(data.GetStreamId());
			}

			REQUIRE(afterRequest == row.afterRequest);
		}
	}

	SECTION("during the wait the newest chunk in flight goes again to ask for the SACK, and the probe timer asks again")
	{
		auto* timer = f.shared.GetBackoffTimer("sctp-re-config");
		const uint16_t streams[]{ 42 };

		f.tcbContext.defaultRtoMs  = 250;
		f.tcbContext.smoothedRttMs = 30;

		// TSNs 0 and 1 in flight; TSN 2 may not be sent again.
		RTC::SCTP::SendMessageOptions once;

		once.maxRetransmissions = 0u;

		f.SendData(42);
		f.SendData(7);
		f.sendQueue->AddMessage(f.nowMs, RTC::SCTP::Message(7, 51, std::vector<uint8_t>(10, 3)), once);
		REQUIRE(f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000).size() == 1);

		// Not waiting: nothing is asked.
		f.handler->MayAskForSackWhileHolding(f.nowMs);
		REQUIRE(!timer->IsRunning());

		f.handler->ResetStreams(streams);
		f.handler->MayAskForSackWhileHolding(f.nowMs);

		// Two round trips of 30 ms.
		REQUIRE(timer->IsRunning());
		REQUIRE(timer->GetNextExpirationMs() - f.nowMs == 60u);

		const auto copy = f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000);

		REQUIRE(copy.size() == 1);
		REQUIRE(copy.front().first == 1u);
		REQUIRE(f.retransmissionQueue->GetRtxPacketsCount() == 1u);

		// Asked: no second copy while the answer is awaited.
		f.handler->MayAskForSackWhileHolding(f.nowMs);
		f.handler->OnImmediateSackAsked();
		REQUIRE(f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000).empty());
		REQUIRE(timer->GetNextExpirationMs() - f.nowMs == 60u);

		// New data acknowledged: the timer counts from now.
		f.nowMs += 20u;
		f.Ack(0);
		f.handler->OnNewDataAcked();
		REQUIRE(timer->GetNextExpirationMs() - f.nowMs == 60u);

		// No answer: asked again, with everything due sent, backed off.
		f.nowMs += 60u;
		timer->TriggerExpire();
		REQUIRE(f.tcbContext.sendBufferedPacketsCallCount == 1u);
		REQUIRE(timer->GetNextExpirationMs() - f.nowMs == 120u);

		const auto again = f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000);

		REQUIRE(again.size() == 1);
		REQUIRE(again.front().first == 1u);
		REQUIRE(f.retransmissionQueue->GetRtxPacketsCount() == 2u);
		// The wait counts no error, and a chunk that may go asks: TSN 2, which
		// may not, is not given up.
		REQUIRE(f.tcbContext.GetTxErrorCount() == 0u);
		REQUIRE(f.retransmissionQueue->GetChunkStatesForTesting().back() == std::make_pair(2u, State::IN_FLIGHT));
		REQUIRE(!f.retransmissionQueue->ShouldSendForwardTsn(f.nowMs));

		// Once all is acknowledged the request leaves, and the timer is its
		// retransmission timer.
		f.Ack(2);
		f.SendRequest();
		REQUIRE(timer->GetNextExpirationMs() - f.nowMs == 250u);
	}

	SECTION("when no chunk in flight may go again the probe gives them up: their FORWARD-TSN draws the SACK, and the request leaves")
	{
		using Skipped = RTC::SCTP::AnyForwardTsnChunk::SkippedStream;

		struct Row
		{
			const char* what;
			bool interleaving;
			// Else no retransmission allowed.
			bool lifetime;
			Skipped skipped;
		};

		for (const auto& row : { Row{ "DATA, no retransmission allowed", false, false, Skipped(7, 0) },
		                         Row{ "DATA, its lifetime ended", false, true, Skipped(7, 0) },
		                         Row{ "I-DATA, no retransmission allowed", true, false, Skipped(false, 7, 0) } })
		{
			INFO(row.what);

			Fixture g(row.interleaving);
			auto* timer = g.shared.GetBackoffTimer("sctp-re-config");
			const uint16_t streams[]{ 42 };

			g.tcbContext.smoothedRttMs = 30;

			// TSN 0, the only chunk in flight.
			RTC::SCTP::SendMessageOptions options;

			if (row.lifetime)
			{
				options.lifetimeMs = 50u;
			}
			else
			{
				options.maxRetransmissions = 0u;
			}

			g.sendQueue->AddMessage(g.nowMs, RTC::SCTP::Message(7, 51, std::vector<uint8_t>(10, 1)), options);
			REQUIRE(g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000).size() == 1);

			// Asked later, when nothing may go again to ask for the SACK: the
			// probe timer runs all the same.
			g.nowMs += 60u;
			g.handler->ResetStreams(streams);
			g.handler->MayAskForSackWhileHolding(g.nowMs);
			REQUIRE(timer->IsRunning());
			REQUIRE(g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000).empty());

			const uint64_t cwnd     = g.retransmissionQueue->GetCwnd();
			const uint64_t ssthresh = g.retransmissionQueue->GetSsthresh();

			// What the block sends when asked: a FORWARD-TSN (I-FORWARD-TSN with
			// I-DATA) when due, then DATA.
			std::vector<std::pair<uint32_t, std::vector<Skipped>>> forwardTsns;
			std::vector<uint32_t> dataTsns;

			g.tcbContext.onSendBufferedPackets = [&]()
			{
				if (g.retransmissionQueue->ShouldSendForwardTsn(g.nowMs))
				{
					auto packet = g.tcbContext.CreatePacket();
					const auto& data = g.retransmissionQueue->GetOutstandingData();
					const RTC::SCTP::AnyForwardTsnChunk* chunk =
					  row.interleaving ? static_cast<const RTC::SCTP::AnyForwardTsnChunk*>(data.AddIForwardTsn(packet.get()))
					                   : data.AddForwardTsn(packet.get());

					forwardTsns.emplace_back(chunk->GetNewCumulativeTsn(), chunk->GetSkippedStreams());
				}

				for (const auto& [tsn, data] : g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000))
				{
					dataTsns.push_back(tsn);
				}
			};

			// No answer within two round trips.
			g.nowMs += 60u;
			timer->TriggerExpire();

			REQUIRE(g.tcbContext.sendBufferedPacketsCallCount == 1u);
			REQUIRE(forwardTsns == std::vector<std::pair<uint32_t, std::vector<Skipped>>>{ { 0u, { row.skipped } } });
			REQUIRE(dataTsns.empty());
			REQUIRE(g.retransmissionQueue->GetChunkStatesForTesting().back() == std::make_pair(0u, State::ABANDONED));

			// Nothing says the path is congested, and the wait counts no error.
			REQUIRE(g.retransmissionQueue->GetCwnd() == cwnd);
			REQUIRE(g.retransmissionQueue->GetSsthresh() == ssthresh);
			REQUIRE(g.tcbContext.GetTxErrorCount() == 0u);
			REQUIRE(timer->IsRunning());

			// The peer takes it and acknowledges TSN 0: the wait is over.
			g.Ack(0);

			const auto [ids, reqSeqNbr] = g.SendRequest();

			REQUIRE(ids == std::vector<uint16_t>{ 42 });
		}
	}

	SECTION("a SACK that reports the copy as a duplicate gives up at once what was sent before the copy and may not go again")
	{
		using Skipped = RTC::SCTP::AnyForwardTsnChunk::SkippedStream;

		// TSN 0 went and was acknowledged (a copy of it may still arrive). In
		// flight: 1 (stream 7, reliable), 2 (stream 9) and 3 (the first of
		// three fragments of a stream-42 message), neither of which may go
		// again. Stream 12 is then reset: the wait begins, and 1, the newest
		// that may go again, is sent once more to ask; the next TSN is then
		// 4. Stream 42 is reset right after, and sends its second fragment
		// (4): with DATA during the wait, with I-DATA the wait is over until
		// the message's end is sent.
		struct Row
		{
			const char* what;
			bool interleaving;
			uint32_t cumulativeTsnAck;
			std::vector<uint32_t> duplicateTsns;
			// From the cumulative TSN ack up; 5 is the placeholder of the
			// stream-42 message's end, still in the send queue.
			std::vector<std::pair<uint32_t, State>> after;
			std::optional<std::pair<uint32_t, std::vector<Skipped>>> forwardTsn;
		};

		const std::vector<Row> rows{
			{ "DATA, the copy reported: 2 and the stream-42 message are given up",
			  false,
			  1u,
			  { 1u },
			  { { 1, State::ACKED },
			    { 2, State::ABANDONED },
			    { 3, State::ABANDONED },
			    { 4, State::ABANDONED },
			    { 5, State::ABANDONED } },
			  std::make_pair(5u, std::vector<Skipped>{ Skipped(9, 0), Skipped(42, 0) }) },
			{ "DATA, another TSN reported",
			  false,
			  1u,
			  { 0u },
			  { { 1, State::ACKED }, { 2, State::IN_FLIGHT }, { 3, State::IN_FLIGHT }, { 4, State::IN_FLIGHT } },
			  std::nullopt },
			{ "DATA, no duplicate reported",
			  false,
			  1u,
			  {},
			  { { 1, State::ACKED }, { 2, State::IN_FLIGHT }, { 3, State::IN_FLIGHT }, { 4, State::IN_FLIGHT } },
			  std::nullopt },
			{ "DATA, the copy reported with all sent before it acknowledged: 4, sent after the copy, is left",
			  false,
			  3u,
			  { 1u },
			  { { 3, State::ACKED }, { 4, State::IN_FLIGHT } },
			  std::nullopt },
			{ "I-DATA, the copy reported after the wait ended",
			  true,
			  1u,
			  { 1u },
			  { { 1, State::ACKED }, { 2, State::IN_FLIGHT }, { 3, State::IN_FLIGHT }, { 4, State::IN_FLIGHT } },
			  std::nullopt },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			Fixture g(row.interleaving);
			const uint16_t idle[]{ 12 };
			const uint16_t finishing[]{ 42 };

			g.SendData(7);
			g.Ack(0);
			g.SendData(7);
			g.SendDataOnce(9);

			RTC::SCTP::SendMessageOptions once;

			once.maxRetransmissions = 0u;
			g.sendQueue->AddMessage(g.nowMs, RTC::SCTP::Message(42, 51, std::vector<uint8_t>(2400, 4)), once);
			REQUIRE(g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000).size() == 1);

			g.handler->ResetStreams(idle);
			g.handler->MayAskForSackWhileHolding(g.nowMs);

			const auto copy = g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000);

			REQUIRE(copy.size() == 1);
			REQUIRE(copy.front().first == 1u);

			g.handler->ResetStreams(finishing);
			REQUIRE(g.handler->HoldsNewData() == !row.interleaving);

			const auto second = g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000);

			REQUIRE(second.size() == 1);
			REQUIRE(second.front().first == 4u);
			REQUIRE(second.front().second.GetStreamId() == 42u);

			g.ReceiveSack(row.cumulativeTsnAck, {}, row.duplicateTsns);

			REQUIRE(g.retransmissionQueue->GetChunkStatesForTesting() == row.after);
			REQUIRE(g.retransmissionQueue->ShouldSendForwardTsn(g.nowMs) == row.forwardTsn.has_value());

			if (row.forwardTsn.has_value())
			{
				auto packet       = g.tcbContext.CreatePacket();
				const auto* chunk = g.retransmissionQueue->GetOutstandingData().AddForwardTsn(packet.get());

				REQUIRE(std::make_pair(chunk->GetNewCumulativeTsn(), chunk->GetSkippedStreams()) == row.forwardTsn.value());
			}

			// The message's end goes, if it is still to go (with I-DATA the wait
			// begins again), and the same SACK comes again: the copy is asked
			// about once, so nothing more is given up.
			auto expected = row.after;

			if (expected.back().first == 4u)
			{
				const auto end = g.retransmissionQueue->GetChunksToSend(g.nowMs, 1000);

				REQUIRE(end.size() == 1);
				REQUIRE(end.front().first == 5u);
				REQUIRE(end.front().second.IsEnd());
				expected.emplace_back(5u, State::IN_FLIGHT);
			}

			REQUIRE(g.handler->HoldsNewData());

			g.ReceiveSack(row.cumulativeTsnAck, {}, row.duplicateTsns);

			REQUIRE(g.retransmissionQueue->GetChunkStatesForTesting() == expected);
		}
	}

	SECTION("the copy's report gives up once: a later SACK reporting it again leaves what has reached its limit since")
	{
		const uint16_t streams[]{ 42 };

		// 0 (stream 7) may go again once, 1 (stream 7) as often as needed, 2
		// (stream 9) never.
		RTC::SCTP::SendMessageOptions twice;

		twice.maxRetransmissions = 1u;
		f.sendQueue->AddMessage(f.nowMs, RTC::SCTP::Message(7, 51, std::vector<uint8_t>(10, 1)), twice);
		REQUIRE(f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000).size() == 1);
		f.SendData(7);
		f.SendDataOnce(9);

		f.handler->ResetStreams(streams);
		f.handler->MayAskForSackWhileHolding(f.nowMs);

		const auto copy = f.retransmissionQueue->GetChunksToSend(f.nowMs, 1000);

		REQUIRE(copy.size() == 1);
		REQUIRE(copy.front().first == 1u);

		// 0 is lost, the copy of 1 reported: 0 goes again at once (lost on
		// the one report, as nothing new follows), 2 is given up.
		f.ReceiveSack(0xFFFFFFFF, { { 2, 2 } }, { 1u });
		REQUIRE(
		  f.retransmissionQueue->GetChunkStatesForTesting() ==
		  std::vector<std::pair<uint32_t, State>>{
		    { 0xFFFFFFFF, State::ACKED }, { 0, State::TO_BE_RETRANSMITTED }, { 1, State::ACKED }, { 2, State::ABANDONED } });

		const auto again = f.retransmissionQueue->GetChunksForFastRetransmit(f.nowMs, 1000);

		REQUIRE(again.size() == 1);
		REQUIRE(again.front().first == 0u);

		// 0 is now at its limit, in flight, and sent before the copy; the
		// same report again says nothing of it.
		f.ReceiveSack(0xFFFFFFFF, { { 2, 2 } }, { 1u });
		REQUIRE(
		  f.retransmissionQueue->GetChunkStatesForTesting() ==
		  std::vector<std::pair<uint32_t, State>>{
		    { 0xFFFFFFFF, State::ACKED }, { 0, State::IN_FLIGHT }, { 1, State::ACKED }, { 2, State::ABANDONED } });
		REQUIRE(!f.retransmissionQueue->ShouldSendForwardTsn(f.nowMs));
	}

	SECTION("the probe timer's wait: two round trips, at least 10 ms, at most an RTO; it stops with nothing outstanding")
	{
		struct Row
		{
			uint64_t smoothedRttMs;
			uint64_t rtoMs;
			uint64_t expectedMs;
		};

		for (const auto& row : { Row{ 30u, 250u, 60u }, Row{ 2u, 250u, 10u }, Row{ 200u, 250u, 250u } })
		{
			INFO("srtt " << row.smoothedRttMs << " ms, rto " << row.rtoMs << " ms");

			Fixture g;
			auto* timer            = g.shared.GetBackoffTimer("sctp-re-config");
			const uint16_t reset[] = { 42 };

			g.tcbContext.defaultRtoMs  = row.rtoMs;
			g.tcbContext.smoothedRttMs = row.smoothedRttMs;

			g.SendData(7);
			g.handler->ResetStreams(reset);
			g.handler->OnImmediateSackAsked();
			REQUIRE(timer->GetNextExpirationMs() - g.nowMs == row.expectedMs);

			// All acknowledged, though the request cannot leave yet (the test
			// holds it back by not sending): the expiry has nothing to ask
			// about and stops the timer.
			g.Ack(0);
			timer->TriggerExpire();
			REQUIRE(!timer->IsRunning());
			REQUIRE(g.tcbContext.sendBufferedPacketsCallCount == 0u);
		}
	}

	SECTION("unanswered requests are resent with the same number, counting errors unless IN_PROGRESS")
	{
		const uint16_t streams[]{ 42 };

		f.SendData(42);
		f.handler->ResetStreams(streams);
		f.Ack(0);

		const auto [ids, reqSeqNbr] = f.SendRequest();
		auto* timer                 = f.shared.GetBackoffTimer("sctp-re-config");

		timer->TriggerExpire();
		REQUIRE(f.TakeRequest()->GetReconfigurationRequestSequenceNumber() == reqSeqNbr);
		REQUIRE(f.tcbContext.GetTxErrorCount() == 1);
		REQUIRE(f.tcbContext.GetLastTxErrorReason() == "RECONFIG timeout");

		// Our request names a TSN the peer acknowledged, so IN_PROGRESS is
		// not due; a peer that answers it anyway is asked the same request
		// again, under the same number (a new one would leave it two requests
		// to perform), without an error counted for the wait.
		for (int answer{ 0 }; answer < 3; ++answer)
		{
			f.Receive(ReConfig().Response(reqSeqNbr, 6).Get());
			REQUIRE(!f.handler->ShouldSendStreamResetRequest());
			REQUIRE(timer->IsRunning());
			timer->TriggerExpire();
			REQUIRE(f.TakeRequest()->GetReconfigurationRequestSequenceNumber() == reqSeqNbr);
			REQUIRE(f.tcbContext.GetTxErrorCount() == 1);
		}

		f.Receive(ReConfig().Response(reqSeqNbr, 1).Get());
		REQUIRE(f.associationListener.CountStreamsResetPerformedForStreamId(42) == 1);

		// Committed: the next request takes the number after.
		const uint16_t more[]{ 43 };

		f.handler->ResetStreams(more);

		const auto [nextIds, nextReqSeqNbr] = f.SendRequest();

		REQUIRE(nextIds == std::vector<uint16_t>{ 43 });
		REQUIRE(nextReqSeqNbr == reqSeqNbr + 1);
	}

	SECTION("the retransmission backoff stops at its ceiling")
	{
		const uint16_t streams[]{ 42 };

		f.tcbContext.txErrorLimit = std::nullopt;
		f.handler->ResetStreams(streams);
		f.SendRequest();

		auto* timer = f.shared.GetBackoffTimer("sctp-re-config");
		std::vector<uint64_t> waitsMs;

		// RTO 250 ms: doubled per expiry, 64000 ms would follow 32000 ms.
		for (int expiry{ 0 }; expiry < 12; ++expiry)
		{
			timer->TriggerExpire();
			f.associationListener.ConsumeFirstSentPacket();
			waitsMs.push_back(timer->GetNextExpirationMs() - f.nowMs);
		}

		REQUIRE(waitsMs.front() == 500);
		REQUIRE(waitsMs[6] == 32000);
		REQUIRE(std::all_of(
		  waitsMs.begin() + 7, waitsMs.end(), [&](uint64_t waitMs) { return waitMs == f.sctpOptions.maxRtoMs; }));
	}
}

SCENARIO("SCTP stream reset handler hardening", "[sctp][streamresethandler][hardening]")
{
	SECTION("a response with an unknown result ends the request like a denial")
	{
		Fixture f;
		const uint16_t streams[]{ 42 };

		f.handler->ResetStreams(streams);

		const auto [ids, reqSeqNbr] = f.SendRequest();

		f.Receive(ReConfig().Response(reqSeqNbr, 7).Get());
		REQUIRE(!f.handler->HasCurrentRequest());
		REQUIRE(f.associationListener.HasStreamsResetFailedForStreamId(42));

		// Later resets are not wedged.
		const uint16_t more[]{ 43 };

		f.handler->ResetStreams(more);

		const auto [nextIds, nextReqSeqNbr] = f.SendRequest();

		REQUIRE(nextIds == std::vector<uint16_t>{ 43 });
		REQUIRE(nextReqSeqNbr == reqSeqNbr + 1);
	}
}

namespace
{
	struct ResetTimes
	{
		// From the ResetStreams calls until both sides have told of that
		// stream's reset.
		uint64_t firstMs{ 0 };
		uint64_t secondMs{ 0 };
		// Request numbers our side used for each stream.
		std::map<uint16_t, std::set<uint32_t>> requestNumbers;
	};

	constexpr uint64_t OneWayDelayMs{ 10 };

	// Two of our associations, 10 ms apart each way. A message of two
	// fragments on stream 1, the first lost once when `loseFirstFragment`;
	// once both fragments left, the reset of stream 1 is asked, and that of
	// stream 2 right behind it.
	ResetTimes MeasureResets(bool loseFirstFragment)
	{
		using namespace associationHarness;

		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		DelayedLink link(a, z, OneWayDelayMs);
		ResetTimes times;
		// Armed for the two-fragment message only.
		bool lossArmed{ false };
		bool lost{ false };

		link.SetDropFromA(
		  [&](const std::vector<uint8_t>& bytes)
		  {
			  const auto packet = parsePacket(bytes);

			  if (const auto* chunk = packet->GetFirstChunkOfType<ReConfigChunk>())
			  {
				  if (const auto* request = chunk->GetFirstParameterOfType<OutgoingSsnResetRequestParameter>())
				  {
					  for (const auto streamId : request->GetStreamIds())
					  {
						  times.requestNumbers[streamId].insert(request->GetReconfigurationRequestSequenceNumber());
					  }
				  }
			  }

			  if (!lossArmed || lost || !packetHasDataChunk(bytes))
			  {
				  return false;
			  }

			  lost = true;

			  return true;
		  });

		sendMessage(a, 1, 1, std::vector<uint8_t>(10, 1));
		sendMessage(a, 2, 2, std::vector<uint8_t>(10, 2));
		std::vector<uint32_t> received;

		REQUIRE(link.RunUntil(
		  [&]()
		  {
			  const auto ppids = getReceivedMessagePpids(z);

			  received.insert(received.end(), ppids.begin(), ppids.end());

			  return received.size() == 2;
		  },
		  1000));
		// Their SACKs arrive: nothing is outstanding.
		link.RunUntil([]() { return false; }, 300);

		const auto sentBefore = a.listener.CountSentPackets();

		lossArmed = loseFirstFragment;

		sendMessage(a, 1, 3, std::vector<uint8_t>(2000, 3));
		REQUIRE(a.listener.CountSentPackets() == sentBefore + 2);

		const uint64_t askedAtMs = a.nowMs;
		const uint16_t first[]{ 1 };
		const uint16_t second[]{ 2 };

		REQUIRE(a.association.ResetStreams(first) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
		REQUIRE(a.association.ResetStreams(second) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

		auto both = [&](uint16_t streamId)
		{ return a.listener.HasStreamsResetPerformedForStreamId(streamId) && z.listener.HasInboundStreamsResetForStreamId(streamId); };

		REQUIRE(link.RunUntil([&]() { return both(1); }, 10000));
		times.firstMs = a.nowMs - askedAtMs;
		REQUIRE((both(2) || link.RunUntil([&]() { return both(2); }, 10000)));
		times.secondMs = a.nowMs - askedAtMs;
		REQUIRE(lost == loseFirstFragment);

		return times;
	}
} // namespace

SCENARIO("SCTP stream reset handler: resets between two of our associations", "[sctp][streamresethandler]")
{
	// Both resets are asked while the message is in flight: the request waits
	// for its SACK and then carries both streams. With nothing lost, the peer
	// acknowledges the two packets at once: one round trip, then one for the
	// request and its answer. With the first fragment lost, T3-rtx (at the
	// minimum RTO on this link) repairs it first. Never more than one round
	// trip longer than that, and each stream in one request only.
	constexpr uint64_t RoundTripMs{ 2 * OneWayDelayMs };
	const RTC::SCTP::SctpOptions options;

	for (const bool loseFirstFragment : { false, true })
	{
		INFO(std::string(loseFirstFragment ? "first fragment lost once" : "nothing lost"));

		const auto times = MeasureResets(loseFirstFragment);
		const uint64_t expectedMs =
		  loseFirstFragment ? options.minRtoMs + RoundTripMs + RoundTripMs : RoundTripMs + RoundTripMs;

		REQUIRE(times.firstMs <= expectedMs + RoundTripMs);
		REQUIRE(times.secondMs == times.firstMs);
		REQUIRE(times.requestNumbers.at(1).size() == 1);
		REQUIRE(times.requestNumbers.at(2) == times.requestNumbers.at(1));
	}
}

SCENARIO("SCTP stream reset handler: the copy's duplicate report between two of our associations", "[sctp][streamresethandler]")
{
	using namespace associationHarness;

	// A message that may not go again is lost beside a reliable one; the
	// reset asked then waits for both. The copy of the reliable one reaches
	// the peer as a duplicate, and its SACK, drawn at once, tells so: the lost
	// message is given up there, and its FORWARD-TSN draws the SACK that ends
	// the wait. No timer fires: the clocks never move.
	AssociationUnderTest a;
	AssociationUnderTest z;

	connectAssociations(a, z);

	const auto dataTsns = [](const std::vector<uint8_t>& bytes)
	{
		std::vector<std::pair<uint32_t, bool>> tsns;

		forEachDataChunk(
		  bytes, [&tsns](const RTC::SCTP::AnyDataChunk& chunk) { tsns.emplace_back(chunk.GetTsn(), chunk.GetI()); });

		return tsns;
	};

	RTC::SCTP::SendMessageOptions once;

	once.maxRetransmissions = 0u;

	sendMessage(a, 7, 1, std::vector<uint8_t>(10, 1));
	REQUIRE(a.listener.CountSentPackets() == 1);

	const auto reliable        = a.listener.ConsumeFirstSentPacket();
	const uint32_t reliableTsn = dataTsns(reliable).at(0).first;

	z.association.ReceiveSctpData(reliable.data(), reliable.size());
	// Its SACK is lost.
	dropSentPackets(z);

	sendMessage(a, 9, 2, std::vector<uint8_t>(10, 2), once);
	REQUIRE(a.listener.CountSentPackets() == 1);
	REQUIRE(
	  dataTsns(a.listener.ConsumeFirstSentPacket()) ==
	  std::vector<std::pair<uint32_t, bool>>{ { reliableTsn + 1u, false } });

	const uint16_t streams[]{ 42 };

	REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

	// The copy, asking for the SACK.
	REQUIRE(a.listener.CountSentPackets() == 1);

	const auto copy = a.listener.ConsumeFirstSentPacket();

	REQUIRE(dataTsns(copy) == std::vector<std::pair<uint32_t, bool>>{ { reliableTsn, true } });
	z.association.ReceiveSctpData(copy.data(), copy.size());

	REQUIRE(z.listener.CountSentPackets() == 1);

	const auto sackBytes  = z.listener.ConsumeFirstSentPacket();
	const auto sackPacket = parsePacket(sackBytes);
	const auto* sack      = sackPacket->GetFirstChunkOfType<RTC::SCTP::SackChunk>();

	REQUIRE(sack);
	REQUIRE(sack->GetCumulativeTsnAck() == reliableTsn);
	REQUIRE(sack->GetDuplicateTsns() == std::vector<uint32_t>{ reliableTsn });

	a.association.ReceiveSctpData(sackBytes.data(), sackBytes.size());

	// What a sends in answer starts with the FORWARD-TSN past the lost
	// message.
	REQUIRE(a.listener.HasSentPackets());

	const auto answer       = a.listener.ConsumeFirstSentPacket();
	const auto answerPacket = parsePacket(answer);
	// I-FORWARD-TSN: our associations interleave messages.
	const auto* forwardTsn = dynamic_cast<const RTC::SCTP::AnyForwardTsnChunk*>(answerPacket->GetChunkAt(0));

	REQUIRE(forwardTsn);
	REQUIRE(forwardTsn->GetNewCumulativeTsn() == reliableTsn + 1u);

	z.association.ReceiveSctpData(answer.data(), answer.size());
	exchangeMessages(a, z);

	REQUIRE(a.listener.HasStreamsResetPerformedForStreamId(42));
	REQUIRE(z.listener.HasInboundStreamsResetForStreamId(42));
	REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 1 });
}
