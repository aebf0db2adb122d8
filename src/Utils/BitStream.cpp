// Moves bits between integers and the stream's byte buffer. ReadBitAt and WriteBitAt do the bounds
// check and masking for the calls above them, and Advance moves the single offset that reads and
// writes share. A default-built stream has no length, so Reset must come before any write. ReadNs
// and Write are counterparts that code a value below n in w - 1 or w bits.
#define SV_CLASS "Utils::BitStream"

#include "Utils/BitStream.hpp"
#include "Logger.hpp"
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace Utils
{
	BitStream::BitStream(const uint8_t* data, size_t length)
	{
		const size_t copied = std::min(length, MaxLength);

		// Lets a null data pass with length 0, since memcpy needs valid pointers even for zero
		// bytes.
		if (copied > 0)
		{
			std::memcpy(this->data, data, copied);
		}

		this->length = static_cast<uint32_t>(copied);
	}

	void BitStream::Reset()
	{
		std::memset(this->data, 0, sizeof(this->data));
		this->length = MaxLength;
		this->offset = 0;
	}

	uint8_t BitStream::GetBit()
	{
		const uint8_t bit = ReadBitAt(this->offset);

		Advance(1);

		return bit;
	}

	uint32_t BitStream::GetBits(size_t count)
	{
		// Bits shifted out of the 32-bit result need not be read at all.
		if (count > 32)
		{
			Advance(count - 32);
			count = 32;
		}

		uint32_t bits{ 0 };

		for (size_t i = 0; i < count; ++i)
		{
			bits = (bits << 1) | GetBit();
		}

		return bits;
	}

	void BitStream::SkipBits(size_t count)
	{
		Advance(count);
	}

	std::optional<uint32_t> BitStream::ReadNs(uint32_t n)
	{
		if (n == 0)
		{
			return std::nullopt;
		}

		// For n = 5, w is 3 and m is 8 - 5 = 3: values 0 to 2 take two bits, 3 and 4 take three.
		const uint32_t w = static_cast<uint32_t>(std::bit_width(n));

		if (GetLeftBits() < w - 1)
		{
			return std::nullopt;
		}

		const uint32_t v = GetBits(w - 1);
		const uint64_t m = (uint64_t{ 1 } << w) - n;

		if (v < m)
		{
			return v;
		}

		// The w - 1 bits are already consumed if this fails; the earlier exits leave the offset
		// alone.
		if (GetLeftBits() == 0)
		{
			return std::nullopt;
		}

		const uint32_t b = GetBit();

		// With n = 5, bits 11 then 1 give 2 * 3 - 3 + 1 = 4.
		return static_cast<uint32_t>((uint64_t{ 2 } * v) - m + b);
	}

	void BitStream::PutBit(uint8_t bit)
	{
		WriteBitAt(this->offset, bit);
		Advance(1);
	}

	void BitStream::PutBit(uint32_t index, uint8_t bit)
	{
		WriteBitAt(index, bit);
		Advance(1);
	}

	void BitStream::PutBits(uint32_t count, uint32_t bits)
	{
		SV_ASSERT(count <= 32, "count cannot be bigger than 32 [count:%u, bits:%u]", count, bits);

		const uint64_t start = this->offset;

		for (uint32_t i = 0; i < count; ++i)
		{
			WriteBitAt(start + i, static_cast<uint8_t>((bits >> (count - 1 - i)) & 1u));
		}

		Advance(count);
	}

	void BitStream::PutBits(uint32_t start, uint32_t count, uint32_t bits)
	{
		SV_ASSERT(count <= 32, "count cannot be bigger than 32 [count:%u, bits:%u]", count, bits);

		for (uint32_t i = 0; i < count; ++i)
		{
			WriteBitAt(uint64_t{ start } + i, static_cast<uint8_t>((bits >> (count - 1 - i)) & 1u));
		}

		Advance(count);
	}

	void BitStream::Write(uint32_t start, uint32_t n, uint32_t value)
	{
		const uint32_t w = static_cast<uint32_t>(std::bit_width(n));
		const auto m     = static_cast<uint32_t>((uint64_t{ 1 } << w) - n);

		if (value < m)
		{
			PutBits(start, w - 1, value);
		}
		else
		{
			// Adding m makes the first w - 1 bits at least m, which tells ReadNs to fetch one
			// more: for n = 5, value 4 is written as 7, or 111.
			PutBits(start, w, value + m);
		}
	}

	uint8_t BitStream::ReadBitAt(uint64_t position) const
	{
		if (position >= uint64_t{ this->length } * 8)
		{
			return 0;
		}

		return (this->data[position / 8] >> (7 - (position % 8))) & 1u;
	}

	void BitStream::WriteBitAt(uint64_t position, uint8_t bit)
	{
		if (position >= uint64_t{ this->length } * 8)
		{
			return;
		}

		const auto mask = static_cast<uint8_t>(1u << (7 - (position % 8)));

		if (bit)
		{
			this->data[position / 8] |= mask;
		}
		else
		{
			this->data[position / 8] &= static_cast<uint8_t>(~mask);
		}
	}

	void BitStream::Advance(uint64_t count)
	{
		constexpr uint64_t MaxOffset{ std::numeric_limits<uint32_t>::max() };

		// Comparing with the room left, not with the sum, keeps a huge count from wrapping.
		this->offset = count >= MaxOffset - this->offset ? static_cast<uint32_t>(MaxOffset)
		                                                 : static_cast<uint32_t>(this->offset + count);
	}
} // namespace Utils
