#define SV_CLASS "RTC::SCTP::TraditionalReassemblyStreams"

#include "RTC/SCTP/rx/TraditionalReassemblyStreams.hpp"
#include "Logger.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		/* StreamBase. */

		size_t TraditionalReassemblyStreams::StreamBase::AssembleMessage(Types::UnwrappedTsn tsn, UserData&& data)
		{
			return DeliverFragment(this->parent.onAssembledMessage, tsn, std::move(data));
		}

		size_t TraditionalReassemblyStreams::StreamBase::AssembleMessage(ChunkMap::iterator first, ChunkMap::iterator end)
		{
			if (std::next(first) == end)
			{
				return AssembleMessage(first->first, std::move(first->second));
			}

			std::vector<Types::UnwrappedTsn> tsns;
			std::vector<const UserData*> fragments;

			for (auto it = first; it != end; ++it)
			{
				tsns.push_back(it->first);
				fragments.push_back(&it->second);
			}

			return DeliverFragments(this->parent.onAssembledMessage, tsns, fragments);
		}

		/* UnorderedStream. */

		int32_t TraditionalReassemblyStreams::UnorderedStream::AddData(Types::UnwrappedTsn tsn, UserData&& data)
		{
			if (data.IsBeginning() && data.IsEnd())
			{
				AssembleMessage(tsn, std::move(data));

				return 0;
			}

			const auto length       = static_cast<int32_t>(data.GetPayloadLength());
			const auto [it, inserted] = this->chunks.emplace(tsn, std::move(data));

			if (!inserted)
			{
				return 0;
			}

			return length - static_cast<int32_t>(TryToAssembleMessage(it));
		}

		size_t TraditionalReassemblyStreams::UnorderedStream::TryToAssembleMessage(ChunkMap::iterator at)
		{
			// Beginning: walk down over consecutive TSNs to a B fragment.
			auto first = at;

			while (!first->second.IsBeginning())
			{
				if (first == this->chunks.begin())
				{
					return 0;
				}

				auto previous = std::prev(first);

				if (previous->first.GetNextValue() != first->first)
				{
					return 0;
				}

				first = previous;
			}

			// End: walk up over consecutive TSNs to an E fragment.
			auto last = at;

			while (!last->second.IsEnd())
			{
				auto next = std::next(last);

				if (next == this->chunks.end() || last->first.GetNextValue() != next->first)
				{
					return 0;
				}

				last = next;
			}

			const auto end     = std::next(last);
			const size_t bytes = AssembleMessage(first, end);

			this->chunks.erase(first, end);

			return bytes;
		}

		size_t TraditionalReassemblyStreams::UnorderedStream::EraseTo(Types::UnwrappedTsn tsn)
		{
			size_t bytes{ 0 };
			const auto end = this->chunks.upper_bound(tsn);

			for (auto it = this->chunks.begin(); it != end; ++it)
			{
				bytes += it->second.GetPayloadLength();
			}

			this->chunks.erase(this->chunks.begin(), end);

			return bytes;
		}

		size_t TraditionalReassemblyStreams::UnorderedStream::DropSkippedTail()
		{
			auto& tailAfter = this->parent.skippedTailAfter;
			size_t bytes{ 0 };

			while (tailAfter.has_value())
			{
				const auto it = this->chunks.find(tailAfter->GetNextValue());

				if (it == this->chunks.end())
				{
					break;
				}

				if (it->second.IsBeginning())
				{
					tailAfter.reset();

					break;
				}

				tailAfter = it->second.IsEnd() ? std::nullopt : std::make_optional(it->first);
				bytes += it->second.GetPayloadLength();

				this->chunks.erase(it);
			}

			return bytes;
		}

		/* OrderedStream. */

		TraditionalReassemblyStreams::OrderedStream::OrderedStream(TraditionalReassemblyStreams& parent)
		  : StreamBase(parent), nextSsn(this->ssnUnwrapper.Unwrap(0))
		{
		}

		int32_t TraditionalReassemblyStreams::OrderedStream::AddData(Types::UnwrappedTsn tsn, UserData&& data)
		{
			const auto ssn    = this->ssnUnwrapper.Unwrap(data.GetStreamSequenceNumber());
			const auto length = static_cast<int32_t>(data.GetPayloadLength());

			// An SSN before the next one expected was delivered or skipped by a
			// FORWARD-TSN. A fragment of it can still arrive: the FORWARD-TSN's
			// cumulative TSN stops before a later fragment the peer saw
			// acknowledged (not abandoned) ahead of it, and one after that, still
			// on the wire, comes behind the FORWARD-TSN. Kept, it would wait for
			// good and, once a stream reset numbers SSNs from 0 again, sit first
			// among the fragments of a new message of the same SSN, which would
			// then never be assembled.
			if (ssn < this->nextSsn)
			{
				return 0;
			}

			if (ssn == this->nextSsn)
			{
				return length - static_cast<int32_t>(TryToAssembleMessagesFastpath(ssn, tsn, std::move(data)));
			}

			const bool inserted = this->chunksBySsn[ssn].emplace(tsn, std::move(data)).second;

			return inserted ? length : 0;
		}

		size_t TraditionalReassemblyStreams::OrderedStream::TryToAssembleMessagesFastpath(
		  Types::UnwrappedSsn ssn, Types::UnwrappedTsn tsn, UserData&& data)
		{
			SV_ASSERT(ssn == this->nextSsn, "ssn != this->nextSsn");

			size_t bytes{ 0 };

			if (data.IsBeginning() && data.IsEnd())
			{
				bytes += AssembleMessage(tsn, std::move(data));
				this->nextSsn.Increment();
			}
			else
			{
				const size_t length = data.GetPayloadLength();

				if (!this->chunksBySsn[ssn].emplace(tsn, std::move(data)).second)
				{
					// Already there: the caller reports no change.
					return length;
				}
			}

			return bytes + TryToAssembleMessages();
		}

		size_t TraditionalReassemblyStreams::OrderedStream::TryToAssembleMessage()
		{
			if (this->chunksBySsn.empty() || this->chunksBySsn.begin()->first != this->nextSsn)
			{
				return 0;
			}

			auto& chunks = this->chunksBySsn.begin()->second;

			if (chunks.empty())
			{
				return 0;
			}

			const auto& first = *chunks.begin();
			const auto& last  = *chunks.rbegin();

			if (!first.second.IsBeginning() || !last.second.IsEnd())
			{
				return 0;
			}

			const auto span = static_cast<uint32_t>(last.first.Wrap() - first.first.Wrap());

			if (span != chunks.size() - 1)
			{
				return 0;
			}

			const size_t bytes = AssembleMessage(chunks.begin(), chunks.end());

			this->chunksBySsn.erase(this->chunksBySsn.begin());
			this->nextSsn.Increment();

			return bytes;
		}

		size_t TraditionalReassemblyStreams::OrderedStream::TryToAssembleMessages()
		{
			size_t bytes{ 0 };

			while (const size_t assembled = TryToAssembleMessage())
			{
				bytes += assembled;
			}

			return bytes;
		}

		size_t TraditionalReassemblyStreams::OrderedStream::EraseTo(uint16_t ssn)
		{
			const auto unwrappedSsn = this->ssnUnwrapper.Unwrap(ssn);
			size_t bytes{ 0 };
			const auto end = this->chunksBySsn.upper_bound(unwrappedSsn);

			for (auto it = this->chunksBySsn.begin(); it != end; ++it)
			{
				for (const auto& [tsn, data] : it->second)
				{
					bytes += data.GetPayloadLength();
				}
			}

			this->chunksBySsn.erase(this->chunksBySsn.begin(), end);

			if (unwrappedSsn >= this->nextSsn)
			{
				this->nextSsn = unwrappedSsn.GetNextValue();
			}

			return bytes + TryToAssembleMessages();
		}

		size_t TraditionalReassemblyStreams::OrderedStream::Reset(Types::UnwrappedTsn senderLastAssignedTsn)
		{
			size_t bytes{ 0 };

			for (auto it = this->chunksBySsn.begin(); it != this->chunksBySsn.end();)
			{
				auto& chunks   = it->second;
				const auto end = chunks.upper_bound(senderLastAssignedTsn);

				for (auto chunk = chunks.begin(); chunk != end; ++chunk)
				{
					bytes += chunk->second.GetPayloadLength();
				}

				chunks.erase(chunks.begin(), end);

				it = chunks.empty() ? this->chunksBySsn.erase(it) : std::next(it);
			}

			this->ssnUnwrapper.Reset();
			this->nextSsn = this->ssnUnwrapper.Unwrap(0);

			return bytes + TryToAssembleMessages();
		}

		/* TraditionalReassemblyStreams. */

		TraditionalReassemblyStreams::TraditionalReassemblyStreams(OnAssembledMessage&& onAssembledMessage)
		  : onAssembledMessage(std::move(onAssembledMessage))
		{
		}

		int32_t TraditionalReassemblyStreams::AddData(Types::UnwrappedTsn tsn, UserData data)
		{
			const uint16_t streamId = data.GetStreamId();

			if (this->skippedTailAfter.has_value() && tsn == this->skippedTailAfter->GetNextValue())
			{
				if (data.IsUnordered() && !data.IsBeginning())
				{
					// A late fragment of the unordered message the last FORWARD-TSN
					// cut: never kept, and it may let held ones after it go too.
					this->skippedTailAfter = data.IsEnd() ? std::nullopt : std::make_optional(tsn);

					const auto it = this->unorderedStreams.find(streamId);

					return it == this->unorderedStreams.end() ? 0 : -static_cast<int32_t>(it->second.DropSkippedTail());
				}

				// A message begins here, or the cut one is ordered (its SSN was
				// skipped, which drops its late fragments).
				this->skippedTailAfter.reset();
			}

			if (data.IsUnordered())
			{
				auto it = this->unorderedStreams.try_emplace(streamId, *this).first;

				return it->second.AddData(tsn, std::move(data));
			}

			auto it = this->orderedStreams.try_emplace(streamId, *this).first;

			return it->second.AddData(tsn, std::move(data));
		}

		uint64_t TraditionalReassemblyStreams::HandleForwardTsn(
		  Types::UnwrappedTsn newCumulativeTsn, std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams)
		{
			uint64_t bytes{ 0 };

			// FORWARD-TSN lists ordered streams only: unordered fragments go by
			// TSN.
			for (auto& [streamId, stream] : this->unorderedStreams)
			{
				bytes += stream.EraseTo(newCumulativeTsn);
			}

			if (!this->skippedTailAfter.has_value() || newCumulativeTsn > this->skippedTailAfter.value())
			{
				this->skippedTailAfter = newCumulativeTsn;
			}

			// Late fragments of the cut message that came before this chunk.
			for (auto& [streamId, stream] : this->unorderedStreams)
			{
				bytes += stream.DropSkippedTail();
			}

			for (const auto& skippedStream : skippedStreams)
			{
				auto it = this->orderedStreams.try_emplace(skippedStream.streamId, *this).first;

				bytes += it->second.EraseTo(skippedStream.ssn);
			}

			return bytes;
		}

		uint64_t TraditionalReassemblyStreams::ResetStreams(
		  Types::UnwrappedTsn senderLastAssignedTsn, std::span<const uint16_t> streamIds)
		{
			// Unordered DATA carries no SSN, so only the ordered numbering
			// restarts; what unordered streams hold from before the reset point
			// cannot complete any more either.
			uint64_t bytes{ 0 };

			if (streamIds.empty())
			{
				for (auto& [streamId, stream] : this->orderedStreams)
				{
					bytes += stream.Reset(senderLastAssignedTsn);
				}

				for (auto& [streamId, stream] : this->unorderedStreams)
				{
					bytes += stream.EraseTo(senderLastAssignedTsn);
				}

				return bytes;
			}

			for (const auto streamId : streamIds)
			{
				if (auto it = this->orderedStreams.find(streamId); it != this->orderedStreams.end())
				{
					bytes += it->second.Reset(senderLastAssignedTsn);
				}

				if (auto it = this->unorderedStreams.find(streamId); it != this->unorderedStreams.end())
				{
					bytes += it->second.EraseTo(senderLastAssignedTsn);
				}
			}

			return bytes;
		}
	} // namespace SCTP
} // namespace RTC
