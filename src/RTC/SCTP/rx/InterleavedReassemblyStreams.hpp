#ifndef SV_RTC_SCTP_INTERLEAVED_REASSEMBLY_STREAMS_HPP
#define SV_RTC_SCTP_INTERLEAVED_REASSEMBLY_STREAMS_HPP

#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include <map>
#include <utility>

namespace RTC
{
	namespace SCTP
	{
		// Reassembly of I-DATA chunks: fragments are grouped by MID and ordered
		// by FSN; ordered and unordered messages of a stream id are numbered
		// apart.
		class InterleavedReassemblyStreams : public ReassemblyStreamsInterface
		{
		public:
			struct FullStreamId
			{
				bool unordered;
				uint16_t streamId;

				auto operator<=>(const FullStreamId& other) const = default;
			};

		private:
			using ChunkMap = std::map<uint32_t, std::pair<Types::UnwrappedTsn, UserData>>;

			class Stream
			{
			public:
				Stream(FullStreamId fullStreamId, InterleavedReassemblyStreams& parent);

			public:
				int32_t AddData(Types::UnwrappedTsn tsn, UserData&& data);
				size_t EraseTo(uint32_t mid);
				// Drops the fragments at or below the reset point and restarts the
				// numbering at 0. Returns the bytes dropped or delivered.
				size_t Reset(Types::UnwrappedTsn senderLastAssignedTsn);

			private:
				size_t AssembleMessage(Types::UnwrappedTsn tsn, UserData&& data);
				size_t AssembleMessage(ChunkMap& chunks);
				size_t TryToAssembleMessage(Types::UnwrappedMid mid);
				size_t TryToAssembleMessages();

			private:
				FullStreamId fullStreamId;
				InterleavedReassemblyStreams& parent;
				std::map<Types::UnwrappedMid, ChunkMap> chunksByMid;
				Types::UnwrappedMid::Unwrapper midUnwrapper;
				// Ordered: the next message to deliver. Both kinds: every MID below
				// it was delivered (ordered) or skipped by an I-FORWARD-TSN.
				Types::UnwrappedMid nextMid;
			};

		public:
			explicit InterleavedReassemblyStreams(OnAssembledMessage&& onAssembledMessage);
			~InterleavedReassemblyStreams() override = default;

		public:
			int32_t AddData(Types::UnwrappedTsn tsn, UserData data) override;
			uint64_t HandleForwardTsn(
			  Types::UnwrappedTsn newCumulativeTsn,
			  std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams) override;
			uint64_t ResetStreams(
			  Types::UnwrappedTsn senderLastAssignedTsn, std::span<const uint16_t> streamIds) override;

		private:
			Stream& GetOrCreateStream(FullStreamId fullStreamId);

		private:
			OnAssembledMessage onAssembledMessage;
			std::map<FullStreamId, Stream> streams;
		};
	} // namespace SCTP
} // namespace RTC

#endif
