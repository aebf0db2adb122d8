#define SV_CLASS "RTC::TrendCalculator"

#include "RTC/TrendCalculator.hpp"
#include <algorithm>
#include <cmath>

namespace RTC
{
	void TrendCalculator::Update(uint32_t value, uint64_t nowMs)
	{
		if (this->value == 0u || this->value <= value)
		{
			this->value     = value;
			this->peakValue = value;
			this->peakAtMs  = nowMs;

			return;
		}

		const auto elapsedMs = static_cast<double>(nowMs - this->peakAtMs);
		const auto perSecond = static_cast<double>(static_cast<float>(this->peakValue) * this->decreaseFactor);
		// A negative factor would make it a rise; treat it as no decay.
		const double subtraction = std::max(0.0, std::trunc((elapsedMs / 1000.0) * perSecond));

		// Compared as doubles: a long silence can make the decrease larger
		// than any 32-bit value.
		if (static_cast<double>(this->peakValue) > subtraction)
		{
			const auto decayed = this->peakValue - static_cast<uint32_t>(subtraction);

			this->value = std::max(value, decayed);
		}
		else
		{
			this->value = value;
		}
	}

	void TrendCalculator::ForceUpdate(uint32_t value, uint64_t nowMs)
	{
		this->value     = value;
		this->peakValue = value;
		this->peakAtMs  = nowMs;
	}
} // namespace RTC
