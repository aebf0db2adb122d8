// Chooses where the capture instants of a remote sender come from and converts them to the local
// clock. UpdateSource() picks the source, SenderReportReceived() feeds the clock offset estimator,
// and GetLocalCaptureMs() needs both: without a source or an offset it returns no value.
#define SV_CLASS "RTC::RemoteCaptureTimeEstimator"

#include "RTC/RemoteCaptureTimeEstimator.hpp"
#include "Logger.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"

namespace RTC
{
	void RemoteCaptureTimeEstimator::UpdateSource(bool absCaptureTimeAvailable)
	{
		if (this->source == Source::SENDER_REPORT)
		{
			// Streams of this sender may lack abs-capture-time: going back
			// would leave them without capture instants.
			if (absCaptureTimeAvailable)
			{
				SV_WARN_2TAGS(rtp, rtcp, "cannot move capture instant source back to abs-capture-time");
			}

			return;
		}

		this->source = absCaptureTimeAvailable ? Source::ABS_CAPTURE_TIME : Source::SENDER_REPORT;

		SV_DEBUG_2TAGS(
		  rtp,
		  rtcp,
		  "capture instant source set to %s",
		  absCaptureTimeAvailable ? "abs-capture-time" : "Sender Report");
	}

	void RemoteCaptureTimeEstimator::SenderReportReceived(const RTC::RTP::RtpStreamRecv* rtpStream)
	{
		const auto lastSrReceived    = rtpStream->GetLastSrReceived();
		const auto& lastSenderReport = rtpStream->GetLastSenderReport();

		if (!lastSrReceived.has_value() || !lastSenderReport.has_value())
		{
			return;
		}

		const float rtt = rtpStream->GetRtt();
		uint32_t rttMs{ 0u };

		// Converting a negative, NaN or out-of-range float is undefined.
		if (rtt > 0.0f && rtt < 4294967296.0f)
		{
			// The fraction is dropped. An RTT outside the accepted range stays 0, so the sample is
			// still taken, just without a delay correction.
			rttMs = static_cast<uint32_t>(rtt);
		}

		// The estimator subtracts half the RTT as the travel time: a report stamped 4000, received
		// at 10000 with an RTT of 100, gives an offset of 5950.
		this->clockOffsetEstimator.AddSenderReport(lastSenderReport->timeMs, *lastSrReceived, rttMs);
	}

	std::optional<uint64_t> RemoteCaptureTimeEstimator::GetLocalCaptureMs(
	  const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) const
	{
		if (!this->source.has_value())
		{
			return std::nullopt;
		}

		const auto remoteMs = *this->source == Source::ABS_CAPTURE_TIME
		                        ? rtpStream->GetRemoteCaptureMsFromAbsCaptureTime(rtpTimestamp)
		                        : rtpStream->GetRemoteCaptureMsFromSenderReport(rtpTimestamp);

		if (!remoteMs.has_value())
		{
			return std::nullopt;
		}

		return this->clockOffsetEstimator.RemoteMsToLocalMs(*remoteMs);
	}
} // namespace RTC
