#ifndef SV_RTC_PACKET_LOSS_HISTORY_HPP
#define SV_RTC_PACKET_LOSS_HISTORY_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include <cstddef>
#include <deque>

namespace RTC
{
	// The last 24 loss fractions of transport-wide feedback and their mean,
	// weighted 1..n from the oldest to the newest so that the newest counts
	// most.
	class PacketLossHistory
	{
	public:
		static constexpr size_t MaxLength{ 24u };

	public:
		void Add(double lossFraction)
		{
			if (this->history.size() == MaxLength)
			{
				this->history.pop_front();
			}

			this->history.push_back(lossFraction);

			double weightedSum{ 0.0 };
			double weights{ 0.0 };
			double weight{ 0.0 };

			for (const double loss : this->history)
			{
				weight += 1.0;
				weightedSum += weight * loss;
				weights += weight;
			}

			this->packetLoss = weightedSum / weights;
		}
		// Adds the share of packets a transport-wide feedback reports lost
		// (nothing when it reports no packet at all).
		void Add(const RTC::RTCP::FeedbackRtpTransportPacket& feedback)
		{
			const uint16_t expectedPackets = feedback.GetPacketStatusCount();

			if (expectedPackets == 0u)
			{
				return;
			}

			size_t lostPackets{ 0u };

			for (const auto& result : feedback.GetPacketResults())
			{
				if (!result.received)
				{
					lostPackets++;
				}
			}

			Add(static_cast<double>(lostPackets) / expectedPackets);
		}
		double GetPacketLoss() const
		{
			return this->packetLoss;
		}
		size_t GetSize() const
		{
			return this->history.size();
		}

	private:
		std::deque<double> history;
		double packetLoss{ 0.0 };
	};
} // namespace RTC

#endif
