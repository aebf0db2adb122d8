#ifndef SV_RTC_SCTP_UNKNOWN_PARAMETER_HPP
#define SV_RTC_SCTP_UNKNOWN_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// A parameter of a type that has no class of its own, kept byte for
		// byte. The codec never builds one; the association decides from
		// GetActionForUnknownParameterType() what to do.
		class UnknownParameter : public Parameter
		{
		public:
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "UnknownParameter" };

		public:
			// Header check only, whatever the type (also one with a class).
			static UnknownParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				ParameterType type;
				uint16_t lengthField;
				uint8_t padding;

				if (!IsParameter(buffer, bufferLength, type, lengthField, padding))
				{
					return nullptr;
				}

				return ParseStrict(buffer, bufferLength, lengthField, padding);
			}
			static UnknownParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictItemAs<UnknownParameter>(buffer, bufferLength, lengthField, padding, nullptr);
			}

		public:
			UnknownParameter(const uint8_t* buffer, size_t bufferLength) : Parameter(buffer, bufferLength)
			{
				SetLength(HeaderLength);
			}

		public:
			~UnknownParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			UnknownParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<UnknownParameter>(buffer, bufferLength);
			}
			UnknownParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<UnknownParameter>(buffer);
			}
			bool HasUnknownType() const override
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
