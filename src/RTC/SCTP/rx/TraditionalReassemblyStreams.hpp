#ifndef SV_RTC_SCTP_TRADITIONAL_REASSEMBLY_STREAMS_HPP
#define SV_RTC_SCTP_TRADITIONAL_REASSEMBLY_STREAMS_HPP

#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include <map>

namespace RTC
{
	namespace SCTP
	{
		// Reassembly of DATA chunks: fragments of a message have consecutive
		// TSNs; ordered messages are delivered in SSN order.
		class TraditionalReassemblyStreams : public ReassemblyStreamsInterface
		{
		private:
			using ChunkMap = std::map<Types::UnwrappedTsn, UserData>;

			class StreamBase
			{
			protected:
				explicit StreamBase(TraditionalReassemblyStreams& parent) : parent(parent)
				{
				}

			protected:
				size_t AssembleMessage(Types::UnwrappedTsn tsn, UserData&& data);
				size_t AssembleMessage(ChunkMap::iterator first, ChunkMap::iterator end);

			protected:
				TraditionalReassemblyStreams& parent;
			};

			class UnorderedStream : public StreamBase
			{
			public:
				explicit UnorderedStream(TraditionalReassemblyStreams& parent) : StreamBase(parent)
				{
				}

			public:
				int32_t AddData(Types::UnwrappedTsn tsn, UserData&& data);
				size_t EraseTo(Types::UnwrappedTsn tsn);

			private:
				size_t TryToAssembleMessage(ChunkMap::iterator at);

			private:
				ChunkMap chunks;
			};

			class OrderedStream : public StreamBase
			{
			public:
				explicit OrderedStream(TraditionalReassemblyStreams& parent);

			public:
				int32_t AddData(Types::UnwrappedTsn tsn, UserData&& data);
				size_t EraseTo(uint16_t ssn);
				void Reset();

			private:
				size_t TryToAssembleMessagesFastpath(Types::UnwrappedSsn ssn, Types::UnwrappedTsn tsn, UserData&& data);
				size_t TryToAssembleMessage();
				size_t TryToAssembleMessages();

			private:
				std::map<Types::UnwrappedSsn, ChunkMap> chunksBySsn;
				Types::UnwrappedSsn::Unwrapper ssnUnwrapper;
				Types::UnwrappedSsn nextSsn;
			};

		public:
			explicit TraditionalReassemblyStreams(OnAssembledMessage&& onAssembledMessage);
			~TraditionalReassemblyStreams() override = default;

		public:
			int32_t AddData(Types::UnwrappedTsn tsn, UserData data) override;
			uint64_t HandleForwardTsn(
			  Types::UnwrappedTsn newCumulativeTsn,
			  std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams) override;
			void ResetStreams(std::span<const uint16_t> streamIds) override;

		private:
			OnAssembledMessage onAssembledMessage;
			std::map<uint16_t, UnorderedStream> unorderedStreams;
			std::map<uint16_t, OrderedStream> orderedStreams;
		};
	} // namespace SCTP
} // namespace RTC

#endif
