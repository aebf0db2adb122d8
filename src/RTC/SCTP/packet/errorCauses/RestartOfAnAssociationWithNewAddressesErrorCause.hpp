/*
 * Models an error cause made of a 4-byte header and a run of address parameters. The parameters
 * are treated as one opaque block: they are neither split, counted nor checked here, so whoever
 * reads them must walk the bytes. Storage, parsing and cloning are left to ErrorCause, whose
 * variable-length value the accessors rename.
 */
#ifndef SV_RTC_SCTP_RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Restart of an Association with New Addresses error cause (RFC 9260
		// section 3.3.10.11), code 11: the address parameters that the restart
		// would have added, kept as they came.
		class RestartOfAnAssociationWithNewAddressesErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{
				ErrorCauseCode::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES
			};
			// The code and length only, so the first address parameter begins at offset 4.
			static constexpr size_t HeaderLength{ 4 };
			// False since the size depends on how many addresses there are and of which kind: one
			// IPv4 parameter takes 8 bytes, one IPv6 parameter 20.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "RestartOfAnAssociationWithNewAddressesErrorCause" };

		public:
			static RestartOfAnAssociationWithNewAddressesErrorCause* Parse(
			  const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<RestartOfAnAssociationWithNewAddressesErrorCause>(buffer, bufferLength);
			}
			// Takes the length field and padding from the caller and passes them on without
			// reading the header here.
			static RestartOfAnAssociationWithNewAddressesErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<RestartOfAnAssociationWithNewAddressesErrorCause>(
				  buffer, bufferLength, lengthField, padding);
			}
			static RestartOfAnAssociationWithNewAddressesErrorCause* Factory(
			  uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<RestartOfAnAssociationWithNewAddressesErrorCause>(buffer, bufferLength);
			}

		public:
			RestartOfAnAssociationWithNewAddressesErrorCause(const uint8_t* buffer, size_t bufferLength);
			~RestartOfAnAssociationWithNewAddressesErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			RestartOfAnAssociationWithNewAddressesErrorCause* Clone(
			  uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<RestartOfAnAssociationWithNewAddressesErrorCause>(buffer, bufferLength);
			}
			RestartOfAnAssociationWithNewAddressesErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<RestartOfAnAssociationWithNewAddressesErrorCause>(buffer);
			}
			// Tells whether there are any bytes at all, not whether they form valid parameters.
			virtual bool HasNewAddressTlvs() const
			{
				return HasVariableLengthValue();
			}

			// Null without new address tlvs.
			const uint8_t* GetNewAddressTlvs() const
			{
				return GetVariableLengthValue();
			}

			// A length in bytes, not a number of addresses. Two IPv4 parameters of 8 bytes give
			// 16.
			uint16_t GetNewAddressTlvsLength() const
			{
				return GetVariableLengthValueLength();
			}

			// A null pointer with length 0 removes the new address tlvs.
			void SetNewAddressTlvs(const uint8_t* newAddressTlvs, uint16_t newAddressTlvsLength)
			{
				SetVariableLengthValue(newAddressTlvs, newAddressTlvsLength);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
