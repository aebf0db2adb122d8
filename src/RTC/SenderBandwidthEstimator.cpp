// Estimates the available bitrate by comparing how fast packets left with how fast they arrived.
// Sent packets are remembered by unwrapped sequence number; transport feedback then looks them up
// and adds their sizes and times to one of two batches, probation or regular. A probation batch
// lives for a single feedback, while the regular one grows across feedbacks until it is large and
// old enough, or too old. A finished batch may move the estimate, which is then reported to the
// listener.
#define SV_CLASS "RTC::SenderBandwidthEstimator"

#include "RTC/SenderBandwidthEstimator.hpp"
#include "Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace
	{
		// With a newest key of 5000, keys below 3001 are erased, which leaves at most 2000
		// entries.
		constexpr uint16_t SentInfosWindow{ 1999u };
		constexpr uint64_t ResultWindowMs{ 1000u };
		constexpr uint64_t MinEstimationIntervalMs{ 100u };
		constexpr size_t MinPacketsForEstimation{ 20u };
		constexpr double MinRatio{ 0.75 };
		constexpr double MaxRatio{ 1.25 };
	} // namespace

	void SenderBandwidthEstimator::CummulativeResult::AddPacket(size_t size, int64_t sentAtMs, int64_t receivedAtMs)
	{
		// The first packet seeds the four times, because the zero defaults would otherwise win
		// every minimum below.
		if (this->numPackets == 0u)
		{
			this->firstPacketSentAtMs     = sentAtMs;
			this->firstPacketReceivedAtMs = receivedAtMs;
			this->lastPacketSentAtMs      = sentAtMs;
			this->lastPacketReceivedAtMs  = receivedAtMs;
		}
		else
		{
			this->firstPacketSentAtMs     = std::min(this->firstPacketSentAtMs, sentAtMs);
			this->firstPacketReceivedAtMs = std::min(this->firstPacketReceivedAtMs, receivedAtMs);
			this->lastPacketSentAtMs      = std::max(this->lastPacketSentAtMs, sentAtMs);
			this->lastPacketReceivedAtMs  = std::max(this->lastPacketReceivedAtMs, receivedAtMs);
		}

		this->numPackets++;
		this->totalSize += size;
	}

	void SenderBandwidthEstimator::CummulativeResult::Reset()
	{
		*this = CummulativeResult();
	}

	uint32_t SenderBandwidthEstimator::CummulativeResult::GetSendBitrate() const
	{
		const int64_t sendIntervalMs = this->lastPacketSentAtMs - this->firstPacketSentAtMs;

		// Packets sent within the same millisecond count as spread over 1 ms, which avoids
		// dividing by zero.
		if (sendIntervalMs <= 0)
		{
			return static_cast<uint32_t>(this->totalSize * 8000u);
		}

		// Bytes per millisecond times 8000 gives bits per second: 30000 bytes over 100 ms make
		// 300, hence 2400000.
		return static_cast<uint32_t>(this->totalSize / static_cast<size_t>(sendIntervalMs) * 8000u);
	}

	uint32_t SenderBandwidthEstimator::CummulativeResult::GetReceiveBitrate() const
	{
		const int64_t recvIntervalMs =
		  std::max<int64_t>(1, this->lastPacketReceivedAtMs - this->firstPacketReceivedAtMs);

		return static_cast<uint32_t>(this->totalSize / static_cast<size_t>(recvIntervalMs) * 8000u);
	}

	SenderBandwidthEstimator::SenderBandwidthEstimator(
	  RTC::SenderBandwidthEstimator::Listener* listener, SharedInterface* shared, uint32_t initialAvailableBitrate)
	  : listener(listener),
	    shared(shared),
	    initialAvailableBitrate(initialAvailableBitrate),
	    sendTransmission(1000u, 8000.0f, 100u),
	    sendTransmissionTrend(0.15f)
	{
	}

	void SenderBandwidthEstimator::TransportConnected()
	{
		this->availableBitrate              = this->initialAvailableBitrate;
		this->lastAvailableBitrateEventAtMs = this->shared->GetTimeMs();
	}

	void SenderBandwidthEstimator::TransportDisconnected()
	{
		this->availableBitrate = 0u;
		this->sentInfos.clear();
		this->cummulativeResult.Reset();
	}

	void SenderBandwidthEstimator::RtpPacketSent(const SentInfo& sentInfo)
	{
		// Unwrapping keeps the map in sending order when the 16-bit number wraps from 65535 to 0,
		// which the range erase below relies on.
		const int64_t key = this->wideSeqUnwrapper.Unwrap(sentInfo.wideSeq);

		// Keep about the last 2000 sequence numbers.
		this->sentInfos.erase(this->sentInfos.begin(), this->sentInfos.lower_bound(key - SentInfosWindow));
		this->sentInfos[key] = sentInfo;

		this->sendTransmission.Update(sentInfo.size, sentInfo.sentAtMs);
		this->sendTransmissionTrend.Update(this->sendTransmission.GetRate(sentInfo.sentAtMs), sentInfo.sentAtMs);
	}

	void SenderBandwidthEstimator::ReceiveRtcpTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket* feedback)
	{
		const uint64_t nowMs     = this->shared->GetTimeMs();
		// An empty batch has a first send time of 0, so this equals the current time and the reset
		// below has nothing to lose.
		const uint64_t elapsedMs = nowMs - static_cast<uint64_t>(this->cummulativeResult.firstPacketSentAtMs);

		if (elapsedMs > ResultWindowMs)
		{
			this->cummulativeResult.Reset();
		}

		for (const auto& result : feedback->GetPacketResults())
		{
			if (!result.received)
			{
				continue;
			}

			auto it = this->sentInfos.find(this->wideSeqUnwrapper.UnwrapWithoutUpdate(result.sequenceNumber));

			// The packet was never recorded, or has already left the window, so its size and send
			// time are unknown.
			if (it == this->sentInfos.end())
			{
				continue;
			}

			const auto& sentInfo = it->second;

			if (sentInfo.isProbation)
			{
				this->probationCummulativeResult.AddPacket(
				  sentInfo.size, static_cast<int64_t>(sentInfo.sentAtMs), result.receivedAtMs);
			}
			else
			{
				this->cummulativeResult.AddPacket(
				  sentInfo.size, static_cast<int64_t>(sentInfo.sentAtMs), result.receivedAtMs);
			}
		}

		// A single packet spans no interval, so it gives no rate. Probation packets don't carry
		// over: one in this feedback and one in the next never make an estimate.
		if (this->probationCummulativeResult.numPackets >= 2u)
		{
			EstimateAvailableBitrate(this->probationCummulativeResult);
		}

		this->probationCummulativeResult.Reset();

		// Too few packets leave the batch in place to grow with later feedback; an estimate starts
		// a new one.
		if (elapsedMs >= MinEstimationIntervalMs && this->cummulativeResult.numPackets >= MinPacketsForEstimation)
		{
			EstimateAvailableBitrate(this->cummulativeResult);

			this->cummulativeResult.Reset();
		}
	}

	void SenderBandwidthEstimator::UpdateRtt(float rtt)
	{
		this->rtt = rtt;
	}

	uint32_t SenderBandwidthEstimator::GetAvailableBitrate() const
	{
		return this->availableBitrate;
	}

	void SenderBandwidthEstimator::RescheduleNextAvailableBitrateEvent()
	{
		this->lastAvailableBitrateEventAtMs = this->shared->GetTimeMs();
	}

	void SenderBandwidthEstimator::EstimateAvailableBitrate(CummulativeResult& cummulativeResult)
	{
		const uint32_t previousAvailableBitrate = this->availableBitrate;
		const uint32_t sendBitrate              = cummulativeResult.GetSendBitrate();
		const uint32_t recvBitrate              = cummulativeResult.GetReceiveBitrate();
		const uint32_t bitrate                  = std::min(sendBitrate, recvBitrate);
		// A send bitrate of 0 (nothing per ms) makes no ratio: treated as out
		// of range, so it may only lower the figure.
		const double ratio =
		  sendBitrate == 0u ? 0.0 : static_cast<double>(recvBitrate) / static_cast<double>(sendBitrate);

		// Outside the range the estimate can only fall, inside it can only rise. Sent at 1000000
		// and received at 600000 gives 0.6, so an estimate of 800000 drops to 600000. Received at
		// 900000 gives 0.9, and the same estimate rises to 900000.
		if (ratio < MinRatio || ratio > MaxRatio)
		{
			if (bitrate < this->availableBitrate)
			{
				this->availableBitrate = bitrate;
			}
		}
		else if (bitrate > this->availableBitrate)
		{
			this->availableBitrate = bitrate;
		}

		// Called even when the estimate did not change, so the listener has to compare the two
		// values itself.
		this->listener->OnSenderBandwidthEstimatorAvailableBitrate(
		  this, this->availableBitrate, previousAvailableBitrate);
	}
} // namespace RTC
