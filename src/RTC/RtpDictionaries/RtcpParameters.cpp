// Reads the RTCP settings from their table and writes them back; a missing cname and an empty one
// are both refused, so a cname read here has at least one character.
#define SV_CLASS "RTC::RtcpParameters"

#include "Logger.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Instance methods. */

	RtcpParameters::RtcpParameters(const FBS::RtpParameters::RtcpParameters* data)
	{
		if (!data->cname())
		{
			SV_THROW_TYPE_ERROR("missing cname");
		}

		this->cname.assign(data->cname()->c_str(), data->cname()->size());

		// The schema can carry a present but zero-length string, which the null check lets
		// through.
		if (this->cname.empty())
		{
			SV_THROW_TYPE_ERROR("empty cname");
		}

		// Absent reads as the schema default, true.
		this->reducedSize = data->reducedSize();
	}

	flatbuffers::Offset<FBS::RtpParameters::RtcpParameters> RtcpParameters::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::RtpParameters::CreateRtcpParametersDirect(
		  builder, this->cname.c_str(), this->reducedSize);
	}
} // namespace RTC
