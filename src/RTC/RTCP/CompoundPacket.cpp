// Gathers sender and receiver reports, SDES chunks and XR blocks into one RTCP compound and writes
// them in that order. The Add() overloads append first, measure the whole with GetSize(), and take
// their objects out again when it exceeds MaxSize. DLRR sub-blocks share a single block inside
// xrPacket, which is created on first use and dropped if the call that created it is undone.
// Serialize() needs at least one sender or receiver report.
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

			// With no report of either kind, the empty receiver report packet is printed too.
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

		// The first sub-block creates the DLRR block and hands it to xrPacket; later ones join it.
		// The result lets a failed Add() tell a block of its own from one that already held
		// earlier sub-blocks.
		bool CompoundPacket::AddSsrcInfo(DelaySinceLastRr::SsrcInfo* ssrcInfo)
		{
			bool created{ false };

			if (!this->delaySinceLastRrBlock)
			{
				this->delaySinceLastRrBlock = new DelaySinceLastRr();

				this->xrPacket.AddReport(this->delaySinceLastRrBlock);

				created = true;
			}

			this->delaySinceLastRrBlock->AddSsrcInfo(ssrcInfo);

			return created;
		}

		void CompoundPacket::RemoveLastSsrcInfos(size_t count, bool blockCreated)
		{
			if (!this->delaySinceLastRrBlock)
			{
				return;
			}

			// The sub-blocks just added are the last ones of the block.
			for (size_t i{ 0 }; i < count; ++i)
			{
				auto* ssrcInfo = this->delaySinceLastRrBlock->RemoveLastSsrcInfo();

				if (!ssrcInfo)
				{
					break;
				}

				delete ssrcInfo;
			}

			// An empty block would still take 4 bytes (12 with the XR packet
			// around it) and could push the compound past its limit.
			if (blockCreated)
			{
				// Taken out of xrPacket before the delete, so that the list keeps no freed block.
				// The null set below makes the next AddSsrcInfo() create a new one.
				this->xrPacket.RemoveReport(this->delaySinceLastRrBlock);

				delete this->delaySinceLastRrBlock;

				this->delaySinceLastRrBlock = nullptr;
			}
		}

		bool CompoundPacket::Add(
		  std::span<ReceiverReport* const> receiverReports, ReceiverReferenceTime* receiverReferenceTime)
		{
			for (auto* report : receiverReports)
			{
				this->receiverReportPacket.AddReport(report);
			}

			if (receiverReferenceTime)
			{
				this->xrPacket.AddReport(receiverReferenceTime);
			}

			// Measured once everything is in, since a first report block also brings the header of
			// its packet. Exactly 1292 bytes still fits.
			if (GetSize() <= MaxSize)
			{
				return true;
			}

			// Each object is detached before it is deleted. The caller's span then holds dangling
			// pointers, which must not be used after a false result.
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

			bool dlrrCreated{ false };

			if (ssrcInfo)
			{
				dlrrCreated = AddSsrcInfo(ssrcInfo);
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
				// Without a block created by this call, the block stays, as it holds sub-blocks of
				// earlier calls.
				RemoveLastSsrcInfos(1, dlrrCreated);
			}

			return false;
		}

		bool CompoundPacket::Add(
		  std::span<SenderReport* const> senderReports,
		  std::span<SdesChunk* const> sdesChunks,
		  std::span<DelaySinceLastRr::SsrcInfo* const> ssrcInfos)
		{
			for (auto* report : senderReports)
			{
				this->senderReportPacket.AddReport(report);
			}

			for (auto* chunk : sdesChunks)
			{
				this->sdesPacket.AddChunk(chunk);
			}

			bool dlrrCreated{ false };

			for (auto* ssrcInfo : ssrcInfos)
			{
				// AddSsrcInfo() stands left of the || so that it runs for every entry; the other
				// way round, the short circuit would skip the rest once a block was created. Three
				// entries on a compound without a block return true, false, false and leave
				// dlrrCreated true.
				dlrrCreated = AddSsrcInfo(ssrcInfo) || dlrrCreated;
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

			if (!ssrcInfos.empty())
			{
				// The entries were appended one after another, so removing as many from the end
				// takes out exactly these.
				RemoveLastSsrcInfos(ssrcInfos.size(), dlrrCreated);
			}

			return false;
		}

		void CompoundPacket::Serialize(uint8_t* data)
		{
			// GetData() returns this pointer, so the buffer has to outlive its use. No length is
			// checked here: the caller provides room for GetSize() bytes.
			this->header = data;

			size_t offset{ 0 };

			if (this->senderReportPacket.GetCount() > 0u)
			{
				offset += this->senderReportPacket.Serialize(data + offset);

				// Receiver reports follow in a packet of their own, behind the sender reports.
				if (this->receiverReportPacket.GetCount() > 0u)
				{
					offset += this->receiverReportPacket.Serialize(data + offset);
				}
			}
			else
			{
				// This branch has no sender reports, so the check comes down to the receiver
				// reports.
				SV_ASSERT(
				  this->senderReportPacket.GetCount() > 0u || this->receiverReportPacket.GetCount() > 0u,
				  "no Sender or Receiver report present");

				offset += this->receiverReportPacket.Serialize(data + offset);
			}

			if (this->sdesPacket.GetCount() > 0u)
			{
				offset += this->sdesPacket.Serialize(data + offset);
			}

			// Must pick the XR packet in the same cases as GetSize(), or the announced and the
			// written length would differ.
			if (this->xrPacket.Begin() != this->xrPacket.End())
			{
				offset += this->xrPacket.Serialize(data + offset);
			}
		}
	} // namespace RTCP
} // namespace RTC

