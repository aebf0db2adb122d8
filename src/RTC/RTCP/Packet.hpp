#ifndef SV_RTC_RTCP_PACKET_HPP
#define SV_RTC_RTCP_PACKET_HPP

#include "RTC/RTP/BlockPool.hpp"
#include <cstddef>
#include <cstdint>
#include <string>

namespace RTC
{
	namespace RTCP
	{
		// Size of the per-thread buffer into which outgoing RTCP is serialized.
		constexpr size_t SerializationBufferSize{ 65536 };

		// Outgoing RTCP is serialized here right before it is sent. One per
		// worker thread; nothing may keep data in it across calls.
		extern thread_local uint8_t SerializationBuffer[SerializationBufferSize];

		enum class Type : uint8_t
		{
			SR    = 200,
			RR    = 201,
			SDES  = 202,
			BYE   = 203,
			APP   = 204,
			RTPFB = 205,
			PSFB  = 206,
			XR    = 207
		};

		class Packet
		{
		public:
			// Every received datagram is parsed into packets and every report
			// interval builds some: they come from the block pool.
			SV_BLOCK_POOL_ALLOCATED

		public:
			// Layout of the 4 bytes that start every RTCP packet. Only used to
			// document the wire layout (and for its size and alignment): wire
			// bytes are always read and written byte by byte, since received
			// buffers carry no alignment guarantee.
			struct CommonHeader
			{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
				uint8_t count : 5;
				uint8_t padding : 1;
				uint8_t version : 2;
#else
				uint8_t version : 2;
				uint8_t padding : 1;
				uint8_t count : 5;
#endif
				uint8_t packetType;
				// Big-endian: length in 32-bit words minus one.
				uint16_t length;
			};

			static constexpr size_t CommonHeaderSize{ 4 };

		public:
			// Cheap classification of a datagram: version 2 and a packet type
			// in 192..223. The length field is not looked at.
			static bool IsRtcp(const uint8_t* data, size_t len);
			// Parses a compound datagram into a linked list of packets. Returns
			// the first one, or null when not even the first could be parsed.
			// The caller owns every packet of the list and deletes them one by
			// one (reading GetNext() before deleting each).
			static Packet* Parse(const uint8_t* data, size_t len);
			static const std::string& TypeToString(Type type);

		public:
			explicit Packet(Type type) : type(type)
			{
			}
			explicit Packet(CommonHeader* commonHeader)
			  : type(static_cast<Type>(reinterpret_cast<uint8_t*>(commonHeader)[1])), header(commonHeader)
			{
			}
			Packet(const Packet&)            = delete;
			Packet& operator=(const Packet&) = delete;
			virtual ~Packet()                = default;

		public:
			virtual void Dump(int indentation = 0) const = 0;
			// Writes the common header (version 2, no padding, count from
			// GetCount(), type from GetType(), length from GetSize()) and
			// returns 4. Subclasses call it first and write their body after.
			virtual size_t Serialize(uint8_t* buffer);
			virtual Type GetType() const
			{
				return this->type;
			}
			virtual size_t GetCount() const = 0;
			virtual size_t GetSize() const  = 0;

		public:
			// The packet's bytes: inside the parsed datagram, or where the last
			// Serialize() wrote them (GetSize() bytes).
			const uint8_t* GetData() const
			{
				return reinterpret_cast<const uint8_t*>(this->header);
			}
			Packet* GetNext() const
			{
				return this->next;
			}
			void SetNext(Packet* packet)
			{
				this->next = packet;
			}

		protected:
			uint8_t* GetHeaderBytes() const
			{
				return reinterpret_cast<uint8_t*>(this->header);
			}
			// Rewrites the count and length fields of a common header already
			// written at the given position.
			static void SetCountAndLength(uint8_t* commonHeader, uint8_t count, size_t size);

		protected:
			Type type;
			// Following packet of a parsed compound datagram (not owned).
			Packet* next{ nullptr };
			// Common header: inside the parsed buffer, or the output buffer of
			// the last Serialize() for a built packet.
			CommonHeader* header{ nullptr };
		};
	} // namespace RTCP
} // namespace RTC

#endif
