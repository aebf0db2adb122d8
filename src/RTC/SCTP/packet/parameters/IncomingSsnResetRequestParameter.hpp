/*
 * Describes a request with an 8-byte fixed part and a list of stream ids after it. The sequence
 * number and the list handling come from StreamResetRequestParameter; the using declarations make
 * the list methods public in this class, whatever access the base gives them.
 */
#ifndef SV_RTC_SCTP_INCOMING_SSN_RESET_REQUEST_PARAMETER_HPP
#define SV_RTC_SCTP_INCOMING_SSN_RESET_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/parameters/StreamResetRequestParameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Incoming SSN Reset Request parameter (RFC 6525 section 4.2), type 14.
		class IncomingSsnResetRequestParameter : public StreamResetRequestParameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::INCOMING_SSN_RESET_REQUEST };
			// 4 bytes of type and length plus the 4-byte request sequence number, so the ids start
			// at offset 8.
			static constexpr size_t HeaderLength{ 8 };
			// Each id adds 2 bytes: three ids give a length of 14, and 2 padding bytes follow.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "IncomingSsnResetRequestParameter" };

		public:
			static IncomingSsnResetRequestParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<IncomingSsnResetRequestParameter>(buffer, bufferLength);
			}
			static IncomingSsnResetRequestParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<IncomingSsnResetRequestParameter>(
				  buffer, bufferLength, lengthField, padding);
			}
			static IncomingSsnResetRequestParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<IncomingSsnResetRequestParameter>(buffer, bufferLength);
			}

		public:
			IncomingSsnResetRequestParameter(const uint8_t* buffer, size_t bufferLength);
			~IncomingSsnResetRequestParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			IncomingSsnResetRequestParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<IncomingSsnResetRequestParameter>(buffer, bufferLength);
			}
			IncomingSsnResetRequestParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<IncomingSsnResetRequestParameter>(buffer);
			}
			// Tells the fixed part from the ids; it is 8 here but 16 in the outgoing request.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			using StreamResetRequestParameter::AddStreamId;
			using StreamResetRequestParameter::GetStreamIds;
		};
	} // namespace SCTP
} // namespace RTC

#endif
