#ifndef SV_TEST_BENCH_COMMON_HPP
#define SV_TEST_BENCH_COMMON_HPP

#include "WorkerProcessHost.hpp"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// What the benchmarks of a whole worker process share.
namespace benchCommon
{
	// The figures of a benchmark's rounds as min/median/max: the spread of a
	// shared machine is part of the result, so no single figure is printed
	// alone.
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

	// A positive whole number from the environment, else `fallback`.
	inline size_t EnvSize(const char* name, size_t fallback)
	{
		const char* value = std::getenv(name);

		return value != nullptr && std::atoi(value) > 0 ? static_cast<size_t>(std::atoi(value)) : fallback;
	}

	// The worker process's CPU time (user and system) so far, in microseconds.
	inline uint64_t WorkerCpuUs(workerTest::ProcessHost& host)
	{
		const auto* usage = host.Request(FBS::Request::Method::WORKER_GET_RESOURCE_USAGE, "")
		                      ->body_as_Worker_ResourceUsageResponse();

		return (usage->ruUtime() + usage->ruStime()) * 1000u;
	}
} // namespace benchCommon

#endif
