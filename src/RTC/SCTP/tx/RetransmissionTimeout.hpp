#ifndef SV_RTC_SCTP_RETRANSMISSION_TIMEOUT_HPP
#define SV_RTC_SCTP_RETRANSMISSION_TIMEOUT_HPP

#include "RTC/SCTP/SctpOptions.hpp"
#include <cstdint>
#include <optional>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// Retransmission timeout from RTT samples, with a floor on the RTT
		// variation and clamps.
		class RetransmissionTimeout
		{
		public:
			explicit RetransmissionTimeout(const SctpOptions& options);

		public:
			void Dump(int indentation = 0) const;
			// False when the sample is out of range (0, or above maxRttMs) and
			// was ignored.
			bool ObserveRttMs(uint64_t rttMs);
			uint64_t GetRtoMs() const
			{
				return static_cast<uint64_t>(this->rtoMs);
			}
			uint64_t GetSrttMs() const
			{
				return static_cast<uint64_t>(this->srttMs);
			}

		private:
			uint64_t minRtoMs;
			uint64_t maxRtoMs;
			uint64_t maxRttMs;
			uint64_t minRttVarianceMs;
			double srttMs;
			double rtoMs;
			double rttVarMs{ 0 };
			bool isFirstMeasurement{ true };
		};

		// Consecutive transmission errors against the association's limit.
		class RetransmissionErrorCounter
		{
		public:
			explicit RetransmissionErrorCounter(const SctpOptions& options);

		public:
			void Dump(int indentation = 0) const;
			// False when the limit is now exceeded.
			bool Increment(std::string_view reason);
			bool IsExhausted() const
			{
				return this->limit.has_value() && this->counter > this->limit.value();
			}
			void Clear()
			{
				this->counter = 0;
			}
			uint64_t GetCounter() const
			{
				return this->counter;
			}

		private:
			std::optional<uint16_t> limit;
			uint64_t counter{ 0u };
		};
	} // namespace SCTP
} // namespace RTC

#endif
