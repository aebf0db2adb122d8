#define SV_CLASS "webrtc::BitrateEstimator"

#include "libwebrtc/modules/congestion_controller/goog_cc/bitrate_estimator.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_units.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	namespace
	{
		constexpr int InitialRateWindowMs{ 500 };
		constexpr int RateWindowMs{ 150 };
		constexpr int MinRateWindowMs{ 150 };
		constexpr int MaxRateWindowMs{ 1000 };
	} // namespace

	BitrateEstimator::BitrateEstimator(const WebRtcKeyValueConfig* keyValueConfig)
	  : initial_window_ms_("initial_window_ms", InitialRateWindowMs, MinRateWindowMs, MaxRateWindowMs),
	    noninitial_window_ms_("window_ms", RateWindowMs, MinRateWindowMs, MaxRateWindowMs),
	    uncertainty_scale_("scale", 10.0),
	    uncertainty_scale_in_alr_("scale_alr", 10.0),
	    uncertainty_symmetry_cap_("symmetry_cap", DataRate::Zero()),
	    estimate_floor_("floor", DataRate::Zero())
	{
		ParseFieldTrial(
		  { &this->initial_window_ms_,
		    &this->noninitial_window_ms_,
		    &this->uncertainty_scale_,
		    &this->uncertainty_scale_in_alr_,
		    &this->uncertainty_symmetry_cap_,
		    &this->estimate_floor_ },
		  keyValueConfig->Lookup("WebRTC-BweThroughputWindowConfig"));
	}

	void BitrateEstimator::Update(Timestamp atTime, DataSize amount, bool inAlr)
	{
		int rateWindowMs = this->noninitial_window_ms_.Get();

		// A longer window while there is no estimate yet, so that the first one
		// is not too noisy.
		if (this->bitrate_estimate_kbps_ < 0.f)
		{
			rateWindowMs = this->initial_window_ms_.Get();
		}

		const float bitrateSampleKbps =
		  UpdateWindow(atTime.ms(), static_cast<int>(amount.bytes()), rateWindowMs);

		if (bitrateSampleKbps < 0.0f)
		{
			return;
		}

		if (this->bitrate_estimate_kbps_ < 0.0f)
		{
			// The first sample is the estimate.
			this->bitrate_estimate_kbps_ = bitrateSampleKbps;

			return;
		}

		// A falling sample in ALR may be weighed differently: the application,
		// not the link, may be what limits it.
		const float scale = inAlr && bitrateSampleKbps < this->bitrate_estimate_kbps_
		                      ? static_cast<float>(this->uncertainty_scale_in_alr_.Get())
		                      : static_cast<float>(this->uncertainty_scale_.Get());
		// The uncertainty of a sample grows with its distance from the estimate
		// (relative to the estimate plus the capped sample).
		const float sampleUncertainty =
		  scale * std::abs(this->bitrate_estimate_kbps_ - bitrateSampleKbps) /
		  (this->bitrate_estimate_kbps_ +
		   std::min(bitrateSampleKbps, static_cast<float>(this->uncertainty_symmetry_cap_->kbps_double())));
		const float sampleVar = sampleUncertainty * sampleUncertainty;
		// Increase the uncertainty of the estimate a bit for every sample, so
		// that it can follow a changing rate.
		const float predBitrateEstimateVar = this->bitrate_estimate_var_ + 5.f;

		this->bitrate_estimate_kbps_ =
		  (sampleVar * this->bitrate_estimate_kbps_ + predBitrateEstimateVar * bitrateSampleKbps) /
		  (sampleVar + predBitrateEstimateVar);
		this->bitrate_estimate_kbps_ =
		  std::max(this->bitrate_estimate_kbps_, static_cast<float>(this->estimate_floor_->kbps_double()));
		this->bitrate_estimate_var_ =
		  sampleVar * predBitrateEstimateVar / (sampleVar + predBitrateEstimateVar);
	}

	float BitrateEstimator::UpdateWindow(int64_t nowMs, int bytes, int rateWindowMs)
	{
		// A clock going backwards starts the window over.
		if (nowMs < this->prev_time_ms_)
		{
			this->prev_time_ms_      = -1;
			this->sum_               = 0;
			this->current_window_ms_ = 0;
		}

		if (this->prev_time_ms_ >= 0)
		{
			this->current_window_ms_ += nowMs - this->prev_time_ms_;

			// After a silence longer than the window, the bytes gathered
			// before it no longer describe a rate.
			if (nowMs - this->prev_time_ms_ > rateWindowMs)
			{
				this->sum_ = 0;
				this->current_window_ms_ %= rateWindowMs;
			}
		}

		this->prev_time_ms_ = nowMs;

		float bitrateSample{ -1.0f };

		if (this->current_window_ms_ >= rateWindowMs)
		{
			bitrateSample = 8.0f * static_cast<float>(this->sum_) / static_cast<float>(rateWindowMs);
			this->current_window_ms_ -= rateWindowMs;
			this->sum_ = 0;
		}

		this->sum_ += bytes;

		return bitrateSample;
	}

	std::optional<DataRate> BitrateEstimator::bitrate() const
	{
		if (this->bitrate_estimate_kbps_ < 0.f)
		{
			return std::nullopt;
		}

		return DataRate::KilobitsPerSec(static_cast<double>(this->bitrate_estimate_kbps_));
	}

	std::optional<DataRate> BitrateEstimator::PeekRate() const
	{
		if (this->current_window_ms_ > 0)
		{
			return DataSize::Bytes(this->sum_) / TimeDelta::Millis(this->current_window_ms_);
		}

		return std::nullopt;
	}

	void BitrateEstimator::ExpectFastRateChange()
	{
		// Widen the variance so that the next samples move the estimate fast.
		this->bitrate_estimate_var_ += 200;
	}
} // namespace webrtc
