/*
 * Declares a delay filter with its starting values and a detector that judges the filter's output.
 * The caller passes group deltas to Update(), hands offset() and num_of_deltas() to Detect(), and
 * gives the resulting verdict to the next Update(). The classes hold no reference to each other
 * and take no locks, so the caller must keep that order and serialize the calls.
 */
#ifndef SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_HPP
#define SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_HPP

#include "libwebrtc/modules/remote_bitrate_estimator/bwe_defines.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <cstdint>
#include <deque>

namespace webrtc
{
	struct OverUseDetectorOptions
	{
		double initial_slope{ 8.0 / 512.0 };
		double initial_offset{ 0.0 };
		double initial_e[2][2]{ { 100.0, 0.0 }, { 0.0, 1e-1 } };
		// Added to the covariance diagonal on every update. The offset's share is far larger than
		// the slope's, so the offset can follow changes while the slope moves slowly.
		double initial_process_noise[2]{ 1e-13, 1e-3 };
		double initial_avg_noise{ 0.0 };
		double initial_var_noise{ 50.0 };
	};

	// Kalman filter of the one-way delay variation between packet groups: a
	// slope over the size difference and an offset (the queuing trend).
	class OveruseEstimator
	{
	public:
		explicit OveruseEstimator(const OverUseDetectorOptions& options);

	public:
		void Update(int64_t tDelta, double tsDelta, int sizeDelta, BandwidthUsage currentHypothesis, int64_t nowMs);
		double offset() const
		{
			return this->offset_;
		}
		unsigned int num_of_deltas() const
		{
			return this->num_of_deltas_;
		}

	private:
		double UpdateMinFramePeriod(double tsDelta);
		void UpdateNoiseEstimate(double residual, double tsDelta, bool stableState);

	private:
		OverUseDetectorOptions options_;
		// Stops at 1000 instead of wrapping.
		uint16_t num_of_deltas_{ 0u };
		double slope_;
		double offset_;
		double prev_offset_;
		// Covariance of the estimate, with the slope at index 0 and the offset at index 1.
		double E_[2][2];
		double process_noise_[2];
		double avg_noise_;
		double var_noise_;
		// Send deltas of the last 60 updates at most, from which the minimum frame period is
		// taken.
		std::deque<double> ts_delta_hist_;
	};

	// Classifies the filter's offset with an adaptive threshold.
	class OveruseDetector
	{
	public:
		explicit OveruseDetector(const WebRtcKeyValueConfig* keyValueConfig);
		virtual ~OveruseDetector() = default;

	public:
		BandwidthUsage Detect(double offset, double tsDelta, int numOfDeltas, int64_t nowMs);
		BandwidthUsage State() const
		{
			return this->hypothesis_;
		}
		double threshold() const
		{
			return this->threshold_;
		}
		double overusing_time_threshold() const
		{
			return this->overusing_time_threshold_;
		}
		double k_up() const
		{
			return this->k_up_;
		}
		double k_down() const
		{
			return this->k_down_;
		}

	private:
		void UpdateThreshold(double modifiedOffset, int64_t nowMs);
		void InitializeExperiment(const WebRtcKeyValueConfig& keyValueConfig);

	private:
		const bool in_experiment_;
		double k_up_{ 0.0087 };
		double k_down_{ 0.039 };
		// Lowered to 10 by the constructor when the experiment is on.
		double overusing_time_threshold_{ 100.0 };
		double threshold_{ 12.5 };
		int64_t last_update_ms_{ -1 };
		double prev_offset_{ 0.0 };
		double time_over_using_{ -1.0 };
		int overuse_counter_{ 0 };
		BandwidthUsage hypothesis_{ BandwidthUsage::kBwNormal };
	};
} // namespace webrtc

#endif
