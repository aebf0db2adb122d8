// Turns fragments into one Message and hands it to the callback with their TSNs: a lone fragment
// gives up its payload by move, several are joined by copying, and the payload length is returned
// for the caller's byte accounting.
#define SV_CLASS "RTC::SCTP::ReassemblyStreamsInterface"

#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		size_t ReassemblyStreamsInterface::DeliverFragment(
		  const OnAssembledMessage& onAssembledMessage, Types::UnwrappedTsn tsn, UserData&& data)
		{
			// Taken before the payload is moved out below, as `data` can no longer tell its length
			// afterwards.
			const size_t length = data.GetPayloadLength();
			const Types::UnwrappedTsn tsns[]{ tsn };
			const uint16_t streamId = data.GetStreamId();
			const uint32_t ppid     = data.GetPayloadProtocolId();

			onAssembledMessage(tsns, Message(streamId, ppid, std::move(data).ReleasePayload()));

			return length;
		}

		size_t ReassemblyStreamsInterface::DeliverFragments(
		  const OnAssembledMessage& onAssembledMessage,
		  std::span<const Types::UnwrappedTsn> tsns,
		  std::span<const UserData* const> fragments)
		{
			// Fragments of 1200, 1200 and 300 bytes give 2700, both the reserved size and the
			// return value.
			size_t length{ 0 };

			for (const auto* fragment : fragments)
			{
				length += fragment->GetPayloadLength();
			}

			// Copied once, into a buffer sized in advance.
			std::vector<uint8_t> payload;

			payload.reserve(length);

			for (const auto* fragment : fragments)
			{
				payload.insert(payload.end(), fragment->GetPayload().begin(), fragment->GetPayload().end());
			}

			// Needs at least one fragment: front() of an empty span is undefined behaviour.
			const auto* first = fragments.front();

			onAssembledMessage(tsns, Message(first->GetStreamId(), first->GetPayloadProtocolId(), std::move(payload)));

			return length;
		}
	} // namespace SCTP
} // namespace RTC
