#ifndef SV_RTC_SCTP_TRADITIONAL_REASSEMBLY_STREAMS_HPP
#define SV_RTC_SCTP_TRADITIONAL_REASSEMBLY_STREAMS_HPP

#include "RTC/SCTP/rx/ReassemblyStreamsInterface.hpp"
#include <map>
#include <optional>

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
				// Drops the held fragments that go on with the message a
				// FORWARD-TSN cut (see `skippedTailAfter`), moving it along.
				size_t DropSkippedTail();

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
				// Drops the fragments at or below the reset point and restarts the
				// numbering at 0. Returns the bytes dropped or delivered.
				size_t Reset(Types::UnwrappedTsn senderLastAssignedTsn);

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
			uint64_t ResetStreams(
			  Types::UnwrappedTsn senderLastAssignedTsn, std::span<const uint16_t> streamIds) override;

		private:
			OnAssembledMessage onAssembledMessage;
			std::map<uint16_t, UnorderedStream> unorderedStreams;
			std::map<uint16_t, OrderedStream> orderedStreams;
			// A FORWARD-TSN names no unordered message: what it skipped of them
			// is told by TSN. RFC 3758 abandons whole messages, and with DATA a
			// message's fragments take consecutive TSNs, so a fragment right
			// after this TSN without the beginning flag belongs to a message
			// the skip cut (its new cumulative TSN stops where a later fragment
			// was acknowledged in a gap block), and so does each one after it up
			// to the end fragment. Set by a FORWARD-TSN, moved along that message
			// as its late fragments are dropped, cleared at its end or when a
			// message begins there: one TSN, whatever the peer sends.
			std::optional<Types::UnwrappedTsn> skippedTailAfter;
		};
	} // namespace SCTP
} // namespace RTC

#endif
