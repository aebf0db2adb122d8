/*
 * Holds the window, the byte counts and the persistent ratio from which UpdateTargetBitrate
 * derives a reduced bitrate.
 */
#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_CONGESTION_WINDOW_PUSHBACK_CONTROLLER_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_CONGESTION_WINDOW_PUSHBACK_CONTROLLER_HPP

#include "libwebrtc/api/units/data_size.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc
{
	// Lowers the target bitrate while the data in flight (optionally plus the
	// pacer queue) exceeds the congestion window.
	class CongestionWindowPushbackController
	{
	public:
		explicit CongestionWindowPushbackController(const WebRtcKeyValueConfig* keyValueConfig);
		CongestionWindowPushbackController(
		  const WebRtcKeyValueConfig* keyValueConfig, uint32_t minPushbackTargetBitrateBps);

	public:
		void UpdateOutstandingData(int64_t outstandingBytes);
		void UpdatePacingQueue(int64_t pacingBytes);
		void UpdateMaxOutstandingData(size_t maxOutstandingBytes);
		uint32_t UpdateTargetBitrate(uint32_t bitrateBps);
		void SetDataWindow(DataSize dataWindow);

	private:
		// Empty until SetDataWindow or UpdateMaxOutstandingData is called; until then targets pass
		// through unchanged.
		std::optional<DataSize> current_data_window_;
		int64_t outstanding_bytes_{ 0 };
		int64_t pacing_bytes_{ 0 };
		const bool add_pacing_;
		// Bounds the returned bitrate, not encoding_rate_ratio_, which can go on shrinking beneath
		// it.
		const uint32_t min_pushback_target_bitrate_bps_;
		// Carried from call to call and held at or below 1.0, so pushback can lower a target but
		// not raise it.
		double encoding_rate_ratio_{ 1.0 };
	};
} // namespace webrtc

#endif
