#define SV_CLASS "RTC::SCTP::StreamResetHandler"

#include "RTC/SCTP/association/StreamResetHandler.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/rx/DataTracker.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include <algorithm>
#include <string>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			using ParameterType = Parameter::ParameterType;

			bool IsValidParameterSet(const std::vector<ParameterType>& types)
			{
				if (types.size() == 1)
				{
					switch (types[0])
					{
						case ParameterType::OUTGOING_SSN_RESET_REQUEST:
						case ParameterType::INCOMING_SSN_RESET_REQUEST:
						case ParameterType::SSN_TSN_RESET_REQUEST:
						case ParameterType::RECONFIGURATION_RESPONSE:
						case ParameterType::ADD_OUTGOING_STREAMS_REQUEST:
						case ParameterType::ADD_INCOMING_STREAMS_REQUEST:
							return true;
						default:
							return false;
					}
				}

				if (types.size() == 2)
				{
					static const std::pair<ParameterType, ParameterType> ValidPairs[]{
						{ ParameterType::OUTGOING_SSN_RESET_REQUEST, ParameterType::INCOMING_SSN_RESET_REQUEST },
						{ ParameterType::OUTGOING_SSN_RESET_REQUEST, ParameterType::RECONFIGURATION_RESPONSE },
						{ ParameterType::INCOMING_SSN_RESET_REQUEST, ParameterType::OUTGOING_SSN_RESET_REQUEST },
						{ ParameterType::RECONFIGURATION_RESPONSE, ParameterType::OUTGOING_SSN_RESET_REQUEST },
						{ ParameterType::RECONFIGURATION_RESPONSE, ParameterType::RECONFIGURATION_RESPONSE },
						{ ParameterType::ADD_OUTGOING_STREAMS_REQUEST, ParameterType::ADD_INCOMING_STREAMS_REQUEST },
						{ ParameterType::ADD_INCOMING_STREAMS_REQUEST, ParameterType::ADD_OUTGOING_STREAMS_REQUEST },
					};

					for (const auto& pair : ValidPairs)
					{
						if (pair.first == types[0] && pair.second == types[1])
						{
							return true;
						}
					}
				}

				return false;
			}
		} // namespace

		StreamResetHandler::StreamResetHandler(
		  AssociationListenerDeferrer& deferrer,
		  SharedInterface* shared,
		  TransmissionControlBlockContextInterface* context,
		  DataTracker* dataTracker,
		  ReassemblyQueue* reassemblyQueue,
		  RetransmissionQueue* retransmissionQueue,
		  uint64_t maxBackoffTimeoutMs)
		  : deferrer(deferrer),
		    shared(shared),
		    context(context),
		    dataTracker(dataTracker),
		    reassemblyQueue(reassemblyQueue),
		    retransmissionQueue(retransmissionQueue),
		    nextOutgoingReqSeqNbr(context->GetLocalInitialTsn()),
		    // So that the peer's first request must carry its initial TSN.
		    lastProcessedReqSeqNbr(this->incomingReqSeqNbrUnwrapper.Unwrap(context->GetRemoteInitialTsn() - 1))
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

			options.listener              = this;
			options.label                 = "sctp-re-config";
			options.baseTimeoutMs         = 0;
			options.useExponentialBackoff = true;
			// Backed off like T3-rtx (RFC 6525 section 5.1), so with the same
			// ceiling: without one, a few lost answers put the next try beyond
			// any reasonable wait, and the streams being reset (and what is
			// queued on them) with it.
			options.maxBackoffTimeoutMs = maxBackoffTimeoutMs;

			this->reconfigTimer = this->shared->CreateBackoffTimer(options);

			this->retransmissionQueue->SetNewDataHold(this);
		}

		StreamResetHandler::~StreamResetHandler()
		{
			this->retransmissionQueue->SetNewDataHold(nullptr);
			this->currentRequest.reset();

			delete this->reconfigTimer;
		}

		void StreamResetHandler::RestartPeerRequestNumbering()
		{
			this->incomingReqSeqNbrUnwrapper.Reset();
			this->lastProcessedReqSeqNbr = this->incomingReqSeqNbrUnwrapper.Unwrap(this->context->GetRemoteInitialTsn() - 1);
			this->lastProcessedReqResult = Result::SUCCESS_NOTHING_TO_DO;
			// Its TSNs are of the peer's old TSN space.
			this->deferredRequest.reset();
		}

		void StreamResetHandler::ResetStreams(std::span<const uint16_t> streamIds)
		{
			for (const auto streamId : streamIds)
			{
				this->retransmissionQueue->PrepareResetStream(streamId);
			}
		}

		bool StreamResetHandler::HoldsNewData() const
		{
			if (this->currentRequest.has_value() || !this->retransmissionQueue->HasStreamsReadyToBeReset())
			{
				return false;
			}

			// A stream whose reset was asked while it had a message started
			// finishes that message first, and the request waits for it. With
			// I-DATA (RFC 8260) the other streams' messages interleave with it,
			// so holding them meanwhile would gain nothing: the wait begins
			// when the message is done. With DATA they wait anyway, as the
			// fragments of a message take consecutive TSNs.
			return !(
			  this->retransmissionQueue->IsMessageInterleaving() &&
			  this->retransmissionQueue->HasStreamsFinishingBeforeReset());
		}

		bool StreamResetHandler::ShouldSendStreamResetRequest() const
		{
			// One request at a time, and only once the peer has acknowledged
			// every TSN we assigned. The peer defers a request whose Sender's
			// Last Assigned TSN is above its cumulative TSN (RFC 6525 section
			// 5.2.2) and answers IN_PROGRESS; peers are known to get deferred
			// resets wrong (performing one twice, at the first DATA past it, or
			// aborting the association on valid DATA after it). A request sent
			// when nothing is outstanding is performed at once by any peer.
			//
			// So from the moment a stream is ready (with no request in flight)
			// until the request leaves, new data is held (HoldsNewData()), and
			// the wait is for what was already in flight only. A stream whose
			// reset was asked while it had a message started finishes it first
			// and goes in the same request (with DATA, while the others wait;
			// with I-DATA, beside them, and the wait begins when it is done).
			// The wait costs the other streams what the peer takes to
			// acknowledge the last packet in flight; so that this is one round
			// trip, and not the peer's delayed-ack time or a T3-rtx timeout
			// after a loss, everything sent meanwhile asks for an immediate
			// SACK (RFC 7053), the newest chunk in flight goes again with that
			// ask when nothing has asked yet, a chunk reported missing is
			// retransmitted at once, and the probe timer repeats the ask (or a
			// lost FORWARD-TSN) when no answer comes within about two round
			// trips. When nothing in flight may go again to ask (partly
			// reliable chunks at their limit or past their lifetime), the probe
			// gives those chunks up, and their FORWARD-TSN draws the SACK.
			return HoldsNewData() && !this->retransmissionQueue->HasStreamsFinishingBeforeReset() &&
			       this->retransmissionQueue->GetOutstandingData().IsEmpty();
		}

		uint64_t StreamResetHandler::GetHoldProbeTimeoutMs() const
		{
			// About two round trips: one for the ask and its SACK, one of margin.
			// Never beyond an RTO: T3-rtx would then repair first.
			constexpr uint64_t MinTimeoutMs{ 10u };

			const uint64_t rtoMs = this->context->GetCurrentRtoMs();

			return std::min(rtoMs, std::max(2u * this->context->GetSmoothedRttMs(), MinTimeoutMs));
		}

		void StreamResetHandler::StartHoldProbeTimer()
		{
			this->reconfigTimer->SetBaseTimeoutMs(GetHoldProbeTimeoutMs());
			this->reconfigTimer->Start();
		}

		void StreamResetHandler::MayAskForSackWhileHolding(uint64_t nowMs)
		{
			// While the wait lasts the RE-CONFIG timer, idle until the request
			// leaves, is the probe timer: running, it tells that something has
			// asked for a SACK and the answer is awaited.
			if (
			  !HoldsNewData() || this->reconfigTimer->IsRunning() ||
			  this->retransmissionQueue->GetOutstandingData().IsEmpty())
			{
				return;
			}

			// When the newest chunk in flight asked already (sent while the
			// window was small, say), its SACK is on its way. When none may be
			// retransmitted (at their limit or past their lifetime, or all
			// acknowledged but a gap), nothing can ask now. Either way the timer
			// runs: to ask if no answer comes, to give up the chunks that may
			// not go again, or to send a due FORWARD-TSN again.
			if (!this->retransmissionQueue->GetOutstandingData().NewestInFlightAskedImmediateSack())
			{
				AskWithCopy(nowMs);
			}

			StartHoldProbeTimer();
		}

		bool StreamResetHandler::AskWithCopy(uint64_t nowMs)
		{
			const auto tsn = this->retransmissionQueue->MarkNewestInFlightForRetransmission(nowMs);

			if (!tsn.has_value())
			{
				return false;
			}

			// The copy goes in the burst that follows, after every TSN assigned
			// so far.
			this->copyAsked = CopyAsked{ tsn->Wrap(), this->retransmissionQueue->GetNextTsn() };

			return true;
		}

		void StreamResetHandler::OnSackReceived(const SackChunk* sack, uint64_t nowMs)
		{
			if (!this->copyAsked.has_value())
			{
				return;
			}

			if (!HoldsNewData())
			{
				this->copyAsked.reset();

				return;
			}

			const auto duplicates = sack->GetDuplicateTsns();

			if (std::find(duplicates.begin(), duplicates.end(), this->copyAsked->tsn) == duplicates.end())
			{
				return;
			}

			// The peer reports the copy we sent to ask as a duplicate: this SACK
			// left it after that copy arrived, so after everything sent before
			// the copy should have (RFC 2883 makes the same use of a TCP
			// receiver's duplicate report). The chunks it leaves unacknowledged
			// below the copy's TSN had their miss indication from it (the wait
			// declares a chunk lost on the first); those above it were sent
			// before the copy too, but no gap block can ever tell of them, as
			// nothing new follows them. Those that may not go again are given up
			// now, as the probe's expiry would give them up two round trips
			// later, and their FORWARD-TSN goes at once.
			const auto sentBefore = this->copyAsked->sentBefore;

			this->copyAsked.reset();
			this->retransmissionQueue->AbandonInFlightChunksThatMayNotBeRetransmitted(nowMs, sentBefore);
		}

		void StreamResetHandler::OnImmediateSackAsked()
		{
			if (HoldsNewData() && !this->reconfigTimer->IsRunning())
			{
				StartHoldProbeTimer();
			}
		}

		void StreamResetHandler::OnNewDataAcked()
		{
			if (HoldsNewData() && this->reconfigTimer->IsRunning())
			{
				StartHoldProbeTimer();
			}
		}

		void StreamResetHandler::AddStreamResetRequest(Packet* packet)
		{
			SV_ASSERT(ShouldSendStreamResetRequest(), "should not send a stream reset request");

			// With nothing outstanding, the cumulative TSN the peer acknowledged.
			const auto senderLastAssignedTsn = this->retransmissionQueue->GetOutstandingData().GetHighestOutstandingTsn();
			auto streams                     = this->retransmissionQueue->BeginResetStreams();

			this->currentRequest.emplace(CurrentRequest{ std::nullopt, senderLastAssignedTsn, std::move(streams), false });

			this->reconfigTimer->SetBaseTimeoutMs(this->context->GetCurrentRtoMs());
			this->reconfigTimer->Start();

			AddReConfigChunk(packet);
		}

		void StreamResetHandler::AddReConfigChunk(Packet* packet)
		{
			SV_ASSERT(this->currentRequest.has_value(), "currentRequest optional must have value");

			auto& request = this->currentRequest.value();

			// A retransmission keeps its number.
			if (!request.reqSeqNbr.has_value())
			{
				request.reqSeqNbr = this->nextOutgoingReqSeqNbr++;
			}

			auto* chunk     = packet->BuildChunkInPlace<ReConfigChunk>();
			auto* parameter = chunk->BuildParameterInPlace<OutgoingSsnResetRequestParameter>();

			parameter->SetReconfigurationRequestSequenceNumber(request.reqSeqNbr.value());
			parameter->SetReconfigurationResponseSequenceNumber(request.reqSeqNbr.value());
			parameter->SetSenderLastAssignedTsn(request.senderLastAssignedTsn.Wrap());

			for (const auto streamId : request.streams)
			{
				parameter->AddStreamId(streamId);
			}

			parameter->Consolidate();
			chunk->Consolidate();
		}

		bool StreamResetHandler::ValidateReceivedReConfigChunk(const ReConfigChunk* chunk) const
		{
			std::vector<ParameterType> types;

			for (auto it = chunk->ParametersBegin(); it != chunk->ParametersEnd(); ++it)
			{
				types.push_back((*it)->GetType());
			}

			return IsValidParameterSet(types);
		}

		StreamResetHandler::ReqSeqNbrValidation StreamResetHandler::ValidateReqSeqNbr(Types::UnwrappedTsn reqSeqNbr) const
		{
			if (reqSeqNbr == this->lastProcessedReqSeqNbr.GetNextValue())
			{
				return ReqSeqNbrValidation::NEW_REQUEST;
			}

			if (reqSeqNbr == this->lastProcessedReqSeqNbr)
			{
				return ReqSeqNbrValidation::RETRANSMISSION;
			}

			SV_WARN_TAG(sctp, "bad reqSeqNbr: %u", reqSeqNbr.Wrap());

			return ReqSeqNbrValidation::BAD_SEQUENCE_NUMBER;
		}

		void StreamResetHandler::HandleReceivedReConfigChunk(const ReConfigChunk* chunk)
		{
			if (!ValidateReceivedReConfigChunk(chunk))
			{
				SV_WARN_TAG(sctp, "invalid set of RE-CONFIG parameters");

				this->deferrer.OnAssociationError(Types::ErrorKind::PARSE_FAILED, "invalid RE-CONFIG command received");

				return;
			}

			auto packet = this->context->CreatePacket();
			auto* reply = packet->BuildChunkInPlace<ReConfigChunk>();

			for (auto it = chunk->ParametersBegin(); it != chunk->ParametersEnd(); ++it)
			{
				const auto* parameter = *it;

				switch (parameter->GetType())
				{
					case ParameterType::OUTGOING_SSN_RESET_REQUEST:
					{
						HandleOutgoingSsnResetRequest(
						  static_cast<const OutgoingSsnResetRequestParameter*>(parameter), reply);

						break;
					}

					case ParameterType::INCOMING_SSN_RESET_REQUEST:
					{
						HandleIncomingSsnResetRequest(
						  static_cast<const IncomingSsnResetRequestParameter*>(parameter), reply);

						break;
					}

					case ParameterType::RECONFIGURATION_RESPONSE:
					{
						HandleReconfigurationResponse(static_cast<const ReconfigurationResponseParameter*>(parameter));

						break;
					}

					default:
					{
						// SSN/TSN reset and adding streams are not supported: no
						// answer.
						break;
					}
				}
			}

			reply->Consolidate();

			if (reply->GetParametersCount() > 0)
			{
				this->context->SendPacket(packet.get());
			}
		}

		void StreamResetHandler::AddResponse(ReConfigChunk* reply, uint32_t reqSeqNbr, Result result)
		{
			auto* response = reply->BuildParameterInPlace<ReconfigurationResponseParameter>();

			response->SetReconfigurationResponseSequenceNumber(reqSeqNbr);
			response->SetResult(result);
			response->Consolidate();
		}

		void StreamResetHandler::HandleOutgoingSsnResetRequest(
		  const OutgoingSsnResetRequestParameter* parameter, ReConfigChunk* reply)
		{
			const uint32_t reqSeqNbr = parameter->GetReconfigurationRequestSequenceNumber();
			const auto unwrapped     = this->incomingReqSeqNbrUnwrapper.Unwrap(reqSeqNbr);

			switch (ValidateReqSeqNbr(unwrapped))
			{
				case ReqSeqNbrValidation::RETRANSMISSION:
				{
					if (this->lastProcessedReqResult != Result::IN_PROGRESS)
					{
						AddResponse(reply, reqSeqNbr, this->lastProcessedReqResult);

						return;
					}

					break;
				}

				case ReqSeqNbrValidation::NEW_REQUEST:
				{
					break;
				}

				case ReqSeqNbrValidation::BAD_SEQUENCE_NUMBER:
				{
					AddResponse(reply, reqSeqNbr, Result::ERROR_BAD_SEQUENCE_NUMBER);

					return;
				}
			}

			this->lastProcessedReqSeqNbr = unwrapped;

			const auto streamIds                 = parameter->GetStreamIds();
			const uint32_t senderLastAssignedTsn = parameter->GetSenderLastAssignedTsn();

			if (
			  this->dataTracker->GetUnwrappedLastCumulativeAckedTsn() <
			  this->dataTracker->PeekUnwrapTsn(senderLastAssignedTsn))
			{
				// Data sent before the reset is still missing.
				this->reassemblyQueue->EnterDeferredReset(senderLastAssignedTsn, streamIds);
				this->lastProcessedReqResult = Result::IN_PROGRESS;

				if (!this->deferredRequest.has_value())
				{
					this->deferredRequest.emplace(DeferredRequest{
					  unwrapped, this->dataTracker->PeekUnwrapTsn(senderLastAssignedTsn), streamIds });
				}
			}
			else
			{
				this->deferredRequest.reset();
				this->reassemblyQueue->ResetStreamsAndLeaveDeferredReset(senderLastAssignedTsn, streamIds);
				this->deferrer.OnAssociationInboundStreamsReset(streamIds);
				this->lastProcessedReqResult = Result::SUCCESS_PERFORMED;
			}

			AddResponse(reply, reqSeqNbr, this->lastProcessedReqResult);
		}

		void StreamResetHandler::MayPerformDeferredReset()
		{
			// RFC 6525 section 5.2.2: the reset waits only until the cumulative
			// ack point reaches the sender's last assigned TSN. Waiting for the
			// peer's retry instead keeps what arrived behind the reset point
			// held back for an RTO or more (a FORWARD-TSN beyond it, with the
			// skipped messages of streams not being reset, included), and for
			// good if the association ends first: those messages were
			// acknowledged and would never be delivered.
			if (
			  !this->deferredRequest.has_value() ||
			  this->dataTracker->GetUnwrappedLastCumulativeAckedTsn() < this->deferredRequest->senderLastAssignedTsn)
			{
				return;
			}

			const auto request = std::move(this->deferredRequest.value());

			this->deferredRequest.reset();

			// The peer's retry is then answered from here, without resetting
			// again.
			if (this->lastProcessedReqSeqNbr == request.reqSeqNbr)
			{
				this->lastProcessedReqResult = Result::SUCCESS_PERFORMED;
			}

			this->reassemblyQueue->ResetStreamsAndLeaveDeferredReset(
			  request.senderLastAssignedTsn.Wrap(), request.streamIds);
			this->deferrer.OnAssociationInboundStreamsReset(request.streamIds);
		}

		void StreamResetHandler::HandleIncomingSsnResetRequest(
		  const IncomingSsnResetRequestParameter* parameter, ReConfigChunk* reply)
		{
			const uint32_t reqSeqNbr = parameter->GetReconfigurationRequestSequenceNumber();
			const auto unwrapped     = this->incomingReqSeqNbrUnwrapper.Unwrap(reqSeqNbr);

			if (unwrapped == this->lastProcessedReqSeqNbr || unwrapped == this->lastProcessedReqSeqNbr.GetNextValue())
			{
				this->lastProcessedReqSeqNbr = unwrapped;
				this->lastProcessedReqResult = Result::SUCCESS_NOTHING_TO_DO;

				AddResponse(reply, reqSeqNbr, Result::SUCCESS_NOTHING_TO_DO);
			}
			else
			{
				SV_WARN_TAG(sctp, "bad reqSeqNbr: %u", reqSeqNbr);

				AddResponse(reply, reqSeqNbr, Result::ERROR_BAD_SEQUENCE_NUMBER);
			}
		}

		void StreamResetHandler::HandleReconfigurationResponse(const ReconfigurationResponseParameter* parameter)
		{
			if (
			  !this->currentRequest.has_value() || !this->currentRequest->reqSeqNbr.has_value() ||
			  this->currentRequest->reqSeqNbr.value() != parameter->GetReconfigurationResponseSequenceNumber())
			{
				return;
			}

			this->reconfigTimer->Stop();

			const Result result = parameter->GetResult();

			switch (result)
			{
				case Result::SUCCESS_NOTHING_TO_DO:
				case Result::SUCCESS_PERFORMED:
				{
					const auto streams = std::move(this->currentRequest->streams);

					this->deferrer.OnAssociationStreamsResetPerformed(streams);
					this->currentRequest.reset();
					this->retransmissionQueue->CommitResetStreams();

					break;
				}

				case Result::IN_PROGRESS:
				{
					// Our requests carry a TSN the peer had acknowledged, so a
					// conforming peer never answers this. One that does is asked
					// the same request again after an RTO, without counting an
					// error. Never under a new number: the peer still holds the old
					// one and may perform it later, which would reset the streams
					// twice (and close whatever the application reopened on them).
					this->currentRequest->retryPending = true;
					this->reconfigTimer->SetBaseTimeoutMs(this->context->GetCurrentRtoMs());
					this->reconfigTimer->Start();

					break;
				}

				default:
				{
					// A denial, an error, or a result this side does not know: the
					// request is over either way. Keeping an unknown result pending
					// would leave the timer stopped and block every later reset.
					const auto& name = ReconfigurationResponseParameter::ResultToString(result);

					SV_WARN_TAG(
					  sctp,
					  "reset stream error [reqSeqNbr:%u, result:%s]",
					  this->currentRequest->reqSeqNbr.value(),
					  name.c_str());

					const auto streams = std::move(this->currentRequest->streams);

					this->deferrer.OnAssociationStreamsResetFailed(streams, name);
					this->currentRequest.reset();
					this->retransmissionQueue->RollbackResetStreams();

					break;
				}
			}
		}

		void StreamResetHandler::OnBackoffTimer(BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop)
		{
			if (backoffTimer != this->reconfigTimer)
			{
				return;
			}

			const auto maxRestarts = this->reconfigTimer->GetMaxRestarts();

			SV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->reconfigTimer->GetLabel().c_str(),
			  static_cast<size_t>(this->reconfigTimer->GetExpirationCount()),
			  maxRestarts.has_value() ? std::to_string(maxRestarts.value()).c_str() : "Infinite");

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			// The probe timer of the wait: what asked for a SACK had no answer
			// within about two round trips (a loss, or a peer slow to answer).
			// Ask again with the newest chunk in flight that may go, and send
			// what else is due (a FORWARD-TSN lost on the way among it), rather
			// than leave every stream waiting for T3-rtx.
			if (HoldsNewData())
			{
				// Nothing to ask about (a stream still finishing its message asks
				// with its own DATA). Stopped, not only left alone, so that the
				// timer tells whether an ask is awaited.
				if (this->retransmissionQueue->GetOutstandingData().IsEmpty())
				{
					this->reconfigTimer->Stop();
					stop = true;

					return;
				}

				const uint64_t nowMs = this->shared->GetTimeMs();

				// No chunk in flight may go again: what is left in flight is
				// partly reliable data at its limit or past its lifetime, unanswered
				// for two round trips (lost, or its SACK delayed), and nothing
				// else can draw the SACK. It is given up as T3-rtx would give it
				// up, without T3-rtx's congestion response (nothing says the path
				// is congested); the FORWARD-TSN that follows at once draws the
				// peer's SACK, and is sent again by this timer (or the
				// FORWARD-TSN's own) if it is lost.
				if (!AskWithCopy(nowMs))
				{
					this->retransmissionQueue->AbandonInFlightChunksThatMayNotBeRetransmitted(nowMs);
				}

				this->context->SendBufferedPackets();

				// The request left meanwhile and started the timer for itself.
				if (this->currentRequest.has_value())
				{
					stop = true;

					return;
				}

				baseTimeoutMs = GetHoldProbeTimeoutMs();

				return;
			}

			// Nothing to resend: the request ended meanwhile.
			if (!this->currentRequest.has_value())
			{
				this->reconfigTimer->Stop();
				stop = true;

				return;
			}

			if (this->currentRequest->reqSeqNbr.has_value())
			{
				if (this->currentRequest->retryPending)
				{
					this->currentRequest->retryPending = false;
				}
				else if (!this->context->IncrementTxErrorCounter("RECONFIG timeout"))
				{
					stop = true;

					return;
				}
			}

			auto packet = this->context->CreatePacket();

			AddReConfigChunk(packet.get());
			this->context->SendPacket(packet.get());

			baseTimeoutMs = this->context->GetCurrentRtoMs();
		}
	} // namespace SCTP
} // namespace RTC
