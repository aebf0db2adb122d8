/*
 * Defines the slice loss item and the packet type that lists such items. The item decodes its word
 * once, in the constructor, and the getters return the stored results.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_PS_SLI_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_SLI_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackPs.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Slice loss indication item (RFC 4585 section 6.3.2).
		class FeedbackPsSliItem : public FeedbackItem
		{
		public:
			// One big-endian word: first (13 bits), number (13), picture id (6).
			struct Header
			{
				// In network byte order, so it must be converted before its bits are split.
				uint32_t compact;
			};

			static constexpr size_t HeaderSize{ 4 };
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::SLI };

		public:
			// Reads 4 bytes at header at once; the packet parser makes sure they are there before
			// it creates the item.
			explicit FeedbackPsSliItem(Header* header);
			~FeedbackPsSliItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint16_t GetFirst() const
			{
				return this->first;
			}
			uint16_t GetNumber() const
			{
				return this->number;
			}
			uint8_t GetPictureId() const
			{
				return this->pictureId;
			}

		private:
			// Widths on the wire are 13, 13 and 6 bits, so the largest values are 8191, 8191 and
			// 63.
			uint16_t first{ 0u };
			uint16_t number{ 0u };
			uint8_t pictureId{ 0u };
		};

		using FeedbackPsSliPacket = FeedbackPsItemsPacket<FeedbackPsSliItem>;

		extern template class FeedbackItemsPacket<FeedbackPs, FeedbackPsSliItem>;
	} // namespace RTCP
} // namespace RTC

#endif
