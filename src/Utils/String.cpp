// Turns bytes into padded Base64 text and back. Both directions write to one buffer per thread,
// whose size also limits the input they accept. The encoder copies its result into a string, while
// the decoder returns a pointer into the buffer, so decoded bytes last only until the next encode
// or decode on the same thread and must not be freed.
#define SV_CLASS "Utils::String"

#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <array>

namespace
{
	constexpr size_t BufferOutSize{ 65536 };
	// Shared scratch of both directions: the encoded text is staged here,
	// decoded bytes are handed out from here.
	thread_local uint8_t BufferOut[BufferOutSize];

	constexpr char Base64Table[]{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" };
	// Bit 7 lies above the 6-bit values 0 to 63, so the mark cannot be mistaken for a decoded
	// character.
	constexpr uint8_t Base64Invalid{ 0x80 };

	constexpr std::array<uint8_t, 256> MakeBase64DecodeTable()
	{
		std::array<uint8_t, 256> table{};

		for (auto& entry : table)
		{
			entry = Base64Invalid;
		}

		for (uint8_t i = 0; i < 64; ++i)
		{
			table[static_cast<uint8_t>(Base64Table[i])] = i;
		}

		// Padding counts as a character of its group but adds no bits; the decoder recognizes it
		// by the input byte, not by this value.
		table[static_cast<uint8_t>('=')] = 0;

		return table;
	}

	constexpr auto Base64DecodeTable = MakeBase64DecodeTable();
} // namespace

namespace Utils
{
	// The input must not lie in BufferOut, as a decoded result does: four characters are written
	// for three bytes read, which would overwrite input not yet read.
	std::string String::Base64Encode(const uint8_t* data, size_t length)
	{
		// An upper bound: 3 bytes give 8 here and 4 characters are written. The longest input
		// accepted below is 49148 bytes, for which this is 65534.
		const uint64_t outLength = ((uint64_t{ 4 } * length) / 3) + 4;

		if (outLength < length)
		{
			SV_THROW_TYPE_ERROR("integer overflow");
		}
		else if (outLength >= BufferOutSize)
		{
			SV_THROW_TYPE_ERROR("data too big");
		}

		const uint8_t* in  = data;
		const uint8_t* end = data + length;
		uint8_t* out       = BufferOut;

		while (end - in >= 3)
		{
			*out++ = Base64Table[in[0] >> 2];
			*out++ = Base64Table[((in[0] & 0x03) << 4) | (in[1] >> 4)];
			*out++ = Base64Table[((in[1] & 0x0f) << 2) | (in[2] >> 6)];
			*out++ = Base64Table[in[2] & 0x3f];
			in += 3;
		}

		if (end - in > 0)
		{
			*out++ = Base64Table[in[0] >> 2];

			if (end - in == 1)
			{
				*out++ = Base64Table[(in[0] & 0x03) << 4];
				*out++ = '=';
			}
			else
			{
				*out++ = Base64Table[((in[0] & 0x03) << 4) | (in[1] >> 4)];
				*out++ = Base64Table[(in[1] & 0x0f) << 2];
			}

			*out++ = '=';
		}

		return { reinterpret_cast<const char*>(BufferOut), static_cast<size_t>(out - BufferOut) };
	}

	std::string String::Base64Encode(const std::string& str)
	{
		return Base64Encode(reinterpret_cast<const uint8_t*>(str.data()), str.size());
	}

	uint8_t* String::Base64Decode(const uint8_t* data, size_t length, size_t& outLength)
	{
		if (length >= BufferOutSize)
		{
			SV_THROW_TYPE_ERROR("data too big");
		}

		size_t count{ 0 };

		// Characters outside the alphabet, such as line breaks, are skipped in both passes. What
		// remains must fill whole groups of 4, so "QQ" is refused and "QQ==" is accepted.
		for (size_t i = 0; i < length; ++i)
		{
			if (Base64DecodeTable[data[i]] != Base64Invalid)
			{
				++count;
			}
		}

		if (count == 0 || count % 4 != 0)
		{
			SV_THROW_TYPE_ERROR("invalid data");
		}

		uint8_t* out = BufferOut;
		uint8_t block[4];
		size_t blockCount{ 0 };
		size_t pad{ 0 };

		for (size_t i = 0; i < length; ++i)
		{
			const uint8_t value = Base64DecodeTable[data[i]];

			if (value == Base64Invalid)
			{
				continue;
			}

			if (data[i] == '=')
			{
				++pad;
			}

			block[blockCount++] = value;

			if (blockCount < 4)
			{
				continue;
			}

			*out++     = static_cast<uint8_t>((block[0] << 2) | (block[1] >> 4));
			*out++     = static_cast<uint8_t>((block[1] << 4) | (block[2] >> 2));
			*out++     = static_cast<uint8_t>((block[2] << 6) | block[3]);
			blockCount = 0;

			// All three bytes of the group are written before the padding is taken off. "QQ==" has
			// the values 16, 16, 0, 0 and gives 65, 0, 0; dropping two bytes leaves the single
			// byte 65, "A".
			if (pad == 0)
			{
				continue;
			}

			// A padded group ends the data; whatever follows is ignored.
			if (pad == 1)
			{
				out -= 1;
			}
			else if (pad == 2)
			{
				out -= 2;
			}
			else
			{
				SV_THROW_TYPE_ERROR("integer padding");
			}

			break;
		}

		outLength = static_cast<size_t>(out - BufferOut);

		return BufferOut;
	}

	uint8_t* String::Base64Decode(const std::string& str, size_t& outLength)
	{
		return Base64Decode(reinterpret_cast<const uint8_t*>(str.data()), str.size(), outLength);
	}
} // namespace Utils
