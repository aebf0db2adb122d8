// Parses and writes RTCP extended reports, a sender SSRC followed by blocks of differing types.
// The packet parser walks the input and lets ExtendedReportBlock::Parse() choose the block class
// from the first octet; the packet then owns the result. Sizes and output come from the virtual
// methods of the blocks, so GetSize() and Serialize() need no knowledge of their types.
#define SV_CLASS "RTC::RTCP::XR"

#include "RTC/RTCP/XR.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace RTCP
	{
		/* ExtendedReportBlock. */

		ExtendedReportBlock* ExtendedReportBlock::Parse(const uint8_t* data, size_t len)
		{
			if (len < CommonHeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for a extended report block, report discarded");

				return nullptr;
			}

			// The octet may match no enumerator, which the default case handles. A new block type
			// needs a case here to be parsed.
			switch (static_cast<Type>(data[0]))
			{
				case Type::RRT:
				{
					return ReceiverReferenceTime::Parse(data, len);
				}

				case Type::DLRR:
				{
					return DelaySinceLastRr::Parse(data, len);
				}

				default:
				{
					SV_DEBUG_TAG(rtcp, "unknown RTCP XR block type [blockType:%u]", data[0]);

					return nullptr;
				}
			}
		}

		// The length counts 32-bit words after this 4-byte header, not bytes. The reserved octet
		// is written too, as the buffer may hold old data.
		void ExtendedReportBlock::WriteCommonHeader(uint8_t* buffer, Type type, uint16_t length)
		{
			buffer[0] = static_cast<uint8_t>(type);
			buffer[1] = 0;
			Utils::Byte::Set2Bytes(buffer, 2, length);
		}

		/* ExtendedReportPacket. */

		ExtendedReportPacket* ExtendedReportPacket::Parse(const uint8_t* data, size_t len)
		{
			// Common header plus the SSRC of the packet sender.
			if (len < CommonHeaderSize + 4u)
			{
				SV_WARN_TAG(rtcp, "not enough space for a extended report packet, packet discarded");

				return nullptr;
			}

			auto* packet =
			  new ExtendedReportPacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));

			// Copied into a member instead of viewed, so SetSsrc() on a parsed packet leaves the
			// received bytes alone.
			packet->SetSsrc(Utils::Byte::Get4Bytes(data, 4));

			size_t offset{ CommonHeaderSize + 4u };

			// Blocks are walked by the size of what was parsed of them, not by
			// their length field, so every step advances by 4 bytes at least.
			while (offset < len)
			{
				auto* report = ExtendedReportBlock::Parse(data + offset, len - offset);

				if (!report)
				{
					// Ends the walk but keeps the blocks parsed before it, so the packet may come
					// back with few or no blocks.
					break;
				}

				packet->AddReport(report);

				offset += report->GetSize();
			}

			return packet;
		}

		size_t ExtendedReportPacket::GetSize() const
		{
			// The packet header and the SSRC take 8 bytes, also when there are no blocks.
			size_t size{ CommonHeaderSize + 4u };

			for (auto* report : this->reports)
			{
				size += report->GetSize();
			}

			return size;
		}

		void ExtendedReportPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<ExtendedReportPacket>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", this->ssrc);

			for (auto* report : this->reports)
			{
				report->Dump(indentation + 1);
			}

			SV_DUMP("%*s</ExtendedReportPacket>", indentation * 2, "");
		}

		size_t ExtendedReportPacket::Serialize(uint8_t* buffer)
		{
			// All blocks go into a single packet, so there is one header and no splitting by
			// count.
			size_t offset = Packet::Serialize(buffer);

			Utils::Byte::Set4Bytes(buffer, offset, this->ssrc);
			offset += 4u;

			for (auto* report : this->reports)
			{
				offset += report->Serialize(buffer + offset);
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
