// Judges bandwidth usage from the trend of the one-way delay. Update hands a sample with valid
// deltas to UpdateTrendline, which smooths the accumulated delay and fits a slope over the window;
// Detect scales that slope, passes it to DetectOveruse with the detector state, then has the
// threshold adapted. State reports the resulting hypothesis, or the predictor's answer when one is
// set.
#define SV_CLASS "webrtc::TrendlineEstimator"

#include "libwebrtc/modules/congestion_controller/goog_cc/trendline_estimator.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/adaptive_threshold.hpp"
#include <algorithm>
#include <cmath>
#include <optional>

namespace webrtc
{
	namespace
	{
		// Ceiling for the sample count used as a gain in Detect, so the scaled trend stops growing
		// with the count after 60 deltas.
		constexpr int MinNumDeltas{ 60 };
		// The delta counter saturates here, so it cannot overflow in a long session.
		constexpr int DeltaCounterMax{ 1000 };

		// Least-squares slope of smoothed delay over relative arrival time;
		// nothing when all arrival times are equal.
		std::optional<double> LinearFitSlope(const std::deque<TrendlineEstimator::PacketTiming>& packets)
		{
			double sumX{ 0.0 };
			double sumY{ 0.0 };

			for (const auto& packet : packets)
			{
				sumX += packet.arrival_time_ms;
				sumY += packet.smoothed_delay_ms;
			}

			const double xAvg = sumX / static_cast<double>(packets.size());
			const double yAvg = sumY / static_cast<double>(packets.size());
			double numerator{ 0.0 };
			double denominator{ 0.0 };

			for (const auto& packet : packets)
			{
				const double x = packet.arrival_time_ms;
				const double y = packet.smoothed_delay_ms;

				numerator += (x - xAvg) * (y - yAvg);
				denominator += (x - xAvg) * (x - xAvg);
			}

			// Equal arrival times leave no spread in x, and dividing would give infinity or NaN;
			// the caller then keeps its previous trend.
			if (denominator == 0.0)
			{
				return std::nullopt;
			}

			return numerator / denominator;
		}
	} // namespace

	TrendlineEstimator::TrendlineEstimator(NetworkStatePredictor* networkStatePredictor)
	  : network_state_predictor_(networkStatePredictor)
	{
	}

	void TrendlineEstimator::Update(
	  double recvDeltaMs, double sendDeltaMs, int64_t sendTimeMs, int64_t arrivalTimeMs, bool calculatedDeltas)
	{
		if (calculatedDeltas)
		{
			UpdateTrendline(recvDeltaMs, sendDeltaMs, sendTimeMs, arrivalTimeMs);
		}

		// Runs even when no deltas were calculated, so the predictor sees every sample along with
		// the latest hypothesis.
		if (this->network_state_predictor_)
		{
			this->hypothesis_predicted_ =
			  this->network_state_predictor_->Update(sendTimeMs, arrivalTimeMs, this->hypothesis_);
		}
	}

	BandwidthUsage TrendlineEstimator::State() const
	{
		return this->network_state_predictor_ ? this->hypothesis_predicted_ : this->hypothesis_;
	}

	void TrendlineEstimator::UpdateTrendline(
	  double recvDeltaMs, double sendDeltaMs, int64_t /*sendTimeMs*/, int64_t arrivalTimeMs)
	{
		const double deltaMs = recvDeltaMs - sendDeltaMs;

		this->num_of_deltas_ = std::min(this->num_of_deltas_ + 1, DeltaCounterMax);

		// Arrival times are stored relative to the first one, with -1 meaning none seen yet. The
		// offset does not change the slope.
		if (this->first_arrival_time_ms_ == -1)
		{
			this->first_arrival_time_ms_ = arrivalTimeMs;
		}

		this->accumulated_delay_ += deltaMs;
		// Exponential smoothing: with a coefficient of 0.9, two deltas of 5 ms accumulate to 5 and
		// 10, but smooth to 0.5 and then 0.9 * 0.5 + 0.1 * 10 = 1.45.
		this->smoothed_delay_ = this->smoothing_coef_ * this->smoothed_delay_ +
		                        (1 - this->smoothing_coef_) * this->accumulated_delay_;

		this->delay_hist_.push_back(
		  { static_cast<double>(arrivalTimeMs - this->first_arrival_time_ms_),
		    this->smoothed_delay_,
		    this->accumulated_delay_ });

		if (this->delay_hist_.size() > this->window_size_)
		{
			this->delay_hist_.pop_front();
		}

		double trend = this->prev_trend_;

		// Until the window is full the previous trend is reused, so no slope is drawn from too few
		// points.
		if (this->delay_hist_.size() == this->window_size_)
		{
			trend = LinearFitSlope(this->delay_hist_).value_or(trend);
		}

		Detect(trend, sendDeltaMs, arrivalTimeMs);
	}

	void TrendlineEstimator::Detect(double trend, double tsDelta, int64_t nowMs)
	{
		if (this->num_of_deltas_ < 2)
		{
			this->hypothesis_ = BandwidthUsage::kBwNormal;

			return;
		}

		// With a slope of 0.1, 20 deltas give 20 * 0.1 * 4 = 8, while 60 or more give 24, so early
		// slopes weigh less.
		const double modifiedTrend =
		  std::min(this->num_of_deltas_, MinNumDeltas) * trend * this->threshold_gain_;

		DetectOveruse(
		  modifiedTrend,
		  trend,
		  tsDelta,
		  this->threshold_,
		  this->overusing_time_threshold_,
		  this->prev_trend_,
		  this->time_over_using_,
		  this->overuse_counter_,
		  this->hypothesis_);

		// Runs after DetectOveruse, so a sample is judged against the threshold that stood before
		// it arrived.
		UpdateThreshold(modifiedTrend, nowMs);
	}

	void TrendlineEstimator::UpdateThreshold(double modifiedTrend, int64_t nowMs)
	{
		UpdateAdaptiveThreshold(
		  modifiedTrend, nowMs, this->k_up_, this->k_down_, this->threshold_, this->last_update_ms_);
	}
} // namespace webrtc
