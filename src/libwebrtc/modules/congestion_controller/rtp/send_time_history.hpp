#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_SEND_TIME_HISTORY_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_RTP_SEND_TIME_HISTORY_HPP

#include "libwebrtc/api/units/data_size.hpp"
#include "libwebrtc/modules/rtp_rtcp/rtp_rtcp_defines.hpp"
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace webrtc
{
	// One sent packet as the feedback adapter keeps it.
	struct PacketFeedback
	{
		PacketFeedback(int64_t arrivalTimeMs, uint16_t sequenceNumber);
		PacketFeedback(
		  int64_t arrivalTimeMs,
		  int64_t sendTimeMs,
		  uint16_t sequenceNumber,
		  size_t payloadSize,
		  const PacedPacketInfo& pacingInfo);
		PacketFeedback(
		  int64_t creationTimeMs,
		  uint16_t sequenceNumber,
		  size_t payloadSize,
		  uint16_t localNetId,
		  uint16_t remoteNetId,
		  const PacedPacketInfo& pacingInfo);
		PacketFeedback(
		  int64_t creationTimeMs,
		  int64_t arrivalTimeMs,
		  int64_t sendTimeMs,
		  uint16_t sequenceNumber,
		  size_t payloadSize,
		  uint16_t localNetId,
		  uint16_t remoteNetId,
		  const PacedPacketInfo& pacingInfo);

		bool operator==(const PacketFeedback& rhs) const;

		int64_t creation_time_ms{ -1 };
		// -1 when not received.
		int64_t arrival_time_ms{ -1 };
		// -1 when not sent yet.
		int64_t send_time_ms{ -1 };
		uint16_t sequence_number{ 0u };
		int64_t long_sequence_number{ 0 };
		size_t payload_size{ 0u };
		// Untracked data sent before this packet and attributed to it.
		size_t unacknowledged_data{ 0u };
		uint16_t local_net_id{ 0u };
		uint16_t remote_net_id{ 0u };
		PacedPacketInfo pacing_info;
		std::optional<uint32_t> ssrc{ 0u };
		uint16_t rtp_sequence_number{ 0u };
	};

	// Unwraps 16-bit sequence numbers into a 64-bit sequence that never goes
	// below 0.
	class SequenceNumberUnwrapper
	{
	public:
		// The unwrapped value, remembered as the new reference.
		int64_t Unwrap(uint16_t sequenceNumber);
		// The unwrapped value, leaving the reference where it is.
		int64_t UnwrapWithoutUpdate(uint16_t sequenceNumber) const;

	private:
		std::optional<int64_t> last_value_;
	};

	// Packets registered for sending, keyed by their unwrapped transport-wide
	// sequence number, with the bytes in flight per network route.
	class SendTimeHistory
	{
	public:
		enum class Status : uint8_t
		{
			kNotAdded   = 0,
			kOk         = 1,
			kDuplicate  = 2,
		};

	public:
		explicit SendTimeHistory(int64_t packetAgeLimitMs);

	public:
		// Forgets packets registered more than the age limit before `nowMs`.
		void RemoveOld(int64_t nowMs);
		void AddNewPacket(PacketFeedback packet);
		// Data sent without a transport-wide sequence number, attributed to the
		// next tracked packet.
		void AddUntracked(size_t packetSize, int64_t sendTimeMs);
		Status OnSentPacket(uint16_t sequenceNumber, int64_t sendTimeMs);
		std::optional<PacketFeedback> GetPacket(uint16_t sequenceNumber) const;
		// Fills `packetFeedback` (its sequence number and arrival time set)
		// from the history; true when the packet was found. Looking a peer's
		// numbers up never moves the unwrapper of our own packets, and only a
		// packet found in the history acknowledges anything.
		bool GetFeedback(PacketFeedback* packetFeedback, bool remove);
		// Appends to `out` a record (not received) for every packet of the
		// history whose unwrapped number lies in [first, first + count), in
		// order, acknowledging each. The work is bounded by the history, not
		// by the count a peer announces.
		void GetLostFeedback(uint16_t first, uint32_t count, std::vector<PacketFeedback>& out);
		DataSize GetOutstandingData(uint16_t localNetId, uint16_t remoteNetId) const;
		std::optional<int64_t> GetFirstUnackedSendTime() const;
		size_t size() const
		{
			return this->history_.size();
		}

	private:
		using RemoteAndLocalNetworkId = std::pair<uint16_t, uint16_t>;

	private:
		void AddPacketBytes(const PacketFeedback& packet);
		void RemovePacketBytes(const PacketFeedback& packet);
		void UpdateAckedSeqNum(int64_t ackedSeqNum);

	private:
		const int64_t packet_age_limit_ms_;
		size_t pending_untracked_size_{ 0u };
		int64_t last_send_time_ms_{ -1 };
		int64_t last_untracked_send_time_ms_{ -1 };
		SequenceNumberUnwrapper seq_num_unwrapper_;
		std::map<int64_t, PacketFeedback> history_;
		std::optional<int64_t> last_ack_seq_num_;
		std::map<RemoteAndLocalNetworkId, size_t> in_flight_bytes_;
	};

} // namespace webrtc

#endif
