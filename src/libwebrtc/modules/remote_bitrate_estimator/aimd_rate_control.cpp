// Keeps one bitrate estimate and moves it with each detector verdict. Update() may first seed it
// from the measured throughput; ChangeBitrate() then lets ChangeState() choose between hold,
// increase and decrease, computes the new rate and passes it through ClampBitrate(). Growth is
// multiplicative while the link capacity is unknown and additive once overuse has given an
// estimate of it. Until the estimate is initialised, only an overuse verdict makes ChangeBitrate()
// change it.
#define SV_CLASS "webrtc::AimdRateControl"

#include "libwebrtc/modules/remote_bitrate_estimator/aimd_rate_control.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_units.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace webrtc
{
	namespace
	{
		constexpr TimeDelta DefaultRtt{ TimeDelta::Millis(200) };
		constexpr double DefaultBackoffFactor{ 0.85 };
		constexpr char BweBackOffFactorExperiment[]{ "WebRTC-BweBackOffFactor" };

		// "Enabled-0.7" gives 0.7. A missing number, or one outside the open range from 0 to 1,
		// ends in the warning and the default of 0.85.
		double ReadBackoffFactor(const WebRtcKeyValueConfig& config)
		{
			const std::string experimentString = config.Lookup(BweBackOffFactorExperiment);
			double backoffFactor{ 0.0 };
			const int parsedValues = std::sscanf(experimentString.c_str(), "Enabled-%lf", &backoffFactor);

			if (parsedValues == 1)
			{
				if (backoffFactor >= 1.0)
				{
					SV_WARN_TAG(bwe, "Back-off factor must be less than 1.");
				}
				else if (backoffFactor <= 0.0)
				{
					SV_WARN_TAG(bwe, "Back-off factor must be greater than 0.");
				}
				// Written as a range test so that NaN falls to the default too.
				else if (backoffFactor > 0.0 && backoffFactor < 1.0)
				{
					return backoffFactor;
				}
			}

			SV_WARN_TAG(
			  bwe,
			  "Failed to parse parameters for AimdRateControl experiment from field trial string. Using default.");

			return DefaultBackoffFactor;
		}
	} // namespace

	AimdRateControl::AimdRateControl(const WebRtcKeyValueConfig* keyValueConfig)
	  : AimdRateControl(keyValueConfig, /*sendSide*/ false)
	{
	}

	// The config is dereferenced here without a check, so it must not be null. It is only read
	// during construction: later changes to the trials have no effect on this object.
	AimdRateControl::AimdRateControl(const WebRtcKeyValueConfig* keyValueConfig, bool sendSide)
	  : min_configured_bitrate_(congestion_controller::GetMinBitrate()),
	    current_bitrate_(DataRate::KilobitsPerSec(30000)),
	    latest_estimated_throughput_(current_bitrate_),
	    beta_(
	      keyValueConfig->IsEnabled(BweBackOffFactorExperiment) ? ReadBackoffFactor(*keyValueConfig)
	                                                             : DefaultBackoffFactor),
	    rtt_(DefaultRtt),
	    send_side_(sendSide),
	    in_experiment_(!keyValueConfig->IsDisabled("WebRTC-AdaptiveBweThreshold")),
	    no_bitrate_increase_in_alr_(keyValueConfig->IsEnabled("WebRTC-DontIncreaseDelayBasedBweInAlr")),
	    estimate_bounded_backoff_(keyValueConfig->IsEnabled("WebRTC-Bwe-EstimateBoundedBackoff")),
	    estimate_bounded_increase_(keyValueConfig->IsEnabled("WebRTC-Bwe-EstimateBoundedIncrease")),
	    initial_backoff_interval_("initial_backoff_interval"),
	    low_throughput_threshold_("low_throughput", DataRate::Zero()),
	    capacity_deviation_ratio_threshold_("cap_thr", 0.2),
	    capacity_limit_deviation_factor_("cap_lim", 1.0)
	{
		ParseFieldTrial(
		  { &this->initial_backoff_interval_, &this->low_throughput_threshold_ },
		  keyValueConfig->Lookup("WebRTC-BweAimdRateControlConfig"));

		if (this->initial_backoff_interval_)
		{
			SV_DEBUG_TAG(
			  bwe,
			  "Using aimd rate control with initial back-off interval: %s",
			  ToString(*this->initial_backoff_interval_).c_str());
		}

		SV_DEBUG_TAG(bwe, "Using aimd rate control with back off factor: %f ", this->beta_);

		ParseFieldTrial(
		  { &this->capacity_deviation_ratio_threshold_, &this->capacity_limit_deviation_factor_ },
		  keyValueConfig->Lookup("WebRTC-Bwe-AimdRateControl-NetworkState"));
	}

	void AimdRateControl::SetStartBitrate(DataRate startBitrate)
	{
		this->current_bitrate_             = startBitrate;
		// Also seeds the fallback that ChangeBitrate() uses when an input carries no throughput.
		this->latest_estimated_throughput_ = this->current_bitrate_;
		this->bitrate_is_initialized_      = true;
	}

	void AimdRateControl::SetMinBitrate(DataRate minBitrate)
	{
		this->min_configured_bitrate_ = minBitrate;
		// A higher minimum lifts the estimate at once; a lower one leaves it where it is.
		this->current_bitrate_        = std::max(minBitrate, this->current_bitrate_);
	}

	bool AimdRateControl::ValidEstimate() const
	{
		return this->bitrate_is_initialized_;
	}

	TimeDelta AimdRateControl::GetFeedbackInterval() const
	{
		// Time for 80 bytes (the size of a feedback packet) at 5 % of the
		// estimate, so that feedback takes about that share of the capacity.
		static constexpr DataSize RtcpSize{ DataSize::Bytes(80) };
		static constexpr TimeDelta MinFeedbackInterval{ TimeDelta::Millis(200) };
		static constexpr TimeDelta MaxFeedbackInterval{ TimeDelta::Millis(1000) };

		const DataRate rtcpBitrate = this->current_bitrate_ * 0.05;

		if (rtcpBitrate.IsInfinite())
		{
			return MinFeedbackInterval;
		}

		// 80 bytes are 640 bits. At an estimate of 20 kbps the share is 1 kbps, giving 640 ms; at
		// 5 kbps the 2.56 s are cut to 1 s, and at 30 Mbps the result is raised to 200 ms.
		const TimeDelta interval = RtcpSize / rtcpBitrate;

		return std::clamp(interval, MinFeedbackInterval, MaxFeedbackInterval);
	}

	bool AimdRateControl::TimeToReduceFurther(Timestamp atTime, DataRate estimatedThroughput) const
	{
		// An RTT of 3 ms counts as 10 ms and one of 500 ms as 200 ms, so an extreme RTT neither
		// allows a cut at every call nor blocks one for long.
		const TimeDelta bitrateReductionInterval =
		  std::clamp(this->rtt_, TimeDelta::Millis(10), TimeDelta::Millis(200));

		if (atTime - this->time_last_bitrate_change_ >= bitrateReductionInterval)
		{
			return true;
		}

		if (ValidEstimate())
		{
			// The throughput may have dropped a lot since the last decrease.
			const DataRate threshold = this->current_bitrate_ * 0.5;

			return estimatedThroughput < threshold;
		}

		return false;
	}

	bool AimdRateControl::InitialTimeToReduceFurther(Timestamp atTime) const
	{
		if (!this->initial_backoff_interval_)
		{
			// One bit per second below half the estimate is passed as throughput, to satisfy the
			// below-half test in TimeToReduceFurther(): for 1,000,000 bps it compares 499,999 with
			// 500,000. The time since the last change therefore does not hold back this cut.
			return ValidEstimate() &&
			       TimeToReduceFurther(atTime, LatestEstimate() / 2 - DataRate::BitsPerSec(1));
		}

		// With an initial back-off interval, the estimate is halved at most once
		// per interval while there is no acknowledged rate.
		return this->time_last_bitrate_decrease_.IsInfinite() ||
		       atTime - this->time_last_bitrate_decrease_ >= *this->initial_backoff_interval_;
	}

	DataRate AimdRateControl::LatestEstimate() const
	{
		return this->current_bitrate_;
	}

	void AimdRateControl::SetRtt(TimeDelta rtt)
	{
		this->rtt_ = rtt;
	}

	DataRate AimdRateControl::Update(const RateControlInput* input, Timestamp atTime)
	{
		if (!input)
		{
			SV_ERROR("input is null");

			return this->current_bitrate_;
		}

		// Without a start bitrate or an overuse, the estimate starts from the
		// throughput measured after five seconds of inputs.
		if (!this->bitrate_is_initialized_)
		{
			static constexpr TimeDelta InitializationTime{ TimeDelta::Seconds(5) };

			// The five seconds start at the first input that carries a throughput. The estimate is
			// then taken from the first such input after they have passed, as that single value
			// and not as an average.
			if (this->time_first_throughput_estimate_.IsInfinite())
			{
				if (input->estimated_throughput)
				{
					this->time_first_throughput_estimate_ = atTime;
				}
			}
			else if (
			  atTime - this->time_first_throughput_estimate_ > InitializationTime &&
			  input->estimated_throughput)
			{
				this->current_bitrate_        = *input->estimated_throughput;
				this->bitrate_is_initialized_ = true;
			}
		}

		// Also runs right after seeding, so the verdict of the same input already acts on the
		// seeded rate.
		this->current_bitrate_ = ChangeBitrate(this->current_bitrate_, *input, atTime);

		return this->current_bitrate_;
	}

	void AimdRateControl::SetInApplicationLimitedRegion(bool inAlr)
	{
		this->in_alr_ = inAlr;
	}

	void AimdRateControl::SetEstimate(DataRate bitrate, Timestamp atTime)
	{
		this->bitrate_is_initialized_ = true;

		const DataRate prevBitrate = this->current_bitrate_;

		// With the same value as rate and throughput, the cap of 1.5 times the throughput cannot
		// apply; only the network estimate's upper limit and the configured minimum can change the
		// value.
		this->current_bitrate_          = ClampBitrate(bitrate, bitrate);
		this->time_last_bitrate_change_ = atTime;

		if (this->current_bitrate_ < prevBitrate)
		{
			this->time_last_bitrate_decrease_ = atTime;
		}
	}

	void AimdRateControl::SetNetworkStateEstimate(const std::optional<NetworkStateEstimate>& estimate)
	{
		this->network_estimate_ = estimate;
	}

	// Spreads one average packet over one response time. At 300 kbps a frame is about 1250 bytes,
	// so two packets of about 625 bytes; with an RTT of 200 ms the response time is 300 ms,
	// doubled to 600 ms in the experiment, which gives about 8300 bps per second.
	double AimdRateControl::GetNearMaxIncreaseRateBpsPerSecond() const
	{
		static constexpr TimeDelta FrameInterval{ TimeDelta::Micros(33333) };

		const DataSize frameSize = this->current_bitrate_ * FrameInterval;
		static constexpr double PacketSize{ 1200.0 };
		// At least one packet per frame, so that a zero frame (a configured
		// minimum of 0 bps) does not divide zero by zero.
		const double packetsPerFrame = std::max(1.0, std::ceil(frameSize.bytes_double() / PacketSize));
		const DataSize avgPacketSize = DataSize::Bytes(std::round(frameSize.bytes_double() / packetsPerFrame));

		// Detector reaction time taken as 100 ms on top of the RTT.
		TimeDelta responseTime = this->rtt_ + TimeDelta::Millis(100);

		if (this->in_experiment_)
		{
			responseTime = responseTime * 2;
		}

		const double increaseRateBpsPerSecond = (avgPacketSize / responseTime).bps_double();
		static constexpr double MinIncreaseRateBpsPerSecond{ 4000.0 };

		// The floor also keeps the divisor in GetExpectedBandwidthPeriod() above zero.
		return std::max(MinIncreaseRateBpsPerSecond, increaseRateBpsPerSecond);
	}

	TimeDelta AimdRateControl::GetExpectedBandwidthPeriod() const
	{
		static constexpr TimeDelta MinPeriod{ TimeDelta::Seconds(2) };
		static constexpr TimeDelta DefaultPeriod{ TimeDelta::Seconds(3) };
		static constexpr TimeDelta MaxPeriod{ TimeDelta::Seconds(50) };

		if (!this->last_decrease_)
		{
			return DefaultPeriod;
		}

		// Time to win back the last decrease at the additive pace: 50 kbps at 8300 bps per second
		// takes about 6 s.
		const double timeToRecoverDecreaseSeconds =
		  this->last_decrease_->bps_double() / GetNearMaxIncreaseRateBpsPerSecond();
		const TimeDelta period = TimeDelta::Seconds(timeToRecoverDecreaseSeconds);

		return std::clamp(period, MinPeriod, MaxPeriod);
	}

	DataRate AimdRateControl::ChangeBitrate(DataRate newBitrate, const RateControlInput& input, Timestamp atTime)
	{
		// An input without a throughput reuses the last one known, which at first is the initial
		// or start bitrate.
		const DataRate estimatedThroughput =
		  input.estimated_throughput.value_or(this->latest_estimated_throughput_);

		if (input.estimated_throughput)
		{
			this->latest_estimated_throughput_ = *input.estimated_throughput;
		}

		// An estimate is only changed on overuse before it is initialised: there
		// is nothing to increase from.
		if (!this->bitrate_is_initialized_ && input.bw_state != BandwidthUsage::kBwOverusing)
		{
			return this->current_bitrate_;
		}

		// Has to come before the switch, which acts on the state chosen here. A decrease never
		// outlasts its own call, so the state on entry is hold or increase.
		ChangeState(input, atTime);

		switch (this->rate_control_state_)
		{
			case RateControlState::kRcHold:
			{
				// The held rate still goes through ClampBitrate(), so a network estimate or the
				// minimum can move it.
				break;
			}

			case RateControlState::kRcIncrease:
			{
				// Throughput above the upper bound shows the capacity estimate to be outdated;
				// dropping it makes this same step multiplicative.
				if (estimatedThroughput > this->link_capacity_.UpperBound())
				{
					this->link_capacity_.Reset();
				}

				// Do not increase the delay-based estimate in ALR: the sent
				// bitrate says nothing about the link there.
				if (!(this->send_side_ && this->in_alr_ && this->no_bitrate_increase_in_alr_))
				{
					if (this->link_capacity_.has_estimate())
					{
						// Near the known capacity: increase slowly (additively).
						newBitrate += AdditiveRateIncrease(atTime, this->time_last_bitrate_change_);
					}
					else
					{
						// Capacity unknown: increase quickly (multiplicatively).
						newBitrate +=
						  MultiplicativeRateIncrease(atTime, this->time_last_bitrate_change_, newBitrate);
					}
				}

				// Stamped even when the ALR rule suppressed the increase, so that the time spent
				// in ALR is not made up for in one jump afterwards.
				this->time_last_bitrate_change_ = atTime;

				break;
			}

			case RateControlState::kRcDecrease:
			{
				DataRate decreasedBitrate = DataRate::PlusInfinity();
				DataRate throughput       = estimatedThroughput;

				// Lifts the throughput to the network estimate's lower capacity before the
				// back-off factor is applied. With the bounded back-off trial the bound is applied
				// to the decreased rate instead, further down.
				if (
				  this->network_estimate_ && this->capacity_deviation_ratio_threshold_ &&
				  !this->estimate_bounded_backoff_)
				{
					throughput = std::max(throughput, this->network_estimate_->link_capacity_lower);
				}

				if (throughput > this->low_throughput_threshold_.Get())
				{
					// Set the bitrate to a bit below the measured throughput, to
					// drain the queues built up.
					decreasedBitrate = throughput * this->beta_;

					// With an estimate of 900 kbps, a throughput of 1200 kbps and a factor of
					// 0.85, the result of 1020 kbps would be no decrease; a link capacity of 1000
					// kbps gives 850 kbps instead.
					if (decreasedBitrate > this->current_bitrate_ && this->link_capacity_.has_estimate())
					{
						// The throughput is above the estimate: back off from the
						// link capacity instead.
						decreasedBitrate = this->link_capacity_.estimate() * this->beta_;
					}

					if (this->estimate_bounded_backoff_ && this->network_estimate_)
					{
						decreasedBitrate = std::max(
						  decreasedBitrate, this->network_estimate_->link_capacity_lower * this->beta_);
					}
				}
				else
				{
					// At low throughput the back-off factor is not applied. With a threshold of
					// 100 kbps and a throughput of 60 kbps, a capacity of 80 kbps gives 80 kbps,
					// and one of 300 kbps is cut to 100 kbps.
					decreasedBitrate = throughput;

					if (this->link_capacity_.has_estimate())
					{
						decreasedBitrate = std::max(decreasedBitrate, this->link_capacity_.estimate());
					}

					decreasedBitrate = std::min(decreasedBitrate, this->low_throughput_threshold_.Get());
				}

				// A back-off never raises the estimate.
				newBitrate = std::min(decreasedBitrate, this->current_bitrate_);

				// Has to run before the flag is set below: on a first overuse the old rate is not
				// yet a real estimate, so the drop from it is not recorded. current_bitrate_ still
				// holds the old rate here, as Update() stores the new one only after the return.
				if (this->bitrate_is_initialized_ && estimatedThroughput < this->current_bitrate_)
				{
					this->last_decrease_ = this->current_bitrate_ - newBitrate;
				}

				if (estimatedThroughput < this->link_capacity_.LowerBound())
				{
					// The throughput is far below the known capacity: the capacity
					// has probably changed.
					this->link_capacity_.Reset();
				}

				this->bitrate_is_initialized_ = true;
				// Comes after the possible reset, so that a changed link starts a new capacity
				// estimate from this throughput instead of blending it into the old one.
				this->link_capacity_.OnOveruseDetected(estimatedThroughput);
				// Hold until the next normal verdict.
				this->rate_control_state_         = RateControlState::kRcHold;
				this->time_last_bitrate_change_   = atTime;
				this->time_last_bitrate_decrease_ = atTime;

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown rate control state");
			}
		}

		return ClampBitrate(newBitrate, estimatedThroughput);
	}

	DataRate AimdRateControl::ClampBitrate(DataRate newBitrate, DataRate estimatedThroughput) const
	{
		// Do not increase beyond 1.5 times the throughput plus a margin: the
		// estimate cannot be trusted that far above what was actually sent.
		// (Not applied with the no-increase-in-ALR rule on the send side.)
		if (!(this->send_side_ && this->no_bitrate_increase_in_alr_))
		{
			// A throughput of 1000 kbps gives a cap of 1510 kbps. It only limits growth: a step
			// from 1400 to 1600 kbps ends at 1510 kbps, while an estimate already at 1550 kbps
			// stays there and is not lowered.
			const DataRate maxBitrate = estimatedThroughput * 1.5 + DataRate::KilobitsPerSec(10);

			if (newBitrate > this->current_bitrate_ && newBitrate > maxBitrate)
			{
				newBitrate = std::max(this->current_bitrate_, maxBitrate);
			}
		}

		if (
		  this->network_estimate_ &&
		  (this->estimate_bounded_increase_ || this->capacity_limit_deviation_factor_))
		{
			// Unlike the throughput cap, this limit also applies when the rate is not growing, so
			// it can lower a held rate.
			newBitrate = std::min(newBitrate, this->network_estimate_->link_capacity_upper);
		}

		// Applied last, so the configured minimum wins even over a lower network limit.
		return std::max(newBitrate, this->min_configured_bitrate_);
	}

	DataRate AimdRateControl::MultiplicativeRateIncrease(
	  Timestamp atTime, Timestamp lastTime, DataRate currentBitrate) const
	{
		double alpha{ 1.08 };

		if (lastTime.IsFinite())
		{
			const auto timeSinceLastUpdate = atTime - lastTime;

			// Growth is 8 % per second, with at most one second counted, so a long gap between
			// updates cannot cause a large jump. After 0.5 s alpha is about 1.039, which adds some
			// 39 kbps to 1000 kbps. Without an earlier change the full 8 % applies.
			alpha = std::pow(alpha, std::min(timeSinceLastUpdate.seconds_double(), 1.0));
		}

		// The floor of 1000 bps keeps a very low rate, or a step with no time elapsed, growing.
		return std::max(currentBitrate * (alpha - 1.0), DataRate::BitsPerSec(1000));
	}

	DataRate AimdRateControl::AdditiveRateIncrease(Timestamp atTime, Timestamp lastTime) const
	{
		// Needs a finite lastTime. ChangeState() sees to that by stamping the time whenever it
		// leaves hold for increase.
		const double timePeriodSeconds = (atTime - lastTime).seconds_double();
		const double dataRateIncreaseBps = GetNearMaxIncreaseRateBpsPerSecond() * timePeriodSeconds;

		return DataRate::BitsPerSec(dataRateIncreaseBps);
	}

	void AimdRateControl::ChangeState(const RateControlInput& input, Timestamp atTime)
	{
		switch (input.bw_state)
		{
			case BandwidthUsage::kBwNormal:
			{
				if (this->rate_control_state_ == RateControlState::kRcHold)
				{
					// Time spent in hold does not count towards growth: the increase that follows
					// in the same call sees no elapsed time, so it adds nothing additively, or the
					// 1000 bps floor multiplicatively.
					this->time_last_bitrate_change_ = atTime;
					this->rate_control_state_       = RateControlState::kRcIncrease;
				}

				break;
			}

			case BandwidthUsage::kBwOverusing:
			{
				if (this->rate_control_state_ != RateControlState::kRcDecrease)
				{
					this->rate_control_state_ = RateControlState::kRcDecrease;
				}

				break;
			}

			case BandwidthUsage::kBwUnderusing:
			{
				// Waits while the queues drain; growth resumes only with the next normal verdict.
				this->rate_control_state_ = RateControlState::kRcHold;

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown input.bw_state");
			}
		}
	}
} // namespace webrtc
