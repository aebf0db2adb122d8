#define SV_CLASS "RTC::RTP::SharedPacket"

#include "RTC/RTP/SharedPacket.hpp"
#include "Logger.hpp"
#include <cstring>
#include <new>
#include <string>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace RTC::RTP
{
	namespace
	{
		// A stored copy is made for nearly every forwarded packet and freed as
		// the retransmission buffers move on. A buffer of a usual video
		// packet's size is beyond what the allocator keeps in its per-thread
		// caches, so allocating and freeing it on every packet costs more than
		// the copy itself. Buffers of such sizes are therefore taken from and
		// given back to a small per-thread list of spare blocks of one size.
		// Smaller buffers are cheap to allocate and would waste room in a
		// block, larger ones are rare: both are plain allocations.
		//
		// Every buffer has a header in front that tells which kind it is; the
		// header keeps the packet 16-byte aligned (4 is all it needs).
		constexpr size_t BufferHeaderLength{ 16u };
		// Buffers of more than this length (up to a full Ethernet MTU packet
		// plus the room a stored copy gets) come from the spare blocks.
		constexpr size_t MinPooledBufferLength{ 1024u };
		constexpr size_t PooledBufferLength{ 1500u + SharedPacket::ExtraBufferLength };
		// Spare blocks kept per thread at most; the ones beyond are freed.
		constexpr size_t MaxSpareBuffers{ 256u };
		// Header value of a pooled block (a plain buffer holds its length).
		constexpr size_t PooledBufferMarker{ ~size_t{ 0u } };

		void PoisonBuffer(uint8_t* buffer, size_t length)
		{
#if defined(__SANITIZE_ADDRESS__)
			ASAN_POISON_MEMORY_REGION(buffer, length);
#else
			(void)buffer;
			(void)length;
#endif
		}

		void UnpoisonBuffer(uint8_t* buffer, size_t length)
		{
#if defined(__SANITIZE_ADDRESS__)
			ASAN_UNPOISON_MEMORY_REGION(buffer, length);
#else
			(void)buffer;
			(void)length;
#endif
		}

		uint8_t* NewBlock(size_t length, size_t header)
		{
			auto* block = static_cast<uint8_t*>(::operator new(BufferHeaderLength + length));

			std::memcpy(block, &header, sizeof(header));

			return block + BufferHeaderLength;
		}

		void DeleteBlock(uint8_t* buffer)
		{
			::operator delete(buffer - BufferHeaderLength);
		}

		// Spare pooled blocks (pointers to their buffers, past the header).
		// While in the list a buffer is poisoned for AddressSanitizer, so that
		// a use after release is still reported.
		class BufferPool
		{
		public:
			BufferPool();
			~BufferPool();

		public:
			uint8_t* Take()
			{
				if (this->numSpare == 0u)
				{
					return NewBlock(PooledBufferLength, PooledBufferMarker);
				}

				uint8_t* buffer = this->spare[--this->numSpare];

				UnpoisonBuffer(buffer, PooledBufferLength);

				return buffer;
			}
			void Give(uint8_t* buffer)
			{
				if (this->numSpare == MaxSpareBuffers)
				{
					DeleteBlock(buffer);

					return;
				}

				PoisonBuffer(buffer, PooledBufferLength);

				this->spare[this->numSpare++] = buffer;
			}

		private:
			uint8_t* spare[MaxSpareBuffers];
			size_t numSpare{ 0u };
		};

		// Whether this thread's pool may be used: false before its first use
		// and again once it is destroyed at thread exit, when a packet still
		// alive in another thread-local object frees its buffer directly.
		thread_local bool bufferPoolAlive{ false };
		thread_local BufferPool bufferPool;

		BufferPool::BufferPool()
		{
			bufferPoolAlive = true;
		}

		BufferPool::~BufferPool()
		{
			bufferPoolAlive = false;

			while (this->numSpare != 0u)
			{
				uint8_t* buffer = this->spare[--this->numSpare];

				UnpoisonBuffer(buffer, PooledBufferLength);
				DeleteBlock(buffer);
			}
		}

		uint8_t* AllocateBuffer(size_t length)
		{
			if (length > MinPooledBufferLength && length <= PooledBufferLength)
			{
				return bufferPool.Take();
			}

			return NewBlock(length, length);
		}

		void FreeBuffer(uint8_t* buffer)
		{
			size_t header;

			std::memcpy(&header, buffer - BufferHeaderLength, sizeof(header));

			if (header == PooledBufferMarker && bufferPoolAlive)
			{
				bufferPool.Give(buffer);
			}
			else
			{
				DeleteBlock(buffer);
			}
		}
	} // namespace

	thread_local RTC::Serializable::BufferReleasedListener PacketBufferReleasedListener =
	  [](const RTC::Serializable* /*serializable*/, uint8_t* buffer)
	{
		FreeBuffer(buffer);
	};

	SharedPacket::SharedPacket() : packetPtr(std::make_shared<std::unique_ptr<Packet>>())
	{
	}

	SharedPacket::SharedPacket(const Packet* packet)
	  : packetPtr(std::make_shared<std::unique_ptr<Packet>>())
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
