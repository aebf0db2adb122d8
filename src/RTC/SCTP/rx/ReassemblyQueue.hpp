#ifndef SV_RTC_SCTP_REASSEMBLY_QUEUE_HPP
#define SV_RTC_SCTP_REASSEMBLY_QUEUE_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/Types.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Receive buffer between the data tracker and the user: reassembles
		// fragments, keeps completed messages until taken, applies FORWARD-TSNs
		// and holds data back while an incoming stream reset waits.
		class ReassemblyQueue
		{
		public:
			// What a held FORWARD-TSN skipped on the streams being reset.
			struct SkippedBeforeReset
			{
				uint32_t newCumulativeTsn;
				std::vector<AnyForwardTsnChunk::SkippedStream> skippedStreams;
			};

			struct DeferredResetStreams
			{
				Types::UnwrappedTsn senderLastAssignedTsn;
				// Empty: every stream.
				std::set<uint16_t> streams;
				std::vector<std::function<void()>> deferredActions;
				// Taken out of the held FORWARD-TSNs: a peer sends nothing on a
				// stream while its reset is pending, so these name messages sent
				// before the reset point, to be skipped before the numbering
				// restarts (the rest of each FORWARD-TSN is replayed after it).
				// Bounded with the held FORWARD-TSNs, whose cost counts them.
				std::vector<SkippedBeforeReset> skippedBeforeReset;
			};

			// Largest payload one DATA or I-DATA chunk can carry (its length field
			// is 16 bits).
			static constexpr uint64_t MaxFragmentPayloadLength{ 65535u };
			// Stream ids run from 0 to 65535.
			static constexpr uint32_t AllStreams{ 65536u };

		public:
			static uint64_t ForwardTsnCost(uint64_t numberOfSkippedStreams)
			{
				return 4 + (4 * numberOfSkippedStreams);
			}

		public:
			// `maxInboundStreams` is the negotiated number of inbound streams:
			// fragments of higher stream ids are refused.
			ReassemblyQueue(uint64_t maxLengthBytes, bool useMessageInterleaving, uint32_t maxInboundStreams = AllStreams);

		public:
			bool IsStreamIdAccepted(uint16_t streamId) const
			{
				return streamId < this->maxInboundStreams;
			}
			// False, with nothing changed, when the fragment's stream id is not
			// accepted.
			bool AddData(uint32_t tsn, UserData data);
			std::optional<Message> GetNextMessage();
			// Whether a FORWARD-TSN can be taken now: one held back by a pending
			// stream reset must fit in the receive buffer. Ask before the data
			// tracker moves its ack point.
			bool CanHandleForwardTsn(uint32_t newCumulativeTsn, size_t numberOfSkippedStreams) const;
			// False, with nothing changed, when CanHandleForwardTsn() says no.
			bool HandleForwardTsn(
			  uint32_t newCumulativeTsn, std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams);
			void EnterDeferredReset(uint32_t senderLastAssignedTsn, std::span<const uint16_t> streamIds);
			// Restarts the numbering of the given streams (all when empty) and
			// drops the fragments they hold at or below the request's sender's
			// last assigned TSN: by now every TSN up to it has been received or
			// skipped, so those can never complete.
			void ResetStreamsAndLeaveDeferredReset(uint32_t senderLastAssignedTsn, std::span<const uint16_t> streamIds);
			bool IsDeferringReset() const
			{
				return this->deferredResetStreams.has_value();
			}
			uint64_t GetQueuedBytes() const
			{
				return this->queuedBytes;
			}
			bool HasMessages() const
			{
				return !this->reassembledMessages.empty();
			}
			uint64_t GetMaxLengthBytes() const
			{
				return this->maxLengthBytes;
			}
			uint64_t GetWatermarkBytes() const
			{
				return this->watermarkBytes;
			}
			void AssertIsConsistent() const;

		private:
			void AddReassembledMessage(Message message);
			bool IsHeldBack(Types::UnwrappedTsn tsn) const;
			bool IsBeingReset(uint16_t streamId) const;
			void ApplyForwardTsn(
			  Types::UnwrappedTsn newCumulativeTsn, std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams);

		private:
			uint64_t maxLengthBytes;
			uint64_t watermarkBytes;
			uint32_t maxInboundStreams;
			Types::UnwrappedTsn::Unwrapper tsnUnwrapper;
			std::deque<Message> reassembledMessages;
			std::optional<DeferredResetStreams> deferredResetStreams;
			uint64_t queuedBytes{ 0u };
			std::unique_ptr<ReassemblyStreamsInterface> streams;
		};
	} // namespace SCTP
} // namespace RTC

#endif
