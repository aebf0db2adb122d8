#ifndef SV_RTC_RTP_PACKET_HPP
#define SV_RTC_RTP_PACKET_HPP

#include "RTC/RTP/BlockPool.hpp"
#include "RTC/RTP/Codecs/DependencyDescriptorListener.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "RTC/Serializable.hpp"
#include "Utils.hpp"
#include "FBS/rtpPacket_generated.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RTC::RTP
{
	namespace Codecs
	{
		class EncodingContext;
		class DependencyDescriptor;
		class TemplateDependencyStructure;
	} // namespace Codecs

	// The negotiated element id of each header-extension kind the packet
	// understands, 0 meaning not negotiated. Kind t
	// (RTC::RtpHeaderExtensionUri::Type, 1 to 12) has its id in member t - 1.
	struct HeaderExtensionIds
	{
		uint8_t mid{ 0u };                  // 1
		uint8_t rid{ 0u };                  // 2
		uint8_t rrid{ 0u };                 // 3
		uint8_t absSendTime{ 0u };          // 4
		uint8_t transportWideCc01{ 0u };    // 5
		uint8_t ssrcAudioLevel{ 0u };       // 6
		uint8_t dependencyDescriptor{ 0u }; // 7
		uint8_t videoOrientation{ 0u };     // 8
		uint8_t toffset{ 0u };              // 9 (no packet operation reads it)
		uint8_t absCaptureTime{ 0u };       // 10
		uint8_t playoutDelay{ 0u };         // 11
		uint8_t solvarienPacketId{ 0u };    // 12
	};

	// An RTP packet (RFC 3550, header extensions of RFC 8285) viewed in place
	// over a buffer owned by the caller: every getter reads the bytes there
	// and every setter writes them there, so the packet can be sent as it is.
	// The object only adds where each header-extension element lies (as
	// offsets from the start of the extension value, so they survive a move to
	// another buffer), the negotiated extension ids, the codec handler and the
	// capture time.
	//
	// Final: every header getter and setter goes through GetBuffer(), virtual
	// in the base; with no subclass possible the compiler calls the base's
	// inline accessor directly, which matters on the per-packet path.
	class Packet final : public RTC::Serializable, public Codecs::DependencyDescriptorListener
	{
	public:
		// Wire structures, for layout documentation and alignment only: the
		// code reads and writes the bytes with Utils::Byte, since a packet may
		// lie at any address.
		struct FixedHeader
		{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
			uint8_t version : 2;
			uint8_t padding : 1;
			uint8_t extension : 1;
			uint8_t csrcCount : 4;
			uint8_t marker : 1;
			uint8_t payloadType : 7;
#else
			uint8_t csrcCount : 4;
			uint8_t extension : 1;
			uint8_t padding : 1;
			uint8_t version : 2;
			uint8_t payloadType : 7;
			uint8_t marker : 1;
#endif
			uint16_t sequenceNumber;
			uint32_t timestamp;
			uint32_t ssrc;
		};

		struct HeaderExtension
		{
			uint16_t id;
			uint16_t length; // In 32-bit words.
			uint8_t value[];
		};

		struct OneByteExtension
		{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
			uint8_t id : 4;
			uint8_t len : 4;
#else
			uint8_t len : 4;
			uint8_t id : 4;
#endif
			uint8_t value[];
		};

		struct TwoBytesExtension
		{
			uint8_t id;
			uint8_t len;
			uint8_t value[];
		};

		enum class ExtensionsType : uint8_t
		{
			Auto     = 0,
			OneByte  = 1,
			TwoBytes = 2
		};

		// One entry of the list given to SetExtensions(). The value is copied;
		// it must not point into this packet's own extension block.
		struct Extension
		{
			Extension() = default;
			Extension(RTC::RtpHeaderExtensionUri::Type type, uint8_t id, uint8_t len, const uint8_t* value)
			  : type(type), id(id), len(len), value(value)
			{
			}

			RTC::RtpHeaderExtensionUri::Type type{};
			uint8_t id{ 0u };
			uint8_t len{ 0u };
			const uint8_t* value{ nullptr };
		};

	public:
		static constexpr size_t FixedHeaderMinLength{ 12u };
		static constexpr uint16_t OneByteExtensionsProfile{ 0xBEDE };
		static constexpr uint16_t TwoBytesExtensionsProfile{ 0x1000 };
		static constexpr uint8_t MidRtpExtensionMaxLength{ 8u };

	public:
		static bool IsRtp(const uint8_t* data, size_t len)
		{
			return len >= FixedHeaderMinLength && data[0] >= 0x80 && data[0] <= 0xBF;
		}
		// Wraps `length` bytes that lie in `bufferLength` bytes of writable
		// memory (room to grow in place). Null for malformed bytes; throws
		// SolvarienTypeError when length exceeds bufferLength.
		static Packet* Parse(const uint8_t* data, size_t length, size_t bufferLength);
		static Packet* Parse(const uint8_t* data, size_t length);
		// Writes a new 12-byte packet at the start of the buffer.
		static Packet* Factory(uint8_t* buffer, size_t bufferLength);
		// The thread's own packet-id counter.
		static uint32_t GetNextSolvarienPacketId();

	public:
		// One packet object per received packet and per stored copy.
		SV_BLOCK_POOL_ALLOCATED

	public:
		Packet(uint8_t* buffer, size_t bufferLength);
		~Packet() override;

	public:
		void Dump(int indentation = 0) const override;
		Packet* Clone(uint8_t* buffer, size_t bufferLength) const override;
		flatbuffers::Offset<FBS::RtpPacket::Dump> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// Checks the bytes against the length; with storeExtensions it also
		// records where the extension elements lie.
		bool Validate(bool storeExtensions);

		/* Fixed header. */

		uint8_t GetVersion() const
		{
			return GetBuffer()[0] >> 6;
		}
		uint8_t GetPayloadType() const
		{
			return GetBuffer()[1] & 0x7F;
		}
		void SetPayloadType(uint8_t payloadType)
		{
			uint8_t* buffer = GetBuffer();

			buffer[1] = static_cast<uint8_t>((buffer[1] & 0x80) | (payloadType & 0x7F));
		}
		bool HasMarker() const
		{
			return (GetBuffer()[1] & 0x80) != 0;
		}
		void SetMarker(bool marker)
		{
			uint8_t* buffer = GetBuffer();

			buffer[1] = static_cast<uint8_t>((buffer[1] & 0x7F) | (marker ? 0x80 : 0x00));
		}
		uint16_t GetSequenceNumber() const
		{
			return Utils::Byte::Get2Bytes(GetBuffer(), 2);
		}
		void SetSequenceNumber(uint16_t seq)
		{
			Utils::Byte::Set2Bytes(GetBuffer(), 2, seq);
		}
		uint32_t GetTimestamp() const
		{
			return Utils::Byte::Get4Bytes(GetBuffer(), 4);
		}
		void SetTimestamp(uint32_t timestamp)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 4, timestamp);
		}
		uint32_t GetSsrc() const
		{
			return Utils::Byte::Get4Bytes(GetBuffer(), 8);
		}
		void SetSsrc(uint32_t ssrc)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 8, ssrc);
		}
		bool HasCsrcs() const
		{
			return GetCsrcCount() != 0;
		}
		bool HasHeaderExtension() const
		{
			return (GetBuffer()[0] & 0x10) != 0;
		}
		uint16_t GetHeaderExtensionId() const
		{
			return HasHeaderExtension() ? Utils::Byte::Get2Bytes(GetBuffer(), GetHeaderExtensionOffset()) : 0u;
		}
		size_t GetHeaderExtensionValueLength() const
		{
			if (!HasHeaderExtension())
			{
				return 0u;
			}

			return size_t{ Utils::Byte::Get2Bytes(GetBuffer(), GetHeaderExtensionOffset() + 2) } * 4u;
		}
		bool HasPadding() const
		{
			return (GetBuffer()[0] & 0x20) != 0;
		}
		uint8_t GetPaddingLength() const
		{
			return HasPadding() ? GetBuffer()[GetLength() - 1] : 0u;
		}
		bool IsPaddedTo4Bytes() const
		{
			return Utils::Byte::IsPaddedTo4Bytes(GetLength());
		}
		std::optional<uint64_t> GetCaptureMs() const
		{
			return this->captureMs;
		}
		void SetCaptureMs(uint64_t captureMs)
		{
			this->captureMs = captureMs;
		}

		/* Header extensions. */

		bool HasOneByteExtensions() const
		{
			return HasHeaderExtension() && GetHeaderExtensionId() == OneByteExtensionsProfile;
		}
		bool HasTwoBytesExtensions() const
		{
			return HasHeaderExtension() && (GetHeaderExtensionId() & 0xFFF0) == TwoBytesExtensionsProfile;
		}
		bool HasExtensions() const
		{
			return HasOneByteExtensions() || HasTwoBytesExtensions();
		}
		bool HasExtension(uint8_t id) const
		{
			if (id == 0u)
			{
				return false;
			}
			else if (HasOneByteExtensions())
			{
				return id <= 14u && this->oneByteExtensions[id - 1] != -1;
			}
			else if (HasTwoBytesExtensions())
			{
				return this->twoBytesExtensions.find(id) != this->twoBytesExtensions.end();
			}

			return false;
		}
		// Pointer to the value of the element with that id and its length, or
		// null (length 0). A Two-Bytes element of length 0 gives a valid
		// pointer and length 0.
		uint8_t* GetExtensionValue(uint8_t id, uint8_t& len) const;
		// Rebuilds the whole extension block from the list. False, with the
		// packet unchanged, when it would not fit the buffer; throws
		// SolvarienTypeError, before changing anything, on an invalid entry.
		bool SetExtensions(ExtensionsType type, const std::vector<Extension>& extensions);
		void AssignExtensionIds(const HeaderExtensionIds& headerExtensionIds)
		{
			this->headerExtensionIds = headerExtensionIds;
		}
		const HeaderExtensionIds& GetExtensionIds() const
		{
			return this->headerExtensionIds;
		}
		void RemoveHeaderExtension();

		bool ReadMid(std::string& mid) const;
		bool UpdateMid(const std::string& mid) const;
		bool ReadRid(std::string& rid) const;
		bool ReadAbsSendTime(uint32_t& absSendtime) const;
		bool UpdateAbsSendTime(uint64_t ms) const;
		// Writes a raw 24-bit abs-send-time value (one read back earlier).
		bool WriteAbsSendTime(uint32_t absSendTime) const;
		bool ReadTransportWideCc01(uint16_t& wideSeqNumber) const;
		bool UpdateTransportWideCc01(uint16_t wideSeqNumber) const;
		bool ReadSsrcAudioLevel(uint8_t& volume, bool& voice) const;
		bool ReadVideoOrientation(bool& camera, bool& flip, uint16_t& rotation) const;
		bool ReadAbsCaptureTime(uint64_t& absCaptureTimestamp, int64_t& estimatedCaptureClockOffset) const;
		bool ReadPlayoutDelay(uint16_t& minDelay, uint16_t& maxDelay) const;
		bool ReadSolvarienPacketId(uint32_t& packetId) const;
		// Parses the dependency descriptor element (if negotiated and present),
		// reading or replacing the template structure it refers to.
		bool ReadDependencyDescriptor(
		  std::unique_ptr<Codecs::DependencyDescriptor>& dependencyDescriptor,
		  std::unique_ptr<Codecs::TemplateDependencyStructure>& templateDependencyStructure);
		bool UpdateDependencyDescriptor(const uint8_t* data, size_t len) const;

		/* Payload and padding. */

		uint8_t* GetPayload() const
		{
			return GetPayloadLength() != 0u ? GetBuffer() + GetHeaderLength() : nullptr;
		}
		uint8_t* GetPayload(size_t& length) const
		{
			length = GetPayloadLength();

			return length != 0u ? GetBuffer() + GetHeaderLength() : nullptr;
		}
		size_t GetPayloadLength() const
		{
			const size_t headerLength  = GetHeaderLength();
			const size_t paddingLength = GetPaddingLength();
			const size_t length        = GetLength();

			if (headerLength + paddingLength >= length)
			{
				return 0u;
			}

			return length - headerLength - paddingLength;
		}
		bool HasPayload() const
		{
			return GetPayloadLength() != 0u;
		}
		void SetPayload(const uint8_t* data, size_t length);
		void SetPayloadLength(size_t length);
		void ShiftPayload(size_t payloadOffset, int32_t delta);
		void SetPaddingLength(uint8_t paddingLength);
		void PadTo4Bytes();

		/* RTX (RFC 4588). */

		void RtxEncode(uint8_t payloadType, uint32_t ssrc, uint16_t seq);
		bool RtxDecode(uint8_t payloadType, uint32_t ssrc);

		/* Codec payload descriptor. */

		// Takes ownership of the handler, replacing (and releasing) any
		// previous one.
		void SetPayloadDescriptorHandler(Codecs::PayloadDescriptorHandler* payloadDescriptorHandler);
		bool ProcessPayload(Codecs::EncodingContext* context, bool& marker);
		std::unique_ptr<Codecs::PayloadDescriptor::Encoder> GetPayloadEncoder() const;
		void EncodePayload(Codecs::PayloadDescriptor::Encoder* encoder);
		void RestorePayload();
		bool IsKeyFrame() const
		{
			return this->payloadDescriptorHandler ? this->payloadDescriptorHandler->IsKeyFrame() : false;
		}
		uint8_t GetSpatialLayer() const
		{
			return this->payloadDescriptorHandler ? this->payloadDescriptorHandler->GetSpatialLayer() : 0u;
		}
		uint8_t GetTemporalLayer() const
		{
			return this->payloadDescriptorHandler ? this->payloadDescriptorHandler->GetTemporalLayer()
			                                      : 0u;
		}

		/* Codecs::DependencyDescriptorListener. */
	public:
		void OnDependencyDescriptorUpdated(const uint8_t* data, size_t len) override;

	private:
		uint8_t GetCsrcCount() const
		{
			return GetBuffer()[0] & 0x0F;
		}
		// Offset of the 4-byte extension header (right after the CSRC list).
		size_t GetHeaderExtensionOffset() const
		{
			return FixedHeaderMinLength + size_t{ GetCsrcCount() } * 4u;
		}
		// Fixed header, CSRC list and extension block.
		size_t GetHeaderLength() const
		{
			size_t length = GetHeaderExtensionOffset();

			if (HasHeaderExtension())
			{
				length += 4u + GetHeaderExtensionValueLength();
			}

			return length;
		}
		uint8_t* GetHeaderExtensionValue() const
		{
			return GetBuffer() + GetHeaderExtensionOffset() + 4u;
		}
		void SetHeaderExtensionBit(bool set)
		{
			uint8_t* buffer = GetBuffer();

			buffer[0] = static_cast<uint8_t>(set ? (buffer[0] | 0x10) : (buffer[0] & ~0x10));
		}
		void SetPaddingBit(bool set)
		{
			uint8_t* buffer = GetBuffer();

			buffer[0] = static_cast<uint8_t>(set ? (buffer[0] | 0x20) : (buffer[0] & ~0x20));
		}
		bool ParseExtensions(bool storeExtensions);
		// Walk the elements of the block's value (end bytes long), recording
		// where each starts when asked; false on an element running past the
		// end.
		bool ParseOneByteExtensions(size_t end, bool storeExtensions);
		bool ParseTwoBytesExtensions(size_t end, bool storeExtensions);
		// Gives the extension block a value of valueLength bytes, moving payload
		// and padding after it and forgetting the recorded elements; false,
		// with nothing changed, when the buffer cannot hold the packet.
		bool ResizeHeaderExtension(size_t valueLength);
		// The block's profile (unless hadBlock and already of the form) and
		// length words.
		void WriteHeaderExtensionHeader(bool oneByte, bool hadBlock, size_t valueLength);
		// Writes and records the elements, then zeroes the rest of the value.
		void WriteExtensionElements(const std::vector<Extension>& extensions, bool oneByte, size_t valueLength);
		// The ids of the extension kinds the elements carry.
		void StoreExtensionIds(const std::vector<Extension>& extensions);
		void ClearExtensionOffsets();
		// Locates a recorded element: pointer to its first (header) byte.
		uint8_t* GetExtensionElement(uint8_t id) const;
		void SetExtensionLength(uint8_t id, uint8_t len) const;
		// The same on an element already located (oneByte tells its form), so
		// that a caller that has the element does not look it up again.
		void SetExtensionLength(uint8_t* element, bool oneByte, uint8_t len) const;
		// Bytes that an element's value may take in place: its value plus the
		// zero (padding) bytes that follow it inside the block.
		size_t GetExtensionRoom(const uint8_t* element, bool oneByte) const;
		// Drops the padding (P cleared) when there is any.
		void RemovePadding();

	private:
		// One-Byte elements (ids 1 to 14, index id - 1): offset of the element's
		// header byte from the start of the extension value, -1 when absent.
		std::array<int64_t, 14> oneByteExtensions;
		// Two-Bytes elements (ids 1 to 255): the same offsets.
		std::map<uint8_t, int64_t> twoBytesExtensions;
		HeaderExtensionIds headerExtensionIds;
		std::shared_ptr<Codecs::PayloadDescriptorHandler> payloadDescriptorHandler;
		std::optional<uint64_t> captureMs;
	};
} // namespace RTC::RTP

#endif
