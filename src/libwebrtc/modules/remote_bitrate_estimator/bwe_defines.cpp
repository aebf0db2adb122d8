// Supplies the default minimum bitrate of 5000 bps, as a plain integer and as a DataRate built
// from it.
#define SV_CLASS "webrtc::BweDefines"

#include "libwebrtc/modules/remote_bitrate_estimator/bwe_defines.hpp"

namespace webrtc
{
	namespace congestion_controller
	{
		int32_t GetMinBitrateBps()
		{
			constexpr int32_t MinBitrateBps{ 5000 };

			return MinBitrateBps;
		}

		DataRate GetMinBitrate()
		{
			return DataRate::BitsPerSec(GetMinBitrateBps());
		}
	} // namespace congestion_controller
} // namespace webrtc
