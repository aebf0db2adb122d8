/*
 * Holds the states, result codes, sequence number aliases and limits that the SCTP classes share
 * with the association's owner. AssociationState is the coarse public view that
 * Association::GetAssociationState() derives from a finer internal state.
 */
#ifndef SV_RTC_SCTP_TYPES_HPP
#define SV_RTC_SCTP_TYPES_HPP

#include "Utils/UnwrappedSequenceNumber.hpp"
#include <cstdint>
#include <limits>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		namespace Types
		{
			// Numbers are fixed: they show in dumps, logs and the control schema.
			enum class AssociationState : uint8_t
			{
				NEW           = 0,
				CLOSED        = 1,
				CONNECTING    = 2,
				CONNECTED     = 3,
				// Also reported while the COOKIE ECHO is unanswered, once the owner has called
				// Shutdown().
				SHUTTING_DOWN = 4
			};

			enum class ErrorKind : uint8_t
			{
				// As a close reason it makes InternalClose() report closed, not failed, even
				// during the handshake.
				SUCCESS               = 0,
				TOO_MANY_RETRIES      = 1,
				NOT_CONNECTED         = 2,
				PARSE_FAILED          = 3,
				WRONG_SEQUENCE        = 4,
				PEER_REPORTED         = 5,
				PROTOCOL_VIOLATION    = 6,
				RESOURCE_EXHAUSTION   = 7,
				UNSUPPORTED_OPERATION = 8
			};

			enum class SendMessageStatus : uint8_t
			{
				SUCCESS                   = 0,
				ERROR_MESSAGE_EMPTY       = 1,
				ERROR_MESSAGE_TOO_LARGE   = 2,
				ERROR_RESOURCE_EXHAUSTION = 3,
				// Returned for an association already closed, too.
				ERROR_SHUTTING_DOWN       = 4
			};

			enum class ResetStreamsStatus : uint8_t
			{
				NOT_CONNECTED = 0,
				// The request was taken; its outcome arrives later through the listener's stream
				// reset callbacks.
				PERFORMED     = 1,
				NOT_SUPPORTED = 2
			};

			enum class SctpImplementation : uint8_t
			{
				UNKNOWN   = 0,
				SOLVARIEN = 1,
				DCSCTP    = 2,
				USRSCTP   = 3
			};

			// Name printed in the metrics dump.
			inline std::string_view SctpImplementationToString(SctpImplementation implementation)
			{
				switch (implementation)
				{
					case SctpImplementation::SOLVARIEN:
						return "solvarien";
					case SctpImplementation::DCSCTP:
						return "dcsctp";
					case SctpImplementation::USRSCTP:
						return "usrsctp";
					// Covers UNKNOWN and any value outside the enum.
					default:
						return "unknown";
				}
			}

			using UnwrappedTsn = Utils::UnwrappedSequenceNumber<uint32_t>;
			using UnwrappedSsn = Utils::UnwrappedSequenceNumber<uint16_t>;
			using UnwrappedMid = Utils::UnwrappedSequenceNumber<uint32_t>;

			constexpr uint64_t ExpiresAtMsInfinite{ std::numeric_limits<uint64_t>::max() };
			// Takes the top value of the type, so a real limit of 65535 cannot be told from no
			// limit.
			constexpr uint16_t MaxRetransmitsNoLimit{ std::numeric_limits<uint16_t>::max() };
		} // namespace Types
	} // namespace SCTP
} // namespace RTC

#endif
