/*
 * Models an error cause made of a 4-byte header and an optional text. The reason is handed out as
 * a string view over the variable-length value of ErrorCause, so it does not outlive the buffer;
 * ContentToString makes a copy. Parsing, building and cloning go to the base class's templates.
 */
#ifndef SV_RTC_SCTP_USER_INITIATED_ABORT_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_USER_INITIATED_ABORT_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include <string>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// User-Initiated Abort error cause (RFC 9260 section 3.3.10.12), code 12:
		// the upper layer's reason for the abort, as text.
		class UserInitiatedAbortErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::USER_INITIATED_ABORT };
			static constexpr size_t HeaderLength{ 4 };
			// False because the text may have any length or be left out.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "UserInitiatedAbortErrorCause" };

		public:
			static UserInitiatedAbortErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<UserInitiatedAbortErrorCause>(buffer, bufferLength);
			}
			// Expects the length field and padding of this very cause, worked out beforehand.
			static UserInitiatedAbortErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<UserInitiatedAbortErrorCause>(
				  buffer, bufferLength, lengthField, padding);
			}
			static UserInitiatedAbortErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<UserInitiatedAbortErrorCause>(buffer, bufferLength);
			}

		public:
			UserInitiatedAbortErrorCause(const uint8_t* buffer, size_t bufferLength);
			~UserInitiatedAbortErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			UserInitiatedAbortErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<UserInitiatedAbortErrorCause>(buffer, bufferLength);
			}
			UserInitiatedAbortErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<UserInitiatedAbortErrorCause>(buffer);
			}
			// Tells a present reason from a missing one; the getter, the dump and ContentToString
			// all branch on it.
			virtual bool HasUpperLayerAbortReason() const
			{
				return HasVariableLengthValue();
			}

			// A view over the reason in the buffer (empty without reason).
			std::string_view GetUpperLayerAbortReason() const
			{
				// Leaves before the pointer is fetched, so no view is made over a missing value.
				if (!HasUpperLayerAbortReason())
				{
					return {};
				}

				// The length travels with the pointer, as there is no terminator to find the end
				// by. Callers must use size() and not treat data() as a C string.
				return { reinterpret_cast<const char*>(GetVariableLengthValue()),
					     GetVariableLengthValueLength() };
			}

			// An empty reason removes it.
			void SetUpperLayerAbortReason(std::string_view reason)
			{
				SetVariableLengthValue(reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
			}

		protected:
			// reason::"<reason>" (empty without reason).
			std::string ContentToString() const final;
		};
	} // namespace SCTP
} // namespace RTC

#endif
