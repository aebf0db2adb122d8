// Splits a feedback report's packets into received and lost ones by receive_time alone, and orders
// the received ones by arrival. The selections are copies, so the report itself stays unchanged.
#define SV_CLASS "webrtc::NetworkTypes"

#include "libwebrtc/api/transport/network_types.hpp"
#include <algorithm>

namespace webrtc
{
	bool PacketResult::ReceiveTimeOrder::operator()(const PacketResult& lhs, const PacketResult& rhs) const
	{
		if (lhs.receive_time != rhs.receive_time)
		{
			return lhs.receive_time < rhs.receive_time;
		}
		// Equal arrival times fall back to send time, then sequence number, so such packets still
		// get a defined order.
		if (lhs.sent_packet.send_time != rhs.sent_packet.send_time)
		{
			return lhs.sent_packet.send_time < rhs.sent_packet.send_time;
		}

		return lhs.sent_packet.sequence_number < rhs.sent_packet.sequence_number;
	}

	std::vector<PacketResult> TransportPacketsFeedback::ReceivedWithSendInfo() const
	{
		std::vector<PacketResult> res;

		for (const auto& fb : this->packet_feedbacks)
		{
			if (fb.receive_time.IsFinite())
			{
				res.push_back(fb);
			}
		}

		return res;
	}

	std::vector<PacketResult> TransportPacketsFeedback::LostWithSendInfo() const
	{
		std::vector<PacketResult> res;

		for (const auto& fb : this->packet_feedbacks)
		{
			// An entry with a receive time of minus infinity would land in neither this list nor
			// the received one.
			if (fb.receive_time.IsPlusInfinity())
			{
				res.push_back(fb);
			}
		}

		return res;
	}

	std::vector<PacketResult> TransportPacketsFeedback::PacketsWithFeedback() const
	{
		return this->packet_feedbacks;
	}

	std::vector<PacketResult> TransportPacketsFeedback::SortedByReceiveTime() const
	{
		// Lost packets are dropped before sorting, so the result can be shorter than
		// packet_feedbacks.
		std::vector<PacketResult> res = ReceivedWithSendInfo();

		std::sort(res.begin(), res.end(), PacketResult::ReceiveTimeOrder());

		return res;
	}
} // namespace webrtc
