#ifndef SV_RTC_RTP_RTX_STREAM_HPP
#define SV_RTC_RTP_RTX_STREAM_HPP

#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SharedInterface.hpp"
#include "FBS/rtxStream_generated.h"
#include <cstdint>
#include <string>

namespace RTC::RTP
{
	class Packet;

	// The side stream an RTP stream keeps for its RTX packets (RFC 4588):
	// sequence validation and counting of the RTX SSRC, its own Receiver
	// Report and the Sender Reports sent for it.
	class RtxStream
	{
	public:
		struct Params
		{
			flatbuffers::Offset<FBS::RtxStream::Params> FillBuffer(
			  flatbuffers::FlatBufferBuilder& builder) const;

			uint32_t ssrc{ 0u };
			uint8_t payloadType{ 0u };
			// Media type of the stream, subtype RTX.
			RTC::RtpCodecMimeType mimeType;
			uint32_t clockRate{ 0u };
			// The media stream's RID, may be empty.
			std::string rrid;
			std::string cname;
		};

	public:
		RtxStream(SharedInterface* shared, const RTC::RTP::RtxStream::Params& params);
		virtual ~RtxStream();

		RtxStream(const RtxStream&)            = delete;
		RtxStream& operator=(const RtxStream&) = delete;

	public:
		flatbuffers::Offset<FBS::RtxStream::RtxDump> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// Validates and counts one RTX packet (still RTX-encoded).
		bool ReceivePacket(const RTC::RTP::Packet* packet);
		// The sequence validation of ReceivePacket() alone.
		bool UpdateSeq(const RTC::RTP::Packet* packet);
		// The caller owns the returned report.
		RTC::RTCP::ReceiverReport* GetRtcpReceiverReport();
		void ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report);

		const RTC::RTP::RtxStream::Params& GetParams() const
		{
			return this->params;
		}
		uint32_t GetSsrc() const
		{
			return this->params.ssrc;
		}
		uint8_t GetPayloadType() const
		{
			return this->params.payloadType;
		}
		uint64_t GetPacketsDiscarded() const
		{
			return this->packetsDiscarded;
		}
		uint64_t GetPacketsCount() const
		{
			return this->packetsCount;
		}
		uint32_t GetPacketsLost() const
		{
			return this->packetsLost;
		}
		uint8_t GetFractionLost() const
		{
			return this->fractionLost;
		}
		uint16_t GetMaxSeq() const
		{
			return this->maxSeq;
		}
		uint32_t GetMaxPacketTs() const
		{
			return this->maxPacketTs;
		}
		uint64_t GetMaxPacketMs() const
		{
			return this->maxPacketMs;
		}

	private:
		// Passed by argument.
		SharedInterface* shared{ nullptr };
		RTC::RTP::RtxStream::Params params;
		// Sequence state.
		uint16_t maxSeq{ 0u };
		// Wraps, shifted left by 16.
		uint32_t cycles{ 0u };
		uint32_t baseSeq{ 0u };
		// 65537 means no re-sync pending.
		uint32_t badSeq{ 0u };
		uint32_t maxPacketTs{ 0u };
		uint64_t maxPacketMs{ 0u };
		// Report state.
		uint32_t packetsLost{ 0u };
		uint8_t fractionLost{ 0u };
		uint64_t packetsDiscarded{ 0u };
		uint64_t packetsCount{ 0u };
		bool started{ false };
		uint32_t expectedPrior{ 0u };
		uint32_t receivedPrior{ 0u };
		uint32_t lastSrTimestamp{ 0u };
		uint64_t lastSrReceived{ 0u };
		bool hasLastSr{ false };
		int32_t reportedPacketLost{ 0 };
	};
} // namespace RTC::RTP

#endif
