// Keeps an exponentially smoothed capacity in kbps together with a variance normalised by that
// capacity. Overuse and probe samples both pass through Update with different weights, and the
// bounds lie three standard deviations either side of the estimate. Without a sample the bounds
// are zero and infinity, so they exclude nothing.
#define SV_CLASS "webrtc::LinkCapacityEstimator"

#include "libwebrtc/modules/congestion_controller/goog_cc/link_capacity_estimator.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	DataRate LinkCapacityEstimator::UpperBound() const
	{
		if (this->estimate_kbps_.has_value())
		{
			// At 1000 kbps and a normalised variance of 0.4 the deviation is sqrt(400) = 20 kbps,
			// giving bounds of 1060 and 940.
			return DataRate::KilobitsPerSec(
			  this->estimate_kbps_.value() + 3 * deviation_estimate_kbps());
		}

		return DataRate::PlusInfinity();
	}

	DataRate LinkCapacityEstimator::LowerBound() const
	{
		if (this->estimate_kbps_.has_value())
		{
			return DataRate::KilobitsPerSec(
			  std::max(0.0, this->estimate_kbps_.value() - 3 * deviation_estimate_kbps()));
		}

		return DataRate::Zero();
	}

	void LinkCapacityEstimator::Reset()
	{
		// The variance survives a reset; only the estimate starts afresh.
		this->estimate_kbps_.reset();
	}

	void LinkCapacityEstimator::OnOveruseDetected(DataRate acknowledgedRate)
	{
		Update(acknowledgedRate, 0.05);
	}

	void LinkCapacityEstimator::OnProbeRate(DataRate probeRate)
	{
		// A probe weighs ten times as much as an overuse sample: from 1000 kbps, a sample of 800
		// gives 900 here but 990 there.
		Update(probeRate, 0.5);
	}

	void LinkCapacityEstimator::Update(DataRate capacitySample, double alpha)
	{
		const auto sampleKbps = static_cast<double>(capacitySample.kbps());

		if (!this->estimate_kbps_.has_value())
		{
			this->estimate_kbps_ = sampleKbps;
		}
		else
		{
			this->estimate_kbps_ = (1 - alpha) * this->estimate_kbps_.value() + alpha * sampleKbps;
		}

		// Normalised variance, so that a deviation of e.g. 10 kbps weighs the
		// same at every rate.
		const double norm  = std::max(this->estimate_kbps_.value(), 1.0);
		// Measured against the updated estimate, so the first sample has an error of zero.
		const double error = this->estimate_kbps_.value() - sampleKbps;

		this->deviation_kbps_ = (1 - alpha) * this->deviation_kbps_ + alpha * error * error / norm;
		// The lower bound is the single-precision value of 0.4.
		this->deviation_kbps_ = std::clamp(this->deviation_kbps_, static_cast<double>(0.4f), 2.5);
	}

	bool LinkCapacityEstimator::has_estimate() const
	{
		return this->estimate_kbps_.has_value();
	}

	DataRate LinkCapacityEstimator::estimate() const
	{
		// Throws std::bad_optional_access when empty, so check has_estimate() first.
		return DataRate::KilobitsPerSec(this->estimate_kbps_.value());
	}

	double LinkCapacityEstimator::deviation_estimate_kbps() const
	{
		// Standard deviation in kbps from the normalised variance.
		return std::sqrt(this->deviation_kbps_ * this->estimate_kbps_.value());
	}
} // namespace webrtc
