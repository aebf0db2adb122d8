/*
 * Declares the adapter that ties sent packets to the feedback about them, and the helpers that
 * read time and arrivals out of a feedback packet. The adapter owns the send history and the
 * running time base, so one instance has to see both the sends and the feedback of a transport.
 */
#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/modules/congestion_controller/rtp/send_time_history.hpp"
#include "libwebrtc/rtc_base/network/sent_packet.hpp"
#include <optional>
#include <vector>

namespace webrtc
{
	namespace rtcp
	{
		struct ReceivedPacket
		{
			uint16_t sequence_number;
			// 250 us units.
			int16_t delta_ticks;
		};
	} // namespace rtcp

	// Matches the packets registered and sent with the transport-wide
	// feedback that names them, for the network controller.
	class TransportFeedbackAdapter
	{
	public:
		TransportFeedbackAdapter();
		virtual ~TransportFeedbackAdapter() = default;

	public:
		void AddPacket(const RtpPacketSendInfo& packetInfo, size_t overheadBytes, Timestamp creationTime);
		std::optional<SentPacket> ProcessSentPacket(const rtc::SentPacket& sentPacket);
		std::optional<TransportPacketsFeedback> ProcessTransportFeedback(
		  const RTC::RTCP::FeedbackRtpTransportPacket& feedback, Timestamp feedbackReceiveTime);
		std::vector<PacketFeedback> GetTransportFeedbackVector() const;
		DataSize GetOutstandingData() const;
		size_t GetHistorySize() const
		{
			return this->send_time_history_.size();
		}

	private:
		std::vector<PacketFeedback> GetPacketFeedbackVector(
		  const RTC::RTCP::FeedbackRtpTransportPacket& feedback, Timestamp feedbackTime);

	private:
		const bool allow_duplicates_;
		SendTimeHistory send_time_history_;
		// Local time matching the reference time of the latest feedback; it has no meaning while
		// last_timestamp_us_ is -1.
		int64_t current_offset_ms_{ -1 };
		// Base time of the latest feedback, on the remote clock. The value -1 means none yet,
		// which cannot clash with a real base time as those are never negative.
		int64_t last_timestamp_us_{ -1 };
		// Replaced as a whole by each ProcessTransportFeedback call, even when that call returns
		// nothing.
		std::vector<PacketFeedback> last_packet_feedback_vector_;
		// Both ids are stamped on every added packet and compared again on feedback, which keeps
		// packets of another route out of the results.
		uint16_t local_net_id_{ 0u };
		uint16_t remote_net_id_{ 0u };
	};
} // namespace webrtc

namespace solvarien_helpers
{
	namespace FeedbackRtpTransport
	{
		int64_t GetBaseTimeUs(const RTC::RTCP::FeedbackRtpTransportPacket* packet);
		// The previous timestamp must come from GetBaseTimeUs, so that both sides carry the same
		// shift.
		int64_t GetBaseDeltaUs(const RTC::RTCP::FeedbackRtpTransportPacket* packet, int64_t prevTimestampUs);
		std::vector<webrtc::rtcp::ReceivedPacket> GetReceivedPackets(
		  const RTC::RTCP::FeedbackRtpTransportPacket* packet);
	} // namespace FeedbackRtpTransport
} // namespace solvarien_helpers

#endif
