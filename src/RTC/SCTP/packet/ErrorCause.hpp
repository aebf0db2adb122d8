#ifndef SV_RTC_SCTP_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/TLV.hpp"
#include <cstring>
#include <string>

namespace RTC
{
	namespace SCTP
	{
		// Base of every SCTP error cause (RFC 9260 section 3.3.10): a 16-bit
		// Cause Code, the Length field and the cause's content.
		class ErrorCause : public TLV
		{
		public:
			enum class ErrorCauseCode : uint16_t
			{
				INVALID_STREAM_IDENTIFIER                    = 1,
				MISSING_MANDATORY_PARAMETER                  = 2,
				STALE_COOKIE                                 = 3,
				OUT_OF_RESOURCE                              = 4,
				UNRESOLVABLE_ADDRESS                         = 5,
				UNRECOGNIZED_CHUNK_TYPE                      = 6,
				INVALID_MANDATORY_PARAMETER                  = 7,
				UNRECOGNIZED_PARAMETERS                      = 8,
				NO_USER_DATA                                 = 9,
				COOKIE_RECEIVED_WHILE_SHUTTING_DOWN          = 10,
				RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES = 11,
				USER_INITIATED_ABORT                         = 12,
				PROTOCOL_VIOLATION                           = 13
			};

			struct ErrorCauseHeader
			{
				uint16_t code;
				uint16_t length;
			};

			static_assert(sizeof(ErrorCauseHeader) == 4);
			static_assert(alignof(ErrorCauseHeader) == 2);

		public:
			static bool IsErrorCause(
			  const uint8_t* buffer,
			  size_t bufferLength,
			  ErrorCauseCode& code,
			  uint16_t& lengthField,
			  uint8_t& padding);
			// "UNKNOWN" for a code without a name.
			static const std::string& ErrorCauseCodeToString(ErrorCauseCode code);
			// Picks the class of the cause code (UnknownErrorCause for a code
			// without one) and calls its ParseStrict(). Defined in
			// errorCauses/ErrorCauseDispatch.cpp, the one place that maps cause
			// codes to classes.
			static ErrorCause* ParseStrictAnyCode(
			  ErrorCauseCode code,
			  const uint8_t* buffer,
			  size_t bufferLength,
			  uint16_t lengthField,
			  uint8_t padding);

		protected:
			// Shared Parse(), ParseStrict() and Factory() of the concrete classes.
			// Besides what TLV::CheckLengthField() needs, T declares Code.
			template<typename T>
			static T* ParseAs(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseItemAs<T>(buffer, bufferLength, IsErrorCause, T::Code);
			}
			// The class's length rule, then `check` when given: T's own checks
			// of its fields (logging their reason).
			template<typename T>
			static T* ParseStrictAs(
			  const uint8_t* buffer,
			  size_t bufferLength,
			  uint16_t lengthField,
			  uint8_t padding,
			  bool (*check)(const T*) = nullptr)
			{
				return ParseStrictItemAs<T>(buffer, bufferLength, lengthField, padding, check);
			}
			// The code, the fixed header length as Length field and every fixed
			// field zero.
			template<typename T>
			static T* FactoryAs(uint8_t* buffer, size_t bufferLength)
			{
				auto* errorCause = NewZeroedItemAs<T>(buffer, bufferLength);

				errorCause->InitializeHeader(T::Code, static_cast<uint16_t>(T::HeaderLength));

				return errorCause;
			}

		protected:
			ErrorCause(const uint8_t* buffer, size_t bufferLength);

		public:
			~ErrorCause() override = default;

		public:
			ErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override = 0;
			void DumpCommon(int indentation) const override;
			size_t GetHeaderLength() const override
			{
				return TLVHeaderLength;
			}
			virtual ErrorCauseCode GetCode() const;
			virtual bool HasUnknownCode() const
			{
				return false;
			}
			// "NAME (code)" or "NAME (code) content": the form in which a
			// received cause goes into log and error texts.
			virtual std::string ToString() const;
			// Re-points the error cause at the same bytes placed elsewhere.
			virtual void SoftSerialize(const uint8_t* buffer);
			// An error cause of the same class over a buffer that already holds
			// a copy of this one's bytes; its buffer length is this length.
			virtual ErrorCause* SoftClone(const uint8_t* buffer) const = 0;
			virtual void SoftCloneInto(ErrorCause* errorCause) const;

		protected:
			virtual void InitializeHeader(ErrorCauseCode code, uint16_t lengthField);
			virtual const uint8_t* GetHeaderPointer() const
			{
				return GetBuffer();
			}
			virtual void SetCode(ErrorCauseCode code);
			// Text of the cause's own fields; empty in the base.
			virtual std::string ContentToString() const
			{
				return {};
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
