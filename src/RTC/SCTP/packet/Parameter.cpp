// Handles the 16-bit type in bytes 0-1 of an SCTP parameter and leaves the Length field in bytes
// 2-3 to TLV. Received bytes pass IsParameter(), which runs the TLV header check before it reads
// the type; new parameters get both fields from InitializeHeader(). The type lives only in the
// buffer, so GetType() reads it again on each call.
#define SV_CLASS "RTC::SCTP::Parameter"

#include "RTC/SCTP/packet/Parameter.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <unordered_map>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			const std::unordered_map<Parameter::ParameterType, std::string> ParameterTypeNames{
				{ Parameter::ParameterType::HEARTBEAT_INFO, "HEARTBEAT-INFO" },
				{ Parameter::ParameterType::IPV4_ADDRESS, "IPV4-ADDRESS" },
				{ Parameter::ParameterType::IPV6_ADDRESS, "IPV6-ADDRESS" },
				{ Parameter::ParameterType::STATE_COOKIE, "STATE-COOKIE" },
				{ Parameter::ParameterType::UNRECOGNIZED_PARAMETER, "UNRECOGNIZED-PARAMETER" },
				{ Parameter::ParameterType::COOKIE_PRESERVATIVE, "COOKIE-PRESERVATIVE" },
				{ Parameter::ParameterType::SUPPORTED_ADDRESS_TYPES, "SUPPORTED-ADDRESS-TYPES" },
				{ Parameter::ParameterType::OUTGOING_SSN_RESET_REQUEST, "OUTGOING-SSN-RESET-REQUEST" },
				{ Parameter::ParameterType::INCOMING_SSN_RESET_REQUEST, "INCOMING-SSN-RESET-REQUEST" },
				{ Parameter::ParameterType::SSN_TSN_RESET_REQUEST, "SSN-TSN-RESET-REQUEST" },
				{ Parameter::ParameterType::RECONFIGURATION_RESPONSE, "RECONFIGURATION-RESPONSE" },
				{ Parameter::ParameterType::ADD_OUTGOING_STREAMS_REQUEST, "ADD-OUTGOING-STREAMS-REQUEST" },
				{ Parameter::ParameterType::ADD_INCOMING_STREAMS_REQUEST, "ADD-INCOMING-STREAMS-REQUEST" },
				{ Parameter::ParameterType::ZERO_CHECKSUM_ACCEPTABLE, "ZERO-CHECKSUM-ACCEPTABLE" },
				{ Parameter::ParameterType::SUPPORTED_EXTENSIONS, "SUPPORTED-EXTENSIONS" },
				{ Parameter::ParameterType::FORWARD_TSN_SUPPORTED, "FORWARD-TSN-SUPPORTED" }
			};
			const std::string UnknownName{ "UNKNOWN" };
		} // namespace

		/* Class methods. */

		bool Parameter::IsParameter(
		  const uint8_t* buffer, size_t bufferLength, ParameterType& type, uint16_t& lengthField, uint8_t& padding)
		{
			if (!TLV::IsTLV(buffer, bufferLength, lengthField, padding))
			{
				return false;
			}

			// The header check has proved at least 4 bytes, so this read is in bounds. On failure
			// the type is left unset.
			type = static_cast<ParameterType>(Utils::Byte::Get2Bytes(buffer, 0));

			return true;
		}

		const std::string& Parameter::ParameterTypeToString(ParameterType type)
		{
			// A type read from the wire can be any 16-bit value, for instance 2, so a miss is a
			// normal case. Both results refer to namespace-scope strings that outlive the call.
			const auto it = ParameterTypeNames.find(type);

			return it != ParameterTypeNames.end() ? it->second : UnknownName;
		}

		/* Instance methods. */

		Parameter::Parameter(const uint8_t* buffer, size_t bufferLength) : TLV(buffer, bufferLength)
		{
		}

		void Parameter::DumpCommon(int indentation) const
		{
			SV_DUMP(
			  "%*s  type: %u (%s) (unknown: %s)",
			  indentation * 2,
			  "",
			  static_cast<uint16_t>(GetType()),
			  ParameterTypeToString(GetType()).c_str(),
			  HasUnknownType() ? "yes" : "no");

			TLV::DumpCommon(indentation);
		}

		Parameter::ParameterType Parameter::GetType() const
		{
			return static_cast<ParameterType>(Utils::Byte::Get2Bytes(GetBuffer(), 0));
		}

		Parameter::ActionForUnknownParameterType Parameter::GetActionForUnknownParameterType() const
		{
			// Shifting by 14 leaves the top two bits: 0xC000 gives 3 (SKIP_AND_REPORT), 0x8008
			// gives 2 (SKIP) and 13 gives 0 (STOP).
			return static_cast<ActionForUnknownParameterType>(static_cast<uint16_t>(GetType()) >> 14);
		}

		void Parameter::SoftSerialize(const uint8_t* buffer)
		{
			// No byte is copied here: the caller must already have placed them at the new address.
			SetBuffer(const_cast<uint8_t*>(buffer));
		}

		void Parameter::SoftCloneInto(Parameter* parameter) const
		{
			// The type and Length field travel with the bytes; the length held by the object does
			// not.
			parameter->SetLength(GetLength());
		}

		void Parameter::InitializeHeader(ParameterType type, uint16_t lengthField)
		{
			SetType(type);
			InitializeTLVHeader(lengthField);
		}

		void Parameter::SetType(ParameterType type)
		{
			Utils::Byte::Set2Bytes(GetBuffer(), 0, static_cast<uint16_t>(type));
		}
	} // namespace SCTP
} // namespace RTC
