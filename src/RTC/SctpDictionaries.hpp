#ifndef SV_RTC_SCTP_DICTIONARIES_HPP
#define SV_RTC_SCTP_DICTIONARIES_HPP

#include "FBS/sctpParameters_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>

namespace RTC
{
	// SCTP stream of one data producer or data consumer.
	class SctpStreamParameters
	{
	public:
		SctpStreamParameters() = default;
		explicit SctpStreamParameters(const FBS::SctpParameters::SctpStreamParameters* data);

	public:
		flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;

	public:
		uint16_t streamId{ 0u };
		bool ordered{ true };
		// 0 means not given; never both non-zero.
		uint16_t maxPacketLifeTime{ 0u };
		uint16_t maxRetransmits{ 0u };
	};
} // namespace RTC

#endif
