// Turns the FlatBuffers form of a data stream's delivery settings into checked values and writes
// them back. The constructor copies what was given, rejects contradictions, and settles the
// delivery order last, since that depends on which limits are present. Serialization does no
// checks of its own and only converts the stored fields.
#define SV_CLASS "RTC::SctpStreamParameters"

#include "RTC/SctpDictionaries.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Instance methods. */

	SctpStreamParameters::SctpStreamParameters(const FBS::SctpParameters::SctpStreamParameters* data)
	{
		// The member already defaults to true, so this flag tells an explicit true from an absent
		// value: with maxRetransmits 3, the former is rejected and the latter becomes unordered.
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

		if (data->maxPacketLifeTime().has_value())
		{
			this->maxPacketLifeTime = data->maxPacketLifeTime().value();
		}

		if (data->maxRetransmits().has_value())
		{
			this->maxRetransmits = data->maxRetransmits().value();
		}

		if (this->maxPacketLifeTime.has_value() && this->maxRetransmits.has_value())
		{
			SV_THROW_TYPE_ERROR("cannot provide both maxPacketLifeTime and maxRetransmits");
		}

		if (this->maxPacketLifeTime.has_value() || this->maxRetransmits.has_value())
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
		// The two optional types don't convert into each other, so presence is carried over by
		// hand.
		const auto toFbs = [](const std::optional<uint16_t>& limit)
		{
			return limit.has_value() ? flatbuffers::Optional<uint16_t>(limit.value()) : flatbuffers::nullopt;
		};

		// ordered is always written so that a dump states the derived value;
		// a limit is written whenever it was given, 0 included.
		return FBS::SctpParameters::CreateSctpStreamParameters(
		  builder, this->streamId, this->ordered, toFbs(this->maxPacketLifeTime), toFbs(this->maxRetransmits));
	}
} // namespace RTC
