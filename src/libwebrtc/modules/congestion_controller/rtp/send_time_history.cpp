// Remembers sent packets by unwrapped sequence number, matches them with feedback and counts the
// bytes in flight for each pair of local and remote network ids. A packet is normally added first,
// then marked as sent, which starts counting its bytes; feedback or a loss query moves the highest
// acknowledged number forward, which takes them off again. RemoveOld drops aged records and any
// bytes they still hold. The unwrapper is shared by adding, sending and lookups, but lookups leave
// its state alone.
#define SV_CLASS "webrtc::SendTimeHistory"

#include "libwebrtc/modules/congestion_controller/rtp/send_time_history.hpp"
#include "Logger.hpp"
#include <cinttypes>

namespace webrtc
{
	PacketFeedback::PacketFeedback(int64_t arrivalTimeMs, uint16_t sequenceNumber)
	  : arrival_time_ms(arrivalTimeMs), sequence_number(sequenceNumber)
	{
	}

	PacketFeedback::PacketFeedback(
	  int64_t arrivalTimeMs,
	  int64_t sendTimeMs,
	  uint16_t sequenceNumber,
	  size_t payloadSize,
	  const PacedPacketInfo& pacingInfo)
	  : arrival_time_ms(arrivalTimeMs),
	    send_time_ms(sendTimeMs),
	    sequence_number(sequenceNumber),
	    payload_size(payloadSize),
	    pacing_info(pacingInfo)
	{
	}

	PacketFeedback::PacketFeedback(
	  int64_t creationTimeMs,
	  uint16_t sequenceNumber,
	  size_t payloadSize,
	  uint16_t localNetId,
	  uint16_t remoteNetId,
	  const PacedPacketInfo& pacingInfo)
	  : creation_time_ms(creationTimeMs),
	    sequence_number(sequenceNumber),
	    payload_size(payloadSize),
	    local_net_id(localNetId),
	    remote_net_id(remoteNetId),
	    pacing_info(pacingInfo)
	{
	}

	PacketFeedback::PacketFeedback(
	  int64_t creationTimeMs,
	  int64_t arrivalTimeMs,
	  int64_t sendTimeMs,
	  uint16_t sequenceNumber,
	  size_t payloadSize,
	  uint16_t localNetId,
	  uint16_t remoteNetId,
	  const PacedPacketInfo& pacingInfo)
	  : creation_time_ms(creationTimeMs),
	    arrival_time_ms(arrivalTimeMs),
	    send_time_ms(sendTimeMs),
	    sequence_number(sequenceNumber),
	    payload_size(payloadSize),
	    local_net_id(localNetId),
	    remote_net_id(remoteNetId),
	    pacing_info(pacingInfo)
	{
	}

	// Creation time, network ids, the unwrapped number and the unacknowledged data take no part in
	// the comparison.
	bool PacketFeedback::operator==(const PacketFeedback& rhs) const
	{
		return this->arrival_time_ms == rhs.arrival_time_ms && this->send_time_ms == rhs.send_time_ms &&
		       this->sequence_number == rhs.sequence_number && this->payload_size == rhs.payload_size &&
		       this->pacing_info == rhs.pacing_info;
	}

	int64_t SequenceNumberUnwrapper::UnwrapWithoutUpdate(uint16_t sequenceNumber) const
	{
		// With no reference yet, the first number is taken as it is, in the first cycle.
		if (!this->last_value_)
		{
			return sequenceNumber;
		}

		const int64_t last       = *this->last_value_;
		const auto lastLow       = static_cast<uint16_t>(last & 0xFFFF);
		const auto forward       = static_cast<uint16_t>(sequenceNumber - lastLow);
		// A number is newer when it lies less than half the 16-bit range ahead; at exactly half,
		// the numerically larger one wins, so two numbers can't both be newer than each other.
		const bool isNewer       = sequenceNumber != lastLow &&
		                     (forward < 0x8000 || (forward == 0x8000 && sequenceNumber > lastLow));
		int64_t delta = static_cast<int64_t>(sequenceNumber) - static_cast<int64_t>(lastLow);

		if (isNewer)
		{
			if (delta < 0)
			{
				// Forward across the wrap: last 65535 and number 0 give -65535 + 65536 = 1, so the
				// result is 65536.
				delta += 65536;
			}
		}
		else if (delta > 0 && last + delta - 65536 >= 0)
		{
			// Backward across the wrap: last 65536 and number 65535 give 65535 - 65536 = -1, so
			// the result is 65535. The condition skips this step if the result would be negative:
			// last 5 and number 65535 stay at 65535.
			delta -= 65536;
		}

		return last + delta;
	}

	int64_t SequenceNumberUnwrapper::Unwrap(uint16_t sequenceNumber)
	{
		const int64_t unwrapped = UnwrapWithoutUpdate(sequenceNumber);

		// The reference follows the latest number even when that one is older.
		this->last_value_ = unwrapped;

		return unwrapped;
	}

	SendTimeHistory::SendTimeHistory(int64_t packetAgeLimitMs) : packet_age_limit_ms_(packetAgeLimitMs)
	{
	}

	void SendTimeHistory::RemoveOld(int64_t nowMs)
	{
		// Goes from the lowest sequence number up and stops at the first record within the age
		// limit, so a young record in front keeps the ones behind it. An age equal to the limit is
		// still kept.
		while (!this->history_.empty() &&
		       nowMs - this->history_.begin()->second.creation_time_ms > this->packet_age_limit_ms_)
		{
			// Must come before the erase, as it reads the size and network ids from the record.
			RemovePacketBytes(this->history_.begin()->second);
			this->history_.erase(this->history_.begin());
		}
	}

	void SendTimeHistory::AddNewPacket(PacketFeedback packet)
	{
		packet.long_sequence_number = this->seq_num_unwrapper_.Unwrap(packet.sequence_number);

		auto inserted = this->history_.emplace(packet.long_sequence_number, packet);

		// A duplicate number leaves the stored record as it was and adds no bytes. A negative send
		// time means not sent yet; OnSentPacket counts such a packet later.
		if (inserted.second && packet.send_time_ms >= 0)
		{
			AddPacketBytes(packet);
			this->last_send_time_ms_ = std::max(this->last_send_time_ms_, packet.send_time_ms);
		}
	}

	void SendTimeHistory::AddUntracked(size_t packetSize, int64_t sendTimeMs)
	{
		if (sendTimeMs < this->last_send_time_ms_)
		{
			SV_WARN_TAG(bwe, "ignoring untracked data for out of order packet");
		}

		// Untracked bytes pile up here until OnSentPacket finds a record to attach them to.
		this->pending_untracked_size_ += packetSize;
		this->last_untracked_send_time_ms_ = std::max(this->last_untracked_send_time_ms_, sendTimeMs);
	}

	SendTimeHistory::Status SendTimeHistory::OnSentPacket(uint16_t sequenceNumber, int64_t sendTimeMs)
	{
		const int64_t unwrappedSeqNum = this->seq_num_unwrapper_.Unwrap(sequenceNumber);
		auto it                       = this->history_.find(unwrappedSeqNum);

		if (it == this->history_.end())
		{
			// Returning here leaves the pending untracked bytes for the next known packet.
			return Status::kNotAdded;
		}

		// Has to be read before the send time is overwritten below, since an earlier send time is
		// the sign of a retransmission.
		const bool packetRetransmit = it->second.send_time_ms >= 0;

		it->second.send_time_ms  = sendTimeMs;
		this->last_send_time_ms_ = std::max(this->last_send_time_ms_, sendTimeMs);

		// A retransmission counts as in flight only once.
		if (!packetRetransmit)
		{
			// Needs the new send time in the record, because AddPacketBytes skips packets with a
			// negative one.
			AddPacketBytes(it->second);
		}

		if (this->pending_untracked_size_ > 0)
		{
			if (sendTimeMs < this->last_untracked_send_time_ms_)
			{
				SV_WARN_TAG(
				  bwe,
				  "appending acknowledged data for out of order packet. (Diff:%" PRIi64 " ms)",
				  this->last_untracked_send_time_ms_ - sendTimeMs);
			}

			it->second.unacknowledged_data += this->pending_untracked_size_;
			this->pending_untracked_size_ = 0;
		}

		return packetRetransmit ? Status::kDuplicate : Status::kOk;
	}

	std::optional<PacketFeedback> SendTimeHistory::GetPacket(uint16_t sequenceNumber) const
	{
		const int64_t unwrappedSeqNum = this->seq_num_unwrapper_.UnwrapWithoutUpdate(sequenceNumber);
		auto it                       = this->history_.find(unwrappedSeqNum);

		if (it == this->history_.end())
		{
			return std::nullopt;
		}

		return it->second;
	}

	bool SendTimeHistory::GetFeedback(PacketFeedback* packetFeedback, bool remove)
	{
		// On entry only the sequence number and arrival time of packetFeedback matter; it is left
		// untouched if no record is found.
		const int64_t unwrappedSeqNum =
		  this->seq_num_unwrapper_.UnwrapWithoutUpdate(packetFeedback->sequence_number);
		auto it = this->history_.find(unwrappedSeqNum);

		if (it == this->history_.end())
		{
			return false;
		}

		// Runs before the record can be erased, since it walks the history to take the bytes out
		// of flight.
		UpdateAckedSeqNum(unwrappedSeqNum);

		// Save the arrival time, which the stored record does not have.
		const int64_t arrivalTimeMs = packetFeedback->arrival_time_ms;

		*packetFeedback                 = it->second;
		packetFeedback->arrival_time_ms = arrivalTimeMs;

		if (remove)
		{
			this->history_.erase(it);
		}

		return true;
	}

	void SendTimeHistory::GetLostFeedback(uint16_t first, uint32_t count, std::vector<PacketFeedback>& out)
	{
		if (count == 0u)
		{
			return;
		}

		// Only the first number is unwrapped and the rest of the range is counted from it, so a
		// range may cross the wrap: 65534 with count 4 covers 65534 to 65537.
		const int64_t begin = this->seq_num_unwrapper_.UnwrapWithoutUpdate(first);
		const int64_t end   = begin + static_cast<int64_t>(count);

		for (auto it = this->history_.lower_bound(begin); it != this->history_.end() && it->first < end; ++it)
		{
			// Packets reported lost also leave the in-flight count. The history itself isn't
			// changed, so the iterator stays valid.
			UpdateAckedSeqNum(it->first);

			PacketFeedback packet = it->second;

			// Marks the copy as not received. Results are appended to out, and numbers without a
			// record are skipped.
			packet.arrival_time_ms = -1;
			out.push_back(packet);
		}
	}

	DataSize SendTimeHistory::GetOutstandingData(uint16_t localNetId, uint16_t remoteNetId) const
	{
		auto it = this->in_flight_bytes_.find({ localNetId, remoteNetId });

		if (it != this->in_flight_bytes_.end())
		{
			return DataSize::Bytes(static_cast<int64_t>(it->second));
		}

		return DataSize::Zero();
	}

	std::optional<int64_t> SendTimeHistory::GetFirstUnackedSendTime() const
	{
		if (!this->last_ack_seq_num_)
		{
			return std::nullopt;
		}

		// Looks up the record at the highest acknowledged number, so the result is empty once that
		// record has been removed.
		auto it = this->history_.find(*this->last_ack_seq_num_);

		if (it == this->history_.end() || it->second.send_time_ms < 0)
		{
			return std::nullopt;
		}

		return it->second.send_time_ms;
	}

	void SendTimeHistory::AddPacketBytes(const PacketFeedback& packet)
	{
		// Unsent, empty or already acknowledged packets don't count. RemovePacketBytes applies the
		// same test, so a packet acknowledged earlier isn't subtracted again when it ages out.
		if (packet.send_time_ms < 0 || packet.payload_size == 0 ||
		    (this->last_ack_seq_num_ && *this->last_ack_seq_num_ >= packet.long_sequence_number))
		{
			return;
		}

		this->in_flight_bytes_[{ packet.local_net_id, packet.remote_net_id }] += packet.payload_size;
	}

	void SendTimeHistory::RemovePacketBytes(const PacketFeedback& packet)
	{
		if (packet.send_time_ms < 0 || packet.payload_size == 0 ||
		    (this->last_ack_seq_num_ && *this->last_ack_seq_num_ >= packet.long_sequence_number))
		{
			return;
		}

		auto it = this->in_flight_bytes_.find({ packet.local_net_id, packet.remote_net_id });

		if (it != this->in_flight_bytes_.end())
		{
			// Never below zero, whatever the order of events.
			it->second -= std::min(it->second, packet.payload_size);

			// Pairs with nothing in flight are dropped; GetOutstandingData reports zero for them.
			if (it->second == 0)
			{
				this->in_flight_bytes_.erase(it);
			}
		}
	}

	void SendTimeHistory::UpdateAckedSeqNum(int64_t ackedSeqNum)
	{
		// The acknowledged number only moves forward; late feedback for an older packet changes
		// nothing here.
		if (this->last_ack_seq_num_ && *this->last_ack_seq_num_ >= ackedSeqNum)
		{
			return;
		}

		auto unackedIt = this->history_.begin();

		if (this->last_ack_seq_num_)
		{
			unackedIt = this->history_.lower_bound(*this->last_ack_seq_num_);
		}

		auto newlyAckedEnd = this->history_.upper_bound(ackedSeqNum);

		// Every record up to the new number leaves the in-flight count, reported or not. Going
		// from 10 to 13 visits 10 to 13; RemovePacketBytes skips 10, which was already handled.
		for (; unackedIt != newlyAckedEnd; ++unackedIt)
		{
			RemovePacketBytes(unackedIt->second);
		}

		// Must stay last: set before the loop, it would make RemovePacketBytes skip all these
		// packets and leave their bytes in flight.
		this->last_ack_seq_num_.emplace(ackedSeqNum);
	}
} // namespace webrtc
