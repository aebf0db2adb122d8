#define SV_CLASS "RTC::RTP::SharedPacket"

#include "RTC/RTP/SharedPacket.hpp"
#include "Logger.hpp"
#include "RTC/RTP/BlockPool.hpp"
#include <cstring>
#include <new>
#include <string>

namespace RTC::RTP
{
	namespace
	{
		// A stored copy is made for nearly every forwarded packet and freed as
		// the retransmission buffers move on. A buffer of a usual video
		// packet's size is beyond what the heap allocator keeps in its
		// per-thread caches, so allocating and freeing it on every packet costs
		// more than the copy itself. Buffers of such sizes are therefore blocks
		// of one size from the block pool. Smaller buffers are cheap to
		// allocate and would waste room in a block, larger ones are rare: both
		// are plain allocations.
		//
		// Every buffer has a header in front that tells which kind it is; the
		// header keeps the packet 16-byte aligned (4 is all it needs).
		constexpr size_t BufferHeaderLength{ 16u };
		// Buffers of more than this length (up to a full Ethernet MTU packet
		// plus the room a stored copy gets) are pooled blocks.
		constexpr size_t MinPooledBufferLength{ 1024u };
		constexpr size_t PooledBufferLength{ 1500u + SharedPacket::ExtraBufferLength };
		constexpr size_t PooledBlockLength{ BufferHeaderLength + PooledBufferLength };
		// Header value of a pooled block (a plain buffer holds its length).
		constexpr size_t PooledBufferMarker{ ~size_t{ 0u } };

		uint8_t* AllocateBuffer(size_t length)
		{
			const bool pooled = length > MinPooledBufferLength && length <= PooledBufferLength;
			const size_t header{ pooled ? PooledBufferMarker : length };
			auto* block = static_cast<uint8_t*>(
			  pooled ? BlockPool::TakeBlock<PooledBlockLength>(BufferHeaderLength + length)
			         : ::operator new(BufferHeaderLength + length));

			std::memcpy(block, &header, sizeof(header));

			return block + BufferHeaderLength;
		}

		void FreeBuffer(uint8_t* buffer)
		{
			uint8_t* block = buffer - BufferHeaderLength;
			size_t header;

			std::memcpy(&header, block, sizeof(header));

			if (header == PooledBufferMarker)
			{
				BlockPool::GiveBlock<PooledBlockLength>(block);
			}
			else
			{
				::operator delete(block);
			}
		}
	} // namespace

	thread_local RTC::Serializable::BufferReleasedListener PacketBufferReleasedListener =
	  [](const RTC::Serializable* /*serializable*/, uint8_t* buffer)
	{
		FreeBuffer(buffer);
	};

	// The slot (one per forwarded packet) comes from the block pool.
	SharedPacket::SharedPacket()
	  : packetPtr(std::allocate_shared<std::unique_ptr<Packet>>(BlockPool::Allocator<std::unique_ptr<Packet>>()))
	{
	}

	SharedPacket::SharedPacket(const Packet* packet)
	  : packetPtr(std::allocate_shared<std::unique_ptr<Packet>>(BlockPool::Allocator<std::unique_ptr<Packet>>()))
	{
		if (packet)
		{
			StorePacket(packet);
		}
	}

	void SharedPacket::Dump(int indentation) const
	{
		const std::string indent(static_cast<size_t>(indentation) * 2u, ' ');

		SV_DUMP("%s<SharedPacket>", indent.c_str());
		SV_DUMP("%s  has packet: %s", indent.c_str(), HasPacket() ? "yes" : "no");

		if (HasPacket())
		{
			GetPacket()->Dump(indentation + 1);
		}

		SV_DUMP("%s</SharedPacket>", indent.c_str());
	}

	void SharedPacket::Assign(const Packet* packet)
	{
		if (!packet)
		{
			Reset();

			return;
		}

		StorePacket(packet);
	}

	void SharedPacket::AssertSamePacket(const Packet* otherPacket) const
	{
		const Packet* packet = GetPacket();

		if (!packet && !otherPacket)
		{
			return;
		}
		else if (packet && !otherPacket)
		{
			SV_ABORT("there is a packet in sharedPacket but given otherPacket doesn't have value");
		}
		else if (!packet && otherPacket)
		{
			SV_ABORT("there is no packet in sharedPacket but given otherPacket has value");
		}

		SV_ASSERT(
		  packet->GetSsrc() == otherPacket->GetSsrc(),
		  "SSRC %u in packet in sharedPacket != SSRC %u in otherPacket",
		  packet->GetSsrc(),
		  otherPacket->GetSsrc());
		SV_ASSERT(
		  packet->GetSequenceNumber() == otherPacket->GetSequenceNumber(),
		  "seq %u in packet in sharedPacket != seq %u in otherPacket",
		  packet->GetSequenceNumber(),
		  otherPacket->GetSequenceNumber());
		SV_ASSERT(
		  packet->GetTimestamp() == otherPacket->GetTimestamp(),
		  "timestamp %u in packet in sharedPacket != timestamp %u in otherPacket",
		  packet->GetTimestamp(),
		  otherPacket->GetTimestamp());
		SV_ASSERT(
		  packet->GetLength() == otherPacket->GetLength(),
		  "length %zu of packet in sharedPacket != length %zu of otherPacket",
		  packet->GetLength(),
		  otherPacket->GetLength());
	}

	void SharedPacket::StorePacket(const Packet* packet)
	{
		const size_t bufferLength = packet->GetLength() + ExtraBufferLength;
		uint8_t* buffer           = AllocateBuffer(bufferLength);
		Packet* clone{ nullptr };

		try
		{
			clone = packet->Clone(buffer, bufferLength);
		}
		catch (...)
		{
			FreeBuffer(buffer);

			throw;
		}

		clone->SetBufferReleasedListener(std::addressof(PacketBufferReleasedListener));

		// The previously stored packet (if any) is destroyed here and its
		// listener frees its buffer.
		this->packetPtr->reset(clone);
	}
} // namespace RTC::RTP
