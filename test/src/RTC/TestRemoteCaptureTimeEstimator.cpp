/*
 * Drives an estimator that turns RTP timestamps into local capture times, using a real receive
 * stream and a clock the test sets by hand. Sender Reports go first into the stream and then,
 * through the stream, into the estimator, which also takes the round-trip time from there. The
 * source has to be chosen with UpdateSource() before any capture time is given, and it can change
 * in one direction only.
 */
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RemoteCaptureTimeEstimator.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <memory>

namespace
{
	constexpr uint32_t RemoteBaseTs{ 1000000u };
	constexpr uint64_t LocalBaseMs{ 1000000u };
} // namespace

SCENARIO("RemoteCaptureTimeEstimator", "[rtp][rtcp][remotecapturetimeestimator]")
{
	// Callbacks with nothing to do; the class exists because the stream's constructor takes a
	// listener.
	class RtpStreamRecvListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
		void OnRtpStreamSendRtcpPacket(RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
		{
			return 0u;
		}
	};

	uint64_t clockMs{ 1000000u };
	// The lambda reads clockMs by reference, so assigning the variable moves time for everything
	// that uses this mock.
	mocks::MockShared shared([&clockMs]() { return clockMs; });
	RtpStreamRecvListener listener;
	RTC::RTP::RtpStream::Params params;

	params.encodingIdx = 0u;
	params.ssrc        = 1111u;
	params.payloadType = 0u;
	params.clockRate   = 90000u;

	// The stream gets raw pointers to listener and shared; both are declared before it and so are
	// destroyed after it.
	RTC::RTP::RtpStreamRecv rtpStream(&listener, &shared, params, 0u, false);
	RTC::RemoteCaptureTimeEstimator estimator;

	// Report i: remote 3976000000000 + 1000 i ms arriving at local
	// 1000000 + 1000 i ms, RTP timestamp one second apart.
	auto feedSenderReport = [&](uint32_t i)
	{
		// Set before the stream sees the report, so that the arrival time belongs to this report
		// and not to the previous one.
		clockMs = LocalBaseMs + 1000u * i;

		RTC::RTCP::SenderReport report;

		report.SetSsrc(1111u);
		report.SetNtpSec(3976000000u + i);
		report.SetNtpFrac(0u);
		report.SetRtpTs(RemoteBaseTs + 90000u * i);
		report.SetPacketCount(0u);
		report.SetOctetCount(0u);

		// The stream has to take the report first: the estimator is handed only the stream and
		// gets the report's data from it.
		rtpStream.ReceiveRtcpSenderReport(&report);
		estimator.SenderReportReceived(&rtpStream);
	};

	SECTION("no source until the first Producer has been taken into account")
	{
		REQUIRE_FALSE(estimator.GetSource().has_value());
		REQUIRE_FALSE(estimator.GetLocalCaptureMs(std::addressof(rtpStream), RemoteBaseTs).has_value());
	}

	SECTION("the first Producer chooses abs-capture-time when it negotiated it")
	{
		estimator.UpdateSource(true);

		REQUIRE(estimator.GetSource() == RTC::RemoteCaptureTimeEstimator::Source::ABS_CAPTURE_TIME);
	}

	SECTION("the first Producer chooses Sender Report when it did not negotiate abs-capture-time")
	{
		estimator.UpdateSource(false);

		REQUIRE(estimator.GetSource() == RTC::RemoteCaptureTimeEstimator::Source::SENDER_REPORT);
	}

	SECTION("a Producer without abs-capture-time moves the source to Sender Report")
	{
		estimator.UpdateSource(true);
		estimator.UpdateSource(false);

		REQUIRE(estimator.GetSource() == RTC::RemoteCaptureTimeEstimator::Source::SENDER_REPORT);
	}

	SECTION("the source never moves back to abs-capture-time")
	{
		estimator.UpdateSource(false);
		estimator.UpdateSource(true);
		estimator.UpdateSource(true);

		REQUIRE(estimator.GetSource() == RTC::RemoteCaptureTimeEstimator::Source::SENDER_REPORT);
	}

	SECTION("the capture instant is translated into our clock")
	{
		estimator.UpdateSource(false);

		feedSenderReport(0);

		// One sample gives no offset.
		REQUIRE_FALSE(estimator.GetLocalCaptureMs(std::addressof(rtpStream), RemoteBaseTs).has_value());

		feedSenderReport(1);
		feedSenderReport(2);

		const uint64_t lastIdx{ 2u };
		const uint32_t lastTs{ 1180000u };
		const uint32_t nextTs{ 1270000u };

		// Local minus remote: 1000000 - 3976000000000, the same for all three reports.
		REQUIRE(estimator.GetClockOffsetMs().value() == -3975999000000);
		REQUIRE(estimator.GetLocalCaptureMs(std::addressof(rtpStream), lastTs).has_value());
		REQUIRE(estimator.GetLocalCaptureMs(std::addressof(rtpStream), lastTs).value() == LocalBaseMs + (lastIdx * 1000));
		// nextTs is 90000 ticks, one second at this clock rate, past the last report, so the
		// result is extrapolated to 1003000 ms.
		REQUIRE(estimator.GetLocalCaptureMs(std::addressof(rtpStream), nextTs).has_value());
		REQUIRE(
		  estimator.GetLocalCaptureMs(std::addressof(rtpStream), nextTs).value() ==
		  LocalBaseMs + ((lastIdx + 1) * 1000));
	}

	SECTION("no capture instant while the abs-capture-time source has nothing to offer")
	{
		// The three reports below would be enough for the Sender Report source; they must not be
		// used as a fallback here.
		estimator.UpdateSource(true);

		feedSenderReport(0);
		feedSenderReport(1);
		feedSenderReport(2);

		REQUIRE_FALSE(estimator.GetLocalCaptureMs(std::addressof(rtpStream), RemoteBaseTs).has_value());
	}

	SECTION("half the stream's round-trip time is taken out of each sample")
	{
		estimator.UpdateSource(false);

		// An RTT of about 80 ms: now (NTP 1000 s) minus 80 ms, with no delay.
		RTC::RTCP::DelaySinceLastRr::SsrcInfo ssrcInfo;

		ssrcInfo.SetSsrc(1111u);
		// In units of 1/65536 s, 5243 is about 80.002 ms. Less the delay of 1 unit, 5242 units are
		// 79.99 ms, which the cast below cuts to 79.
		ssrcInfo.SetLastReceiverReport((1000u << 16) - 5243u);
		ssrcInfo.SetDelaySinceLastReceiverReport(1u);
		rtpStream.ReceiveRtcpXrDelaySinceLastRr(&ssrcInfo);

		REQUIRE(static_cast<uint32_t>(rtpStream.GetRtt()) == 79u);

		feedSenderReport(0);
		feedSenderReport(1);
		feedSenderReport(2);

		// 79 / 2 = 39 ms less than the plain arrival offset.
		REQUIRE(estimator.GetClockOffsetMs().value() == -3975999000000 - 39);
	}

	SECTION("reports without NTP time and streams without a report add no sample")
	{
		estimator.UpdateSource(false);

		// The stream has received no report yet, so there is nothing to sample.
		estimator.SenderReportReceived(&rtpStream);

		RTC::RTCP::SenderReport report;

		// This report was left without an NTP time. The count is read once after both calls, so
		// neither may have added a sample.
		rtpStream.ReceiveRtcpSenderReport(&report);
		estimator.SenderReportReceived(&rtpStream);

		REQUIRE(estimator.GetClockOffsetEstimator().GetSampleCount() == 0u);
	}
}
