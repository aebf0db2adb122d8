#ifndef SV_RTC_RTCP_REPORTS_PACKET_HPP
#define SV_RTC_RTCP_REPORTS_PACKET_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/BlockPool.hpp"
#include <algorithm>
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// Base of the packets that own a list of report blocks (receiver,
		// sender and extended reports).
		template<typename Report>
		class ReportsPacket : public Packet
		{
		public:
			using Iterator = typename RTC::RTP::BlockPool::Vector<Report*>::iterator;

		public:
			using Packet::Packet;
			~ReportsPacket() override
			{
				for (auto* report : this->reports)
				{
					delete report;
				}
			}

		public:
			// The packet takes ownership.
			void AddReport(Report* report)
			{
				this->reports.push_back(report);
			}
			// Removes the first occurrence of the report without deleting it.
			bool RemoveReport(Report* report)
			{
				auto it = std::find(this->reports.begin(), this->reports.end(), report);

				if (it == this->reports.end())
				{
					return false;
				}

				this->reports.erase(it);

				return true;
			}
			Iterator Begin()
			{
				return this->reports.begin();
			}
			Iterator End()
			{
				return this->reports.end();
			}

		protected:
			RTC::RTP::BlockPool::Vector<Report*> reports;
		};
	} // namespace RTCP
} // namespace RTC

#endif
