#ifndef SV_RTC_RTP_RTP_STREAM_RECV_HPP
#define SV_RTC_RTP_RTP_STREAM_RECV_HPP

#include "RTC/NackGenerator.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTP/RtpStream.hpp"
#include "RTC/RateCalculator.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace RTC::RTP::Codecs
{
	class TemplateDependencyStructure;
} // namespace RTC::RTP::Codecs

namespace RTC::RTP
{
	// State of one RTP stream (one SSRC) a producer receives: sequence
	// validation and counters (base), codec payload parsing, per-layer
	// bitrates, jitter, NACK and key-frame requests, receiver reports, the
	// score, and the references that map RTP timestamps to capture instants.
	class RtpStreamRecv : public RTC::RTP::RtpStream,
	                      public RTC::NackGenerator::Listener,
	                      public TimerHandleInterface::Listener
	{
	public:
		class Listener : public RTC::RTP::RtpStream::Listener
		{
		public:
			~Listener() override = default;

		public:
			// The packet is serialized in the RTCP serialization buffer and must
			// be sent during the call; it is destroyed when the call returns.
			virtual void OnRtpStreamSendRtcpPacket(RtpStreamRecv* rtpStream, RTC::RTCP::Packet* packet) = 0;
			// Worst fraction lost (1/256 units) the receivers of this stream
			// report, 0 when none.
			virtual uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RtpStreamRecv* rtpStream) = 0;
		};

	public:
		// Per spatial/temporal layer traffic meter.
		class TransmissionCounter
		{
		public:
			// spatialLayers and temporalLayers are taken as at least 1.
			TransmissionCounter(
			  SharedInterface* shared, uint8_t spatialLayers, uint8_t temporalLayers, uint64_t windowSizeMs);

		public:
			void Update(const RTC::RTP::Packet* packet);
			// The whole stream.
			uint32_t GetBitrate(uint64_t nowMs);
			// What a receiver of this layer needs: every layer below it.
			uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer);
			uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer);
			uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer);
			uint64_t GetPacketCount() const;
			uint64_t GetBytes() const;

		private:
			std::vector<std::vector<RTC::RtpDataCounter>> spatialLayerCounters;
		};

		// The last usable abs-capture-time: its packet's RTP timestamp and the
		// capture instant in the remote NTP clock (ms).
		struct AbsCaptureTime
		{
			uint32_t rtpTimestamp{ 0u };
			uint64_t captureMs{ 0u };
		};

		// A capture instant in the local clock (ms) and the RTP timestamp of
		// this stream captured then.
		struct CaptureMapping
		{
			uint64_t captureMs{ 0u };
			uint32_t rtpTimestamp{ 0u };
		};

	public:
		static constexpr uint8_t InitialScore{ 10u };
		static constexpr uint64_t LayerWindowSizeMs{ 2500u };
		static constexpr uint64_t LayerWindowSizeDtxMs{ 6000u };
		static constexpr uint64_t InactivityCheckIntervalMs{ 1500u };
		static constexpr uint64_t InactivityCheckIntervalDtxMs{ 5000u };
		static constexpr uint64_t AbsCaptureTimeInterpolationLimitMs{ 5000u };
		static constexpr uint64_t SenderReportInterpolationLimitMs{ 10000u };

	public:
		RtpStreamRecv(
		  RTC::RTP::RtpStreamRecv::Listener* listener,
		  SharedInterface* shared,
		  const RTC::RTP::RtpStream::Params& params,
		  uint32_t sendNackDelayMs,
		  bool useRtpInactivityCheck);
		~RtpStreamRecv() override;

	public:
		flatbuffers::Offset<FBS::RtpStream::Stats> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder) override;
		bool ReceivePacket(RTC::RTP::Packet* packet);
		// A packet of the RTX SSRC, decoded in place into the media packet.
		// True when it repaired a missing packet.
		bool ReceiveRtxPacket(RTC::RTP::Packet* packet);
		// Owned by the caller.
		RTC::RTCP::ReceiverReport* GetRtcpReceiverReport();
		// Owned by the caller; null without RTX stream.
		RTC::RTCP::ReceiverReport* GetRtxRtcpReceiverReport();
		void ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report);
		void ReceiveRtxRtcpSenderReport(const RTC::RTCP::SenderReport* report);
		void ReceiveRtcpXrDelaySinceLastRr(const RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo);
		// Sends a PLI, or a FIR when only FIR was negotiated.
		void RequestKeyFrame();
		void Pause() override;
		void Resume() override;
		uint32_t GetBitrate(uint64_t nowMs) override
		{
			return this->transmissionCounter.GetBitrate(nowMs);
		}
		uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override
		{
			return this->transmissionCounter.GetBitrate(nowMs, spatialLayer, temporalLayer);
		}
		uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer) override
		{
			return this->transmissionCounter.GetSpatialLayerBitrate(nowMs, spatialLayer);
		}
		uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override
		{
			return this->transmissionCounter.GetLayerBitrate(nowMs, spatialLayer, temporalLayer);
		}
		// Capture instant of an RTP timestamp in the remote NTP clock (ms).
		std::optional<uint64_t> GetRemoteCaptureMsFromAbsCaptureTime(uint32_t rtpTimestamp) const;
		std::optional<uint64_t> GetRemoteCaptureMsFromSenderReport(uint32_t rtpTimestamp) const;
		bool UseRtpInactivityCheck() const
		{
			return this->useRtpInactivityCheck;
		}
		bool IsInactive() const
		{
			return this->inactive;
		}
		// Local time (ms) at which the last Sender Report with an NTP time
		// arrived.
		std::optional<uint64_t> GetLastSrReceived() const
		{
			return this->lastSrReceived;
		}
		uint32_t GetLastSrTimestamp() const
		{
			return this->lastSrTimestamp;
		}
		const std::optional<AbsCaptureTime>& GetLastAbsCaptureTime() const
		{
			return this->lastAbsCaptureTime;
		}
		const std::optional<CaptureMapping>& GetCaptureMapping() const
		{
			return this->captureMapping;
		}
		void SetCaptureMapping(uint64_t captureMs, uint32_t rtpTimestamp)
		{
			this->captureMapping = CaptureMapping{ captureMs, rtpTimestamp };
		}
		uint64_t GetPacketCount() const
		{
			return this->transmissionCounter.GetPacketCount();
		}
		uint64_t GetBytes() const
		{
			return this->transmissionCounter.GetBytes();
		}
		// Media packets only (no repaired ones): what the reports count as
		// received.
		uint64_t GetMediaPacketCount() const
		{
			return this->mediaPacketCounter.GetPacketCount();
		}
		uint32_t GetReportedPacketLost() const;
		const RTC::NackGenerator* GetNackGenerator() const
		{
			return this->nackGenerator.get();
		}

	protected:
		void UserOnSequenceNumberReset() override;

	private:
		void ProcessPayload(RTC::RTP::Packet* packet);
		void CalculateJitter(uint32_t rtpTimestamp);
		void UpdateAbsCaptureTime(const RTC::RTP::Packet* packet);
		void UpdateScore();
		void MediaArrived();
		std::optional<uint64_t> InterpolateRemoteCaptureMs(
		  uint64_t referenceMs, uint32_t referenceTs, uint32_t rtpTimestamp, uint64_t limitMs) const;

		/* TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

		/* RTC::NackGenerator::Listener. */
	public:
		void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) override;
		void OnNackGeneratorKeyFrameRequired() override;

	private:
		uint32_t sendNackDelayMs{ 0u };
		bool useRtpInactivityCheck{ false };
		uint32_t expectedPrior{ 0u };
		uint32_t expectedPriorScore{ 0u };
		uint32_t receivedPrior{ 0u };
		uint32_t receivedPriorScore{ 0u };
		uint32_t lastSrTimestamp{ 0u };
		std::optional<uint64_t> lastSrReceived;
		std::optional<AbsCaptureTime> lastAbsCaptureTime;
		std::optional<CaptureMapping> captureMapping;
		// Relative transit time of the previous packet (RTP units); 0 = none.
		uint32_t transit{ 0u };
		uint8_t firSeqNumber{ 0u };
		// Cumulative loss as sent in the reports. Signed and wide: it moves
		// down with duplicates and is clamped to 24 bits only on the wire.
		int64_t reportedPacketLost{ 0 };
		std::unique_ptr<RTC::NackGenerator> nackGenerator;
		// Built anew for every NACK sent, in place: its item list keeps its
		// capacity, so that losses cost no heap allocation.
		std::unique_ptr<RTC::RTCP::FeedbackRtpNackPacket> nackPacket;
		TimerHandleInterface* inactivityTimer{ nullptr };
		bool inactive{ false };
		bool inactivityNoticed{ false };
		TransmissionCounter transmissionCounter;
		RTC::RtpDataCounter mediaPacketCounter;
		std::unique_ptr<RTC::RTP::Codecs::TemplateDependencyStructure> templateDependencyStructure;
	};
} // namespace RTC::RTP

#endif
