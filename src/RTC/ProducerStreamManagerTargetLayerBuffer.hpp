#ifndef SV_RTC_PRODUCER_STREAM_MANAGER_TARGET_LAYER_BUFFER_HPP
#define SV_RTC_PRODUCER_STREAM_MANAGER_TARGET_LAYER_BUFFER_HPP

#include "RTC/ProducerStreamManager.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC
{
	// The packets a consumer holds back (ProcessRtpPacket() answered BUFFER)
	// until the key frame that completes a sync, one buffer per send stream.
	//
	// A buffer may hold packets of two producer streams at once (the current
	// simulcast stream waiting for its own sync, and the target stream waiting
	// for its switch key frame); their sequence numbers are unrelated, so
	// entries are keyed by SSRC and sequence number together and are only ever
	// ordered against packets of the same stream.
	class ProducerStreamManager::TargetLayerBuffer
	{
	public:
		// Beyond this many entries of one stream its oldest entry leaves.
		static constexpr size_t MaxPackets{ 30u };

	public:
		TargetLayerBuffer() = default;

	public:
		// Keeps a reference to the packet (filling the shared packet with a
		// copy of it when it holds none yet). A packet with the SSRC and
		// sequence number of an entry replaces it.
		void Store(const RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket);
		// Removes every entry of the stream and returns, in sequence order, the
		// packets that come after seq (wrap-around order): those to send after
		// the sync packet seq of that stream. Entries of other streams stay.
		std::vector<RTC::RTP::SharedPacket> TakePacketsAfter(uint32_t ssrc, uint16_t seq);
		void Clear()
		{
			this->entries.clear();
		}
		size_t GetSize() const
		{
			return this->entries.size();
		}
		bool IsEmpty() const
		{
			return this->entries.empty();
		}

	private:
		struct Entry
		{
			uint32_t ssrc;
			uint16_t seq;
			RTC::RTP::SharedPacket sharedPacket;
		};

	private:
		// In order of arrival, oldest first.
		std::vector<Entry> entries;
	};
} // namespace RTC

#endif
