#define SV_CLASS "RTC::SctpStreamParameters"

#include "RTC/SctpDictionaries.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Instance methods. */

	SctpStreamParameters::SctpStreamParameters(const FBS::SctpParameters::SctpStreamParameters* data)
	{
		bool orderedGiven{ false };

		this->streamId = data->streamId();

		if (this->streamId == 65535u)
		{
			SV_THROW_TYPE_ERROR("streamId must not be greater than 65534");
		}

		if (data->ordered().has_value())
		{
			this->ordered = data->ordered().value();
			orderedGiven  = true;
		}

		this->maxPacketLifeTime = data->maxPacketLifeTime();
		this->maxRetransmits    = data->maxRetransmits();

		// A limit given as 0 counts as not given.
		if (this->maxPacketLifeTime != 0u && this->maxRetransmits != 0u)
		{
			SV_THROW_TYPE_ERROR("cannot provide both maxPacketLifeTime and maxRetransmits");
		}

		if (this->maxPacketLifeTime != 0u || this->maxRetransmits != 0u)
		{
			if (orderedGiven && this->ordered)
			{
				SV_THROW_TYPE_ERROR("cannot be ordered with maxPacketLifeTime or maxRetransmits");
			}

			// Partial reliability implies unordered delivery unless said otherwise.
			this->ordered = false;
		}
	}

	flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> SctpStreamParameters::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// ordered is always written so that a dump states the derived value.
		return FBS::SctpParameters::CreateSctpStreamParameters(
		  builder, this->streamId, this->ordered, this->maxPacketLifeTime, this->maxRetransmits);
	}
} // namespace RTC
