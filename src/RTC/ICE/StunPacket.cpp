// Reads, checks, builds and signs STUN messages directly in a buffer supplied by the caller. On
// the receiving side, Parse wraps the bytes, Validate checks the framing, ParseAttributes fills an
// index of attribute positions and the getters then read values through that index. On the
// building side, Factory writes the bare header, each adder composes a value and passes it to
// StoreNewAttribute, and Protect comes last because the adders refuse a protected message. The
// header's length field, the object's own length and the index must agree, so code that appends an
// attribute has to update all three.
#define SV_CLASS "RTC::ICE::StunPacket"

#include "RTC/ICE/StunPacket.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <openssl/crypto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cinttypes>
#include <cstring>
#include <string>

namespace
{
	// Counted in bytes. The parser's rule table and the matching adder share these limits, so a
	// value the adder accepts is also accepted when the message is parsed.
	constexpr size_t MaxUsernameLength{ 513u };
	constexpr size_t MaxSoftwareLength{ 763u };
	// The 4 fixed bytes of ERROR-CODE and the phrase share one 16-bit length.
	constexpr size_t MaxReasonPhraseLength{ 65535u - 4u };
	// The header's length field is 16 bits and a multiple of 4.
	constexpr size_t MaxAttributesLength{ 65532u };
	// Protect and Validate both XOR this onto the CRC, so the two sides must keep using the same
	// value.
	constexpr uint32_t FingerprintXor{ 0x5354554Eu };
	// MESSAGE-INTEGRITY (4 + 20) and FINGERPRINT (4 + 4).
	constexpr size_t ProtectionLength{ 32u };

	// Interleaves the 12 method bits with the 2 class bits: method bits 0 to 3 stay in place, bits
	// 4 to 6 move up by one and bits 7 to 11 by two, which frees bit 4 for the low class bit and
	// bit 8 for the high one. Method 1 with class 2 gives 0x0001 | 0x0100 = 0x0101; with class 3
	// it gives 0x0111.
	uint16_t EncodeType(uint8_t klass, uint16_t method)
	{
		const auto m = static_cast<uint16_t>(method & 0x0FFFu);
		const auto c = static_cast<uint16_t>(klass & 0x03u);

		return static_cast<uint16_t>(
		  ((m << 2) & 0x3E00u) | ((m << 1) & 0x00E0u) | (m & 0x000Fu) | ((c << 7) & 0x0100u) |
		  ((c & 0x01u) << 4));
	}

	// Picks bits 8 and 4 back out as a value from 0 to 3. For 0x0111, bit 8 yields 2 and bit 4
	// yields 1, so the class is 3.
	uint8_t DecodeClass(uint16_t type)
	{
		return static_cast<uint8_t>(((type >> 7) & 0x02u) | ((type >> 4) & 0x01u));
	}

	// Undoes the shifts of EncodeType and drops the class bits, so 0x0101 and 0x0111 both give
	// method 1.
	uint16_t DecodeMethod(uint16_t type)
	{
		return static_cast<uint16_t>(((type >> 2) & 0x0F80u) | ((type >> 1) & 0x0070u) | (type & 0x000Fu));
	}

	// The value lengths the parser accepts for each known attribute.
	struct LengthRule
	{
		RTC::ICE::StunPacket::AttributeType type;
		uint16_t min;
		uint16_t max;
		// Only `min` or `max` themselves, nothing between.
		bool eitherBound;
		const char* warning;

		// With eitherBound set, the 8 and 20 of XOR_MAPPED_ADDRESS are the sole lengths accepted
		// and 12 is refused; otherwise the range includes both ends.
		bool Accepts(uint16_t len) const
		{
			return this->eitherBound ? (len == this->min || len == this->max)
			                         : (len >= this->min && len <= this->max);
		}
	};

	using AttributeType = RTC::ICE::StunPacket::AttributeType;

	// A type is known to the parser only through a row here. Without one, ParseAttributes steps
	// over the attribute without indexing it and its getter finds nothing. The fixed-size getters
	// do not check lengths themselves, so loosening a row can make them read beyond the value.
	constexpr LengthRule LengthRules[]{
		{ AttributeType::USERNAME, 0, MaxUsernameLength, false, "invalid STUN packet, attribute USERNAME must be at most 513 bytes" },
		{ AttributeType::MESSAGE_INTEGRITY, 20, 20, false, "invalid STUN packet, attribute MESSAGE-INTEGRITY must be 20 bytes length" },
		{ AttributeType::ERROR_CODE, 4, 65535, false, "invalid STUN packet, attribute ERROR-CODE must be >= 4 bytes length" },
		{ AttributeType::XOR_MAPPED_ADDRESS, 8, 20, true, "invalid STUN packet, attribute XOR_MAPPED_ADDRESS-CODE must be 8 or 20 bytes length" },
		{ AttributeType::PRIORITY, 4, 4, false, "invalid STUN packet, attribute PRIORITY must be 4 bytes length" },
		{ AttributeType::USE_CANDIDATE, 0, 0, false, "invalid STUN packet, attribute USE-CANDIDATE must be 0 bytes length" },
		{ AttributeType::NOMINATION, 4, 4, false, "invalid STUN packet, attribute NOMINATION must be 4 bytes length" },
		{ AttributeType::OLD_NOMINATION, 4, 4, false, "invalid STUN packet, attribute NOMINATION must be 4 bytes length" },
		{ AttributeType::SOFTWARE, 0, MaxSoftwareLength, false, "invalid STUN packet, attribute SOFTWARE must be at most 763 bytes length" },
		{ AttributeType::FINGERPRINT, 4, 4, false, "invalid STUN packet, attribute FINGERPRINT must be 4 bytes length" },
		{ AttributeType::ICE_CONTROLLED, 8, 8, false, "invalid STUN packet, attribute ICE-CONTROLLED must be 8 bytes length" },
		{ AttributeType::ICE_CONTROLLING, 8, 8, false, "invalid STUN packet, attribute ICE-CONTROLLING must be 8 bytes length" },
	};

	// Null for an attribute the codec does not know.
	const LengthRule* FindLengthRule(AttributeType type)
	{
		for (const auto& rule : LengthRules)
		{
			if (rule.type == type)
			{
				return &rule;
			}
		}

		return nullptr;
	}

	const char* ClassToString(uint8_t klass)
	{
		switch (klass)
		{
			case 0:
				return "request";
			case 1:
				return "indication";
			case 2:
				return "success response";
			case 3:
				return "error response";
			// The value the class member holds until Parse or Factory assigns a real one.
			case RTC::ICE::StunPacket::UnsetClass:
				return "(unset)";
			default:
				return "";
		}
	}
} // namespace

namespace RTC::ICE
{
	/* Thread-local buffers. */

	thread_local uint8_t AttributeFactoryBuffer[65536];
	thread_local uint8_t StunResponseFactoryBuffer[65536];

	/* Class methods. */

	bool StunPacket::IsStun(const uint8_t* data, size_t len)
	{
		// The first byte holds the two zero top bits of the type, method bits
		// 11 to 7 and class bit 1: 0 and 1 cover every method below 0x80 in
		// any class, 2 a request or indication with method bit 7 set. Bytes
		// from 3 up belong to other protocols on the same tuple (DTLS from
		// 20, RTP and RTCP from 128).
		return len >= FixedHeaderLength && data[0] < 3 && std::memcmp(data + 4, MagicCookie, 4) == 0;
	}

	// The caller owns the returned object and must delete it. The bytes stay the caller's and have
	// to remain in place while the object is in use.
	StunPacket* StunPacket::Parse(const uint8_t* data, size_t len)
	{
		if (!IsStun(data, len))
		{
			SV_WARN_TAG(ice, "not a STUN packet");

			return nullptr;
		}

		auto* packet = new StunPacket(data, len);

		// The constructor sets the length to the bare header. The full length must be in place
		// before Validate, which compares it with the length field and uses it to bound the
		// attribute walk.
		packet->SetLength(len);

		const uint16_t type  = Utils::Byte::Get2Bytes(data, 0);
		packet->messageClass = DecodeClass(type);
		packet->method       = DecodeMethod(type);

		// Storing is requested because the order rules, the duplicate check, the fingerprint check
		// and all getters depend on the index.
		if (!packet->Validate(/*storeAttributes*/ true))
		{
			delete packet;

			return nullptr;
		}

		return packet;
	}

	StunPacket* StunPacket::Factory(
	  uint8_t* buffer, size_t bufferLength, Class klass, Method method, const uint8_t* transactionId)
	{
		return Factory(
		  buffer, bufferLength, static_cast<uint8_t>(klass), static_cast<uint16_t>(method), transactionId);
	}

	StunPacket* StunPacket::Factory(uint8_t* buffer, size_t bufferLength, Class klass, Method method)
	{
		// A null transaction id selects the random branch of the private overload.
		return Factory(buffer, bufferLength, static_cast<uint8_t>(klass), static_cast<uint16_t>(method), nullptr);
	}

	// The other overloads end up here with class and method as plain numbers, which lets a
	// response carry over the request's method even when it is not Binding.
	StunPacket* StunPacket::Factory(
	  uint8_t* buffer, size_t bufferLength, uint8_t klass, uint16_t method, const uint8_t* transactionId)
	{
		if (bufferLength < FixedHeaderLength)
		{
			SV_THROW_TYPE_ERROR("no space for fixed header");
		}

		// Taken first: the transaction id may lie in the bytes about to be
		// cleared (a response built over its own request).
		uint8_t id[TransactionIdLength];

		if (transactionId)
		{
			std::memcpy(id, transactionId, TransactionIdLength);
		}
		else
		{
			Utils::Crypto::WriteRandomBytes(id, TransactionIdLength);
		}

		// Zeroing also leaves the length field at 0, which is right for a message that has no
		// attributes yet.
		std::memset(buffer, 0, FixedHeaderLength);
		Utils::Byte::Set2Bytes(buffer, 0, EncodeType(klass, method));
		std::memcpy(buffer + 4, MagicCookie, sizeof(MagicCookie));
		std::memcpy(buffer + 8, id, TransactionIdLength);

		auto* packet = new StunPacket(buffer, bufferLength);

		// Class and method are kept as members besides being encoded in the header; getters and
		// response creation read the members and do not decode the bytes again.
		packet->messageClass = klass;
		packet->method       = method;

		return packet;
	}

	/* Instance methods. */

	StunPacket::StunPacket(const uint8_t* buffer, size_t bufferLength)
	  : RTC::Serializable(buffer, bufferLength)
	{
		// A new object spans just the header. Parse raises the length to the received size, and
		// the adders raise it attribute by attribute.
		SetLength(FixedHeaderLength);
	}

	void StunPacket::Dump(int indentation) const
	{
		const int in = indentation * 2;

		SV_DUMP("%*s<ICE::StunPacket>", in, "");
		SV_DUMP("%*s  length: %zu (buffer length: %zu)", in, "", GetLength(), GetBufferLength());

		if (this->method == static_cast<uint16_t>(Method::BINDING))
		{
			SV_DUMP("%*s  method and class: Binding %s", in, "", ClassToString(this->messageClass));
		}
		else
		{
			SV_DUMP(
			  "%*s  method & class: %s with unknown method %#.3x",
			  in,
			  "",
			  ClassToString(this->messageClass),
			  this->method);
		}

		char transactionId[(TransactionIdLength * 2) + 1];

		for (size_t i = 0; i < TransactionIdLength; ++i)
		{
			// Each call writes two digits and a terminator, and the next call overwrites that
			// terminator. The last one lands at index 24, the final byte of the 25-byte array.
			std::snprintf(transactionId + (i * 2), 3, "%02X", GetTransactionId()[i]);
		}

		SV_DUMP("%*s  transaction id: 0x%s", in, "", transactionId);
		SV_DUMP("%*s  attributes length: %zu", in, "", GetLength() - FixedHeaderLength);
		SV_DUMP("%*s  <Attributes>", in, "");

		if (HasAttribute(AttributeType::USERNAME))
		{
			const auto username = GetUsername();

			// The view points into the message and has no terminating zero, so the length is
			// passed as the precision.
			SV_DUMP("%*s    username: \"%.*s\"", in, "", static_cast<int>(username.size()), username.data());
		}

		if (HasAttribute(AttributeType::PRIORITY))
		{
			SV_DUMP("%*s    priority: %" PRIu32, in, "", GetPriority());
		}

		if (HasAttribute(AttributeType::ICE_CONTROLLING))
		{
			SV_DUMP("%*s    ice controlling: %" PRIu64, in, "", GetIceControlling());
		}

		if (HasAttribute(AttributeType::ICE_CONTROLLED))
		{
			SV_DUMP("%*s    ice controlled: %" PRIu64, in, "", GetIceControlled());
		}

		if (HasAttribute(AttributeType::USE_CANDIDATE))
		{
			SV_DUMP("%*s    use candidate: yes", in, "");
		}

		if (HasAttribute(AttributeType::NOMINATION))
		{
			SV_DUMP("%*s    nomination: %" PRIu32, in, "", GetNomination());
		}

		if (HasAttribute(AttributeType::OLD_NOMINATION))
		{
			SV_DUMP("%*s    nomination (old): %" PRIu32, in, "", GetNomination());
		}

		if (HasAttribute(AttributeType::SOFTWARE))
		{
			const auto software = GetSoftware();

			SV_DUMP("%*s    software: \"%.*s\"", in, "", static_cast<int>(software.size()), software.data());
		}

		struct sockaddr_storage xorMappedAddress{};

		// The getter's result is tested instead of mere presence, since an attribute can be
		// present and still have a family that does not fit its length.
		if (GetXorMappedAddress(&xorMappedAddress))
		{
			int family;
			std::string ip;
			uint16_t port;

			Utils::IP::GetAddressInfo(
			  reinterpret_cast<const struct sockaddr*>(&xorMappedAddress), family, ip, port);

			if (family == AF_INET)
			{
				SV_DUMP("%*s    xor mapped address: IPv4 %s:%u", in, "", ip.c_str(), port);
			}
			else
			{
				SV_DUMP("%*s    xor mapped address: IPv6 [%s]:%u", in, "", ip.c_str(), port);
			}
		}

		if (HasAttribute(AttributeType::ERROR_CODE))
		{
			std::string_view reasonPhrase;
			const uint16_t errorCode = GetErrorCode(reasonPhrase);

			SV_DUMP(
			  "%*s    error code: %u (reason phrase: \"%.*s\")",
			  in,
			  "",
			  errorCode,
			  static_cast<int>(reasonPhrase.size()),
			  reasonPhrase.data());
		}

		if (const auto* attribute = GetAttribute(AttributeType::MESSAGE_INTEGRITY))
		{
			const uint8_t* value = GetAttributeValue(*attribute);
			char hex[(MessageIntegrityAttributeLength * 2) + 1];

			// Reading 20 bytes without a length check relies on the parser's length rule and on
			// Protect, which stores a digest of exactly that size.
			for (size_t i = 0; i < MessageIntegrityAttributeLength; ++i)
			{
				std::snprintf(hex + (i * 2), 3, "%.2x", value[i]);
			}

			SV_DUMP("%*s    message integrity: %s", in, "", hex);
		}

		if (const auto* attribute = GetAttribute(AttributeType::FINGERPRINT))
		{
			SV_DUMP(
			  "%*s    fingerprint: %" PRIu32, in, "", Utils::Byte::Get4Bytes(GetAttributeValue(*attribute), 0));
		}

		SV_DUMP("%*s  </Attributes>", in, "");
		SV_DUMP("%*s</ICE::StunPacket>", in, "");
	}

	StunPacket* StunPacket::Clone(uint8_t* buffer, size_t bufferLength) const
	{
		// Throws (and frees the object) when the buffer cannot hold a header.
		auto* clone = new StunPacket(buffer, bufferLength);

		// Deletes the clone before throwing when the buffer is too short.
		CloneInto(clone);

		// These members live outside the message bytes and have to be copied separately. The index
		// needs no adjustment, because its offsets do not depend on the buffer's address.
		clone->messageClass = this->messageClass;
		clone->method       = this->method;
		clone->attributes   = this->attributes;

		return clone;
	}

	// An absent attribute and a priority of 0 both return 0; use HasAttribute to tell them apart.
	// The same holds for the two tie-breaker style 64-bit getters and for GetNomination.
	uint32_t StunPacket::GetPriority() const
	{
		const auto* attribute = GetAttribute(AttributeType::PRIORITY);

		return attribute ? Utils::Byte::Get4Bytes(GetAttributeValue(*attribute), 0) : 0u;
	}

	uint64_t StunPacket::GetIceControlling() const
	{
		const auto* attribute = GetAttribute(AttributeType::ICE_CONTROLLING);

		return attribute ? Utils::Byte::Get8Bytes(GetAttributeValue(*attribute), 0) : 0u;
	}

	uint64_t StunPacket::GetIceControlled() const
	{
		const auto* attribute = GetAttribute(AttributeType::ICE_CONTROLLED);

		return attribute ? Utils::Byte::Get8Bytes(GetAttributeValue(*attribute), 0) : 0u;
	}

	uint32_t StunPacket::GetNomination() const
	{
		const auto* attribute = GetAttribute(AttributeType::NOMINATION);

		if (!attribute)
		{
			attribute = GetAttribute(AttributeType::OLD_NOMINATION);
		}

		return attribute ? Utils::Byte::Get4Bytes(GetAttributeValue(*attribute), 0) : 0u;
	}

	// The code is split over two bytes: the hundreds in the low 3 bits of byte 2 and the remainder
	// in byte 3. Bytes 4 and 87 give 4 * 100 + 87 = 487. The phrase is a view into the message
	// buffer, so it must not outlive those bytes.
	uint16_t StunPacket::GetErrorCode(std::string_view& reasonPhrase) const
	{
		const auto* attribute = GetAttribute(AttributeType::ERROR_CODE);

		if (!attribute)
		{
			return 0u;
		}

		const uint8_t* value = GetAttributeValue(*attribute);
		const auto errorClass = static_cast<uint16_t>(value[2] & 0x07u);
		const auto number     = static_cast<uint16_t>(value[3]);

		if (attribute->length > 4u)
		{
			reasonPhrase =
			  std::string_view(reinterpret_cast<const char*>(value + 4), attribute->length - 4u);
		}
		else
		{
			// A value of exactly 4 bytes has no phrase, so whatever the caller's view held before
			// is cleared.
			reasonPhrase = std::string_view();
		}

		return static_cast<uint16_t>((errorClass * 100u) + number);
	}

	// The storage is touched beyond the zero fill only after the length check of the matching
	// family, so a false return leaves it all zero. Port and address are unmasked byte by byte and
	// stay in network order, as the socket structures expect.
	bool StunPacket::GetXorMappedAddress(struct sockaddr_storage* storage) const
	{
		std::memset(storage, 0, sizeof(*storage));

		const auto* attribute = GetAttribute(AttributeType::XOR_MAPPED_ADDRESS);

		if (!attribute)
		{
			return false;
		}

		const uint8_t* value = GetAttributeValue(*attribute);

		switch (value[1])
		{
			case 1:
			{
				// The parser accepts 8 or 20 bytes without looking at the family, so the pairing
				// is checked here.
				if (attribute->length != 8u)
				{
					SV_WARN_TAG(
					  ice, "cannot get XOR_MAPPED_ADDRESS attribute value, length of the attribute is not %zu", size_t{ 8 });

					return false;
				}

				auto* addr4       = reinterpret_cast<struct sockaddr_in*>(storage);
				auto* port        = reinterpret_cast<uint8_t*>(&addr4->sin_port);
				auto* address     = reinterpret_cast<uint8_t*>(&addr4->sin_addr);
				addr4->sin_family = AF_INET;

				// The port is masked with the first two cookie bytes. Received bytes 0x32 0x9A
				// become 0x13 0x88, which is port 5000.
				port[0] = value[2] ^ MagicCookie[0];
				port[1] = value[3] ^ MagicCookie[1];

				for (size_t i = 0; i < 4; ++i)
				{
					address[i] = value[4 + i] ^ MagicCookie[i];
				}

				return true;
			}

			case 2:
			{
				// Without this check, a family of 2 in an 8-byte value would make the loop below
				// read 12 bytes past the value.
				if (attribute->length != 20u)
				{
					SV_WARN_TAG(
					  ice, "cannot get XOR_MAPPED_ADDRESS attribute value, length of the attribute is not %zu", size_t{ 20 });

					return false;
				}

				auto* addr6        = reinterpret_cast<struct sockaddr_in6*>(storage);
				auto* port         = reinterpret_cast<uint8_t*>(&addr6->sin6_port);
				auto* address      = reinterpret_cast<uint8_t*>(&addr6->sin6_addr);
				addr6->sin6_family = AF_INET6;

				port[0] = value[2] ^ MagicCookie[0];
				port[1] = value[3] ^ MagicCookie[1];

				// The mask is the cookie followed by the transaction id, that is
				// bytes 4 to 19 of the header.
				const uint8_t* mask = GetBuffer() + 4;

				for (size_t i = 0; i < 16; ++i)
				{
					address[i] = value[4 + i] ^ mask[i];
				}

				return true;
			}

			default:
			{
				SV_WARN_TAG(ice, "cannot get XOR_MAPPED_ADDRESS attribute value, unknown family");

				return false;
			}
		}
	}

	bool StunPacket::Validate(bool storeAttributes)
	{
		const uint8_t* buffer      = GetBuffer();
		const uint16_t lengthField    = Utils::Byte::Get2Bytes(buffer, 2);

		// The match must be exact, so trailing bytes are refused as well as truncation: a 28-byte
		// message needs a length field of 8.
		if (lengthField != GetLength() - FixedHeaderLength || !Utils::Byte::IsPaddedTo4Bytes(lengthField))
		{
			SV_WARN_TAG(
			  ice,
			  "invalid STUN packet, message length field (%u) does not match given buffer length or it's not multiple of 4 bytes",
			  lengthField);

			return false;
		}

		// Has to run before the fingerprint check, which looks FINGERPRINT up in the index that
		// Parse has filled through this call.
		if (!ParseAttributes(storeAttributes))
		{
			SV_WARN_TAG(ice, "invalid STUN packet, invalid attributes");

			return false;
		}

		if (const auto* fingerprint = GetAttribute(AttributeType::FINGERPRINT))
		{
			// FINGERPRINT is the last attribute, so the length field as it
			// stands already counts it, as the sender's computation did.
			const uint32_t computed =
			  Utils::Crypto::GetCRC32(buffer, FixedHeaderLength + fingerprint->offset) ^ FingerprintXor;
			// The CRC covers everything before the FINGERPRINT attribute's own header. A message
			// without the attribute skips this comparison and remains valid.
			const uint32_t received = Utils::Byte::Get4Bytes(GetAttributeValue(*fingerprint), 0);

			if (computed != received)
			{
				SV_WARN_TAG(
				  ice,
				  "invalid STUN packet, computed fingerprint value does not match the value in the FINGERPRINT attribute");

				return false;
			}
		}

		return true;
	}

	// BAD_MESSAGE means the check could not be carried out, for lack of an attribute, a fragment
	// or a known class. UNAUTHORIZED means it was carried out and the username or the HMAC did not
	// match.
	StunPacket::AuthenticationResult StunPacket::CheckAuthentication(
	  std::string_view usernameFragment1, const std::string_view& password) const
	{
		switch (this->messageClass)
		{
			case static_cast<uint8_t>(Class::REQUEST):
			case static_cast<uint8_t>(Class::INDICATION):
			{
				// The overload that takes just a password passes an empty fragment, so it ends
				// here for requests and indications and is of use for responses only.
				if (usernameFragment1.empty())
				{
					SV_WARN_TAG(ice, "cannot authenticate request or indication, empty usernameFragment1 given");

					return AuthenticationResult::BAD_MESSAGE;
				}
				else if (!HasAttribute(AttributeType::USERNAME))
				{
					SV_WARN_TAG(ice, "cannot authenticate request or indication, missing USERNAME attribute");

					return AuthenticationResult::BAD_MESSAGE;
				}
				else if (!HasAttribute(AttributeType::MESSAGE_INTEGRITY))
				{
					SV_WARN_TAG(
					  ice, "cannot authenticate request or indication, missing MESSAGE-INTEGRITY attribute");

					return AuthenticationResult::BAD_MESSAGE;
				}

				// USERNAME is "<our fragment>:<their fragment>".
				const auto username = GetUsername();

				// The size test comes first so that the index of the colon exists. Requiring the
				// colon right after the fragment rules out longer fragments with the same start:
				// for "abcd", "abcd:wxyz" passes, while "abcde:wxyz" has an 'e' at index 4 and
				// fails.
				if (
				  username.size() <= usernameFragment1.size() || username[usernameFragment1.size()] != ':' ||
				  username.compare(0, usernameFragment1.size(), usernameFragment1) != 0)
				{
					return AuthenticationResult::UNAUTHORIZED;
				}

				break;
			}

			case static_cast<uint8_t>(Class::SUCCESS_RESPONSE):
			case static_cast<uint8_t>(Class::ERROR_RESPONSE):
			{
				if (!HasAttribute(AttributeType::MESSAGE_INTEGRITY))
				{
					SV_WARN_TAG(
					  ice,
					  "cannot authenticate success response or error response, missing MESSAGE-INTEGRITY attribute");

					return AuthenticationResult::BAD_MESSAGE;
				}

				break;
			}

			default:
			{
				SV_WARN_TAG(ice, "cannot authenticate STUN packet, unknown STUN class %u", this->messageClass);

				return AuthenticationResult::BAD_MESSAGE;
			}
		}

		// Not null here, because both branches that reach this point have checked that the
		// attribute is present.
		const auto* messageIntegrity = GetAttribute(AttributeType::MESSAGE_INTEGRITY);
		const uint8_t* buffer        = GetBuffer();

		// The sender computed the HMAC while the length field counted the
		// message up to and including MESSAGE-INTEGRITY (so not a FINGERPRINT
		// that follows). That field is fed to the HMAC from a local copy: the
		// received buffer is never written.
		uint8_t lengthField[2];

		// The offset counts from the end of the header, as the length field does. After a lone
		// 9-byte USERNAME, which takes 4 + 12 bytes, the offset is 16 and the field becomes 16 + 4
		// + 20 = 40.
		Utils::Byte::Set2Bytes(
		  lengthField,
		  0,
		  static_cast<uint16_t>(messageIntegrity->offset + 4u + MessageIntegrityAttributeLength));

		// The three pieces must follow message order: the type, the replaced length, then the
		// cookie up to the byte before MESSAGE-INTEGRITY. With an offset of 16 the last piece is
		// 32 bytes and the total is 36, the same as header plus offset.
		const uint8_t* computed = Utils::Crypto::GetHmacSha1(
		  reinterpret_cast<const uint8_t*>(password.data()),
		  password.size(),
		  { { buffer, 2u },
		    { lengthField, sizeof(lengthField) },
		    { buffer + 4, FixedHeaderLength - 4u + messageIntegrity->offset } });

		// CRYPTO_memcmp takes the same time wherever the first difference lies, which memcmp does
		// not promise, so timing does not reveal how much of a digest matched.
		if (
		  CRYPTO_memcmp(computed, GetAttributeValue(*messageIntegrity), MessageIntegrityAttributeLength) == 0)
		{
			return AuthenticationResult::OK;
		}

		return AuthenticationResult::UNAUTHORIZED;
	}

	StunPacket* StunPacket::CreateSuccessResponse(uint8_t* buffer, size_t bufferLength) const
	{
		if (this->messageClass != static_cast<uint8_t>(Class::REQUEST))
		{
			SV_THROW_ERROR("cannot create a success response, original STUN packet is not a request");
		}

		// The response repeats the request's transaction id, by which the requester matches the
		// two. It starts without attributes, and the caller adds them, calls Protect and deletes
		// the object.
		return Factory(
		  buffer,
		  bufferLength,
		  static_cast<uint8_t>(Class::SUCCESS_RESPONSE),
		  this->method,
		  GetTransactionId());
	}

	StunPacket* StunPacket::CreateErrorResponse(
	  uint8_t* buffer, size_t bufferLength, uint16_t errorCode, const std::string_view& reasonPhrase) const
	{
		if (this->messageClass != static_cast<uint8_t>(Class::REQUEST))
		{
			SV_THROW_ERROR("cannot create an error response, original STUN packet is not a request");
		}

		auto* response = Factory(
		  buffer, bufferLength, static_cast<uint8_t>(Class::ERROR_RESPONSE), this->method, GetTransactionId());

		// AddErrorCode throws when the phrase is too long or the buffer too short. The response is
		// still owned here at that point and would leak without the delete.
		try
		{
			response->AddErrorCode(errorCode, reasonPhrase);
		}
		catch (...)
		{
			delete response;

			throw;
		}

		return response;
	}

	void StunPacket::AddUsername(std::string_view username)
	{
		AssertNotProtected();

		// Checked before the cast to 16 bits below, which would silently cut a longer size.
		if (username.size() > MaxUsernameLength)
		{
			SV_THROW_TYPE_ERROR("attribute USERNAME must be at most %zu bytes", MaxUsernameLength);
		}

		// An empty view may still have a non-null pointer, and StoreNewAttribute asserts that
		// pointer and length are either both set or both empty.
		StoreNewAttribute(
		  AttributeType::USERNAME,
		  username.empty() ? nullptr : reinterpret_cast<const uint8_t*>(username.data()),
		  static_cast<uint16_t>(username.size()));
	}

	void StunPacket::AddPriority(uint32_t priority)
	{
		AssertNotProtected();

		// The scratch buffer is shared by the adders on a thread. That works because
		// StoreNewAttribute copies the value into the message before returning.
		Utils::Byte::Set4Bytes(AttributeFactoryBuffer, 0, priority);

		StoreNewAttribute(AttributeType::PRIORITY, AttributeFactoryBuffer, 4u);
	}

	void StunPacket::AddIceControlling(uint64_t iceControlling)
	{
		AssertNotProtected();

		Utils::Byte::Set8Bytes(AttributeFactoryBuffer, 0, iceControlling);

		StoreNewAttribute(AttributeType::ICE_CONTROLLING, AttributeFactoryBuffer, 8u);
	}

	void StunPacket::AddIceControlled(uint64_t iceControlled)
	{
		AssertNotProtected();

		Utils::Byte::Set8Bytes(AttributeFactoryBuffer, 0, iceControlled);

		StoreNewAttribute(AttributeType::ICE_CONTROLLED, AttributeFactoryBuffer, 8u);
	}

	void StunPacket::AddUseCandidate()
	{
		AssertNotProtected();

		// The attribute has no value; its presence is the whole signal.
		StoreNewAttribute(AttributeType::USE_CANDIDATE, nullptr, 0u);
	}

	void StunPacket::AddNomination(uint32_t nomination)
	{
		AssertNotProtected();

		Utils::Byte::Set4Bytes(AttributeFactoryBuffer, 0, nomination);

		// StoreNewAttribute only reads the scratch bytes, so the second call can use the same
		// encoded value.
		StoreNewAttribute(AttributeType::NOMINATION, AttributeFactoryBuffer, 4u);
		StoreNewAttribute(AttributeType::OLD_NOMINATION, AttributeFactoryBuffer, 4u);
	}

	void StunPacket::AddSoftware(std::string_view software)
	{
		AssertNotProtected();

		if (software.size() > MaxSoftwareLength)
		{
			SV_THROW_TYPE_ERROR("attribute SOFTWARE must be at most %zu bytes", MaxSoftwareLength);
		}

		StoreNewAttribute(
		  AttributeType::SOFTWARE,
		  software.empty() ? nullptr : reinterpret_cast<const uint8_t*>(software.data()),
		  static_cast<uint16_t>(software.size()));
	}

	// Mirrors GetXorMappedAddress: applying the same XOR twice restores the original bytes, so
	// both must use the same mask. The address is read as a sockaddr_in or sockaddr_in6 according
	// to its family and must really be that large.
	void StunPacket::AddXorMappedAddress(const struct sockaddr* address)
	{
		AssertNotProtected();

		uint8_t* value = AttributeFactoryBuffer;

		switch (address->sa_family)
		{
			case AF_INET:
			{
				const auto* addr4   = reinterpret_cast<const struct sockaddr_in*>(address);
				const auto* port    = reinterpret_cast<const uint8_t*>(&addr4->sin_port);
				const auto* address4 = reinterpret_cast<const uint8_t*>(&addr4->sin_addr);

				value[0] = 0u;
				value[1] = 1u;
				value[2] = port[0] ^ MagicCookie[0];
				value[3] = port[1] ^ MagicCookie[1];

				for (size_t i = 0; i < 4; ++i)
				{
					value[4 + i] = address4[i] ^ MagicCookie[i];
				}

				StoreNewAttribute(AttributeType::XOR_MAPPED_ADDRESS, value, 8u);

				break;
			}

			case AF_INET6:
			{
				const auto* addr6    = reinterpret_cast<const struct sockaddr_in6*>(address);
				const auto* port     = reinterpret_cast<const uint8_t*>(&addr6->sin6_port);
				const auto* address6 = reinterpret_cast<const uint8_t*>(&addr6->sin6_addr);
				// The cookie followed by this message's transaction id.
				const uint8_t* mask = GetBuffer() + 4;

				value[0] = 0u;
				value[1] = 2u;
				value[2] = port[0] ^ MagicCookie[0];
				value[3] = port[1] ^ MagicCookie[1];

				for (size_t i = 0; i < 16; ++i)
				{
					value[4 + i] = address6[i] ^ mask[i];
				}

				// The value is 4 bytes of family and port plus 16 address bytes. It can be decoded
				// only with this message's transaction id, which Factory has already written.
				StoreNewAttribute(AttributeType::XOR_MAPPED_ADDRESS, value, 20u);

				break;
			}

			default:
			{
				SV_THROW_TYPE_ERROR("unknown IP family");
			}
		}
	}

	void StunPacket::AddErrorCode(uint16_t errorCode, std::string_view reasonPhrase)
	{
		AssertNotProtected();

		// Keeps the value length within 16 bits and the phrase within the scratch buffer, as 4 +
		// 65531 = 65535. StoreNewAttribute applies the tighter limit for the message as a whole.
		if (reasonPhrase.size() > MaxReasonPhraseLength)
		{
			SV_THROW_TYPE_ERROR("reason phrase must be at most %zu bytes", MaxReasonPhraseLength);
		}

		uint8_t* value = AttributeFactoryBuffer;

		// The class byte is written as computed, not cut to its 3 bits.
		value[0] = 0u;
		value[1] = 0u;
		// 487 is stored as 4 and 87, the split that GetErrorCode joins again.
		value[2] = static_cast<uint8_t>(errorCode / 100u);
		value[3] = static_cast<uint8_t>(errorCode % 100u);

		if (!reasonPhrase.empty())
		{
			std::memmove(value + 4, reasonPhrase.data(), reasonPhrase.size());
		}

		StoreNewAttribute(AttributeType::ERROR_CODE, value, static_cast<uint16_t>(4u + reasonPhrase.size()));
	}

	// Appends the integrity attribute first and the fingerprint second, since the CRC has to cover
	// the former. Afterwards the message counts as protected, so further adders and a second
	// Protect throw.
	void StunPacket::Protect(std::string_view password)
	{
		AssertNotProtected();

		const size_t length = GetLength();

		// Room for both attributes is required whatever is added, so that a
		// failure leaves the message as it was. The length is set and reset
		// so that a short buffer throws the usual error.
		SetLength(length + ProtectionLength);
		SetLength(length);

		// Tested before the first write. With 65500 bytes of attributes the sum is exactly 65532
		// and passes; with 65504 it throws.
		if (length - FixedHeaderLength + ProtectionLength > MaxAttributesLength)
		{
			SV_THROW_TYPE_ERROR(
			  "no room for MESSAGE-INTEGRITY and FINGERPRINT within the %zu bytes of attributes a STUN message can carry",
			  MaxAttributesLength);
		}

		uint8_t* buffer = GetBuffer();

		if (!password.empty())
		{
			// The HMAC covers the header with a length field that already
			// counts MESSAGE-INTEGRITY.
			Utils::Byte::Set2Bytes(
			  buffer, 2, static_cast<uint16_t>(length - FixedHeaderLength + 4u + MessageIntegrityAttributeLength));

			uint8_t digest[MessageIntegrityAttributeLength];

			// The HMAC runs over the current message, before the new attribute is appended. With
			// 16 bytes of attributes the length field reads 40 at this point, the value
			// CheckAuthentication rebuilds.
			std::memcpy(
			  digest,
			  Utils::Crypto::GetHmacSha1(
			    reinterpret_cast<const uint8_t*>(password.data()), password.size(), buffer, length),
			  sizeof(digest));

			StoreNewAttribute(AttributeType::MESSAGE_INTEGRITY, digest, sizeof(digest));
		}

		// The CRC covers the header with a length field that already counts
		// FINGERPRINT.
		const size_t lengthBeforeFingerprint = GetLength();

		// Counts the 8 bytes of FINGERPRINT before they exist. Continuing the example of 16
		// attribute bytes, the field goes from 40 to 48, and StoreNewAttribute then writes the
		// same 48.
		Utils::Byte::Set2Bytes(
		  buffer, 2, static_cast<uint16_t>(lengthBeforeFingerprint - FixedHeaderLength + 8u));

		uint8_t fingerprint[4];

		Utils::Byte::Set4Bytes(
		  fingerprint, 0, Utils::Crypto::GetCRC32(buffer, lengthBeforeFingerprint) ^ FingerprintXor);

		// Stored directly because the message may already hold MESSAGE-INTEGRITY, and the check
		// used by the adders would refuse it.
		StoreNewAttribute(AttributeType::FINGERPRINT, fingerprint, sizeof(fingerprint));
	}

	void StunPacket::Protect()
	{
		Protect(std::string_view());
	}

	// Gives the same empty view for a missing and for a zero-length attribute. Otherwise the view
	// covers the value without its padding and is valid only as long as the message buffer.
	std::string_view StunPacket::GetStringAttribute(AttributeType type) const
	{
		const auto* attribute = GetAttribute(type);

		if (!attribute || attribute->length == 0u)
		{
			return {};
		}

		return { reinterpret_cast<const char*>(GetAttributeValue(*attribute)), attribute->length };
	}

	const StunPacket::Attribute* StunPacket::GetAttribute(AttributeType type) const
	{
		auto it = this->attributes.find(type);

		return it != this->attributes.end() ? &it->second : nullptr;
	}

	bool StunPacket::ParseAttributes(bool storeAttributes)
	{
		const uint8_t* attributesStart = GetBuffer() + FixedHeaderLength;
		const size_t attributesLength  = GetLength() - FixedHeaderLength;
		size_t pos{ 0u };

		// Each round needs a whole 4-byte attribute header. Since pos never passes the end without
		// ending the loop, the sum cannot wrap.
		while (pos + 4u <= attributesLength)
		{
			const uint16_t rawType = Utils::Byte::Get2Bytes(attributesStart, pos);
			const uint16_t len     = Utils::Byte::Get2Bytes(attributesStart, pos + 2u);
			const auto type        = static_cast<AttributeType>(rawType);

			// Compares the announced length without padding, before the value is looked at or
			// indexed.
			if (pos + 4u + len > attributesLength)
			{
				SV_WARN_TAG(
				  ice,
				  "invalid STUN packet, not enough space for the announced value of the attribute with type %u",
				  rawType);

				return false;
			}

			// Order rules, which rely on the index being filled as we go.
			if (storeAttributes && !this->attributes.empty())
			{
				// These rules are skipped when nothing is stored: the index is then already
				// complete, and a message with FINGERPRINT would be refused at its first
				// attribute.
				if (HasAttribute(AttributeType::FINGERPRINT))
				{
					SV_WARN_TAG(ice, "invalid STUN packet, attribute after FINGERPRINT is not allowed");

					return false;
				}
				else if (HasAttribute(AttributeType::MESSAGE_INTEGRITY))
				{
					// Unknown types are refused here too, although elsewhere they are stepped
					// over.
					if (type != AttributeType::FINGERPRINT)
					{
						SV_WARN_TAG(
						  ice,
						  "invalid STUN packet, attribute after MESSAGE-INTEGRITY other than FINGERPRINT is not allowed");

						return false;
					}
					else if (len != 4u)
					{
						SV_WARN_TAG(ice, "invalid STUN packet, attribute FINGERPRINT must be 4 bytes length");

						return false;
					}
				}
			}

			const auto* rule = FindLengthRule(type);

			if (rule && !rule->Accepts(len))
			{
				SV_WARN_TAG(ice, "%s", rule->warning);

				return false;
			}

			// Unknown attributes are stepped over and not indexed.
			const bool known = rule != nullptr;

			if (storeAttributes && known && !StoreParsedAttribute(type, len, pos))
			{
				return false;
			}

			// The length on the wire leaves out padding, but the next attribute starts on a
			// multiple of 4: a 5-byte value advances pos by 4 + 8 = 12.
			pos += 4u + Utils::Byte::PadTo4Bytes(static_cast<size_t>(len));
		}

		// Validate has already required a multiple of 4, and with such a length the steps end
		// exactly on the boundary. The comparison covers any other length.
		if (pos != attributesLength)
		{
			SV_WARN_TAG(
			  ice,
			  "invalid STUN packet, computed length of attributes (%zu) does not match announced length (%zu)",
			  pos,
			  attributesLength);

			return false;
		}

		return true;
	}

	bool StunPacket::StoreParsedAttribute(AttributeType type, uint16_t len, size_t offset)
	{
		// try_emplace leaves an existing entry alone and reports it, so a repeated known attribute
		// makes the whole parse fail instead of replacing the first one.
		const auto [it, inserted] = this->attributes.try_emplace(type, Attribute{ type, len, offset });

		if (!inserted)
		{
			SV_WARN_TAG(
			  ice,
			  "cannot store parsed attribute with type %u, there is an attribute with same type already in the map",
			  static_cast<unsigned int>(type));

			return false;
		}

		return true;
	}

	// The single place where attributes are appended, for the adders and Protect alike. The
	// duplicate and size checks come before the first write, so a refused attribute leaves bytes
	// and index unchanged.
	void StunPacket::StoreNewAttribute(AttributeType type, const uint8_t* data, uint16_t len)
	{
		SV_ASSERT(
		  (data && len) || (!data && !len), "data and len must either both have a value or both be empty/zero");

		if (HasAttribute(type))
		{
			SV_THROW_ERROR(
			  "cannot store new attribute with type %u, there is an attribute with same type already in the map",
			  static_cast<unsigned int>(type));
		}

		const size_t oldLength = GetLength();
		// For a 9-byte value added to a bare header: 20 + 4 + 12 = 36. The message length field
		// becomes 16, the attribute's own length stays 9, its offset is 0 and 3 padding bytes
		// follow.
		const size_t newLength = oldLength + 4u + Utils::Byte::PadTo4Bytes(static_cast<size_t>(len));

		// Throws, with nothing written, when the buffer cannot hold it.
		SetLength(newLength);

		// A buffer may be larger than what the 16-bit length field can count.
		if (newLength - FixedHeaderLength > MaxAttributesLength)
		{
			SetLength(oldLength);

			SV_THROW_TYPE_ERROR(
			  "cannot store new attribute with type %u, a STUN message carries at most %zu bytes of attributes",
			  static_cast<unsigned int>(type),
			  MaxAttributesLength);
		}

		uint8_t* buffer = GetBuffer();

		Utils::Byte::Set2Bytes(buffer, 2, static_cast<uint16_t>(newLength - FixedHeaderLength));
		Utils::Byte::Set2Bytes(buffer, oldLength, static_cast<uint16_t>(type));
		Utils::Byte::Set2Bytes(buffer, oldLength + 2u, len);

		if (len != 0u)
		{
			std::memmove(buffer + oldLength + 4u, data, len);
		}

		const size_t padding = newLength - (oldLength + 4u + len);

		if (padding != 0u)
		{
			// The caller's buffer may hold old data here. The padding is sent and is covered by
			// the HMAC and the CRC, so it is given a fixed value.
			std::memset(buffer + oldLength + 4u + len, 0, padding);
		}

		const auto inserted =
		  this->attributes.try_emplace(type, Attribute{ type, len, oldLength - FixedHeaderLength }).second;

		SV_ASSERT(inserted, "attribute not inserted in the map (this shouldn't happen)");
	}

	// The HMAC and CRC cover the bytes before them, and the parser refuses attributes after
	// FINGERPRINT. Parsed messages that carry either protection attribute are therefore closed to
	// the adders as well.
	void StunPacket::AssertNotProtected() const
	{
		if (IsProtected())
		{
			SV_THROW_ERROR("STUN packet is protected");
		}
	}
} // namespace RTC::ICE
