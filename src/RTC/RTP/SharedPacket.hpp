#ifndef SV_RTC_RTP_SHARED_PACKET_HPP
#define SV_RTC_RTP_SHARED_PACKET_HPP

#include "RTC/RTP/Packet.hpp"
#include "RTC/Serializable.hpp"
#include <memory>

namespace RTC::RTP
{
	// Frees the heap buffer of a stored packet copy when the packet lets it go
	// (destroyed or moved to another buffer). One per thread, created on first
	// use and destroyed at thread exit.
	extern thread_local RTC::Serializable::BufferReleasedListener PacketBufferReleasedListener;

	// One private copy of an RTP packet shared by every consumer and
	// retransmission buffer that needs to keep it. Copies of a SharedPacket
	// share one slot: storing or dropping the packet through any of them is
	// seen by all. The copy is made lazily, by the first holder that needs it.
	class SharedPacket
	{
	public:
		// Extra room in a stored copy so it can grow in place (RTX adds 2).
		static constexpr size_t ExtraBufferLength{ 100u };

	public:
		SharedPacket();
		explicit SharedPacket(const Packet* packet);
		SharedPacket(const SharedPacket& other)            = default;
		SharedPacket& operator=(const SharedPacket& other) = default;
		~SharedPacket()                                    = default;

	public:
		void Dump(int indentation = 0) const;
		// Stores a copy of the packet, replacing (and destroying) any stored
		// one. nullptr drops the stored packet.
		void Assign(const Packet* packet);
		void Reset()
		{
			this->packetPtr->reset();
		}
		bool HasPacket() const
		{
			return this->packetPtr->get() != nullptr;
		}
		Packet* GetPacket() const
		{
			return this->packetPtr->get();
		}
		// Aborts unless the stored packet and the other one are both absent or
		// agree on SSRC, sequence number, timestamp and length: each consumer
		// must restore the packet after rewriting it.
		void AssertSamePacket(const Packet* otherPacket) const;

	private:
		void StorePacket(const Packet* packet);

	private:
		std::shared_ptr<std::unique_ptr<Packet>> packetPtr;
	};
} // namespace RTC::RTP

#endif
