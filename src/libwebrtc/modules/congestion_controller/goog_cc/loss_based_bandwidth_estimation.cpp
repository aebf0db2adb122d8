// Derives a bitrate limit from packet loss. Loss reports and acknowledged rates feed smoothed
// values that rise at once and decay slowly, and Update then compares the loss with two thresholds
// computed from the current limit. Below the lower one the limit may grow, above the higher one it
// may shrink, and otherwise it holds. Feed in the statistics before calling Update, since a
// decrease needs a loss report that has not yet been used for one.
#define SV_CLASS "webrtc::LossBasedBandwidthEstimation"

#include "libwebrtc/modules/congestion_controller/goog_cc/loss_based_bandwidth_estimation.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	namespace
	{
		constexpr char BweLossBasedControl[]{ "WebRTC-Bwe-LossBasedControl" };

		// Increase factor for an RTT: largest at or below the low RTT, smallest
		// at or above the high one, linear in between.
		double GetIncreaseFactor(const LossBasedControlConfig& config, TimeDelta rtt)
		{
			// Clamp the RTT to the configured range.
			if (rtt < config.increase_low_rtt.Get())
			{
				rtt = config.increase_low_rtt.Get();
			}
			if (rtt > config.increase_high_rtt.Get())
			{
				rtt = config.increase_high_rtt.Get();
			}

			const TimeDelta rttRange = config.increase_high_rtt.Get() - config.increase_low_rtt.Get();

			// Equal or reversed bounds would make the division below meaningless, so the cautious
			// factor is used.
			if (rttRange <= TimeDelta::Zero())
			{
				return config.min_increase_factor.Get();
			}

			const double rttOffset = (rtt - config.increase_low_rtt.Get()) / rttRange;
			const double relativeOffset = std::max(0.0, std::min(rttOffset, 1.0));
			const double factorRange =
			  config.max_increase_factor.Get() - config.min_increase_factor.Get();

			// With the default settings an RTT of 500 ms is halfway from 200 to 800, giving 1.02 +
			// 0.5 * 0.06 = 1.05.
			return config.min_increase_factor.Get() + (1 - relativeOffset) * factorRange;
		}

		// Loss ratio at which a bitrate is in balance; it falls as the bitrate rises. With a
		// balance of 0.5 kbps and exponent 0.5, 50 kbps gives sqrt(0.01) = 0.1.
		double LossFromBitrate(DataRate bitrate, DataRate lossBandwidthBalance, double exponent)
		{
			// Caps the ratio at 1 and also keeps a bitrate of zero out of the division.
			if (lossBandwidthBalance >= bitrate)
			{
				return 1.0;
			}

			return std::pow(lossBandwidthBalance / bitrate, exponent);
		}

		// Inverse of LossFromBitrate: a loss of 0.1 with the same balance and exponent leads back
		// to 0.5 * 100 = 50 kbps.
		DataRate BitrateFromLoss(double loss, DataRate lossBandwidthBalance, double exponent)
		{
			if (exponent <= 0)
			{
				return DataRate::PlusInfinity();
			}
			// Almost no loss sets no limit; the negative power below would grow without bound as
			// loss nears zero.
			if (loss < 1e-5)
			{
				return DataRate::PlusInfinity();
			}

			return lossBandwidthBalance * std::pow(loss, -1.0 / exponent);
		}

		// Share of the difference that an exponential average with time
		// constant `window` moves over `interval`.
		double ExponentialUpdate(TimeDelta window, TimeDelta interval)
		{
			if (window <= TimeDelta::Zero())
			{
				return 1.0;
			}

			// An interval as long as the window moves the average by 1 - 1/e, about 63% of the
			// difference.
			return 1.0 - std::exp(-(interval / window));
		}
	} // namespace

	LossBasedControlConfig::LossBasedControlConfig()
	  : enabled(field_trial::IsEnabled(BweLossBasedControl)),
	    min_increase_factor("min_incr", 1.02),
	    max_increase_factor("max_incr", 1.08),
	    increase_low_rtt("incr_low_rtt", TimeDelta::Millis(200)),
	    increase_high_rtt("incr_high_rtt", TimeDelta::Millis(800)),
	    decrease_factor("decr", 0.99),
	    loss_window("loss_win", TimeDelta::Millis(800)),
	    loss_max_window("loss_max_win", TimeDelta::Millis(800)),
	    acknowledged_rate_max_window("ackrate_max_win", TimeDelta::Millis(800)),
	    increase_offset("incr_offset", DataRate::BitsPerSec(1000)),
	    loss_bandwidth_balance_increase("balance_incr", DataRate::KilobitsPerSec(0.5)),
	    loss_bandwidth_balance_decrease("balance_decr", DataRate::KilobitsPerSec(4)),
	    loss_bandwidth_balance_exponent("exponent", 0.5),
	    allow_resets("resets", false),
	    decrease_interval("decr_intvl", TimeDelta::Millis(300)),
	    loss_report_timeout("timeout", TimeDelta::Millis(6000))
	{
		// Parsing writes through these pointers, so a new parameter must be added to this list or
		// it keeps its default. The enabled flag is read separately above.
		ParseFieldTrial(
		  { &this->min_increase_factor,
		    &this->max_increase_factor,
		    &this->increase_low_rtt,
		    &this->increase_high_rtt,
		    &this->decrease_factor,
		    &this->loss_window,
		    &this->loss_max_window,
		    &this->acknowledged_rate_max_window,
		    &this->increase_offset,
		    &this->loss_bandwidth_balance_increase,
		    &this->loss_bandwidth_balance_decrease,
		    &this->loss_bandwidth_balance_exponent,
		    &this->allow_resets,
		    &this->decrease_interval,
		    &this->loss_report_timeout },
		  field_trial::FindFullName(BweLossBasedControl));
	}

	LossBasedBandwidthEstimation::LossBasedBandwidthEstimation() = default;

	void LossBasedBandwidthEstimation::UpdateLossStatistics(
	  const std::vector<PacketResult>& packetResults, Timestamp atTime)
	{
		// Avoids dividing by zero, and an empty report doesn't permit another decrease.
		if (packetResults.empty())
		{
			return;
		}

		int lossCount{ 0 };

		for (const auto& packetResult : packetResults)
		{
			// An infinite receive time marks a packet that was not reported as received.
			lossCount += packetResult.receive_time.IsInfinite() ? 1 : 0;
		}

		this->last_loss_ratio_ = static_cast<double>(lossCount) / static_cast<double>(packetResults.size());

		// The first report has no predecessor, so one second is assumed. With the default 800 ms
		// window that moves the average about 71% of the way to the new ratio.
		const TimeDelta timeSinceLastLossPacketReport = this->last_loss_packet_report_.IsFinite()
		                                                  ? atTime - this->last_loss_packet_report_
		                                                  : TimeDelta::Seconds(1);

		this->last_loss_packet_report_              = atTime;
		this->has_decreased_since_last_loss_report_ = false;

		this->average_loss_ += ExponentialUpdate(this->config_.loss_window, timeSinceLastLossPacketReport) *
		                       (this->last_loss_ratio_ - this->average_loss_);

		// Must follow the update of the average: the maximum jumps up to a higher average at once
		// but only decays toward a lower one, so a burst of loss holds back increases for a while.
		if (this->average_loss_ > this->average_loss_max_)
		{
			this->average_loss_max_ = this->average_loss_;
		}
		else
		{
			this->average_loss_max_ +=
			  ExponentialUpdate(this->config_.loss_max_window, timeSinceLastLossPacketReport) *
			  (this->average_loss_ - this->average_loss_max_);
		}
	}

	void LossBasedBandwidthEstimation::UpdateAcknowledgedBitrate(
	  DataRate acknowledgedBitrate, Timestamp atTime)
	{
		const TimeDelta timePassed = this->acknowledged_bitrate_last_update_.IsFinite()
		                               ? atTime - this->acknowledged_bitrate_last_update_
		                               : TimeDelta::Seconds(1);

		this->acknowledged_bitrate_last_update_ = atTime;

		// Same pattern as the loss maximum: a higher rate is taken at once, a lower one pulls the
		// value down gradually, so a short dip in throughput hardly lowers the target of a
		// decrease.
		if (acknowledgedBitrate > this->acknowledged_bitrate_max_)
		{
			this->acknowledged_bitrate_max_ = acknowledgedBitrate;
		}
		else
		{
			this->acknowledged_bitrate_max_ -=
			  (this->acknowledged_bitrate_max_ - acknowledgedBitrate) *
			  ExponentialUpdate(this->config_.acknowledged_rate_max_window, timePassed);
		}
	}

	void LossBasedBandwidthEstimation::Update(
	  Timestamp atTime, DataRate minBitrate, TimeDelta lastRoundTripTime)
	{
		// Allows one decrease per loss report, and spaces decreases by the RTT plus an interval:
		// 100 ms RTT and the default 300 ms make 400 ms. This gives a lower rate time to show up
		// in the feedback.
		const bool allowDecrease =
		  !this->has_decreased_since_last_loss_report_ &&
		  (atTime - this->time_last_decrease_ >= lastRoundTripTime + this->config_.decrease_interval.Get());

		if (this->average_loss_max_ < loss_increase_threshold())
		{
			// Increase, but never beyond what the current loss tolerates.
			DataRate newIncreasedBitrate =
			  minBitrate * GetIncreaseFactor(this->config_, lastRoundTripTime) +
			  this->config_.increase_offset.Get();
			const DataRate newIncreasedBitrateCap = BitrateFromLoss(
			  this->average_loss_max_,
			  this->config_.loss_bandwidth_balance_increase.Get(),
			  this->config_.loss_bandwidth_balance_exponent.Get());

			newIncreasedBitrate = std::min(newIncreasedBitrate, newIncreasedBitrateCap);
			// Growth starts from minBitrate, not from the current limit, so the maximum keeps this
			// branch from lowering it. With defaults, 100 kbps at 200 ms RTT gives 109 kbps; a
			// current limit of 150 stays at 150.
			this->loss_based_bitrate_ = std::max(newIncreasedBitrate, this->loss_based_bitrate_);
		}
		else if (
		  std::min(this->average_loss_, this->last_loss_ratio_) > loss_decrease_threshold() && allowDecrease)
		{
			// Decrease toward a share of the recently acknowledged rate, but not
			// below what the current loss tolerates.
			const DataRate newDecreasedBitrateFloor = BitrateFromLoss(
			  std::min(this->average_loss_, this->last_loss_ratio_),
			  this->config_.loss_bandwidth_balance_decrease.Get(),
			  this->config_.loss_bandwidth_balance_exponent.Get());
			// Taking the smaller of average and latest loss means that neither an old burst nor a
			// single bad report is enough to decrease. With defaults, a loss of 0.2 gives a floor
			// of 4 * 25 = 100 kbps, which wins over 99% of an 80 kbps acknowledged maximum.
			const DataRate newDecreasedBitrate = std::max(decreased_bitrate(), newDecreasedBitrateFloor);

			// Only a real reduction uses up the permission; otherwise a later call may still
			// decrease on the same report.
			if (newDecreasedBitrate < this->loss_based_bitrate_)
			{
				this->time_last_decrease_                   = atTime;
				this->has_decreased_since_last_loss_report_ = true;
				this->loss_based_bitrate_                   = newDecreasedBitrate;
			}
		}
	}

	void LossBasedBandwidthEstimation::Reset(DataRate bitrate)
	{
		// Clears the smoothed losses but keeps the acknowledged maximum, the last loss ratio and
		// the timestamps, so decrease spacing carries on across a reset.
		this->loss_based_bitrate_ = bitrate;
		this->average_loss_       = 0;
		this->average_loss_max_   = 0;
	}

	double LossBasedBandwidthEstimation::loss_increase_threshold() const
	{
		return LossFromBitrate(
		  this->loss_based_bitrate_,
		  this->config_.loss_bandwidth_balance_increase.Get(),
		  this->config_.loss_bandwidth_balance_exponent.Get());
	}

	// The default balance is eight times that of the increase threshold, so this one is higher: at
	// 50 kbps about 0.28 against 0.1. The gap keeps the limit from swinging back and forth.
	double LossBasedBandwidthEstimation::loss_decrease_threshold() const
	{
		return LossFromBitrate(
		  this->loss_based_bitrate_,
		  this->config_.loss_bandwidth_balance_decrease.Get(),
		  this->config_.loss_bandwidth_balance_exponent.Get());
	}

	DataRate LossBasedBandwidthEstimation::decreased_bitrate() const
	{
		return this->acknowledged_bitrate_max_ * this->config_.decrease_factor.Get();
	}

	void LossBasedBandwidthEstimation::MaybeReset(DataRate bitrate)
	{
		// Resets are off by default, which makes this call do nothing unless the trial enables
		// them.
		if (this->config_.allow_resets.Get())
		{
			Reset(bitrate);
		}
	}

	void LossBasedBandwidthEstimation::SetInitialBitrate(DataRate bitrate)
	{
		// Applies regardless of allow_resets, unlike MaybeReset.
		Reset(bitrate);
	}
} // namespace webrtc
