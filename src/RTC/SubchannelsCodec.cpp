// Packs routing marks into the front of an SCTP message payload and strips them off again at the
// receiving end. Encoding sizes one new buffer, fills it front to back and replaces the message
// with it. Decoding checks the token and the whole header length before it touches an output, then
// reads the fields in the order they were written. Both directions share the constants below and
// keep no state between calls, so a layout change has to be made in both.
#define SV_CLASS "RTC::SubchannelsCodec"

#include "RTC/SubchannelsCodec.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <array>
#include <cstring>
#include <utility>

namespace RTC
{
	namespace
	{
		constexpr std::array<uint8_t, 7> Magic{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2 };
		// Flags byte with both flags clear; its two low bits are the flags.
		constexpr uint8_t FlagsBase{ 0x8c };
		constexpr uint8_t FlagsMask{ 0x03 };
		constexpr uint8_t RequiredSubchannelFlag{ 0x02 };
		constexpr uint8_t IgnoredSubchannelFlag{ 0x01 };
		constexpr size_t FlagsOffset{ 7u };
		constexpr size_t CountOffset{ 8u };
	} // namespace

	/* Class methods. */

	bool SubchannelsCodec::StartsWithMagicToken(const uint8_t* data, size_t len)
	{
		// Must come first: the comparison reads seven bytes and the flags test an eighth, at
		// offset 7.
		if (len < Magic.size() + 1u)
		{
			return false;
		}

		// The two flag bits are masked out, so 0x8c to 0x8f all match, while 0x90 & 0xfc gives
		// 0x90 and does not.
		return std::memcmp(data, Magic.data(), Magic.size()) == 0 &&
		       (data[FlagsOffset] & static_cast<uint8_t>(~FlagsMask)) == FlagsBase;
	}

	bool SubchannelsCodec::EncodeSubchannels(
	  RTC::SCTP::Message& message,
	  const std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel)
	{
		// Eight matching bytes are enough here, so a payload too short to hold a complete header
		// is wrapped as well.
		if (
		  subchannels.empty() && !requiredSubchannel.has_value() && !ignoredSubchannel.has_value() &&
		  !StartsWithMagicToken(message.GetPayload().data(), message.GetPayloadLength()))
		{
			return false;
		}

		// The count field has 16 bits: 65536 ids would be written as 0 and the ids read as
		// payload.
		if (subchannels.size() > MaxSubchannels)
		{
			SV_ERROR("too many subchannels to encode [count:%zu]", subchannels.size());

			return false;
		}

		const auto payload      = message.GetPayload();
		// Three ids and a required one, for example, give 10 + 6 + 2 = 18 bytes.
		const size_t headerLength = MinHeaderLength + (2u * subchannels.size()) +
		                            (requiredSubchannel.has_value() ? 2u : 0u) +
		                            (ignoredSubchannel.has_value() ? 2u : 0u);
		std::vector<uint8_t> encoded(headerLength + payload.size());
		uint8_t flags{ FlagsBase };

		if (requiredSubchannel.has_value())
		{
			flags |= RequiredSubchannelFlag;
		}

		if (ignoredSubchannel.has_value())
		{
			flags |= IgnoredSubchannelFlag;
		}

		std::memcpy(encoded.data(), Magic.data(), Magic.size());
		Utils::Byte::Set1Byte(encoded.data(), FlagsOffset, flags);
		Utils::Byte::Set2Bytes(encoded.data(), CountOffset, static_cast<uint16_t>(subchannels.size()));

		size_t offset{ MinHeaderLength };

		for (const auto subchannel : subchannels)
		{
			Utils::Byte::Set2Bytes(encoded.data(), offset, subchannel);
			offset += 2u;
		}

		// The optional ids carry no label; the decoder tells them apart by the flags and by this
		// order, required before ignored.
		if (requiredSubchannel.has_value())
		{
			Utils::Byte::Set2Bytes(encoded.data(), offset, requiredSubchannel.value());
			offset += 2u;
		}

		if (ignoredSubchannel.has_value())
		{
			Utils::Byte::Set2Bytes(encoded.data(), offset, ignoredSubchannel.value());
			offset += 2u;
		}

		if (!payload.empty())
		{
			std::memcpy(encoded.data() + offset, payload.data(), payload.size());
		}

		// Replaced last, because the payload, stream id and protocol id are all taken from the old
		// message.
		message = RTC::SCTP::Message(message.GetStreamId(), message.GetPayloadProtocolId(), std::move(encoded));

		return true;
	}

	bool SubchannelsCodec::DecodeSubchannels(
	  RTC::SCTP::Message& message,
	  std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t>& requiredSubchannel,
	  std::optional<uint16_t>& ignoredSubchannel)
	{
		const auto payload = message.GetPayload();
		const auto* data   = payload.data();
		const size_t len   = payload.size();

		// The token check vouches for eight bytes only; the count at offsets 8 and 9 needs the
		// full ten.
		if (len < MinHeaderLength || !StartsWithMagicToken(data, len))
		{
			return false;
		}

		const uint8_t flags        = Utils::Byte::Get1Byte(data, FlagsOffset);
		const bool hasRequired     = (flags & RequiredSubchannelFlag) != 0u;
		const bool hasIgnored      = (flags & IgnoredSubchannelFlag) != 0u;
		const size_t count         = Utils::Byte::Get2Bytes(data, CountOffset);
		const size_t headerLength  = MinHeaderLength + (2u * count) + (hasRequired ? 2u : 0u) +
		                            (hasIgnored ? 2u : 0u);

		// A truncated header is not a header: the bytes pass on untouched.
		if (len < headerLength)
		{
			return false;
		}

		size_t offset{ MinHeaderLength };

		subchannels.reserve(subchannels.size() + count);

		for (size_t i{ 0u }; i < count; ++i)
		{
			subchannels.push_back(Utils::Byte::Get2Bytes(data, offset));
			offset += 2u;
		}

		// An optional id that is not announced keeps whatever value the caller passed in, so it is
		// not reset here.
		if (hasRequired)
		{
			requiredSubchannel = Utils::Byte::Get2Bytes(data, offset);
			offset += 2u;
		}

		if (hasIgnored)
		{
			ignoredSubchannel = Utils::Byte::Get2Bytes(data, offset);
		}

		// Read before the payload is released, since the message is moved from afterwards.
		const uint16_t streamId = message.GetStreamId();
		const uint32_t ppid     = message.GetPayloadProtocolId();
		auto bytes              = std::move(message).ReleasePayload();

		// Moves the application bytes to the front within the same storage.
		bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerLength));

		message = RTC::SCTP::Message(streamId, ppid, std::move(bytes));

		return true;
	}
} // namespace RTC
