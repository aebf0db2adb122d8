#ifndef SV_UTILS_BIT_STREAM_HPP
#define SV_UTILS_BIT_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Utils
{
	// Reads and writes a short bit string, most significant bit of each byte
	// first (the bit order of the AV1 dependency descriptor), over a private
	// copy of at most 255 bytes.
	//
	// Bit positions are never trusted: a bit at a position at or beyond
	// GetLength() * 8 reads as 0 and a write there is dropped, while the
	// offset still advances as if it had been read or written (saturating at
	// its maximum). So nothing outside the private copy is ever touched,
	// whatever positions and counts a caller passes, and a caller that
	// checked GetLeftBits() first sees exactly the bits it asked for.
	class BitStream
	{
	public:
		static constexpr size_t MaxLength{ 255 };

	public:
		// An empty stream (length 0); call Reset() before writing.
		BitStream() = default;
		// Copies min(length, 255) bytes.
		BitStream(const uint8_t* data, size_t length);

	public:
		const uint8_t* GetData() const
		{
			return this->data;
		}
		uint32_t GetLength() const
		{
			return this->length;
		}
		uint32_t GetOffset() const
		{
			return this->offset;
		}
		uint32_t GetLeftBits() const
		{
			const uint32_t totalBits = this->length * 8;

			return this->offset >= totalBits ? 0 : totalBits - this->offset;
		}
		// Zeroes the 255 bytes, sets the length to 255 and the offset to 0:
		// prepares the stream for writing.
		void Reset();
		uint8_t GetBit();
		// The next count bits, first one most significant; for more than 32
		// only the last 32 remain. 0 for a count of 0.
		uint32_t GetBits(size_t count);
		void SkipBits(size_t count);
		// AV1 ns(n); no value when n is 0 or the needed bits are not left.
		std::optional<uint32_t> ReadNs(uint32_t n);
		void PutBit(uint8_t bit);
		// Writes at bit position index; the offset grows by 1.
		void PutBit(uint32_t index, uint8_t bit);
		// Writes the low count bits of bits (count at most 32, else a fatal
		// assertion).
		void PutBits(uint32_t count, uint32_t bits);
		// The same from bit position start; the offset grows by count.
		void PutBits(uint32_t start, uint32_t count, uint32_t bits);
		// Writes value as AV1 ns(n) from bit position start (n at least 1).
		void Write(uint32_t start, uint32_t n, uint32_t value);

	private:
		uint8_t ReadBitAt(uint64_t position) const;
		void WriteBitAt(uint64_t position, uint8_t bit);
		void Advance(uint64_t count);

	private:
		uint8_t data[MaxLength]{};
		uint32_t length{ 0 };
		uint32_t offset{ 0 };
	};
} // namespace Utils

#endif
