#ifndef SV_RTC_SUBCHANNELS_CODEC_HPP
#define SV_RTC_SUBCHANNELS_CODEC_HPP

#include "RTC/SCTP/Message.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace RTC
{
	// Routing marks of a data-channel message (its subchannels and optional
	// required and ignored subchannels) carried between two routers inside the
	// message payload, as a header in front of the application bytes:
	//
	//   magic a5 f0 9c b3 d6 e1 f2 | flags 100011RI | count (u16) | ids (u16 x count)
	//   | required (u16, when R) | ignored (u16, when I) | payload
	//
	// All fields are big-endian.
	class SubchannelsCodec
	{
	public:
		// Largest number of ids a header can carry.
		static constexpr size_t MaxSubchannels{ 65535u };
		// Smallest header: magic, flags and count.
		static constexpr size_t MinHeaderLength{ 10u };

	public:
		// Puts a header in front of the payload and returns true, or leaves the
		// message untouched and returns false: when there is nothing to carry
		// (unless the payload itself begins like a header, see below), or when
		// there are more ids than a header can carry (logged as an error).
		//
		// A payload that begins with the magic token gets an empty header even
		// when there is nothing to carry, so that the receiving side strips
		// that header and not the payload's own bytes: an endpoint cannot
		// forge routing marks across a pipe.
		static bool EncodeSubchannels(
		  RTC::SCTP::Message& message,
		  const std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel);
		// When the payload begins with a complete header, removes it, appends
		// its ids to `subchannels`, sets the optional ids it announces and
		// returns true. Otherwise changes nothing and returns false.
		static bool DecodeSubchannels(
		  RTC::SCTP::Message& message,
		  std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t>& requiredSubchannel,
		  std::optional<uint16_t>& ignoredSubchannel);
		// Whether the bytes begin with the magic token (magic and a flags byte
		// with any of the two flags).
		static bool StartsWithMagicToken(const uint8_t* data, size_t len);
	};
} // namespace RTC

#endif
