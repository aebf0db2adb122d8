#ifndef SV_RTC_SCTP_MESSAGE_HPP
#define SV_RTC_SCTP_MESSAGE_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// One user message: stream, payload protocol id and the owned bytes.
		class Message
		{
		public:
			Message(uint16_t streamId, uint32_t ppid, std::vector<uint8_t>&& payload)
			  : streamId(streamId), ppid(ppid), payload(std::move(payload))
			{
			}
			Message(Message&&)                 = default;
			Message& operator=(Message&&)      = default;
			Message(const Message&)            = delete;
			Message& operator=(const Message&) = delete;

		public:
			void Dump(int indentation = 0) const;
			uint16_t GetStreamId() const
			{
				return this->streamId;
			}
			void SetStreamId(uint16_t streamId)
			{
				this->streamId = streamId;
			}
			uint32_t GetPayloadProtocolId() const
			{
				return this->ppid;
			}
			std::span<const uint8_t> GetPayload() const
			{
				return this->payload;
			}
			size_t GetPayloadLength() const
			{
				return this->payload.size();
			}
			// Moves the bytes out; the message keeps an empty payload.
			std::vector<uint8_t> ReleasePayload() &&
			{
				return std::exchange(this->payload, {});
			}

		private:
			uint16_t streamId;
			uint32_t ppid;
			std::vector<uint8_t> payload;
		};
	} // namespace SCTP
} // namespace RTC

#endif
