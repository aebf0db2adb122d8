/*
 * Describes a request with a 16-byte fixed part and a list of stream ids after it. The base class
 * supplies the request sequence number and the list, and this class adds the two fields in
 * between. The using declarations make the list methods public here.
 */
#ifndef SV_RTC_SCTP_OUTGOING_SSN_RESET_REQUEST_PARAMETER_HPP
#define SV_RTC_SCTP_OUTGOING_SSN_RESET_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/parameters/StreamResetRequestParameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Outgoing SSN Reset Request parameter (RFC 6525 section 4.1), type 13.
		class OutgoingSsnResetRequestParameter : public StreamResetRequestParameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::OUTGOING_SSN_RESET_REQUEST };
			// 4 bytes of type and length plus three 4-byte numbers. The accessors use offsets 8
			// and 12, so this value and those offsets must change together.
			static constexpr size_t HeaderLength{ 16 };
			// The length grows by 2 per id: one id gives 18, followed by 2 padding bytes.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "OutgoingSsnResetRequestParameter" };

		public:
			static OutgoingSsnResetRequestParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<OutgoingSsnResetRequestParameter>(buffer, bufferLength);
			}
			static OutgoingSsnResetRequestParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<OutgoingSsnResetRequestParameter>(
				  buffer, bufferLength, lengthField, padding);
			}
			static OutgoingSsnResetRequestParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<OutgoingSsnResetRequestParameter>(buffer, bufferLength);
			}

		public:
			OutgoingSsnResetRequestParameter(const uint8_t* buffer, size_t bufferLength);
			~OutgoingSsnResetRequestParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			OutgoingSsnResetRequestParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<OutgoingSsnResetRequestParameter>(buffer, bufferLength);
			}
			OutgoingSsnResetRequestParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<OutgoingSsnResetRequestParameter>(buffer);
			}
			// Without this override, code working through the base would not see the 16 and could
			// take the two extra fields for stream ids.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			using StreamResetRequestParameter::AddStreamId;
			using StreamResetRequestParameter::GetStreamIds;

			// Names the earlier request that this one answers, where there is one.
			uint32_t GetReconfigurationResponseSequenceNumber() const;

			void SetReconfigurationResponseSequenceNumber(uint32_t value);

			uint32_t GetSenderLastAssignedTsn() const;

			void SetSenderLastAssignedTsn(uint32_t value);
		};
	} // namespace SCTP
} // namespace RTC

#endif
