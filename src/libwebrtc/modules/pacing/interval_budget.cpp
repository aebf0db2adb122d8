#define SV_CLASS "webrtc::IntervalBudget"

#include "libwebrtc/modules/pacing/interval_budget.hpp"
#include <algorithm>
#include <limits>

namespace webrtc
{
	namespace
	{
		constexpr int64_t WindowMs{ 500 };
	} // namespace

	IntervalBudget::IntervalBudget(int initialTargetRateKbps) : IntervalBudget(initialTargetRateKbps, false)
	{
	}

	IntervalBudget::IntervalBudget(int initialTargetRateKbps, bool canBuildUpUnderuse)
	  : can_build_up_underuse_(canBuildUpUnderuse)
	{
		set_target_rate_kbps(initialTargetRateKbps);
	}

	void IntervalBudget::set_target_rate_kbps(int targetRateKbps)
	{
		this->target_rate_kbps_    = targetRateKbps;
		this->max_bytes_in_budget_ = (static_cast<int64_t>(targetRateKbps) * WindowMs) / 8;
		this->bytes_remaining_ =
		  std::min(std::max(-this->max_bytes_in_budget_, this->bytes_remaining_), this->max_bytes_in_budget_);
	}

	void IntervalBudget::IncreaseBudget(int64_t deltaTimeMs)
	{
		// Computed wide: a caller's clock jump must not overflow the product.
		const __int128 wideBytes = static_cast<__int128>(this->target_rate_kbps_) * deltaTimeMs / 8;
		const int64_t bytes      = static_cast<int64_t>(std::clamp<__int128>(
      wideBytes,
      static_cast<__int128>(std::numeric_limits<int64_t>::min() / 2),
      static_cast<__int128>(std::numeric_limits<int64_t>::max() / 2)));

		// A negative step (a clock going backwards) never takes the budget
		// below its floor of minus one window.
		if (this->bytes_remaining_ < 0 || this->can_build_up_underuse_)
		{
			// Overused before: pay off what was used in advance.
			this->bytes_remaining_ = std::clamp(
			  this->bytes_remaining_ + bytes, -this->max_bytes_in_budget_, this->max_bytes_in_budget_);
		}
		else
		{
			// An unused remainder does not carry over.
			this->bytes_remaining_ = std::clamp(bytes, -this->max_bytes_in_budget_, this->max_bytes_in_budget_);
		}
	}

	void IntervalBudget::UseBudget(size_t bytes)
	{
		this->bytes_remaining_ = std::max(
		  this->bytes_remaining_ - static_cast<int64_t>(static_cast<int32_t>(bytes)), -this->max_bytes_in_budget_);
	}

	size_t IntervalBudget::bytes_remaining() const
	{
		return static_cast<size_t>(std::max<int64_t>(0, this->bytes_remaining_));
	}

	double IntervalBudget::budget_ratio() const
	{
		if (this->max_bytes_in_budget_ == 0)
		{
			return 0.0;
		}

		return static_cast<double>(this->bytes_remaining_) / static_cast<double>(this->max_bytes_in_budget_);
	}

	int IntervalBudget::target_rate_kbps() const
	{
		return this->target_rate_kbps_;
	}
} // namespace webrtc
