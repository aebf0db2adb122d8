// Handles the extended report block that lists, for a number of SSRCs, a last receiver report
// value and the delay since it. The block owns its sub-blocks, and parsed ones are views of the
// received bytes, which must outlive them. Parsing is bounded both by the length the block
// announces and by the bytes at hand. On output the length is worked out again from the list, so
// sub-blocks can be added or removed before Serialize().
#define SV_CLASS "RTC::RTCP::XrDelaySinceLastRr"

#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* DelaySinceLastRr::SsrcInfo. */

		DelaySinceLastRr::SsrcInfo* DelaySinceLastRr::SsrcInfo::Parse(const uint8_t* data, size_t len)
		{
			if (len < BodySize)
			{
				SV_WARN_TAG(rtcp, "not enough space for a extended DSLR sub-block, sub-block discarded");

				return nullptr;
			}

			// A view, so the setters of a parsed sub-block write into the received bytes.
			return new SsrcInfo(reinterpret_cast<Body*>(const_cast<uint8_t*>(data)));
		}

		uint32_t DelaySinceLastRr::SsrcInfo::GetSsrc() const
		{
			return Utils::Byte::Get4Bytes(this->body, 0);
		}

		void DelaySinceLastRr::SsrcInfo::SetSsrc(uint32_t ssrc)
		{
			Utils::Byte::Set4Bytes(this->body, 0, ssrc);
		}

		uint32_t DelaySinceLastRr::SsrcInfo::GetLastReceiverReport() const
		{
			return Utils::Byte::Get4Bytes(this->body, 4);
		}

		void DelaySinceLastRr::SsrcInfo::SetLastReceiverReport(uint32_t lrr)
		{
			Utils::Byte::Set4Bytes(this->body, 4, lrr);
		}

		uint32_t DelaySinceLastRr::SsrcInfo::GetDelaySinceLastReceiverReport() const
		{
			return Utils::Byte::Get4Bytes(this->body, 8);
		}

		void DelaySinceLastRr::SsrcInfo::SetDelaySinceLastReceiverReport(uint32_t dlrr)
		{
			Utils::Byte::Set4Bytes(this->body, 8, dlrr);
		}

		void DelaySinceLastRr::SsrcInfo::Dump(int indentation) const
		{
			SV_DUMP("%*s<SsrcInfo>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			SV_DUMP("%*s  lrr: %u", indentation * 2, "", GetLastReceiverReport());
			SV_DUMP("%*s  dlrr: %u", indentation * 2, "", GetDelaySinceLastReceiverReport());
			SV_DUMP("%*s</SsrcInfo>", indentation * 2, "");
		}

		size_t DelaySinceLastRr::SsrcInfo::Serialize(uint8_t* buffer) const
		{
			// The body is already big-endian, so a plain copy is enough.
			std::memcpy(buffer, this->body, BodySize);

			return BodySize;
		}

		/* DelaySinceLastRr. */

		DelaySinceLastRr* DelaySinceLastRr::Parse(const uint8_t* data, size_t len)
		{
			// ExtendedReportBlock::Parse() guarantees the 4-byte block header;
			// a direct caller giving less gets an empty block that reads nothing.
			if (len < CommonHeaderSize)
			{
				return new DelaySinceLastRr();
			}

			auto* block = new DelaySinceLastRr(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));

			// Bytes the block announces after its header.
			const size_t announced = size_t{ Utils::Byte::Get2Bytes(data, 2) } * 4u;

			// A block with no room for one sub-block is valid and stays empty. This also ensures
			// that the first pass of the loop has a whole announced sub-block to consume.
			if (len <= CommonHeaderSize || announced < SsrcInfo::BodySize)
			{
				return block;
			}

			size_t offset{ CommonHeaderSize };

			while (true)
			{
				// Logs a shortage itself.
				auto* ssrcInfo = SsrcInfo::Parse(data + offset, len - offset);

				if (!ssrcInfo)
				{
					// Sub-blocks read before the shortage are kept.
					break;
				}

				block->AddSsrcInfo(ssrcInfo);

				offset += SsrcInfo::BodySize;

				// The subtraction cannot wrap, as each pass consumes a sub-block known to fit the
				// announced length. With a length field of 6, announced is 24: after one sub-block
				// 28 - 16 = 12 bytes remain and the loop goes on, after two 28 - 28 = 0 and it
				// ends. The second test avoids a shortage warning when the input ends exactly at a
				// sub-block.
				if (announced + CommonHeaderSize - offset < SsrcInfo::BodySize || offset >= len)
				{
					break;
				}
			}

			return block;
		}

		DelaySinceLastRr::~DelaySinceLastRr()
		{
			for (auto* ssrcInfo : this->ssrcInfos)
			{
				delete ssrcInfo;
			}
		}

		// Ownership passes to the caller, as the destructor deletes only what is still in the
		// list. Null means that the list was empty.
		DelaySinceLastRr::SsrcInfo* DelaySinceLastRr::RemoveLastSsrcInfo()
		{
			if (this->ssrcInfos.empty())
			{
				return nullptr;
			}

			auto* ssrcInfo = this->ssrcInfos.back();

			this->ssrcInfos.pop_back();

			return ssrcInfo;
		}

		void DelaySinceLastRr::Dump(int indentation) const
		{
			SV_DUMP("%*s<DelaySinceLastRr>", indentation * 2, "");
			SV_DUMP("%*s  block type: %u", indentation * 2, "", static_cast<uint8_t>(this->type));
			SV_DUMP("%*s  reserved: 0", indentation * 2, "");
			// Computed like the length in Serialize(), so it shows what would be written and not
			// the field received.
			SV_DUMP(
			  "%*s  length: %zu", indentation * 2, "", (SsrcInfo::BodySize / 4u) * this->ssrcInfos.size());

			for (auto* ssrcInfo : this->ssrcInfos)
			{
				ssrcInfo->Dump(indentation + 1);
			}

			SV_DUMP("%*s</DelaySinceLastRr>", indentation * 2, "");
		}

		size_t DelaySinceLastRr::Serialize(uint8_t* buffer)
		{
			// The length is in 32-bit words without the block header: each sub-block has three, so
			// two sub-blocks give 6.
			WriteCommonHeader(
			  buffer,
			  this->type,
			  static_cast<uint16_t>((SsrcInfo::BodySize / 4u) * this->ssrcInfos.size()));

			size_t offset{ CommonHeaderSize };

			for (auto* ssrcInfo : this->ssrcInfos)
			{
				offset += ssrcInfo->Serialize(buffer + offset);
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
