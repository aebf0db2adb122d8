/*
 * Declares one item template for both the bit rate request and its notification, with an empty tag
 * class choosing between them. The tag sets the message type and makes the two items distinct
 * types, while layout and behaviour stay the same. Setters change plain fields, and the packed
 * form is made when the item is serialized.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_RTP_TMMB_HPP
#define SV_RTC_RTCP_FEEDBACK_RTP_TMMB_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackRtp.hpp"
#include <type_traits>

namespace RTC
{
	namespace RTCP
	{
		// Tags of the temporary maximum media stream bit rate request and
		// notification (RFC 5104 sections 4.2.1 and 4.2.2).
		class FeedbackRtpTmmbr
		{
		};
		class FeedbackRtpTmmbn
		{
		};

		// Decodes its content into fields of its own (no view).
		template<typename T>
		class FeedbackRtpTmmbItem : public FeedbackItem
		{
		public:
			// The wire layout, 8 bytes in all. It types the pointer given to the constructor; the
			// fields are decoded from the bytes behind it.
			struct Header
			{
				uint32_t ssrc;
				// Exponent (6 bits), mantissa (17 bits), overhead (9 bits).
				uint32_t compact;
			};

			static constexpr size_t HeaderSize{ 8 };
			// A tag other than FeedbackRtpTmmbr falls through to TMMBN.
			static constexpr FeedbackRtp::MessageType messageType{
				std::is_same_v<T, FeedbackRtpTmmbr> ? FeedbackRtp::MessageType::TMMBR
				                                    : FeedbackRtp::MessageType::TMMBN
			};

		public:
			// Copies the values out, so the packet bytes are not needed afterwards. A rate that
			// does not fit 64 bits marks the item as incorrect.
			explicit FeedbackRtpTmmbItem(Header* header);
			FeedbackRtpTmmbItem() = default;
			~FeedbackRtpTmmbItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint32_t GetSsrc() const
			{
				return this->ssrc;
			}
			void SetSsrc(uint32_t ssrc)
			{
				this->ssrc = ssrc;
			}
			uint64_t GetBitrate() const
			{
				return this->bitrate;
			}
			// The exact value is kept here, but a rate above 17 bits may lose low bits when
			// serialized.
			void SetBitrate(uint64_t bitrate)
			{
				this->bitrate = bitrate;
			}
			uint16_t GetOverhead() const
			{
				return this->overhead;
			}
			// Serialize() writes the low 9 bits, so the range that survives is 0 to 511.
			void SetOverhead(uint16_t overhead)
			{
				this->overhead = overhead;
			}

		private:
			uint32_t ssrc{ 0u };
			uint64_t bitrate{ 0u };
			uint16_t overhead{ 0u };
		};

		using FeedbackRtpTmmbrItem   = FeedbackRtpTmmbItem<FeedbackRtpTmmbr>;
		using FeedbackRtpTmmbnItem   = FeedbackRtpTmmbItem<FeedbackRtpTmmbn>;
		using FeedbackRtpTmmbrPacket = FeedbackRtpItemsPacket<FeedbackRtpTmmbrItem>;
		using FeedbackRtpTmmbnPacket = FeedbackRtpItemsPacket<FeedbackRtpTmmbnItem>;

		// The member definitions are in the .cpp file, which instantiates these two variants;
		// another tag would need its own instantiation there.
		extern template class FeedbackRtpTmmbItem<FeedbackRtpTmmbr>;
		extern template class FeedbackRtpTmmbItem<FeedbackRtpTmmbn>;
		extern template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTmmbrItem>;
		extern template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTmmbnItem>;
	} // namespace RTCP
} // namespace RTC

#endif
