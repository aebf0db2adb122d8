#ifndef SV_RTC_SENDER_BANDWIDTH_ESTIMATOR_HPP
#define SV_RTC_SENDER_BANDWIDTH_ESTIMATOR_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RateCalculator.hpp"
#include "RTC/TrendCalculator.hpp"
#include "SharedInterface.hpp"
#include "libwebrtc/modules/congestion_controller/rtp/send_time_history.hpp"
#include <cstdint>
#include <map>

namespace RTC
{
	// A compact send-side estimator of its own: compares the rate at which
	// batches of packets were sent with the rate at which they arrived.
	class SenderBandwidthEstimator
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnSenderBandwidthEstimatorAvailableBitrate(
			  RTC::SenderBandwidthEstimator* senderBwe, uint32_t availableBitrate, uint32_t previousAvailableBitrate) = 0;
		};

	public:
		struct SentInfo
		{
			uint16_t wideSeq{ 0u };
			size_t size{ 0u };
			bool isProbation{ false };
			uint64_t sendingAtMs{ 0u };
			uint64_t sentAtMs{ 0u };
		};

	private:
		struct CummulativeResult
		{
			void AddPacket(size_t size, int64_t sentAtMs, int64_t receivedAtMs);
			void Reset();
			uint32_t GetSendBitrate() const;
			uint32_t GetReceiveBitrate() const;

			size_t numPackets{ 0u };
			size_t totalSize{ 0u };
			int64_t firstPacketSentAtMs{ 0 };
			int64_t lastPacketSentAtMs{ 0 };
			int64_t firstPacketReceivedAtMs{ 0 };
			int64_t lastPacketReceivedAtMs{ 0 };
		};

	public:
		SenderBandwidthEstimator(
		  RTC::SenderBandwidthEstimator::Listener* listener, SharedInterface* shared, uint32_t initialAvailableBitrate);
		virtual ~SenderBandwidthEstimator() = default;

	public:
		void TransportConnected();
		void TransportDisconnected();
		void RtpPacketSent(const SentInfo& sentInfo);
		void ReceiveRtcpTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket* feedback);
		void UpdateRtt(float rtt);
		uint32_t GetAvailableBitrate() const;
		void RescheduleNextAvailableBitrateEvent();

	private:
		void EstimateAvailableBitrate(CummulativeResult& cummulativeResult);

	private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		uint32_t initialAvailableBitrate{ 0u };
		uint32_t availableBitrate{ 0u };
		uint64_t lastAvailableBitrateEventAtMs{ 0u };
		// Keyed by the unwrapped sequence number: feedback from the remote end
		// names numbers that only look up (they never move the unwrapper).
		webrtc::SequenceNumberUnwrapper wideSeqUnwrapper;
		std::map<int64_t, SentInfo> sentInfos;
		float rtt{ 100.0f };
		CummulativeResult cummulativeResult;
		CummulativeResult probationCummulativeResult;
		RTC::RateCalculator sendTransmission;
		RTC::TrendCalculator sendTransmissionTrend;
	};
} // namespace RTC

#endif
