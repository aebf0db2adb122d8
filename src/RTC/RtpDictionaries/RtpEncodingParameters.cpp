// Reads one encoding from its table and writes it back, deriving the layer counts from the
// scalability mode text. A payload type left unset here is filled in later by
// RtpParameters::ValidateEncodings().
#define SV_CLASS "RTC::RtpEncodingParameters"

#include "Logger.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "RTC/ScalabilityMode.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Instance methods. */

	RtpEncodingParameters::RtpEncodingParameters(const FBS::RtpParameters::RtpEncodingParameters* data)
	{
		this->ssrc       = data->ssrc();
		this->maxBitrate = data->maxBitrate();

		if (data->rid())
		{
			this->rid.assign(data->rid()->c_str(), data->rid()->size());
		}

		if (data->codecPayloadType().has_value())
		{
			this->codecPayloadType = data->codecPayloadType().value();
		}

		if (data->rtx())
		{
			this->rtx.emplace(data->rtx());
		}

		this->dtx = data->dtx();

		// A text outside the scalability-mode language is dropped without
		// error and the defaults stay.
		if (data->scalabilityMode())
		{
			// A view into the table's own bytes; the assign() below makes the copy that outlives
			// the message.
			const std::string_view text(data->scalabilityMode()->c_str(), data->scalabilityMode()->size());
			const auto mode = ParseScalabilityMode(text);

			if (mode.has_value())
			{
				// Text, layer counts and ksvc change together, so they describe the same mode;
				// otherwise all four keep the defaults of "S1T1", 1, 1 and false.
				this->scalabilityMode.assign(text);
				this->spatialLayers  = mode->spatialLayers;
				this->temporalLayers = mode->temporalLayers;
				this->ksvc           = mode->ksvc;
			}
		}
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters> RtpEncodingParameters::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// A default offset is null, and FlatBuffers omits a field with a null offset, so an
		// encoding without RTX is written without one.
		flatbuffers::Offset<FBS::RtpParameters::Rtx> rtx;

		if (this->rtx.has_value())
		{
			rtx = this->rtx->FillBuffer(builder);
		}

		// maxBitrate is not part of a dump.
		return FBS::RtpParameters::CreateRtpEncodingParametersDirect(
		  builder,
		  this->ssrc,
		  this->rid.empty() ? nullptr : this->rid.c_str(),
		  this->codecPayloadType.has_value()
		    ? flatbuffers::Optional<uint8_t>(this->codecPayloadType.value())
		    : flatbuffers::nullopt,
		  rtx,
		  this->dtx,
		  this->scalabilityMode.c_str());
	}
} // namespace RTC
