#ifndef SV_RTC_SCTP_CHUNK_HPP
#define SV_RTC_SCTP_CHUNK_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"
#include "RTC/SCTP/packet/TLV.hpp"
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Base of every SCTP chunk (RFC 9260 section 3.2): type byte, flags
		// byte, Length field, then the class's fixed fields and body. The chunk
		// types that carry parameters (INIT, INIT ACK, HEARTBEAT, HEARTBEAT ACK,
		// RE-CONFIG) or error causes (ABORT, OPERATION ERROR) own a list of
		// them, in wire order.
		//
		// Building children in place: BuildParameterInPlace<T>() (or
		// BuildErrorCauseInPlace<T>()) writes a fresh T in the chunk's free
		// tail; the builder fills it through its setters and then calls its
		// Consolidate() once, which appends it to the chunk. Until then the
		// chunk refuses other children. A child built in place belongs to the
		// chunk from the start: it is deleted with the chunk even when it was
		// never consolidated, so the builder never deletes it.
		class Chunk : public TLV
		{
		public:
			enum class ChunkType : uint8_t
			{
				DATA              = 0,
				INIT              = 1,
				INIT_ACK          = 2,
				SACK              = 3,
				HEARTBEAT_REQUEST = 4,
				HEARTBEAT_ACK     = 5,
				ABORT             = 6,
				SHUTDOWN          = 7,
				SHUTDOWN_ACK      = 8,
				OPERATION_ERROR   = 9,
				COOKIE_ECHO       = 10,
				COOKIE_ACK        = 11,
				ECNE              = 12,
				CWR               = 13,
				SHUTDOWN_COMPLETE = 14,
				I_DATA            = 64,
				RE_CONFIG         = 130,
				FORWARD_TSN       = 192,
				I_FORWARD_TSN     = 194
			};

			// The two most significant bits of the type byte tell what a
			// receiver that does not know the type must do.
			enum class ActionForUnknownChunkType : uint8_t
			{
				STOP            = 0,
				STOP_AND_REPORT = 1,
				SKIP            = 2,
				SKIP_AND_REPORT = 3
			};

			// The flags byte, bit 0 (least significant) first. Layout only: the
			// code reads and writes the byte with masks.
			struct ChunkFlags
			{
				uint8_t bit0 : 1;
				uint8_t bit1 : 1;
				uint8_t bit2 : 1;
				uint8_t bit3 : 1;
				uint8_t bit4 : 1;
				uint8_t bit5 : 1;
				uint8_t bit6 : 1;
				uint8_t bit7 : 1;
			};

			struct ChunkHeader
			{
				ChunkType type;
				ChunkFlags flags;
				uint16_t length;
			};

			static_assert(sizeof(ChunkFlags) == 1);
			static_assert(alignof(ChunkFlags) == 1);
			static_assert(sizeof(ChunkHeader) == 4);
			static_assert(alignof(ChunkHeader) == 2);

		public:
			static bool IsChunk(
			  const uint8_t* buffer, size_t bufferLength, ChunkType& type, uint16_t& lengthField, uint8_t& padding);
			// "UNKNOWN" for a type without a name.
			static const std::string& ChunkTypeToString(ChunkType type);
			// Picks the class of the chunk type (UnknownChunk for a type without
			// one) and calls its ParseStrict(). Defined in
			// chunks/ChunkDispatch.cpp, the one place that maps chunk types to
			// classes.
			static Chunk* ParseStrictAnyType(
			  ChunkType type, const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding);

		protected:
			// Shared Parse(), ParseStrict() and Factory() of the concrete chunk
			// classes. Besides what TLV::CheckLengthField() needs, T declares
			// Type (its chunk type).
			template<typename T>
			static T* ParseAs(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseItemAs<T>(buffer, bufferLength, IsChunk, T::Type);
			}
			// The class's length rule, then `check` when given (T's own checks
			// of its fixed fields, logging their reason), then the children for
			// the classes that carry them.
			template<typename T>
			static T* ParseStrictAs(
			  const uint8_t* buffer,
			  size_t bufferLength,
			  uint16_t lengthField,
			  uint8_t padding,
			  bool (*check)(const T*) = nullptr)
			{
				return ParseStrictItemAs<T>(
				  buffer, bufferLength, lengthField, padding, check, [](T* chunk) { return chunk->ParseChildren(); });
			}
			// Type, flags 0, the fixed header length as Length field and every
			// fixed field zero.
			template<typename T>
			static T* FactoryAs(uint8_t* buffer, size_t bufferLength)
			{
				auto* chunk = NewZeroedItemAs<T>(buffer, bufferLength);

				chunk->InitializeHeader(T::Type, 0u, static_cast<uint16_t>(T::HeaderLength));

				return chunk;
			}

		protected:
			Chunk(const uint8_t* buffer, size_t bufferLength);

		public:
			~Chunk() override;

		public:
			Chunk* Clone(uint8_t* buffer, size_t bufferLength) const override = 0;
			// Moves the chunk and its children to another buffer. Refused while
			// a child built in place awaits consolidation (it could not follow).
			void Serialize(uint8_t* buffer, size_t bufferLength) override;
			void DumpCommon(int indentation) const override;
			size_t GetHeaderLength() const override
			{
				return TLVHeaderLength;
			}
			virtual ChunkType GetType() const
			{
				return static_cast<ChunkType>(GetBuffer()[0]);
			}
			virtual bool HasUnknownType() const
			{
				return false;
			}
			virtual ActionForUnknownChunkType GetActionForUnknownChunkType() const
			{
				return static_cast<ActionForUnknownChunkType>(GetBuffer()[0] >> 6);
			}
			virtual uint8_t GetFlags() const
			{
				return GetBuffer()[1];
			}
			virtual bool CanHaveParameters() const = 0;
			virtual bool HasParameters() const
			{
				return !this->parameters.empty();
			}
			virtual size_t GetParametersCount() const
			{
				return this->parameters.size();
			}
			virtual std::vector<Parameter*>::const_iterator ParametersBegin() const
			{
				return this->parameters.begin();
			}
			virtual std::vector<Parameter*>::const_iterator ParametersEnd() const
			{
				return this->parameters.end();
			}
			virtual const Parameter* GetParameterAt(size_t index) const
			{
				return index < this->parameters.size() ? this->parameters[index] : nullptr;
			}
			// The first parameter whose class is exactly T, else null.
			template<typename T>
			const T* GetFirstParameterOfType() const
			{
				for (const auto* parameter : this->parameters)
				{
					if (typeid(*parameter) == typeid(T))
					{
						return static_cast<const T*>(parameter);
					}
				}

				return nullptr;
			}
			// Appends a copy of the parameter; the caller keeps its object.
			virtual void AddParameter(const Parameter* parameter);
			template<typename T>
			T* BuildParameterInPlace()
			{
				AssertCanHaveParameters();
				AssertDoesNotNeedConsolidation();

				auto* parameter = T::Factory(GetBuffer() + GetLength(), GetAvailableLength());

				HandleInPlaceParameter(parameter);

				return parameter;
			}
			virtual bool CanHaveErrorCauses() const = 0;
			virtual bool HasErrorCauses() const
			{
				return !this->errorCauses.empty();
			}
			virtual size_t GetErrorCausesCount() const
			{
				return this->errorCauses.size();
			}
			virtual std::vector<ErrorCause*>::const_iterator ErrorCausesBegin() const
			{
				return this->errorCauses.begin();
			}
			virtual std::vector<ErrorCause*>::const_iterator ErrorCausesEnd() const
			{
				return this->errorCauses.end();
			}
			virtual const ErrorCause* GetErrorCauseAt(size_t index) const
			{
				return index < this->errorCauses.size() ? this->errorCauses[index] : nullptr;
			}
			// The first error cause whose class is exactly T, else null.
			template<typename T>
			const T* GetFirstErrorCauseOfCode() const
			{
				for (const auto* errorCause : this->errorCauses)
				{
					if (typeid(*errorCause) == typeid(T))
					{
						return static_cast<const T*>(errorCause);
					}
				}

				return nullptr;
			}
			// Appends a copy of the error cause; the caller keeps its object.
			virtual void AddErrorCause(const ErrorCause* errorCause);
			template<typename T>
			T* BuildErrorCauseInPlace()
			{
				AssertCanHaveErrorCauses();
				AssertDoesNotNeedConsolidation();

				auto* errorCause = T::Factory(GetBuffer() + GetLength(), GetAvailableLength());

				HandleInPlaceErrorCause(errorCause);

				return errorCause;
			}
			virtual bool NeedsConsolidation() const
			{
				return this->needsConsolidation;
			}
			virtual void DumpParameters(int indentation) const;
			virtual void DumpErrorCauses(int indentation) const;
			// Re-points the chunk and its children at the same bytes placed in
			// another buffer.
			virtual void SoftSerialize(const uint8_t* buffer);
			// A chunk of the same class over a buffer that already holds a copy
			// of this one's bytes (buffer length: this length), with its own
			// child objects over that copy.
			virtual Chunk* SoftClone(const uint8_t* buffer) const = 0;
			virtual void SoftCloneInto(Chunk* chunk) const;
			virtual void AssertCanHaveParameters() const;
			virtual void AssertCanHaveErrorCauses() const;
			virtual void AssertDoesNotNeedConsolidation() const;

		protected:
			virtual void InitializeHeader(ChunkType type, uint8_t flags, uint16_t lengthField);
			bool GetFlagBit(uint8_t bit) const
			{
				return (GetBuffer()[1] & (1u << bit)) != 0;
			}
			void SetFlagBit(uint8_t bit, bool value)
			{
				uint8_t* flags = GetFlagsPointer();

				*flags = value ? static_cast<uint8_t>(*flags | (1u << bit))
				               : static_cast<uint8_t>(*flags & ~(1u << bit));
			}
			bool GetBit0() const
			{
				return GetFlagBit(0);
			}
			void SetBit0(bool value)
			{
				SetFlagBit(0, value);
			}
			bool GetBit1() const
			{
				return GetFlagBit(1);
			}
			void SetBit1(bool value)
			{
				SetFlagBit(1, value);
			}
			bool GetBit2() const
			{
				return GetFlagBit(2);
			}
			void SetBit2(bool value)
			{
				SetFlagBit(2, value);
			}
			bool GetBit3() const
			{
				return GetFlagBit(3);
			}
			void SetBit3(bool value)
			{
				SetFlagBit(3, value);
			}
			// Parses the parameters (or error causes) from the end of the fixed
			// part to the padded end of the chunk; the chunk's length must be its
			// fixed header length. False (with a warning) on any bad child or
			// when the children do not end exactly there.
			virtual bool ParseParameters();
			virtual bool ParseErrorCauses();
			// The parameters or the error causes, for the classes that carry
			// them.
			bool ParseChildren()
			{
				return (!CanHaveParameters() || ParseParameters()) && (!CanHaveErrorCauses() || ParseErrorCauses());
			}
			virtual const uint8_t* GetHeaderPointer() const
			{
				return GetBuffer();
			}
			virtual void SetType(ChunkType type)
			{
				GetBuffer()[0] = static_cast<uint8_t>(type);
			}
			virtual void SetFlags(uint8_t flags)
			{
				GetBuffer()[1] = flags;
			}
			virtual uint8_t* GetFlagsPointer() const
			{
				return GetBuffer() + 1;
			}
			virtual void HandleInPlaceParameter(Parameter* parameter);
			virtual void HandleInPlaceErrorCause(ErrorCause* errorCause);

		private:
			void ConsolidateChild(TLV* child);
			// Parses items of the family of T from the end of the fixed part to
			// the padded end of the chunk into `items`.
			template<typename T, typename Kind>
			bool ParseItems(
			  std::vector<T*>& items,
			  bool (*isItem)(const uint8_t*, size_t, Kind&, uint16_t&, uint8_t&),
			  T* (*parseStrict)(Kind, const uint8_t*, size_t, uint16_t, uint8_t),
			  const char* notAnItemWarning);
			template<typename T>
			void SoftCloneChildren(const std::vector<T*>& items, std::vector<T*>& cloneItems, const uint8_t* cloneBuffer) const;

		private:
			std::vector<Parameter*> parameters;
			std::vector<ErrorCause*> errorCauses;
			bool needsConsolidation{ false };
			// The child built in place that the chunk waits for.
			TLV* ongoingChild{ nullptr };
			// Children built in place and not (or not yet) listed; owned.
			std::vector<TLV*> unlistedChildren;
		};
	} // namespace SCTP
} // namespace RTC

#endif
