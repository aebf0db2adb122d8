// Prints the settings, a message or a metrics snapshot as an indented, tagged block of text, one
// value per line. The three Dump() methods only read their object and share the two formatting
// helpers below. Association::Dump() nests the options and metrics blocks in its own by passing
// its indentation plus one.
#define SV_CLASS "RTC::SCTP::SctpOptions"

#include "RTC/SCTP/SctpOptions.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/AssociationMetrics.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			// Returns string literals, which live as long as the program, so the pointer can go
			// straight to a "%s".
			const char* YesNo(bool value)
			{
				return value ? "yes" : "no";
			}

			// Returns a string by value. Callers take c_str() inside the SV_DUMP arguments, where
			// the temporary is still alive; a pointer kept for a later statement would dangle.
			template<typename T>
			std::string OptionalToString(const std::optional<T>& value)
			{
				return value.has_value() ? std::to_string(value.value()) : "Infinite";
			}
		} // namespace

		void SctpOptions::Dump(int indentation) const
		{
			// "%*s" takes a width and then the empty string, so it writes only padding, two spaces
			// per level. At indentation 1 the tags start after 2 spaces and the fields after 4.
			SV_DUMP("%*s<SCTP::SctpOptions>", indentation * 2, "");
			SV_DUMP("%*s  source port: %u", indentation * 2, "", this->sourcePort);
			SV_DUMP("%*s  destination port: %u", indentation * 2, "", this->destinationPort);
			SV_DUMP("%*s  announced max outbound streams: %u", indentation * 2, "", this->announcedMaxOutboundStreams);
			SV_DUMP("%*s  announced max inbound streams: %u", indentation * 2, "", this->announcedMaxInboundStreams);
			// The configured value. The association builds its own packets with this rounded down
			// to a multiple of 4, so 1191 gives at most 1188 bytes.
			SV_DUMP("%*s  mtu: %zu", indentation * 2, "", this->mtu);
			// Can differ from the value given at construction, since SetMaxSendMessageSize()
			// changes it on a live association.
			SV_DUMP("%*s  max send message size: %zu", indentation * 2, "", this->maxSendMessageSize);
			// Checked before a message is added, against queued plus held bytes, so the last
			// accepted message may pass it: at 1999999 of 2000000 a message of 262144 bytes still
			// gets in.
			SV_DUMP("%*s  max send buffer size: %zu", indentation * 2, "", this->maxSendBufferSize);
			SV_DUMP("%*s  per stream send queue limit: %zu", indentation * 2, "", this->perStreamSendQueueLimit);
			SV_DUMP("%*s  max receive message size: %zu", indentation * 2, "", this->maxReceiveMessageSize);
			SV_DUMP("%*s  max receiver window size: %zu", indentation * 2, "", this->maxReceiverWindowSize);
			SV_DUMP(
			  "%*s  total buffered amount low threshold: %zu", indentation * 2, "", this->totalBufferedAmountLowThreshold);
			SV_DUMP("%*s  default stream priority: %u", indentation * 2, "", this->defaultStreamPriority);
			SV_DUMP("%*s  max rtt (ms): %lu", indentation * 2, "", this->maxRttMs);
			SV_DUMP("%*s  initial rto (ms): %lu", indentation * 2, "", this->initialRtoMs);
			SV_DUMP("%*s  min rto (ms): %lu", indentation * 2, "", this->minRtoMs);
			SV_DUMP("%*s  max rto (ms): %lu", indentation * 2, "", this->maxRtoMs);
			SV_DUMP("%*s  t1-init timeout (ms): %lu", indentation * 2, "", this->t1InitTimeoutMs);
			SV_DUMP("%*s  t1-cookie timeout (ms): %lu", indentation * 2, "", this->t1CookieTimeoutMs);
			SV_DUMP("%*s  t2-shutdown timeout (ms): %lu", indentation * 2, "", this->t2ShutdownTimeoutMs);
			SV_DUMP(
			  "%*s  timer max backoff timeout (ms): %s",
			  indentation * 2,
			  "",
			  OptionalToString(this->timerMaxBackoffTimeoutMs).c_str());
			SV_DUMP("%*s  heartbeat interval (ms): %lu", indentation * 2, "", this->heartbeatIntervalMs);
			SV_DUMP("%*s  delayed ack max timeout (ms): %lu", indentation * 2, "", this->delayedAckMaxTimeoutMs);
			SV_DUMP("%*s  min rtt variance (ms): %lu", indentation * 2, "", this->minRttVarianceMs);
			SV_DUMP("%*s  initial cwnd mtus: %zu", indentation * 2, "", this->initialCwndMtus);
			SV_DUMP("%*s  min cwnd mtus: %zu", indentation * 2, "", this->minCwndMtus);
			SV_DUMP("%*s  avoid fragmentation cwnd mtus: %zu", indentation * 2, "", this->avoidFragmentationCwndMtus);
			SV_DUMP("%*s  immediate sack under cwnd mtus: %zu", indentation * 2, "", this->immediateSackUnderCwndMtus);
			SV_DUMP("%*s  max burst: %zu", indentation * 2, "", this->maxBurst);
			// Also limits the restarts of the T2-shutdown timer. An unset value puts no limit on
			// them and prints as "Infinite".
			SV_DUMP(
			  "%*s  max retransmissions: %s", indentation * 2, "", OptionalToString(this->maxRetransmissions).c_str());
			// One limit given to both the T1-init and the T1-cookie timer, each counting its own
			// restarts.
			SV_DUMP(
			  "%*s  max init retransmissions: %s",
			  indentation * 2,
			  "",
			  OptionalToString(this->maxInitRetransmissions).c_str());
			SV_DUMP("%*s  enable partial reliability: %s", indentation * 2, "", YesNo(this->enablePartialReliability));
			SV_DUMP("%*s  enable message interleaving: %s", indentation * 2, "", YesNo(this->enableMessageInterleaving));
			SV_DUMP(
			  "%*s  heartbeat interval include rtt: %s", indentation * 2, "", YesNo(this->heartbeatIntervalIncludeRtt));
			// The option is a plain integer, so it needs the cast before it can be named. In an
			// association's own options it is NONE whenever authenticated cookies are required,
			// because SanitizeOptions() resets it.
			SV_DUMP(
			  "%*s  zero checksum alternate error detection method: %s",
			  indentation * 2,
			  "",
			  ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(
			    static_cast<ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod>(
			      this->zeroChecksumAlternateErrorDetectionMethod))
			    .c_str());
			SV_DUMP("%*s  require authenticated cookie: %s", indentation * 2, "", YesNo(this->requireAuthenticatedCookie));
			SV_DUMP("%*s</SCTP::SctpOptions>", indentation * 2, "");
		}

		// Prints the size of the payload and not its bytes. After ReleasePayload() the length is 0
		// while the stream id and ppid remain.
		void Message::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::Message>", indentation * 2, "");
			SV_DUMP("%*s  stream id: %u", indentation * 2, "", this->streamId);
			SV_DUMP("%*s  ppid: %u", indentation * 2, "", this->ppid);
			SV_DUMP("%*s  payload length: %zu", indentation * 2, "", this->payload.size());
			SV_DUMP("%*s</SCTP::Message>", indentation * 2, "");
		}

		void AssociationMetrics::Dump(int indentation) const
		{
			// A view of a string literal, so it stays valid for the whole dump.
			const auto implementation = Types::SctpImplementationToString(this->peerImplementation);

			SV_DUMP("%*s<SCTP::AssociationMetrics>", indentation * 2, "");
			// Counts only the packets that the packet sender reported as sent.
			SV_DUMP("%*s  tx packets count: %lu", indentation * 2, "", this->txPacketsCount);
			SV_DUMP("%*s  tx messages count: %lu", indentation * 2, "", this->txMessagesCount);
			SV_DUMP("%*s  rx packets count: %lu", indentation * 2, "", this->rxPacketsCount);
			SV_DUMP("%*s  rx messages count: %lu", indentation * 2, "", this->rxMessagesCount);
			SV_DUMP("%*s  rtx packets count: %lu", indentation * 2, "", this->rtxPacketsCount);
			SV_DUMP("%*s  rtx bytes count: %lu", indentation * 2, "", this->rtxBytesCount);
			SV_DUMP("%*s  current congestion window (bytes): %zu", indentation * 2, "", this->cwndBytes);
			SV_DUMP("%*s  smoothed round trip time (ms): %lu", indentation * 2, "", this->srttMs);
			SV_DUMP("%*s  unacked data count: %zu", indentation * 2, "", this->unackDataCount);
			SV_DUMP("%*s  peer's last announced receiver window size: %u", indentation * 2, "", this->peerRwndBytes);
			// A string_view promises no terminating null, so the length goes along as the
			// precision, which must be an int: "dcsctp" is passed with 6.
			SV_DUMP(
			  "%*s  peer implementation: %.*s",
			  indentation * 2,
			  "",
			  static_cast<int>(implementation.size()),
			  implementation.data());
			// These four flags tell what was negotiated with the peer, so they may say "no" where
			// the matching option above says "yes".
			SV_DUMP("%*s  uses partial reliability: %s", indentation * 2, "", YesNo(this->usesPartialReliability));
			SV_DUMP("%*s  uses message interleaving: %s", indentation * 2, "", YesNo(this->usesMessageInterleaving));
			SV_DUMP("%*s  uses re-config: %s", indentation * 2, "", YesNo(this->usesReConfig));
			SV_DUMP("%*s  uses zero checksum: %s", indentation * 2, "", YesNo(this->usesZeroChecksum));
			SV_DUMP("%*s</SCTP::AssociationMetrics>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
