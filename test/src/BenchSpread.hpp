#ifndef SV_TEST_BENCH_SPREAD_HPP
#define SV_TEST_BENCH_SPREAD_HPP

#include <algorithm>
#include <cstddef>
#include <vector>

// The figures of a benchmark's rounds as min/median/max: the spread of a
// shared machine is part of the result, so no single figure is printed alone.
namespace benchSpread
{
	struct Spread
	{
		double min;
		double median;
		double max;
	};

	// `values` must not be empty.
	inline Spread SpreadOf(std::vector<double> values)
	{
		std::sort(values.begin(), values.end());

		const size_t n      = values.size();
		const double median = n % 2u == 1u ? values[n / 2u] : (values[n / 2u - 1u] + values[n / 2u]) / 2.0;

		return { values.front(), median, values.back() };
	}
} // namespace benchSpread

#endif
