#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_LINK_CAPACITY_ESTIMATOR_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_LINK_CAPACITY_ESTIMATOR_HPP

#include "libwebrtc/api/units/data_rate.hpp"
#include <optional>

namespace webrtc
{
	// Smoothed throughput seen at the moments of overuse, with its deviation.
	class LinkCapacityEstimator
	{
	public:
		DataRate UpperBound() const;
		DataRate LowerBound() const;
		void Reset();
		void OnOveruseDetected(DataRate acknowledgedRate);
		void OnProbeRate(DataRate probeRate);
		bool has_estimate() const;
		DataRate estimate() const;
		// Only while an estimate exists (std::bad_optional_access otherwise).
		double deviation_estimate_kbps() const;

	private:
		void Update(DataRate capacitySample, double alpha);

	private:
		std::optional<double> estimate_kbps_;
		double deviation_kbps_{ 0.4 };
	};
} // namespace webrtc

#endif
