// Keeps a smoothed RTT and an RTT variation from measured samples and derives from them the
// timeout to wait before sending again; a second class counts failures against an optional limit.
// Each accepted sample updates the variation, then the smoothed RTT, then the rounded and clamped
// timeout, in that order. Before the first sample both the timeout and the smoothed RTT read as
// the configured initial RTO.
#define SV_CLASS "RTC::SCTP::RetransmissionTimeout"

#include "RTC/SCTP/tx/RetransmissionTimeout.hpp"
#include "Logger.hpp"
#include <algorithm>
#include <cmath>
#include <string>

namespace RTC
{
	namespace SCTP
	{
		// The configured variance is scaled by 1/8 and truncated: 220 becomes 27. As the variation
		// counts four times in the timeout, that floor adds at least 108 ms to the smoothed RTT.
		RetransmissionTimeout::RetransmissionTimeout(const SctpOptions& options)
		  : minRtoMs(options.minRtoMs),
		    maxRtoMs(options.maxRtoMs),
		    maxRttMs(options.maxRttMs),
		    minRttVarianceMs(static_cast<uint64_t>(static_cast<double>(options.minRttVarianceMs) * 0.125)),
		    srttMs(static_cast<double>(options.initialRtoMs)),
		    rtoMs(static_cast<double>(options.initialRtoMs))
		{
		}

		bool RetransmissionTimeout::ObserveRttMs(uint64_t rttMs)
		{
			if (rttMs == 0 || rttMs > this->maxRttMs)
			{
				return false;
			}

			const auto rtt = static_cast<double>(rttMs);

			if (this->isFirstMeasurement)
			{
				this->srttMs             = rtt;
				this->rttVarMs           = rtt / 2;
				this->isFirstMeasurement = false;
			}
			else
			{
				// The variation must be updated first, since it compares the sample with the old
				// smoothed RTT. After a first sample of 100 (srtt 100, variation 50), one of 200
				// gives 37.5 + 25 = 62.5, then srtt 112.5, so an RTO of 363 before clamping.
				this->rttVarMs = 0.75 * this->rttVarMs + 0.25 * std::abs(this->srttMs - rtt);
				this->srttMs   = 0.875 * this->srttMs + 0.125 * rtt;
			}

			this->rttVarMs = std::max(this->rttVarMs, static_cast<double>(this->minRttVarianceMs));

			// std::clamp() requires minRtoMs not to exceed maxRtoMs.
			const double rto = std::clamp(
			  this->srttMs + 4 * this->rttVarMs,
			  static_cast<double>(this->minRtoMs),
			  static_cast<double>(this->maxRtoMs));

			this->rtoMs = std::round(rto);

			return true;
		}

		void RetransmissionTimeout::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::RetransmissionTimeout>", indentation * 2, "");
			SV_DUMP("%*s  min rto (ms): %lu", indentation * 2, "", this->minRtoMs);
			SV_DUMP("%*s  max rto (ms): %lu", indentation * 2, "", this->maxRtoMs);
			SV_DUMP("%*s  max rtt (ms): %lu", indentation * 2, "", this->maxRttMs);
			SV_DUMP("%*s  min rtt variance (ms): %lu", indentation * 2, "", this->minRttVarianceMs);
			SV_DUMP("%*s  rto (ms): %lu", indentation * 2, "", GetRtoMs());
			SV_DUMP("%*s  srtt (ms): %lu", indentation * 2, "", GetSrttMs());
			SV_DUMP("%*s</SCTP::RetransmissionTimeout>", indentation * 2, "");
		}

		RetransmissionErrorCounter::RetransmissionErrorCounter(const SctpOptions& options)
		  : limit(options.maxRetransmissions)
		{
		}

#undef SV_CLASS
#define SV_CLASS "RTC::SCTP::RetransmissionErrorCounter"

		bool RetransmissionErrorCounter::Increment(std::string_view reason)
		{
			++this->counter;

			// Reaching the limit is still accepted: with a limit of 10 the eleventh call in a row
			// fails. Without a limit no count does.
			if (!this->limit.has_value() || this->counter <= this->limit.value())
			{
				return true;
			}

			SV_WARN_TAG(
			  sctp,
			  "too many retransmissions [counter:%zu, limit:%s]: %.*s",
			  static_cast<size_t>(this->counter),
			  std::to_string(this->limit.value()).c_str(),
			  static_cast<int>(reason.size()),
			  reason.data());

			return false;
		}

		void RetransmissionErrorCounter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::RetransmissionErrorCounter>", indentation * 2, "");
			SV_DUMP(
			  "%*s  limit: %s",
			  indentation * 2,
			  "",
			  this->limit.has_value() ? std::to_string(this->limit.value()).c_str() : "Infinite");
			SV_DUMP("%*s  counter: %zu", indentation * 2, "", static_cast<size_t>(this->counter));
			SV_DUMP("%*s  exhausted: %s", indentation * 2, "", IsExhausted() ? "yes" : "no");
			SV_DUMP("%*s</SCTP::RetransmissionErrorCounter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
