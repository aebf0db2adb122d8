#ifndef SV_RTC_SCTP_TLV_HPP
#define SV_RTC_SCTP_TLV_HPP

#include "RTC/Serializable.hpp"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace RTC
{
	namespace SCTP
	{
		// Common base of SCTP chunks, parameters and error causes: a 2-byte
		// kind, a 16-bit Length field (bytes of the item without its trailing
		// padding, 4 to 65535), the fixed fields of the concrete class, a
		// variable-length value and 0-3 zero padding bytes up to a multiple
		// of 4. The object is a view over a caller-owned buffer; its length
		// (GetLength()) is always the padded length, the Length field lives in
		// the buffer and nothing is cached.
		//
		// Every concrete class offers the same family of operations:
		// - Parse(buffer, bufferLength): header check, kind check, ParseStrict();
		// - ParseStrict(buffer, bufferLength, lengthField, padding): the class's
		//   own length rule and field checks, after the header check passed;
		// - Factory(buffer, bufferLength): a fresh item with zeroed fixed fields;
		// - Clone(), SoftClone(), Serialize(), SoftSerialize(), Dump().
		// Received input never throws: parsers log a warning (tag "sctp") and
		// give null. Builders throw SolvarienTypeError for sizes and
		// SolvarienError for misuse, and leave the item as it was.
		class TLV : public RTC::Serializable
		{
		public:
			static constexpr size_t TLVHeaderLength{ 4 };
			static constexpr size_t MaxLengthField{ 65535 };

		public:
			// Header check of one item at `buffer`: at least 4 bytes, a Length
			// field of 4 or more and room for the padded Length. Gives the
			// Length field and the padding (0-3). The kind is not looked at.
			static bool IsTLV(const uint8_t* buffer, size_t bufferLength, uint16_t& itemLength, uint8_t& padding);
			// Length rounded up to a multiple of 4, without 16-bit truncation.
			static size_t PaddedLength(size_t length)
			{
				return (length + 3u) & ~size_t{ 3u };
			}

		protected:
			// Shared steps of the concrete classes' ParseStrict() and Factory().
			// T declares HeaderLength (its fixed part), ExactLength (whether the
			// Length field must equal HeaderLength rather than reach it) and
			// ClassName (for the warning).
			template<typename T>
			static bool CheckLengthField(uint16_t lengthField)
			{
				return CheckLengthField(T::ClassName, lengthField, T::HeaderLength, T::ExactLength);
			}
			// False, with a warning naming the class, when the Length field
			// breaks the class's rule.
			static bool CheckLengthField(
			  const char* className, uint16_t lengthField, size_t headerLength, bool exactLength);
			// Throws SolvarienTypeError "buffer too small" when the fixed part
			// does not fit.
			static void AssertFitsHeader(size_t bufferLength, size_t headerLength);

			// The header check, then T's kind (read by `isItem`, the family's
			// header check) against `kind`, then T::ParseStrict(). Another kind
			// gives null without a log line.
			template<typename T, typename Kind>
			static T* ParseItemAs(
			  const uint8_t* buffer,
			  size_t bufferLength,
			  bool (*isItem)(const uint8_t*, size_t, Kind&, uint16_t&, uint8_t&),
			  Kind kind)
			{
				Kind itemKind;
				uint16_t lengthField;
				uint8_t padding;

				if (!isItem(buffer, bufferLength, itemKind, lengthField, padding) || itemKind != kind)
				{
					return nullptr;
				}

				return T::ParseStrict(buffer, bufferLength, lengthField, padding);
			}
			// T's length rule, then `check` (T's own checks of its fixed fields,
			// logging their reason) and `parseChildren` when given; the item's
			// length is then its padded Length.
			template<typename T, typename ParseChildren = std::nullptr_t>
			static T* ParseStrictItemAs(
			  const uint8_t* buffer,
			  size_t bufferLength,
			  uint16_t lengthField,
			  uint8_t padding,
			  bool (*check)(const T*),
			  ParseChildren parseChildren = nullptr)
			{
				if (!CheckLengthField<T>(lengthField))
				{
					return nullptr;
				}

				auto* item = new T(buffer, bufferLength);
				bool valid = !check || check(item);

				if constexpr (!std::is_same_v<ParseChildren, std::nullptr_t>)
				{
					valid = valid && parseChildren(item);
				}

				if (!valid)
				{
					delete item;

					return nullptr;
				}

				item->SetLength(size_t{ lengthField } + padding);

				return item;
			}
			// A new T over a buffer whose fixed part is zeroed (the family then
			// writes the kind and the Length field).
			template<typename T>
			static T* NewZeroedItemAs(uint8_t* buffer, size_t bufferLength)
			{
				AssertFitsHeader(bufferLength, T::HeaderLength);

				std::memset(buffer, 0, T::HeaderLength);

				return new T(buffer, bufferLength);
			}

		protected:
			TLV(const uint8_t* buffer, size_t bufferLength);

			// Shared Clone() and SoftClone() of the concrete classes: a new T
			// over the copied (or already copied) bytes, with its children.
			template<typename T>
			T* CloneAs(uint8_t* buffer, size_t bufferLength) const
			{
				// Throws when not even the fixed part fits (nothing is left).
				auto* item = new T(buffer, bufferLength);

				// Deletes the item and throws when the buffer is too small.
				CloneInto(item);
				static_cast<const T*>(this)->SoftCloneInto(item);

				return item;
			}
			template<typename T>
			T* SoftCloneAs(const uint8_t* buffer) const
			{
				auto* item = new T(buffer, GetLength());

				static_cast<const T*>(this)->SoftCloneInto(item);

				return item;
			}

		public:
			~TLV() override = default;

		public:
			virtual void DumpCommon(int indentation) const;
			// Writes the Length field only (the kind is written by the family).
			virtual void InitializeTLVHeader(uint16_t length);
			// Size of the fixed part before the variable-length value.
			virtual size_t GetHeaderLength() const
			{
				return TLVHeaderLength;
			}
			virtual uint16_t GetLengthField() const;
			// Start of the value area, also when there is no value yet.
			virtual uint8_t* GetVariableLengthValuePointer() const;
			virtual bool HasVariableLengthValue() const;
			// Null when there is no value.
			virtual const uint8_t* GetVariableLengthValue() const;

		protected:
			// Replaces the value (null with 0 removes it). On failure the item
			// keeps its length and Length field.
			virtual void SetVariableLengthValue(const uint8_t* value, size_t valueLength);

		public:
			virtual uint16_t GetVariableLengthValueLength() const;

		protected:
			// Resizes the value without writing its bytes (only the padding is
			// zeroed). On failure the item keeps its length and Length field.
			virtual void SetVariableLengthValueLength(size_t valueLength);
			// Grows this item by a child that already lies at its end. The
			// child's own padding stays outside this item's Length field.
			virtual void AddItem(const TLV* item);
			virtual void SetLengthField(size_t length);
		};
	} // namespace SCTP
} // namespace RTC

#endif
