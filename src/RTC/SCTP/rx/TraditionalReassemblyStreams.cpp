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

		void TraditionalReassemblyStreams::OrderedStream::Reset()
		{
			this->ssnUnwrapper.Reset();
			this->nextSsn = this->ssnUnwrapper.Unwrap(0);
		}

		/* TraditionalReassemblyStreams. */

		TraditionalReassemblyStreams::TraditionalReassemblyStreams(OnAssembledMessage&& onAssembledMessage)
		  : onAssembledMessage(std::move(onAssembledMessage))
		{
		}

		int32_t TraditionalReassemblyStreams::AddData(Types::UnwrappedTsn tsn, UserData data)
		{
			const uint16_t streamId = data.GetStreamId();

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

			for (const auto& skippedStream : skippedStreams)
			{
				auto it = this->orderedStreams.try_emplace(skippedStream.streamId, *this).first;

				bytes += it->second.EraseTo(skippedStream.ssn);
			}

			return bytes;
		}

		void TraditionalReassemblyStreams::ResetStreams(std::span<const uint16_t> streamIds)
		{
			if (streamIds.empty())
			{
				for (auto& [streamId, stream] : this->orderedStreams)
				{
					stream.Reset();
				}

				return;
			}

			for (const auto streamId : streamIds)
			{
				auto it = this->orderedStreams.find(streamId);

				if (it != this->orderedStreams.end())
				{
					it->second.Reset();
				}
			}
		}
	} // namespace SCTP
} // namespace RTC
