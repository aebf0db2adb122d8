#define SV_CLASS "RTC::RTCP::CompoundPacket"

#include "RTC/RTCP/CompoundPacket.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		size_t CompoundPacket::GetSize() const
		{
			size_t size = this->senderReportPacket.GetSize();

			if (this->receiverReportPacket.GetCount() > 0u)
			{
				size += this->receiverReportPacket.GetSize();
			}

			if (this->sdesPacket.GetCount() > 0u)
			{
				size += this->sdesPacket.GetSize();
			}

			// The XR packet counts once it holds a block (any block is 4 bytes
			// at least).
			if (this->xrPacket.GetSize() > Packet::CommonHeaderSize + 4u)
			{
				size += this->xrPacket.GetSize();
			}

			return size;
		}

		bool CompoundPacket::HasReceiverReferenceTime()
		{
			for (auto it = this->xrPacket.Begin(); it != this->xrPacket.End(); ++it)
			{
				if ((*it)->GetType() == ExtendedReportBlock::Type::RRT)
				{
					return true;
				}
			}

			return false;
		}

		void CompoundPacket::Dump(int indentation)
		{
			SV_DUMP("%*s<CompoundPacket>", indentation * 2, "");

			if (this->senderReportPacket.GetCount() > 0u)
			{
				this->senderReportPacket.Dump(indentation + 1);
			}

			if (this->receiverReportPacket.GetCount() > 0u || this->senderReportPacket.GetCount() == 0u)
			{
				this->receiverReportPacket.Dump(indentation + 1);
			}

			if (this->sdesPacket.GetCount() > 0u)
			{
				this->sdesPacket.Dump(indentation + 1);
			}

			if (this->xrPacket.Begin() != this->xrPacket.End())
			{
				this->xrPacket.Dump(indentation + 1);
			}

			SV_DUMP("%*s</CompoundPacket>", indentation * 2, "");
		}

		void CompoundPacket::AddSenderReport(SenderReport* report)
		{
			this->senderReportPacket.AddReport(report);
		}

		void CompoundPacket::AddReceiverReport(ReceiverReport* report)
		{
			this->receiverReportPacket.AddReport(report);
		}

		void CompoundPacket::AddSdesChunk(SdesChunk* chunk)
		{
			this->sdesPacket.AddChunk(chunk);
		}

		void CompoundPacket::AddSsrcInfo(DelaySinceLastRr::SsrcInfo* ssrcInfo)
		{
			if (!this->delaySinceLastRrBlock)
			{
				this->delaySinceLastRrBlock = new DelaySinceLastRr();

				this->xrPacket.AddReport(this->delaySinceLastRrBlock);
			}

			this->delaySinceLastRrBlock->AddSsrcInfo(ssrcInfo);
		}

		bool CompoundPacket::Add(
		  std::vector<ReceiverReport*>& receiverReports, ReceiverReferenceTime* receiverReferenceTime)
		{
			for (auto* report : receiverReports)
			{
				this->receiverReportPacket.AddReport(report);
			}

			if (receiverReferenceTime)
			{
				this->xrPacket.AddReport(receiverReferenceTime);
			}

			if (GetSize() <= MaxSize)
			{
				return true;
			}

			for (auto* report : receiverReports)
			{
				this->receiverReportPacket.RemoveReport(report);

				delete report;
			}

			if (receiverReferenceTime)
			{
				this->xrPacket.RemoveReport(receiverReferenceTime);

				delete receiverReferenceTime;
			}

			return false;
		}

		bool CompoundPacket::Add(
		  SenderReport* senderReport, SdesChunk* sdesChunk, DelaySinceLastRr::SsrcInfo* ssrcInfo)
		{
			if (senderReport)
			{
				this->senderReportPacket.AddReport(senderReport);
			}

			if (sdesChunk)
			{
				this->sdesPacket.AddChunk(sdesChunk);
			}

			if (ssrcInfo)
			{
				AddSsrcInfo(ssrcInfo);
			}

			if (GetSize() <= MaxSize)
			{
				return true;
			}

			if (senderReport)
			{
				this->senderReportPacket.RemoveReport(senderReport);

				delete senderReport;
			}

			if (sdesChunk)
			{
				this->sdesPacket.RemoveChunk(sdesChunk);

				delete sdesChunk;
			}

			if (ssrcInfo)
			{
				// The sub-block just added is the last one of the block.
				delete this->delaySinceLastRrBlock->RemoveLastSsrcInfo();
			}

			return false;
		}

		bool CompoundPacket::Add(
		  std::vector<SenderReport*>& senderReports,
		  std::vector<SdesChunk*>& sdesChunks,
		  std::vector<DelaySinceLastRr::SsrcInfo*>& ssrcInfos)
		{
			for (auto* report : senderReports)
			{
				this->senderReportPacket.AddReport(report);
			}

			for (auto* chunk : sdesChunks)
			{
				this->sdesPacket.AddChunk(chunk);
			}

			for (auto* ssrcInfo : ssrcInfos)
			{
				AddSsrcInfo(ssrcInfo);
			}

			if (GetSize() <= MaxSize)
			{
				return true;
			}

			for (auto* report : senderReports)
			{
				this->senderReportPacket.RemoveReport(report);

				delete report;
			}

			for (auto* chunk : sdesChunks)
			{
				this->sdesPacket.RemoveChunk(chunk);

				delete chunk;
			}

			// The sub-blocks just added are the last ones of the block.
			for (size_t i{ 0 }; i < ssrcInfos.size() && this->delaySinceLastRrBlock; ++i)
			{
				auto* ssrcInfo = this->delaySinceLastRrBlock->RemoveLastSsrcInfo();

				if (!ssrcInfo)
				{
					break;
				}

				delete ssrcInfo;
			}

			return false;
		}

		void CompoundPacket::Serialize(uint8_t* data)
		{
			this->header = data;

			size_t offset{ 0 };

			if (this->senderReportPacket.GetCount() > 0u)
			{
				offset += this->senderReportPacket.Serialize(data + offset);

				if (this->receiverReportPacket.GetCount() > 0u)
				{
					offset += this->receiverReportPacket.Serialize(data + offset);
				}
			}
			else
			{
				SV_ASSERT(
				  this->senderReportPacket.GetCount() > 0u || this->receiverReportPacket.GetCount() > 0u,
				  "no Sender or Receiver report present");

				offset += this->receiverReportPacket.Serialize(data + offset);
			}

			if (this->sdesPacket.GetCount() > 0u)
			{
				offset += this->sdesPacket.Serialize(data + offset);
			}

			if (this->xrPacket.Begin() != this->xrPacket.End())
			{
				offset += this->xrPacket.Serialize(data + offset);
			}
		}
	} // namespace RTCP
} // namespace RTC

