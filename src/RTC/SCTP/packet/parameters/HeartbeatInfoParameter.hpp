/*
 * Describes a 4-byte header followed by opaque bytes of any length. The info methods are thin
 * names for the variable-length value handling inherited from Parameter, so no separate pointer or
 * size is stored here that could get out of step.
 */
#ifndef SV_RTC_SCTP_HEARTBEAT_INFO_PARAMETER_HPP
#define SV_RTC_SCTP_HEARTBEAT_INFO_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Heartbeat Info parameter (RFC 9260 section 3.3.5), type 1: opaque data
		// that the sender of a HEARTBEAT gets back in the HEARTBEAT ACK.
		class HeartbeatInfoParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::HEARTBEAT_INFO };
			static constexpr size_t HeaderLength{ 4 };
			// The length depends on the info: 5 bytes of info give a length field of 9, and 3
			// padding bytes that it does not count fill up to 12.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "HeartbeatInfoParameter" };

		public:
			static HeartbeatInfoParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<HeartbeatInfoParameter>(buffer, bufferLength);
			}
			static HeartbeatInfoParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<HeartbeatInfoParameter>(buffer, bufferLength, lengthField, padding);
			}
			static HeartbeatInfoParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<HeartbeatInfoParameter>(buffer, bufferLength);
			}

		public:
			HeartbeatInfoParameter(const uint8_t* buffer, size_t bufferLength);
			~HeartbeatInfoParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			HeartbeatInfoParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<HeartbeatInfoParameter>(buffer, bufferLength);
			}
			HeartbeatInfoParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<HeartbeatInfoParameter>(buffer);
			}
			// This one is virtual, whereas GetInfo and GetInfoLength are not.
			virtual bool HasInfo() const
			{
				return HasVariableLengthValue();
			}

			// Null without info.
			const uint8_t* GetInfo() const
			{
				return GetVariableLengthValue();
			}

			uint16_t GetInfoLength() const
			{
				// The 16-bit length field also counts the 4 header bytes, so at most 65531 bytes
				// of info fit.
				return GetVariableLengthValueLength();
			}

			// A null pointer with length 0 removes the info.
			void SetInfo(const uint8_t* info, uint16_t infoLength)
			{
				SetVariableLengthValue(info, infoLength);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
