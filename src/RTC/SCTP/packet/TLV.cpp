// Checks, reads and resizes the Length field of SCTP items and the value behind their fixed part.
// IsTLV() vets the raw bytes first, then CheckLengthField() applies a class's own rule. When
// building, SetVariableLengthValue() and AddItem() keep two lengths in step: the padded one held
// by the object and the unpadded one in bytes 2-3 of the buffer. Both paths set the padded length
// first and undo it if the Length field would pass 65535.
#define SV_CLASS "RTC::SCTP::TLV"

#include "RTC/SCTP/packet/TLV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		/* Class methods. */

		bool TLV::IsTLV(const uint8_t* buffer, size_t bufferLength, uint16_t& itemLength, uint8_t& padding)
		{
			if (bufferLength < TLVHeaderLength)
			{
				SV_WARN_TAG(sctp, "no space for header [bufferLength:%zu]", bufferLength);

				return false;
			}

			itemLength = Utils::Byte::Get2Bytes(buffer, 2);

			if (itemLength < TLVHeaderLength)
			{
				SV_WARN_TAG(sctp, "length field must have value greater or equal than %zu", TLVHeaderLength);

				return false;
			}

			// Kept as size_t because 65533 rounds up to 65536, which 16 bits cannot hold. A Length
			// of 6 needs 8 bytes of buffer and gives a padding of 2.
			const size_t paddedItemLength = PaddedLength(itemLength);

			if (bufferLength < paddedItemLength)
			{
				SV_WARN_TAG(
				  sctp,
				  "no space for 4-byte padded announced length [paddedItemLength:%zu, bufferLength:%zu]",
				  paddedItemLength,
				  bufferLength);

				return false;
			}

			padding = static_cast<uint8_t>(paddedItemLength - itemLength);

			return true;
		}

		bool TLV::CheckLengthField(
		  const char* className, uint16_t lengthField, size_t headerLength, bool exactLength)
		{
			// With an 8-byte fixed part, a Length of 12 fails the exact rule but passes the
			// minimum one; 6 fails both.
			if (exactLength && lengthField != headerLength)
			{
				SV_WARN_TAG(sctp, "%s length field must be %zu", className, headerLength);

				return false;
			}
			else if (lengthField < headerLength)
			{
				SV_WARN_TAG(sctp, "%s length field must be equal or greater than %zu", className, headerLength);

				return false;
			}

			return true;
		}

		void TLV::AssertFitsHeader(size_t bufferLength, size_t headerLength)
		{
			if (bufferLength < headerLength)
			{
				SV_THROW_TYPE_ERROR("buffer too small");
			}
		}

		/* Instance methods. */

		TLV::TLV(const uint8_t* buffer, size_t bufferLength) : RTC::Serializable(buffer, bufferLength)
		{
		}

		void TLV::DumpCommon(int indentation) const
		{
			SV_DUMP(
			  "%*s  length field: %u (padding: %zu, buffer length: %zu)",
			  indentation * 2,
			  "",
			  GetLengthField(),
			  GetLength() - GetLengthField(),
			  GetBufferLength());
		}

		void TLV::InitializeTLVHeader(uint16_t length)
		{
			Utils::Byte::Set2Bytes(GetBuffer(), 2, length);
		}

		uint16_t TLV::GetLengthField() const
		{
			return Utils::Byte::Get2Bytes(GetBuffer(), 2);
		}

		void TLV::SetLengthField(size_t length)
		{
			if (length > MaxLengthField)
			{
				SV_THROW_TYPE_ERROR("length (%zu bytes) cannot be greater than 65535", length);
			}

			Utils::Byte::Set2Bytes(GetBuffer(), 2, static_cast<uint16_t>(length));
		}

		uint8_t* TLV::GetVariableLengthValuePointer() const
		{
			return GetBuffer() + GetHeaderLength();
		}

		bool TLV::HasVariableLengthValue() const
		{
			return GetLengthField() > GetHeaderLength();
		}

		const uint8_t* TLV::GetVariableLengthValue() const
		{
			return HasVariableLengthValue() ? GetVariableLengthValuePointer() : nullptr;
		}

		uint16_t TLV::GetVariableLengthValueLength() const
		{
			const size_t lengthField = GetLengthField();

			// The comparison keeps the unsigned subtraction from wrapping when the Length field is
			// below the fixed part.
			return lengthField > GetHeaderLength() ? static_cast<uint16_t>(lengthField - GetHeaderLength()) : 0u;
		}

		void TLV::SetVariableLengthValue(const uint8_t* value, size_t valueLength)
		{
			if (!value && valueLength > 0u)
			{
				SV_THROW_TYPE_ERROR("value cannot be nullptr if valueLength is > 0");
			}

			// Resizing comes first: if it throws, no value byte has been written.
			SetVariableLengthValueLength(valueLength);

			if (value && valueLength > 0u)
			{
				std::memmove(GetVariableLengthValuePointer(), value, valueLength);
			}
		}

		void TLV::SetVariableLengthValueLength(size_t valueLength)
		{
			const size_t previousLength      = GetLength();
			const size_t previousLengthField = GetLengthField();
			const size_t currentValueLength  = GetVariableLengthValueLength();
			// Taking the current value off the Length field leaves the fixed part: with a field of
			// 9 and a 5-byte value, a new 10-byte value gives 9 - 5 + 10 = 14, padded to 16 with 2
			// padding bytes.
			const size_t newLength           = previousLengthField - currentValueLength + valueLength;
			const size_t newPaddedLength     = PaddedLength(newLength);

			try
			{
				SetLength(newPaddedLength);

				if (newLength > MaxLengthField)
				{
					SV_THROW_TYPE_ERROR("length (%zu bytes) cannot be greater than 65535", newLength);
				}

				SetLengthField(newLength);
				FillPadding(static_cast<uint8_t>(newPaddedLength - newLength));
			}
			catch (const SolvarienError&)
			{
				SetLength(previousLength);
				Utils::Byte::Set2Bytes(GetBuffer(), 2, static_cast<uint16_t>(previousLengthField));

				throw;
			}
		}

		void TLV::AddItem(const TLV* item)
		{
			const size_t oldLength = GetLength();

			SetLength(oldLength + item->GetLength());

			// Starting from the padded length counts the padding of an earlier child but not that
			// of the new one: at length 8, a child with a Length of 6 gives 14, while the object's
			// length is 16.
			const size_t newLengthField = oldLength + item->GetLengthField();

			if (newLengthField > MaxLengthField)
			{
				SetLength(oldLength);

				SV_THROW_TYPE_ERROR("length (%zu bytes) cannot be greater than 65535", newLengthField);
			}

			SetLengthField(newLengthField);
		}
	} // namespace SCTP
} // namespace RTC
