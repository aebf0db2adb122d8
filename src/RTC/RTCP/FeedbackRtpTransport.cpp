// Parses, builds and writes transport-wide feedback: which packets of a sequence arrived, and
// when. On the wire, chunks list one status per sequence number, and then one delta follows for
// each received packet. A receiver of feedback calls Parse() and then GetPacketResults(), which
// joins statuses and deltas again. A sender calls SetBase(), then AddPacket() per packet, then
// Finish() before sizing and serializing. While building, statuses wait in context until
// FillChunk() or AddPendingChunks() turns them into chunks, so the chunk list and status count lag
// behind the packets added.
#define SV_CLASS "RTC::RTCP::FeedbackRtpTransport"

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		namespace
		{
			// Symbols one vector chunk holds.
			constexpr size_t OneBitVectorCapacity{ 14 };
			// Of the 16 bits, 2 are tags, leaving 14 for seven 2-bit symbols. FillChunk() also
			// uses this as the size at which mixed pending statuses are emitted.
			constexpr size_t TwoBitVectorCapacity{ 7 };

			// Statuses that carry a receive delta.
			inline bool IsReceived(FeedbackRtpTransportPacket::Status status)
			{
				return status == FeedbackRtpTransportPacket::Status::SD ||
				       status == FeedbackRtpTransportPacket::Status::LD;
			}

			// A delta that fits one unsigned byte is small.
			inline bool IsSmallDelta(int16_t delta)
			{
				// The cast turns a negative delta into 32768 or more, so it counts as large. In
				// 250 us units, 63 ms is 252 and small, while 64 ms is 256 and large.
				return static_cast<uint16_t>(delta) <= 255u;
			}
		} // namespace

		/* Class methods. */

		FeedbackRtpTransportPacket* FeedbackRtpTransportPacket::Parse(const uint8_t* data, size_t len)
		{
			// The constructor reads the fixed fields from data, so they must be there before it
			// runs.
			if (len < CommonHeaderSize + HeaderSize + fixedHeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			auto* packet = new FeedbackRtpTransportPacket(
			  reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)), len);

			// The constructor reports failure through isCorrect. Deleting the packet also frees
			// the chunks parsed up to that point.
			if (!packet->IsCorrect())
			{
				delete packet;

				return nullptr;
			}

			return packet;
		}

		const std::string& FeedbackRtpTransportPacket::StatusToString(Status status)
		{
			static const std::string Nr{ "NR" }, Sd{ "SD" }, Ld{ "LD" }, Reserved{ "RS" }, None{ "--" };

			switch (status)
			{
				case Status::NR:
					return Nr;
				case Status::SD:
					return Sd;
				case Status::LD:
					return Ld;
				case Status::RESERVED:
					return Reserved;
				default:
					return None;
			}
		}

		// Picks the chunk type from the top bits: 0 is a run, 10 a one-bit vector and 11 a two-bit
		// vector. The caller owns the result; null means too few bytes or a reserved run. The
		// expected count is how many statuses are still to be covered.
		FeedbackRtpTransportPacket::Chunk* FeedbackRtpTransportPacket::Chunk::Parse(
		  const uint8_t* data, size_t len, size_t expected)
		{
			if (len < 2u)
			{
				SV_WARN_TAG(rtcp, "not enough space for FeedbackRtpTransportPacket chunk, discarded");

				return nullptr;
			}

			const uint16_t buffer = Utils::Byte::Get2Bytes(data, 0);

			// Run-length chunk.
			if ((buffer & 0x8000) == 0)
			{
				auto* chunk = new RunLengthChunk(buffer);

				if (chunk->GetStatus() == Status::RESERVED)
				{
					delete chunk;

					return nullptr;
				}

				return chunk;
			}

			// One-bit status vector chunk.
			if ((buffer & 0x4000) == 0)
			{
				// The last vector may have unused symbols, so it is cut to what is expected.
				// Example: with 20 statuses, a second one-bit vector keeps 6 of its 14 symbols.
				return new OneBitVectorChunk(
				  buffer, static_cast<uint16_t>(std::min(expected, OneBitVectorCapacity)));
			}

			// Two-bit status vector chunk.
			return new TwoBitVectorChunk(
			  buffer, static_cast<uint16_t>(std::min(expected, TwoBitVectorCapacity)));
		}

		/* Instance methods. */

		FeedbackRtpTransportPacket::FeedbackRtpTransportPacket(CommonHeader* commonHeader, size_t availableLen)
		  : FeedbackRtpPacket(commonHeader)
		{
			const auto* data       = reinterpret_cast<const uint8_t*>(commonHeader);
			// The length field counts 32-bit words minus one: 5 means (5 + 1) * 4 = 24 bytes.
			const size_t packetLen = (size_t{ Utils::Byte::Get2Bytes(data, 2) } + 1u) * 4u;
			constexpr size_t FixedLen{ CommonHeaderSize + HeaderSize + fixedHeaderSize };

			// A packet shorter than its fixed fields would make the chunk area
			// below negative.
			if (availableLen < packetLen || packetLen < FixedLen)
			{
				SV_WARN_TAG(rtcp, "packet announced length exceeds the available buffer length, discarded");

				this->isCorrect = false;

				return;
			}

			// A nonzero value marks the packet as parsed, and GetSize() then returns it as it is.
			this->parsedLength        = packetLen;
			this->baseSequenceNumber  = Utils::Byte::Get2Bytes(data, 12);
			this->packetStatusCount   = Utils::Byte::Get2Bytes(data, 14);
			this->referenceTime       = Utils::Byte::Get3BytesSigned(data, 16);
			this->feedbackPacketCount = data[19];

			const uint8_t* area  = data + FixedLen;
			const size_t areaLen = packetLen - FixedLen;
			size_t offset{ 0u };
			size_t receivedStatus{ 0u };

			// With a zero count nothing is read, and the two counts compared below are both 0.
			if (this->packetStatusCount > 0u)
			{
				if (
				  !ParseChunks(area, areaLen, offset, receivedStatus) || !ParseReceiveDeltas(area, areaLen, offset))
				{
					this->isCorrect = false;

					return;
				}
			}

			// ParseReceiveDeltas() ends without an error when the area runs out between two
			// chunks, so deltas missing that way are caught here.
			if (receivedStatus != this->deltas.size())
			{
				SV_WARN_TAG(rtcp, "received deltas does not match received status count");

				this->isCorrect = false;
			}
		}

		// Reads chunks from the start of the area and leaves offset at the first delta byte. It
		// adds up the received statuses, which the constructor later compares with the deltas
		// found.
		bool FeedbackRtpTransportPacket::ParseChunks(
		  const uint8_t* area, size_t areaLen, size_t& offset, size_t& receivedStatus)
		{
			// Counted wide: a chunk may announce more statuses than remain.
			size_t statuses{ 0u };

			// Chunks until the status count is covered.
			while (statuses < this->packetStatusCount)
			{
				if (offset >= areaLen)
				{
					SV_WARN_TAG(rtcp, "provided packet status count does not match with content");

					return false;
				}

				if (areaLen - offset == 1u)
				{
					SV_WARN_TAG(rtcp, "not enough space for chunk");

					return false;
				}

				auto* chunk = Chunk::Parse(area + offset, areaLen - offset, this->packetStatusCount - statuses);

				if (!chunk)
				{
					SV_WARN_TAG(rtcp, "invalid chunk");

					return false;
				}

				// Stored at once, so that the destructor frees it if a later step fails.
				this->chunks.push_back(chunk);
				this->size += 2u;
				offset += 2u;
				statuses += chunk->GetCount();
				receivedStatus += chunk->GetReceivedStatusCount();
			}

			// Chunks must not report more statuses than the packet counts.
			if (statuses > this->packetStatusCount)
			{
				SV_WARN_TAG(rtcp, "provided packet status count does not match with content");

				return false;
			}

			return true;
		}

		// Deltas carry no type of their own: the chunks, taken in order, tell how many there are
		// and how wide. Bytes left after the last one are accepted as padding.
		bool FeedbackRtpTransportPacket::ParseReceiveDeltas(const uint8_t* area, size_t areaLen, size_t& offset)
		{
			// Receive deltas, chunk after chunk.
			for (auto* chunk : this->chunks)
			{
				if (offset >= areaLen)
				{
					break;
				}

				size_t deltasOffset{ 0u };

				if (!chunk->AddDeltas(area + offset, areaLen - offset, this->deltas, deltasOffset))
				{
					SV_WARN_TAG(rtcp, "not enough space for deltas");

					return false;
				}

				this->size += deltasOffset;
				offset += deltasOffset;
			}

			return true;
		}

		// The packet owns its chunks, both parsed and emitted ones.
		FeedbackRtpTransportPacket::~FeedbackRtpTransportPacket()
		{
			for (auto* chunk : this->chunks)
			{
				delete chunk;
			}
		}

		// Must be called once, before the first AddPacket(). The reference time is stored in units
		// of BaseTimeTick.
		void FeedbackRtpTransportPacket::SetBase(uint16_t sequenceNumber, uint64_t timestamp)
		{
			SV_ASSERT(!this->baseSet, "base already set");

			this->baseSet              = true;
			this->baseSequenceNumber   = sequenceNumber;
			// One before the base, so that adding the base packet itself counts no missing
			// packets. A base of 0 wraps to 65535.
			this->latestSequenceNumber = static_cast<uint16_t>(sequenceNumber - 1u);
			// Keeps 23 bits, so the value never becomes negative in the signed 24-bit field.
			this->referenceTime        = static_cast<int32_t>((timestamp / BaseTimeTick) & 0x7FFFFF);
			// The first delta is measured from the reference time.
			this->latestTimestamp = (timestamp / BaseTimeTick) * BaseTimeTick;
		}

		// Records one received packet and marks the sequence numbers skipped since the last one as
		// not received. A result other than SUCCESS leaves the packet unchanged, as all checks
		// come before FillChunk(). SUCCESS is also returned for a packet that is dropped as old or
		// repeated.
		FeedbackRtpTransportPacket::AddPacketResult FeedbackRtpTransportPacket::AddPacket(
		  uint16_t sequenceNumber, uint64_t timestamp, size_t maxRtcpPacketLen)
		{
			SV_ASSERT(this->baseSet, "base not set");
			SV_ASSERT(!IsFull(), "packet is full");

			// Duplicates and reordered packets are dropped.
			if (!Utils::Number::IsHigherThan<uint16_t>(sequenceNumber, this->latestSequenceNumber))
			{
				return AddPacketResult::SUCCESS;
			}

			// The 16-bit cast handles wrap-around. Example: after 65535, sequence number 2 gives 2
			// missing packets, 0 and 1.
			const auto missingPackets =
			  static_cast<uint16_t>(sequenceNumber - (this->latestSequenceNumber + 1u));

			if (missingPackets > maxMissingPackets)
			{
				SV_DEBUG_TAG(rtcp, "RTP missing packet number exceeded");

				return AddPacketResult::FATAL;
			}

			// Milliseconds, taken modulo 2^64 so that no operand can overflow,
			// then checked before scaling to 250 us units.
			const auto deltaMs = static_cast<int64_t>(timestamp - this->latestTimestamp);

			// A packet may have arrived before the previous one in sequence, so negative deltas
			// are allowed within the same bound.
			if (deltaMs > maxPacketDelta / 4 || deltaMs < -(maxPacketDelta / 4))
			{
				SV_DEBUG_TAG(rtcp, "RTP packet delta exceeded");

				return AddPacketResult::FATAL;
			}

			// Room for the new delta, a chunk, and the padding.
			if (Utils::Byte::PadTo4Bytes(CommonHeaderSize + HeaderSize + fixedHeaderSize + this->size) + 4u >
			    maxRtcpPacketLen)
			{
				return AddPacketResult::MAX_SIZE_EXCEEDED;
			}

			// The 16-bit status count must cover the statuses already held, the
			// missing packets and this one.
			const size_t statuses =
			  size_t{ this->packetStatusCount } + this->context.statuses.size() + missingPackets + 1u;

			if (statuses > maxPacketStatusCount)
			{
				return AddPacketResult::MAX_SIZE_EXCEEDED;
			}

			FillChunk(this->latestSequenceNumber, sequenceNumber, static_cast<int16_t>(deltaMs * 4));

			// Updated after FillChunk(), which needs the old sequence number to find the gap.
			this->latestSequenceNumber = sequenceNumber;
			this->latestTimestamp      = timestamp;

			return AddPacketResult::SUCCESS;
		}

		// GetSize() does not count statuses that are still pending, so call this before using it
		// to size a buffer.
		void FeedbackRtpTransportPacket::Finish()
		{
			AddPendingChunks();
		}

		// Includes pending statuses, and turns true 7 statuses before the maximum. AddPacket()
		// asserts on it, so callers must check first.
		bool FeedbackRtpTransportPacket::IsFull() const
		{
			return size_t{ this->packetStatusCount } + this->context.statuses.size() >=
			       size_t{ maxPacketStatusCount } - 7u;
		}

		// The reference time wraps around, so of the plain difference and the two shifted by one
		// period, the one nearest zero is returned. Example: a previous time just before the wrap
		// and a current one just after give nearly -TimeWrapPeriod, and adding the period leaves a
		// small positive value.
		int64_t FeedbackRtpTransportPacket::GetBaseDelta(int64_t previousTimestampMs) const
		{
			const int64_t delta = GetReferenceTimestamp() - previousTimestampMs;

			if (std::llabs(delta - TimeWrapPeriod) < std::llabs(delta))
			{
				return delta - TimeWrapPeriod;
			}

			if (std::llabs(delta + TimeWrapPeriod) < std::llabs(delta))
			{
				return delta + TimeWrapPeriod;
			}

			return delta;
		}

		// First lists all statuses from the chunks, then walks the deltas to date the received
		// ones. Statuses still pending are not in the result.
		std::vector<FeedbackRtpTransportPacket::PacketResult> FeedbackRtpTransportPacket::GetPacketResults() const
		{
			std::vector<PacketResult> packetResults;
			// Starts one below the base because FillResults() increments before use.
			auto currentSequenceNumber = static_cast<uint16_t>(this->baseSequenceNumber - 1u);

			// Never more than the status count of the chunks.
			packetResults.reserve(this->packetStatusCount);

			for (auto* chunk : this->chunks)
			{
				chunk->FillResults(packetResults, currentSequenceNumber);
			}

			// Each delta is relative to the previous received packet, so the time is a running sum
			// starting at the reference time.
			int64_t currentReceivedAtMs = static_cast<int64_t>(this->referenceTime) * BaseTimeTick;
			size_t deltaIdx{ 0u };

			for (auto& packetResult : packetResults)
			{
				if (!packetResult.received)
				{
					continue;
				}

				// The index moves on received packets alone, which pairs deltas with statuses. It
				// relies on there being a delta for each received status.
				const int16_t delta = this->deltas.at(deltaIdx++);

				currentReceivedAtMs += delta / 4;

				packetResult.delta        = delta;
				packetResult.receivedAtMs = currentReceivedAtMs;
			}

			return packetResults;
		}

		uint8_t FeedbackRtpTransportPacket::GetPacketFractionLost() const
		{
			if (this->packetStatusCount == 0u || this->chunks.empty())
			{
				return 0u;
			}

			size_t lost{ 0u };

			for (auto* chunk : this->chunks)
			{
				lost += chunk->GetCount() - chunk->GetReceivedStatusCount();
			}

			// All packets lost would give 256, which does not fit in a byte.
			if (lost >= this->packetStatusCount)
			{
				return 255u;
			}

			// A fraction of 256: 1 lost out of 4 gives 256 / 4 = 64.
			return static_cast<uint8_t>((lost << 8) / this->packetStatusCount);
		}

		// For a built packet this covers emitted chunks and all deltas, including those whose
		// statuses are pending.
		size_t FeedbackRtpTransportPacket::GetSize() const
		{
			if (this->parsedLength != 0u)
			{
				return this->parsedLength;
			}

			return Utils::Byte::PadTo4Bytes(CommonHeaderSize + HeaderSize + fixedHeaderSize + this->size);
		}

		void FeedbackRtpTransportPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackRtpTransportPacket>", indentation * 2, "");
			FeedbackRtpPacket::Dump(indentation + 1);
			SV_DUMP("%*s  base sequence: %u", indentation * 2, "", this->baseSequenceNumber);
			SV_DUMP("%*s  packet status count: %u", indentation * 2, "", this->packetStatusCount);
			SV_DUMP("%*s  reference time: %" PRIi32, indentation * 2, "", this->referenceTime);
			SV_DUMP("%*s  feedback packet count: %u", indentation * 2, "", this->feedbackPacketCount);
			SV_DUMP("%*s  size: %zu", indentation * 2, "", GetSize());

			for (auto* chunk : this->chunks)
			{
				chunk->Dump(indentation + 1);
			}

			SV_DUMP("%*s  <Deltas>", indentation * 2, "");

			for (auto delta : this->deltas)
			{
				SV_DUMP("%*s    %" PRIi16 " ms", indentation * 2, "", static_cast<int16_t>(delta / 4));
			}

			SV_DUMP("%*s  </Deltas>", indentation * 2, "");
			SV_DUMP("%*s  <PacketResults>", indentation * 2, "");

			for (const auto& packetResult : GetPacketResults())
			{
				if (packetResult.received)
				{
					SV_DUMP(
					  "%*s    seq:%" PRIu16 ", received:yes, receivedAtMs:%" PRIi64,
					  indentation * 2,
					  "",
					  packetResult.sequenceNumber,
					  packetResult.receivedAtMs);
				}
				else
				{
					SV_DUMP(
					  "%*s    seq:%" PRIu16 ", received:no", indentation * 2, "", packetResult.sequenceNumber);
				}
			}

			SV_DUMP("%*s  </PacketResults>", indentation * 2, "");
			SV_DUMP("%*s</FeedbackRtpTransportPacket>", indentation * 2, "");
		}

		// The buffer needs room for the returned size. Pending statuses are emitted first, because
		// the status count is written ahead of the chunks.
		size_t FeedbackRtpTransportPacket::Serialize(uint8_t* buffer)
		{
			AddPendingChunks();

			size_t offset = FeedbackRtpPacket::Serialize(buffer);

			Utils::Byte::Set2Bytes(buffer, offset, this->baseSequenceNumber);
			offset += 2u;

			Utils::Byte::Set2Bytes(buffer, offset, this->packetStatusCount);
			offset += 2u;

			Utils::Byte::Set3BytesSigned(buffer, offset, this->referenceTime);
			offset += 3u;

			buffer[offset] = this->feedbackPacketCount;
			offset += 1u;

			for (auto* chunk : this->chunks)
			{
				offset += chunk->Serialize(buffer + offset);
			}

			for (auto delta : this->deltas)
			{
				// FillChunk() uses the same test to choose the status, so in a built packet the
				// width written here agrees with the symbol in the chunk.
				if (IsSmallDelta(delta))
				{
					buffer[offset] = static_cast<uint8_t>(delta);
					offset += 1u;
				}
				else
				{
					Utils::Byte::Set2Bytes(buffer, offset, static_cast<uint16_t>(delta));
					offset += 2u;
				}
			}

			// Zero bytes up to a multiple of 4 or, for a parsed packet that
			// carried more padding, up to the length its header announces.
			const size_t size = std::max(Utils::Byte::PadTo4Bytes(offset), GetSize());

			// The size is at least the padded offset, so the subtraction cannot wrap.
			std::memset(buffer + offset, 0, size - offset);

			return size;
		}

		// Takes ownership of the chunk. It adds the 2 chunk bytes to size, while delta bytes are
		// added in FillChunk() when the delta is stored.
		void FeedbackRtpTransportPacket::EmitChunk(Chunk* chunk)
		{
			this->chunks.push_back(chunk);
			this->packetStatusCount = static_cast<uint16_t>(this->packetStatusCount + chunk->GetCount());
			this->size += 2u;
		}

		// Leaves currentStatus and allSameStatus alone. After a run of maximum length, this lets
		// the next equal status go on as part of a same-status run.
		void FeedbackRtpTransportPacket::ClearContext()
		{
			this->context.statuses.clear();
		}

		// Adds the gap and then the received packet to the pending statuses, emitting chunks as
		// they fill. Seven mixed statuses become a two-bit vector, while equal ones keep growing
		// into a run. Hence 7 or more pending statuses are all equal.
		void FeedbackRtpTransportPacket::FillChunk(
		  uint16_t previousSequenceNumber, uint16_t sequenceNumber, int16_t delta)
		{
			auto missingPackets = static_cast<uint16_t>(sequenceNumber - (previousSequenceNumber + 1u));

			if (missingPackets > 0u)
			{
				// A run of equal statuses ends here.
				if (this->context.statuses.size() >= TwoBitVectorCapacity && this->context.allSameStatus)
				{
					EmitChunk(new RunLengthChunk(
					  this->context.currentStatus, static_cast<uint16_t>(this->context.statuses.size())));

					ClearContext();
				}

				this->context.currentStatus = Status::NR;

				// The gap first tops up the pending vector. Example: 2 pending statuses and 10
				// missing packets give a vector of 2 + 5, and the 5 left become a run below.
				while (missingPackets > 0u && this->context.statuses.size() < TwoBitVectorCapacity)
				{
					this->context.statuses.push_back(Status::NR);
					--missingPackets;
				}

				if (this->context.statuses.size() == TwoBitVectorCapacity)
				{
					EmitChunk(new TwoBitVectorChunk(this->context.statuses));

					ClearContext();

					// NONE makes the next status start a new run instead of being compared with an
					// emitted one.
					this->context.currentStatus = Status::NONE;
				}

				// Reached after the vector above was emitted, so nothing is pending and the order
				// of statuses is kept.
				if (missingPackets > 0u)
				{
					EmitChunk(new RunLengthChunk(Status::NR, missingPackets));

					this->context.currentStatus = Status::NONE;
				}
			}

			const Status status = IsSmallDelta(delta) ? Status::SD : Status::LD;

			// A run of equal statuses ends with a different one.
			if (
			  this->context.statuses.size() >= TwoBitVectorCapacity && this->context.allSameStatus &&
			  status != this->context.currentStatus)
			{
				EmitChunk(new RunLengthChunk(
				  this->context.currentStatus, static_cast<uint16_t>(this->context.statuses.size())));

				ClearContext();
			}

			this->context.statuses.push_back(status);
			this->deltas.push_back(delta);
			this->size += (status == Status::SD) ? 1u : 2u;

			// With NONE, the status is the first of a new list and trivially uniform. Otherwise
			// one mismatch keeps the list mixed until it is emitted.
			if (this->context.currentStatus == Status::NONE)
			{
				this->context.allSameStatus = true;
			}
			else
			{
				this->context.allSameStatus =
				  this->context.allSameStatus && this->context.currentStatus == status;
			}

			this->context.currentStatus = status;

			// Seven equal statuses are not emitted yet, since a longer run may still fit in one
			// chunk.
			if (this->context.statuses.size() == TwoBitVectorCapacity && !this->context.allSameStatus)
			{
				this->context.currentStatus = Status::NONE;

				EmitChunk(new TwoBitVectorChunk(this->context.statuses));

				ClearContext();
			}
			// A run-length chunk carries at most 13 bits of run length.
			else if (this->context.allSameStatus && this->context.statuses.size() == maxMissingPackets)
			{
				EmitChunk(new RunLengthChunk(
				  this->context.currentStatus, static_cast<uint16_t>(this->context.statuses.size())));

				ClearContext();
			}
		}

		// Emits what is left as one chunk. With nothing pending it returns at once, so Serialize()
		// may follow Finish() without adding a chunk twice.
		void FeedbackRtpTransportPacket::AddPendingChunks()
		{
			if (this->context.statuses.empty())
			{
				return;
			}

			if (this->context.allSameStatus)
			{
				EmitChunk(new RunLengthChunk(
				  this->context.currentStatus, static_cast<uint16_t>(this->context.statuses.size())));
			}
			else
			{
				// Mixed statuses are emitted by FillChunk() as soon as there are 7, so fewer
				// remain here.
				SV_ASSERT(this->context.statuses.size() < 7, "already 7 status packets present");

				EmitChunk(new TwoBitVectorChunk(this->context.statuses));
			}

			ClearContext();
		}

		/* RunLengthChunk. */

		FeedbackRtpTransportPacket::RunLengthChunk::RunLengthChunk(uint16_t buffer)
		  : status(static_cast<Status>((buffer >> 13) & 0x03)), count(buffer & 0x1FFF)
		{
		}

		// Reads one delta per packet of the run. A run that is neither small nor large consumes no
		// bytes.
		bool FeedbackRtpTransportPacket::RunLengthChunk::AddDeltas(
		  const uint8_t* data, size_t len, std::vector<int16_t>& deltas, size_t& offset)
		{
			if (this->status == Status::SD)
			{
				// The whole run is checked up front, so a short buffer adds none of its deltas.
				if (len < offset || len - offset < this->count)
				{
					SV_WARN_TAG(rtcp, "not enough space for small deltas");

					return false;
				}

				for (uint16_t i{ 0u }; i < this->count; ++i)
				{
					deltas.push_back(static_cast<int16_t>(data[offset]));
					offset += 1u;
				}
			}
			else if (this->status == Status::LD)
			{
				// Widened before doubling, because each large delta takes 2 bytes.
				if (len < offset || len - offset < size_t{ this->count } * 2u)
				{
					SV_WARN_TAG(rtcp, "not enough space for large deltas");

					return false;
				}

				for (uint16_t i{ 0u }; i < this->count; ++i)
				{
					deltas.push_back(static_cast<int16_t>(Utils::Byte::Get2Bytes(data, offset)));
					offset += 2u;
				}
			}

			return true;
		}

		uint16_t FeedbackRtpTransportPacket::RunLengthChunk::GetReceivedStatusCount() const
		{
			return IsReceived(this->status) ? this->count : 0u;
		}

		// The sequence number is passed by reference, so it carries on from chunk to chunk and
		// wraps after 65535.
		void FeedbackRtpTransportPacket::RunLengthChunk::FillResults(
		  std::vector<PacketResult>& packetResults, uint16_t& currentSequenceNumber) const
		{
			const bool received = IsReceived(this->status);

			for (uint16_t i{ 0u }; i < this->count; ++i)
			{
				packetResults.emplace_back(++currentSequenceNumber, received);
			}
		}

		void FeedbackRtpTransportPacket::RunLengthChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<RunLengthChunk>", indentation * 2, "");
			SV_DUMP("%*s  status: %s", indentation * 2, "", StatusToString(this->status).c_str());
			SV_DUMP("%*s  count: %u", indentation * 2, "", this->count);
			SV_DUMP("%*s</RunLengthChunk>", indentation * 2, "");
		}

		size_t FeedbackRtpTransportPacket::RunLengthChunk::Serialize(uint8_t* buffer)
		{
			// The 2-bit status goes to bits 14 and 13 and the count to the 13 bits below. Bit 15
			// stays 0, which Chunk::Parse() takes as a run.
			const auto value =
			  static_cast<uint16_t>((static_cast<uint16_t>(this->status) << 13) | (this->count & 0x1FFF));

			Utils::Byte::Set2Bytes(buffer, 0, value);

			return 2u;
		}

		/* VectorChunk. */

		uint16_t FeedbackRtpTransportPacket::VectorChunk::GetReceivedStatusCount() const
		{
			uint16_t count{ 0u };

			for (auto status : this->statuses)
			{
				if (IsReceived(status))
				{
					++count;
				}
			}

			return count;
		}

		void FeedbackRtpTransportPacket::VectorChunk::FillResults(
		  std::vector<PacketResult>& packetResults, uint16_t& currentSequenceNumber) const
		{
			for (auto status : this->statuses)
			{
				packetResults.emplace_back(++currentSequenceNumber, IsReceived(status));
			}
		}

		void FeedbackRtpTransportPacket::VectorChunk::DumpStatuses(
		  int indentation, const char* name, size_t capacity) const
		{
			std::string line;

			for (auto status : this->statuses)
			{
				line.append("|").append(StatusToString(status));
			}

			// Fills the unused symbols, so a dumped line shows the full capacity.
			for (size_t i{ this->statuses.size() }; i < capacity; ++i)
			{
				line.append("|--");
			}

			line.append("|");

			SV_DUMP("%*s<%s>", indentation * 2, "", name);
			SV_DUMP("%*s  %s", indentation * 2, "", line.c_str());
			SV_DUMP("%*s</%s>", indentation * 2, "", name);
		}

		/* OneBitVectorChunk. */

		FeedbackRtpTransportPacket::OneBitVectorChunk::OneBitVectorChunk(uint16_t buffer, uint16_t count)
		{
			SV_ASSERT(buffer & 0x8000, "invalid one bit vector chunk");

			for (uint16_t i{ 0u }; i < count && i < OneBitVectorCapacity; ++i)
			{
				// Symbols run from bit 13 for the first status down to bit 0 for the fourteenth.
				// The bit is cast directly, so the values of Status must equal the wire codes.
				this->statuses.push_back(static_cast<Status>((buffer >> (13 - i)) & 0x01));
			}
		}

		// One bit can tell received from not received but not the width, so received packets here
		// have 1-byte deltas.
		bool FeedbackRtpTransportPacket::OneBitVectorChunk::AddDeltas(
		  const uint8_t* data, size_t len, std::vector<int16_t>& deltas, size_t& offset)
		{
			for (auto status : this->statuses)
			{
				if (status == Status::NR)
				{
					continue;
				}

				if (status != Status::SD)
				{
					SV_WARN_TAG(rtcp, "invalid status for one bit vector chunk");

					return false;
				}

				// Checked per delta, so deltas read before a failure stay in the list; the parser
				// then rejects the packet.
				if (offset >= len)
				{
					SV_WARN_TAG(rtcp, "not enough space for small delta");

					return false;
				}

				deltas.push_back(static_cast<int16_t>(data[offset]));
				offset += 1u;
			}

			return true;
		}

		void FeedbackRtpTransportPacket::OneBitVectorChunk::Dump(int indentation) const
		{
			DumpStatuses(indentation, "OneBitVectorChunk", OneBitVectorCapacity);
		}

		size_t FeedbackRtpTransportPacket::OneBitVectorChunk::Serialize(uint8_t* buffer)
		{
			SV_ASSERT(this->statuses.size() <= 14, "packet info size must be 14 or less");

			// Sets the vector tag in bit 15 and leaves bit 14 clear for one-bit symbols. Unused
			// symbols stay 0.
			uint16_t value{ 0x8000 };

			for (size_t i{ 0u }; i < this->statuses.size(); ++i)
			{
				value |= static_cast<uint16_t>((static_cast<uint16_t>(this->statuses[i]) & 0x01) << (13 - i));
			}

			Utils::Byte::Set2Bytes(buffer, 0, value);

			return 2u;
		}

		/* TwoBitVectorChunk. */

		FeedbackRtpTransportPacket::TwoBitVectorChunk::TwoBitVectorChunk(uint16_t buffer, uint16_t count)
		{
			SV_ASSERT(buffer & 0xC000, "invalid two bit vector chunk");

			for (uint16_t i{ 0u }; i < count && i < TwoBitVectorCapacity; ++i)
			{
				// The first symbol is at bits 13 and 12 (shift 12) and the seventh at bits 1 and 0
				// (shift 0).
				this->statuses.push_back(static_cast<Status>((buffer >> (2 * (6 - i))) & 0x03));
			}
		}

		// Small deltas take 1 byte and large ones 2. Other symbols take none, so a reserved symbol
		// is passed over here.
		bool FeedbackRtpTransportPacket::TwoBitVectorChunk::AddDeltas(
		  const uint8_t* data, size_t len, std::vector<int16_t>& deltas, size_t& offset)
		{
			for (auto status : this->statuses)
			{
				if (status == Status::SD)
				{
					if (offset >= len)
					{
						SV_WARN_TAG(rtcp, "not enough space for small delta");

						return false;
					}

					deltas.push_back(static_cast<int16_t>(data[offset]));
					offset += 1u;
				}
				else if (status == Status::LD)
				{
					// The first test keeps len - offset from wrapping below zero.
					if (offset >= len || len - offset < 2u)
					{
						SV_WARN_TAG(rtcp, "not enough space for large delta");

						return false;
					}

					deltas.push_back(static_cast<int16_t>(Utils::Byte::Get2Bytes(data, offset)));
					offset += 2u;
				}
			}

			return true;
		}

		void FeedbackRtpTransportPacket::TwoBitVectorChunk::Dump(int indentation) const
		{
			DumpStatuses(indentation, "TwoBitVectorChunk", TwoBitVectorCapacity);
		}

		size_t FeedbackRtpTransportPacket::TwoBitVectorChunk::Serialize(uint8_t* buffer)
		{
			SV_ASSERT(this->statuses.size() <= 7, "packet info size must be 7 or less");

			// Both tag bits set mark a vector of two-bit symbols.
			uint16_t value{ 0xC000 };

			for (size_t i{ 0u }; i < this->statuses.size(); ++i)
			{
				// Mirrors the shift in the parsing constructor. With fewer than 7 statuses the low
				// bits stay 0.
				value |= static_cast<uint16_t>((static_cast<uint16_t>(this->statuses[i]) & 0x03) << (2 * (6 - i)));
			}

			Utils::Byte::Set2Bytes(buffer, 0, value);

			return 2u;
		}
	} // namespace RTCP
} // namespace RTC
