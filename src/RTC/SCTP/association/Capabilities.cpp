// Works out which SCTP features an association may use. Capabilities::Factory() reads what the
// peer announced in its INIT or INIT ACK, and NegotiatedCapabilities::Factory() then meets that
// result with the local options, so the two run in that order. Stream counts come out as the
// smaller of the two sides' values, while an optional feature is on only if the peer supports it
// and the local side does not rule it out. Both results are plain values that keep no pointer to
// the chunk or the options.
#define SV_CLASS "RTC::SCTP::Capabilities"

#include "RTC/SCTP/association/Capabilities.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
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

		// Works on either chunk type through their common AnyInitChunk base. A missing parameter
		// is no error: its feature just stays off.
		Capabilities Capabilities::Factory(const AnyInitChunk* chunk)
		{
			Capabilities capabilities;

			// These counts are from the peer's point of view: outbound is what the peer sends.
			// They are swapped only when negotiated.
			capabilities.maxOutboundStreams = chunk->GetNumberOfOutboundStreams();
			capabilities.maxInboundStreams  = chunk->GetNumberOfInboundStreams();

			const auto* supportedExtensions = chunk->GetFirstParameterOfType<SupportedExtensionsParameter>();
			const auto* forwardTsnSupported = chunk->GetFirstParameterOfType<ForwardTsnSupportedParameter>();
			const auto* zeroChecksum        = chunk->GetFirstParameterOfType<ZeroChecksumAcceptableParameter>();

			// Without a Supported Extensions parameter the pointer is null and the answer is false
			// for whatever type is asked.
			auto includes = [supportedExtensions](Chunk::ChunkType type)
			{ return supportedExtensions && supportedExtensions->IncludesChunkType(type); };

			// There are two ways to announce this, and either one is enough: the dedicated
			// parameter or FORWARD_TSN in the extensions list.
			capabilities.partialReliability = forwardTsnSupported || includes(Chunk::ChunkType::FORWARD_TSN);
			// Both chunk types are needed: a peer that lists I_DATA but not I_FORWARD_TSN gets no
			// interleaving.
			capabilities.messageInterleaving =
			  includes(Chunk::ChunkType::I_DATA) && includes(Chunk::ChunkType::I_FORWARD_TSN);
			capabilities.reConfig = includes(Chunk::ChunkType::RE_CONFIG);

			// A method this side does not know counts as none.
			if (
			  zeroChecksum &&
			  zeroChecksum->GetAlternateErrorDetectionMethod() == AlternateErrorDetectionMethod::SCTP_OVER_DTLS)
			{
				capabilities.zeroChecksumAlternateErrorDetectionMethod = AlternateErrorDetectionMethod::SCTP_OVER_DTLS;
			}

			return capabilities;
		}

		void Capabilities::Dump(int indentation) const
		{
			const auto& method = ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(
			  this->zeroChecksumAlternateErrorDetectionMethod);

			// The field width pads an empty string, so indentation 1 gives two leading spaces.
			SV_DUMP("%*s<SCTP::Capabilities>", indentation * 2, "");
			SV_DUMP("%*s  max outbound streams: %u", indentation * 2, "", this->maxOutboundStreams);
			SV_DUMP("%*s  max inbound streams: %u", indentation * 2, "", this->maxInboundStreams);
			SV_DUMP("%*s  partial reliability: %s", indentation * 2, "", YesNo(this->partialReliability));
			SV_DUMP("%*s  message interleaving: %s", indentation * 2, "", YesNo(this->messageInterleaving));
			SV_DUMP("%*s  re-config: %s", indentation * 2, "", YesNo(this->reConfig));
			SV_DUMP("%*s  zero checksum alternate error detection method: %s", indentation * 2, "", method.c_str());
			SV_DUMP("%*s</SCTP::Capabilities>", indentation * 2, "");
		}

		NegotiatedCapabilities NegotiatedCapabilities::Factory(const SctpOptions& options, const Capabilities& peer)
		{
			NegotiatedCapabilities negotiated;

			// Each side's outbound count meets the other side's inbound count.
			negotiated.maxOutboundStreams  = std::min(options.announcedMaxOutboundStreams, peer.maxInboundStreams);
			// If we announce 1024 inbound streams and the peer 300 outbound ones, 300 is the
			// result.
			negotiated.maxInboundStreams   = std::min(options.announcedMaxInboundStreams, peer.maxOutboundStreams);
			negotiated.partialReliability  = options.enablePartialReliability && peer.partialReliability;
			negotiated.messageInterleaving = options.enableMessageInterleaving && peer.messageInterleaving;
			// The local side always announces RE-CONFIG.
			negotiated.reConfig = peer.reConfig;
			// Equality alone would not do: two sides that both have NONE are equal, yet must keep
			// using checksums. The option is a plain integer, hence the casts.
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
