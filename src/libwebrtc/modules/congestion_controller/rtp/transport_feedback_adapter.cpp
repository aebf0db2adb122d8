// Remembers outgoing packets, stamps them when they are sent, and turns each transport-wide
// feedback into per-packet results whose send and receive times share one local clock. AddPacket
// has to come before ProcessSentPacket for the same sequence number, because the latter looks the
// packet up in the shared history. ProcessTransportFeedback then takes records out of that history
// and reports the data in flight before and after. The helper functions turn the wrapping
// reference time of a feedback into microseconds, and each feedback is placed in time relative to
// the one before it.
#define SV_CLASS "webrtc::TransportFeedbackAdapter"

#include "libwebrtc/modules/congestion_controller/rtp/transport_feedback_adapter.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include <cstdlib>

namespace solvarien_helpers
{
	namespace FeedbackRtpTransport
	{
		namespace
		{
			constexpr int64_t BaseScaleFactorUs{ 64000 };
			// The reference time wraps after 2^24 units of 64 ms, which is 1073741824 ms or a
			// little over 12 days.
			constexpr int64_t TimeWrapPeriodUs{ (int64_t{ 1 } << 24) * BaseScaleFactorUs };
		} // namespace

		int64_t GetBaseTimeUs(const RTC::RTCP::FeedbackRtpTransportPacket* packet)
		{
			// Shifted by a whole period so that it is never negative; only
			// differences are used.
			return (static_cast<int64_t>(packet->GetReferenceTime()) + (int64_t{ 1 } << 24)) * BaseScaleFactorUs;
		}

		int64_t GetBaseDeltaUs(const RTC::RTCP::FeedbackRtpTransportPacket* packet, int64_t prevTimestampUs)
		{
			// In milliseconds, as the reference time is in 64 ms units.
			const int64_t wrapMs = TimeWrapPeriodUs / 1000;
			int64_t delta        = GetBaseTimeUs(packet) / 1000 - prevTimestampUs / 1000;

			// Take the shortest way around the 24-bit wrap.
			if (std::llabs(delta - wrapMs) < std::llabs(delta))
			{
				// Going back across the wrap: an older feedback gives a small negative step
				// instead of a jump of about 12 days ahead.
				delta -= wrapMs;
			}
			else if (std::llabs(delta + wrapMs) < std::llabs(delta))
			{
				// A reference that drops by 16777215 units gives -1073741760 ms; adding the period
				// of 1073741824 ms leaves 64 ms, one unit forward.
				delta += wrapMs;
			}

			return delta * 1000;
		}

		std::vector<webrtc::rtcp::ReceivedPacket> GetReceivedPackets(
		  const RTC::RTCP::FeedbackRtpTransportPacket* packet)
		{
			std::vector<webrtc::rtcp::ReceivedPacket> receivedPackets;

			for (const auto& result : packet->GetPacketResults())
			{
				// Lost packets are left out; the caller finds them again as gaps between the
				// sequence numbers.
				if (result.received)
				{
					receivedPackets.push_back({ result.sequenceNumber, result.delta });
				}
			}

			return receivedPackets;
		}
	} // namespace FeedbackRtpTransport
} // namespace solvarien_helpers

namespace webrtc
{
	namespace
	{
		// This limit is applied when AddPacket calls RemoveOld, so nothing ages out while no
		// packet is added.
		constexpr int64_t SendTimeHistoryWindowMs{ 60000 };
	} // namespace

	TransportFeedbackAdapter::TransportFeedbackAdapter()
	  : allow_duplicates_(field_trial::IsEnabled("WebRTC-TransportFeedbackAdapter-AllowDuplicates")),
	    send_time_history_(SendTimeHistoryWindowMs)
	{
	}

	void TransportFeedbackAdapter::AddPacket(
	  const RtpPacketSendInfo& packetInfo, size_t overheadBytes, Timestamp creationTime)
	{
		// The stored size includes the overhead, so the sizes reported later for this packet do
		// too.
		PacketFeedback packet(
		  creationTime.ms(),
		  packetInfo.transport_sequence_number,
		  packetInfo.length + overheadBytes,
		  this->local_net_id_,
		  this->remote_net_id_,
		  packetInfo.pacing_info);

		if (packetInfo.has_rtp_sequence_number)
		{
			packet.ssrc                = packetInfo.ssrc;
			packet.rtp_sequence_number = packetInfo.rtp_sequence_number;
		}

		// The creation time of the new packet serves as the current time, so this has to run
		// before the packet is moved away below.
		this->send_time_history_.RemoveOld(packet.creation_time_ms);
		this->send_time_history_.AddNewPacket(std::move(packet));
	}

	std::optional<SentPacket> TransportFeedbackAdapter::ProcessSentPacket(const rtc::SentPacket& sentPacket)
	{
		if (sentPacket.info.included_in_feedback || sentPacket.packet_id != -1)
		{
			const auto sequenceNumber = static_cast<uint16_t>(sentPacket.packet_id);
			const SendTimeHistory::Status sendStatus =
			  this->send_time_history_.OnSentPacket(sequenceNumber, sentPacket.send_time_ms);

			// A status of kNotAdded passes this test as well; it is the lookup below that decides
			// whether there is anything to report.
			if (this->allow_duplicates_ || sendStatus != SendTimeHistory::Status::kDuplicate)
			{
				const std::optional<PacketFeedback> packet = this->send_time_history_.GetPacket(sequenceNumber);

				if (packet)
				{
					SentPacket msg;

					msg.size               = DataSize::Bytes(static_cast<int64_t>(packet->payload_size));
					msg.send_time          = Timestamp::Millis(packet->send_time_ms);
					msg.sequence_number    = packet->long_sequence_number;
					msg.prior_unacked_data = DataSize::Bytes(static_cast<int64_t>(packet->unacknowledged_data));
					msg.data_in_flight     = GetOutstandingData();

					return msg;
				}
			}
		}
		else if (sentPacket.info.included_in_allocation)
		{
			// No message results here; these bytes surface later as the prior_unacked_data of a
			// tracked packet.
			this->send_time_history_.AddUntracked(sentPacket.info.packet_size_bytes, sentPacket.send_time_ms);
		}

		return std::nullopt;
	}

	std::optional<TransportPacketsFeedback> TransportFeedbackAdapter::ProcessTransportFeedback(
	  const RTC::RTCP::FeedbackRtpTransportPacket& feedback, Timestamp feedbackReceiveTime)
	{
		// Read before the feedback is applied, since acknowledging packets changes the data in
		// flight and prior_in_flight would otherwise just repeat data_in_flight.
		const DataSize priorInFlight = GetOutstandingData();

		this->last_packet_feedback_vector_ = GetPacketFeedbackVector(feedback, feedbackReceiveTime);

		if (this->last_packet_feedback_vector_.empty())
		{
			// Even without a result, the time base has moved on and the stored vector is now
			// empty.
			return std::nullopt;
		}

		TransportPacketsFeedback msg;

		for (const PacketFeedback& rtpFeedback : this->last_packet_feedback_vector_)
		{
			// Without a send time no delay can be worked out, so for such a record only the
			// arrival time is passed on.
			if (rtpFeedback.send_time_ms != -1)
			{
				PacketResult feedbackResult;

				feedbackResult.sent_packet.send_time = Timestamp::Millis(rtpFeedback.send_time_ms);
				feedbackResult.sent_packet.size =
				  DataSize::Bytes(static_cast<int64_t>(rtpFeedback.payload_size));
				feedbackResult.sent_packet.prior_unacked_data =
				  DataSize::Bytes(static_cast<int64_t>(rtpFeedback.unacknowledged_data));
				feedbackResult.sent_packet.pacing_info     = rtpFeedback.pacing_info;
				feedbackResult.sent_packet.sequence_number = rtpFeedback.long_sequence_number;
				// A lost packet is marked by an infinite receive time, so consumers must test for
				// it before doing arithmetic.
				feedbackResult.receive_time                = rtpFeedback.arrival_time_ms == -1
				                                               ? Timestamp::PlusInfinity()
				                                               : Timestamp::Millis(rtpFeedback.arrival_time_ms);
				msg.packet_feedbacks.push_back(feedbackResult);
			}
			else if (rtpFeedback.arrival_time_ms == -1)
			{
				msg.sendless_arrival_times.push_back(Timestamp::PlusInfinity());
			}
			else
			{
				msg.sendless_arrival_times.push_back(Timestamp::Millis(rtpFeedback.arrival_time_ms));
			}
		}

		const std::optional<int64_t> firstUnackedSendTimeMs = this->send_time_history_.GetFirstUnackedSendTime();

		if (firstUnackedSendTimeMs)
		{
			msg.first_unacked_send_time = Timestamp::Millis(*firstUnackedSendTimeMs);
		}

		msg.feedback_time   = feedbackReceiveTime;
		msg.prior_in_flight = priorInFlight;
		msg.data_in_flight  = GetOutstandingData();

		return msg;
	}

	std::vector<PacketFeedback> TransportFeedbackAdapter::GetPacketFeedbackVector(
	  const RTC::RTCP::FeedbackRtpTransportPacket& feedback, Timestamp feedbackTime)
	{
		// Add timestamp deltas to a local time base selected on the first
		// feedback.
		if (this->last_timestamp_us_ == -1)
		{
			// The remote clock has an unknown origin, so the first feedback is pinned to its local
			// receive time. If that is 5000 ms and the next reference is 2 units later, the offset
			// becomes 5000 + 128 = 5128 ms.
			this->current_offset_ms_ = feedbackTime.ms();
		}
		else
		{
			this->current_offset_ms_ +=
			  solvarien_helpers::FeedbackRtpTransport::GetBaseDeltaUs(&feedback, this->last_timestamp_us_) / 1000;
		}

		// Stored before the check for an empty feedback, because the offset has already moved;
		// otherwise the next feedback would add the same step twice.
		this->last_timestamp_us_ = solvarien_helpers::FeedbackRtpTransport::GetBaseTimeUs(&feedback);

		std::vector<PacketFeedback> packetFeedbackVector;

		if (feedback.GetPacketStatusCount() == 0)
		{
			return packetFeedbackVector;
		}

		uint16_t sequenceNumber = feedback.GetBaseSequenceNumber();
		int64_t offsetUs{ 0 };

		for (const auto& packet : solvarien_helpers::FeedbackRtpTransport::GetReceivedPackets(&feedback))
		{
			// The statuses before this received packet were lost: only those
			// still in the history give records (a feedback may announce up to
			// 65535 statuses; the work stays bounded by what was sent).
			const auto lostCount = static_cast<uint16_t>(packet.sequence_number - sequenceNumber);

			// The 16-bit subtraction survives the wrap: expecting 65534 and receiving 1 gives a
			// count of 3, for 65534, 65535 and 0.
			this->send_time_history_.GetLostFeedback(sequenceNumber, lostCount, packetFeedbackVector);

			// Each delta is relative to the previous received packet, so they are summed, and in
			// microseconds to keep the fractions. Three deltas of 3 ticks give 750, 1500 and 2250
			// us, hence 0, 1 and 2 ms, where rounding each one first would leave 0.
			offsetUs += static_cast<int64_t>(packet.delta_ticks) * 250;

			PacketFeedback packetFeedback(this->current_offset_ms_ + offsetUs / 1000, packet.sequence_number);

			// The record is removed when found, so a second feedback naming the same packet no
			// longer gets its send data.
			this->send_time_history_.GetFeedback(&packetFeedback, true);

			if (
			  packetFeedback.local_net_id == this->local_net_id_ &&
			  packetFeedback.remote_net_id == this->remote_net_id_)
			{
				packetFeedbackVector.push_back(packetFeedback);
			}

			sequenceNumber = static_cast<uint16_t>(packet.sequence_number + 1);
		}

		// Losses are only noticed in front of a received packet, so those at the end of a
		// feedback, or a feedback made up of losses alone, add no records.
		return packetFeedbackVector;
	}

	std::vector<PacketFeedback> TransportFeedbackAdapter::GetTransportFeedbackVector() const
	{
		return this->last_packet_feedback_vector_;
	}

	DataSize TransportFeedbackAdapter::GetOutstandingData() const
	{
		return this->send_time_history_.GetOutstandingData(this->local_net_id_, this->remote_net_id_);
	}
} // namespace webrtc
