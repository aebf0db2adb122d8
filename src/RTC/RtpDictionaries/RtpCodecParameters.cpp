// Reads one codec entry from its table and writes it back. The constructor copies the fields, lets
// SetMimeType() reject unknown MIME types and finishes with CheckCodec(), which needs both the
// subtype and the parameters in place. Checks that involve other codecs of the list are left to
// RtpParameters.
#define SV_CLASS "RTC::RtpCodecParameters"

#include "Logger.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Instance methods. */

	RtpCodecParameters::RtpCodecParameters(const FBS::RtpParameters::RtpCodecParameters* data)
	{
		// A codec without MIME type breaks the schema's contract.
		if (!data->mimeType())
		{
			SV_THROW_TYPE_ERROR("missing mimeType");
		}

		this->mimeType.SetMimeType(std::string(data->mimeType()->c_str(), data->mimeType()->size()));

		this->payloadType = data->payloadType();
		this->clockRate   = data->clockRate();

		// Without a value the member's default of 1 stays.
		if (data->channels().has_value())
		{
			this->channels = data->channels().value();
		}

		if (data->parameters())
		{
			this->parameters.Set(data->parameters());
		}

		if (data->rtcpFeedback())
		{
			this->rtcpFeedback.reserve(data->rtcpFeedback()->size());

			for (const auto* entry : *data->rtcpFeedback())
			{
				this->rtcpFeedback.emplace_back(entry);
			}
		}

		CheckCodec();
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters> RtpCodecParameters::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// FlatBuffers does not allow a table to be built inside another, so the parameters and
		// feedback entries are finished before the codec table starts.
		const auto parameters = this->parameters.FillBuffer(builder);

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> rtcpFeedback;

		rtcpFeedback.reserve(this->rtcpFeedback.size());

		for (const auto& entry : this->rtcpFeedback)
		{
			rtcpFeedback.emplace_back(entry.FillBuffer(builder));
		}

		// A single channel is the reader's default and is left out.
		return FBS::RtpParameters::CreateRtpCodecParametersDirect(
		  builder,
		  this->mimeType.ToString().c_str(),
		  this->payloadType,
		  this->clockRate,
		  this->channels > 1u ? flatbuffers::Optional<uint8_t>(this->channels) : flatbuffers::nullopt,
		  &parameters,
		  &rtcpFeedback);
	}

	// Only RTX is checked: its apt parameter names the payload type it retransmits, and
	// RtpParameters::ValidateCodecs() reads it as an integer without asking again.
	void RtpCodecParameters::CheckCodec() const
	{
		static const std::string AptKey{ "apt" };

		if (this->mimeType.subtype == RtpCodecMimeType::Subtype::RTX)
		{
			if (!this->parameters.HasPositiveInteger(AptKey))
			{
				SV_THROW_TYPE_ERROR("missing apt parameter in RTX codec");
			}
		}
	}
} // namespace RTC
