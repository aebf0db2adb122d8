#ifndef SV_RTC_SCTP_STREAM_RESET_HANDLER_HPP
#define SV_RTC_SCTP_STREAM_RESET_HANDLER_HPP

#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/TransmissionControlBlockContextInterface.hpp"
#include "RTC/SCTP/Types.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "SharedInterface.hpp"
#include "handles/BackoffTimerHandleInterface.hpp"
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		class DataTracker;
		class ReassemblyQueue;
		class Packet;
		class ReConfigChunk;
		class SackChunk;
		class OutgoingSsnResetRequestParameter;
		class IncomingSsnResetRequestParameter;

		// Stream re-configuration of an established association: our outgoing
		// resets (one request in flight, retransmitted on its timer) and the
		// answers to the peer's requests.
		class StreamResetHandler : public BackoffTimerHandleInterface::Listener,
		                           public RetransmissionQueue::NewDataHold
		{
		public:
			using Result = ReconfigurationResponseParameter::Result;

			enum class ReqSeqNbrValidation : uint8_t
			{
				NEW_REQUEST         = 0,
				RETRANSMISSION      = 1,
				BAD_SEQUENCE_NUMBER = 2
			};

			struct CurrentRequest
			{
				// Absent until the request is written into a chunk.
				std::optional<uint32_t> reqSeqNbr;
				Types::UnwrappedTsn senderLastAssignedTsn;
				std::vector<uint16_t> streams;
				bool retryPending{ false };
			};

		public:
			StreamResetHandler(
			  AssociationListenerDeferrer& deferrer,
			  SharedInterface* shared,
			  TransmissionControlBlockContextInterface* context,
			  DataTracker* dataTracker,
			  ReassemblyQueue* reassemblyQueue,
			  RetransmissionQueue* retransmissionQueue,
			  uint64_t maxBackoffTimeoutMs);
			~StreamResetHandler() override;

		public:
			void ResetStreams(std::span<const uint16_t> streamIds);
			bool ShouldSendStreamResetRequest() const;
			void AddStreamResetRequest(Packet* packet);
			void HandleReceivedReConfigChunk(const ReConfigChunk* chunk);
			bool ValidateReceivedReConfigChunk(const ReConfigChunk* chunk) const;
			ReqSeqNbrValidation ValidateReqSeqNbr(Types::UnwrappedTsn reqSeqNbr) const;
			bool HasCurrentRequest() const
			{
				return this->currentRequest.has_value();
			}
			// The peer's requests are numbered afresh from its (new) initial TSN.
			void RestartPeerRequestNumbering();
			// Performs the peer's reset answered IN_PROGRESS once everything the
			// peer sent before it has arrived (or was skipped). Called after DATA
			// and FORWARD-TSN.
			void MayPerformDeferredReset();
			// The wait before our next request (see ShouldSendStreamResetRequest()):
			// streams are ready to be reset and no request of ours is in flight
			// (with I-DATA, also no stream still finishing its message for its
			// reset). Only while it lasts is new data held back; behind a
			// request in flight every stream goes on.
			bool HoldsNewData() const override;
			// The block calls this before each packet it builds. While the wait
			// lasts with data in flight, something must ask the peer for its
			// SACK at once, since no new data will follow to draw it out: when
			// nothing has asked yet, the newest chunk in flight that may still be
			// retransmitted goes again (it leaves with the I bit, as all DATA
			// does during the wait), and the probe timer starts.
			void MayAskForSackWhileHolding(uint64_t nowMs);
			// DATA that asks for an immediate SACK left during the wait: the
			// probe timer runs from there.
			void OnImmediateSackAsked();
			// The peer acknowledged new data: during the wait, the probe timer
			// counts again from now.
			void OnNewDataAcked();
			// A valid SACK arrived (after the retransmission queue took it):
			// during the wait, one that answers the copy sent to ask for it ends
			// the wait for what may not go again.
			void OnSackReceived(const SackChunk* sack, uint64_t nowMs);

			/* Pure virtual methods inherited from BackoffTimerHandleInterface::Listener. */
		public:
			void OnBackoffTimer(BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override;

		private:
			void AddReConfigChunk(Packet* packet);
			void HandleOutgoingSsnResetRequest(const OutgoingSsnResetRequestParameter* parameter, ReConfigChunk* reply);
			void HandleIncomingSsnResetRequest(const IncomingSsnResetRequestParameter* parameter, ReConfigChunk* reply);
			void HandleReconfigurationResponse(const ReconfigurationResponseParameter* parameter);
			void AddResponse(ReConfigChunk* reply, uint32_t reqSeqNbr, Result result);
			// Marks the newest chunk in flight that may go again to be sent once
			// more, asking for the SACK; false when none may.
			bool AskWithCopy(uint64_t nowMs);
			uint64_t GetHoldProbeTimeoutMs() const;
			void StartHoldProbeTimer();

		private:
			AssociationListenerDeferrer& deferrer;
			SharedInterface* shared;
			TransmissionControlBlockContextInterface* context;
			DataTracker* dataTracker;
			ReassemblyQueue* reassemblyQueue;
			RetransmissionQueue* retransmissionQueue;
			Types::UnwrappedTsn::Unwrapper incomingReqSeqNbrUnwrapper;
			BackoffTimerHandleInterface* reconfigTimer{ nullptr };
			uint32_t nextOutgoingReqSeqNbr;
			Types::UnwrappedTsn lastProcessedReqSeqNbr;
			Result lastProcessedReqResult{ Result::SUCCESS_NOTHING_TO_DO };
			std::optional<CurrentRequest> currentRequest;
			// The latest copy sent during the wait to ask for the SACK: its TSN,
			// and the next TSN when it went (every TSN below was sent before it).
			struct CopyAsked
			{
				uint32_t tsn;
				Types::UnwrappedTsn sentBefore;
			};
			std::optional<CopyAsked> copyAsked;
			// The peer's reset request answered IN_PROGRESS, not yet performed.
			struct DeferredRequest
			{
				Types::UnwrappedTsn reqSeqNbr;
				Types::UnwrappedTsn senderLastAssignedTsn;
				std::vector<uint16_t> streamIds;
			};
			std::optional<DeferredRequest> deferredRequest;
		};
	} // namespace SCTP
} // namespace RTC

#endif
