// Decides when to probe the path and at which bitrates, as a state machine driven by bitrate,
// allocation, network and timer events. Start-up moves from kInit to kWaitingForProbingResult,
// where SetEstimatedBitrate may launch a larger probe and Process ends the wait by timeout. Probes
// for a raised maximum, a new allocation, ALR or a large drop start only from kProbingComplete.
// Every cluster is built in InitiateProbing, which caps the rates, picks the next state and stamps
// the time. Planning methods return the clusters to the caller, and an empty vector means there is
// nothing to send.
#define SV_CLASS "webrtc::ProbeController"

#include "libwebrtc/modules/congestion_controller/goog_cc/probe_controller.hpp"
#include "Logger.hpp"
#include "libwebrtc/rtc_base/numerics/safe_conversions.hpp"
#include <algorithm>
#include <cstdint>

namespace webrtc
{
	namespace
	{
		// Probing is capped here when no maximum is configured.
		constexpr int64_t DefaultMaxProbingBitrateBps{ 5000000 };
		// Both minimums are copied into each cluster. A 5 Mbps probe lasting 15 ms carries 9375
		// bytes.
		constexpr int MinProbeDurationMs{ 15 };
		constexpr int MinProbePacketsSent{ 5 };
		// Waiting time for a probing result before probing is called complete.
		constexpr int64_t MaxWaitingTimeForProbingResultMs{ 1000 };
		// An estimate below this share of the previous one is a large drop.
		constexpr double BitrateDropThreshold{ 0.66 };
		// A drop shortly after the end of ALR may be probed for.
		constexpr int64_t AlrEndedTimeoutMs{ 3000 };
		// Probe at this share of the rate before the drop, expecting at least
		// this share of the probe to get through.
		constexpr double ProbeFractionAfterDrop{ 0.85 };
		// Combined with the share above, a drop is probed for only while the estimate is below
		// about 0.95 x 0.85 = 0.81 of the rate before the drop.
		constexpr double ProbeUncertainty{ 0.05 };
		// The drop must be younger than this when RequestProbe is called.
		constexpr int64_t BitrateDropTimeoutMs{ 5000 };
		// Compared with the time of the last drop probe, so it spaces those; periodic ALR probes
		// use alr_probing_interval instead.
		constexpr int64_t MinTimeBetweenAlrProbesMs{ 5000 };
	} // namespace

	// The pointer is dereferenced unchecked and must not be null. With the default scales, a start
	// bitrate of 300 kbps gives start-up probes at 900 kbps and 1.8 Mbps.
	ProbeControllerConfig::ProbeControllerConfig(const WebRtcKeyValueConfig* keyValueConfig)
	  : first_exponential_probe_scale("p1", 3.0),
	    second_exponential_probe_scale("p2", 6.0),
	    further_exponential_probe_scale("step_size", 2),
	    further_probe_threshold("further_probe_threshold", 0.7),
	    alr_probing_interval("alr_interval", TimeDelta::Seconds(5)),
	    alr_probe_scale("alr_scale", 2),
	    first_allocation_probe_scale("alloc_p1", 1),
	    second_allocation_probe_scale("alloc_p2", 2),
	    allocation_allow_further_probing("alloc_probe_further", false)
	{
		// Has to run before the narrower keys below, which write to the same members: the last
		// parse wins.
		ParseFieldTrial(
		  { &this->first_exponential_probe_scale,
		    &this->second_exponential_probe_scale,
		    &this->further_exponential_probe_scale,
		    &this->further_probe_threshold,
		    &this->alr_probing_interval,
		    &this->alr_probe_scale,
		    &this->first_allocation_probe_scale,
		    &this->second_allocation_probe_scale,
		    &this->allocation_allow_further_probing },
		  keyValueConfig->Lookup("WebRTC-Bwe-ProbingConfiguration"));

		// Specialised keys override the general configuration.
		ParseFieldTrial(
		  { &this->first_exponential_probe_scale, &this->second_exponential_probe_scale },
		  keyValueConfig->Lookup("WebRTC-Bwe-InitialProbing"));
		ParseFieldTrial(
		  { &this->further_exponential_probe_scale, &this->further_probe_threshold },
		  keyValueConfig->Lookup("WebRTC-Bwe-ExponentialProbing"));
		ParseFieldTrial(
		  { &this->alr_probing_interval, &this->alr_probe_scale },
		  keyValueConfig->Lookup("WebRTC-Bwe-AlrProbing"));
		ParseFieldTrial(
		  { &this->first_allocation_probe_scale,
		    &this->second_allocation_probe_scale,
		    &this->allocation_allow_further_probing },
		  keyValueConfig->Lookup("WebRTC-Bwe-AllocationProbing"));
	}

	// The allocation cap is on unless its key is explicitly disabled, while the other two switches
	// are off unless enabled.
	ProbeController::ProbeController(const WebRtcKeyValueConfig* keyValueConfig)
	  : in_rapid_recovery_experiment_(keyValueConfig->IsEnabled("WebRTC-BweRapidRecoveryExperiment")),
	    limit_probes_with_allocateable_rate_(!keyValueConfig->IsDisabled("WebRTC-BweCappedProbing")),
	    allocation_probing_only_in_alr_(keyValueConfig->IsEnabled("WebRTC-BweAllocProbingOnlyInAlr")),
	    config_(keyValueConfig)
	{
		// No drop probe can result from these zero times, because the bitrate before the drop is
		// zero as well.
		Reset(0);
	}

	// In kInit this call starts the exponential probing itself if the network is up. If it is
	// down, the state stays kInit and OnNetworkAvailability starts it later.
	std::vector<ProbeClusterConfig> ProbeController::SetBitrates(
	  int64_t minBitrateBps, int64_t startBitrateBps, int64_t maxBitrateBps, int64_t atTimeMs)
	{
		// A positive start bitrate also replaces the current estimate. Zero or less keeps an
		// earlier start bitrate, and falls back to the minimum only if there was none.
		if (startBitrateBps > 0)
		{
			this->start_bitrate_bps_     = startBitrateBps;
			this->estimated_bitrate_bps_ = startBitrateBps;
		}
		else if (this->start_bitrate_bps_ == 0)
		{
			this->start_bitrate_bps_ = minBitrateBps;
		}

		// The new maximum must be in place before any probe is planned.
		const int64_t oldMaxBitrateBps = this->max_bitrate_bps_;

		this->max_bitrate_bps_ = maxBitrateBps;

		switch (this->state_)
		{
			case State::kInit:
			{
				if (this->network_available_)
				{
					return InitiateExponentialProbing(atTimeMs);
				}

				break;
			}

			case State::kWaitingForProbingResult:
			{
				// The clusters already planned stay as they are; the new maximum caps the next
				// ones.
				break;
			}

			case State::kProbingComplete:
			{
				// A raised maximum above the estimate is probed for once.
				if (
				  this->estimated_bitrate_bps_ != 0 && oldMaxBitrateBps < this->max_bitrate_bps_ &&
				  this->estimated_bitrate_bps_ < this->max_bitrate_bps_)
				{
					// With an estimate of 2 Mbps and a maximum going from 3 to 5 Mbps, this asks
					// for one probe at 5 Mbps. InitiateProbing may still lower it to twice the
					// allocation.
					return InitiateProbing(atTimeMs, { this->max_bitrate_bps_ }, false);
				}

				break;
			}
		}

		return {};
	}

	std::vector<ProbeClusterConfig> ProbeController::OnMaxTotalAllocatedBitrate(
	  int64_t maxTotalAllocatedBitrate, int64_t atTimeMs)
	{
		const bool inAlr = this->alr_start_time_ms_.has_value();
		const bool allowAllocationProbe = inAlr || !this->allocation_probing_only_in_alr_;

		// Only a changed allocation above the estimate is probed for, and only if the estimate has
		// not already reached the configured maximum. A maximum of zero or less counts as no
		// maximum.
		if (
		  this->state_ == State::kProbingComplete &&
		  maxTotalAllocatedBitrate != this->max_total_allocated_bitrate_ &&
		  this->estimated_bitrate_bps_ != 0 &&
		  (this->max_bitrate_bps_ <= 0 || this->estimated_bitrate_bps_ < this->max_bitrate_bps_) &&
		  this->estimated_bitrate_bps_ < maxTotalAllocatedBitrate && allowAllocationProbe)
		{
			// Stored before InitiateProbing runs, because that method derives its cap from this
			// field.
			this->max_total_allocated_bitrate_ = maxTotalAllocatedBitrate;

			// The first scale switches allocation probing as a whole: without it the second one is
			// not looked at.
			if (!this->config_.first_allocation_probe_scale)
			{
				return {};
			}

			// With the default scales 1 and 2, an allocation of 1 Mbps gives probes at 1 and 2
			// Mbps. The second just fits the cap of twice the allocation.
			std::vector<int64_t> probes = { SaturatedCast<int64_t>(
			  static_cast<double>(maxTotalAllocatedBitrate) * this->config_.first_allocation_probe_scale.Value()) };

			if (this->config_.second_allocation_probe_scale)
			{
				probes.push_back(SaturatedCast<int64_t>(
				  static_cast<double>(maxTotalAllocatedBitrate) *
				  this->config_.second_allocation_probe_scale.Value()));
			}

			return InitiateProbing(atTimeMs, probes, this->config_.allocation_allow_further_probing.Get());
		}

		// Stored even though nothing is probed, so that repeating the same value later does not
		// count as a change.
		this->max_total_allocated_bitrate_ = maxTotalAllocatedBitrate;

		return {};
	}

	std::vector<ProbeClusterConfig> ProbeController::OnNetworkAvailability(NetworkAvailability msg)
	{
		this->network_available_ = msg.network_available;

		// Results of a running probe are no longer waited for once the network is gone. A
		// controller still in kInit keeps that state and can begin when the network returns.
		if (!this->network_available_ && this->state_ == State::kWaitingForProbingResult)
		{
			this->state_                            = State::kProbingComplete;
			this->min_bitrate_to_probe_further_bps_ = 0;
		}

		// Without a start bitrate there is nothing to scale, so the start is left to SetBitrates.
		if (this->network_available_ && this->state_ == State::kInit && this->start_bitrate_bps_ > 0)
		{
			return InitiateExponentialProbing(msg.at_time.ms());
		}

		return {};
	}

	std::vector<ProbeClusterConfig> ProbeController::InitiateExponentialProbing(int64_t atTimeMs)
	{
		if (!this->network_available_)
		{
			SV_ERROR("network not available");
		}
		if (this->state_ != State::kInit)
		{
			SV_ERROR("state_ must be State::kInit");
		}
		if (this->start_bitrate_bps_ <= 0)
		{
			SV_ERROR("start_bitrate_bps_ must be > 0");
		}

		// The larger probe goes last, since InitiateProbing takes the threshold for further
		// probing from the last entry.
		std::vector<int64_t> probes = { SaturatedCast<int64_t>(
		  this->config_.first_exponential_probe_scale.Get() * static_cast<double>(this->start_bitrate_bps_)) };

		if (this->config_.second_exponential_probe_scale)
		{
			probes.push_back(SaturatedCast<int64_t>(
			  this->config_.second_exponential_probe_scale.Value() * static_cast<double>(this->start_bitrate_bps_)));
		}

		return InitiateProbing(atTimeMs, probes, true);
	}

	// An estimate at or below the threshold does not end the waiting state; a later, higher one
	// can still continue the probing until Process times it out.
	std::vector<ProbeClusterConfig> ProbeController::SetEstimatedBitrate(int64_t bitrateBps, int64_t atTimeMs)
	{
		std::vector<ProbeClusterConfig> pendingProbes;

		if (this->state_ == State::kWaitingForProbingResult)
		{
			// Continue probing while the result keeps rising past the threshold.
			if (this->min_bitrate_to_probe_further_bps_ != 0 && bitrateBps > this->min_bitrate_to_probe_further_bps_)
			{
				// After a 1.8 Mbps probe the threshold is 1.26 Mbps. An estimate of 1.5 Mbps then
				// leads to a probe at 3 Mbps and a new threshold of 2.1 Mbps, with the default
				// settings and no cap in the way.
				pendingProbes = InitiateProbing(
				  atTimeMs,
				  { SaturatedCast<int64_t>(
				    this->config_.further_exponential_probe_scale.Get() * static_cast<double>(bitrateBps)) },
				  true);
			}
		}

		// Must compare before the estimate is overwritten below. A fall from 1000 to 600 kbps is
		// below 660 and is recorded with 1000 as the earlier rate. Falling from 1000 to 700 and
		// then to 500 records nothing, as each step stays above 66 %.
		if (static_cast<double>(bitrateBps) < BitrateDropThreshold * static_cast<double>(this->estimated_bitrate_bps_))
		{
			this->time_of_last_large_drop_ms_          = atTimeMs;
			this->bitrate_before_last_large_drop_bps_ = this->estimated_bitrate_bps_;
		}

		this->estimated_bitrate_bps_ = bitrateBps;

		return pendingProbes;
	}

	void ProbeController::EnablePeriodicAlrProbing(bool enable)
	{
		this->enable_periodic_alr_probing_ = enable;
	}

	// Having a value is what marks ALR as active for the other methods; nullopt marks it as over.
	void ProbeController::SetAlrStartTimeMs(std::optional<int64_t> alrStartTime)
	{
		this->alr_start_time_ms_ = alrStartTime;
	}

	void ProbeController::SetAlrEndedTimeMs(int64_t alrEndTime)
	{
		this->alr_end_time_ms_.emplace(alrEndTime);
	}

	std::vector<ProbeClusterConfig> ProbeController::RequestProbe(int64_t atTimeMs)
	{
		// After a large drop (while or just after being application-limited),
		// probe at a share of the rate before the drop.
		const bool inAlr = this->alr_start_time_ms_.has_value();
		const bool alrEndedRecently =
		  this->alr_end_time_ms_.has_value() && atTimeMs - this->alr_end_time_ms_.value() < AlrEndedTimeoutMs;

		if (inAlr || alrEndedRecently || this->in_rapid_recovery_experiment_)
		{
			if (this->state_ == State::kProbingComplete)
			{
				// For 1 Mbps before the drop, the probe is 850 kbps and the expected result about
				// 807 kbps. With an estimate already at that level the probe could not show
				// anything better, so none is sent.
				const auto suggestedProbeBps = SaturatedCast<uint32_t>(
				  ProbeFractionAfterDrop * static_cast<double>(this->bitrate_before_last_large_drop_bps_));
				const auto minExpectedProbeResultBps =
				  SaturatedCast<uint32_t>((1 - ProbeUncertainty) * static_cast<double>(suggestedProbeBps));
				const int64_t timeSinceDropMs  = atTimeMs - this->time_of_last_large_drop_ms_;
				const int64_t timeSinceProbeMs = atTimeMs - this->last_bwe_drop_probing_time_ms_;

				if (
				  minExpectedProbeResultBps > this->estimated_bitrate_bps_ &&
				  timeSinceDropMs < BitrateDropTimeoutMs && timeSinceProbeMs > MinTimeBetweenAlrProbesMs)
				{
					SV_WARN_TAG(bwe, "detected big bandwidth drop, start probing");

					// Stamped so that repeated requests about the same drop are refused for the
					// next 5 seconds.
					this->last_bwe_drop_probing_time_ms_ = atTimeMs;

					return InitiateProbing(atTimeMs, { suggestedProbeBps }, false);
				}
			}
		}

		return {};
	}

	void ProbeController::SetMaxBitrate(int64_t maxBitrateBps)
	{
		this->max_bitrate_bps_ = maxBitrateBps;
	}

	// The ALR start time and the periodic probing switch survive, as they change only through
	// their own setters.
	void ProbeController::Reset(int64_t atTimeMs)
	{
		this->network_available_                    = true;
		this->state_                                = State::kInit;
		this->min_bitrate_to_probe_further_bps_     = 0;
		this->time_last_probing_initiated_ms_       = 0;
		this->estimated_bitrate_bps_                = 0;
		this->start_bitrate_bps_                    = 0;
		this->max_bitrate_bps_                      = 0;
		// Counts as a drop probe made now, so the first real one has to wait more than 5 seconds
		// after the reset.
		this->last_bwe_drop_probing_time_ms_        = atTimeMs;
		this->alr_end_time_ms_.reset();
		this->time_of_last_large_drop_ms_           = atTimeMs;
		this->bitrate_before_last_large_drop_bps_   = 0;
		this->max_total_allocated_bitrate_          = 0;
	}

	std::vector<ProbeClusterConfig> ProbeController::Process(int64_t atTimeMs)
	{
		// Runs before the ALR check, so a single call can end an unanswered probe and start a
		// periodic one.
		if (
		  atTimeMs - this->time_last_probing_initiated_ms_ > MaxWaitingTimeForProbingResultMs &&
		  this->state_ == State::kWaitingForProbingResult)
		{
			SV_DEBUG_TAG(bwe, "kWaitingForProbingResult: timeout");

			this->state_                            = State::kProbingComplete;
			this->min_bitrate_to_probe_further_bps_ = 0;
		}

		if (
		  this->enable_periodic_alr_probing_ && this->state_ == State::kProbingComplete &&
		  this->alr_start_time_ms_ && this->estimated_bitrate_bps_ > 0)
		{
			// Counting from the later of the two times keeps a full interval after any other
			// probe. With ALR since 10000 ms, a probe at 12000 ms and the default 5 s, the next is
			// due at 17000 ms.
			const int64_t nextProbeTimeMs =
			  std::max(*this->alr_start_time_ms_, this->time_last_probing_initiated_ms_) +
			  this->config_.alr_probing_interval->ms();

			if (atTimeMs >= nextProbeTimeMs)
			{
				// Probing further puts the state back to waiting, so another periodic probe needs
				// that round to finish first.
				return InitiateProbing(
				  atTimeMs,
				  { SaturatedCast<int64_t>(
				    static_cast<double>(this->estimated_bitrate_bps_) * this->config_.alr_probe_scale.Get()) },
				  true);
			}
		}

		return {};
	}

	// The rates must be given in rising order and must not be empty when probeFurther is set,
	// because the last entry is read below.
	std::vector<ProbeClusterConfig> ProbeController::InitiateProbing(
	  int64_t nowMs, std::vector<int64_t> bitratesToProbe, bool probeFurther)
	{
		int64_t maxProbeBitrateBps =
		  this->max_bitrate_bps_ > 0 ? this->max_bitrate_bps_ : DefaultMaxProbingBitrateBps;

		// An allocation of zero means it is not known yet, and then only the maximum limits the
		// probes.
		if (this->limit_probes_with_allocateable_rate_ && this->max_total_allocated_bitrate_ > 0)
		{
			// Probing the full maximum serves little when the streams cannot use
			// it: probe up to twice the allocation instead.
			const int64_t twiceAllocated = this->max_total_allocated_bitrate_ > INT64_MAX / 2
			                                 ? INT64_MAX
			                                 : this->max_total_allocated_bitrate_ * 2;

			maxProbeBitrateBps = std::min(maxProbeBitrateBps, twiceAllocated);
		}

		std::vector<ProbeClusterConfig> pendingProbes;

		for (int64_t bitrate : bitratesToProbe)
		{
			// Once a probe hits the cap, a higher one would be cut to the same rate, so further
			// probing stops. Rates of 3 and 6 Mbps under a 5 Mbps cap become 3 and 5; under 2 Mbps
			// both become 2, sent as two clusters.
			if (bitrate > maxProbeBitrateBps)
			{
				bitrate      = maxProbeBitrateBps;
				probeFurther = false;
			}

			ProbeClusterConfig config;

			config.at_time            = Timestamp::Millis(nowMs);
			config.target_data_rate   = DataRate::BitsPerSec(static_cast<int32_t>(bitrate));
			config.target_duration    = TimeDelta::Millis(MinProbeDurationMs);
			config.target_probe_count = MinProbePacketsSent;
			// ProbeBitrateEstimator groups feedback by this id, so clusters whose feedback may
			// overlap must not share one.
			config.id                 = this->next_probe_cluster_id_;
			this->next_probe_cluster_id_++;
			pendingProbes.push_back(config);
		}

		// Starts both the result timeout and the spacing of ALR probes in Process.
		this->time_last_probing_initiated_ms_ = nowMs;

		if (probeFurther)
		{
			this->state_ = State::kWaitingForProbingResult;
			// The loop changed only its own copy of the rates, so this reads the requested rate.
			// It equals the sent one here, since a capped rate would have cleared probeFurther.
			this->min_bitrate_to_probe_further_bps_ = SaturatedCast<int64_t>(
			  static_cast<double>(bitratesToProbe.back()) * this->config_.further_probe_threshold.Get());
		}
		else
		{
			this->state_                            = State::kProbingComplete;
			this->min_bitrate_to_probe_further_bps_ = 0;
		}

		return pendingProbes;
	}
} // namespace webrtc
