/*
 * Carries counters, congestion state and negotiated features out of an association:
 * Association::MakeMetrics() fills it while a transmission control block exists, and Dump() prints
 * it.
 */
#ifndef SV_RTC_SCTP_ASSOCIATION_METRICS_HPP
#define SV_RTC_SCTP_ASSOCIATION_METRICS_HPP

#include "RTC/SCTP/Types.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace SCTP
	{
		// Snapshot of a running association.
		struct AssociationMetrics
		{
			void Dump(int indentation = 0) const;

			uint64_t txPacketsCount{ 0u };
			uint64_t txMessagesCount{ 0u };
			uint64_t rxPacketsCount{ 0u };
			uint64_t rxMessagesCount{ 0u };
			uint64_t rtxPacketsCount{ 0u };
			uint64_t rtxBytesCount{ 0u };
			size_t cwndBytes{ 0u };
			uint64_t srttMs{ 0u };
			// Outstanding items plus queued bytes rounded up to packets of mtu - 28: with mtu
			// 1191, 1164 queued bytes count as 2.
			size_t unackDataCount{ 0u };
			uint32_t peerRwndBytes{ 0u };
			Types::SctpImplementation peerImplementation{ Types::SctpImplementation::UNKNOWN };
			uint16_t negotiatedMaxOutboundStreams{ 0u };
			uint16_t negotiatedMaxInboundStreams{ 0u };
			bool usesPartialReliability{ false };
			bool usesMessageInterleaving{ false };
			bool usesReConfig{ false };
			bool usesZeroChecksum{ false };
		};
	} // namespace SCTP
} // namespace RTC

#endif
