#ifndef SV_RTC_SCTP_USER_DATA_HPP
#define SV_RTC_SCTP_USER_DATA_HPP

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// One fragment of a user message, owned and independent of any packet
		// buffer: what the association moves between its send queue, DATA or
		// I-DATA chunks and reassembly. Moved, not shared.
		class UserData
		{
		public:
			UserData(
			  uint16_t streamId,
			  uint16_t ssn,
			  uint32_t mid,
			  uint32_t fsn,
			  uint32_t ppid,
			  std::vector<uint8_t>&& payload,
			  bool isBeginning,
			  bool isEnd,
			  bool isUnordered)
			  : streamId(streamId),
			    ssn(ssn),
			    mid(mid),
			    fsn(fsn),
			    ppid(ppid),
			    payload(std::move(payload)),
			    isBeginning(isBeginning),
			    isEnd(isEnd),
			    isUnordered(isUnordered)
			{
			}

		public:
			void Dump(int indentation = 0) const;
			uint16_t GetStreamId() const
			{
				return this->streamId;
			}
			// DATA only (0 for I-DATA).
			uint16_t GetStreamSequenceNumber() const
			{
				return this->ssn;
			}
			// I-DATA only (0 for DATA).
			uint32_t GetMessageId() const
			{
				return this->mid;
			}
			// I-DATA fragments other than the first (0 otherwise).
			uint32_t GetFragmentSequenceNumber() const
			{
				return this->fsn;
			}
			uint32_t GetPayloadProtocolId() const
			{
				return this->ppid;
			}
			const std::vector<uint8_t>& GetPayload() const
			{
				return this->payload;
			}
			size_t GetPayloadLength() const
			{
				return this->payload.size();
			}
			bool IsBeginning() const
			{
				return this->isBeginning;
			}
			bool IsEnd() const
			{
				return this->isEnd;
			}
			bool IsUnordered() const
			{
				return this->isUnordered;
			}
			// Only from a record being given up.
			std::vector<uint8_t> ReleasePayload() &&
			{
				return std::move(this->payload);
			}

		private:
			uint16_t streamId;
			uint16_t ssn;
			uint32_t mid;
			uint32_t fsn;
			uint32_t ppid;
			std::vector<uint8_t> payload;
			bool isBeginning;
			bool isEnd;
			bool isUnordered;
		};
	} // namespace SCTP
} // namespace RTC

#endif
