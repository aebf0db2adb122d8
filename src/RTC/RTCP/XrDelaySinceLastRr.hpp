/*
 * Models the XR block that carries a list of 12-byte sub-blocks, each one SSRC with two 32-bit
 * values. One body pointer per sub-block leads either to bytes handed in from outside or to the
 * object's own storage. The block keeps pointers to its sub-blocks in a vector and derives its
 * size from their number, so adding one changes GetSize() at once.
 */
#ifndef SV_RTC_RTCP_XR_DELAY_SINCE_LAST_RR_HPP
#define SV_RTC_RTCP_XR_DELAY_SINCE_LAST_RR_HPP

#include "RTC/RTCP/XR.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// DLRR block (RFC 3611 section 4.5).
		class DelaySinceLastRr : public ExtendedReportBlock
		{
		public:
			// One sub-block.
			class SsrcInfo
			{
			public:
				SV_BLOCK_POOL_ALLOCATED

			public:
				// Wire layout, big-endian.
				struct Body
				{
					uint32_t ssrc;
					uint32_t lrr;
					uint32_t dlrr;
				};

				// Three 4-byte fields.
				static constexpr size_t BodySize{ 12 };

			public:
				static SsrcInfo* Parse(const uint8_t* data, size_t len);

			public:
				// The own storage starts zeroed, so a fresh sub-block needs no outside buffer.
				SsrcInfo() : body(this->raw)
				{
				}
				// Borrows the bytes without copying them: they must outlive this object.
				explicit SsrcInfo(Body* body) : body(reinterpret_cast<uint8_t*>(body))
				{
				}
				// A copied body pointer would still lead to the source object's raw storage.
				SsrcInfo(const SsrcInfo&)            = delete;
				SsrcInfo& operator=(const SsrcInfo&) = delete;

			public:
				void Dump(int indentation = 0) const;
				size_t Serialize(uint8_t* buffer) const;
				size_t GetSize() const
				{
					return BodySize;
				}
				uint32_t GetSsrc() const;
				void SetSsrc(uint32_t ssrc);
				uint32_t GetLastReceiverReport() const;
				void SetLastReceiverReport(uint32_t lrr);
				uint32_t GetDelaySinceLastReceiverReport() const;
				void SetDelaySinceLastReceiverReport(uint32_t dlrr);

			private:
				uint8_t* body{ nullptr };
				alignas(4) uint8_t raw[BodySize]{};
			};

			using Iterator = RTC::RTP::BlockPool::Vector<SsrcInfo*>::iterator;

		public:
			// Never null.
			static DelaySinceLastRr* Parse(const uint8_t* data, size_t len);

		public:
			DelaySinceLastRr() : ExtendedReportBlock(ExtendedReportBlock::Type::DLRR)
			{
			}
			explicit DelaySinceLastRr(CommonHeader* header)
			  : ExtendedReportBlock(ExtendedReportBlock::Type::DLRR, header)
			{
			}
			~DelaySinceLastRr() override;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				// Two sub-blocks add 24 bytes to the common header.
				return CommonHeaderSize + (SsrcInfo::BodySize * this->ssrcInfos.size());
			}
			// Appends at the end RemoveLastSsrcInfo() takes from. The vector may reallocate, so
			// iterators taken earlier become invalid.
			void AddSsrcInfo(SsrcInfo* ssrcInfo)
			{
				this->ssrcInfos.push_back(ssrcInfo);
			}
			// Removes and returns the last sub-block (null when empty); the
			// caller owns it.
			SsrcInfo* RemoveLastSsrcInfo();
			size_t GetSsrcInfoCount() const
			{
				return this->ssrcInfos.size();
			}
			Iterator Begin()
			{
				return this->ssrcInfos.begin();
			}
			Iterator End()
			{
				return this->ssrcInfos.end();
			}

		private:
			RTC::RTP::BlockPool::Vector<SsrcInfo*> ssrcInfos;
		};
	} // namespace RTCP
} // namespace RTC

#endif
