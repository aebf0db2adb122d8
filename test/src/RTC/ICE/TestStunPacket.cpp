/*
 * Exercises StunPacket by building, parsing, moving, protecting and authenticating STUN messages
 * and comparing the outcome with known bytes and values. The scenario describes a message in an
 * Expected and hands it to CheckStunPacket as the message passes from Factory or Parse through
 * Serialize, Clone and Protect. The later cases assemble raw messages with Build and read them
 * with ParseBytes, which reaches framing, length limits and type bits that the Add methods do not
 * produce. A packet works in place on its caller's buffer, so those bytes must outlive it.
 * Attributes have to be added before Protect, which closes the message to further changes.
 */
#include "RTC/ICE/StunPacket.hpp"
#include "RTC/ICE/iceCommon.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using StunPacket           = RTC::ICE::StunPacket;
using AttributeType        = RTC::ICE::StunPacket::AttributeType;
using AuthenticationResult = RTC::ICE::StunPacket::AuthenticationResult;

namespace
{
	// What the STUN packet check expects of a message. An empty optional is
	// an absent attribute; the getters must then give their empty values.
	struct Expected
	{
		// The designated initialisers below name the fields in declaration order, as C++ requires,
		// so moving a field here means reordering them too.
		StunPacket::Class klass;
		StunPacket::Method method{ StunPacket::Method::BINDING };
		// The text fields are views and own nothing: the string behind one has to stay alive and
		// unmodified for as long as the Expected is used.
		std::optional<std::string_view> username{};
		std::optional<uint32_t> priority{};
		std::optional<uint64_t> iceControlling{};
		std::optional<uint64_t> iceControlled{};
		bool useCandidate{ false };
		std::optional<uint32_t> nomination{};
		std::optional<std::string_view> software{};
		bool xorMappedAddress{ false };
		// The numeric code and its reason phrase. When absent, the check wants 0 and an empty
		// phrase from GetErrorCode.
		std::optional<std::pair<uint16_t, std::string_view>> errorCode{};
		bool messageIntegrity{ false };
		bool fingerprint{ false };
		// What the two authentication attempts with foreign credentials give:
		// a username fragment that matches no USERNAME with some password,
		// and a password alone.
		AuthenticationResult authWithFragment{ AuthenticationResult::BAD_MESSAGE };
		// Both defaults suit a message without MESSAGE-INTEGRITY, which has nothing to compare a
		// password with and so gives BAD_MESSAGE rather than UNAUTHORIZED.
		AuthenticationResult authWithPassword{ AuthenticationResult::BAD_MESSAGE };
	};

	// The fixed block of expectations run on a message at every stage of its
	// life: where it lives, what it holds, that nothing can be added to or
	// protected on a protected message, that foreign credentials do not
	// authenticate it, that no read-only operation writes into its buffer
	// (anywhere in the buffer, not only within the message) and that
	// serialising or cloning into a buffer one byte short fails cleanly.
	void CheckStunPacket(
	  StunPacket* packet,
	  const uint8_t* buffer,
	  size_t bufferLength,
	  size_t length,
	  const Expected& expected)
	{
		// Taken before the first call on the packet and over the whole capacity, so the comparison
		// further down sees a write made by anything in between.
		const std::vector<uint8_t> originalBuffer(buffer, buffer + bufferLength);

		REQUIRE(StunPacket::IsStun(buffer, length) == true);
		// Parse returns null for a message it refuses. A failed REQUIRE ends the run of the test,
		// so the dereferences below are not reached with a null packet.
		REQUIRE(packet);
		REQUIRE(packet->GetBuffer() != nullptr);
		// Compares addresses, not contents: the packet has to sit on the caller's bytes and not on
		// a copy of them. After Serialize or Clone this is what proves that it moved.
		REQUIRE(packet->GetBuffer() == buffer);
		REQUIRE(packet->GetBufferLength() != 0);
		REQUIRE(packet->GetBufferLength() == bufferLength);
		REQUIRE(packet->GetLength() != 0);
		REQUIRE(packet->GetLength() == length);
		// The free room is derived from capacity and message length. A parsed message whose
		// capacity equals its length therefore has none.
		REQUIRE(packet->GetAvailableLength() == packet->GetBufferLength() - packet->GetLength());
		REQUIRE(packet->GetClass() == expected.klass);
		REQUIRE(packet->GetMethod() == expected.method);

		// Presence and value are checked as a pair because the value alone is ambiguous: a
		// PRIORITY of 0 and no PRIORITY both read as 0, and only HasAttribute tells them apart.
		REQUIRE(packet->HasAttribute(AttributeType::USERNAME) == expected.username.has_value());
		REQUIRE(packet->GetUsername() == expected.username.value_or(""));
		REQUIRE(packet->HasAttribute(AttributeType::PRIORITY) == expected.priority.has_value());
		REQUIRE(packet->GetPriority() == expected.priority.value_or(0));
		REQUIRE(packet->HasAttribute(AttributeType::ICE_CONTROLLING) == expected.iceControlling.has_value());
		REQUIRE(packet->GetIceControlling() == expected.iceControlling.value_or(0));
		REQUIRE(packet->HasAttribute(AttributeType::ICE_CONTROLLED) == expected.iceControlled.has_value());
		REQUIRE(packet->GetIceControlled() == expected.iceControlled.value_or(0));
		REQUIRE(packet->HasAttribute(AttributeType::USE_CANDIDATE) == expected.useCandidate);
		REQUIRE(packet->HasAttribute(AttributeType::NOMINATION) == expected.nomination.has_value());
		REQUIRE(packet->GetNomination() == expected.nomination.value_or(0));
		REQUIRE(packet->HasAttribute(AttributeType::SOFTWARE) == expected.software.has_value());
		REQUIRE(packet->GetSoftware() == expected.software.value_or(""));
		REQUIRE(packet->HasAttribute(AttributeType::XOR_MAPPED_ADDRESS) == expected.xorMappedAddress);
		REQUIRE(packet->HasAttribute(AttributeType::ERROR_CODE) == expected.errorCode.has_value());

		std::string_view obtainedErrorReasonPhrase;

		// The phrase comes back through the reference argument and the code as the return value,
		// so the getter must run before the phrase is compared on the next line.
		REQUIRE(packet->GetErrorCode(obtainedErrorReasonPhrase) == (expected.errorCode ? expected.errorCode->first : 0));
		REQUIRE(obtainedErrorReasonPhrase == (expected.errorCode ? expected.errorCode->second : ""));
		REQUIRE(packet->HasAttribute(AttributeType::MESSAGE_INTEGRITY) == expected.messageIntegrity);
		REQUIRE(packet->HasAttribute(AttributeType::FINGERPRINT) == expected.fingerprint);

		// Tried only when protection is expected: on an open message Protect() would succeed,
		// append FINGERPRINT and spoil the length and byte checks.
		if (expected.messageIntegrity || expected.fingerprint)
		{
			REQUIRE(packet->IsProtected());
			REQUIRE_THROWS_AS(packet->Protect(), SolvarienError);
			REQUIRE_THROWS_AS(packet->AddUsername("foo"), SolvarienError);
		}

		// One non-zero byte among the twelve is enough. Sections that give Factory no id depend on
		// this to show that one was filled in, since a header left at zeros would fail.
		bool transactionIdIsZero{ true };

		for (size_t i = 0; i < StunPacket::TransactionIdLength; ++i)
		{
			if (packet->GetTransactionId()[i] != 0)
			{
				transactionIdIsZero = false;
			}
		}

		REQUIRE(!transactionIdIsZero);
		REQUIRE(packet->Validate(/*storeAttributes*/ false));
		// The fragment is 22 bytes of UTF-8, the password 35.
		REQUIRE(
		  packet->CheckAuthentication("dmvlyr-oajh-fl€sf€", "≈∑ø4071938265Ð√®☼ß♫å") ==
		  expected.authWithFragment);
		// The overload without a fragment serves responses. With a response carrying
		// MESSAGE-INTEGRITY a wrong password gives UNAUTHORIZED; with a request the result is
		// BAD_MESSAGE whatever the password.
		REQUIRE(packet->CheckAuthentication("plumvartoneg") == expected.authWithPassword);

		if (packet->IsProtected())
		{
			// Asked again after the authentication attempts, this time with a password as well: a
			// failed attempt must not reopen the message.
			REQUIRE_THROWS_AS(packet->Protect("vorpenstalbrix"), SolvarienError);
			REQUIRE_THROWS_AS(packet->Protect(), SolvarienError);
		}

		// Covers the spare room behind the message too. For a bare 20-byte header in a check
		// buffer, a stray byte written at offset 20 or beyond would show here.
		REQUIRE(helpers::areBuffersEqual(buffer, bufferLength, originalBuffer.data(), bufferLength) == true);
		// One byte short is the tightest failing size. The subtraction cannot wrap, because IsStun
		// accepted the message above and it refuses anything under 20 bytes.
		REQUIRE_THROWS_AS(packet->Serialize(iceCommon::ThrowBuffer, length - 1), SolvarienError);
		REQUIRE_THROWS_AS(packet->Clone(iceCommon::ThrowBuffer, length - 1), SolvarienError);
		// Repeated after the two throws: a failed Serialize must leave the packet on its old
		// buffer with the message still readable there.
		REQUIRE(packet->Validate(/*storeAttributes*/ false));
	}

	// A message in one of the check buffers: its capacity is the whole buffer.
	template<size_t N>
	void CheckStunPacketIn(StunPacket* packet, uint8_t (&buffer)[N], size_t length, const Expected& expected)
	{
		// N is deduced from the array reference, so the capacity passed on cannot disagree with
		// the buffer. A plain pointer would not compile here.
		CheckStunPacket(packet, buffer, N, length, expected);
	}

	// After protection: the protecting credentials authenticate the message
	// (a response ignores the fragment) and it cannot be protected again.
	void CheckOwnCredentials(StunPacket* packet, std::string_view usernameFragment, std::string_view password)
	{
		// The result must be OK before the refusals are tried, which shows that a successful
		// authentication does not lift the protection either.
		REQUIRE(packet->CheckAuthentication(usernameFragment, password) == AuthenticationResult::OK);
		REQUIRE_THROWS_AS(packet->Protect("tubmor"), SolvarienError);
		REQUIRE_THROWS_AS(packet->Protect(), SolvarienError);
	}

	// Serialises the message into the serialise buffer and wipes its former
	// bytes, then clones it into the clone buffer and wipes the serialise
	// buffer, checking it after each move: every copy reads only its own
	// bytes. `afterEach` runs after each check.
	template<size_t N>
	void CheckSerializedAndCloned(
	  std::unique_ptr<StunPacket>& packet,
	  uint8_t (&original)[N],
	  const Expected& expected,
	  const std::function<void()>& afterEach = {})
	{
		// Serialize moves the packet itself onto the new buffer. N then serves as the message
		// length, which holds only because the callers' arrays contain exactly one message with no
		// spare bytes.
		packet->Serialize(iceCommon::SerializeBuffer, sizeof(iceCommon::SerializeBuffer));
		// The wipe has to follow Serialize, which reads from these bytes. A packet still pointing
		// into them afterwards would now read zeros and fail the check.
		std::memset(original, 0x00, N);

		CheckStunPacketIn(packet.get(), iceCommon::SerializeBuffer, N, expected);

		// An empty std::function tests false, and calling one would throw std::bad_function_call.
		// Callers with nothing more to check leave the argument out.
		if (afterEach)
		{
			afterEach();
		}

		// Clone returns a new packet that the caller owns. Its call is evaluated before reset
		// destroys the old packet, so the source is still alive while it is copied.
		packet.reset(packet->Clone(iceCommon::CloneBuffer, sizeof(iceCommon::CloneBuffer)));
		// The clone has to read only its own buffer, so its source is wiped once the copy is made
		// and not before.
		std::memset(iceCommon::SerializeBuffer, 0x00, sizeof(iceCommon::SerializeBuffer));

		CheckStunPacketIn(packet.get(), iceCommon::CloneBuffer, N, expected);

		if (afterEach)
		{
			afterEach();
		}
	}

	// Protects a response with `password` and checks it at its new length:
	// both protections present, neither foreign password authenticates it,
	// `password` does, and it cannot be protected again.
	template<size_t N>
	void ProtectResponseAndCheck(
	  StunPacket* packet, uint8_t (&buffer)[N], std::string_view password, size_t length, Expected expected)
	{
		// Writes both attributes behind the existing ones in the same buffer. The caller passes
		// the length it expects afterwards, which is 32 bytes more: 4 + 20 for MESSAGE-INTEGRITY
		// and 4 + 4 for FINGERPRINT.
		packet->Protect(password);

		// The parameter is a copy, so these changes stay here and the caller's Expected still
		// describes the unprotected message.
		expected.messageIntegrity = true;
		expected.fingerprint      = true;
		// UNAUTHORIZED and not BAD_MESSAGE, even for the attempt with a fragment: a response
		// ignores the fragment, and there is now a MESSAGE-INTEGRITY against which the password
		// can fail.
		expected.authWithFragment = AuthenticationResult::UNAUTHORIZED;
		expected.authWithPassword = AuthenticationResult::UNAUTHORIZED;

		CheckStunPacketIn(packet, buffer, length, expected);
		// The empty fragment works only because this is a response. For a request, an empty
		// fragment gives BAD_MESSAGE.
		CheckOwnCredentials(packet, "", password);
	}

	// Decodes XOR-MAPPED-ADDRESS into `storage` (which the getter clears
	// itself) and compares it with the expected address, written in any
	// valid text form.
	void CheckXorMappedAddress(
	  const StunPacket* packet,
	  struct sockaddr_storage& storage,
	  int expectedFamily,
	  std::string expectedIp,
	  uint16_t expectedPort)
	{
		// Left unset on purpose of the call below: GetAddressInfo fills all three through its
		// reference parameters.
		int family;
		std::string ip;
		uint16_t port;

		// Returns false when there is no usable address. Stopping here keeps the conversion below
		// from reading a storage that holds none.
		REQUIRE(packet->GetXorMappedAddress(std::addressof(storage)));

		Utils::IP::GetAddressInfo(reinterpret_cast<const struct sockaddr*>(&storage), family, ip, port);

		REQUIRE(family == expectedFamily);
		// Only the expected text is normalised, so a caller may write
		// "2001:db8:85a3:0:0:8a2e:370:7334" with its zero groups spelled out and still match the
		// form that GetAddressInfo produces.
		REQUIRE(ip == Utils::IP::NormalizeIp(expectedIp));
		REQUIRE(port == expectedPort);
	}

	// "œæ€å∫∂" in UTF-8.
	const std::string UnicodeFragment{ "\xC5\x93\xC3\xA6\xE2\x82\xAC\xC3\xA5\xE2\x88\xAB\xE2\x88\x82" };
} // namespace

SCENARIO("ICE StunPacket", "[serializable][ice][stunpacket]")
{
	// Catch2 enters the scenario body afresh for each section, so this runs ahead of every one and
	// no section depends on what another left in the shared buffers.
	iceCommon::ResetBuffers();

	SECTION("StunPacket::Parse() a STUN request with message integrity and fingerprint succeeds")
	{
		// USERNAME is the local fragment, a colon and the remote fragment
		// "p9Nw". MESSAGE-INTEGRITY is keyed with the password below;
		// FINGERPRINT follows it.
		// clang-format off
		uint8_t buffer[] =
		{
			0x00, 0x01, 0x00, 0x6c, // Binding request, length 108
			0x21, 0x12, 0xa4, 0x42, // magic cookie
			0x4a, 0x31, 0x77, 0x59, // transaction id "J1wYAvNTpdK3"
			0x41, 0x76, 0x4e, 0x54,
			0x70, 0x64, 0x4b, 0x33,
			0x00, 0x06, 0x00, 0x25, // USERNAME, 37 bytes
			0x36, 0x39, 0x71, 0x78, // "69qxt7lb9fcqu7crr62qtcw4ax92lrkb:p9Nw"
			0x74, 0x37, 0x6c, 0x62,
			0x39, 0x66, 0x63, 0x71,
			0x75, 0x37, 0x63, 0x72,
			0x72, 0x36, 0x32, 0x71,
			0x74, 0x63, 0x77, 0x34,
			0x61, 0x78, 0x39, 0x32,
			0x6c, 0x72, 0x6b, 0x62,
			0x3a, 0x70, 0x39, 0x4e,
			0x77, 0x00, 0x00, 0x00,
			0xc0, 0x57, 0x00, 0x04, // unknown comprehension-optional attribute
			0x00, 0x03, 0x00, 0x0a,
			0x80, 0x2a, 0x00, 0x08, // ICE-CONTROLLING
			0xdc, 0x9f, 0x43, 0x72,
			0xe9, 0x1d, 0x90, 0x14,
			0x00, 0x25, 0x00, 0x00, // USE-CANDIDATE
			0x00, 0x24, 0x00, 0x04, // PRIORITY
			0x6e, 0x7d, 0x1e, 0xff,
			0x00, 0x08, 0x00, 0x14, // MESSAGE-INTEGRITY
			0x73, 0x88, 0x3d, 0xa0,
			0xfb, 0x27, 0xaa, 0xb7,
			0x07, 0x90, 0x09, 0x0c,
			0x6e, 0x4e, 0xaa, 0xd4,
			0xca, 0x97, 0x3c, 0xba,
			0x80, 0x28, 0x00, 0x04, // FINGERPRINT
			0x39, 0xd0, 0xd7, 0x99,
		};
		// clang-format on

		// The foreign fragment does not prefix USERNAME (UNAUTHORIZED); a
		// password alone never authenticates a request (BAD_MESSAGE).
		const Expected expected{ .klass            = StunPacket::Class::REQUEST,
			                       .username         = "69qxt7lb9fcqu7crr62qtcw4ax92lrkb:p9Nw",
			                       .priority         = 1853693695u,
			                       .iceControlling   = 15897499370457501716ull,
			                       .useCandidate     = true,
			                       .messageIntegrity = true,
			                       .fingerprint      = true,
			                       .authWithFragment = AuthenticationResult::UNAUTHORIZED,
			                       .authWithPassword = AuthenticationResult::BAD_MESSAGE };

		// Parse hands over a raw pointer that the caller must delete, hence the unique_ptr. The
		// array stays in use as the packet's storage.
		std::unique_ptr<StunPacket> request(StunPacket::Parse(buffer, sizeof(buffer)));

		// Capacity and length are both the array size, so the available length has to come out as
		// 0.
		CheckStunPacket(request.get(), buffer, sizeof(buffer), sizeof(buffer), expected);

		// The part of USERNAME before the colon: 32 bytes, then ":" and the 4 bytes of the remote
		// fragment make the 37 in the attribute header.
		const std::string usernameFragment1{ "69qxt7lb9fcqu7crr62qtcw4ax92lrkb" };
		const std::string password{ "kq3vx8mz2tn7bw5rj9hd4fy6pc1gs0la" };

		// Captures the unique_ptr by reference and calls get() each time it runs, so after Clone
		// has replaced the packet it checks the new one and not a dangling pointer.
		auto checkOwn = [&]() { CheckOwnCredentials(request.get(), usernameFragment1, password); };

		// First on the bytes as received, then through CheckSerializedAndCloned on both copies.
		// The HMAC covers the message bytes, so this also shows that they were copied unchanged.
		checkOwn();
		CheckSerializedAndCloned(request, buffer, expected, checkOwn);
	}

	SECTION("StunPacket::Parse() a STUN success response without message integrity or fingerprint succeeds")
	{
		// clang-format off
		uint8_t buffer[] =
		{
			0x01, 0x01, 0x00, 0x18, // Binding success response, length 24
			0x21, 0x12, 0xa4, 0x42,
			0x01, 0x02, 0x03, 0x04,
			0x05, 0x06, 0x07, 0x08,
			0x09, 0x0a, 0x0b, 0x0c,
			0x00, 0x20, 0x00, 0x14, // XOR-MAPPED-ADDRESS, IPv6
			0x00, 0x02, 0x25, 0xc0,
			0x01, 0x13, 0xa9, 0xfa,
			0x84, 0xa1, 0x03, 0x04,
			0x05, 0x06, 0x8d, 0x26,
			0x0a, 0x7a, 0x78, 0x38,
		};
		// clang-format on

		const Expected expected{ .klass = StunPacket::Class::SUCCESS_RESPONSE, .xorMappedAddress = true };

		// The only attribute takes 4 + 20 bytes, which is the 24 in the length field.
		std::unique_ptr<StunPacket> successResponse(StunPacket::Parse(buffer, sizeof(buffer)));

		CheckStunPacket(successResponse.get(), buffer, sizeof(buffer), sizeof(buffer), expected);

		struct sockaddr_storage obtainedXorMappedAddressStorage{};

		// The port is stored XORed with the top half of the magic cookie: 0x25C0 ^ 0x2112 = 0x04D2
		// = 1234. The address is XORed with the whole cookie followed by the transaction id, so 01
		// 13 a9 fa gives 20 01 0d b8.
		CheckXorMappedAddress(
		  successResponse.get(), obtainedXorMappedAddressStorage, AF_INET6, "2001:db8:85a3:0:0:8a2e:370:7334", 1234);

		// No extra callback, since a message without MESSAGE-INTEGRITY has no credentials that
		// could authenticate it.
		CheckSerializedAndCloned(successResponse, buffer, expected);
	}

	SECTION("StunPacket::Parse() a STUN error response without message integrity or fingerprint succeeds")
	{
		// clang-format off
		uint8_t buffer[] =
		{
			0x01, 0x11, 0x00, 0x58, // Binding error response, length 88
			0x21, 0x12, 0xa4, 0x42,
			0x01, 0x02, 0x03, 0x04,
			0x05, 0x06, 0x07, 0x08,
			0x09, 0x0a, 0x0b, 0x0c,
			0x00, 0x06, 0x00, 0x0f, // USERNAME, 15 bytes: "œæ€å∫∂"
			0xc5, 0x93, 0xc3, 0xa6,
			0xe2, 0x82, 0xac, 0xc3,
			0xa5, 0xe2, 0x88, 0xab,
			0xe2, 0x88, 0x82, 0x00,
			0x80, 0x29, 0x00, 0x08, // ICE-CONTROLLED: 12345678
			0x00, 0x00, 0x00, 0x00,
			0x00, 0xbc, 0x61, 0x4e,
			0x80, 0x22, 0x00, 0x0e, // SOFTWARE, 14 bytes: "solvarien test"
			0x73, 0x6f, 0x6c, 0x76,
			0x61, 0x72, 0x69, 0x65,
			0x6e, 0x20, 0x74, 0x65,
			0x73, 0x74, 0x00, 0x00,
			0x00, 0x09, 0x00, 0x1f, // ERROR-CODE, 31 bytes: 456
			0x00, 0x00, 0x04, 0x38,
			0x53, 0x6f, 0x6d, 0x65, // "Something failed Ω∑© :)"
			0x74, 0x68, 0x69, 0x6e,
			0x67, 0x20, 0x66, 0x61,
			0x69, 0x6c, 0x65, 0x64,
			0x20, 0xce, 0xa9, 0xe2,
			0x88, 0x91, 0xc2, 0xa9,
			0x20, 0x3a, 0x29, 0x00,
		};
		// clang-format on

		const Expected expected{ .klass         = StunPacket::Class::ERROR_RESPONSE,
			                       .username      = UnicodeFragment,
			                       .iceControlled = 12345678u,
			                       .software      = "solvarien test",
			                       .errorCode     = std::make_pair(uint16_t{ 456 }, "Something failed Ω∑© :)") };

		// The attributes add up to 20 + 12 + 20 + 36 = 88 bytes, padding included. USERNAME, for
		// instance, is 4 + 15 bytes and one byte of padding, while its own length field says 15.
		std::unique_ptr<StunPacket> errorResponse(StunPacket::Parse(buffer, sizeof(buffer)));

		// The error code is split in two bytes: 0x04 is the hundreds and 0x38 the rest, so 4 * 100
		// + 56 = 456. The phrase takes the remaining 27 of the 31 bytes.
		CheckStunPacket(errorResponse.get(), buffer, sizeof(buffer), sizeof(buffer), expected);

		CheckSerializedAndCloned(errorResponse, buffer, expected);
	}

	SECTION("StunPacket::Factory() creating a request succeeds")
	{
		// A fixed id, so that it can be compared byte by byte after Serialize and Clone, which
		// must carry it over unchanged.
		const uint8_t transactionId[StunPacket::TransactionIdLength]{ 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
			                                                            0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC };

		// Factory writes the header straight into the buffer given, and the message then grows
		// there as attributes are added, up to the buffer's size.
		std::unique_ptr<StunPacket> request(StunPacket::Factory(
		  iceCommon::FactoryBuffer,
		  sizeof(iceCommon::FactoryBuffer),
		  StunPacket::Class::REQUEST,
		  StunPacket::Method::BINDING,
		  transactionId));

		// A fresh message is the 20-byte header alone, with no attributes and no protection, which
		// is what the defaults of Expected describe.
		CheckStunPacketIn(
		  request.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength,
		  Expected{ .klass = StunPacket::Class::REQUEST });

		// The literal is split before "12" because a hex escape swallows every hex digit that
		// follows: "\xB712" would be one out-of-range character. The whole is 15 + 1 + 9 + 2 = 27
		// bytes.
		const std::string username{ UnicodeFragment + ":\xC2\xA2\xE2\x88\x9E\xC2\xAC\xC3\xB7" "12" };
		const std::string usernameFragment1{ UnicodeFragment };
		const std::string software{ "solvarien x.y.z :)" };
		const std::string errorReasonPhrase{ "UPPS UNKNOWN ERROR \xF0\x9F\x98\x8A" };
		const uint32_t priority{ 999888777u };
		const uint64_t iceControlling{ 15697499370457501716ull };
		const uint32_t nomination{ 12345678u };
		const uint16_t errorCode{ 666u };
		// One term for each attribute with header and padding, in the order added. The two 8s in
		// the middle come from AddNomination, which writes the value under 0x0030 and again under
		// 0xC001. SOFTWARE is 4 + 18 + 2 = 24 and ERROR-CODE 4 + 4 + 23 + 1 = 32, for 128 in
		// total.
		const size_t attributesLen{ 32 + 8 + 12 + 4 + 8 + 8 + 24 + 32 };

		// The sizes are pinned because the fixed offsets below rest on them: 27 and 23 both leave
		// one byte of padding, and another length would shift whatever follows.
		REQUIRE(username.size() == 27);
		REQUIRE(errorReasonPhrase.size() == 23);

		// Reads through the captured unique_ptr at each call, so it follows the packet into the
		// serialise and clone buffers.
		auto checkTransactionId = [&]()
		{
			REQUIRE(helpers::areBuffersEqual(
			  request->GetTransactionId(),
			  StunPacket::TransactionIdLength,
			  transactionId,
			  StunPacket::TransactionIdLength));
		};

		// The order matters: attributes are laid out as they are added, and the byte comparison
		// below expects exactly this sequence.
		request->AddUsername(username);
		request->AddPriority(priority);
		request->AddIceControlling(iceControlling);
		request->AddUseCandidate();
		request->AddNomination(nomination);
		request->AddSoftware(software);
		request->AddErrorCode(errorCode, errorReasonPhrase);

		// An attribute may occur once. The second attempts must throw and also leave the message
		// as it was, which the length checked further down confirms.
		REQUIRE_THROWS_AS(request->AddUsername(username), SolvarienError);
		REQUIRE_THROWS_AS(request->AddPriority(priority), SolvarienError);
		REQUIRE_THROWS_AS(request->AddIceControlling(iceControlling), SolvarienError);
		REQUIRE_THROWS_AS(request->AddUseCandidate(), SolvarienError);
		REQUIRE_THROWS_AS(request->AddNomination(nomination), SolvarienError);
		REQUIRE_THROWS_AS(request->AddSoftware(software), SolvarienError);
		REQUIRE_THROWS_AS(request->AddErrorCode(errorCode, errorReasonPhrase), SolvarienError);

		// Its views point into the local strings above, which live until the end of the section
		// and are not modified.
		Expected expected{ .klass            = StunPacket::Class::REQUEST,
			                 .username         = username,
			                 .priority         = priority,
			                 .iceControlling   = iceControlling,
			                 .useCandidate     = true,
			                 .nomination       = nomination,
			                 .software         = software,
			                 .errorCode        = std::make_pair(errorCode, std::string_view(errorReasonPhrase)),
			                 .authWithFragment = AuthenticationResult::BAD_MESSAGE,
			                 .authWithPassword = AuthenticationResult::BAD_MESSAGE };

		// 20 + 128 = 148 bytes, so the last byte of the message is at index 147.
		CheckStunPacketIn(
		  request.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength + attributesLen,
		  expected);
		checkTransactionId();

		// The attributes stand in the order they were added, padded with
		// zeros, and the length field counts the padding.
		// clang-format off
		const uint8_t expectedAttributes[] =
		{
			0x00, 0x01, 0x00, 0x80,
			0x00, 0x24, 0x00, 0x04, 0x3B, 0x99, 0x17, 0x89,
			0x80, 0x2A, 0x00, 0x08, 0xD9, 0xD8, 0xB8, 0x82, 0x2E, 0x09, 0x90, 0x14,
			0x00, 0x25, 0x00, 0x00,
			0x00, 0x30, 0x00, 0x04, 0x00, 0xBC, 0x61, 0x4E,
			0xC0, 0x01, 0x00, 0x04, 0x00, 0xBC, 0x61, 0x4E,
			0x80, 0x22, 0x00, 0x12,
		};
		// clang-format on

		REQUIRE(std::memcmp(iceCommon::FactoryBuffer, expectedAttributes, 4) == 0);
		// Offset 52 is the 20-byte header plus the 32 bytes of USERNAME. The first 4 table bytes
		// were compared above, and the remaining 44 end with the header of SOFTWARE, so its text
		// starts at 96.
		REQUIRE(std::memcmp(iceCommon::FactoryBuffer + 52, expectedAttributes + 4, sizeof(expectedAttributes) - 4) == 0);
		// The attribute's own length is 0x1B = 27, without the padding, whereas the message length
		// field counts it.
		REQUIRE(std::memcmp(iceCommon::FactoryBuffer + 20, "\x00\x06\x00\x1B", 4) == 0);
		// The single padding byte of USERNAME: 20 + 4 + 27 = 51.
		REQUIRE(iceCommon::FactoryBuffer[51] == 0x00);
		// SOFTWARE's text ends at 96 + 18 = 114, so this starts with its two padding bytes.
		// ERROR-CODE follows with length 0x1B = 4 + 23, then 06 and 0x42, that is 6 * 100 + 66 =
		// 666. The explicit count is needed because the literal contains zero bytes.
		REQUIRE(std::memcmp(iceCommon::FactoryBuffer + 114, "\x00\x00\x00\x09\x00\x1B\x00\x00\x06\x42", 10) == 0);
		// ERROR-CODE begins at 116, so its value ends at 116 + 4 + 27 = 147, where the one padding
		// byte lies.
		REQUIRE(iceCommon::FactoryBuffer[147] == 0x00);

		request->Serialize(iceCommon::SerializeBuffer, sizeof(iceCommon::SerializeBuffer));

		CheckStunPacketIn(
		  request.get(),
		  iceCommon::SerializeBuffer,
		  StunPacket::FixedHeaderLength + attributesLen,
		  expected);
		checkTransactionId();

		// From here on the packet lives in the clone buffer, which is why the protected message is
		// examined there.
		request.reset(request->Clone(iceCommon::CloneBuffer, sizeof(iceCommon::CloneBuffer)));
		std::memset(iceCommon::SerializeBuffer, 0x00, sizeof(iceCommon::SerializeBuffer));

		CheckStunPacketIn(
		  request.get(),
		  iceCommon::CloneBuffer,
		  StunPacket::FixedHeaderLength + attributesLen,
		  expected);
		checkTransactionId();

		const std::string password{ "qorvintaspel" };

		// Protects the clone, so it also shows that a cloned message can still be extended within
		// its new buffer.
		request->Protect(password);

		expected.messageIntegrity = true;
		expected.fingerprint      = true;
		// USERNAME has no colon at the foreign fragment's length.
		expected.authWithFragment = AuthenticationResult::UNAUTHORIZED;

		// 148 + 24 + 8 = 180 bytes: MESSAGE-INTEGRITY is 4 + 20, FINGERPRINT 4 + 4.
		CheckStunPacketIn(
		  request.get(),
		  iceCommon::CloneBuffer,
		  StunPacket::FixedHeaderLength + attributesLen + 4 + StunPacket::MessageIntegrityAttributeLength + 4 + 4,
		  expected);
		// The length field must have grown with the protection: 0x00A0 = 160, the 128 bytes of
		// attributes plus 32. It leaves out the 20-byte header.
		REQUIRE(iceCommon::CloneBuffer[2] == 0x00);
		REQUIRE(iceCommon::CloneBuffer[3] == 0xA0);
		// Only the part of USERNAME before the colon is passed. The complete username would be
		// refused, since no colon follows it.
		CheckOwnCredentials(request.get(), usernameFragment1, password);
	}

	SECTION("StunPacket::Factory() creating a success response succeeds")
	{
		// No transaction id is given, so the message has to receive a non-zero one by itself.
		std::unique_ptr<StunPacket> successResponse(StunPacket::Factory(
		  iceCommon::FactoryBuffer,
		  sizeof(iceCommon::FactoryBuffer),
		  StunPacket::Class::SUCCESS_RESPONSE,
		  StunPacket::Method::BINDING));

		Expected expected{ .klass = StunPacket::Class::SUCCESS_RESPONSE };

		CheckStunPacketIn(
		  successResponse.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength,
		  expected);

		// Large enough for either address family, so the same storage takes the IPv4 address now
		// and the IPv6 one later.
		struct sockaddr_storage inputAddress{};

		uv_ip4_addr("22.33.0.125", 5678, reinterpret_cast<struct sockaddr_in*>(&inputAddress));
		successResponse->AddXorMappedAddress(reinterpret_cast<const struct sockaddr*>(&inputAddress));

		// A 4-byte header, then 4 bytes with family and port and 4 of address.
		size_t attributesLen{ 12 };

		expected.xorMappedAddress = true;

		CheckStunPacketIn(
		  successResponse.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength + attributesLen,
		  expected);
		// Port 5678 is 0x162E, and 0x162E ^ 0x2112 = 0x373C. The address 16 21 00 7D XORed with
		// the cookie 21 12 A4 42 gives 37 33 A4 3F.
		REQUIRE(std::memcmp(iceCommon::FactoryBuffer + 20, "\x00\x20\x00\x08\x00\x01\x37\x3C\x37\x33\xA4\x3F", 12) == 0);

		// Kept for both decodes in this section, so at the second one it still holds the IPv4
		// result.
		struct sockaddr_storage obtainedXorMappedAddressStorage{};

		CheckXorMappedAddress(successResponse.get(), obtainedXorMappedAddressStorage, AF_INET, "22.33.0.125", 5678);

		// The old packet still points at this buffer. It is not read again before reset replaces
		// it a few lines on, and that order has to stay.
		std::memset(iceCommon::FactoryBuffer, 0x00, sizeof(iceCommon::FactoryBuffer));

		successResponse.reset(StunPacket::Factory(
		  iceCommon::FactoryBuffer,
		  sizeof(iceCommon::FactoryBuffer),
		  StunPacket::Class::SUCCESS_RESPONSE,
		  StunPacket::Method::BINDING));

		// Overwrites the IPv4 address in the same storage. AddXorMappedAddress takes a plain
		// sockaddr and has to tell the layout from its family.
		uv_ip6_addr("2001:db8::1234", 20002, reinterpret_cast<struct sockaddr_in6*>(&inputAddress));
		successResponse->AddXorMappedAddress(reinterpret_cast<const struct sockaddr*>(&inputAddress));

		// An IPv6 address takes 16 bytes in place of 4, so the attribute grows from 12 to 24
		// bytes. The Expected needs no change, as it records only that the attribute is present.
		attributesLen = 24;

		CheckStunPacketIn(
		  successResponse.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength + attributesLen,
		  expected);

		// The same storage: the getter clears it itself.
		CheckXorMappedAddress(successResponse.get(), obtainedXorMappedAddressStorage, AF_INET6, "2001:db8::1234", 20002);

		// 20 + 24 + 24 + 8 = 76 bytes once both protections are in.
		ProtectResponseAndCheck(
		  successResponse.get(),
		  iceCommon::FactoryBuffer,
		  "w1ndyk3ttle9",
		  StunPacket::FixedHeaderLength + attributesLen + 4 + StunPacket::MessageIntegrityAttributeLength + 4 + 4,
		  expected);
	}

	SECTION("StunPacket::Factory() creating an error response succeeds")
	{
		std::unique_ptr<StunPacket> errorResponse(StunPacket::Factory(
		  iceCommon::FactoryBuffer,
		  sizeof(iceCommon::FactoryBuffer),
		  StunPacket::Class::ERROR_RESPONSE,
		  StunPacket::Method::BINDING));

		Expected expected{ .klass = StunPacket::Class::ERROR_RESPONSE };

		CheckStunPacketIn(
		  errorResponse.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength,
		  expected);

		// Code and phrase are not const because the second half of the section reuses them with
		// other values.
		uint16_t errorCode{ 666 };
		std::string errorReasonPhrase{ "UPPS UNKNOWN ERROR \xF0\x9F\x98\x8A" };
		// 4 bytes of header, 4 for the code, 23 of phrase and 1 of padding.
		size_t attributesLen{ 32 };

		errorResponse->AddErrorCode(errorCode, errorReasonPhrase);

		// The view refers to errorReasonPhrase itself, so it is usable only until that string is
		// assigned again.
		expected.errorCode = std::make_pair(errorCode, std::string_view(errorReasonPhrase));

		CheckStunPacketIn(
		  errorResponse.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength + attributesLen,
		  expected);

		const std::string password{ "b4rnacl3sh0re" };

		ProtectResponseAndCheck(
		  errorResponse.get(),
		  iceCommon::FactoryBuffer,
		  password,
		  StunPacket::FixedHeaderLength + attributesLen + 4 + StunPacket::MessageIntegrityAttributeLength + 4 + 4,
		  expected);

		// The buffer is not wiped first: the old attributes still lie behind the new header. The
		// check that follows finds neither MESSAGE-INTEGRITY nor FINGERPRINT, so a new message
		// must not pick up leftovers.
		errorResponse.reset(StunPacket::Factory(
		  iceCommon::FactoryBuffer,
		  sizeof(iceCommon::FactoryBuffer),
		  StunPacket::Class::ERROR_RESPONSE,
		  StunPacket::Method::BINDING));

		errorCode         = 400;
		// Assigning to the string ends the use of the view held by `expected`, which is therefore
		// rebuilt as a whole before the next check.
		errorReasonPhrase = "Bad Request";
		// 4 + 4 + 11 bytes and 1 of padding.
		attributesLen     = 20;

		errorResponse->AddErrorCode(errorCode, errorReasonPhrase);

		expected = Expected{ .klass     = StunPacket::Class::ERROR_RESPONSE,
			                   .errorCode = std::make_pair(errorCode, std::string_view(errorReasonPhrase)) };

		CheckStunPacketIn(
		  errorResponse.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength + attributesLen,
		  expected);
		// Length 0x0F is 4 + 11. Code 400 is stored as 4 and 0, so a round hundred leaves the last
		// byte at zero.
		REQUIRE(std::memcmp(iceCommon::FactoryBuffer + 20, "\x00\x09\x00\x0F\x00\x00\x04\x00", 8) == 0);

		// Without a password there is no key for an HMAC, so MESSAGE-INTEGRITY is left out and the
		// message grows by 8 bytes only, from 40 to 48.
		errorResponse->Protect();

		// FINGERPRINT alone: protected, yet nothing can authenticate it.
		expected.fingerprint = true;

		CheckStunPacketIn(
		  errorResponse.get(),
		  iceCommon::FactoryBuffer,
		  StunPacket::FixedHeaderLength + attributesLen + 4 + 4,
		  expected);
		// No password can succeed here. The answer is BAD_MESSAGE since there is no
		// MESSAGE-INTEGRITY to test it against, not UNAUTHORIZED.
		REQUIRE(errorResponse->CheckAuthentication(password) == AuthenticationResult::BAD_MESSAGE);
		REQUIRE_THROWS_AS(errorResponse->Protect("tubmor"), SolvarienError);
		REQUIRE_THROWS_AS(errorResponse->Protect(), SolvarienError);
	}

	SECTION("StunPacket::CreateSuccessResponse() succeeds")
	{
		// Request and response use separate buffers, so the request is still intact when the two
		// transaction ids are compared.
		std::unique_ptr<StunPacket> request(StunPacket::Factory(
		  iceCommon::FactoryBuffer,
		  sizeof(iceCommon::FactoryBuffer),
		  StunPacket::Class::REQUEST,
		  StunPacket::Method::BINDING));
		std::unique_ptr<StunPacket> successResponse(request->CreateSuccessResponse(
		  iceCommon::ResponseFactoryBuffer, sizeof(iceCommon::ResponseFactoryBuffer)));

		Expected expected{ .klass = StunPacket::Class::SUCCESS_RESPONSE };

		CheckStunPacketIn(
		  successResponse.get(),
		  iceCommon::ResponseFactoryBuffer,
		  StunPacket::FixedHeaderLength,
		  expected);
		// A STUN client matches a response to its request by this id, so it has to be copied and
		// not generated anew.
		REQUIRE(helpers::areBuffersEqual(
		  successResponse->GetTransactionId(),
		  StunPacket::TransactionIdLength,
		  request->GetTransactionId(),
		  StunPacket::TransactionIdLength));

		// With no attributes of its own the protected response is 20 + 24 + 8 = 52 bytes.
		ProtectResponseAndCheck(
		  successResponse.get(),
		  iceCommon::ResponseFactoryBuffer,
		  "dribbelosmantux",
		  StunPacket::FixedHeaderLength + 4 + StunPacket::MessageIntegrityAttributeLength + 4 + 4,
		  expected);
	}

	SECTION("StunPacket::CreateErrorResponse() succeeds")
	{
		std::unique_ptr<StunPacket> request(StunPacket::Factory(
		  iceCommon::FactoryBuffer,
		  sizeof(iceCommon::FactoryBuffer),
		  StunPacket::Class::REQUEST,
		  StunPacket::Method::BINDING));
		// Creates the response and adds ERROR-CODE in one call, so the packet returned already has
		// its attribute.
		std::unique_ptr<StunPacket> errorResponse(request->CreateErrorResponse(
		  iceCommon::ResponseFactoryBuffer, sizeof(iceCommon::ResponseFactoryBuffer), 666, "BAD STUFF"));

		// 4 + 4 + 9 bytes and 3 of padding for "BAD STUFF".
		const size_t attributesLen{ 20 };
		Expected expected{ .klass     = StunPacket::Class::ERROR_RESPONSE,
			                 .errorCode = std::make_pair(uint16_t{ 666 }, "BAD STUFF") };

		CheckStunPacketIn(
		  errorResponse.get(),
		  iceCommon::ResponseFactoryBuffer,
		  StunPacket::FixedHeaderLength + attributesLen,
		  expected);
		REQUIRE(helpers::areBuffersEqual(
		  errorResponse->GetTransactionId(),
		  StunPacket::TransactionIdLength,
		  request->GetTransactionId(),
		  StunPacket::TransactionIdLength));

		ProtectResponseAndCheck(
		  errorResponse.get(),
		  iceCommon::ResponseFactoryBuffer,
		  "dribbelosmantux",
		  StunPacket::FixedHeaderLength + attributesLen + 4 + StunPacket::MessageIntegrityAttributeLength + 4 + 4,
		  expected);
	}
}

namespace
{
	// Gives the braces a fixed meaning inside the nested initialisers below: Hex({ 1 }) is one
	// byte with the value 1, not a vector sized by that number.
	std::vector<uint8_t> Hex(std::initializer_list<uint8_t> bytes)
	{
		return { bytes };
	}

	// An attribute as Build is to write it. The value goes in without padding, and its size
	// becomes the attribute's length field, even where that length is wrong for the type.
	struct Attr
	{
		uint16_t type;
		std::vector<uint8_t> value;
	};

	// Named because Build treats this type specially: with an empty value it is computed and not
	// written as given.
	constexpr uint16_t FingerprintType{ 0x8028 };

	// A STUN message with these attributes, zero-padded, and a length field
	// that counts them all. A FINGERPRINT given without a value gets the
	// right one, computed over what precedes it.
	std::vector<uint8_t> Build(const std::vector<Attr>& attrs, uint16_t messageType = 0x0001)
	{
		// The header with type and length left at zero for now, the magic cookie, and the
		// transaction id 1 to 12.
		std::vector<uint8_t> bytes{ 0x00, 0x00, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };

		Utils::Byte::Set2Bytes(bytes.data(), 0, messageType);

		// Holds offsets and not pointers, because the vector may reallocate as further attributes
		// are appended.
		std::vector<size_t> fingerprints;

		for (const auto& attr : attrs)
		{
			// An empty value is the request to compute, so this helper cannot produce a
			// FINGERPRINT of length 0. A FINGERPRINT with any other value goes in as given.
			const bool computed = attr.type == FingerprintType && attr.value.empty();
			const size_t len    = computed ? 4 : attr.value.size();

			// Type and length go out in network byte order, high byte first.
			bytes.push_back(static_cast<uint8_t>(attr.type >> 8));
			bytes.push_back(static_cast<uint8_t>(attr.type));
			bytes.push_back(static_cast<uint8_t>(len >> 8));
			bytes.push_back(static_cast<uint8_t>(len));

			if (computed)
			{
				// Records where the value starts. Four zeros hold its place until the length field
				// is final.
				fingerprints.push_back(bytes.size());
				bytes.insert(bytes.end(), 4, 0);
			}
			else
			{
				bytes.insert(bytes.end(), attr.value.begin(), attr.value.end());
			}

			// Padding the total size pads the attribute, because the header is 20 bytes and each
			// earlier attribute already ended on a multiple of 4. The length written above stays
			// unpadded.
			bytes.resize(Utils::Byte::PadTo4Bytes(bytes.size()), 0);
		}

		// This must come before the CRCs, which cover the header and with it the length field.
		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(bytes.size() - 20));

		for (const size_t pos : fingerprints)
		{
			// `pos` is the start of the value, so pos - 4 is where the FINGERPRINT attribute
			// begins and the CRC covers exactly the bytes ahead of it. For a PRIORITY followed by
			// FINGERPRINT, pos is 32 and the CRC runs over 28 bytes.
			Utils::Byte::Set4Bytes(bytes.data(), pos, Utils::Crypto::GetCRC32(bytes.data(), pos - 4) ^ 0x5354554E);
		}

		return bytes;
	}

	// Takes the vector by non-const reference because the packet keeps using its storage: the
	// vector must outlive the packet and must not grow meanwhile. The signature also rules out
	// passing a temporary.
	std::unique_ptr<StunPacket> ParseBytes(std::vector<uint8_t>& bytes)
	{
		return std::unique_ptr<StunPacket>(StunPacket::Parse(bytes.data(), bytes.size()));
	}
} // namespace

TEST_CASE("STUN: IsStun tells STUN from other traffic", "[ice][stunpacket]")
{
	// A bare header, valid apart from the byte that each step changes. The steps undo the previous
	// change so that one thing at a time is wrong.
	auto header = Build({});

	for (const uint8_t first : { 0, 1, 2 })
	{
		header[0] = first;

		REQUIRE(StunPacket::IsStun(header.data(), header.size()));
	}

	// The first byte 3 is refused where 0, 1 and 2 pass. The type's two top bits are zero in all
	// four, so this bound is narrower than those bits alone would give.
	header[0] = 3;
	REQUIRE_FALSE(StunPacket::IsStun(header.data(), header.size()));
	// Parse must turn away what IsStun does. It returns null and does not throw, so there is
	// nothing to delete.
	REQUIRE_FALSE(StunPacket::Parse(header.data(), header.size()));

	header[0] = 0;
	// Damages the last byte of the magic cookie, with the first byte back at a valid value.
	header[7] = 0x43;
	REQUIRE_FALSE(StunPacket::IsStun(header.data(), header.size()));

	header[7] = 0x42;
	// One byte less than the fixed header. The bytes are all valid, so only the size given can be
	// the reason for refusal.
	REQUIRE_FALSE(StunPacket::IsStun(header.data(), 19));
	REQUIRE_FALSE(StunPacket::Parse(header.data(), 19));
}

TEST_CASE("STUN: Parse validates framing, attribute lengths and order", "[ice][stunpacket]")
{
	// A MESSAGE-INTEGRITY value of the right size but not a real HMAC. Messages with it still
	// parse, because the HMAC needs a password and is left to CheckAuthentication.
	const std::vector<uint8_t> zeros20(20, 0);

	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		bool valid;
	};

	// Takes the message by value and returns the changed copy. It does not recompute anything, so
	// a length field or CRC that was right before may now be wrong, as the cases intend.
	auto withByte = [](std::vector<uint8_t> bytes, size_t pos, uint8_t value)
	{
		bytes[pos] = value;

		return bytes;
	};
	// Adds raw zeros and makes the length field agree with the new size, so that 2 extra bytes
	// fail for not being a multiple of 4 and not for a mismatch with the datagram.
	auto withExtra = [](std::vector<uint8_t> bytes, size_t extra)
	{
		bytes.resize(bytes.size() + extra, 0);
		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(bytes.size() - 20));

		return bytes;
	};

	// Most limits come in pairs around the edge, such as USERNAME at 513 and 514 bytes. The
	// positions refer to Build's layout: byte 3 is the low byte of the message length, byte 23
	// that of the first attribute's length, and byte 35 the last of a 36-byte message with
	// PRIORITY and FINGERPRINT. The ordering cases let FINGERPRINT follow MESSAGE-INTEGRITY and
	// refuse the other attributes tried there.
	const std::vector<Case> cases{
		{ "header only", Build({}), true },
		{ "length field larger than the datagram", withByte(Build({ { 0x0024, Hex({ 0, 0, 0, 1 }) } }), 3, 12), false },
		{ "length field not a multiple of 4", withExtra(Build({}), 2), false },
		{ "value past the end", withByte(Build({ { 0x0006, Hex({ 'a', 'b', 'c', 'd' }) } }), 23, 8), false },
		{ "duplicate USERNAME", Build({ { 0x0006, Hex({ 'a' }) }, { 0x0006, Hex({ 'b' }) } }), false },
		{ "USERNAME of 513 bytes", Build({ { 0x0006, std::vector<uint8_t>(513, 'u') } }), true },
		{ "USERNAME of 514 bytes", Build({ { 0x0006, std::vector<uint8_t>(514, 'u') } }), false },
		{ "SOFTWARE of 763 bytes", Build({ { 0x8022, std::vector<uint8_t>(763, 's') } }), true },
		{ "SOFTWARE of 764 bytes", Build({ { 0x8022, std::vector<uint8_t>(764, 's') } }), false },
		{ "USE-CANDIDATE with a value", Build({ { 0x0025, Hex({ 1 }) } }), false },
		{ "ERROR-CODE of 3 bytes", Build({ { 0x0009, Hex({ 0, 0, 4 }) } }), false },
		{ "XOR-MAPPED-ADDRESS of 12 bytes", Build({ { 0x0020, std::vector<uint8_t>(12, 0) } }), false },
		{ "PRIORITY of 8 bytes", Build({ { 0x0024, std::vector<uint8_t>(8, 0) } }), false },
		{ "ICE-CONTROLLED of 4 bytes", Build({ { 0x8029, std::vector<uint8_t>(4, 0) } }), false },
		{ "OLD_NOMINATION of 2 bytes", Build({ { 0xC001, std::vector<uint8_t>(2, 0) } }), false },
		{ "MESSAGE-INTEGRITY of 19 bytes", Build({ { 0x0008, std::vector<uint8_t>(19, 0) } }), false },
		{ "unknown attribute before MESSAGE-INTEGRITY",
		  Build({ { 0xC057, Hex({ 1, 2, 3 }) }, { 0x0008, zeros20 }, { FingerprintType, {} } }),
		  true },
		{ "unknown attribute after MESSAGE-INTEGRITY",
		  Build({ { 0x0008, zeros20 }, { 0xC057, Hex({ 1, 2, 3 }) } }),
		  false },
		{ "known attribute after MESSAGE-INTEGRITY", Build({ { 0x0008, zeros20 }, { 0x0025, {} } }), false },
		{ "unknown attribute after FINGERPRINT", Build({ { FingerprintType, {} }, { 0xC057, Hex({ 1 }) } }), false },
		{ "FINGERPRINT alone", Build({ { 0x0024, Hex({ 0, 0, 0, 1 }) }, { FingerprintType, {} } }), true },
		{ "FINGERPRINT off by one bit",
		  withByte(Build({ { 0x0024, Hex({ 0, 0, 0, 1 }) }, { FingerprintType, {} } }), 35, 0),
		  false },
	};

	// Copies each case, since the table is const and ParseBytes needs a vector it may modify. The
	// packet is declared inside the loop and so goes away before the bytes it reads.
	for (auto c : cases)
	{
		// Ties a failure to its case. The message is dropped at the end of each round.
		INFO(c.name);

		auto packet = ParseBytes(c.bytes);

		REQUIRE(static_cast<bool>(packet) == c.valid);

		if (packet)
		{
			// A parsed message re-validates without touching its index.
			REQUIRE(packet->Validate(false));
		}
	}

	SECTION("a FINGERPRINT off by one bit is caught in every bit")
	{
		// The helper writes the CRC at the end; re-check that "off by one
		// bit" above is a real mismatch and not a length problem.
		auto bytes = Build({ { 0x0024, Hex({ 0, 0, 0, 1 }) }, { FingerprintType, {} } });

		// The untouched message has to parse first, otherwise the refusals in the loop would prove
		// nothing.
		REQUIRE(ParseBytes(bytes));

		for (size_t bit = 0; bit < 32; ++bit)
		{
			// Flips one bit of the last four bytes: bit 9, for example, is in the second of them
			// with mask 0x02. The same XOR after the check restores it, so exactly one bit is
			// wrong in each round.
			bytes[bytes.size() - 4 + (bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));

			REQUIRE_FALSE(ParseBytes(bytes));

			bytes[bytes.size() - 4 + (bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
		}
	}

	SECTION("NOMINATION wins over its older code")
	{
		auto bytes =
		  Build({ { 0xC001, Hex({ 0, 0, 0, 7 }) }, { 0x0030, Hex({ 0, 0, 0, 9 }) } });
		auto packet = ParseBytes(bytes);

		REQUIRE(packet);
		// Both attributes are present, with 7 under 0xC001 placed first and 9 under 0x0030. The
		// older one must not win by coming earlier.
		REQUIRE(packet->GetNomination() == 9);

		auto oldOnly = Build({ { 0xC001, Hex({ 0, 0, 0, 7 }) } });

		// With 0xC001 alone the getter falls back to it, so a peer that sends just the older code
		// is still understood.
		REQUIRE(ParseBytes(oldOnly)->GetNomination() == 7);
	}

	SECTION("ERROR-CODE reads the low 3 bits of the class byte")
	{
		// The class byte is 12, binary 1100, whose low three bits are 4. With 5 as the number that
		// makes 4 * 100 + 5 = 405, where using the whole byte would give 1205.
		auto bytes  = Build({ { 0x0009, Hex({ 0, 0, 12, 5 }) } }, 0x0111);
		auto packet = ParseBytes(bytes);
		// Starts with text so that the last check can tell a phrase that was set to empty from one
		// that was never written.
		std::string_view reason{ "untouched" };

		REQUIRE(packet);
		REQUIRE(packet->GetErrorCode(reason) == 405);
		REQUIRE(reason.empty());
	}

	SECTION("XOR-MAPPED-ADDRESS with a length not fitting its family or an unknown family reads as absent")
	{
		struct sockaddr_storage storage;

		// An IPv4 family with 20 bytes, an IPv6 family with 8, and family 3. Both lengths are ones
		// that Parse accepts, so these messages parse and the getter has to catch the mismatch.
		for (const auto& value :
		     { std::vector<uint8_t>{ 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
		       std::vector<uint8_t>{ 0, 2, 0, 0, 0, 0, 0, 0 },
		       std::vector<uint8_t>{ 0, 3, 0, 0, 0, 0, 0, 0 } })
		{
			auto bytes  = Build({ { 0x0020, value } }, 0x0101);
			auto packet = ParseBytes(bytes);

			// Filled with 0xFF so that a zero family afterwards can only come from the getter,
			// which has to clear the storage even when it returns false.
			std::memset(&storage, 0xFF, sizeof(storage));

			REQUIRE(packet);
			REQUIRE_FALSE(packet->GetXorMappedAddress(&storage));
			REQUIRE(storage.ss_family == 0);
		}
	}
}

TEST_CASE("STUN: CheckAuthentication", "[ice][stunpacket]")
{
	// Scratch space that every call of `build` overwrites, which is why the lambda returns its own
	// copy of the bytes.
	uint8_t buffer[256];

	// A Binding request (or indication) with this USERNAME, protected with
	// "s3cret" unless told otherwise, copied out of the scratch buffer.
	auto build = [&buffer](
	               std::optional<std::string> username,
	               bool withIntegrity,
	               StunPacket::Class klass = StunPacket::Class::REQUEST)
	{
		std::unique_ptr<StunPacket> packet(
		  StunPacket::Factory(buffer, sizeof(buffer), klass, StunPacket::Method::BINDING));

		if (username)
		{
			packet->AddUsername(*username);
		}

		// Added with or without a USERNAME, so the message without one still carries an attribute
		// ahead of its protection.
		packet->AddPriority(1);

		if (withIntegrity)
		{
			packet->Protect("s3cret");
		}
		else
		{
			// Protected with FINGERPRINT only, so the message is complete and parses but has no
			// MESSAGE-INTEGRITY to check.
			packet->Protect();
		}

		// Copies just the message, so leftovers of a longer earlier one further up the buffer do
		// not get in.
		return std::vector<uint8_t>(buffer, buffer + packet->GetLength());
	};

	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		std::string fragment;
		std::string password;
		AuthenticationResult expected;
	};

	// BAD_MESSAGE stands for a check that cannot be made: no USERNAME, no MESSAGE-INTEGRITY or an
	// empty fragment. UNAUTHORIZED stands for one that was made and failed. For a fragment to
	// match, USERNAME must begin with it and have a colon right after, so "frag" fails against
	// both "frag" and "frag;remote".
	const std::vector<Case> cases{
		{ "right fragment and password", build("frag:remote", true), "frag", "s3cret", AuthenticationResult::OK },
		{ "indication", build("frag:r", true, StunPacket::Class::INDICATION), "frag", "s3cret", AuthenticationResult::OK },
		{ "wrong password", build("frag:remote", true), "frag", "s3creT", AuthenticationResult::UNAUTHORIZED },
		{ "no colon after the fragment", build("frag;remote", true), "frag", "s3cret", AuthenticationResult::UNAUTHORIZED },
		{ "USERNAME equal to the fragment", build("frag", true), "frag", "s3cret", AuthenticationResult::UNAUTHORIZED },
		{ "other fragment of equal length", build("frog:remote", true), "frag", "s3cret", AuthenticationResult::UNAUTHORIZED },
		{ "longer fragment", build("frag:remote", true), "frag:remote", "s3cret", AuthenticationResult::UNAUTHORIZED },
		{ "no USERNAME", build(std::nullopt, true), "frag", "s3cret", AuthenticationResult::BAD_MESSAGE },
		{ "empty fragment", build("frag:remote", true), "", "s3cret", AuthenticationResult::BAD_MESSAGE },
		{ "no MESSAGE-INTEGRITY", build("frag:remote", false), "frag", "s3cret", AuthenticationResult::BAD_MESSAGE },
	};

	for (auto c : cases)
	{
		INFO(c.name);

		auto packet = ParseBytes(c.bytes);

		// All of these messages are well formed. Refusal is the business of CheckAuthentication,
		// not of Parse.
		REQUIRE(packet);
		REQUIRE(packet->CheckAuthentication(c.fragment, c.password) == c.expected);
	}

	SECTION("MESSAGE-INTEGRITY without FINGERPRINT")
	{
		auto bytes = build("frag:remote", true);

		// Drop FINGERPRINT: the length field then ends with MESSAGE-INTEGRITY,
		// which is what the HMAC was computed with.
		bytes.resize(bytes.size() - 8);
		// The length field has to shrink along with the bytes, or Parse would refuse the message
		// as longer than its datagram.
		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(bytes.size() - 20));

		auto packet = ParseBytes(bytes);

		REQUIRE(packet);
		REQUIRE(packet->CheckAuthentication("frag", "s3cret") == AuthenticationResult::OK);
		// Without this a check that accepted any password once FINGERPRINT is missing would go
		// unnoticed.
		REQUIRE(packet->CheckAuthentication("frag", "other") == AuthenticationResult::UNAUTHORIZED);
	}

	SECTION("a password alone never authenticates a request")
	{
		auto bytes  = build("frag:remote", true);
		auto packet = ParseBytes(bytes);

		// The password is the right one, so the refusal is due to the missing fragment and not to
		// the HMAC.
		REQUIRE(packet->CheckAuthentication("s3cret") == AuthenticationResult::BAD_MESSAGE);
	}
}

TEST_CASE("STUN: parsing, validating and authenticating never write into the received bytes", "[ice][stunpacket]")
{
	// The message lies in a page that cannot be written: any write, even a
	// temporary one undone afterwards, kills the process.
	const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	// A mapping of a whole page, because mprotect changes access by the page. It starts out
	// writable so that the message can be copied in.
	void* page          = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	REQUIRE(page != MAP_FAILED);

	// The message is built here and not in the page, since adding attributes and Protect do write.
	uint8_t buffer[256];
	std::unique_ptr<StunPacket> request(
	  StunPacket::Factory(buffer, sizeof(buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

	request->AddUsername("local:remote");
	request->AddPriority(12345);
	request->Protect("the-password");

	const size_t length = request->GetLength();
	auto* bytes         = static_cast<uint8_t*>(page);

	// Must come before the mprotect below, after which this copy itself would fault.
	std::memcpy(bytes, buffer, length);
	REQUIRE(mprotect(page, pageSize, PROT_READ) == 0);

	{
		// The inner block destroys the packet before the page under it is unmapped.
		std::unique_ptr<StunPacket> parsed(StunPacket::Parse(bytes, length));

		REQUIRE(parsed);
		REQUIRE(parsed->Validate(false));
		// This is the call most likely to want a write. The HMAC was computed with a length field
		// ending at MESSAGE-INTEGRITY, but the received one also counts the 8 bytes of
		// FINGERPRINT, so the check has to allow for the difference without patching the header.
		REQUIRE(parsed->CheckAuthentication("local", "the-password") == AuthenticationResult::OK);
		REQUIRE(parsed->CheckAuthentication("local", "not-the-password") == AuthenticationResult::UNAUTHORIZED);
	}

	munmap(page, pageSize);
}

TEST_CASE("STUN: building refuses what does not fit and leaves the message as it was", "[ice][stunpacket]")
{
	// Runs again for each section, as Catch2 restarts the test case body every time.
	iceCommon::ResetBuffers();

	SECTION("Protect needs room for both attributes even without a password")
	{
		// Header, PRIORITY and 31 spare bytes, one less than the 24 + 8 that the two protection
		// attributes take together.
		uint8_t buffer[20 + 8 + 31];
		std::unique_ptr<StunPacket> packet(
		  StunPacket::Factory(buffer, sizeof(buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

		packet->AddPriority(7);

		// Includes the spare bytes, so a Protect that wrote part of an attribute before giving up
		// would be seen.
		const std::vector<uint8_t> before(buffer, buffer + sizeof(buffer));

		REQUIRE_THROWS_AS(packet->Protect(), SolvarienTypeError);
		REQUIRE_THROWS_AS(packet->Protect("pw"), SolvarienTypeError);
		REQUIRE(packet->GetLength() == 28);
		// A refused Protect must not leave the message marked as protected, or the later attempt
		// in this section would be turned down.
		REQUIRE(!packet->IsProtected());
		REQUIRE(std::vector<uint8_t>(buffer, buffer + sizeof(buffer)) == before);

		// One byte more and FINGERPRINT alone (8 bytes) goes in.
		uint8_t larger[20 + 8 + 32];
		// Moves the same packet into the larger buffer, so it is the message that survived the two
		// refusals that gets protected.
		packet->Serialize(larger, sizeof(larger));
		packet->Protect();

		// 28 + 8. The room demanded was 32 bytes, but without a password only a quarter of it is
		// used.
		REQUIRE(packet->GetLength() == 36);
		REQUIRE(packet->HasAttribute(AttributeType::FINGERPRINT));
		REQUIRE(!packet->HasAttribute(AttributeType::MESSAGE_INTEGRITY));
		REQUIRE(packet->Validate(false));
	}

	SECTION("an attribute that does not fit the buffer is refused with nothing written")
	{
		// Room for four bytes of attributes. PRIORITY needs 8, and AddNomination needs 16 because
		// it writes two attributes.
		uint8_t buffer[20 + 4];
		std::unique_ptr<StunPacket> packet(
		  StunPacket::Factory(buffer, sizeof(buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));
		const std::vector<uint8_t> before(buffer, buffer + sizeof(buffer));

		REQUIRE_THROWS_AS(packet->AddPriority(1), SolvarienTypeError);
		// NOMINATION fits neither: nothing of it is stored.
		REQUIRE_THROWS_AS(packet->AddNomination(1), SolvarienTypeError);
		REQUIRE(!packet->HasAttribute(AttributeType::NOMINATION));
		REQUIRE(std::vector<uint8_t>(buffer, buffer + sizeof(buffer)) == before);

		// A header with no value takes exactly the four bytes left, which shows that a message
		// filled to the brim is allowed and that the refusals did no harm.
		packet->AddUseCandidate();

		REQUIRE(packet->GetLength() == 24);
	}

	SECTION("the 16-bit length field bounds a message in a larger buffer")
	{
		// The check buffer (66661 bytes) could hold more than the length field
		// can count: the attributes must never exceed 65532 bytes.
		std::unique_ptr<StunPacket> packet(StunPacket::Factory(
		  iceCommon::FactoryBuffer,
		  sizeof(iceCommon::FactoryBuffer),
		  StunPacket::Class::ERROR_RESPONSE,
		  StunPacket::Method::BINDING));
		// With the 4 bytes of code the value is 65535 bytes, which still fits the attribute's own
		// length field. Its header takes the total to 65539, beyond what the message length can
		// hold.
		const std::string tooLong(65531, 'x');

		REQUIRE_THROWS_AS(packet->AddErrorCode(500, tooLong), SolvarienTypeError);
		REQUIRE(packet->GetLength() == 20);
		// Reads the message length field at offset 2: it must still say that there are no
		// attributes.
		REQUIRE(Utils::Byte::Get2Bytes(iceCommon::FactoryBuffer, 2) == 0);
		// One byte more makes the value 65536, which no longer fits in 16 bits and would wrap to 0
		// if it were cut down without a check.
		REQUIRE_THROWS_AS(packet->AddErrorCode(500, std::string(65532, 'x')), SolvarienTypeError);

		// The largest that fits: a 4-byte header and 4 + 65524 bytes of value.
		packet->AddErrorCode(500, std::string(65524, 'x'));

		// 65532 is the largest multiple of 4 that 16 bits can hold. The phrase length is a
		// multiple of 4 as well, so no padding is added.
		REQUIRE(packet->GetLength() == 20 + 65532);
		REQUIRE(Utils::Byte::Get2Bytes(iceCommon::FactoryBuffer, 2) == 65532);
		REQUIRE(packet->Validate(false));
		// No room left for protection within the length field.
		REQUIRE_THROWS_AS(packet->Protect(), SolvarienTypeError);
		REQUIRE(packet->GetLength() == 20 + 65532);

		// Reads the same bytes as a second packet, with the message length as capacity. This
		// checks that the largest message that can be built is also accepted by Parse.
		std::unique_ptr<StunPacket> parsed(StunPacket::Parse(iceCommon::FactoryBuffer, packet->GetLength()));

		REQUIRE(parsed);

		std::string_view reason;

		REQUIRE(parsed->GetErrorCode(reason) == 500);
		// The phrase is the value less its 4 bytes of code, so 65528 - 4 = 65524.
		REQUIRE(reason.size() == 65524);
	}

	SECTION("responses are made only from requests")
	{
		uint8_t buffer[64];
		uint8_t responseBuffer[64];
		std::unique_ptr<StunPacket> indication(
		  StunPacket::Factory(buffer, sizeof(buffer), StunPacket::Class::INDICATION, StunPacket::Method::BINDING));

		// An indication expects no answer, so both ways of making a response must refuse it. The
		// buffer offered is large enough and cannot be the reason.
		REQUIRE_THROWS_AS(indication->CreateSuccessResponse(responseBuffer, sizeof(responseBuffer)), SolvarienError);
		REQUIRE_THROWS_AS(
		  indication->CreateErrorResponse(responseBuffer, sizeof(responseBuffer), 400, "x"), SolvarienError);

		// Takes over the buffer of the indication, which must not be used from here on although
		// its object still exists.
		std::unique_ptr<StunPacket> request(
		  StunPacket::Factory(buffer, sizeof(buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));

		// One byte less than the header, the same bound that Factory is held to below.
		REQUIRE_THROWS_AS(request->CreateSuccessResponse(responseBuffer, 19), SolvarienTypeError);
		// Room for the header but not for ERROR-CODE: no message is left.
		REQUIRE_THROWS_AS(request->CreateErrorResponse(responseBuffer, 24, 400, "Bad Request"), SolvarienTypeError);
		REQUIRE_THROWS_AS(StunPacket::Factory(buffer, 19, StunPacket::Class::REQUEST, StunPacket::Method::BINDING), SolvarienTypeError);

		struct sockaddr unknownFamily{};

		// A family with no STUN encoding: the attribute has forms for IPv4 and IPv6.
		unknownFamily.sa_family = AF_UNIX;

		REQUIRE_THROWS_AS(request->AddXorMappedAddress(&unknownFamily), SolvarienTypeError);
		REQUIRE_THROWS_AS(request->AddUsername(std::string(514, 'u')), SolvarienTypeError);
		REQUIRE_THROWS_AS(request->AddSoftware(std::string(764, 's')), SolvarienTypeError);
		// After every refusal the request is still the bare header.
		REQUIRE(request->GetLength() == 20);
	}

	SECTION("a response built over its own request keeps the transaction id")
	{
		uint8_t buffer[64];
		std::unique_ptr<StunPacket> request(
		  StunPacket::Factory(buffer, sizeof(buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING));
		// A copy of the id, because the pointer from GetTransactionId leads into the buffer that
		// the response is about to overwrite. Comparing through it would compare the response with
		// itself.
		uint8_t transactionId[StunPacket::TransactionIdLength];

		std::memcpy(transactionId, request->GetTransactionId(), sizeof(transactionId));

		// The header being rewritten is where the id is read from.
		std::unique_ptr<StunPacket> response(request->CreateSuccessResponse(buffer, sizeof(buffer)));

		REQUIRE(std::memcmp(response->GetTransactionId(), transactionId, sizeof(transactionId)) == 0);
		REQUIRE(response->GetClass() == StunPacket::Class::SUCCESS_RESPONSE);
	}

	SECTION("the method travels in the type bits")
	{
		// Separate from the response buffer, as it later receives the error response.
		uint8_t buffer[64];
		uint8_t responseBuffer[64];

		// Method 0x0B5 as a request (type 0x0265): method bits on both sides
		// of the class bits.
		auto bytes  = Build({}, 0x0265);
		auto packet = ParseBytes(bytes);

		REQUIRE(packet);
		// The type 0x0265 keeps the class in bits 0x0010 and 0x0100, both clear here for a
		// request. Closing those gaps gives the method: 0x5 from the low four bits, 0x30 from bits
		// 5 to 7 and 0x80 from bit 9, together 0x0B5.
		REQUIRE(static_cast<uint16_t>(packet->GetMethod()) == 0x0B5);
		REQUIRE(packet->GetClass() == StunPacket::Class::REQUEST);

		std::unique_ptr<StunPacket> response(packet->CreateSuccessResponse(responseBuffer, sizeof(responseBuffer)));

		// A success response sets 0x0100, so 0x0265 becomes 0x0365 with the method bits untouched.
		// A response always written as Binding would give 0x0101.
		REQUIRE(Utils::Byte::Get2Bytes(responseBuffer, 0) == 0x0365);
		REQUIRE(response->GetClass() == StunPacket::Class::SUCCESS_RESPONSE);

		std::unique_ptr<StunPacket> errorResponse(
		  StunPacket::Factory(buffer, sizeof(buffer), StunPacket::Class::ERROR_RESPONSE, StunPacket::Method::BINDING));

		// An error response sets both class bits: 0x0001 | 0x0110 = 0x0111.
		REQUIRE(Utils::Byte::Get2Bytes(buffer, 0) == 0x0111);
	}
}

TEST_CASE("STUN: RFC 5769 test vectors", "[ice][stunpacket][rfc5769]")
{
	const std::string password{ "VOgYmcXo6WrTqBz/QlBxDz" };
	// The id that the sample messages carry at offset 8, so that messages built here can match
	// them byte for byte.
	const uint8_t transactionId[12]{ 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae };

	// Every FINGERPRINT bit matters.
	auto checkFingerprintBits = [](std::vector<uint8_t> bytes)
	{
		for (size_t bit = 0; bit < 32; ++bit)
		{
			// Works on the lambda's own copy, as the vector is passed by value, so the caller's
			// sample stays as it is.
			bytes[bytes.size() - 4 + (bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));

			REQUIRE_FALSE(ParseBytes(bytes));

			bytes[bytes.size() - 4 + (bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
		}
	};

	SECTION("sample request")
	{
		// clang-format off
		std::vector<uint8_t> bytes
		{
			0x00, 0x01, 0x00, 0x58,
			0x21, 0x12, 0xa4, 0x42,
			0xb7, 0xe7, 0xa7, 0x01,
			0xbc, 0x34, 0xd6, 0x86,
			0xfa, 0x87, 0xdf, 0xae,
			0x80, 0x22, 0x00, 0x10,
			0x53, 0x54, 0x55, 0x4e,
			0x20, 0x74, 0x65, 0x73,
			0x74, 0x20, 0x63, 0x6c,
			0x69, 0x65, 0x6e, 0x74,
			0x00, 0x24, 0x00, 0x04,
			0x6e, 0x00, 0x01, 0xff,
			0x80, 0x29, 0x00, 0x08,
			0x93, 0x2f, 0xf9, 0xb1,
			0x51, 0x26, 0x3b, 0x36,
			0x00, 0x06, 0x00, 0x09,
			0x65, 0x76, 0x74, 0x6a,
			0x3a, 0x68, 0x36, 0x76,
			0x59, 0x20, 0x20, 0x20,
			0x00, 0x08, 0x00, 0x14,
			0x9a, 0xea, 0xa7, 0x0c,
			0xbf, 0xd8, 0xcb, 0x56,
			0x78, 0x1e, 0xf2, 0xb5,
			0xb2, 0xd3, 0xf2, 0x49,
			0xc1, 0xb5, 0x71, 0xa2,
			0x80, 0x28, 0x00, 0x04,
			0xe5, 0x7a, 0x3b, 0xcf,
		};
		// The same message built here: its padding is zeros where the
		// sample has spaces, so MESSAGE-INTEGRITY and FINGERPRINT differ.
		const std::vector<uint8_t> rebuilt
		{
			0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
			0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
			0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
			0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
			0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x14,
			0x79, 0x07, 0xc2, 0xd2, 0xed, 0xbf, 0xea, 0x48, 0x0e, 0x4c, 0x76, 0xd8, 0x29, 0x62, 0xd5, 0xc3,
			0x74, 0x2a, 0xf9, 0xe3, 0x80, 0x28, 0x00, 0x04, 0xe3, 0x52, 0x92, 0x8d,
		};
		// clang-format on

		auto request = ParseBytes(bytes);

		// The sample pads USERNAME with spaces, so this also shows that Parse accepts padding
		// other than zeros.
		REQUIRE(request);
		REQUIRE(request->GetClass() == StunPacket::Class::REQUEST);
		REQUIRE(request->GetMethod() == StunPacket::Method::BINDING);
		REQUIRE(request->GetSoftware() == "STUN test client");
		REQUIRE(request->GetUsername() == "evtj:h6vY");
		REQUIRE(request->GetPriority() == 0x6e0001ff);
		REQUIRE(request->GetIceControlled() == 0x932ff9b151263b36ull);
		// The HMAC covers the padding too, so it matches only if the received bytes are used as
		// they are and the padding is not taken to be zeros.
		REQUIRE(request->CheckAuthentication("evtj", password) == AuthenticationResult::OK);
		// The part after the colon. The password is right, yet a fragment from the wrong side must
		// not pass.
		REQUIRE(request->CheckAuthentication("h6vY", password) == AuthenticationResult::UNAUTHORIZED);

		uint8_t buffer[256];
		std::unique_ptr<StunPacket> built(StunPacket::Factory(
		  buffer, sizeof(buffer), StunPacket::Class::REQUEST, StunPacket::Method::BINDING, transactionId));

		// Follows the order of the sample, SOFTWARE first and USERNAME last, because the
		// attributes are written as they are added and the comparison is on bytes.
		built->AddSoftware("STUN test client");
		built->AddPriority(0x6e0001ff);
		built->AddIceControlled(0x932ff9b151263b36ull);
		built->AddUsername("evtj:h6vY");
		built->Protect(password);

		// Covers the header, the padding and both protection attributes at once. A difference in
		// any earlier byte would also change the HMAC and the CRC.
		REQUIRE(std::vector<uint8_t>(buffer, buffer + built->GetLength()) == rebuilt);

		checkFingerprintBits(bytes);
	}

	SECTION("sample IPv4 and IPv6 responses")
	{
		// clang-format off
		std::vector<uint8_t> ipv4
		{
			0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
			0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
			0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
			0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
			0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
		};
		// As the sample but with 0x00 for the space that pads the 11 bytes of "test vector". That
		// one byte changes MESSAGE-INTEGRITY and FINGERPRINT, and the length stays at 0x3C.
		const std::vector<uint8_t> ipv4Rebuilt
		{
			0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
			0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
			0x74, 0x6f, 0x72, 0x00, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
			0x00, 0x08, 0x00, 0x14, 0x5d, 0x6b, 0x58, 0xbe, 0xad, 0x94, 0xe0, 0x7e, 0xef, 0x0d, 0xfc, 0x12,
			0x82, 0xa2, 0xbd, 0x08, 0x43, 0x14, 0x10, 0x28, 0x80, 0x28, 0x00, 0x04, 0x25, 0x16, 0x7a, 0x15,
		};
		std::vector<uint8_t> ipv6
		{
			0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
			0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
			0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
			0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
			0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
			0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c,
		};
		// Differs from its sample in the same way: the padding byte after SOFTWARE, and the two
		// attributes computed over it.
		const std::vector<uint8_t> ipv6Rebuilt
		{
			0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
			0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
			0x74, 0x6f, 0x72, 0x00, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
			0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
			0xbd, 0x03, 0x6d, 0x6a, 0x33, 0x17, 0x50, 0xdf, 0xe2, 0xed, 0xc5, 0x8e, 0x64, 0x34, 0x55, 0xcf,
			0xf5, 0xc8, 0xe2, 0x64, 0x80, 0x28, 0x00, 0x04, 0x4f, 0x26, 0x02, 0x93,
		};
		// clang-format on

		struct Vector
		{
			// Pointers to the vectors above, which outlive the loop. The elements of a braced list
			// are const, and a pointer still gives ParseBytes the modifiable vector it needs.
			std::vector<uint8_t>* bytes;
			const std::vector<uint8_t>* rebuilt;
			int family;
			const char* ip;
		};

		for (const auto& v : { Vector{ &ipv4, &ipv4Rebuilt, AF_INET, "192.0.2.1" },
		                       Vector{ &ipv6, &ipv6Rebuilt, AF_INET6, "2001:db8:1234:5678:11:2233:4455:6677" } })
		{
			INFO(v.ip);

			auto response = ParseBytes(*v.bytes);

			REQUIRE(response);
			REQUIRE(response->GetClass() == StunPacket::Class::SUCCESS_RESPONSE);
			REQUIRE(response->GetSoftware() == "test vector");
			// The overload without a fragment is the one for responses, which here carry no
			// USERNAME at all.
			REQUIRE(response->CheckAuthentication(password) == AuthenticationResult::OK);
			// Differs from the real password only in the case of the last letter.
			REQUIRE(response->CheckAuthentication("VOkJxbRl1RmTxUk/WvJxBT") == AuthenticationResult::UNAUTHORIZED);

			struct sockaddr_storage address;

			// Port bytes a1 47 XORed with 21 12 give 0x8055 = 32853 in both samples. For IPv4, e1
			// 12 a6 43 with the cookie gives c0 00 02 01, which is 192.0.2.1.
			CheckXorMappedAddress(response.get(), address, v.family, v.ip, 32853);

			// Rebuilt from its values, and answered the same way from a request
			// with the same transaction id.
			uint8_t requestBuffer[64];
			uint8_t buffer[256];
			std::unique_ptr<StunPacket> request(StunPacket::Factory(
			  requestBuffer,
			  sizeof(requestBuffer),
			  StunPacket::Class::REQUEST,
			  StunPacket::Method::BINDING,
			  transactionId));
			// The id comes only from the request, so equality with the expected bytes also proves
			// that it was passed on.
			std::unique_ptr<StunPacket> built(request->CreateSuccessResponse(buffer, sizeof(buffer)));

			built->AddSoftware("test vector");
			// Encodes the address just decoded from the sample, so decoding and encoding have to
			// be exact opposites for the bytes to match.
			built->AddXorMappedAddress(reinterpret_cast<const struct sockaddr*>(&address));
			built->Protect(password);

			REQUIRE(std::vector<uint8_t>(buffer, buffer + built->GetLength()) == *v.rebuilt);

			checkFingerprintBits(*v.bytes);
		}

		SECTION("Dump shows the decoded values")
		{
			auto response = ParseBytes(ipv6);
			// Starts after the parsing, so that what is captured comes from Dump.
			helpers::OutputCapture capture(STDOUT_FILENO);

			response->Dump(1);

			// Stopped before the first assertion, as Catch2 reports to standard output by default
			// and a failure would otherwise end up in the capture.
			const std::string out = capture.Stop();

			// Position 0 means that nothing precedes the opening tag. The two leading spaces are
			// the indentation for the argument 1.
			REQUIRE(out.find("  <ICE::StunPacket>\n") == 0);
			REQUIRE(out.find("method and class: Binding success response\n") != std::string::npos);
			REQUIRE(out.find("transaction id: 0xB7E7A701BC34D686FA87DFAE\n") != std::string::npos);
			REQUIRE(out.find("software: \"test vector\"\n") != std::string::npos);
			REQUIRE(
			  out.find("xor mapped address: IPv6 [2001:db8:1234:5678:11:2233:4455:6677]:32853\n") !=
			  std::string::npos);
			// These are the 20 bytes received in the sample, in lower case and without a prefix,
			// unlike the transaction id above.
			REQUIRE(
			  out.find("message integrity: a382954e4be67bf11784c97c8292c275bfe3ed41\n") != std::string::npos);
			REQUIRE(out.find("  </ICE::StunPacket>\n") != std::string::npos);
		}
	}
}
