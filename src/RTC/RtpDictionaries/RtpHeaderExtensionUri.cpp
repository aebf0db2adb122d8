#define SV_CLASS "RTC::RtpHeaderExtensionUri"

#include "RTC/RtpDictionaries.hpp"

namespace RTC
{
	/* Class methods. */

	// Plain 8-bit shifts without range check: an unknown control-schema value
	// yields a kind no user of the kinds matches (255 wraps to 0).
	RtpHeaderExtensionUri::Type RtpHeaderExtensionUri::TypeFromFbs(
	  FBS::RtpParameters::RtpHeaderExtensionUri uri)
	{
		return static_cast<Type>(static_cast<uint8_t>(static_cast<uint8_t>(uri) + 1u));
	}

	FBS::RtpParameters::RtpHeaderExtensionUri RtpHeaderExtensionUri::TypeToFbs(Type type)
	{
		return static_cast<FBS::RtpParameters::RtpHeaderExtensionUri>(
		  static_cast<uint8_t>(static_cast<uint8_t>(type) - 1u));
	}
} // namespace RTC
