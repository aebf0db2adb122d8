#define SV_CLASS "RTC::RTP::SharedPacket"

#include "RTC/RTP/SharedPacket.hpp"
#include "Logger.hpp"
#include <new>
#include <string>

namespace RTC::RTP
{
	namespace
	{
		constexpr std::align_val_t StoredPacketAlignment{ 4u };

		uint8_t* AllocateBuffer(size_t length)
		{
			return static_cast<uint8_t*>(::operator new[](length, StoredPacketAlignment));
		}

		void FreeBuffer(uint8_t* buffer)
		{
			::operator delete[](buffer, StoredPacketAlignment);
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
