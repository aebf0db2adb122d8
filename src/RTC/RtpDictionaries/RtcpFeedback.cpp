#define SV_CLASS "RTC::RtcpFeedback"

#include "Logger.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Instance methods. */

	RtcpFeedback::RtcpFeedback(const FBS::RtpParameters::RtcpFeedback* data)
	{
		// A feedback entry without type breaks the schema's contract.
		if (!data->type())
		{
			SV_THROW_TYPE_ERROR("missing type");
		}

		this->type.assign(data->type()->c_str(), data->type()->size());

		if (data->parameter())
		{
			this->parameter.assign(data->parameter()->c_str(), data->parameter()->size());
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback> RtcpFeedback::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// An empty parameter is left out of the table.
		return FBS::RtpParameters::CreateRtcpFeedbackDirect(
		  builder, this->type.c_str(), this->parameter.empty() ? nullptr : this->parameter.c_str());
	}
} // namespace RTC
