// Computes the send bitrate target from loss reports, round-trip times and the limits set by the
// receiver, the delay-based estimate and the configuration. UpdatePacketsLost gathers reports and
// calls UpdateEstimate once enough packets are covered. UpdateEstimate tries the RTT back-off
// first, then the start-phase jump, then the loss rules or the feedback timeout. Each new target
// passes through CapBitrateToThresholds, which applies the limits and stores it. RttBasedBackoff
// supplies the RTT used for the back-off, and LinkCapacityTracker keeps a smoothed capacity beside
// the target without influencing it.
#define SV_CLASS "webrtc::SendSideBandwidthEstimation"

#include "libwebrtc/modules/congestion_controller/goog_cc/send_side_bandwidth_estimation.hpp"
#include "Logger.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/bwe_defines.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace webrtc
{
	namespace
	{
		// Length of the target history whose minimum the ramp-up builds on.
		constexpr TimeDelta BweIncreaseInterval{ TimeDelta::Millis(1000) };
		constexpr TimeDelta BweDecreaseInterval{ TimeDelta::Millis(300) };
		constexpr TimeDelta StartPhase{ TimeDelta::Millis(2000) };
		// Keeps the loss fraction from being too coarse: one loss in 20 packets already gives
		// 12/256, or 4.7 %.
		constexpr int LimitNumPackets{ 20 };
		constexpr DataRate DefaultMaxBitrate{ DataRate::BitsPerSec(1000000000) };
		constexpr TimeDelta LowBitrateLogPeriod{ TimeDelta::Millis(10000) };
		// Older loss reports no longer raise or cut the rate. From then until FeedbackTimeout the
		// target is held.
		constexpr TimeDelta LossReportRecentWindow{ TimeDelta::Millis(6000) };
		constexpr TimeDelta FeedbackTimeout{ TimeDelta::Millis(15000) };
		constexpr TimeDelta TimeoutInterval{ TimeDelta::Millis(1000) };
		// Compared with the loss fraction in 1/256 steps, so values up to 5 count as low loss and
		// values from 26 as high loss.
		constexpr float DefaultLowLossThreshold{ 0.02f };
		constexpr float DefaultHighLossThreshold{ 0.1f };
		// Zero means that loss counts at every bitrate.
		constexpr DataRate DefaultBitrateThreshold{ DataRate::Zero() };

		// Reads "Enabled-%f,%f,%u" from the loss-experiment trial: the low and
		// high loss thresholds and a bitrate threshold in kbps.
		bool ReadBweLossExperimentParameters(
		  float* lowLossThreshold, float* highLossThreshold, uint32_t* bitrateThresholdKbps)
		{
			const std::string experimentString = field_trial::FindFullName("WebRTC-BweLossExperiment");
			unsigned int threshold{ 0u };
			const int parsedValues = std::sscanf(
			  experimentString.c_str(), "Enabled-%f,%f,%u", lowLossThreshold, highLossThreshold, &threshold);

			if (parsedValues == 3)
			{
				*bitrateThresholdKbps = threshold;

				return true;
			}

			// A partial match may already have written one or both floats, so all three outputs
			// are set again.
			SV_WARN_TAG(
			  bwe,
			  "Failed to parse parameters for BweLossExperiment experiment from field trial string. Using default");

			*lowLossThreshold     = DefaultLowLossThreshold;
			*highLossThreshold    = DefaultHighLossThreshold;
			*bitrateThresholdKbps = 0u;

			return false;
		}
	} // namespace

	// The tracking rate is the time constant of the upward smoothing in OnRateUpdate.
	LinkCapacityTracker::LinkCapacityTracker() : tracking_rate("rate", TimeDelta::Seconds(10))
	{
		ParseFieldTrial({ &this->tracking_rate }, field_trial::FindFullName("WebRTC-Bwe-LinkCapacity"));
	}

	// Takes a lower value at once and never raises the estimate; rises come slowly through
	// OnRateUpdate.
	void LinkCapacityTracker::OnOveruse(DataRate delayBasedBitrate, Timestamp atTime)
	{
		this->capacity_estimate_bps_ = std::min(this->capacity_estimate_bps_, delayBasedBitrate.bps_double());
		this->last_link_capacity_update_ = atTime;
	}

	// A start rate is only a guess, so it counts until the first measured update and is ignored
	// after that.
	void LinkCapacityTracker::OnStartingRate(DataRate startRate)
	{
		if (this->last_link_capacity_update_.IsInfinite())
		{
			this->capacity_estimate_bps_ = startRate.bps_double();
		}
	}

	void LinkCapacityTracker::OnRateUpdate(DataRate rate, Timestamp atTime)
	{
		// A lower rate may just mean that little was sent, so it leaves the estimate alone.
		if (rate.bps_double() > this->capacity_estimate_bps_)
		{
			const TimeDelta delta = atTime - this->last_link_capacity_update_;
			// Zero takes the new rate over unsmoothed, which is what happens on the first update.
			double alpha{ 0.0 };

			if (this->last_link_capacity_update_.IsFinite() && atTime.IsFinite() && delta.IsFinite())
			{
				// One second after the last update, with the default 10 s, alpha is about 0.905.
				// An estimate of 1 Mbps and a rate of 2 Mbps then give about 1.095 Mbps.
				alpha = std::exp(-(delta / this->tracking_rate.Get()));
			}

			this->capacity_estimate_bps_ = alpha * this->capacity_estimate_bps_ + (1 - alpha) * rate.bps_double();
		}

		// Also refreshed by lower rates, so the next rise is weighted by the time since the last
		// call and not since the last change.
		this->last_link_capacity_update_ = atTime;
	}

	void LinkCapacityTracker::OnRttBackoff(DataRate backoffRate, Timestamp atTime)
	{
		this->capacity_estimate_bps_ = std::min(this->capacity_estimate_bps_, backoffRate.bps_double());
		this->last_link_capacity_update_ = atTime;
	}

	DataRate LinkCapacityTracker::estimate() const
	{
		return DataRate::BitsPerSec(this->capacity_estimate_bps_);
	}

	// With the default limit of plus infinity no RTT can exceed it, so the back-off stays off
	// until the trial sets a limit.
	RttBasedBackoff::RttBasedBackoff()
	  : rtt_limit_("limit", TimeDelta::PlusInfinity()),
	    drop_fraction_("fraction", 0.5),
	    drop_interval_("interval", TimeDelta::Millis(300)),
	    persist_on_route_change_("persist"),
	    safe_timeout_("safe_timeout", true),
	    bandwidth_floor_("floor", DataRate::KilobitsPerSec(5))
	{
		ParseFieldTrial(
		  { &this->rtt_limit_,
		    &this->drop_fraction_,
		    &this->drop_interval_,
		    &this->persist_on_route_change_,
		    &this->safe_timeout_,
		    &this->bandwidth_floor_ },
		  field_trial::FindFullName("WebRTC-Bwe-MaxRttLimit"));
	}

	void RttBasedBackoff::OnRouteChange()
	{
		if (!this->persist_on_route_change_)
		{
			// Plus infinity makes the elapsed time in CorrectedRtt minus infinity, so the new
			// route is not charged for a wait on the old one.
			this->last_propagation_rtt_update_ = Timestamp::PlusInfinity();
			this->last_propagation_rtt_        = TimeDelta::Zero();
		}
	}

	void RttBasedBackoff::UpdatePropagationRtt(Timestamp atTime, TimeDelta propagationRtt)
	{
		this->last_propagation_rtt_update_ = atTime;
		this->last_propagation_rtt_        = propagationRtt;
	}

	TimeDelta RttBasedBackoff::CorrectedRtt(Timestamp atTime) const
	{
		const TimeDelta timeSinceRtt = atTime - this->last_propagation_rtt_update_;
		const TimeDelta timeSincePacketSent = atTime - this->last_packet_sent_;

		// Time during which nothing was sent is not counted.
		if (this->safe_timeout_)
		{
			// With an RTT of 100 ms reported 5000 ms ago and the last packet sent 4800 ms ago, 200
			// ms are added and the result is 300 ms. If the report is newer than the last packet
			// the difference is negative, hence the lower bound of zero.
			const TimeDelta timeout = std::max(timeSinceRtt - timeSincePacketSent, TimeDelta::Zero());

			return timeout + this->last_propagation_rtt_;
		}

		// Here the whole time since the last report counts, including pauses in sending.
		return timeSinceRtt + this->last_propagation_rtt_;
	}

	SendSideBandwidthEstimation::SendSideBandwidthEstimation()
	  : min_bitrate_configured_(DataRate::BitsPerSec(congestion_controller::GetMinBitrateBps())),
	    max_bitrate_configured_(DefaultMaxBitrate),
	    in_timeout_experiment_(field_trial::IsEnabled("WebRTC-FeedbackTimeout")),
	    low_loss_threshold_(DefaultLowLossThreshold),
	    high_loss_threshold_(DefaultHighLossThreshold),
	    bitrate_threshold_(DefaultBitrateThreshold)
	{
		if (field_trial::IsEnabled("WebRTC-BweLossExperiment"))
		{
			uint32_t bitrateThresholdKbps{ 0u };

			// On failure both loss thresholds are back at their defaults and the bitrate threshold
			// keeps its initial value.
			if (ReadBweLossExperimentParameters(
			      &this->low_loss_threshold_, &this->high_loss_threshold_, &bitrateThresholdKbps))
			{
				SV_DEBUG_TAG(
				  bwe,
				  "Enabled BweLossExperiment with parameters %f, %f, %d",
				  this->low_loss_threshold_,
				  this->high_loss_threshold_,
				  static_cast<int>(bitrateThresholdKbps));

				this->bitrate_threshold_ = DataRate::KilobitsPerSec(static_cast<int64_t>(bitrateThresholdKbps));
			}
		}
	}

	void SendSideBandwidthEstimation::OnRouteChange()
	{
		this->lost_packets_since_last_loss_update_     = 0;
		this->expected_packets_since_last_loss_update_ = 0;
		// CurrentEstimate still reports at least the minimum bitrate while this is zero.
		this->current_bitrate_                         = DataRate::Zero();
		this->min_bitrate_configured_ = DataRate::BitsPerSec(congestion_controller::GetMinBitrateBps());
		this->max_bitrate_configured_ = DefaultMaxBitrate;
		this->last_low_bitrate_log_   = Timestamp::MinusInfinity();
		this->has_decreased_since_last_fraction_loss_ = false;
		this->last_loss_feedback_                     = Timestamp::MinusInfinity();
		this->last_loss_packet_report_                = Timestamp::MinusInfinity();
		this->last_timeout_                           = Timestamp::MinusInfinity();
		this->last_fraction_loss_                     = 0u;
		this->last_round_trip_time_                   = TimeDelta::Zero();
		// Zero means that the limit is absent, not that nothing may be sent.
		this->receiver_limit_                         = DataRate::Zero();
		this->delay_based_limit_                      = DataRate::Zero();
		this->time_last_decrease_                     = Timestamp::MinusInfinity();
		// Opens a new start phase, so the first estimates on the new route may jump instead of
		// ramping up.
		this->first_report_time_                      = Timestamp::MinusInfinity();

		this->rtt_backoff_.OnRouteChange();
	}

	void SendSideBandwidthEstimation::SetBitrates(
	  std::optional<DataRate> sendBitrate, DataRate minBitrate, DataRate maxBitrate, Timestamp atTime)
	{
		// The bounds come first, because SetSendBitrate caps the new rate with them.
		SetMinMaxBitrate(minBitrate, maxBitrate);

		if (sendBitrate)
		{
			this->link_capacity_.OnStartingRate(*sendBitrate);
			SetSendBitrate(*sendBitrate, atTime);
		}
	}

	// The given rate is a request: the receiver limit, the loss-based estimate and the configured
	// bounds still apply to it.
	void SendSideBandwidthEstimation::SetSendBitrate(DataRate bitrate, Timestamp atTime)
	{
		// Reset to avoid being capped by the previous delay-based estimate.
		this->delay_based_limit_ = DataRate::Zero();

		if (this->loss_based_bandwidth_estimation_.Enabled())
		{
			this->loss_based_bandwidth_estimation_.MaybeReset(bitrate);
		}

		CapBitrateToThresholds(atTime, bitrate);
		// Clear the history so that a loss-based ramp-up starts from here.
		this->min_bitrate_history_.clear();
	}

	void SendSideBandwidthEstimation::SetMinMaxBitrate(DataRate minBitrate, DataRate maxBitrate)
	{
		// The minimum wins over a smaller maximum: a minimum of 50 kbps with a maximum of 30 kbps
		// makes both 50.
		this->min_bitrate_configured_ = std::max(minBitrate, congestion_controller::GetMinBitrate());

		if (maxBitrate > DataRate::Zero() && maxBitrate.IsFinite())
		{
			this->max_bitrate_configured_ = std::max(this->min_bitrate_configured_, maxBitrate);
		}
		else
		{
			this->max_bitrate_configured_ = DefaultMaxBitrate;
		}
	}

	int SendSideBandwidthEstimation::GetMinBitrate() const
	{
		return static_cast<int>(this->min_bitrate_configured_.bps());
	}

	// The loss is a fraction in 1/256 steps, so 26 stands for about 10 %. The RTT is in
	// milliseconds.
	void SendSideBandwidthEstimation::CurrentEstimate(int* bitrate, uint8_t* loss, int64_t* rtt) const
	{
		// The current bitrate never exceeds the configured maximum (at most
		// 1 Gbps, which fits an int).
		*bitrate = std::max<int>(static_cast<int>(this->current_bitrate_.bps()), GetMinBitrate());
		*loss    = this->last_fraction_loss_;
		*rtt     = this->last_round_trip_time_.ms();
	}

	DataRate SendSideBandwidthEstimation::GetEstimatedLinkCapacity() const
	{
		return this->link_capacity_.estimate();
	}

	// A lower limit takes effect immediately. A higher one only makes room, and the target grows
	// into it through UpdateEstimate.
	void SendSideBandwidthEstimation::UpdateReceiverEstimate(Timestamp atTime, DataRate bandwidth)
	{
		this->receiver_limit_ = bandwidth;

		CapBitrateToThresholds(atTime, this->current_bitrate_);
	}

	void SendSideBandwidthEstimation::UpdateDelayBasedEstimate(Timestamp atTime, DataRate bitrate)
	{
		// Needs the old limit, so it runs before the assignment below. A falling limit is taken as
		// overuse, and the capacity sample is the rate that was really acknowledged, not the new
		// limit.
		if (this->acknowledged_rate_ && bitrate < this->delay_based_limit_)
		{
			this->link_capacity_.OnOveruse(*this->acknowledged_rate_, atTime);
		}

		this->delay_based_limit_ = bitrate;

		CapBitrateToThresholds(atTime, this->current_bitrate_);
	}

	// Without a value, CapBitrateToThresholds stops feeding the capacity tracker.
	void SendSideBandwidthEstimation::SetAcknowledgedRate(
	  std::optional<DataRate> acknowledgedRate, Timestamp atTime)
	{
		this->acknowledged_rate_ = acknowledgedRate;

		if (acknowledgedRate && this->loss_based_bandwidth_estimation_.Enabled())
		{
			this->loss_based_bandwidth_estimation_.UpdateAcknowledgedBitrate(*acknowledgedRate, atTime);
		}
	}

	void SendSideBandwidthEstimation::IncomingPacketFeedbackVector(const TransportPacketsFeedback& report)
	{
		if (this->loss_based_bandwidth_estimation_.Enabled())
		{
			this->loss_based_bandwidth_estimation_.UpdateLossStatistics(
			  report.packet_feedbacks, report.feedback_time);
		}
	}

	void SendSideBandwidthEstimation::UpdateReceiverBlock(
	  uint8_t fractionLoss, TimeDelta rtt, int numberOfPackets, Timestamp atTime)
	{
		static constexpr int RoundingConstant{ 128 };
		// The packet count comes from a remote report: compute wide, so that
		// no count overflows the product.
		const auto packetsLost = static_cast<int>(
		  (static_cast<int64_t>(fractionLoss) * numberOfPackets + RoundingConstant) >> 8);

		// Any estimate triggered here still uses the previous RTT, as the new one is stored
		// afterwards.
		UpdatePacketsLost(packetsLost, numberOfPackets, atTime);
		UpdateRtt(rtt, atTime);
	}

	void SendSideBandwidthEstimation::UpdatePacketsLost(int packetsLost, int numberOfPackets, Timestamp atTime)
	{
		// Set even by a report that covers no packets. Such a report holds off the feedback
		// timeout but does not count as a loss report.
		this->last_loss_feedback_ = atTime;

		if (this->first_report_time_.IsInfinite())
		{
			this->first_report_time_ = atTime;
		}

		if (numberOfPackets > 0)
		{
			// Accumulate reports until enough packets are covered; the counts
			// come from remote reports, so the sums saturate instead of
			// overflowing.
			const auto addSaturated = [](int a, int b)
			{
				const int64_t sum = static_cast<int64_t>(a) + b;

				return static_cast<int>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
			};

			this->lost_packets_since_last_loss_update_ =
			  addSaturated(this->lost_packets_since_last_loss_update_, packetsLost);
			this->expected_packets_since_last_loss_update_ =
			  addSaturated(this->expected_packets_since_last_loss_update_, numberOfPackets);

			// A fraction is only computed over enough packets.
			if (this->expected_packets_since_last_loss_update_ < LimitNumPackets)
			{
				return;
			}

			// A new fraction permits one more cut in UpdateEstimate.
			this->has_decreased_since_last_fraction_loss_ = false;

			// The reported loss may sum up to a negative number, which counts as no loss.
			const int64_t lostQ8 =
			  std::max<int64_t>(static_cast<int64_t>(this->lost_packets_since_last_loss_update_), 0) << 8;

			// Three losses in 40 packets give 768 / 40 = 19, about 7.4 %. If everything is lost
			// the quotient is 256, which would wrap to 0 in a uint8_t, so it stops at 255.
			this->last_fraction_loss_ = static_cast<uint8_t>(
			  std::min<int64_t>(lostQ8 / this->expected_packets_since_last_loss_update_, 255));

			this->lost_packets_since_last_loss_update_     = 0;
			this->expected_packets_since_last_loss_update_ = 0;
			// Has to be set before UpdateEstimate, which uses it to tell whether the loss fraction
			// is recent.
			this->last_loss_packet_report_                 = atTime;

			UpdateEstimate(atTime);
		}
	}

	void SendSideBandwidthEstimation::UpdateRtt(TimeDelta rtt, Timestamp /*atTime*/)
	{
		// A report without a usable RTT carries 0: keep the last one.
		if (rtt > TimeDelta::Zero())
		{
			this->last_round_trip_time_ = rtt;
		}
	}

	void SendSideBandwidthEstimation::UpdatePropagationRtt(Timestamp atTime, TimeDelta rtt)
	{
		this->rtt_backoff_.UpdatePropagationRtt(atTime, rtt);
	}

	void SendSideBandwidthEstimation::OnSentPacket(const SentPacket& sentPacket)
	{
		// Only the time of the last sent packet matters for the RTT back-off.
		this->rtt_backoff_.last_packet_sent_ = sentPacket.send_time;
	}

	// True before the first report and for 2 seconds after it.
	bool SendSideBandwidthEstimation::IsInStartPhase(Timestamp atTime) const
	{
		return this->first_report_time_.IsInfinite() || atTime - this->first_report_time_ < StartPhase;
	}

	// Keeps the history ordered by time and rising in bitrate, so the front is the smallest target
	// in the window. Targets of 500, 300 and 400 leave 300 and 400, and when 300 expires the front
	// becomes 400.
	void SendSideBandwidthEstimation::UpdateMinHistory(Timestamp atTime)
	{
		// Keep the last second (less 1 ms) of targets.
		while (!this->min_bitrate_history_.empty() &&
		       atTime - this->min_bitrate_history_.front().first + TimeDelta::Millis(1) > BweIncreaseInterval)
		{
			this->min_bitrate_history_.pop_front();
		}

		// Entries at or above the new target can never be the minimum again.
		while (!this->min_bitrate_history_.empty() &&
		       this->current_bitrate_ <= this->min_bitrate_history_.back().second)
		{
			this->min_bitrate_history_.pop_back();
		}

		// Guarantees that the history is not empty, which later calls to front() rely on.
		this->min_bitrate_history_.emplace_back(atTime, this->current_bitrate_);
	}

	DataRate SendSideBandwidthEstimation::MaybeTimeoutCut(
	  DataRate bitrate, Timestamp atTime, const char* function)
	{
		const TimeDelta timeSinceLossFeedback = atTime - this->last_loss_feedback_;

		// After 15 seconds without feedback the rate may be cut, then once more for each further
		// second of silence.
		if (
		  timeSinceLossFeedback > FeedbackTimeout &&
		  (this->last_timeout_.IsInfinite() || atTime - this->last_timeout_ > TimeoutInterval))
		{
			// Without the experiment the bitrate is returned unchanged, however long the silence.
			if (this->in_timeout_experiment_)
			{
				if (Settings::configuration.logLevel >= LogLevel::LOG_WARN && Settings::configuration.logTags.bwe)
				{
					std::fprintf(
					  stderr,
					  "%s::%s() | Feedback timed out (%s), reducint bitrate\n",
					  SV_CLASS,
					  function,
					  ToString(timeSinceLossFeedback).c_str());
					std::fflush(stderr);
				}

				// Repeated cuts compound: 1000 kbps becomes 800, then 640.
				bitrate = bitrate * 0.8;
				// The losses counted so far were acted on by this cut.
				this->lost_packets_since_last_loss_update_     = 0;
				this->expected_packets_since_last_loss_update_ = 0;
				this->last_timeout_                            = atTime;
			}
		}

		return bitrate;
	}

	void SendSideBandwidthEstimation::UpdateEstimate(Timestamp atTime)
	{
		// Checked before the loss rules, since missing or very late feedback makes the last loss
		// fraction a poor guide.
		if (this->rtt_backoff_.CorrectedRtt(atTime) > this->rtt_backoff_.rtt_limit_.Get())
		{
			if (
			  atTime - this->time_last_decrease_ >= this->rtt_backoff_.drop_interval_.Get() &&
			  this->current_bitrate_ > this->rtt_backoff_.bandwidth_floor_.Get())
			{
				this->time_last_decrease_ = atTime;

				// With the defaults, 100 kbps drops to 50, while 8 kbps stops at the floor of 5.
				// The configured minimum may then raise the result again.
				const DataRate newBitrate = std::max(
				  this->current_bitrate_ * this->rtt_backoff_.drop_fraction_.Get(),
				  this->rtt_backoff_.bandwidth_floor_.Get());

				this->link_capacity_.OnRttBackoff(newBitrate, atTime);
				CapBitrateToThresholds(atTime, newBitrate);

				return;
			}

			// Too early to drop again or already at the floor: keep the rate, but apply limits
			// that may have changed.
			CapBitrateToThresholds(atTime, this->current_bitrate_);

			return;
		}

		// In the start phase, jump to the largest of the receiver and
		// delay-based estimates (without ramping) as long as there is no loss.
		if (this->last_fraction_loss_ == 0 && IsInStartPhase(atTime))
		{
			DataRate newBitrate = this->current_bitrate_;

			// The receiver and delay-based limits are 0 when absent.
			newBitrate = std::max(this->receiver_limit_, newBitrate);
			// Taking the larger one does not override the smaller, because the capping step
			// applies both. Limits of 2 and 1.5 Mbps give a jump to 2 that is cut to 1.5.
			newBitrate = std::max(this->delay_based_limit_, newBitrate);

			if (this->loss_based_bandwidth_estimation_.Enabled())
			{
				this->loss_based_bandwidth_estimation_.SetInitialBitrate(newBitrate);
			}

			if (newBitrate != this->current_bitrate_)
			{
				// Older, lower targets would otherwise hold back the ramp-up after the jump.
				this->min_bitrate_history_.clear();

				if (this->loss_based_bandwidth_estimation_.Enabled())
				{
					this->min_bitrate_history_.emplace_back(atTime, newBitrate);
				}
				else
				{
					this->min_bitrate_history_.emplace_back(atTime, this->current_bitrate_);
				}

				CapBitrateToThresholds(atTime, newBitrate);

				return;
			}
		}

		// Must come before the front of the history is read below.
		UpdateMinHistory(atTime);

		if (this->last_loss_packet_report_.IsInfinite())
		{
			// No loss report yet: nothing to ramp from.
			CapBitrateToThresholds(atTime, this->current_bitrate_);

			return;
		}

		if (this->loss_based_bandwidth_estimation_.Enabled())
		{
			// The result is not used here directly: CapBitrateToThresholds reads it and limits the
			// ramped rate with it.
			this->loss_based_bandwidth_estimation_.Update(
			  atTime, this->min_bitrate_history_.front().second, this->last_round_trip_time_);

			const DataRate newBitrate = MaybeRampupOrBackoff(this->current_bitrate_, atTime);

			CapBitrateToThresholds(atTime, newBitrate);

			return;
		}

		const TimeDelta timeSinceLossPacketReport = atTime - this->last_loss_packet_report_;

		if (timeSinceLossPacketReport < LossReportRecentWindow)
		{
			// The stored fraction is in 1/256 steps, the thresholds are ratios.
			const float loss = static_cast<float>(this->last_fraction_loss_) / 256.0f;

			// Below the bitrate threshold loss is taken as unrelated to
			// congestion and ignored.
			if (this->current_bitrate_ < this->bitrate_threshold_ || loss <= this->low_loss_threshold_)
			{
				// Low loss: 8 % above the smallest target of the last second,
				// so that a report arriving after a steady second ramps at once.
				const DataRate front = this->min_bitrate_history_.front().second;
				DataRate newBitrate;

				// Keeps an infinite rate out of the floating-point arithmetic.
				if (front.IsInfinite())
				{
					newBitrate = front;
				}
				else
				{
					// The added 0.5 rounds to whole bits per second. A minimum of 500 kbps becomes
					// 540, and 541 after the next step.
					newBitrate = DataRate::BitsPerSec(front.bps_double() * 1.08 + 0.5);
				}

				// Plus 1 kbps, so that very low rates still move.
				newBitrate += DataRate::BitsPerSec(1000);

				CapBitrateToThresholds(atTime, newBitrate);

				return;
			}

			if (this->current_bitrate_ > this->bitrate_threshold_)
			{
				// Moderate loss holds the rate; high loss cuts it, at most once
				// per loss report and per decrease interval plus RTT.
				if (loss > this->high_loss_threshold_)
				{
					// With an RTT of 100 ms, cuts are at least 400 ms apart, which gives the
					// previous one time to show in the reports.
					if (
					  !this->has_decreased_since_last_fraction_loss_ &&
					  (atTime - this->time_last_decrease_) >= (BweDecreaseInterval + this->last_round_trip_time_))
					{
						// Shared with the RTT back-off, so a cut by either one delays the other.
						// For the cut below, a loss of 64 (25 %) gives 448 / 512, taking 1000 kbps
						// to 875.
						this->time_last_decrease_ = atTime;

						// Cut by half the loss ratio: rate x (512 - loss) / 512.
						const DataRate newBitrate = DataRate::BitsPerSec(
						  (this->current_bitrate_.bps_double() *
						   static_cast<double>(512 - this->last_fraction_loss_)) /
						  512.0);

						// Stays set until UpdatePacketsLost has a new fraction, so the same losses
						// are not punished twice.
						this->has_decreased_since_last_fraction_loss_ = true;

						CapBitrateToThresholds(atTime, newBitrate);

						return;
					}
				}
			}
		}
		else
		{
			// The last loss report is too old to act on. The rate is held unless the feedback
			// timeout applies.
			const DataRate newBitrate = MaybeTimeoutCut(this->current_bitrate_, atTime, "UpdateEstimate");

			CapBitrateToThresholds(atTime, newBitrate);

			return;
		}

		// Reached with moderate loss, or with high loss when a cut is not due yet: the rate is
		// held within the current limits.
		CapBitrateToThresholds(atTime, this->current_bitrate_);
	}

	// Ramps up whatever the loss, since the loss-based estimate does the limiting afterwards. The
	// history must not be empty, so UpdateMinHistory has to run first.
	DataRate SendSideBandwidthEstimation::MaybeRampupOrBackoff(DataRate newBitrate, Timestamp atTime)
	{
		const TimeDelta timeSinceLossPacketReport = atTime - this->last_loss_packet_report_;

		if (timeSinceLossPacketReport < LossReportRecentWindow)
		{
			return this->min_bitrate_history_.front().second * 1.08 + DataRate::BitsPerSec(1000);
		}

		return MaybeTimeoutCut(newBitrate, atTime, "MaybeRampupOrBackoff");
	}

	// The upper limits are applied first and the minimum last, so the minimum wins: a receiver
	// limit of 20 kbps with a minimum of 30 kbps gives 30.
	void SendSideBandwidthEstimation::CapBitrateToThresholds(Timestamp atTime, DataRate bitrate)
	{
		if (bitrate > this->receiver_limit_ && this->receiver_limit_ > DataRate::Zero())
		{
			bitrate = this->receiver_limit_;
		}

		if (bitrate > this->delay_based_limit_ && this->delay_based_limit_ > DataRate::Zero())
		{
			bitrate = this->delay_based_limit_;
		}

		if (
		  this->loss_based_bandwidth_estimation_.Enabled() &&
		  this->loss_based_bandwidth_estimation_.GetEstimate() > DataRate::Zero())
		{
			bitrate = std::min(bitrate, this->loss_based_bandwidth_estimation_.GetEstimate());
		}

		if (bitrate > this->max_bitrate_configured_)
		{
			bitrate = this->max_bitrate_configured_;
		}

		if (bitrate < this->min_bitrate_configured_)
		{
			// Logs at most once per period, as this can be reached on every update.
			if (
			  this->last_low_bitrate_log_.IsInfinite() ||
			  atTime - this->last_low_bitrate_log_ > LowBitrateLogPeriod)
			{
				SV_WARN_TAG(
				  bwe,
				  "Estimated available bandwidth %s is below configured min bitrate %s",
				  ToString(bitrate).c_str(),
				  ToString(this->min_bitrate_configured_).c_str());

				this->last_low_bitrate_log_ = atTime;
			}

			bitrate = this->min_bitrate_configured_;
		}

		this->current_bitrate_ = bitrate;

		if (this->acknowledged_rate_)
		{
			// The smaller value is used because an acknowledged rate can exceed the target for a
			// while, and a target that was not filled proves nothing about the link.
			this->link_capacity_.OnRateUpdate(std::min(this->current_bitrate_, *this->acknowledged_rate_), atTime);
		}
	}
} // namespace webrtc
