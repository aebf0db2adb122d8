// Handles an SCTP chunk as a typed view over a byte buffer, together with the parameters or error
// causes it owns as objects over parts of that same buffer. Children enter the lists by parsing,
// by copying an existing object to the tail, or by being built in the tail and consolidated later.
// While such a build is pending, adding another child or serializing throws. Moving or cloning the
// chunk keeps each listed child at its offset from the chunk's start, so a child's buffer pointer
// must always refer to the chunk's current buffer.
#define SV_CLASS "RTC::SCTP::Chunk"

#include "RTC/SCTP/packet/Chunk.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <algorithm>
#include <unordered_map>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			using Type = Chunk::ChunkType;

			const std::unordered_map<Type, std::string> ChunkTypeNames{
				{ Type::DATA, "DATA" },
				{ Type::INIT, "INIT" },
				{ Type::INIT_ACK, "INIT-ACK" },
				{ Type::SACK, "SACK" },
				{ Type::HEARTBEAT_REQUEST, "HEARTBEAT-REQUEST" },
				{ Type::HEARTBEAT_ACK, "HEARTBEAT-ACK" },
				{ Type::ABORT, "ABORT" },
				{ Type::SHUTDOWN, "SHUTDOWN" },
				{ Type::SHUTDOWN_ACK, "SHUTDOWN-ACK" },
				{ Type::OPERATION_ERROR, "OPERATION-ERROR" },
				{ Type::COOKIE_ECHO, "COOKIE-ECHO" },
				{ Type::COOKIE_ACK, "COOKIE-ACK" },
				{ Type::ECNE, "ECNE" },
				{ Type::CWR, "CWR" },
				{ Type::SHUTDOWN_COMPLETE, "SHUTDOWN-COMPLETE" },
				{ Type::I_DATA, "I-DATA" },
				{ Type::RE_CONFIG, "RE-CONFIG" },
				{ Type::FORWARD_TSN, "FORWARD-TSN" },
				{ Type::I_FORWARD_TSN, "I-FORWARD-TSN" }
			};
			// Namespace-level string, so that ChunkTypeToString() can return a reference that
			// outlives the call.
			const std::string UnknownName{ "UNKNOWN" };
		} // namespace

		/* Class methods. */

		bool Chunk::IsChunk(
		  const uint8_t* buffer, size_t bufferLength, ChunkType& type, uint16_t& lengthField, uint8_t& padding)
		{
			if (!TLV::IsTLV(buffer, bufferLength, lengthField, padding))
			{
				return false;
			}

			// Any byte value is accepted: the enum has uint8_t as its underlying type, so a type
			// without an enumerator survives the cast. The output is written only on success.
			type = static_cast<ChunkType>(buffer[0]);

			return true;
		}

		const std::string& Chunk::ChunkTypeToString(ChunkType type)
		{
			const auto it = ChunkTypeNames.find(type);

			return it != ChunkTypeNames.end() ? it->second : UnknownName;
		}

		/* Instance methods. */

		Chunk::Chunk(const uint8_t* buffer, size_t bufferLength) : TLV(buffer, bufferLength)
		{
		}

		// A child must be in exactly one of the three lists, or it would be deleted twice.
		// ConsolidateChild() therefore drops it from unlistedChildren before the listener adds it
		// to its final list.
		Chunk::~Chunk()
		{
			for (auto* parameter : this->parameters)
			{
				delete parameter;
			}

			for (auto* errorCause : this->errorCauses)
			{
				delete errorCause;
			}

			for (auto* child : this->unlistedChildren)
			{
				delete child;
			}
		}

		void Chunk::Serialize(uint8_t* buffer, size_t bufferLength)
		{
			AssertDoesNotNeedConsolidation();

			// Taken before the base call switches the chunk to the new buffer. The children still
			// point into the old one, and their offsets can only be computed against its start: a
			// child 20 bytes into the old buffer goes to buffer + 20.
			const uint8_t* previousBuffer = GetBuffer();

			RTC::Serializable::Serialize(buffer, bufferLength);

			for (auto* parameter : this->parameters)
			{
				parameter->SoftSerialize(buffer + (parameter->GetBuffer() - previousBuffer));
			}

			for (auto* errorCause : this->errorCauses)
			{
				errorCause->SoftSerialize(buffer + (errorCause->GetBuffer() - previousBuffer));
			}
		}

		void Chunk::DumpCommon(int indentation) const
		{
			const uint8_t flags = GetFlags();

			SV_DUMP(
			  "%*s  type: %u (%s) (unknown: %s)",
			  indentation * 2,
			  "",
			  static_cast<uint8_t>(GetType()),
			  ChunkTypeToString(GetType()).c_str(),
			  HasUnknownType() ? "yes" : "no");
			// Most significant bit first, so flags 0x03 print as 00000011.
			SV_DUMP(
			  "%*s  flags: %c%c%c%c%c%c%c%c",
			  indentation * 2,
			  "",
			  (flags & 0x80) ? '1' : '0',
			  (flags & 0x40) ? '1' : '0',
			  (flags & 0x20) ? '1' : '0',
			  (flags & 0x10) ? '1' : '0',
			  (flags & 0x08) ? '1' : '0',
			  (flags & 0x04) ? '1' : '0',
			  (flags & 0x02) ? '1' : '0',
			  (flags & 0x01) ? '1' : '0');

			TLV::DumpCommon(indentation);

			SV_DUMP(
			  "%*s  needs consolidation of parameters or error causes: %s",
			  indentation * 2,
			  "",
			  this->needsConsolidation ? "yes" : "no");
		}

		void Chunk::AddParameter(const Parameter* parameter)
		{
			AssertCanHaveParameters();
			AssertDoesNotNeedConsolidation();

			// The current end of the chunk is where the copy goes. It has to be read before
			// AddItem(), which extends the chunk.
			const size_t offset = GetLength();

			// Fails with nothing changed when the chunk cannot hold it.
			AddItem(parameter);

			// The copy gets a buffer of exactly its own length, so it cannot later grow over a
			// sibling placed after it.
			this->parameters.push_back(parameter->Clone(GetBuffer() + offset, parameter->GetLength()));
		}

		void Chunk::AddErrorCause(const ErrorCause* errorCause)
		{
			AssertCanHaveErrorCauses();
			AssertDoesNotNeedConsolidation();

			const size_t offset = GetLength();

			// Fails with nothing changed when the chunk cannot hold it.
			AddItem(errorCause);

			this->errorCauses.push_back(errorCause->Clone(GetBuffer() + offset, errorCause->GetLength()));
		}

		void Chunk::DumpParameters(int indentation) const
		{
			// A class that cannot carry parameters prints nothing, while one that can but has none
			// still prints a count of 0.
			if (!CanHaveParameters())
			{
				return;
			}

			SV_DUMP("%*s  parameters count: %zu", indentation * 2, "", this->parameters.size());

			for (const auto* parameter : this->parameters)
			{
				parameter->Dump(indentation + 1);
			}
		}

		void Chunk::DumpErrorCauses(int indentation) const
		{
			if (!CanHaveErrorCauses())
			{
				return;
			}

			SV_DUMP("%*s  error causes count: %zu", indentation * 2, "", this->errorCauses.size());

			for (const auto* errorCause : this->errorCauses)
			{
				errorCause->Dump(indentation + 1);
			}
		}

		// Unlike Serialize(), copies no bytes: they must already be at the new place. The old
		// start is kept first because the children's offsets are measured from it.
		void Chunk::SoftSerialize(const uint8_t* buffer)
		{
			const uint8_t* previousBuffer = GetBuffer();

			SetBuffer(const_cast<uint8_t*>(buffer));

			for (auto* parameter : this->parameters)
			{
				parameter->SoftSerialize(buffer + (parameter->GetBuffer() - previousBuffer));
			}

			for (auto* errorCause : this->errorCauses)
			{
				errorCause->SoftSerialize(buffer + (errorCause->GetBuffer() - previousBuffer));
			}
		}

		template<typename T>
		void Chunk::SoftCloneChildren(
		  const std::vector<T*>& items, std::vector<T*>& cloneItems, const uint8_t* cloneBuffer) const
		{
			for (const auto* item : items)
			{
				// The offset is taken in this chunk and applied to the clone's buffer, so both
				// chunks have the same layout but separate child objects.
				cloneItems.push_back(item->SoftClone(cloneBuffer + (item->GetBuffer() - GetBuffer())));
			}
		}

		void Chunk::SoftCloneInto(Chunk* chunk) const
		{
			SoftCloneChildren(this->parameters, chunk->parameters, chunk->GetBuffer());
			SoftCloneChildren(this->errorCauses, chunk->errorCauses, chunk->GetBuffer());

			// The children's bytes are already in the clone's buffer, so its length is set
			// directly instead of growing through AddItem().
			chunk->SetLength(GetLength());
		}

		void Chunk::AssertCanHaveParameters() const
		{
			if (!CanHaveParameters())
			{
				SV_THROW_ERROR("this chunk class cannot have parameters");
			}
		}

		void Chunk::AssertCanHaveErrorCauses() const
		{
			if (!CanHaveErrorCauses())
			{
				SV_THROW_ERROR("this chunk class cannot have error causes");
			}
		}

		void Chunk::AssertDoesNotNeedConsolidation() const
		{
			if (this->needsConsolidation)
			{
				SV_THROW_ERROR("chunk needs consolidation of some ongoing parameter or error cause");
			}
		}

		void Chunk::InitializeHeader(ChunkType type, uint8_t flags, uint16_t lengthField)
		{
			SetType(type);
			SetFlags(flags);
			InitializeTLVHeader(lengthField);
		}

		bool Chunk::ParseParameters()
		{
			AssertCanHaveParameters();

			return ParseItems(
			  this->parameters, Parameter::IsParameter, Parameter::ParseStrictAnyType, "not an SCTP parameter");
		}

		bool Chunk::ParseErrorCauses()
		{
			AssertCanHaveErrorCauses();

			return ParseItems(
			  this->errorCauses, ErrorCause::IsErrorCause, ErrorCause::ParseStrictAnyCode, "not an SCTP error cause");
		}

		template<typename T, typename Kind>
		bool Chunk::ParseItems(
		  std::vector<T*>& items,
		  bool (*isItem)(const uint8_t*, size_t, Kind&, uint16_t&, uint8_t&),
		  T* (*parseStrict)(Kind, const uint8_t*, size_t, uint16_t, uint8_t),
		  const char* notAnItemWarning)
		{
			const uint8_t* buffer = GetBuffer();
			// With a fixed part of 4 bytes and a Length field of 22, end is 24 and position starts
			// at 4. One item with Length field 18 and 2 bytes of padding covers 20 bytes and
			// brings position to 24, a clean finish.
			const size_t end      = PaddedLength(GetLengthField());
			size_t position       = GetLength();

			while (position < end)
			{
				Kind kind;
				uint16_t lengthField;
				uint8_t padding;

				if (!isItem(buffer + position, end - position, kind, lengthField, padding))
				{
					SV_WARN_TAG(sctp, "%s", notAnItemWarning);

					return false;
				}

				// The item's buffer length is its padded length: it cannot grow.
				auto* item = parseStrict(kind, buffer + position, size_t{ lengthField } + padding, lengthField, padding);

				if (!item)
				{
					// Items parsed before the failure stay in the list, where the chunk's
					// destructor deletes them.
					return false;
				}

				items.push_back(item);

				position += item->GetLength();
			}

			// Also catches a fixed part that already lies beyond end, in which case the loop never
			// runs. A chunk with no items has position equal to end from the start and succeeds.
			if (position != end)
			{
				SV_WARN_TAG(
				  sctp,
				  "computed length (%zu bytes) doesn't match the expected length (%zu bytes)",
				  position,
				  end);

				return false;
			}

			return true;
		}

		void Chunk::HandleInPlaceParameter(Parameter* parameter)
		{
			// Ownership is taken at once, so the child is deleted with the chunk even if it is
			// never consolidated.
			this->unlistedChildren.push_back(parameter);
			this->ongoingChild       = parameter;
			this->needsConsolidation = true;

			// The listener runs when the builder consolidates the parameter. It captures raw
			// pointers, so the chunk object must stay at the same address until then. If
			// ConsolidateChild() throws, the push is skipped and the parameter remains unlisted.
			parameter->SetConsolidatedListener(
			  [this, parameter]()
			  {
				  ConsolidateChild(parameter);
				  this->parameters.push_back(parameter);
			  });
		}

		void Chunk::HandleInPlaceErrorCause(ErrorCause* errorCause)
		{
			this->unlistedChildren.push_back(errorCause);
			this->ongoingChild       = errorCause;
			this->needsConsolidation = true;

			errorCause->SetConsolidatedListener(
			  [this, errorCause]()
			  {
				  ConsolidateChild(errorCause);
				  this->errorCauses.push_back(errorCause);
			  });
		}

		void Chunk::ConsolidateChild(TLV* child)
		{
			// A second Consolidate() of a listed child, or one of an abandoned
			// child, would list it twice.
			if (child != this->ongoingChild)
			{
				SV_THROW_ERROR("chunk is not waiting for the consolidation of this item");
			}

			// Cleared before AddItem() so that a failure there does not block the chunk: it can
			// still take other children or be serialized.
			this->ongoingChild       = nullptr;
			this->needsConsolidation = false;

			// On failure the child stays unlisted (still owned by the chunk).
			child->SetBufferLength(child->GetLength());
			// By now the child's buffer has been cut from the whole free tail to its own length,
			// which keeps it out of the space of later children.
			AddItem(child);

			// The search cannot miss: a child becomes ongoingChild only right after being pushed
			// here, and this is the one place that removes it.
			this->unlistedChildren.erase(
			  std::find(this->unlistedChildren.begin(), this->unlistedChildren.end(), child));
		}
	} // namespace SCTP
} // namespace RTC
