#define SV_CLASS "RTC::SCTP::Chunk"

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// The one place that maps chunk types to classes, used by the packet's
		// parser. A chunk class is hooked in with its header above and one case
		// line below (RE-CONFIG included, once it has its class). A type
		// without a case (ECNE and CWR too) is kept as UnknownChunk.
		Chunk* Chunk::ParseStrictAnyType(
		  ChunkType type, const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			switch (type)
			{
				case ChunkType::HEARTBEAT_REQUEST:
					return HeartbeatRequestChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::HEARTBEAT_ACK:
					return HeartbeatAckChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::ABORT:
					return AbortAssociationChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::SHUTDOWN_ACK:
					return ShutdownAckChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::OPERATION_ERROR:
					return OperationErrorChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::COOKIE_ACK:
					return CookieAckChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::SHUTDOWN_COMPLETE:
					return ShutdownCompleteChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::RE_CONFIG:
					return ReConfigChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				default:
					return UnknownChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
			}
		}
	} // namespace SCTP
} // namespace RTC
