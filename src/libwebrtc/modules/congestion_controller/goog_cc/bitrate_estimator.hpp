#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_BITRATE_ESTIMATOR_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_BITRATE_ESTIMATOR_HPP

#include "libwebrtc/api/units/data_rate.hpp"
#include "libwebrtc/api/units/data_size.hpp"
#include "libwebrtc/api/units/timestamp.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <optional>

namespace webrtc
{
	// Cuts acknowledgements into fixed windows, turns each full window into a
	// rate sample and fuses the samples into a Bayesian estimate that trusts
	// a sample less the further it is from the estimate.
	class BitrateEstimator
	{
	public:
		explicit BitrateEstimator(const WebRtcKeyValueConfig* keyValueConfig);
		virtual ~BitrateEstimator() = default;

	public:
		virtual void Update(Timestamp atTime, DataSize amount, bool inAlr);
		virtual std::optional<DataRate> bitrate() const;
		// Rate of the window being filled.
		std::optional<DataRate> PeekRate() const;
		virtual void ExpectFastRateChange();

	private:
		float UpdateWindow(int64_t nowMs, int bytes, int rateWindowMs);

	private:
		int sum_{ 0 };
		FieldTrialConstrained<int> initial_window_ms_;
		FieldTrialConstrained<int> noninitial_window_ms_;
		FieldTrialParameter<double> uncertainty_scale_;
		FieldTrialParameter<double> uncertainty_scale_in_alr_;
		FieldTrialParameter<DataRate> uncertainty_symmetry_cap_;
		FieldTrialParameter<DataRate> estimate_floor_;
		int64_t current_window_ms_{ 0 };
		int64_t prev_time_ms_{ -1 };
		float bitrate_estimate_kbps_{ -1.0f };
		float bitrate_estimate_var_{ 50.0f };
	};
} // namespace webrtc

#endif
