// Turns a chunk type into a call to the strict parser of the matching class, and so is where
// generic packet parsing meets the concrete chunk classes. It sits apart from the base class
// because it needs the header of every chunk class, and those headers include the base's own.
// Control goes one way: the caller supplies the type, the buffer and the length details, one class
// parses them, and its result is returned unchanged as a Chunk pointer.
#define SV_CLASS "RTC::SCTP::Chunk"

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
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
			// The choice rests on type alone; the buffer is not looked at here, so the caller must
			// pass the type that belongs to these bytes. Every branch returns, so no case falls
			// through and the order of the cases does not matter.
			switch (type)
			{
				case ChunkType::DATA:
					return DataChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::INIT:
					return InitChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::INIT_ACK:
					return InitAckChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::SACK:
					return SackChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::HEARTBEAT_REQUEST:
					return HeartbeatRequestChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::HEARTBEAT_ACK:
					return HeartbeatAckChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::ABORT:
					return AbortAssociationChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::SHUTDOWN:
					return ShutdownChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::SHUTDOWN_ACK:
					return ShutdownAckChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::OPERATION_ERROR:
					return OperationErrorChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::COOKIE_ECHO:
					return CookieEchoChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::COOKIE_ACK:
					return CookieAckChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::SHUTDOWN_COMPLETE:
					return ShutdownCompleteChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::I_DATA:
					return IDataChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				// Both forward TSN types must go to their own class although they share a base:
				// the entry size differs (4 bytes here, 8 for I_FORWARD_TSN), and with the wrong
				// one the entries would be miscounted and misread.
				case ChunkType::FORWARD_TSN:
					return ForwardTsnChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::I_FORWARD_TSN:
					return IForwardTsnChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ChunkType::RE_CONFIG:
					return ReConfigChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
				// Keeps an unrecognised type from ending the parse at this point: it gets the same
				// four arguments as the known ones. A new ChunkType value without a case also
				// lands here, with no compile error to point it out.
				default:
					return UnknownChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
			}
		}
	} // namespace SCTP
} // namespace RTC
