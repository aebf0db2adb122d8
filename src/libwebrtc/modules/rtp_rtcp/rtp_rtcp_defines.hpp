#ifndef SV_LIBWEBRTC_MODULES_RTP_RTCP_RTP_RTCP_DEFINES_HPP
#define SV_LIBWEBRTC_MODULES_RTP_RTCP_RTP_RTCP_DEFINES_HPP

#include <cstddef>
#include <cstdint>
#include <list>

namespace webrtc
{
	// Pacing information attached to one packet: the probe cluster it belongs
	// to, if any.
	struct PacedPacketInfo
	{
		static constexpr int32_t kNotAProbe{ -1 };

		PacedPacketInfo() = default;
		PacedPacketInfo(int32_t probeClusterId, int32_t probeClusterMinProbes, int32_t probeClusterMinBytes)
		  : probe_cluster_id(probeClusterId),
		    probe_cluster_min_probes(probeClusterMinProbes),
		    probe_cluster_min_bytes(probeClusterMinBytes)
		{
		}

		bool operator==(const PacedPacketInfo& other) const = default;

		int32_t send_bitrate_bps{ -1 };
		int32_t probe_cluster_id{ kNotAProbe };
		int32_t probe_cluster_min_probes{ -1 };
		int32_t probe_cluster_min_bytes{ -1 };
	};

	// What a transport tells congestion control about an RTP packet it is
	// about to send.
	struct RtpPacketSendInfo
	{
		uint16_t transport_sequence_number{ 0u };
		uint32_t ssrc{ 0u };
		uint16_t rtp_sequence_number{ 0u };
		bool has_rtp_sequence_number{ false };
		size_t length{ 0u };
		PacedPacketInfo pacing_info;
	};

	// One receiver report block as the controller keeps it.
	struct RTCPReportBlock
	{
		uint32_t sender_ssrc{ 0u };
		uint32_t source_ssrc{ 0u };
		uint8_t fraction_lost{ 0u };
		// The 24-bit cumulative count, sign-extended.
		int32_t packets_lost{ 0 };
		uint32_t extended_highest_sequence_number{ 0u };
		uint32_t jitter{ 0u };
		uint32_t last_sender_report_timestamp{ 0u };
		uint32_t delay_since_last_sender_report{ 0u };
	};

	using ReportBlockList = std::list<RTCPReportBlock>;
} // namespace webrtc

#endif
