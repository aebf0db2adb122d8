#ifndef SV_RTC_ICE_STUN_PACKET_HPP
#define SV_RTC_ICE_STUN_PACKET_HPP

#include "RTC/Serializable.hpp"
#include "Utils/DenseHashMap.hpp"
#include <cstddef>
#include <cstdint>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace RTC::ICE
{
	// Scratch area in which the builders compose an attribute value before it
	// is copied into the message.
	extern thread_local uint8_t AttributeFactoryBuffer[65536];
	// Where the ICE server builds its responses: one at a time per thread,
	// each used and deleted before the next one is built.
	extern thread_local uint8_t StunResponseFactoryBuffer[65536];

	// One STUN message (RFC 5389 framing, the ICE attributes of RFC 8445 and
	// the NOMINATION attribute of ICE renomination) over a buffer owned by the
	// caller. A parsed message points into the receive buffer without a copy;
	// a built one is written in place. The attribute index keeps offsets
	// relative to the end of the header, so it stays valid when the bytes
	// move to another buffer (Serialize, Clone).
	class StunPacket : public RTC::Serializable
	{
	public:
		static constexpr size_t FixedHeaderLength{ 20u };
		static constexpr size_t TransactionIdLength{ 12u };
		static constexpr size_t MessageIntegrityAttributeLength{ 20u };
		static constexpr uint8_t MagicCookie[4]{ 0x21, 0x12, 0xA4, 0x42 };

	public:
		enum class Class : uint8_t
		{
			REQUEST          = 0,
			INDICATION       = 1,
			SUCCESS_RESPONSE = 2,
			ERROR_RESPONSE   = 3
		};

		// Only Binding is understood by the users; any other 12-bit method is
		// carried as a plain number.
		enum class Method : uint16_t
		{
			BINDING = 1
		};

		enum class AuthenticationResult : uint8_t
		{
			OK           = 0,
			UNAUTHORIZED = 1,
			BAD_MESSAGE  = 2
		};

		enum class AttributeType : uint16_t
		{
			USERNAME           = 0x0006,
			MESSAGE_INTEGRITY  = 0x0008,
			ERROR_CODE         = 0x0009,
			XOR_MAPPED_ADDRESS = 0x0020,
			PRIORITY           = 0x0024,
			USE_CANDIDATE      = 0x0025,
			NOMINATION         = 0x0030,
			SOFTWARE           = 0x8022,
			FINGERPRINT        = 0x8028,
			ICE_CONTROLLED     = 0x8029,
			ICE_CONTROLLING    = 0x802A,
			OLD_NOMINATION     = 0xC001
		};

		// Where an attribute lies: `offset` counts from the end of the fixed
		// header to the attribute's 4-byte header; `length` is the value
		// length as on the wire, without padding.
		struct Attribute
		{
			AttributeType type;
			uint16_t length;
			size_t offset;
		};

	public:
		static constexpr uint8_t UnsetClass{ 255u };
		static constexpr uint16_t UnsetMethod{ 255u };

	public:
		// At least a header, first byte 0, 1 or 2 (so not RTP/RTCP, DTLS or
		// TURN channel data) and the magic cookie.
		static bool IsStun(const uint8_t* data, size_t len);
		// A new message over the caller's bytes (which must outlive it), or
		// null after a warning when they are no valid STUN message.
		static StunPacket* Parse(const uint8_t* data, size_t len);
		static StunPacket* Factory(
		  uint8_t* buffer, size_t bufferLength, Class klass, Method method, const uint8_t* transactionId);
		// With 12 random transaction-id bytes.
		static StunPacket* Factory(uint8_t* buffer, size_t bufferLength, Class klass, Method method);

	private:
		static StunPacket* Factory(
		  uint8_t* buffer, size_t bufferLength, uint8_t klass, uint16_t method, const uint8_t* transactionId);

	private:
		StunPacket(const uint8_t* buffer, size_t bufferLength);

	public:
		~StunPacket() override = default;

	public:
		void Dump(int indentation = 0) const override;
		StunPacket* Clone(uint8_t* buffer, size_t bufferLength) const override;

	public:
		Class GetClass() const
		{
			return static_cast<Class>(this->messageClass);
		}
		Method GetMethod() const
		{
			return static_cast<Method>(this->method);
		}
		const uint8_t* GetTransactionId() const
		{
			return GetBuffer() + 8;
		}
		bool HasAttribute(AttributeType type) const
		{
			return this->attributes.find(type) != this->attributes.end();
		}
		bool IsProtected() const
		{
			return HasAttribute(AttributeType::MESSAGE_INTEGRITY) || HasAttribute(AttributeType::FINGERPRINT);
		}
		std::string_view GetUsername() const
		{
			return GetStringAttribute(AttributeType::USERNAME);
		}
		std::string_view GetSoftware() const
		{
			return GetStringAttribute(AttributeType::SOFTWARE);
		}
		uint32_t GetPriority() const;
		uint64_t GetIceControlling() const;
		uint64_t GetIceControlled() const;
		// NOMINATION when present, else the older code of the same attribute,
		// else 0.
		uint32_t GetNomination() const;
		// 0 when absent (the reason left untouched).
		uint16_t GetErrorCode(std::string_view& reasonPhrase) const;
		// Zero-fills the storage first; false when absent or malformed.
		bool GetXorMappedAddress(struct sockaddr_storage* storage) const;

		// Re-checks the message. With `storeAttributes` the attribute index is
		// filled (Parse does so); without it an already indexed message is
		// only checked again and nothing changes.
		bool Validate(bool storeAttributes);

		// Requests and indications: USERNAME must be "<usernameFragment1>:..."
		// and MESSAGE-INTEGRITY must match the password. Responses: only
		// MESSAGE-INTEGRITY. Never writes into the buffer.
		AuthenticationResult CheckAuthentication(
		  std::string_view usernameFragment1, const std::string_view& password) const;
		AuthenticationResult CheckAuthentication(std::string_view password) const
		{
			return CheckAuthentication(std::string_view(), password);
		}

		StunPacket* CreateSuccessResponse(uint8_t* buffer, size_t bufferLength) const;
		StunPacket* CreateErrorResponse(
		  uint8_t* buffer, size_t bufferLength, uint16_t errorCode, const std::string_view& reasonPhrase) const;

		// Builders: each throws SolvarienError on a protected message or a
		// duplicate attribute and SolvarienTypeError for sizes; on a throw the
		// message is left as it was.
		void AddUsername(std::string_view username);
		void AddPriority(uint32_t priority);
		void AddIceControlling(uint64_t iceControlling);
		void AddIceControlled(uint64_t iceControlled);
		void AddUseCandidate();
		// NOMINATION and then its older code, with the same value.
		void AddNomination(uint32_t nomination);
		void AddSoftware(std::string_view software);
		void AddXorMappedAddress(const struct sockaddr* address);
		void AddErrorCode(uint16_t errorCode, std::string_view reasonPhrase);
		// MESSAGE-INTEGRITY (only with a non-empty password) and FINGERPRINT.
		// Needs room for both (32 bytes) in any case.
		void Protect(std::string_view password);
		void Protect();

	private:
		std::string_view GetStringAttribute(AttributeType type) const;
		const Attribute* GetAttribute(AttributeType type) const;
		const uint8_t* GetAttributeValue(const Attribute& attribute) const
		{
			return GetBuffer() + FixedHeaderLength + attribute.offset + 4u;
		}
		bool ParseAttributes(bool storeAttributes);
		bool StoreParsedAttribute(AttributeType type, uint16_t len, size_t offset);
		void StoreNewAttribute(AttributeType type, const uint8_t* data, uint16_t len);
		void AssertNotProtected() const;

	private:
		uint8_t messageClass{ UnsetClass };
		uint16_t method{ UnsetMethod };
		Utils::DenseHashMap<AttributeType, Attribute> attributes;
	};
} // namespace RTC::ICE

#endif
