#ifndef SV_RTC_SCTP_PARAMETER_HPP
#define SV_RTC_SCTP_PARAMETER_HPP

#include "RTC/SCTP/packet/TLV.hpp"
#include <cstring>
#include <string>

namespace RTC
{
	namespace SCTP
	{
		// Base of every SCTP parameter (RFC 9260 section 3.2.1): a 16-bit
		// Parameter Type, the Length field and the class's content.
		class Parameter : public TLV
		{
		public:
			enum class ParameterType : uint16_t
			{
				HEARTBEAT_INFO               = 1,
				IPV4_ADDRESS                 = 5,
				IPV6_ADDRESS                 = 6,
				STATE_COOKIE                 = 7,
				UNRECOGNIZED_PARAMETER       = 8,
				COOKIE_PRESERVATIVE          = 9,
				SUPPORTED_ADDRESS_TYPES      = 12,
				OUTGOING_SSN_RESET_REQUEST   = 13,
				INCOMING_SSN_RESET_REQUEST   = 14,
				SSN_TSN_RESET_REQUEST        = 15,
				RECONFIGURATION_RESPONSE     = 16,
				ADD_OUTGOING_STREAMS_REQUEST = 17,
				ADD_INCOMING_STREAMS_REQUEST = 18,
				ZERO_CHECKSUM_ACCEPTABLE     = 0x8001,
				SUPPORTED_EXTENSIONS         = 0x8008,
				FORWARD_TSN_SUPPORTED        = 0xC000
			};

			// The two most significant bits of the type tell what a receiver
			// that does not know the type must do.
			enum class ActionForUnknownParameterType : uint8_t
			{
				STOP            = 0,
				STOP_AND_REPORT = 1,
				SKIP            = 2,
				SKIP_AND_REPORT = 3
			};

			struct ParameterHeader
			{
				uint16_t type;
				uint16_t length;
			};

			static_assert(sizeof(ParameterHeader) == 4);
			static_assert(alignof(ParameterHeader) == 2);

		public:
			static bool IsParameter(
			  const uint8_t* buffer,
			  size_t bufferLength,
			  ParameterType& type,
			  uint16_t& lengthField,
			  uint8_t& padding);
			// "UNKNOWN" for a type without a name.
			static const std::string& ParameterTypeToString(ParameterType type);
			// Picks the class of the parameter type (UnknownParameter for a type
			// without one) and calls its ParseStrict(). Defined in
			// parameters/ParameterDispatch.cpp, the one place that maps parameter
			// types to classes.
			static Parameter* ParseStrictAnyType(
			  ParameterType type,
			  const uint8_t* buffer,
			  size_t bufferLength,
			  uint16_t lengthField,
			  uint8_t padding);

		protected:
			// Shared Parse(), ParseStrict() and Factory() of the concrete classes.
			// Besides what TLV::CheckLengthField() needs, T declares Type.
			template<typename T>
			static T* ParseAs(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseItemAs<T>(buffer, bufferLength, IsParameter, T::Type);
			}
			// The class's length rule, then `check` when given: T's own checks
			// of its fields (logging their reason).
			template<typename T>
			static T* ParseStrictAs(
			  const uint8_t* buffer,
			  size_t bufferLength,
			  uint16_t lengthField,
			  uint8_t padding,
			  bool (*check)(const T*) = nullptr)
			{
				return ParseStrictItemAs<T>(buffer, bufferLength, lengthField, padding, check);
			}
			// The type, the fixed header length as Length field and every fixed
			// field zero.
			template<typename T>
			static T* FactoryAs(uint8_t* buffer, size_t bufferLength)
			{
				auto* parameter = NewZeroedItemAs<T>(buffer, bufferLength);

				parameter->InitializeHeader(T::Type, static_cast<uint16_t>(T::HeaderLength));

				return parameter;
			}

		protected:
			Parameter(const uint8_t* buffer, size_t bufferLength);

		public:
			~Parameter() override = default;

		public:
			Parameter* Clone(uint8_t* buffer, size_t bufferLength) const override = 0;
			void DumpCommon(int indentation) const override;
			size_t GetHeaderLength() const override
			{
				return TLVHeaderLength;
			}
			virtual ParameterType GetType() const;
			virtual bool HasUnknownType() const
			{
				return false;
			}
			virtual ActionForUnknownParameterType GetActionForUnknownParameterType() const;
			// Re-points the parameter at the same bytes placed elsewhere.
			virtual void SoftSerialize(const uint8_t* buffer);
			// A parameter of the same class over a buffer that already holds a
			// copy of this one's bytes; its buffer length is this length.
			virtual Parameter* SoftClone(const uint8_t* buffer) const = 0;
			virtual void SoftCloneInto(Parameter* parameter) const;

		protected:
			virtual void InitializeHeader(ParameterType type, uint16_t lengthField);
			virtual const uint8_t* GetHeaderPointer() const
			{
				return GetBuffer();
			}
			virtual void SetType(ParameterType type);
		};
	} // namespace SCTP
} // namespace RTC

#endif
