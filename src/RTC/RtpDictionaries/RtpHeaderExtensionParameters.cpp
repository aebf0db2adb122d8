// Reads one header extension mapping from its table and writes it back, shifting the kind by one
// in each direction through RtpHeaderExtensionUri.
#define SV_CLASS "RTC::RtpHeaderExtensionParameters"

#include "Logger.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Instance methods. */

	RtpHeaderExtensionParameters::RtpHeaderExtensionParameters(
	  const FBS::RtpParameters::RtpHeaderExtensionParameters* data)
	{
		this->type = RtpHeaderExtensionUri::TypeFromFbs(data->uri());

		// Id 0 is reserved for padding in RTP header extensions, so it cannot identify an element.
		if (data->id() == 0u)
		{
			SV_THROW_TYPE_ERROR("invalid id 0");
		}

		this->id      = data->id();
		this->encrypt = data->encrypt();

		if (data->parameters())
		{
			this->parameters.Set(data->parameters());
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters> RtpHeaderExtensionParameters::
	  FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Built first, because FlatBuffers tables cannot be nested while under construction.
		const auto parameters = this->parameters.FillBuffer(builder);

		return FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(
		  builder, RtpHeaderExtensionUri::TypeToFbs(this->type), this->id, this->encrypt, &parameters);
	}
} // namespace RTC
