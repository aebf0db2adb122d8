#define SV_CLASS "RTC::SCTP::Capabilities"

#include "RTC/SCTP/association/Capabilities.hpp"
#include "Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			const char* YesNo(bool value)
			{
				return value ? "yes" : "no";
			}
		} // namespace

		std::string_view Capabilities::AlternateErrorDetectionMethodToString(uint32_t method)
		{
			switch (method)
			{
				case 0:
					return "NONE";
				case 1:
					return "SCTP_OVER_DTLS";
				default:
					return "UNKNOWN";
			}
		}

		void Capabilities::Dump(int indentation) const
		{
			const auto method = AlternateErrorDetectionMethodToString(this->zeroChecksumAlternateErrorDetectionMethod);

			SV_DUMP("%*s<SCTP::Capabilities>", indentation * 2, "");
			SV_DUMP("%*s  max outbound streams: %u", indentation * 2, "", this->maxOutboundStreams);
			SV_DUMP("%*s  max inbound streams: %u", indentation * 2, "", this->maxInboundStreams);
			SV_DUMP("%*s  partial reliability: %s", indentation * 2, "", YesNo(this->partialReliability));
			SV_DUMP("%*s  message interleaving: %s", indentation * 2, "", YesNo(this->messageInterleaving));
			SV_DUMP("%*s  re-config: %s", indentation * 2, "", YesNo(this->reConfig));
			SV_DUMP(
			  "%*s  zero checksum alternate error detection method: %.*s",
			  indentation * 2,
			  "",
			  static_cast<int>(method.size()),
			  method.data());
			SV_DUMP("%*s</SCTP::Capabilities>", indentation * 2, "");
		}

		NegotiatedCapabilities NegotiatedCapabilities::Factory(const SctpOptions& options, const Capabilities& peer)
		{
			NegotiatedCapabilities negotiated;

			// Each side's outbound count meets the other side's inbound count.
			negotiated.maxOutboundStreams  = std::min(options.announcedMaxOutboundStreams, peer.maxInboundStreams);
			negotiated.maxInboundStreams   = std::min(options.announcedMaxInboundStreams, peer.maxOutboundStreams);
			negotiated.partialReliability  = options.enablePartialReliability && peer.partialReliability;
			negotiated.messageInterleaving = options.enableMessageInterleaving && peer.messageInterleaving;
			// The local side always announces RE-CONFIG.
			negotiated.reConfig = peer.reConfig;
			negotiated.zeroChecksum =
			  options.zeroChecksumAlternateErrorDetectionMethod !=
			    static_cast<uint32_t>(Capabilities::AlternateErrorDetectionMethod::NONE) &&
			  options.zeroChecksumAlternateErrorDetectionMethod ==
			    static_cast<uint32_t>(peer.zeroChecksumAlternateErrorDetectionMethod);

			return negotiated;
		}

		void NegotiatedCapabilities::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::NegotiatedCapabilities>", indentation * 2, "");
			SV_DUMP("%*s  max outbound streams: %u", indentation * 2, "", this->maxOutboundStreams);
			SV_DUMP("%*s  max inbound streams: %u", indentation * 2, "", this->maxInboundStreams);
			SV_DUMP("%*s  partial reliability: %s", indentation * 2, "", YesNo(this->partialReliability));
			SV_DUMP("%*s  message interleaving: %s", indentation * 2, "", YesNo(this->messageInterleaving));
			SV_DUMP("%*s  re-config: %s", indentation * 2, "", YesNo(this->reConfig));
			SV_DUMP("%*s  zero checksum: %s", indentation * 2, "", YesNo(this->zeroChecksum));
			SV_DUMP("%*s</SCTP::NegotiatedCapabilities>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
