#define SV_CLASS "RTC::NackGenerator"

#include "RTC/NackGenerator.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include <algorithm>

namespace RTC
{
	namespace
	{
		using SeqNumbers = RTC::SeqManager<uint16_t>;
		using SeqLowerThan = SeqNumbers::SeqLowerThan;

		uint16_t SeqOf(uint16_t seq)
		{
			return seq;
		}
		uint16_t SeqOf(const NackGenerator::NackInfo& nackInfo)
		{
			return nackInfo.seq;
		}

		// First entry not lower than seq.
		template<typename Container>
		auto LowerBound(Container& container, uint16_t seq)
		{
			return std::lower_bound(
			  container.begin(),
			  container.end(),
			  seq,
			  [](const auto& entry, uint16_t value) { return SeqLowerThan{}(SeqOf(entry), value); });
		}

		// The entry of seq, or end.
		template<typename Container>
		auto Find(Container& container, uint16_t seq)
		{
			auto it = LowerBound(container, seq);

			return it != container.end() && SeqOf(*it) == seq ? it : container.end();
		}

		// Adds seq in its place; false when present already.
		bool Insert(std::vector<uint16_t>& container, uint16_t seq)
		{
			auto it = LowerBound(container, seq);

			if (it != container.end() && *it == seq)
			{
				return false;
			}

			container.insert(it, seq);

			return true;
		}

		// Removes the entries lower than `threshold`. They form a prefix because
		// all entries are within MaxPacketAge of each other.
		template<typename Container>
		void RemoveLowerThan(Container& container, uint16_t threshold)
		{
			container.erase(container.begin(), LowerBound(container, threshold));
		}
	} // namespace

	NackGenerator::NackGenerator(Listener* listener, SharedInterface* shared, uint32_t sendNackDelayMs)
	  : listener(listener), shared(shared), sendNackDelayMs(sendNackDelayMs)
	{
		this->timer = this->shared->CreateTimer(this);
	}

	NackGenerator::~NackGenerator()
	{
		delete this->timer;
		this->timer = nullptr;
	}

	bool NackGenerator::ReceivePacket(const RTC::RTP::Packet* packet, bool repairedViaRtx)
	{
		const uint16_t seq    = packet->GetSequenceNumber();
		const bool isKeyFrame = packet->IsKeyFrame();

		if (!this->started)
		{
			this->started = true;
			this->lastSeq = seq;

			if (isKeyFrame)
			{
				Insert(this->keyFrameSeqs, seq);
			}

			return false;
		}

		// Duplicate of the newest packet.
		if (seq == this->lastSeq)
		{
			return false;
		}

		// Old or reordered packet: it may fill a gap.
		if (SeqNumbers::IsSeqLowerThan(seq, this->lastSeq))
		{
			auto it = Find(this->nackList, seq);

			if (it != this->nackList.end())
			{
				this->nackList.erase(it);

				return true;
			}

			return false;
		}

		// A newer packet. Trim every list to the numbers that stay within
		// MaxPacketAge of it before anything is added, so the wrap-around
		// order of each list stays valid whatever the jump.
		const auto oldestKept = static_cast<uint16_t>(seq - MaxPacketAge);

		RemoveLowerThan(this->keyFrameSeqs, oldestKept);
		RemoveLowerThan(this->rtxRepairedSeqs, oldestKept);

		if (repairedViaRtx)
		{
			// Already repaired through RTX ahead of the media packets.
			if (!Insert(this->rtxRepairedSeqs, seq))
			{
				return false;
			}
		}

		if (isKeyFrame)
		{
			Insert(this->keyFrameSeqs, seq);
		}

		AddPacketsToNackList(static_cast<uint16_t>(this->lastSeq + 1u), seq);

		this->lastSeq = seq;

		FillNackBatch(NackFilter::SEQ);

		if (!this->batch.empty())
		{
			this->listener->OnNackGeneratorNackRequired(this->batch);
		}

		if (!this->timer->IsActive())
		{
			UpdateTimer();
		}

		return repairedViaRtx;
	}

	void NackGenerator::Reset()
	{
		this->nackList.clear();
		this->keyFrameSeqs.clear();
		this->rtxRepairedSeqs.clear();

		this->started = false;
		this->lastSeq = 0u;
	}

	void NackGenerator::OnTimer(TimerHandleInterface* /*timer*/)
	{
		FillNackBatch(NackFilter::TIME);

		if (!this->batch.empty())
		{
			this->listener->OnNackGeneratorNackRequired(this->batch);
		}

		UpdateTimer();
	}

	void NackGenerator::AddPacketsToNackList(uint16_t seqStart, uint16_t seqEnd)
	{
		// Forget what is too old to be worth asking for.
		RemoveLowerThan(this->nackList, static_cast<uint16_t>(seqEnd - MaxPacketAge));

		const auto numNewNacks = static_cast<uint16_t>(seqEnd - seqStart);

		while (this->nackList.size() + numNewNacks > MaxNackPackets)
		{
			if (RemoveNackItemsUntilKeyFrame())
			{
				continue;
			}

			SV_WARN_TAG(rtx, "NACK list full, clearing it and requesting a key frame [seqEnd:%u]", seqEnd);

			this->nackList.clear();

			this->listener->OnNackGeneratorKeyFrameRequired();

			return;
		}

		const uint64_t nowMs = this->shared->GetTimeMs();

		for (uint16_t seq = seqStart; seq != seqEnd; ++seq)
		{
			// Existing entries lie behind the newest packet and the gap lies
			// ahead of it, within less than half the range.
			SV_ASSERT(
			  this->nackList.empty() || SeqNumbers::IsSeqHigherThan(seq, this->nackList.back().seq),
			  "packet already in the NACK list");

			// Already repaired through RTX before its media packet arrived.
			if (Find(this->rtxRepairedSeqs, seq) != this->rtxRepairedSeqs.end())
			{
				continue;
			}

			this->nackList.push_back(NackInfo{ nowMs, seq, seq, 0u, 0u });
		}
	}

	bool NackGenerator::RemoveNackItemsUntilKeyFrame()
	{
		while (!this->keyFrameSeqs.empty())
		{
			const uint16_t keyFrameSeq = this->keyFrameSeqs.front();
			const auto end             = LowerBound(this->nackList, keyFrameSeq);

			if (end != this->nackList.begin())
			{
				// Everything before a received key frame is not needed to decode
				// what follows it.
				this->nackList.erase(this->nackList.begin(), end);

				return true;
			}

			// No entry before this key frame: try the next one.
			this->keyFrameSeqs.erase(this->keyFrameSeqs.begin());
		}

		return false;
	}

	void NackGenerator::FillNackBatch(NackFilter filter)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		const uint32_t rtt   = this->rtt != 0u ? this->rtt : DefaultRtt;

		this->batch.clear();

		auto it = this->nackList.begin();

		while (it != this->nackList.end())
		{
			NackInfo& nackInfo = *it;

			if (this->sendNackDelayMs > 0u && nowMs - nackInfo.createdAtMs < this->sendNackDelayMs)
			{
				++it;

				continue;
			}

			bool collect{ false };

			if (filter == NackFilter::SEQ)
			{
				collect = nackInfo.sentAtMs == 0u &&
				          (nackInfo.requestFromSeq == this->lastSeq ||
				           SeqNumbers::IsSeqHigherThan(this->lastSeq, nackInfo.requestFromSeq));
			}
			else
			{
				collect = nackInfo.sentAtMs == 0u || nowMs - nackInfo.sentAtMs >= rtt;
			}

			if (!collect)
			{
				++it;

				continue;
			}

			this->batch.emplace_back(nackInfo.seq);

			nackInfo.retries++;
			nackInfo.sentAtMs = nowMs;

			if (nackInfo.retries >= MaxNackRetries)
			{
				if (filter == NackFilter::SEQ)
				{
					SV_WARN_TAG(
					  rtx,
					  "sequence number removed from the NACK list due to max retries [filter:seq, seq:%u]",
					  nackInfo.seq);
				}
				else
				{
					SV_WARN_TAG(
					  rtx,
					  "sequence number removed from the NACK list due to max retries [filter:time, seq:%u]",
					  nackInfo.seq);
				}

				it = this->nackList.erase(it);
			}
			else
			{
				++it;
			}
		}
	}

	void NackGenerator::UpdateTimer()
	{
		if (!this->nackList.empty())
		{
			this->timer->Start(TimerIntervalMs, 0u);
		}
		else
		{
			this->timer->Stop();
		}
	}
} // namespace RTC
