/*
 * Checks the codec that puts a subchannel header in front of an SCTP message payload and takes it
 * off again. The tests encode into a message, check its length or exact bytes, then decode the
 * same message and expect the ids, the two optional ids and the original payload back. As the
 * checks show, the header is an 8-byte token whose last byte carries the flags, a 2-byte count,
 * the ids, and then the required and ignored ids if flagged. Malformed headers must be refused
 * without a trace, and a payload that itself looks like a header must survive the trip.
 */
#include "RTC/SCTP/Message.hpp"
#include "RTC/SubchannelsCodec.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <optional>
#include <vector>

namespace
{
	// Copies exactly GetPayloadLength() bytes, so an empty payload gives an empty vector. Pointers
	// do not convert to uint8_t, so the braces pick the vector's range constructor and not a
	// two-element list.
	std::vector<uint8_t> payloadToVector(const RTC::SCTP::Message& message)
	{
		const auto payload = message.GetPayload();

		return { payload.data(), payload.data() + message.GetPayloadLength() };
	}

	// A payload DecodeSubchannels() must refuse: nothing decoded, nothing
	// written to the out-parameters and the payload left as it was.
	void requireDecodeRejected(const std::vector<uint8_t>& originalPayload)
	{
		// The message gets its own copy, which leaves originalPayload intact for the comparison at
		// the end.
		RTC::SCTP::Message message(1, 51, std::vector<uint8_t>(originalPayload));
		// The outputs start empty, so a value written before the refusal would show up in the
		// checks below.
		std::vector<uint16_t> decodedSubchannels;
		std::optional<uint16_t> decodedRequiredSubchannel;
		std::optional<uint16_t> decodedIgnoredSubchannel;

		REQUIRE(
		  RTC::SubchannelsCodec::DecodeSubchannels(
		    message, decodedSubchannels, decodedRequiredSubchannel, decodedIgnoredSubchannel) == false);
		REQUIRE(decodedSubchannels.empty() == true);
		REQUIRE(decodedRequiredSubchannel.has_value() == false);
		REQUIRE(decodedIgnoredSubchannel.has_value() == false);
		// Catches a decoder that strips part of the header before it finds the error.
		REQUIRE(payloadToVector(message) == originalPayload);
	}
} // namespace

SCENARIO("SubchannelsCodec", "[subchannels]")
{
	SECTION(
	  "EncodeSubchannels() encodes subchannels, requiredSubchannel and ignoredSubchannel and DecodeSubchannels() decodes them back")
	{
		const std::vector<uint8_t> originalPayload{ 0x01, 0x02, 0x03, 0x04 };
		RTC::SCTP::Message message(1, 51, std::vector<uint8_t>(originalPayload));
		const std::vector<uint16_t> subchannels{ 10, 20, 300 };
		const std::optional<uint16_t> requiredSubchannel{ 5 };
		const std::optional<uint16_t> ignoredSubchannel{ 6 };

		REQUIRE(
		  RTC::SubchannelsCodec::EncodeSubchannels(
		    message, subchannels, requiredSubchannel, ignoredSubchannel) == true);
		// 4 payload bytes + 8 token + 2 count + 6 for three ids + 2 required + 2 ignored = 24.
		REQUIRE(message.GetPayloadLength() == originalPayload.size() + 8 + 2 + (3 * 2) + 2 + 2);

		std::vector<uint16_t> decodedSubchannels;
		std::optional<uint16_t> decodedRequiredSubchannel;
		std::optional<uint16_t> decodedIgnoredSubchannel;

		REQUIRE(
		  RTC::SubchannelsCodec::DecodeSubchannels(
		    message, decodedSubchannels, decodedRequiredSubchannel, decodedIgnoredSubchannel) == true);
		REQUIRE(decodedSubchannels == subchannels);
		REQUIRE(decodedRequiredSubchannel == requiredSubchannel);
		REQUIRE(decodedIgnoredSubchannel == ignoredSubchannel);
		// Decoding also removes the header from the message, so the payload is back to its 4
		// bytes.
		REQUIRE(payloadToVector(message) == originalPayload);
	}

	SECTION("EncodeSubchannels() encodes subchannels without requiredSubchannel nor ignoredSubchannel")
	{
		const std::vector<uint8_t> originalPayload{ 0xAA, 0xBB };
		RTC::SCTP::Message message(1, 51, std::vector<uint8_t>(originalPayload));
		const std::vector<uint16_t> subchannels{ 1, 2 };

		REQUIRE(
		  RTC::SubchannelsCodec::EncodeSubchannels(message, subchannels, std::nullopt, std::nullopt) == true);
		// Absent optional ids take no space: 2 + 8 + 2 + 4 = 16 bytes.
		REQUIRE(message.GetPayloadLength() == originalPayload.size() + 8 + 2 + (2 * 2));

		std::vector<uint16_t> decodedSubchannels;
		std::optional<uint16_t> decodedRequiredSubchannel;
		std::optional<uint16_t> decodedIgnoredSubchannel;

		REQUIRE(
		  RTC::SubchannelsCodec::DecodeSubchannels(
		    message, decodedSubchannels, decodedRequiredSubchannel, decodedIgnoredSubchannel) == true);
		REQUIRE(decodedSubchannels == subchannels);
		REQUIRE(decodedRequiredSubchannel.has_value() == false);
		REQUIRE(decodedIgnoredSubchannel.has_value() == false);
		REQUIRE(payloadToVector(message) == originalPayload);
	}

	SECTION("EncodeSubchannels() encodes requiredSubchannel without subchannels")
	{
		const std::vector<uint8_t> originalPayload{ 0xAA, 0xBB, 0xCC };
		RTC::SCTP::Message message(1, 51, std::vector<uint8_t>(originalPayload));
		const std::optional<uint16_t> requiredSubchannel{ 4321 };

		REQUIRE(RTC::SubchannelsCodec::EncodeSubchannels(message, {}, requiredSubchannel, std::nullopt) == true);
		// The count field is written even for an empty id list, here as 0: 3 + 8 + 2 + 2 = 15
		// bytes.
		REQUIRE(message.GetPayloadLength() == originalPayload.size() + 8 + 2 + 2);

		std::vector<uint16_t> decodedSubchannels;
		std::optional<uint16_t> decodedRequiredSubchannel;
		std::optional<uint16_t> decodedIgnoredSubchannel;

		REQUIRE(
		  RTC::SubchannelsCodec::DecodeSubchannels(
		    message, decodedSubchannels, decodedRequiredSubchannel, decodedIgnoredSubchannel) == true);
		REQUIRE(decodedSubchannels.empty() == true);
		REQUIRE(decodedRequiredSubchannel == requiredSubchannel);
		REQUIRE(decodedIgnoredSubchannel.has_value() == false);
		REQUIRE(payloadToVector(message) == originalPayload);
	}

	SECTION("EncodeSubchannels() encodes ignoredSubchannel without subchannels")
	{
		const std::vector<uint8_t> originalPayload{ 0xAA, 0xBB, 0xCC };
		RTC::SCTP::Message message(1, 51, std::vector<uint8_t>(originalPayload));
		const std::optional<uint16_t> ignoredSubchannel{ 1234 };

		REQUIRE(RTC::SubchannelsCodec::EncodeSubchannels(message, {}, std::nullopt, ignoredSubchannel) == true);
		// Same length as with a required id alone; the flags in the token are what tells the two
		// apart, so the decode below must fill the ignored id and leave the required one empty.
		REQUIRE(message.GetPayloadLength() == originalPayload.size() + 8 + 2 + 2);

		std::vector<uint16_t> decodedSubchannels;
		std::optional<uint16_t> decodedRequiredSubchannel;
		std::optional<uint16_t> decodedIgnoredSubchannel;

		REQUIRE(
		  RTC::SubchannelsCodec::DecodeSubchannels(
		    message, decodedSubchannels, decodedRequiredSubchannel, decodedIgnoredSubchannel) == true);
		REQUIRE(decodedSubchannels.empty() == true);
		REQUIRE(decodedRequiredSubchannel.has_value() == false);
		REQUIRE(decodedIgnoredSubchannel == ignoredSubchannel);
		REQUIRE(payloadToVector(message) == originalPayload);
	}

	SECTION("EncodeSubchannels() encodes subchannels and ignoredSubchannel without requiredSubchannel")
	{
		const std::vector<uint8_t> originalPayload{ 0x11 };
		RTC::SCTP::Message message(1, 51, std::vector<uint8_t>(originalPayload));
		const std::vector<uint16_t> subchannels{ 100, 200 };
		// 200 is also among the subchannels: the codec carries the overlap as it is and does not
		// resolve it.
		const std::optional<uint16_t> ignoredSubchannel{ 200 };

		REQUIRE(
		  RTC::SubchannelsCodec::EncodeSubchannels(
		    message, subchannels, std::nullopt, ignoredSubchannel) == true);
		// 1 + 8 + 2 + 4 + 2 = 17 bytes, with the ignored id directly after the id list because no
		// required id stands between them.
		REQUIRE(message.GetPayloadLength() == originalPayload.size() + 8 + 2 + (2 * 2) + 2);

		std::vector<uint16_t> decodedSubchannels;
		std::optional<uint16_t> decodedRequiredSubchannel;
		std::optional<uint16_t> decodedIgnoredSubchannel;

		REQUIRE(
		  RTC::SubchannelsCodec::DecodeSubchannels(
		    message, decodedSubchannels, decodedRequiredSubchannel, decodedIgnoredSubchannel) == true);
		REQUIRE(decodedSubchannels == subchannels);
		REQUIRE(decodedRequiredSubchannel.has_value() == false);
		REQUIRE(decodedIgnoredSubchannel == ignoredSubchannel);
		REQUIRE(payloadToVector(message) == originalPayload);
	}

	SECTION("EncodeSubchannels() does nothing if there is nothing to encode")
	{
		const std::vector<uint8_t> originalPayload{ 0x01, 0x02 };
		RTC::SCTP::Message message(1, 51, std::vector<uint8_t>(originalPayload));

		// False here means that no header was added. It depends on the payload too: one that
		// begins with the token gets a header even with nothing to encode.
		REQUIRE(RTC::SubchannelsCodec::EncodeSubchannels(message, {}, std::nullopt, std::nullopt) == false);
		REQUIRE(payloadToVector(message) == originalPayload);
	}

	SECTION("DecodeSubchannels() does nothing if the message does not start with the Magic Token")
	{
		// 12 bytes are enough for a token and a count, so the refusal comes from the wrong token
		// and not from the length.
		const std::vector<uint8_t> originalPayload(12, 0x00);

		requireDecodeRejected(originalPayload);
	}

	SECTION("DecodeSubchannels() does nothing if the message is shorter than the Magic Token")
	{
		// Too short to hold the 8-byte token, so the decoder must check the length before
		// comparing it.
		const std::vector<uint8_t> originalPayload{ 0x01, 0x02 };

		requireDecodeRejected(originalPayload);
	}

	SECTION("DecodeSubchannels() ignores a truncated message that announces more subchannels than present")
	{
		// The count says 3, which needs 6 more bytes, but the payload ends after the count: 10
		// bytes present, 16 needed.
		const std::vector<uint8_t> originalPayload{ 0xA5, 0xF0, 0x9C, 0xB3, 0xD6, 0xE1, 0xF2, 0x8C, 0x00, 0x03 };

		requireDecodeRejected(originalPayload);
	}

	SECTION(
	  "DecodeSubchannels() ignores a message whose requiredSubchannelFlag is set but has no room for the requiredSubchannel field")
	{
		// Token byte 0x8E flags a required id. The count is 1 and the last two bytes are that one
		// id, 42, so the flagged field would start past the end: 12 bytes present, 14 needed.
		const std::vector<uint8_t> originalPayload{ 0xA5, 0xF0, 0x9C, 0xB3, 0xD6, 0xE1,
			                                          0xF2, 0x8E, 0x00, 0x01, 0x00, 0x2A };

		requireDecodeRejected(originalPayload);
	}

	SECTION(
	  "DecodeSubchannels() ignores a message whose ignoredSubchannelFlag is set but has no room for the ignoredSubchannel field")
	{
		// The same shape with 0x8D, which flags the ignored id: the single subchannel uses up the
		// last two bytes.
		const std::vector<uint8_t> originalPayload{ 0xA5, 0xF0, 0x9C, 0xB3, 0xD6, 0xE1,
			                                          0xF2, 0x8D, 0x00, 0x01, 0x00, 0x2A };

		requireDecodeRejected(originalPayload);
	}

	SECTION("DecodeSubchannels() ignores a message with both flags set but room for just one of the fields")
	{
		// 0x8F flags both ids and the count is 0, so the header needs 14 bytes and has 12. The
		// required id 42 can be read, yet it must not be handed out once the ignored one turns out
		// to be absent.
		const std::vector<uint8_t> originalPayload{ 0xA5, 0xF0, 0x9C, 0xB3, 0xD6, 0xE1,
			                                          0xF2, 0x8F, 0x00, 0x00, 0x00, 0x2A };

		requireDecodeRejected(originalPayload);
	}

	SECTION("EncodeSubchannels() and DecodeSubchannels() work with an empty original payload")
	{
		// With no payload behind it the header ends exactly where the message does: 8 + 2 + 2 + 2
		// + 2 = 16 bytes, which the bounds checks must still accept.
		RTC::SCTP::Message message(1, 51, std::vector<uint8_t>{});
		const std::vector<uint16_t> subchannels{ 7 };
		const std::optional<uint16_t> requiredSubchannel{ 7 };
		const std::optional<uint16_t> ignoredSubchannel{ 8 };

		REQUIRE(
		  RTC::SubchannelsCodec::EncodeSubchannels(
		    message, subchannels, requiredSubchannel, ignoredSubchannel) == true);

		std::vector<uint16_t> decodedSubchannels;
		std::optional<uint16_t> decodedRequiredSubchannel;
		std::optional<uint16_t> decodedIgnoredSubchannel;

		REQUIRE(
		  RTC::SubchannelsCodec::DecodeSubchannels(
		    message, decodedSubchannels, decodedRequiredSubchannel, decodedIgnoredSubchannel) == true);
		REQUIRE(decodedSubchannels == subchannels);
		REQUIRE(decodedRequiredSubchannel == requiredSubchannel);
		REQUIRE(decodedIgnoredSubchannel == ignoredSubchannel);
		// Nothing may remain once the header is removed.
		REQUIRE(message.GetPayloadLength() == 0);
	}
}

TEST_CASE("SubchannelsCodec header bytes, limits and payloads that look like a header", "[subchannels]")
{
	using Bytes = std::vector<uint8_t>;

	// Fills the caller's variables by reference; those start empty in each use below.
	const auto decode = [](RTC::SCTP::Message& message,
	                       std::vector<uint16_t>& ids,
	                       std::optional<uint16_t>& required,
	                       std::optional<uint16_t>& ignored)
	{ return RTC::SubchannelsCodec::DecodeSubchannels(message, ids, required, ignored); };

	SECTION("the header bytes, big-endian, in front of the payload; stream id and PPID untouched")
	{
		RTC::SCTP::Message message(9, 53, Bytes{ 0x01, 0x02, 0x03, 0x04 });

		REQUIRE(RTC::SubchannelsCodec::EncodeSubchannels(message, { 10, 20, 300 }, 5, 6));

		// After the token, ending in 0x8f for both flags, come the count 00 03, the ids, the
		// required 00 05, the ignored 00 06 and the 4 payload bytes. The id 300 is 1 * 256 + 44,
		// hence 01 2c. This pins the wire format, which a round trip alone would not.
		const Bytes expected{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2, 0x8f, 0x00, 0x03, 0x00, 0x0a,
			                    0x00, 0x14, 0x01, 0x2c, 0x00, 0x05, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04 };

		REQUIRE(payloadToVector(message) == expected);
		REQUIRE(message.GetStreamId() == 9);
		REQUIRE(message.GetPayloadProtocolId() == 53);

		// Ids keep their order and duplicates.
		RTC::SCTP::Message other(1, 0, Bytes{});

		// 65535 is the highest 16-bit id and goes out as ff ff; it is an ordinary value, not a
		// marker for an absent id. The repeated 2 counts towards the 3 announced.
		REQUIRE(RTC::SubchannelsCodec::EncodeSubchannels(other, { 2, 3, 2 }, std::nullopt, 65535));
		REQUIRE(
		  payloadToVector(other) ==
		  Bytes{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2, 0x8d, 0x00, 0x03, 0x00, 0x02, 0x00, 0x03, 0x00, 0x02, 0xff, 0xff });
	}

	SECTION("65535 ids are carried, 65536 are refused and the payload is left as it was")
	{
		RTC::SCTP::Message message(1, 51, Bytes{ 0xee });
		// The largest number of ids that the 2-byte count can express.
		const std::vector<uint16_t> most(65535, 7);

		REQUIRE(RTC::SubchannelsCodec::EncodeSubchannels(message, most, std::nullopt, std::nullopt));
		// 10 header bytes + 131070 for the ids + 1 payload byte = 131081, so the length must be
		// kept in more than 16 bits.
		REQUIRE(message.GetPayloadLength() == 10 + (2 * 65535) + 1);
		// Offsets 8 and 9 hold the count, 0xffff.
		REQUIRE(message.GetPayload()[8] == 0xff);
		REQUIRE(message.GetPayload()[9] == 0xff);

		std::vector<uint16_t> ids;
		std::optional<uint16_t> required;
		std::optional<uint16_t> ignored;

		REQUIRE(decode(message, ids, required, ignored));
		REQUIRE(ids == most);
		REQUIRE(payloadToVector(message) == Bytes{ 0xee });

		// Cut to 16 bits, 65536 would become a count of 0, and the far side would take the ids for
		// payload.
		const std::vector<uint16_t> tooMany(65536, 7);

		// A required id is given too, so the call must refuse as a whole and not send a header
		// that merely lacks the list.
		REQUIRE(!RTC::SubchannelsCodec::EncodeSubchannels(message, tooMany, 1, std::nullopt));
		REQUIRE(payloadToVector(message) == Bytes{ 0xee });
	}

	SECTION("a payload that begins with the magic token gets an empty header and comes back whole")
	{
		// Each of these would otherwise be read as a header by the far router
		// (or, truncated, pass on by chance); with an empty header in front it
		// is only ever payload.
		const std::vector<Bytes> lookalikes{
			// Announces subchannel 1 and required subchannel 1.
			{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2, 0x8e, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x68, 0x69 },
			// Empty header of its own.
			{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2, 0x8c, 0x00, 0x00 },
			// Just the token.
			{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2, 0x8f },
		};

		for (const auto& original : lookalikes)
		{
			RTC::SCTP::Message message(1, 51, Bytes(original));

			// True although no ids are given, because the payload starts with the token.
			REQUIRE(RTC::SubchannelsCodec::EncodeSubchannels(message, {}, std::nullopt, std::nullopt));
			// The empty header is the 8-byte token and a 2-byte count of 0.
			REQUIRE(message.GetPayloadLength() == original.size() + 10);

			std::vector<uint16_t> ids;
			std::optional<uint16_t> required;
			std::optional<uint16_t> ignored;

			// Decoding takes off one header and stops. If it went on, the first payload would lose
			// its own leading bytes and yield subchannel 1.
			REQUIRE(decode(message, ids, required, ignored));
			REQUIRE(ids.empty());
			REQUIRE(!required.has_value());
			REQUIRE(!ignored.has_value());
			REQUIRE(payloadToVector(message) == original);
		}

		// Magic with a flags byte outside the four token values is not a token.
		RTC::SCTP::Message notToken(1, 51, Bytes{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2, 0x0c, 0x00, 0x00 });

		// 0x0c has the same low bits as 0x8c but lacks the top one, so the whole byte has to be
		// compared and not just its flag bits. No header is added.
		REQUIRE(!RTC::SubchannelsCodec::EncodeSubchannels(notToken, {}, std::nullopt, std::nullopt));
		REQUIRE(notToken.GetPayloadLength() == 10);
	}

	SECTION("a decoded empty header gives nothing and leaves the out-parameters alone")
	{
		// A 10-byte header with no flags and a count of 0, then one payload byte.
		RTC::SCTP::Message message(
		  1, 51, Bytes{ 0xa5, 0xf0, 0x9c, 0xb3, 0xd6, 0xe1, 0xf2, 0x8c, 0x00, 0x00, 0x42 });
		std::vector<uint16_t> ids;
		std::optional<uint16_t> required;
		std::optional<uint16_t> ignored;

		// True means that a header was recognised and removed, not that it held ids; a caller has
		// to look at the outputs for that.
		REQUIRE(decode(message, ids, required, ignored));
		REQUIRE(ids.empty());
		REQUIRE(!required.has_value());
		REQUIRE(!ignored.has_value());
		REQUIRE(payloadToVector(message) == Bytes{ 0x42 });
	}
}
