/*
 * Holds the sliding window, the smoothing state and the detector state behind a delay-based
 * verdict on bandwidth usage. Samples enter through Update and the verdict is read with State; in
 * between, the private steps run in the order trendline, detection, threshold, and all share the
 * members below.
 */
#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_TRENDLINE_ESTIMATOR_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_TRENDLINE_ESTIMATOR_HPP

#include "libwebrtc/api/network_state_predictor.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/delay_increase_detector_interface.hpp"
#include <cstddef>
#include <cstdint>
#include <deque>

namespace webrtc
{
	// Fits a line through the smoothed accumulated delay variation of the
	// last samples and compares its scaled slope with an adaptive threshold.
	class TrendlineEstimator : public DelayIncreaseDetectorInterface
	{
	public:
		struct PacketTiming
		{
			double arrival_time_ms;
			double smoothed_delay_ms;
			// Accumulated delay before smoothing; the slope fit does not read it.
			double raw_delay_ms;
		};

	public:
		explicit TrendlineEstimator(NetworkStatePredictor* networkStatePredictor);

	public:
		void Update(
		  double recvDeltaMs,
		  double sendDeltaMs,
		  int64_t sendTimeMs,
		  int64_t arrivalTimeMs,
		  bool calculatedDeltas) override;
		// Returns the predictor's verdict if there is a predictor, otherwise the estimator's own.
		BandwidthUsage State() const override;

		// Current adaptive threshold and last slope (for checks and logs).
		double threshold() const
		{
			return this->threshold_;
		}
		double prev_trend() const
		{
			return this->prev_trend_;
		}

	private:
		void UpdateTrendline(double recvDeltaMs, double sendDeltaMs, int64_t sendTimeMs, int64_t arrivalTimeMs);
		// tsDelta is the send delta of the sample, in milliseconds.
		void Detect(double trend, double tsDelta, int64_t nowMs);
		void UpdateThreshold(double modifiedTrend, int64_t nowMs);

	private:
		// The history never stays above this many samples, and a slope is fitted only when it
		// holds exactly this many.
		const size_t window_size_{ 20u };
		const double smoothing_coef_{ 0.9 };
		const double threshold_gain_{ 4.0 };
		int num_of_deltas_{ 0 };
		// -1 until the first sample with deltas arrives.
		int64_t first_arrival_time_ms_{ -1 };
		double accumulated_delay_{ 0.0 };
		double smoothed_delay_{ 0.0 };
		std::deque<PacketTiming> delay_hist_;
		const double k_up_{ 0.0087 };
		const double k_down_{ 0.039 };
		double overusing_time_threshold_{ 10.0 };
		double threshold_{ 12.5 };
		int64_t last_update_ms_{ -1 };
		double prev_trend_{ 0.0 };
		double time_over_using_{ -1.0 };
		int overuse_counter_{ 0 };
		BandwidthUsage hypothesis_{ BandwidthUsage::kBwNormal };
		BandwidthUsage hypothesis_predicted_{ BandwidthUsage::kBwNormal };
		// Not owned and may be null; when set, it must outlive the estimator.
		NetworkStatePredictor* network_state_predictor_;
	};
} // namespace webrtc

#endif
