// Wraps WebRTC's send-side congestion controller and pacer for one transport and turns their
// target rate into bitrate events for a listener. The controller, its padding generator and its
// timer come into being on the first TransportConnected and last until destruction; before that,
// packets and most feedback are dropped quietly. Sent packets and RTCP go in, and the controller
// answers through OnTargetTransferRate, which stores the available bitrate and decides whether to
// notify. In the other direction, the desired bitrate and the configured limits meet in
// ApplyBitrateUpdates, which passes them to the controller. A timer that re-arms itself drives
// both controller and pacer.
#define SV_CLASS "RTC::TransportCongestionControlClient"

#include "RTC/TransportCongestionControlClient.hpp"
#include "Logger.hpp"
#include "libwebrtc/rtc_base/numerics/safe_conversions.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace RTC
{
	namespace
	{
		constexpr uint32_t MinBitrate{ 30000u };
		constexpr float MaxPaddingBitrateFactor{ 0.85f };
		constexpr uint64_t AvailableBitrateEventInterval{ 1000u };
	} // namespace

	// The initial bitrate is raised to at least MinBitrate, so 0 becomes 30000. A
	// maxOutgoingBitrate of 0 means no cap. The factory made here is needed later by
	// InitializeController and StartProcessTimer.
	TransportCongestionControlClient::TransportCongestionControlClient(
	  RTC::TransportCongestionControlClient::Listener* listener,
	  SharedInterface* shared,
	  RTC::BweType bweType,
	  uint32_t initialAvailableBitrate,
	  uint32_t maxOutgoingBitrate,
	  uint32_t minOutgoingBitrate)
	  : listener(listener),
	    shared(shared),
	    bweType(bweType),
	    initialAvailableBitrate(std::max<uint32_t>(initialAvailableBitrate, MinBitrate)),
	    maxOutgoingBitrate(maxOutgoingBitrate),
	    minOutgoingBitrate(minOutgoingBitrate),
	    desiredBitrateTrend(0.05f)
	{
		webrtc::GoogCcFactoryConfig config;

		// Transport-wide feedback is the only input that moves the estimate.
		config.feedback_only = true;

		this->controllerFactory = new webrtc::GoogCcNetworkControllerFactory(std::move(config));
	}

	TransportCongestionControlClient::~TransportCongestionControlClient()
	{
		delete this->controllerFactory;
		this->controllerFactory = nullptr;

		DestroyController();
	}

	void TransportCongestionControlClient::InitializeController()
	{
		SV_ASSERT(this->rtpTransportControllerSend == nullptr, "transport controller already initialized");

		webrtc::BitrateConstraints bitrateConfig;

		// No real limits yet: in WebRTC a maximum of -1 means unbounded. ApplyBitrateUpdates
		// supplies the working limits once the controller exists.
		bitrateConfig.min_bitrate_bps   = 0;
		bitrateConfig.start_bitrate_bps = static_cast<int>(this->initialAvailableBitrate);
		bitrateConfig.max_bitrate_bps   = -1;

		this->rtpTransportControllerSend = new webrtc::RtpTransportControllerSend(
		  this, nullptr, this->controllerFactory, bitrateConfig, [this] { return this->shared->GetTimeMsInt64(); });

		this->rtpTransportControllerSend->RegisterTargetTransferRateObserver(this);

		this->probationGenerator = new RTC::RTP::ProbationGenerator();

		this->rtpTransportControllerSend->EnablePeriodicAlrProbing(true);

		this->processTimer = this->shared->CreateTimer(this);

		// Has to come last, as it uses both the controller and the timer created above.
		StartProcessTimer();
	}

	void TransportCongestionControlClient::StartProcessTimer()
	{
		// The earlier of the two deadlines wins: an interval of 25 ms with the pacer due in 10 ms
		// gives 10, and a pacer already late at -3 gives 1. The timer is armed for one shot, and
		// OnTimer calls this again after processing.
		const int64_t intervalMs = this->controllerFactory->GetProcessInterval().ms();
		const int64_t pacerMs    = this->rtpTransportControllerSend->packet_sender()->TimeUntilNextProcess();

		// Never 0 ms: while the pacer is congested a due probe stays due, and a
		// timer re-armed at 0 ms would spin the loop until feedback arrives.
		this->processTimer->Start(static_cast<uint64_t>(std::max<int64_t>(1, std::min(intervalMs, pacerMs))), 0u);
	}

	// The controller goes before the generator, since its pacer asks this object for padding.
	// Members that were never created are null, which delete accepts, and resetting them keeps the
	// null checks elsewhere valid.
	void TransportCongestionControlClient::DestroyController()
	{
		delete this->rtpTransportControllerSend;
		this->rtpTransportControllerSend = nullptr;

		delete this->probationGenerator;
		this->probationGenerator = nullptr;

		delete this->processTimer;
		this->processTimer = nullptr;
	}

	// Can be called again after a disconnection: the existing controller is kept, with what it has
	// learned, and just told that the network is back.
	void TransportCongestionControlClient::TransportConnected()
	{
		if (!this->rtpTransportControllerSend)
		{
			InitializeController();
		}

		this->rtpTransportControllerSend->OnNetworkAvailability(true);
	}

	// Clears what the consumers wanted, even without a controller, so that the next
	// ApplyBitrateUpdates starts from the initial bitrate. The controller stays alive with its
	// network marked as down.
	void TransportCongestionControlClient::TransportDisconnected()
	{
		this->bitrates.desiredBitrate          = 0u;
		this->bitrates.effectiveDesiredBitrate = 0u;

		this->desiredBitrateTrend.ForceUpdate(0u, this->shared->GetTimeMs());

		if (this->rtpTransportControllerSend)
		{
			this->rtpTransportControllerSend->OnNetworkAvailability(false);
		}
	}

	void TransportCongestionControlClient::InsertPacket(webrtc::RtpPacketSendInfo& packetInfo)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		// The pacer is given just the size; the controller gets the full record, whose transport
		// sequence number PacketSent uses later to report the same packet as sent.
		this->rtpTransportControllerSend->packet_sender()->InsertPacket(packetInfo.length);
		this->rtpTransportControllerSend->OnAddPacket(packetInfo);
	}

	webrtc::PacedPacketInfo TransportCongestionControlClient::GetPacingInfo()
	{
		if (!this->rtpTransportControllerSend)
		{
			return {};
		}

		return this->rtpTransportControllerSend->packet_sender()->GetPacingInfo();
	}

	void TransportCongestionControlClient::PacketSent(const webrtc::RtpPacketSendInfo& packetInfo, int64_t nowMs)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		const rtc::SentPacket sentPacket(packetInfo.transport_sequence_number, nowMs);

		this->rtpTransportControllerSend->OnSentPacket(sentPacket, packetInfo.length);
	}

	void TransportCongestionControlClient::ReceiveEstimatedBitrate(uint32_t bitrate)
	{
		if (!this->rtpTransportControllerSend)
		{
			return;
		}

		this->rtpTransportControllerSend->OnReceivedEstimatedBitrate(bitrate);
	}

	void TransportCongestionControlClient::ReceiveRtcpReceiverReport(
	  RTC::RTCP::ReceiverReportPacket* packet, float rtt, int64_t nowMs)
	{
		webrtc::ReportBlockList reportBlockList;

		for (auto it = packet->Begin(); it != packet->End(); ++it)
		{
			auto* report = *it;
			webrtc::RTCPReportBlock block;

			// The sender SSRC belongs to the whole packet and is repeated in each block, while
			// source_ssrc names the stream being reported on.
			block.sender_ssrc                      = packet->GetSsrc();
			block.source_ssrc                      = report->GetSsrc();
			block.fraction_lost                    = report->GetFractionLost();
			block.packets_lost                     = report->GetTotalLost();
			block.extended_highest_sequence_number = report->GetLastSeq();
			block.jitter                           = report->GetJitter();
			block.last_sender_report_timestamp     = report->GetLastSenderReport();
			block.delay_since_last_sender_report   = report->GetDelaySinceLastSenderReport();

			reportBlockList.push_back(block);
		}

		if (this->rtpTransportControllerSend)
		{
			// A remote figure: saturated into the integer range.
			const int64_t rttMs = webrtc::SaturatedCast<int64_t>(static_cast<double>(rtt));

			this->rtpTransportControllerSend->OnReceivedRtcpReceiverReport(reportBlockList, rttMs, nowMs);
		}
	}

	void TransportCongestionControlClient::ReceiveRtcpTransportFeedback(
	  const RTC::RTCP::FeedbackRtpTransportPacket* feedback)
	{
		// Recorded before the controller check, so GetPacketLoss also covers feedback that arrives
		// while there is no controller.
		this->packetLossHistory.Add(*feedback);

		if (this->rtpTransportControllerSend)
		{
			this->rtpTransportControllerSend->OnTransportFeedback(*feedback);
		}
	}

	// The trend has to be updated first, because both effectiveDesiredBitrate and
	// ApplyBitrateUpdates read its value and not the raw figure.
	void TransportCongestionControlClient::SetDesiredBitrate(uint32_t desiredBitrate, bool force)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();

		if (force)
		{
			this->desiredBitrateTrend.ForceUpdate(desiredBitrate, nowMs);
		}
		else
		{
			this->desiredBitrateTrend.Update(desiredBitrate, nowMs);
		}

		this->bitrates.desiredBitrate          = desiredBitrate;
		this->bitrates.effectiveDesiredBitrate = this->desiredBitrateTrend.GetValue();
		this->bitrates.minBitrate              = std::max<uint32_t>(this->minOutgoingBitrate, MinBitrate);
		// An estimate still at 0 or below the floor gives a start rate of MinBitrate.
		this->bitrates.startBitrate            = std::max<uint32_t>(MinBitrate, this->bitrates.availableBitrate);

		ApplyBitrateUpdates();
	}

	void TransportCongestionControlClient::SetMaxOutgoingBitrate(uint32_t maxBitrate)
	{
		this->maxOutgoingBitrate = maxBitrate;

		ApplyBitrateUpdates();

		// Lowers the stored estimate at once, without waiting for the controller: 2000000
		// available under a new cap of 800000 reads as 800000 straight away. Raising the cap, or
		// removing it with 0, leaves the estimate alone.
		if (this->maxOutgoingBitrate > 0u)
		{
			this->bitrates.availableBitrate =
			  std::min<uint32_t>(this->maxOutgoingBitrate, this->bitrates.availableBitrate);
		}
	}

	void TransportCongestionControlClient::SetMinOutgoingBitrate(uint32_t minBitrate)
	{
		this->minOutgoingBitrate = minBitrate;

		ApplyBitrateUpdates();
	}

	// Derives the maximum, padding and minimum bitrates and pushes them to the controller. Without
	// a controller the figures are still stored.
	void TransportCongestionControlClient::ApplyBitrateUpdates()
	{
		const auto currentMaxBitrate = this->bitrates.maxBitrate;
		uint32_t newMaxBitrate{ 0u };

		if (this->desiredBitrateTrend.GetValue() > 0u)
		{
			// Room above what the consumers want, within 10 % of which the
			// maximum stays put.
			const float desired = static_cast<float>(this->desiredBitrateTrend.GetValue()) * 1.35f;
			const auto candidate = static_cast<float>(
			  std::max<uint32_t>(this->initialAvailableBitrate, webrtc::SaturatedCast<uint32_t>(desired)));

			// Keeps small changes in demand from moving the limit. A trend of 1000000 gives a
			// candidate of about 1350000 if the initial bitrate is lower; a current maximum
			// between roughly 1215000 and 1485000 is kept, and one outside that band is replaced
			// by the candidate.
			if (
			  candidate - 0.1f * candidate < static_cast<float>(currentMaxBitrate) &&
			  static_cast<float>(currentMaxBitrate) < candidate + 0.1f * candidate)
			{
				newMaxBitrate = currentMaxBitrate;
			}
			else
			{
				newMaxBitrate = webrtc::SaturatedCast<uint32_t>(static_cast<double>(candidate));
			}
		}
		else
		{
			newMaxBitrate = this->initialAvailableBitrate;
		}

		// Applied after the band check, so a maximum kept from before also obeys a newly lowered
		// cap.
		if (this->maxOutgoingBitrate > 0u)
		{
			newMaxBitrate = std::min<uint32_t>(this->maxOutgoingBitrate, newMaxBitrate);
		}

		if (newMaxBitrate != currentMaxBitrate)
		{
			// Padding follows the maximum: 1350000 allows about 1147500 of padding.
			this->bitrates.maxPaddingBitrate =
			  webrtc::SaturatedCast<uint32_t>(static_cast<double>(static_cast<float>(newMaxBitrate) * MaxPaddingBitrateFactor));
			this->bitrates.maxBitrate = newMaxBitrate;
		}

		this->bitrates.minBitrate = std::max<uint32_t>(this->minOutgoingBitrate, MinBitrate);

		if (this->rtpTransportControllerSend)
		{
			// These parameters are int, so a maximum of 3000000000 is passed as 2147483647. The
			// constraints below take the full value.
			this->rtpTransportControllerSend->SetAllocatedSendBitrateLimits(
			  static_cast<int>(this->bitrates.minBitrate),
			  static_cast<int>(this->bitrates.maxPaddingBitrate),
			  static_cast<int>(std::min<uint32_t>(this->bitrates.maxBitrate, INT32_MAX)));

			webrtc::TargetRateConstraints constraints;

			constraints.at_time       = webrtc::Timestamp::Millis(this->shared->GetTimeMsInt64());
			constraints.min_data_rate = webrtc::DataRate::BitsPerSec(this->bitrates.minBitrate);
			constraints.max_data_rate = webrtc::DataRate::BitsPerSec(this->bitrates.maxBitrate);
			constraints.starting_rate = webrtc::DataRate::BitsPerSec(this->bitrates.startBitrate);

			this->rtpTransportControllerSend->SetClientBitratePreferences(constraints);
		}
	}

	uint32_t TransportCongestionControlClient::GetAvailableBitrate() const
	{
		return this->bitrates.availableBitrate;
	}

	double TransportCongestionControlClient::GetPacketLoss() const
	{
		return this->packetLossHistory.GetPacketLoss();
	}

	void TransportCongestionControlClient::RescheduleNextAvailableBitrateEvent()
	{
		this->lastAvailableBitrateEventAtMs = this->shared->GetTimeMs();
	}

	// Notifies on the first event after the time has been recorded, then once the interval has
	// passed, or earlier on a sharp change. The comparison is with the estimate just before this
	// update, not the last one emitted: from 1000000, 740000 or 1600000 notifies at once, while
	// 750000 and 1500000 wait for the interval. Slow drift is therefore reported by the interval
	// alone.
	void TransportCongestionControlClient::MayEmitAvailableBitrateEvent(uint32_t previousAvailableBitrate)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		bool notify{ false };

		// The very first call only records the time.
		if (this->lastAvailableBitrateEventAtMs == 0u)
		{
			this->lastAvailableBitrateEventAtMs = nowMs;

			return;
		}

		if (!this->availableBitrateEmitted)
		{
			this->availableBitrateEmitted = true;
			notify                        = true;
		}
		else if (nowMs - this->lastAvailableBitrateEventAtMs >= AvailableBitrateEventInterval)
		{
			notify = true;
		}
		else if (
		  static_cast<double>(this->bitrates.availableBitrate) < 0.75 * static_cast<double>(previousAvailableBitrate))
		{
			SV_DEBUG_TAG(
			  bwe,
			  "high BWE value decrease detected, notifying the listener [now:%u, before:%u]",
			  this->bitrates.availableBitrate,
			  previousAvailableBitrate);

			notify = true;
		}
		else if (
		  static_cast<double>(this->bitrates.availableBitrate) > 1.5 * static_cast<double>(previousAvailableBitrate))
		{
			SV_DEBUG_TAG(
			  bwe,
			  "high BWE value increase detected, notifying the listener [now:%u, before:%u]",
			  this->bitrates.availableBitrate,
			  previousAvailableBitrate);

			notify = true;
		}

		if (notify)
		{
			// Set before the call, because the listener comes back into this object to read the
			// bitrate, restart the interval and set the desired bitrate.
			this->lastAvailableBitrateEventAtMs = nowMs;

			this->listener->OnTransportCongestionControlClientBitrates(this, this->bitrates);
		}
	}

	void TransportCongestionControlClient::OnTargetTransferRate(webrtc::TargetTransferRate targetTransferRate)
	{
		// The controller repeats its rate (the start rate while it is being set
		// up, the cap once the estimate reached it): once something was emitted,
		// a repeat of the last value says nothing new. The comparison is with
		// the last value and not with the start rate: the cap equals the start
		// rate whenever little is desired, and an estimate climbing back to it
		// after congestion must still be taken.
		if (
		  this->availableBitrateEmitted &&
		  targetTransferRate.target_rate.bps() == static_cast<int64_t>(this->bitrates.availableBitrate))
		{
			return;
		}

		// Has to be saved before the overwrite below, as the sharp-change test needs both values.
		const auto previousAvailableBitrate = this->bitrates.availableBitrate;
		const int64_t targetBps             = targetTransferRate.target_rate.bps();

		// The target is a signed 64-bit number: a negative one becomes 0 and 5000000000 becomes
		// 4294967295 instead of wrapping.
		this->bitrates.availableBitrate = static_cast<uint32_t>(
		  std::clamp<int64_t>(targetBps, 0, std::numeric_limits<uint32_t>::max()));

		MayEmitAvailableBitrateEvent(previousAvailableBitrate);
	}

	void TransportCongestionControlClient::SendPacket(
	  RTC::RTP::Packet* packet, const webrtc::PacedPacketInfo& pacingInfo)
	{
		this->listener->OnTransportCongestionControlClientSendRtpPacket(this, packet, pacingInfo);
	}

	RTC::RTP::Packet* TransportCongestionControlClient::GeneratePadding(size_t size)
	{
		// The generator exists from InitializeController on, so asking for padding before the
		// first connection trips this assertion.
		SV_ASSERT(this->probationGenerator, "probation generator not initialized");

		return this->probationGenerator->GetNextPacket(size);
	}

	void TransportCongestionControlClient::OnTimer(TimerHandleInterface* timer)
	{
		if (timer != this->processTimer)
		{
			return;
		}

		// The controller runs before the pacer, so the pacer works with the controller's latest
		// decisions, and the timer is re-armed from the state both leave behind.
		this->rtpTransportControllerSend->Process();
		this->rtpTransportControllerSend->packet_sender()->Process();

		StartProcessTimer();

		// Passing the current value as the previous one rules out the sharp-change cases, so the
		// timer can only trigger the first event or the periodic one. This keeps events coming
		// while the target rate does not change.
		MayEmitAvailableBitrateEvent(this->bitrates.availableBitrate);
	}
} // namespace RTC
