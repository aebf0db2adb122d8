#ifndef SV_RTC_SCTP_DICTIONARIES_HPP
#define SV_RTC_SCTP_DICTIONARIES_HPP

#include "FBS/sctpParameters_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <optional>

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
		// Partial-reliability limits, at most one of them given. A limit given
		// as 0 is a limit (a message sent once and never retransmitted), not
		// the absence of one, so presence is kept.
		std::optional<uint16_t> maxPacketLifeTime;
		std::optional<uint16_t> maxRetransmits;
	};
} // namespace RTC

#endif
