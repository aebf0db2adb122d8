#ifndef SV_RTC_RTCP_FEEDBACK_RTP_TRANSPORT_HPP
#define SV_RTC_RTCP_FEEDBACK_RTP_TRANSPORT_HPP

#include "RTC/RTCP/FeedbackRtp.hpp"
#include <string>
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// Transport-wide congestion-control feedback (transport-layer FMT 15):
		// for a run of transport-wide sequence numbers, which RTP packets
		// arrived and when.
		//
		// Behind the 12-byte feedback header: base sequence number (2 bytes),
		// packet status count (2), reference time (signed 24 bits, 64 ms units),
		// feedback packet count (1), the status chunks (2 bytes each), the
		// receive deltas (1 or 2 bytes each, 250 us units) and zero padding.
		class FeedbackRtpTransportPacket : public FeedbackRtpPacket
		{
		public:
			static constexpr size_t fixedHeaderSize{ 8 };
			// Largest gap of missing sequence numbers one AddPacket() may cover,
			// and largest run length a run-length chunk can carry (13 bits).
			static constexpr uint16_t maxMissingPackets{ (1u << 13) - 1 };
			static constexpr uint16_t maxPacketStatusCount{ 65535 };
			static constexpr int16_t maxPacketDelta{ 32767 };
			// Period of the 24-bit reference time, in ms.
			static constexpr int64_t TimeWrapPeriod{ 1073741824 };
			// Milliseconds per reference time unit.
			static constexpr int64_t BaseTimeTick{ 64 };

		public:
			enum class AddPacketResult : uint8_t
			{
				SUCCESS           = 0,
				MAX_SIZE_EXCEEDED = 1,
				FATAL             = 2
			};

			enum class Status : uint8_t
			{
				// Not received.
				NR = 0,
				// Received, small delta (one unsigned byte).
				SD = 1,
				// Received, large delta (two bytes, signed).
				LD = 2,
				// Reserved; only in a parsed two-bit vector (not received, no delta).
				RESERVED = 3,
				// Builder's marker for no current status.
				NONE = 4
			};

			struct PacketResult
			{
				PacketResult(uint16_t sequenceNumber, bool received)
				  : sequenceNumber(sequenceNumber), received(received)
				{
				}

				uint16_t sequenceNumber;
				// 250 us units; 0 when not received.
				int16_t delta{ 0 };
				bool received;
				// 0 when not received.
				int64_t receivedAtMs{ 0 };
			};

		public:
			class Chunk
			{
			public:
				// expected: statuses the packet still expects (a vector chunk
				// keeps no more than that).
				static Chunk* Parse(const uint8_t* data, size_t len, size_t expected);

			public:
				Chunk()                        = default;
				Chunk(const Chunk&)            = delete;
				Chunk& operator=(const Chunk&) = delete;
				virtual ~Chunk()               = default;

			public:
				// Reads this chunk's deltas from data + offset (len bytes
				// available from data) and advances offset.
				virtual bool AddDeltas(
				  const uint8_t* data, size_t len, std::vector<int16_t>& deltas, size_t& offset) = 0;
				virtual void Dump(int indentation = 0) const                                    = 0;
				virtual uint16_t GetCount() const                                               = 0;
				virtual uint16_t GetReceivedStatusCount() const                                 = 0;
				virtual void FillResults(
				  std::vector<PacketResult>& packetResults, uint16_t& currentSequenceNumber) const = 0;
				virtual size_t Serialize(uint8_t* buffer) = 0;
			};

			class RunLengthChunk : public Chunk
			{
			public:
				RunLengthChunk(Status status, uint16_t count) : status(status), count(count)
				{
				}
				explicit RunLengthChunk(uint16_t buffer);
				~RunLengthChunk() override = default;

			public:
				bool AddDeltas(
				  const uint8_t* data, size_t len, std::vector<int16_t>& deltas, size_t& offset) override;
				void Dump(int indentation = 0) const override;
				uint16_t GetCount() const override
				{
					return this->count;
				}
				uint16_t GetReceivedStatusCount() const override;
				void FillResults(
				  std::vector<PacketResult>& packetResults, uint16_t& currentSequenceNumber) const override;
				size_t Serialize(uint8_t* buffer) override;
				Status GetStatus() const
				{
					return this->status;
				}

			private:
				Status status{ Status::NONE };
				uint16_t count{ 0u };
			};

			// Base of the one-bit and two-bit vector chunks, which list one
			// status per packet and differ only in their wire encoding.
			class VectorChunk : public Chunk
			{
			public:
				VectorChunk() = default;
				explicit VectorChunk(std::vector<Status> statuses) : statuses(std::move(statuses))
				{
				}
				~VectorChunk() override = default;

			public:
				uint16_t GetCount() const override
				{
					return static_cast<uint16_t>(this->statuses.size());
				}
				uint16_t GetReceivedStatusCount() const override;
				void FillResults(
				  std::vector<PacketResult>& packetResults, uint16_t& currentSequenceNumber) const override;

			protected:
				// Dumps the statuses as one line of cells, the unused ones up to
				// capacity shown as "--", wrapped in <name> tags.
				void DumpStatuses(int indentation, const char* name, size_t capacity) const;

			protected:
				std::vector<Status> statuses;
			};

			class OneBitVectorChunk : public VectorChunk
			{
			public:
				explicit OneBitVectorChunk(std::vector<Status> statuses) : VectorChunk(std::move(statuses))
				{
				}
				OneBitVectorChunk(uint16_t buffer, uint16_t count);
				~OneBitVectorChunk() override = default;

			public:
				bool AddDeltas(
				  const uint8_t* data, size_t len, std::vector<int16_t>& deltas, size_t& offset) override;
				void Dump(int indentation = 0) const override;
				size_t Serialize(uint8_t* buffer) override;
			};

			class TwoBitVectorChunk : public VectorChunk
			{
			public:
				explicit TwoBitVectorChunk(std::vector<Status> statuses) : VectorChunk(std::move(statuses))
				{
				}
				TwoBitVectorChunk(uint16_t buffer, uint16_t count);
				~TwoBitVectorChunk() override = default;

			public:
				bool AddDeltas(
				  const uint8_t* data, size_t len, std::vector<int16_t>& deltas, size_t& offset) override;
				void Dump(int indentation = 0) const override;
				size_t Serialize(uint8_t* buffer) override;
			};

		private:
			// Statuses not yet put in a chunk.
			struct Context
			{
				bool allSameStatus{ true };
				Status currentStatus{ Status::NONE };
				std::vector<Status> statuses;
			};

		public:
			static FeedbackRtpTransportPacket* Parse(const uint8_t* data, size_t len);
			static const std::string& StatusToString(Status status);

		public:
			FeedbackRtpTransportPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackRtpPacket(FeedbackRtp::MessageType::TCC, senderSsrc, mediaSsrc)
			{
			}
			// Parsing; availableLen: bytes available from the common header.
			FeedbackRtpTransportPacket(CommonHeader* commonHeader, size_t availableLen);
			~FeedbackRtpTransportPacket() override;

		public:
			bool IsBaseSet() const
			{
				return this->baseSet;
			}
			void SetBase(uint16_t sequenceNumber, uint64_t timestamp);
			AddPacketResult AddPacket(uint16_t sequenceNumber, uint64_t timestamp, size_t maxRtcpPacketLen);
			// Puts the pending statuses into a final chunk.
			void Finish();
			// Statuses already in chunks plus pending ones; a full packet takes
			// no more packets.
			bool IsFull() const;
			bool IsSerializable() const
			{
				return !this->deltas.empty();
			}
			bool IsCorrect() const
			{
				return this->isCorrect;
			}
			uint16_t GetBaseSequenceNumber() const
			{
				return this->baseSequenceNumber;
			}
			uint16_t GetPacketStatusCount() const
			{
				return this->packetStatusCount;
			}
			int32_t GetReferenceTime() const
			{
				return this->referenceTime;
			}
			void SetReferenceTime(int32_t referenceTime)
			{
				this->referenceTime = referenceTime;
			}
			int64_t GetReferenceTimestamp() const
			{
				return TimeWrapPeriod + (static_cast<int64_t>(this->referenceTime) * BaseTimeTick);
			}
			// Difference to a previous packet's reference timestamp, unwrapped
			// across the 24-bit wrap of the reference time.
			int64_t GetBaseDelta(int64_t previousTimestampMs) const;
			uint8_t GetFeedbackPacketCount() const
			{
				return this->feedbackPacketCount;
			}
			void SetFeedbackPacketCount(uint8_t count)
			{
				this->feedbackPacketCount = count;
			}
			uint16_t GetLatestSequenceNumber() const
			{
				return this->latestSequenceNumber;
			}
			uint64_t GetLatestTimestamp() const
			{
				return this->latestTimestamp;
			}
			// One result per status already in a chunk.
			std::vector<PacketResult> GetPacketResults() const;
			uint8_t GetPacketFractionLost() const;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override;

		private:
			// Steps of parsing a received packet: its status chunks (adding up
			// how many statuses say "received"), then the receive deltas they
			// announce. False when the packet does not hold them.
			bool ParseChunks(const uint8_t* area, size_t areaLen, size_t& offset, size_t& receivedStatus);
			bool ParseReceiveDeltas(const uint8_t* area, size_t areaLen, size_t& offset);
			void FillChunk(uint16_t previousSequenceNumber, uint16_t sequenceNumber, int16_t delta);
			void EmitChunk(Chunk* chunk);
			void AddPendingChunks();
			void ClearContext();

		private:
			bool baseSet{ false };
			uint16_t baseSequenceNumber{ 0u };
			int32_t referenceTime{ 0 };
			uint16_t latestSequenceNumber{ 0u };
			uint64_t latestTimestamp{ 0u };
			uint16_t packetStatusCount{ 0u };
			uint8_t feedbackPacketCount{ 0u };
			std::vector<Chunk*> chunks;
			std::vector<int16_t> deltas;
			Context context;
			// Bytes of chunks and deltas (no header, no padding).
			size_t size{ 0u };
			// Length from the common header of a parsed packet.
			size_t parsedLength{ 0u };
			bool isCorrect{ true };
		};
	} // namespace RTCP
} // namespace RTC

#endif
