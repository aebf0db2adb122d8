#ifndef SV_RTC_SCTP_ZERO_CHECKSUM_ACCEPTABLE_PARAMETER_HPP
#define SV_RTC_SCTP_ZERO_CHECKSUM_ACCEPTABLE_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"
#include <string>
#include <unordered_map>

namespace RTC
{
	namespace SCTP
	{
		// Zero Checksum Acceptable parameter (RFC 9653), type 0x8001: the sender
		// accepts packets with a zero checksum when the named alternate error
		// detection method protects them.
		class ZeroChecksumAcceptableParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::ZERO_CHECKSUM_ACCEPTABLE };
			static constexpr size_t HeaderLength{ 8 };
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "ZeroChecksumAcceptableParameter" };

			enum class AlternateErrorDetectionMethod : uint32_t
			{
				NONE           = 0,
				SCTP_OVER_DTLS = 1
			};

			static const std::unordered_map<AlternateErrorDetectionMethod, std::string>
			  AlternateErrorDetectionMethod2String;

		public:
			static ZeroChecksumAcceptableParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ZeroChecksumAcceptableParameter>(buffer, bufferLength);
			}
			static ZeroChecksumAcceptableParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<ZeroChecksumAcceptableParameter>(
				  buffer, bufferLength, lengthField, padding);
			}
			static ZeroChecksumAcceptableParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ZeroChecksumAcceptableParameter>(buffer, bufferLength);
			}
			// "UNKNOWN" for a value without a name.
			static const std::string& AlternateErrorDetectionMethodToString(
			  AlternateErrorDetectionMethod method);

		public:
			ZeroChecksumAcceptableParameter(const uint8_t* buffer, size_t bufferLength);
			~ZeroChecksumAcceptableParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			ZeroChecksumAcceptableParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ZeroChecksumAcceptableParameter>(buffer, bufferLength);
			}
			ZeroChecksumAcceptableParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ZeroChecksumAcceptableParameter>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			// A value other than the known methods reads as NONE: the peer offers
			// nothing this endpoint could use.
			AlternateErrorDetectionMethod GetAlternateErrorDetectionMethod() const;

			void SetAlternateErrorDetectionMethod(AlternateErrorDetectionMethod method);
		};
	} // namespace SCTP
} // namespace RTC

#endif
