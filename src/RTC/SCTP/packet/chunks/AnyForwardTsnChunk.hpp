/*
 * Reads and writes the chunks that tell the peer to move its cumulative TSN past abandoned data.
 * The base class owns everything that is the same for both kinds, and each subclass supplies the
 * layout of one entry through four protected virtual methods. On strict parsing, the subclass
 * hands the entry check to the shared template, so that a chunk ending in a partial entry is
 * refused. Reading then derives the entry count from the length and decodes each entry on request.
 * Writing goes the other way: the constructor sets the bare header length and every added entry
 * extends it.
 */
#ifndef SV_RTC_SCTP_ANY_FORWARD_TSN_CHUNK_HPP
#define SV_RTC_SCTP_ANY_FORWARD_TSN_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "Utils.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Common base of FORWARD TSN (RFC 3758) and I-FORWARD-TSN (RFC 8260):
		// the new cumulative TSN at offset 4, then fixed-size entries, one per
		// skipped stream, so that one code path of the association serves both.
		class AnyForwardTsnChunk : public Chunk
		{
		public:
			static constexpr size_t HeaderLength{ 8 };
			static constexpr bool ExactLength{ false };

			// One type for both kinds of entry; the constructor used decides which fields carry
			// data. The two-argument one leaves mid at 0 and unordered false, the three-argument
			// one leaves ssn at 0.
			struct SkippedStream
			{
				// A FORWARD TSN entry.
				SkippedStream(uint16_t streamId, uint16_t ssn) : streamId(streamId), ssn(ssn)
				{
				}
				// An I-FORWARD-TSN entry.
				SkippedStream(bool unordered, uint16_t streamId, uint32_t mid)
				  : streamId(streamId), mid(mid), unordered(unordered)
				{
				}

				// Compares all four fields, including those the entry's kind does not use. (5, 7)
				// and (false, 5, 7) therefore differ: the 7 is the ssn in the first and the mid in
				// the second.
				bool operator==(const SkippedStream& other) const = default;

				uint16_t streamId{ 0u };
				uint16_t ssn{ 0u };
				uint32_t mid{ 0u };
				bool unordered{ false };
			};

		protected:
			AnyForwardTsnChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
			{
				// Covers the 4-byte chunk header and the 4-byte new cumulative TSN; entries come
				// after it.
				SetLength(HeaderLength);
			}

		public:
			~AnyForwardTsnChunk() override = default;

		public:
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			bool CanHaveParameters() const override
			{
				return false;
			}
			bool CanHaveErrorCauses() const override
			{
				return false;
			}
			virtual uint32_t GetNewCumulativeTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}
			virtual uint16_t GetNumberOfSkippedStreams() const
			{
				// 16 bytes of entries give 4 skipped streams in a FORWARD TSN but 2 in an
				// I-FORWARD-TSN. The cast loses nothing: the chunk's Length is a 16-bit field and
				// an entry takes at least 4 bytes, so the count stays below 16384.
				return static_cast<uint16_t>(GetVariableLengthValueLength() / GetEntryLength());
			}
			virtual std::vector<SkippedStream> GetSkippedStreams() const;

		public:
			void SetNewCumulativeTsn(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
			}
			// Appends one entry. On failure nothing changes.
			void AddSkippedStream(const SkippedStream& skippedStream);

		protected:
			// Used as a divisor, so it must not be 0. Being pure virtual, it must not be called
			// from this class's constructor, where the subclass part does not exist yet.
			virtual size_t GetEntryLength() const                                   = 0;
			virtual SkippedStream ReadEntry(const uint8_t* entry) const             = 0;
			// The caller makes room first: entry must point to at least GetEntryLength() writable
			// bytes.
			virtual void WriteEntry(uint8_t* entry, const SkippedStream& skippedStream) = 0;
			virtual void DumpEntry(int indentation, const SkippedStream& skippedStream) const = 0;
			// Whether the Length field leaves whole entries after the header.
			static bool CheckEntries(const AnyForwardTsnChunk* chunk);
			void DumpForwardTsn(const char* className, int indentation) const;
		};

		class ForwardTsnChunk : public AnyForwardTsnChunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::FORWARD_TSN };
			static constexpr const char* ClassName{ "ForwardTsnChunk" };

		public:
			static ForwardTsnChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ForwardTsnChunk>(buffer, bufferLength);
			}
			static ForwardTsnChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				// The check is given the chunk object rather than the raw bytes because it asks
				// the virtual GetEntryLength() for the size. CheckEntries is protected, and the
				// lambda can call it because it is written inside a member function.
				return ParseStrictAs<ForwardTsnChunk>(buffer, bufferLength, lengthField, padding, [](const ForwardTsnChunk* chunk) { return CheckEntries(chunk); });
			}
			static ForwardTsnChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ForwardTsnChunk>(buffer, bufferLength);
			}

		public:
			ForwardTsnChunk(const uint8_t* buffer, size_t bufferLength) : AnyForwardTsnChunk(buffer, bufferLength)
			{
			}
			~ForwardTsnChunk() override = default;

		public:
			void Dump(int indentation = 0) const override
			{
				DumpForwardTsn(ClassName, indentation);
			}
			ForwardTsnChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ForwardTsnChunk>(buffer, bufferLength);
			}
			ForwardTsnChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ForwardTsnChunk>(buffer);
			}

		protected:
			// Stream identifier and stream sequence number.
			size_t GetEntryLength() const override
			{
				return 4u;
			}
			SkippedStream ReadEntry(const uint8_t* entry) const override
			{
				// Two values select the SkippedStream constructor for FORWARD TSN entries, so mid
				// and unordered keep their defaults.
				return { Utils::Byte::Get2Bytes(entry, 0), Utils::Byte::Get2Bytes(entry, 2) };
			}
			// Only the stream identifier and ssn have a place in this layout. An entry built with
			// a mid loses its mid and unordered flag here, and its ssn is written as 0.
			void WriteEntry(uint8_t* entry, const SkippedStream& skippedStream) override
			{
				Utils::Byte::Set2Bytes(entry, 0, skippedStream.streamId);
				Utils::Byte::Set2Bytes(entry, 2, skippedStream.ssn);
			}
			void DumpEntry(int indentation, const SkippedStream& skippedStream) const override;
		};

		class IForwardTsnChunk : public AnyForwardTsnChunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::I_FORWARD_TSN };
			static constexpr const char* ClassName{ "IForwardTsnChunk" };

		public:
			static IForwardTsnChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<IForwardTsnChunk>(buffer, bufferLength);
			}
			static IForwardTsnChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				// Entries are 8 bytes here, so a Length of 24 passes with two of them, while 20,
				// valid for FORWARD TSN, is refused.
				return ParseStrictAs<IForwardTsnChunk>(buffer, bufferLength, lengthField, padding, [](const IForwardTsnChunk* chunk) { return CheckEntries(chunk); });
			}
			static IForwardTsnChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<IForwardTsnChunk>(buffer, bufferLength);
			}

		public:
			IForwardTsnChunk(const uint8_t* buffer, size_t bufferLength) : AnyForwardTsnChunk(buffer, bufferLength)
			{
			}
			~IForwardTsnChunk() override = default;

		public:
			void Dump(int indentation = 0) const override
			{
				DumpForwardTsn(ClassName, indentation);
			}
			IForwardTsnChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<IForwardTsnChunk>(buffer, bufferLength);
			}
			IForwardTsnChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<IForwardTsnChunk>(buffer);
			}

		protected:
			// Stream identifier, 15 reserved bits and the U bit (lowest bit of
			// the byte at offset 3), message identifier.
			size_t GetEntryLength() const override
			{
				return 8u;
			}
			SkippedStream ReadEntry(const uint8_t* entry) const override
			{
				// The order follows the three-argument constructor, not the wire. The mask drops
				// the reserved bits, so a byte of 0x03 still reads as unordered. Bytes 00 05 00 01
				// 00 00 00 09 give stream 5, unordered, mid 9.
				return { (entry[3] & 0x01u) != 0, Utils::Byte::Get2Bytes(entry, 0), Utils::Byte::Get4Bytes(entry, 4) };
			}
			void WriteEntry(uint8_t* entry, const SkippedStream& skippedStream) override
			{
				Utils::Byte::Set2Bytes(entry, 0, skippedStream.streamId);
				// This byte and the next are written whole, which clears the reserved bits
				// whatever the buffer held before. The ssn has no place in this layout and is not
				// written.
				entry[2] = 0u;
				entry[3] = skippedStream.unordered ? 1u : 0u;
				Utils::Byte::Set4Bytes(entry, 4, skippedStream.mid);
			}
			void DumpEntry(int indentation, const SkippedStream& skippedStream) const override;
		};
	} // namespace SCTP
} // namespace RTC

#endif
