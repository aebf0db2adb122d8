// Copies the RTX SSRC out of a FlatBuffers table on construction and writes it into a new table
// when asked to serialize.
#define SV_CLASS "RTC::RtpRtxParameters"

#include "RTC/RtpDictionaries.hpp"

namespace RTC
{
	/* Instance methods. */

	RtpRtxParameters::RtpRtxParameters(const FBS::RtpParameters::Rtx* data) : ssrc(data->ssrc())
	{
	}

	flatbuffers::Offset<FBS::RtpParameters::Rtx> RtpRtxParameters::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::RtpParameters::CreateRtx(builder, this->ssrc);
	}
} // namespace RTC
