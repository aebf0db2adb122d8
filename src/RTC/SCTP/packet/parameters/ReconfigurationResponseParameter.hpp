#ifndef SV_RTC_SCTP_RECONFIGURATION_RESPONSE_PARAMETER_HPP
#define SV_RTC_SCTP_RECONFIGURATION_RESPONSE_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"
#include <string>
#include <unordered_map>

namespace RTC
{
	namespace SCTP
	{
		// Re-configuration Response parameter (RFC 6525 section 4.4), type 16; the
		// two next-TSN fields are present only in answers to SSN/TSN reset requests.
		class ReconfigurationResponseParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::RECONFIGURATION_RESPONSE };
			static constexpr size_t HeaderLength{ 12 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "ReconfigurationResponseParameter" };

			static constexpr size_t WithNextTsnsLength{ 20 };

			enum class Result : uint32_t
			{
				SUCCESS_NOTHING_TO_DO             = 0,
				SUCCESS_PERFORMED                 = 1,
				DENIED                            = 2,
				ERROR_WRONG_SSN                   = 3,
				ERROR_REQUEST_ALREADY_IN_PROGRESS = 4,
				ERROR_BAD_SEQUENCE_NUMBER         = 5,
				IN_PROGRESS                       = 6
			};

			static const std::unordered_map<Result, std::string> Result2String;

		public:
			static ReconfigurationResponseParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ReconfigurationResponseParameter>(buffer, bufferLength);
			}
			static ReconfigurationResponseParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<ReconfigurationResponseParameter>(
				  buffer, bufferLength, lengthField, padding, HasValidLength);
			}
			static ReconfigurationResponseParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ReconfigurationResponseParameter>(buffer, bufferLength);
			}
			static const std::string& ResultToString(Result result);

		public:
			ReconfigurationResponseParameter(const uint8_t* buffer, size_t bufferLength);
			~ReconfigurationResponseParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			ReconfigurationResponseParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ReconfigurationResponseParameter>(buffer, bufferLength);
			}
			ReconfigurationResponseParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ReconfigurationResponseParameter>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			uint32_t GetReconfigurationResponseSequenceNumber() const;

			void SetReconfigurationResponseSequenceNumber(uint32_t value);

			// The received value as it is, also outside the known results.
			Result GetResult() const;

			void SetResult(Result result);

			bool HasNextTsns() const
			{
				return GetLengthField() == WithNextTsnsLength;
			}

			// 0 without the next-TSN fields.
			uint32_t GetSenderNextTsn() const;

			// 0 without the next-TSN fields.
			uint32_t GetReceiverNextTsn() const;

			// Adds the two fields when missing (the parameter grows to 20 bytes, which
			// fails when the buffer cannot take them), else overwrites them.
			void SetNextTsns(uint32_t senderNextTsn, uint32_t receiverNextTsn);

		protected:
			static bool HasValidLength(const ReconfigurationResponseParameter* parameter);
		};
	} // namespace SCTP
} // namespace RTC

#endif
