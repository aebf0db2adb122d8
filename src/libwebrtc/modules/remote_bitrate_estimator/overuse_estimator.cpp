// Estimates how one-way delay changes between packet groups and decides from that whether the link
// is overused. OveruseEstimator::Update() runs one Kalman step on a set of group deltas, keeping a
// slope, an offset, their covariance and a noise variance. The offset and the delta count then go
// to OveruseDetector::Detect(), which classifies the scaled offset and afterwards adapts its
// threshold. The verdict returns to the next Update(), where it steers the process noise and
// decides whether the noise estimate may move.
#define SV_CLASS "webrtc::OveruseEstimator"

#include "libwebrtc/modules/remote_bitrate_estimator/overuse_estimator.hpp"
#include "Logger.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/adaptive_threshold.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace webrtc
{
	namespace
	{
		constexpr size_t MinFramePeriodHistoryLength{ 60u };
		constexpr uint16_t DeltaCounterMax{ 1000u };
	} // namespace

	OveruseEstimator::OveruseEstimator(const OverUseDetectorOptions& options)
	  : options_(options),
	    slope_(options.initial_slope),
	    offset_(options.initial_offset),
	    prev_offset_(options.initial_offset),
	    avg_noise_(options.initial_avg_noise),
	    var_noise_(options.initial_var_noise)
	{
		for (int i = 0; i < 2; ++i)
		{
			for (int j = 0; j < 2; ++j)
			{
				this->E_[i][j] = options.initial_e[i][j];
			}

			this->process_noise_[i] = options.initial_process_noise[i];
		}
	}

	void OveruseEstimator::Update(
	  int64_t tDelta, double tsDelta, int sizeDelta, BandwidthUsage currentHypothesis, int64_t /*nowMs*/)
	{
		const double minFramePeriod = UpdateMinFramePeriod(tsDelta);
		const double tTsDelta       = static_cast<double>(tDelta) - tsDelta;
		const double fsDelta        = sizeDelta;

		// The cap keeps the 16-bit counter from wrapping to zero, which would bring back the
		// start-up noise filter and make Detect() return early.
		this->num_of_deltas_ = std::min<uint16_t>(this->num_of_deltas_ + 1, DeltaCounterMax);

		// Process noise, more of it on the offset when the verdict and the
		// offset's direction disagree.
		this->E_[0][0] += this->process_noise_[0];
		this->E_[1][1] += this->process_noise_[1];

		if (
		  (currentHypothesis == BandwidthUsage::kBwOverusing && this->offset_ < this->prev_offset_) ||
		  (currentHypothesis == BandwidthUsage::kBwUnderusing && this->offset_ > this->prev_offset_))
		{
			this->E_[1][1] += 10 * this->process_noise_[1];
		}

		const double h[2]  = { fsDelta, 1.0 };
		const double Eh[2] = { this->E_[0][0] * h[0] + this->E_[0][1] * h[1],
			                     this->E_[1][0] * h[0] + this->E_[1][1] * h[1] };
		// What the model fails to explain. Groups 12 ms apart on arrival but 10 ms apart when sent
		// give 2 ms, from which the share due to the size difference and the current offset are
		// taken.
		const double residual = tTsDelta - this->slope_ * h[0] - this->offset_;
		const bool inStableState = currentHypothesis == BandwidthUsage::kBwNormal;
		// Three standard deviations: a variance of 50 gives about 21.2, so a residual of 30 enters
		// the noise estimate as 21.2. The slope and offset below still use the full residual.
		const double maxResidual = 3.0 * std::sqrt(this->var_noise_);

		// Outliers must not move the noise estimate too much.
		if (std::fabs(residual) < maxResidual)
		{
			UpdateNoiseEstimate(residual, minFramePeriod, inStableState);
		}
		else
		{
			UpdateNoiseEstimate(residual < 0 ? -maxResidual : maxResidual, minFramePeriod, inStableState);
		}

		const double denom = this->var_noise_ + h[0] * Eh[0] + h[1] * Eh[1];
		const double K[2]  = { Eh[0] / denom, Eh[1] / denom };
		const double IKh[2][2] = { { 1.0 - K[0] * h[0], -K[0] * h[1] }, { -K[1] * h[0], 1.0 - K[1] * h[1] } };
		// The old first row is copied because it is overwritten before the second row is computed
		// from it.
		const double e00 = this->E_[0][0];
		const double e01 = this->E_[0][1];

		// Covariance update.
		this->E_[0][0] = e00 * IKh[0][0] + this->E_[1][0] * IKh[0][1];
		this->E_[0][1] = e01 * IKh[0][0] + this->E_[1][1] * IKh[0][1];
		this->E_[1][0] = e00 * IKh[1][0] + this->E_[1][0] * IKh[1][1];
		this->E_[1][1] = e01 * IKh[1][0] + this->E_[1][1] * IKh[1][1];

		// The covariance matrix must stay positive semi-definite.
		const bool positiveSemiDefinite =
		  this->E_[0][0] + this->E_[1][1] >= 0 &&
		  this->E_[0][0] * this->E_[1][1] - this->E_[0][1] * this->E_[1][0] >= 0 && this->E_[0][0] >= 0;

		if (!positiveSemiDefinite)
		{
			SV_ERROR("the over-use estimator's covariance matrix is no longer semi-definite");
		}

		this->slope_       = this->slope_ + K[0] * residual;
		// Must be saved before the offset changes, as the next Update() compares the two to see
		// which way it moved.
		this->prev_offset_ = this->offset_;
		this->offset_      = this->offset_ + K[1] * residual;
	}

	// Returns the smallest of tsDelta and up to 59 earlier values. Taking the minimum keeps one
	// long sending gap from making the noise filter forget faster.
	double OveruseEstimator::UpdateMinFramePeriod(double tsDelta)
	{
		double minFramePeriod = tsDelta;

		if (this->ts_delta_hist_.size() >= MinFramePeriodHistoryLength)
		{
			this->ts_delta_hist_.pop_front();
		}

		for (const double oldTsDelta : this->ts_delta_hist_)
		{
			minFramePeriod = std::min(oldTsDelta, minFramePeriod);
		}

		this->ts_delta_hist_.push_back(tsDelta);

		return minFramePeriod;
	}

	void OveruseEstimator::UpdateNoiseEstimate(double residual, double tsDelta, bool stableState)
	{
		if (!stableState)
		{
			return;
		}

		// Faster filter during start-up, then slower.
		const double alpha = this->num_of_deltas_ > 10 * 30 ? 0.002 : 0.01;
		// Adjusted to the frame period (30 per second).
		const double beta = std::pow(1 - alpha, tsDelta * 30.0 / 1000.0);

		// A period of 5 ms gives the exponent 0.15, so beta is about 0.9985 at start-up, against
		// 0.99 for a period of 33.3 ms. The variance uses the average just updated.
		this->avg_noise_ = beta * this->avg_noise_ + (1 - beta) * residual;
		this->var_noise_ =
		  beta * this->var_noise_ + (1 - beta) * (this->avg_noise_ - residual) * (this->avg_noise_ - residual);

		// Without this floor a very steady link would shrink the outlier limit in Update() towards
		// zero.
		if (this->var_noise_ < 1)
		{
			this->var_noise_ = 1;
		}
	}

	OveruseDetector::OveruseDetector(const WebRtcKeyValueConfig* keyValueConfig)
	  : in_experiment_([keyValueConfig] {
		    const std::string text = keyValueConfig->Lookup("WebRTC-AdaptiveBweThreshold");

		    return !(text.size() >= 8 && text.starts_with("Disabled"));
	    }())
	{
		if (this->in_experiment_)
		{
			InitializeExperiment(*keyValueConfig);
		}
	}

	BandwidthUsage OveruseDetector::Detect(double offset, double tsDelta, int numOfDeltas, int64_t nowMs)
	{
		// The stored verdict is left alone, so State() can differ from the value returned here.
		if (numOfDeltas < 2)
		{
			return BandwidthUsage::kBwNormal;
		}

		// The offset gains weight as deltas accumulate: 0.25 gives 2.5 after 10 deltas and 15 from
		// 60 on, which exceeds the starting threshold of 12.5.
		const double T = std::min(numOfDeltas, 60) * offset;

		DetectOveruse(
		  T,
		  offset,
		  tsDelta,
		  this->threshold_,
		  this->overusing_time_threshold_,
		  this->prev_offset_,
		  this->time_over_using_,
		  this->overuse_counter_,
		  this->hypothesis_);

		// Runs after the verdict, so an offset is judged against a threshold it has not yet
		// influenced.
		UpdateThreshold(T, nowMs);

		return this->hypothesis_;
	}

	void OveruseDetector::UpdateThreshold(double modifiedOffset, int64_t nowMs)
	{
		if (!this->in_experiment_)
		{
			return;
		}

		UpdateAdaptiveThreshold(
		  modifiedOffset, nowMs, this->k_up_, this->k_down_, this->threshold_, this->last_update_ms_);
	}

	void OveruseDetector::InitializeExperiment(const WebRtcKeyValueConfig& keyValueConfig)
	{
		this->overusing_time_threshold_ = 10.0;

		const std::string text = keyValueConfig.Lookup("WebRTC-AdaptiveBweThreshold");
		double kUp{ 0.0 };
		double kDown{ 0.0 };

		// Skips "Enabled" and the character after it: "Enabled-0.01,0.02" sets 0.01 and 0.02.
		// Unless both numbers parse, both defaults stay.
		if (
		  text.size() >= 10 && text.starts_with("Enabled") &&
		  std::sscanf(text.substr(8).c_str(), "%lf,%lf", &kUp, &kDown) == 2)
		{
			this->k_up_   = kUp;
			this->k_down_ = kDown;
		}
	}
} // namespace webrtc
