// How late a TimerHandle fires on a loop that nothing else wakes, when it is
// armed inside a timer callback after some work there (as T3-rtx after its
// burst of retransmissions, the RTCP timer after building many reports, the
// pacer's process timer): the distribution over many expiries, per amount
// of work. Hidden: it times the machine rather than checking a behaviour.
//
//   build-rel/solvarien-worker-test "[timer-lateness]"
//
// SV_BENCH_SAMPLES=n sets the expiries per row (default 200).
#include "DepLibUV.hpp"
#include "LoopHelpers.hpp"
#include "handles/TimerHandle.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
	class Chain : public TimerHandleInterface::Listener
	{
	public:
		Chain(uint64_t workMs, uint64_t timeoutMs, size_t samples)
		  : workMs(workMs), timeoutMs(timeoutMs), samples(samples), timer(this)
		{
		}

		void OnTimer(TimerHandleInterface* /*fired*/) override
		{
			const uint64_t nowNs = uv_hrtime();

			if (this->startNs != 0u)
			{
				const auto dueNs = this->startNs + this->timeoutMs * 1000000u;

				this->lateUs.push_back(static_cast<int64_t>(nowNs - dueNs) / 1000);
			}

			if (this->lateUs.size() == this->samples)
			{
				return;
			}

			loopHelpers::BurnMs(this->workMs);

			this->startNs = uv_hrtime();
			this->timer.Start(this->timeoutMs, 0);
		}

	public:
		uint64_t workMs;
		uint64_t timeoutMs;
		size_t samples;
		TimerHandle timer;
		uint64_t startNs{ 0u };
		std::vector<int64_t> lateUs;
	};

	int64_t At(const std::vector<int64_t>& sorted, double q)
	{
		return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())))];
	}
} // namespace

TEST_CASE("TimerHandle lateness on an idle loop", "[.timer-lateness]")
{
	const char* env      = std::getenv("SV_BENCH_SAMPLES");
	const size_t samples = env ? std::strtoul(env, nullptr, 10) : 200u;

	REQUIRE(samples > 0u);

	struct Row
	{
		uint64_t workMs;
		uint64_t timeoutMs;
	};

	for (const Row row : { Row{ 0, 10 }, Row{ 5, 10 }, Row{ 20, 10 }, Row{ 20, 50 }, Row{ 5, 0 } })
	{
		Chain chain(row.workMs, row.timeoutMs, samples);

		chain.timer.Start(1, 0);

		uv_run(DepLibUV::loop, UV_RUN_DEFAULT);

		REQUIRE(chain.lateUs.size() == samples);

		std::sort(chain.lateUs.begin(), chain.lateUs.end());

		std::printf(
		  "work %2lu ms, timeout %2lu ms: late by (ms) min %.2f median %.2f p99 %.2f max %.2f\n",
		  row.workMs,
		  row.timeoutMs,
		  static_cast<double>(chain.lateUs.front()) / 1000.0,
		  static_cast<double>(At(chain.lateUs, 0.5)) / 1000.0,
		  static_cast<double>(At(chain.lateUs, 0.99)) / 1000.0,
		  static_cast<double>(chain.lateUs.back()) / 1000.0);
	}
}
