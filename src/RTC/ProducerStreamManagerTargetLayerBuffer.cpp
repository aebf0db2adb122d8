#define SV_CLASS "RTC::ProducerStreamManager::TargetLayerBuffer"

#include "RTC/ProducerStreamManagerTargetLayerBuffer.hpp"
#include "Logger.hpp"
#include <algorithm>

namespace RTC
{
	/* Instance methods. */

	void ProducerStreamManager::TargetLayerBuffer::Store(
	  const RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		// Every consumer of this packet shares one stored copy.
		if (sharedPacket.HasPacket())
		{
			sharedPacket.AssertSamePacket(packet);
		}
		else
		{
			sharedPacket.Assign(packet);
		}

		const uint32_t ssrc = packet->GetSsrc();
		const uint16_t seq  = packet->GetSequenceNumber();

		auto oldestOfStream = this->entries.end();
		size_t packetsOfStream{ 0u };

		for (auto it = this->entries.begin(); it != this->entries.end(); ++it)
		{
			if (it->ssrc != ssrc)
			{
				continue;
			}

			// A repeated packet (e.g. a retransmission) takes the place of the
			// one it repeats.
			if (it->seq == seq)
			{
				it->sharedPacket = sharedPacket;

				return;
			}

			if (packetsOfStream++ == 0u)
			{
				oldestOfStream = it;
			}
		}

		// The limit holds per stream: a busy stream must not push out what
		// another one holds for its key frame.
		if (packetsOfStream >= MaxPackets)
		{
			this->entries.erase(oldestOfStream);
		}

		this->entries.push_back({ ssrc, seq, sharedPacket });
	}

	std::vector<RTC::RTP::SharedPacket> ProducerStreamManager::TargetLayerBuffer::TakePacketsAfter(
	  uint32_t ssrc, uint16_t seq)
	{
		// Forward distance from seq: 1 to 32767 comes after it, the rest
		// (0 and the upper half) before or at it. Sorting by it gives the
		// sequence order across a wrap of the 16-bit number.
		struct Candidate
		{
			uint16_t distance;
			RTC::RTP::SharedPacket sharedPacket;
		};

		std::vector<Candidate> candidates;

		for (auto it = this->entries.begin(); it != this->entries.end();)
		{
			if (it->ssrc != ssrc)
			{
				++it;

				continue;
			}

			const auto distance = static_cast<uint16_t>(it->seq - seq);

			if (distance != 0u && distance < 0x8000u)
			{
				candidates.push_back({ distance, std::move(it->sharedPacket) });
			}

			it = this->entries.erase(it);
		}

		std::sort(
		  candidates.begin(),
		  candidates.end(),
		  [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });

		std::vector<RTC::RTP::SharedPacket> packets;

		packets.reserve(candidates.size());

		for (auto& candidate : candidates)
		{
			packets.push_back(std::move(candidate.sharedPacket));
		}

		return packets;
	}
} // namespace RTC
