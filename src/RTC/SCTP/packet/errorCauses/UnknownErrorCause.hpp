#ifndef SV_RTC_SCTP_UNKNOWN_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_UNKNOWN_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// An error cause of a code that has no class of its own (0 and above
		// 13), kept byte for byte. The codec never builds one.
		class UnknownErrorCause : public ErrorCause
		{
		public:
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "UnknownErrorCause" };

		public:
			// Header check only, whatever the code (also one with a class).
			static UnknownErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				ErrorCauseCode code;
				uint16_t lengthField;
				uint8_t padding;

				if (!IsErrorCause(buffer, bufferLength, code, lengthField, padding))
				{
					return nullptr;
				}

				return ParseStrict(buffer, bufferLength, lengthField, padding);
			}
			static UnknownErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictItemAs<UnknownErrorCause>(buffer, bufferLength, lengthField, padding, nullptr);
			}

		public:
			UnknownErrorCause(const uint8_t* buffer, size_t bufferLength) : ErrorCause(buffer, bufferLength)
			{
				SetLength(HeaderLength);
			}

		public:
			~UnknownErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			UnknownErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<UnknownErrorCause>(buffer, bufferLength);
			}
			UnknownErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<UnknownErrorCause>(buffer);
			}
			bool HasUnknownCode() const override
			{
				return true;
			}

		public:
			virtual bool HasUnknownValue() const
			{
				return HasVariableLengthValue();
			}
			const uint8_t* GetUnknownValue() const
			{
				return GetVariableLengthValue();
			}
			uint16_t GetUnknownValueLength() const
			{
				return GetVariableLengthValueLength();
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
