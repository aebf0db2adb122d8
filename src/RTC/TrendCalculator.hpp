#ifndef SV_RTC_TREND_CALCULATOR_HPP
#define SV_RTC_TREND_CALCULATOR_HPP

#include <cstdint>

namespace RTC
{
	// A value that follows every rise at once and, after its input falls,
	// decays linearly from its last peak by a fixed fraction of that peak per
	// second, so the result depends only on the time since the peak.
	class TrendCalculator
	{
	public:
		// Fraction of the peak lost per second.
		explicit TrendCalculator(float decreaseFactor) : decreaseFactor(decreaseFactor)
		{
		}

	public:
		void Update(uint32_t value, uint64_t nowMs);
		void ForceUpdate(uint32_t value, uint64_t nowMs);
		uint32_t GetValue() const
		{
			return this->value;
		}

	private:
		float decreaseFactor{ 0.0f };
		uint32_t value{ 0u };
		uint32_t peakValue{ 0u };
		uint64_t peakAtMs{ 0u };
	};
} // namespace RTC

#endif
