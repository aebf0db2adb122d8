#ifndef SV_RTC_SCTP_SCTP_OPTIONS_HPP
#define SV_RTC_SCTP_SCTP_OPTIONS_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

namespace RTC
{
	namespace SCTP
	{
		// Settings of one association. Times in milliseconds, sizes in bytes.
		struct SctpOptions
		{
			void Dump(int indentation = 0) const;
			// The ceiling of the retransmission timers' doubling (INIT, COOKIE
			// ECHO, SHUTDOWN, DATA, RE-CONFIG): `timerMaxBackoffTimeoutMs` when
			// set, else RTO.max (RFC 9260 section 6.3.3, E2). Without a ceiling a
			// run of losses puts the next try many minutes away, long after the
			// path has recovered.
			uint64_t GetRetransmissionMaxBackoffTimeoutMs() const
			{
				return this->timerMaxBackoffTimeoutMs.value_or(this->maxRtoMs);
			}

			uint16_t sourcePort{ 5000u };
			uint16_t destinationPort{ 5000u };
			uint16_t announcedMaxOutboundStreams{ 65535u };
			uint16_t announcedMaxInboundStreams{ 65535u };
			size_t mtu{ 1191u };
			size_t maxSendMessageSize{ 262144u };
			size_t maxSendBufferSize{ 2000000u };
			size_t perStreamSendQueueLimit{ 2000000u };
			size_t maxReceiveMessageSize{ 262144u };
			size_t maxReceiverWindowSize{ 5242880u };
			size_t defaultBufferedAmountLowThreshold{ 0u };
			size_t totalBufferedAmountLowThreshold{ 1800000u };
			uint16_t defaultStreamPriority{ 256u };
			uint64_t maxRttMs{ 60000u };
			uint64_t initialRtoMs{ 500u };
			uint64_t minRtoMs{ 400u };
			uint64_t maxRtoMs{ 60000u };
			uint64_t t1InitTimeoutMs{ 1000u };
			uint64_t t1CookieTimeoutMs{ 1000u };
			uint64_t t2ShutdownTimeoutMs{ 1000u };
			std::optional<uint64_t> timerMaxBackoffTimeoutMs;
			uint64_t heartbeatIntervalMs{ 30000u };
			uint64_t delayedAckMaxTimeoutMs{ 200u };
			uint64_t minRttVarianceMs{ 220u };
			size_t initialCwndMtus{ 10u };
			size_t minCwndMtus{ 4u };
			size_t avoidFragmentationCwndMtus{ 6u };
			size_t immediateSackUnderCwndMtus{ 10u };
			size_t maxBurst{ 4u };
			std::optional<uint16_t> maxRetransmissions{ 10u };
			std::optional<uint64_t> maxInitRetransmissions{ 8u };
			bool enablePartialReliability{ true };
			bool enableMessageInterleaving{ true };
			bool heartbeatIntervalIncludeRtt{ false };
			// Alternate error detection method of the Zero Checksum Acceptable
			// parameter (0 NONE, 1 SCTP_OVER_DTLS).
			uint32_t zeroChecksumAlternateErrorDetectionMethod{ 0u };
			bool requireAuthenticatedCookie{ false };
		};

		// Per-message send options.
		struct SendMessageOptions
		{
			bool unordered{ false };
			std::optional<uint64_t> lifetimeMs;
			std::optional<uint16_t> maxRetransmissions;
			std::optional<uint64_t> lifecycleId;
		};
	} // namespace SCTP
} // namespace RTC

#endif
