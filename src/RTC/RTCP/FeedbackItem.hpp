#ifndef SV_RTC_RTCP_FEEDBACK_ITEM_HPP
#define SV_RTC_RTCP_FEEDBACK_ITEM_HPP

#include "RTC/RTP/BlockPool.hpp"
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		// Base of every feedback control information (FCI) item.
		class FeedbackItem
		{
		public:
			// Made for every received feedback item and every NACK a receive
			// stream sends: from the block pool, so that losses cost no heap
			// allocation.
			SV_BLOCK_POOL_ALLOCATED

		public:
			FeedbackItem()                               = default;
			FeedbackItem(const FeedbackItem&)            = delete;
			FeedbackItem& operator=(const FeedbackItem&) = delete;
			virtual ~FeedbackItem()
			{
				delete[] this->raw;
			}

		public:
			virtual void Dump(int indentation = 0) const = 0;
			// Re-encodes the item into a new owned buffer, which the item then
			// views.
			void Serialize()
			{
				auto* buffer = new uint8_t[GetSize()];

				Serialize(buffer);

				delete[] this->raw;

				this->raw    = buffer;
				this->header = buffer;
			}
			virtual size_t Serialize(uint8_t* buffer) = 0;
			virtual size_t GetSize() const            = 0;
			bool IsCorrect() const
			{
				return this->isCorrect;
			}

		protected:
			// The item's wire bytes: in the parsed buffer or in raw.
			uint8_t* header{ nullptr };
			uint8_t* raw{ nullptr };
			bool isCorrect{ true };
		};
	} // namespace RTCP
} // namespace RTC

#endif
