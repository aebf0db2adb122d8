// Implements the one item layout that the TSTR and TSTN messages share, as a template compiled
// here for both tags. Building fills a fresh 8-byte buffer; reading and writing work on whichever
// bytes header points to.
#define SV_CLASS "RTC::RTCP::FeedbackPsTst"

#include "RTC/RTCP/FeedbackPsTst.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		template<typename T>
		FeedbackPsTstItem<T>::FeedbackPsTstItem(uint32_t ssrc, uint8_t sequenceNumber, uint8_t index)
		{
			// Reserved bits are zero.
			this->raw    = new uint8_t[HeaderSize]{};
			this->header = this->raw;

			Utils::Byte::Set4Bytes(this->raw, 0, ssrc);
			this->raw[4] = sequenceNumber;
			// Only 5 bits are kept, so an index of 33 would be stored as 1.
			this->raw[7] = index & 0x1F;
		}

		template<typename T>
		uint32_t FeedbackPsTstItem<T>::GetSsrc() const
		{
			return Utils::Byte::Get4Bytes(this->header, 0);
		}

		template<typename T>
		void FeedbackPsTstItem<T>::Dump(int indentation) const
		{
			// The label is the same for both messages; the enclosing packet's Dump tells them
			// apart.
			SV_DUMP("%*s<FeedbackPsTstItem>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			SV_DUMP("%*s  sequence number: %u", indentation * 2, "", GetSequenceNumber());
			SV_DUMP("%*s  index: %u", indentation * 2, "", GetIndex());
			SV_DUMP("%*s</FeedbackPsTstItem>", indentation * 2, "");
		}

		template<typename T>
		size_t FeedbackPsTstItem<T>::Serialize(uint8_t* buffer)
		{
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}

		// The members are defined in this unit only, so a further tag would need its own line
		// here.
		template class FeedbackPsTstItem<Tstr>;
		template class FeedbackPsTstItem<Tstn>;
	} // namespace RTCP
} // namespace RTC
