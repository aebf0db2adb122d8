// Scales a target bitrate down while more data is in flight than the congestion window allows, and
// lets it recover once there is room again. The Update and Set methods for the inputs just store
// them; UpdateTargetBitrate compares them and moves a ratio that persists between calls, so its
// result depends on how often it is called as well as on the fill level.
#define SV_CLASS "webrtc::CongestionWindowPushbackController"

#include "libwebrtc/modules/congestion_controller/goog_cc/congestion_window_pushback_controller.hpp"
#include "libwebrtc/rtc_base/experiments/rate_control_settings.hpp"
#include <algorithm>

namespace webrtc
{
	CongestionWindowPushbackController::CongestionWindowPushbackController(
	  const WebRtcKeyValueConfig* keyValueConfig)
	  : CongestionWindowPushbackController(
	      keyValueConfig,
	      RateControlSettings::ParseFromKeyValueConfig(keyValueConfig).CongestionWindowMinPushbackTargetBitrateBps())
	{
	}

	CongestionWindowPushbackController::CongestionWindowPushbackController(
	  const WebRtcKeyValueConfig* keyValueConfig, uint32_t minPushbackTargetBitrateBps)
	  : add_pacing_(keyValueConfig->IsEnabled("WebRTC-AddPacingToCongestionWindowPushback")),
	    min_pushback_target_bitrate_bps_(minPushbackTargetBitrateBps)
	{
	}

	void CongestionWindowPushbackController::UpdateOutstandingData(int64_t outstandingBytes)
	{
		this->outstanding_bytes_ = outstandingBytes;
	}

	void CongestionWindowPushbackController::UpdatePacingQueue(int64_t pacingBytes)
	{
		this->pacing_bytes_ = pacingBytes;
	}

	void CongestionWindowPushbackController::UpdateMaxOutstandingData(size_t maxOutstandingBytes)
	{
		auto maxOutstanding = static_cast<int64_t>(maxOutstandingBytes);

		// Once a window exists, a new one is averaged with it: 20000 bytes after 10000 gives
		// 15000. SetDataWindow replaces the window without averaging.
		if (this->current_data_window_)
		{
			maxOutstanding = (maxOutstanding + this->current_data_window_->bytes()) / 2;
		}

		this->current_data_window_ = DataSize::Bytes(maxOutstanding);
	}

	void CongestionWindowPushbackController::SetDataWindow(DataSize dataWindow)
	{
		this->current_data_window_ = dataWindow;
	}

	uint32_t CongestionWindowPushbackController::UpdateTargetBitrate(uint32_t bitrateBps)
	{
		// Without a window there is nothing to compare with, and a zero window would become a zero
		// divisor below. The ratio stays as it was.
		if (!this->current_data_window_ || this->current_data_window_->IsZero())
		{
			return bitrateBps;
		}

		int64_t totalBytes = this->outstanding_bytes_;

		if (this->add_pacing_)
		{
			totalBytes += this->pacing_bytes_;
		}

		// With 16000 bytes against a window of 10000 the fill is 1.6, so a ratio of 1.0 drops to
		// 0.9 and an input of 1000000 bps becomes 900000.
		const double fillRatio =
		  static_cast<double>(totalBytes) / this->current_data_window_->bytes_double();

		if (fillRatio > 1.5)
		{
			this->encoding_rate_ratio_ *= 0.9;
		}
		else if (fillRatio > 1)
		{
			this->encoding_rate_ratio_ *= 0.95;
		}
		else if (fillRatio < 0.1)
		{
			this->encoding_rate_ratio_ = 1.0;
		}
		else
		{
			// Recovery is gradual, 5% per call, and the cap keeps the output from exceeding the
			// input.
			this->encoding_rate_ratio_ *= 1.05;
			this->encoding_rate_ratio_ = std::min(this->encoding_rate_ratio_, 1.0);
		}

		const auto adjustedTargetBitrateBps =
		  static_cast<uint32_t>(static_cast<double>(bitrateBps) * this->encoding_rate_ratio_);

		// Do not push the target below the minimum (an input already below it
		// passes unchanged).
		return adjustedTargetBitrateBps < this->min_pushback_target_bitrate_bps_
		         ? std::min(bitrateBps, this->min_pushback_target_bitrate_bps_)
		         : adjustedTargetBitrateBps;
	}
} // namespace webrtc
