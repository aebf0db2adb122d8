// Turns rates and sizes into text, testing for the infinities first because they are stored as
// extreme integers and would otherwise print as long numbers.
#define SV_CLASS "webrtc::DataRate"

#include "libwebrtc/api/units/data_rate.hpp"
#include "libwebrtc/api/units/data_size.hpp"

namespace webrtc
{
	std::string ToString(DataRate value)
	{
		if (value.IsPlusInfinity())
		{
			return "+inf bps";
		}
		if (value.IsMinusInfinity())
		{
			return "-inf bps";
		}
		// A rate of 1500 gives "1500 bps" and 2000 gives "2 kbps"; zero stays "0 bps".
		if (value.bps() == 0 || value.bps() % 1000 != 0)
		{
			return std::to_string(value.bps()) + " bps";
		}

		return std::to_string(value.kbps()) + " kbps";
	}

	std::string ToString(DataSize value)
	{
		if (value.IsPlusInfinity())
		{
			return "+inf bytes";
		}
		if (value.IsMinusInfinity())
		{
			return "-inf bytes";
		}

		return std::to_string(value.bytes()) + " bytes";
	}
} // namespace webrtc
