/*
 * Gives the request to add outgoing streams its own type on top of AddStreamsRequestParameter,
 * which supplies the fields. It mirrors the incoming variant: the parameter type, the class name
 * and the template argument tell the two apart, while the layout comes from the shared base.
 */
#ifndef SV_RTC_SCTP_ADD_OUTGOING_STREAMS_REQUEST_PARAMETER_HPP
#define SV_RTC_SCTP_ADD_OUTGOING_STREAMS_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/parameters/StreamResetRequestParameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Add Outgoing Streams Request parameter (RFC 6525 section 4.5), type 17.
		class AddOutgoingStreamsRequestParameter : public AddStreamsRequestParameter
		{
		public:
			// Must match the case label in Parameter::ParseStrictAnyType that leads to this class.
			static constexpr ParameterType Type{ ParameterType::ADD_OUTGOING_STREAMS_REQUEST };
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "AddOutgoingStreamsRequestParameter" };

		public:
			static AddOutgoingStreamsRequestParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<AddOutgoingStreamsRequestParameter>(buffer, bufferLength);
			}
			// The length field and padding come from the caller, which has them before the class
			// is chosen.
			static AddOutgoingStreamsRequestParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<AddOutgoingStreamsRequestParameter>(
				  buffer, bufferLength, lengthField, padding);
			}
			static AddOutgoingStreamsRequestParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<AddOutgoingStreamsRequestParameter>(buffer, bufferLength);
			}

		public:
			AddOutgoingStreamsRequestParameter(const uint8_t* buffer, size_t bufferLength);
			~AddOutgoingStreamsRequestParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			// The narrowed return type spares callers that hold this class a cast.
			AddOutgoingStreamsRequestParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<AddOutgoingStreamsRequestParameter>(buffer, bufferLength);
			}
			AddOutgoingStreamsRequestParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<AddOutgoingStreamsRequestParameter>(buffer);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
