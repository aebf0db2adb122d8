#define SV_CLASS "RTC::SCTP::InterleavedReassemblyStreams"

#include "RTC/SCTP/rx/InterleavedReassemblyStreams.hpp"
#include "Logger.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		/* Stream. */

		InterleavedReassemblyStreams::Stream::Stream(FullStreamId fullStreamId, InterleavedReassemblyStreams& parent)
		  : fullStreamId(fullStreamId), parent(parent), nextMid(this->midUnwrapper.Unwrap(0))
		{
		}

		size_t InterleavedReassemblyStreams::Stream::AssembleMessage(Types::UnwrappedTsn tsn, UserData&& data)
		{
			return DeliverFragment(this->parent.onAssembledMessage, tsn, std::move(data));
		}

		size_t InterleavedReassemblyStreams::Stream::AssembleMessage(ChunkMap& chunks)
		{
			if (chunks.size() == 1)
			{
				auto& [tsn, data] = chunks.begin()->second;

				return AssembleMessage(tsn, std::move(data));
			}

			// In FSN order; the lowest-FSN fragment carries the PPID.
			std::vector<Types::UnwrappedTsn> tsns;
			std::vector<const UserData*> fragments;

			for (const auto& [fsn, entry] : chunks)
			{
				tsns.push_back(entry.first);
				fragments.push_back(&entry.second);
			}

			return DeliverFragments(this->parent.onAssembledMessage, tsns, fragments);
		}

		size_t InterleavedReassemblyStreams::Stream::TryToAssembleMessage(Types::UnwrappedMid mid)
		{
			auto it = this->chunksByMid.find(mid);

			if (it == this->chunksByMid.end())
			{
				return 0;
			}

			auto& chunks      = it->second;
			const auto& first = *chunks.begin();
			const auto& last  = *chunks.rbegin();

			if (!first.second.second.IsBeginning() || !last.second.second.IsEnd())
			{
				return 0;
			}

			if (last.first - first.first != chunks.size() - 1)
			{
				return 0;
			}

			const size_t bytes = AssembleMessage(chunks);

			this->chunksByMid.erase(it);

			return bytes;
		}

		size_t InterleavedReassemblyStreams::Stream::TryToAssembleMessages()
		{
			size_t bytes{ 0 };

			while (const size_t assembled = TryToAssembleMessage(this->nextMid))
			{
				bytes += assembled;
				this->nextMid.Increment();
			}

			return bytes;
		}

		int32_t InterleavedReassemblyStreams::Stream::AddData(Types::UnwrappedTsn tsn, UserData&& data)
		{
			SV_ASSERT(data.IsUnordered() == this->fullStreamId.unordered, "data.IsUnordered() != this->streamId.unordered");
			SV_ASSERT(
			  data.GetStreamId() == this->fullStreamId.streamId, "data.GetStreamId() != this->fullStreamId.streamId");

			const auto mid = this->midUnwrapper.Unwrap(data.GetMessageId());

			// A MID before `nextMid` was delivered (ordered) or skipped by an
			// I-FORWARD-TSN (both kinds). A fragment of it can still arrive: the
			// sender gave up a message whose later fragments were already on the
			// wire, and the I-FORWARD-TSN (its cumulative TSN held below them by
			// other data) overtook them; some peers even send fragments of a
			// message after the I-FORWARD-TSN that abandoned it. Kept, it would
			// hold receive buffer until the MIDs wrap and, once a stream reset
			// numbers MIDs from 0 again, complete a new message of the same MID
			// with the old one's bytes.
			if (mid < this->nextMid)
			{
				return 0;
			}

			if (data.IsBeginning() && data.IsEnd())
			{
				if (this->fullStreamId.unordered)
				{
					AssembleMessage(tsn, std::move(data));

					return 0;
				}

				if (mid == this->nextMid)
				{
					AssembleMessage(tsn, std::move(data));
					this->nextMid.Increment();

					return -static_cast<int32_t>(TryToAssembleMessages());
				}
			}

			const auto length   = static_cast<int32_t>(data.GetPayloadLength());
			const uint32_t fsn  = data.GetFragmentSequenceNumber();
			const bool inserted = this->chunksByMid[mid].try_emplace(fsn, tsn, std::move(data)).second;

			if (!inserted)
			{
				return 0;
			}

			if (this->fullStreamId.unordered)
			{
				return length - static_cast<int32_t>(TryToAssembleMessage(mid));
			}

			if (mid == this->nextMid)
			{
				return length - static_cast<int32_t>(TryToAssembleMessages());
			}

			return length;
		}

		size_t InterleavedReassemblyStreams::Stream::EraseTo(uint32_t mid)
		{
			const auto unwrappedMid = this->midUnwrapper.Unwrap(mid);
			size_t bytes{ 0 };
			const auto end = this->chunksByMid.upper_bound(unwrappedMid);

			for (auto it = this->chunksByMid.begin(); it != end; ++it)
			{
				for (const auto& [fsn, entry] : it->second)
				{
					bytes += entry.second.GetPayloadLength();
				}
			}

			this->chunksByMid.erase(this->chunksByMid.begin(), end);

			if (unwrappedMid >= this->nextMid)
			{
				this->nextMid = unwrappedMid.GetNextValue();
			}

			// Unordered messages are delivered as they complete: none waits
			// behind a skipped one.
			if (this->fullStreamId.unordered)
			{
				return bytes;
			}

			return bytes + TryToAssembleMessages();
		}

		size_t InterleavedReassemblyStreams::Stream::Reset(Types::UnwrappedTsn senderLastAssignedTsn)
		{
			size_t bytes{ 0 };

			for (auto it = this->chunksByMid.begin(); it != this->chunksByMid.end();)
			{
				auto& chunks = it->second;

				for (auto chunk = chunks.begin(); chunk != chunks.end();)
				{
					const auto& [tsn, data] = chunk->second;

					if (tsn <= senderLastAssignedTsn)
					{
						bytes += data.GetPayloadLength();
						chunk = chunks.erase(chunk);
					}
					else
					{
						++chunk;
					}
				}

				it = chunks.empty() ? this->chunksByMid.erase(it) : std::next(it);
			}

			this->midUnwrapper.Reset();
			this->nextMid = this->midUnwrapper.Unwrap(0);

			if (this->fullStreamId.unordered)
			{
				return bytes;
			}

			return bytes + TryToAssembleMessages();
		}

		/* InterleavedReassemblyStreams. */

		InterleavedReassemblyStreams::InterleavedReassemblyStreams(OnAssembledMessage&& onAssembledMessage)
		  : onAssembledMessage(std::move(onAssembledMessage))
		{
		}

		InterleavedReassemblyStreams::Stream& InterleavedReassemblyStreams::GetOrCreateStream(FullStreamId fullStreamId)
		{
			return this->streams.try_emplace(fullStreamId, fullStreamId, *this).first->second;
		}

		int32_t InterleavedReassemblyStreams::AddData(Types::UnwrappedTsn tsn, UserData data)
		{
			return GetOrCreateStream({ data.IsUnordered(), data.GetStreamId() }).AddData(tsn, std::move(data));
		}

		uint64_t InterleavedReassemblyStreams::HandleForwardTsn(
		  Types::UnwrappedTsn /*newCumulativeTsn*/, std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams)
		{
			// I-FORWARD-TSN names every skipped stream, ordered or not.
			uint64_t bytes{ 0 };

			for (const auto& skippedStream : skippedStreams)
			{
				bytes +=
				  GetOrCreateStream({ skippedStream.unordered, skippedStream.streamId }).EraseTo(skippedStream.mid);
			}

			return bytes;
		}

		uint64_t InterleavedReassemblyStreams::ResetStreams(
		  Types::UnwrappedTsn senderLastAssignedTsn, std::span<const uint16_t> streamIds)
		{
			uint64_t bytes{ 0 };

			if (streamIds.empty())
			{
				for (auto& [fullStreamId, stream] : this->streams)
				{
					bytes += stream.Reset(senderLastAssignedTsn);
				}

				return bytes;
			}

			// I-DATA numbers unordered messages by MID as well.
			for (const auto streamId : streamIds)
			{
				bytes += GetOrCreateStream({ true, streamId }).Reset(senderLastAssignedTsn);
				bytes += GetOrCreateStream({ false, streamId }).Reset(senderLastAssignedTsn);
			}

			return bytes;
		}
	} // namespace SCTP
} // namespace RTC
