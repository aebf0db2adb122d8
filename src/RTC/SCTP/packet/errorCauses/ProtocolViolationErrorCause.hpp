/*
 * Models an error cause made of a 4-byte header and optional information of variable length.
 * Parsing, building and cloning go to ErrorCause templates instantiated with this class. The
 * accessors are thin names over the base class's variable-length value, so the information stays
 * in the cause's buffer and no second copy is held here.
 */
#ifndef SV_RTC_SCTP_PROTOCOL_VIOLATION_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_PROTOCOL_VIOLATION_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		// Protocol Violation error cause (RFC 9260 section 3.3.10.13), code 13:
		// additional information, usually text, about the violation.
		class ProtocolViolationErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::PROTOCOL_VIOLATION };
			// Just the code and length; the information starts at offset 4 and is not counted.
			static constexpr size_t HeaderLength{ 4 };
			// False because the information can have any length, also none.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "ProtocolViolationErrorCause" };

		public:
			static ProtocolViolationErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ProtocolViolationErrorCause>(buffer, bufferLength);
			}
			// For a caller that has already read the length field and worked out the padding, both
			// of which are passed on as given.
			static ProtocolViolationErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<ProtocolViolationErrorCause>(buffer, bufferLength, lengthField, padding);
			}
			static ProtocolViolationErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ProtocolViolationErrorCause>(buffer, bufferLength);
			}

		public:
			ProtocolViolationErrorCause(const uint8_t* buffer, size_t bufferLength);
			~ProtocolViolationErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			// The return type is narrowed to this class, so a caller holding the concrete type
			// needs no cast.
			ProtocolViolationErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ProtocolViolationErrorCause>(buffer, bufferLength);
			}
			ProtocolViolationErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ProtocolViolationErrorCause>(buffer);
			}
			// ContentToString asks this first and prints nothing when it is false.
			virtual bool HasAdditionalInformation() const
			{
				return HasVariableLengthValue();
			}

			// Null without additional information.
			const uint8_t* GetAdditionalInformation() const
			{
				return GetVariableLengthValue();
			}

			// Bytes of information without the header. It must go together with the pointer from
			// GetAdditionalInformation, since no terminator marks the end.
			uint16_t GetAdditionalInformationLength() const
			{
				return GetVariableLengthValueLength();
			}

			// A null pointer with length 0 removes the additional information.
			void SetAdditionalInformation(
			  const uint8_t* additionalInformation, uint16_t additionalInformationLength)
			{
				SetVariableLengthValue(additionalInformation, additionalInformationLength);
			}

			// The text's bytes, without terminator.
			void SetAdditionalInformation(const std::string& additionalInformation)
			{
				SetVariableLengthValue(
				  reinterpret_cast<const uint8_t*>(additionalInformation.data()),
				  additionalInformation.size());
			}

		protected:
			// info::"<information>" (empty without information).
			std::string ContentToString() const final;
		};
	} // namespace SCTP
} // namespace RTC

#endif
