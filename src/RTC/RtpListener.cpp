// Routes incoming packets to producers through three tables keyed by SSRC, MID and RID.
// AddProducer fills them from a producer's RTP parameters and, on a conflict, undoes its partial
// work through RemoveProducer before throwing. The packet lookup tries the SSRC table first and
// falls back to MID or RID; a fallback match goes through LearnSsrc, so learnt SSRCs sit in the
// same table as configured ones. The tables hold raw pointers, so a producer has to be removed
// before it is destroyed.
#define SV_CLASS "RTC::RtpListener"

#include "RTC/RtpListener.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	flatbuffers::Offset<FBS::Transport::RtpListener> RtpListener::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// FlatBuffers does not allow strings or tables to be built while another table is open, so
		// the entries are finished first and only their offsets are collected here.
		std::vector<flatbuffers::Offset<FBS::Common::Uint32String>> ssrcTable;
		std::vector<flatbuffers::Offset<FBS::Common::StringString>> midTable;
		std::vector<flatbuffers::Offset<FBS::Common::StringString>> ridTable;

		ssrcTable.reserve(this->ssrcTable.size());
		midTable.reserve(this->midTable.size());
		ridTable.reserve(this->ridTable.size());

		for (const auto& [ssrc, producer] : this->ssrcTable)
		{
			ssrcTable.emplace_back(
			  FBS::Common::CreateUint32StringDirect(builder, ssrc, producer->GetId().c_str()));
		}

		for (const auto& [mid, producer] : this->midTable)
		{
			midTable.emplace_back(
			  FBS::Common::CreateStringStringDirect(builder, mid.c_str(), producer->GetId().c_str()));
		}

		for (const auto& [rid, producer] : this->ridTable)
		{
			ridTable.emplace_back(
			  FBS::Common::CreateStringStringDirect(builder, rid.c_str(), producer->GetId().c_str()));
		}

		return FBS::Transport::CreateRtpListenerDirect(builder, &ssrcTable, &midTable, &ridTable);
	}

	void RtpListener::AddProducer(RTC::Producer* producer)
	{

		const auto& rtpParameters = producer->GetRtpParameters();

		// An SSRC of 0 means none is given. Entries go in one by one, so a later conflict must
		// roll back: if 1111 is stored and its RTX SSRC 2222 belongs to another producer,
		// RemoveProducer drops 1111 and leaves 2222 with its owner, since it erases by producer
		// and not by key.
		for (const auto& encoding : rtpParameters.encodings)
		{
			if (encoding.ssrc != 0u)
			{
				if (this->ssrcTable.find(encoding.ssrc) != this->ssrcTable.end())
				{
					RemoveProducer(producer);

					SV_THROW_ERROR("ssrc already exists in RTP listener [ssrc:%u]", encoding.ssrc);
				}

				this->ssrcTable[encoding.ssrc] = producer;
			}

			if (encoding.rtx.has_value() && encoding.rtx->ssrc != 0u)
			{
				const uint32_t rtxSsrc = encoding.rtx->ssrc;

				if (this->ssrcTable.find(rtxSsrc) != this->ssrcTable.end())
				{
					RemoveProducer(producer);

					SV_THROW_ERROR("RTX ssrc already exists in RTP listener [ssrc:%u]", rtxSsrc);
				}

				this->ssrcTable[rtxSsrc] = producer;
			}
		}

		if (!rtpParameters.mid.empty())
		{
			if (this->midTable.find(rtpParameters.mid) != this->midTable.end())
			{
				RemoveProducer(producer);

				SV_THROW_ERROR("MID already exists in RTP listener [mid:%s]", rtpParameters.mid.c_str());
			}

			this->midTable[rtpParameters.mid] = producer;
		}

		for (const auto& encoding : rtpParameters.encodings)
		{
			if (encoding.rid.empty())
			{
				continue;
			}

			if (this->ridTable.find(encoding.rid) == this->ridTable.end())
			{
				this->ridTable[encoding.rid] = producer;
			}
			// With a MID the producer's streams are told apart by it, so a RID
			// shared with another producer is harmless and keeps its first owner.
			else if (rtpParameters.mid.empty())
			{
				RemoveProducer(producer);

				SV_THROW_ERROR(
				  "RID already exists in RTP listener and no MID is given [rid:%s]", encoding.rid.c_str());
			}
		}
	}

	// The tables are keyed by stream identifiers, so finding a producer's entries takes a full
	// walk of each one. A producer with no entries is simply a no-op, which lets AddProducer call
	// this at any stage of its work.
	void RtpListener::RemoveProducer(RTC::Producer* producer)
	{

		// Erasing moves the last entry into the erased one's place, so each
		// table is walked again from where the erase happened.
		const auto eraseValues = [producer](auto& table)
		{
			for (auto it = table.begin(); it != table.end();)
			{
				if (it->second == producer)
				{
					it = table.erase(it);
				}
				else
				{
					++it;
				}
			}
		};

		eraseValues(this->ssrcTable);
		eraseValues(this->midTable);
		eraseValues(this->ridTable);

		// Without this the list would stay under a stale pointer, and a new producer at the same
		// address would inherit it.
		this->learntSsrcs.erase(producer);
	}

	RTC::Producer* RtpListener::GetProducer(const RTC::RTP::Packet* packet)
	{

		const uint32_t ssrc = packet->GetSsrc();

		if (auto it = this->ssrcTable.find(ssrc); it != this->ssrcTable.end())
		{
			return it->second;
		}

		// A match by MID or RID teaches the packet's SSRC.
		const auto matchAndLearn =
		  [this, ssrc](const Utils::DenseHashMap<std::string, RTC::Producer*>& table, const std::string& key)
		  -> RTC::Producer*
		{
			auto it = table.find(key);

			if (it == table.end())
			{
				return nullptr;
			}

			// This changes only ssrcTable, never the MID or RID table being searched, so the
			// iterator stays valid for the return below.
			LearnSsrc(ssrc, it->second);

			return it->second;
		};

		std::string mid;

		// With a MID in the packet the RID is not tried.
		if (packet->ReadMid(mid))
		{
			// An unknown MID ends the search with null, even when the packet's RID would have
			// matched.
			return matchAndLearn(this->midTable, mid);
		}

		std::string rid;

		if (!this->ridTable.empty() && packet->ReadRid(rid))
		{
			return matchAndLearn(this->ridTable, rid);
		}

		return nullptr;
	}

	// Plain lookup that learns nothing; an unknown SSRC gives null.
	RTC::Producer* RtpListener::GetProducer(uint32_t ssrc) const
	{

		auto it = this->ssrcTable.find(ssrc);

		return it != this->ssrcTable.end() ? it->second : nullptr;
	}

	// Reached only after the SSRC lookup has missed, so an SSRC is not listed twice for a
	// producer.
	void RtpListener::LearnSsrc(uint32_t ssrc, RTC::Producer* producer)
	{
		auto& learnt = this->learntSsrcs[producer];

		// With 32 SSRCs held, a 33rd first pushes out the front one, so the list is back at 32
		// after the append below.
		if (learnt.size() >= MaxLearntSsrcsPerProducer)
		{
			const uint32_t oldest = learnt.front();

			learnt.erase(learnt.begin());

			auto it = this->ssrcTable.find(oldest);

			// Only a learnt entry is forgotten, never a configured one.
			if (it != this->ssrcTable.end() && it->second == producer)
			{
				this->ssrcTable.erase(it);
			}

			SV_WARN_TAG(
			  rtp,
			  "too many SSRCs learnt for Producer, forgetting the oldest one [producerId:%s, ssrc:%u"
			  "]",
			  producer->GetId().c_str(),
			  oldest);
		}

		this->ssrcTable[ssrc] = producer;
		learnt.push_back(ssrc);
	}
} // namespace RTC
