/*
 * Defines the item used by two messages with the same 8-byte layout, a request and its
 * notification, along with their packet types. An empty tag class selects the message, which makes
 * the two item types distinct to the compiler although their code is the same. Items read through
 * a pointer to wire bytes that a parsed item does not copy.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_PS_TST_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_TST_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackPs.hpp"
#include <type_traits>

namespace RTC
{
	namespace RTCP
	{
		// Tags of the two temporal-spatial trade-off messages (RFC 5104).
		class Tstr
		{
		};
		class Tstn
		{
		};

		template<typename T>
		class FeedbackPsTstItem : public FeedbackItem
		{
		public:
			// The fields add up to the 8 bytes of HeaderSize, without padding.
			struct __attribute__((packed)) Header
			{
				uint32_t ssrc;
				uint8_t sequenceNumber;
				uint8_t reserved1;
				uint8_t reserved2;
				// Low 5 bits.
				uint8_t index;
			};

			static constexpr size_t HeaderSize{ 8 };
			// Anything but Tstr would count as TSTN; the two tags are the only ones instantiated.
			static constexpr FeedbackPs::MessageType messageType{
				std::is_same_v<T, Tstr> ? FeedbackPs::MessageType::TSTR : FeedbackPs::MessageType::TSTN
			};

		public:
			explicit FeedbackPsTstItem(Header* header)
			{
				this->header = reinterpret_cast<uint8_t*>(header);
			}
			// Views the bytes of another item (owns nothing).
			explicit FeedbackPsTstItem(FeedbackPsTstItem* item)
			{
				// The bytes seen by the other item must outlive this one, be they its own buffer
				// or a received packet.
				this->header = item->header;
			}
			FeedbackPsTstItem(uint32_t ssrc, uint8_t sequenceNumber, uint8_t index);
			~FeedbackPsTstItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint32_t GetSsrc() const;
			uint8_t GetSequenceNumber() const
			{
				return this->header[4];
			}
			uint8_t GetIndex() const
			{
				// The upper three bits are reserved, and a sender may have set them.
				return this->header[7] & 0x1F;
			}
		};

		using FeedbackPsTstrItem   = FeedbackPsTstItem<Tstr>;
		using FeedbackPsTstnItem   = FeedbackPsTstItem<Tstn>;
		using FeedbackPsTstrPacket = FeedbackPsItemsPacket<FeedbackPsTstrItem>;
		using FeedbackPsTstnPacket = FeedbackPsItemsPacket<FeedbackPsTstnItem>;

		// Both the item and its packet are templates, so each needs its own extern declaration:
		// the item code is in FeedbackPsTst.cpp, the packet code in FeedbackPs.cpp.
		extern template class FeedbackPsTstItem<Tstr>;
		extern template class FeedbackPsTstItem<Tstn>;
		extern template class FeedbackItemsPacket<FeedbackPs, FeedbackPsTstrItem>;
		extern template class FeedbackItemsPacket<FeedbackPs, FeedbackPsTstnItem>;
	} // namespace RTCP
} // namespace RTC

#endif
