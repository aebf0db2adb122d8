// Turns packet feedback into a bitrate driven by changes in delay. For each received packet of a
// report, the send and receive times pass through the inter-arrival grouper to the delay detector;
// once the report is replayed, the detector's state, the acknowledged rate and a possible probe
// result decide how the AIMD controller moves. Grouper and detector are thrown away after a
// silence, while the rate controller lives as long as the object and so keeps its estimate.
#define SV_CLASS "webrtc::DelayBasedBwe"

#include "libwebrtc/modules/congestion_controller/goog_cc/delay_based_bwe.hpp"
#include "Logger.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/trendline_estimator.hpp"

namespace webrtc
{
	namespace
	{
		// Compared with the gap between feedback times, not between the send or receive times of
		// packets.
		constexpr TimeDelta StreamTimeOut{ TimeDelta::Seconds(2) };
		constexpr int AbsSendTimeFraction{ 18 };
		constexpr int AbsSendTimeInterArrivalUpshift{ 8 };
		// 18 + 8 = 26 fractional bits. 5u << 26 is 335544320, which still fits in 32 bits, and
		// makes a group 335544 ticks long.
		constexpr int InterArrivalShift{ AbsSendTimeFraction + AbsSendTimeInterArrivalUpshift };
		// 5 ms in ticks of 2^-26 s.
		constexpr uint32_t TimestampGroupTicks{ (5u << InterArrivalShift) / 1000u };
		constexpr double TimestampToMs{ 1000.0 / static_cast<double>(1 << InterArrivalShift) };
	} // namespace

	DelayBasedBwe::DelayBasedBwe(
	  const WebRtcKeyValueConfig* keyValueConfig, NetworkStatePredictor* networkStatePredictor)
	  : key_value_config_(keyValueConfig),
	    network_state_predictor_(networkStatePredictor),
	    delay_detector_(new TrendlineEstimator(networkStatePredictor)),
	    rate_control_(keyValueConfig, /*sendSide*/ true),
	    alr_limited_backoff_enabled_(
	      keyValueConfig->IsEnabled("WebRTC-Bwe-AlrLimitedBackoff"))
	{
	}

	DelayBasedBwe::Result DelayBasedBwe::IncomingPacketFeedbackVector(
	  const TransportPacketsFeedback& msg,
	  std::optional<DataRate> ackedBitrate,
	  std::optional<DataRate> probeBitrate,
	  std::optional<NetworkStateEstimate> networkEstimate,
	  bool inAlr)
	{
		const auto packetFeedbackVector = msg.SortedByReceiveTime();

		// A report without any received packet says nothing about delay.
		if (packetFeedbackVector.empty())
		{
			return Result();
		}

		bool recoveredFromOveruse{ false };
		BandwidthUsage prevDetectorState = this->delay_detector_->State();

		for (const auto& packetFeedback : packetFeedbackVector)
		{
			IncomingPacketFeedback(packetFeedback, msg.feedback_time);

			// Checked after each packet, since a later packet of the same report may move the
			// detector on and hide the change from underusing to normal.
			if (
			  prevDetectorState == BandwidthUsage::kBwUnderusing &&
			  this->delay_detector_->State() == BandwidthUsage::kBwNormal)
			{
				recoveredFromOveruse = true;
			}

			prevDetectorState = this->delay_detector_->State();
		}

		this->rate_control_.SetInApplicationLimitedRegion(inAlr);
		this->rate_control_.SetNetworkStateEstimate(networkEstimate);

		return MaybeUpdateEstimate(
		  ackedBitrate, probeBitrate, networkEstimate, recoveredFromOveruse, inAlr, msg.feedback_time);
	}

	void DelayBasedBwe::IncomingPacketFeedback(const PacketResult& packetFeedback, Timestamp atTime)
	{
		// Fresh grouper and detector on the first packet and after a silence.
		if (this->last_seen_packet_.IsInfinite() || atTime - this->last_seen_packet_ > StreamTimeOut)
		{
			// The grouper does not exist before the first packet, so this has to run ahead of
			// ComputeDeltas. The packets of one report share atTime, so a reset can happen only at
			// the first of them.
			this->inter_arrival_ = std::make_unique<InterArrival>(TimestampGroupTicks, TimestampToMs, true);
			this->delay_detector_ = std::make_unique<TrendlineEstimator>(this->network_state_predictor_);
		}

		this->last_seen_packet_ = atTime;

		// The send time as the 24-bit abs-send-time of 6.18 fixed point,
		// shifted up to 32 bits so that the inter-arrival arithmetic wraps
		// safely. Done unsigned: the wrap is the point.
		const auto sendTimeMs = static_cast<uint64_t>(packetFeedback.sent_packet.send_time.ms());
		// 1000 ms gives (262144000 + 500) / 1000 = 262144, which is 1 s in units of 2^-18 s. The
		// mask makes the value wrap every 64 s.
		const uint32_t sendTime24bits =
		  static_cast<uint32_t>(((sendTimeMs << AbsSendTimeFraction) + 500u) / 1000u) & 0x00FFFFFFu;
		const uint32_t timestamp = sendTime24bits << AbsSendTimeInterArrivalUpshift;
		uint32_t tsDelta{ 0u };
		int64_t tDelta{ 0 };
		int sizeDelta{ 0 };
		const bool calculatedDeltas = this->inter_arrival_->ComputeDeltas(
		  timestamp,
		  packetFeedback.receive_time.ms(),
		  atTime.ms(),
		  static_cast<size_t>(packetFeedback.sent_packet.size.bytes()),
		  &tsDelta,
		  &tDelta,
		  &sizeDelta);
		// Ticks back to milliseconds: a tsDelta of 335544 gives just under 5 ms.
		const double tsDeltaMs = TimestampToMs * static_cast<double>(tsDelta);

		this->delay_detector_->Update(
		  static_cast<double>(tDelta),
		  tsDeltaMs,
		  packetFeedback.sent_packet.send_time.ms(),
		  packetFeedback.receive_time.ms(),
		  calculatedDeltas);
	}

	// Feeds an overuse signal straight to the rate controller; the detector's state and
	// prev_bitrate_ stay untouched.
	DataRate DelayBasedBwe::TriggerOveruse(Timestamp atTime, std::optional<DataRate> linkCapacity)
	{
		const RateControlInput input(BandwidthUsage::kBwOverusing, linkCapacity);

		return this->rate_control_.Update(&input, atTime);
	}

	// While the detector reports overuse, probeBitrate is not looked at and a reduction waits
	// until the controller says it is time for one. Otherwise a probe result takes precedence over
	// the acknowledged rate. Callers must check updated before they use target_bitrate, which
	// starts at zero.
	DelayBasedBwe::Result DelayBasedBwe::MaybeUpdateEstimate(
	  std::optional<DataRate> ackedBitrate,
	  std::optional<DataRate> probeBitrate,
	  std::optional<NetworkStateEstimate> /*stateEstimate*/,
	  bool recoveredFromOveruse,
	  bool inAlr,
	  Timestamp atTime)
	{
		Result result;

		if (this->delay_detector_->State() == BandwidthUsage::kBwOverusing)
		{
			if (inAlr && this->alr_limited_backoff_enabled_)
			{
				// In ALR the acknowledged rate is what the application sent, not
				// what the path carries: back off from the previous target.
				if (this->rate_control_.TimeToReduceFurther(atTime, this->prev_bitrate_))
				{
					result.updated        = UpdateEstimate(atTime, this->prev_bitrate_, &result.target_bitrate);
					result.backoff_in_alr = true;
				}
			}
			else if (ackedBitrate)
			{
				if (this->rate_control_.TimeToReduceFurther(atTime, *ackedBitrate))
				{
					result.updated = UpdateEstimate(atTime, ackedBitrate, &result.target_bitrate);
				}
			}
			else if (!ackedBitrate && this->rate_control_.ValidEstimate() && this->rate_control_.InitialTimeToReduceFurther(atTime))
			{
				// Overusing before there is an acknowledged rate: halve the
				// estimate to give the feedback a chance to come.
				this->rate_control_.SetEstimate(this->rate_control_.LatestEstimate() / 2, atTime);
				// The target is read back from the controller, so that the result carries the
				// value it now holds.
				result.updated        = true;
				result.probe          = false;
				result.target_bitrate = this->rate_control_.LatestEstimate();
			}
		}
		else
		{
			if (probeBitrate)
			{
				// The probe result replaces the estimate outright instead of passing through
				// UpdateEstimate as an acknowledged rate.
				result.probe          = true;
				result.updated        = true;
				result.target_bitrate = *probeBitrate;
				this->rate_control_.SetEstimate(*probeBitrate, atTime);
			}
			else
			{
				result.updated = UpdateEstimate(atTime, ackedBitrate, &result.target_bitrate);
				result.recovered_from_overuse = recoveredFromOveruse;
			}
		}

		const BandwidthUsage detectorState = this->delay_detector_->State();

		// prev_bitrate_ is the base for the next back-off in ALR. A change of detector state alone
		// also gets here, and then the old bitrate is kept because the result brings no new one.
		if ((result.updated && this->prev_bitrate_ != result.target_bitrate) || detectorState != this->prev_state_)
		{
			const DataRate bitrate = result.updated ? result.target_bitrate : this->prev_bitrate_;

			this->prev_bitrate_ = bitrate;
			this->prev_state_   = detectorState;
		}

		return result;
	}

	// Writes targetRate even when it returns false; the return value tells whether the controller
	// has a valid estimate yet.
	bool DelayBasedBwe::UpdateEstimate(Timestamp atTime, std::optional<DataRate> ackedBitrate, DataRate* targetRate)
	{
		const RateControlInput input(this->delay_detector_->State(), ackedBitrate);

		*targetRate = this->rate_control_.Update(&input, atTime);

		return this->rate_control_.ValidEstimate();
	}

	void DelayBasedBwe::OnRttUpdate(TimeDelta avgRtt)
	{
		this->rate_control_.SetRtt(avgRtt);
	}

	// On failure both outputs stay untouched. On success the previous content of ssrcs is replaced
	// by the single entry 0.
	bool DelayBasedBwe::LatestEstimate(std::vector<uint32_t>* ssrcs, DataRate* bitrate) const
	{
		if (!ssrcs)
		{
			SV_ERROR("ssrcs must be != null");

			return false;
		}
		if (!bitrate)
		{
			SV_ERROR("bitrate must be != null");

			return false;
		}
		if (!this->rate_control_.ValidEstimate())
		{
			return false;
		}

		*ssrcs   = { 0u };
		*bitrate = this->rate_control_.LatestEstimate();

		return true;
	}

	void DelayBasedBwe::SetStartBitrate(DataRate startBitrate)
	{
		this->rate_control_.SetStartBitrate(startBitrate);
	}

	void DelayBasedBwe::SetMinBitrate(DataRate minBitrate)
	{
		this->rate_control_.SetMinBitrate(minBitrate);
	}

	TimeDelta DelayBasedBwe::GetExpectedBwePeriod() const
	{
		return this->rate_control_.GetExpectedBandwidthPeriod();
	}

	// Overrides the value that the constructor read from the field trial.
	void DelayBasedBwe::SetAlrLimitedBackoffExperiment(bool enabled)
	{
		this->alr_limited_backoff_enabled_ = enabled;
	}
} // namespace webrtc
