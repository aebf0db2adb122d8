#ifndef SV_RTC_SCTP_REASSEMBLY_STREAMS_INTERFACE_HPP
#define SV_RTC_SCTP_REASSEMBLY_STREAMS_INTERFACE_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/Types.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace RTC
{
	namespace SCTP
	{
		// Per-stream reassembly driven by the reassembly queue. Every operation
		// reports how the queued payload bytes changed.
		class ReassemblyStreamsInterface
		{
		public:
			using OnAssembledMessage = std::function<void(std::span<const Types::UnwrappedTsn> tsns, Message message)>;

		public:
			virtual ~ReassemblyStreamsInterface() = default;

		public:
			// Positive when the fragment was queued, 0 when delivered at once or
			// duplicated, negative when it completed messages with queued bytes.
			virtual int32_t AddData(Types::UnwrappedTsn tsn, UserData data) = 0;
			// Queued payload bytes released (dropped or delivered).
			virtual uint64_t HandleForwardTsn(
			  Types::UnwrappedTsn newCumulativeTsn,
			  std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams) = 0;
			// Restarts the numbering of the given streams, all when empty, and
			// drops what they hold from before the reset point: once every TSN up
			// to the sender's last assigned TSN has been received or skipped, no
			// message sent before the reset can complete any more. Fragments
			// above it stay, for the new numbering. Returns the queued payload
			// bytes released (dropped or delivered).
			virtual uint64_t ResetStreams(
			  Types::UnwrappedTsn senderLastAssignedTsn, std::span<const uint16_t> streamIds) = 0;

		protected:
			// Delivers one fragment as a whole message, its payload moved, not
			// copied. Returns the payload length.
			static size_t DeliverFragment(
			  const OnAssembledMessage& onAssembledMessage, Types::UnwrappedTsn tsn, UserData&& data);
			// Delivers fragments, in message order, as one message with the
			// stream id and PPID of the first one (the beginning fragment) and
			// the payloads joined. Returns the total payload length.
			static size_t DeliverFragments(
			  const OnAssembledMessage& onAssembledMessage,
			  std::span<const Types::UnwrappedTsn> tsns,
			  std::span<const UserData* const> fragments);
		};
	} // namespace SCTP
} // namespace RTC

#endif
