#ifndef SV_RTC_REMOTE_CAPTURE_TIME_ESTIMATOR_HPP
#define SV_RTC_REMOTE_CAPTURE_TIME_ESTIMATOR_HPP

#include "RTC/RemoteClockOffsetEstimator.hpp"
#include <cstdint>
#include <optional>

namespace RTC::RTP
{
	class RtpStreamRecv;
} // namespace RTC::RTP

namespace RTC
{
	// Turns RTP timestamps of the receive streams of one remote sender (one
	// RTCP CNAME) into local capture instants: from abs-capture-time while
	// every producer of that sender negotiated it, else from the Sender
	// Reports, mapped through the remote clock offset.
	class RemoteCaptureTimeEstimator
	{
	public:
		enum class Source : uint8_t
		{
			ABS_CAPTURE_TIME = 1,
			SENDER_REPORT    = 2
		};

	public:
		RemoteCaptureTimeEstimator() = default;

	public:
		// A producer of this remote clock was created; tells whether it
		// negotiated abs-capture-time. Once on Sender Report, stays there.
		void UpdateSource(bool absCaptureTimeAvailable);
		// The stream has just taken a Sender Report.
		void SenderReportReceived(const RTC::RTP::RtpStreamRecv* rtpStream);
		std::optional<uint64_t> GetLocalCaptureMs(
		  const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) const;
		std::optional<Source> GetSource() const
		{
			return this->source;
		}
		const RTC::RemoteClockOffsetEstimator& GetClockOffsetEstimator() const
		{
			return this->clockOffsetEstimator;
		}
		std::optional<int64_t> GetClockOffsetMs() const
		{
			return this->clockOffsetEstimator.GetOffsetMs();
		}

	private:
		RTC::RemoteClockOffsetEstimator clockOffsetEstimator;
		std::optional<Source> source;
	};
} // namespace RTC

#endif
