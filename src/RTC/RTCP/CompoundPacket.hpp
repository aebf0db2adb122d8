#ifndef SV_RTC_RTCP_COMPOUND_PACKET_HPP
#define SV_RTC_RTCP_COMPOUND_PACKET_HPP

#include "RTC/RTCP/Bye.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/Sdes.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XR.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include <span>

namespace RTC
{
	namespace RTCP
	{
		// The reports of one RTCP interval of one transport, gathered into one
		// compound datagram that never grows beyond MaxSize bytes through Add().
		class CompoundPacket
		{
		public:
			// One per transport and report interval.
			SV_BLOCK_POOL_ALLOCATED

			static constexpr size_t MaxSize{ 1292 };

		public:
			CompoundPacket() = default;
			CompoundPacket(const CompoundPacket&)            = delete;
			CompoundPacket& operator=(const CompoundPacket&) = delete;

		public:
			const uint8_t* GetData() const
			{
				return this->header;
			}
			// Bytes that Serialize() writes.
			size_t GetSize() const;
			size_t GetSenderReportCount() const
			{
				return this->senderReportPacket.GetCount();
			}
			size_t GetReceiverReportCount() const
			{
				return this->receiverReportPacket.GetCount();
			}
			bool HasReceiverReferenceTime();
			void Dump(int indentation = 0);
			// Unchecked appends (no size limit); the compound takes ownership.
			void AddSenderReport(SenderReport* report);
			void AddReceiverReport(ReceiverReport* report);
			void AddSdesChunk(SdesChunk* chunk);
			// The following take ownership of what they are given. When the
			// addition would make the compound larger than MaxSize it is undone,
			// the given objects are deleted and false is returned.
			//
			// Report blocks and an optional receiver reference time (producers).
			bool Add(std::span<ReceiverReport* const> receiverReports, ReceiverReferenceTime* receiverReferenceTime);
			// One sender report, SDES chunk and DLRR sub-block, each optional.
			bool Add(SenderReport* senderReport, SdesChunk* sdesChunk, DelaySinceLastRr::SsrcInfo* ssrcInfo);
			// Lists of sender reports, SDES chunks and DLRR sub-blocks (consumers).
			bool Add(
			  std::span<SenderReport* const> senderReports,
			  std::span<SdesChunk* const> sdesChunks,
			  std::span<DelaySinceLastRr::SsrcInfo* const> ssrcInfos);
			// There must be a sender report or a report block in it.
			void Serialize(uint8_t* data);

		private:
			// Returns whether the DLRR block had to be created for it.
			bool AddSsrcInfo(DelaySinceLastRr::SsrcInfo* ssrcInfo);
			// Undoes the last count sub-block additions (deleting them), and the
			// DLRR block itself when those additions created it.
			void RemoveLastSsrcInfos(size_t count, bool blockCreated);

		private:
			uint8_t* header{ nullptr };
			SenderReportPacket senderReportPacket;
			ReceiverReportPacket receiverReportPacket;
			SdesPacket sdesPacket;
			ExtendedReportPacket xrPacket;
			// The one DLRR block, owned by xrPacket.
			DelaySinceLastRr* delaySinceLastRrBlock{ nullptr };
		};
	} // namespace RTCP
} // namespace RTC

#endif
