/*
 * Gives the request to add incoming streams its own type on top of AddStreamsRequestParameter,
 * which supplies the fields. The static functions and the clone methods pass this class as
 * template argument to inherited templates that do the work, so little more than constants is kept
 * here.
 */
#ifndef SV_RTC_SCTP_ADD_INCOMING_STREAMS_REQUEST_PARAMETER_HPP
#define SV_RTC_SCTP_ADD_INCOMING_STREAMS_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/parameters/StreamResetRequestParameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Add Incoming Streams Request parameter (RFC 6525 section 4.6), type 18.
		class AddIncomingStreamsRequestParameter : public AddStreamsRequestParameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::ADD_INCOMING_STREAMS_REQUEST };
			// True because no variable part follows the fixed fields.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "AddIncomingStreamsRequestParameter" };

		public:
			static AddIncomingStreamsRequestParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<AddIncomingStreamsRequestParameter>(buffer, bufferLength);
			}
			// Parameter::ParseStrictAnyType calls this with the length field and padding it was
			// given, so they need not be worked out again.
			static AddIncomingStreamsRequestParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<AddIncomingStreamsRequestParameter>(
				  buffer, bufferLength, lengthField, padding);
			}
			static AddIncomingStreamsRequestParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<AddIncomingStreamsRequestParameter>(buffer, bufferLength);
			}

		public:
			AddIncomingStreamsRequestParameter(const uint8_t* buffer, size_t bufferLength);
			~AddIncomingStreamsRequestParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			AddIncomingStreamsRequestParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<AddIncomingStreamsRequestParameter>(buffer, bufferLength);
			}
			// Takes no buffer length, so the caller must make sure that the whole parameter is
			// there.
			AddIncomingStreamsRequestParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<AddIncomingStreamsRequestParameter>(buffer);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
