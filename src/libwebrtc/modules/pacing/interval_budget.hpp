#ifndef SV_LIBWEBRTC_MODULES_PACING_INTERVAL_BUDGET_HPP
#define SV_LIBWEBRTC_MODULES_PACING_INTERVAL_BUDGET_HPP

#include <cstddef>
#include <cstdint>

namespace webrtc
{
	// Byte budget of a sliding 500 ms window at a target rate.
	class IntervalBudget
	{
	public:
		explicit IntervalBudget(int initialTargetRateKbps);
		IntervalBudget(int initialTargetRateKbps, bool canBuildUpUnderuse);

	public:
		void set_target_rate_kbps(int targetRateKbps);
		// Increases the budget by the bytes `deltaTimeMs` are worth at the
		// target rate.
		void IncreaseBudget(int64_t deltaTimeMs);
		// Takes bytes from the budget (down to minus one full window).
		void UseBudget(size_t bytes);
		size_t bytes_remaining() const;
		double budget_ratio() const;
		int target_rate_kbps() const;

	private:
		int target_rate_kbps_{ 0 };
		int64_t max_bytes_in_budget_{ 0 };
		int64_t bytes_remaining_{ 0 };
		bool can_build_up_underuse_;
	};
} // namespace webrtc

#endif
