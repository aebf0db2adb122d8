#ifndef SV_TEST_RTC_SCTP_SCTP_COMMON_HPP
#define SV_TEST_RTC_SCTP_SCTP_COMMON_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace sctpCommon
{
	// Per-thread buffers of distinct sizes and fill bytes, so that an object's
	// buffer length tells which one it lives in, and any byte the codec did
	// not write shows where it came from. Objects built on their own (outside
	// a packet or chunk) live from byte 1000 of FactoryBuffer.
	extern thread_local uint8_t FactoryBuffer[66661];
	extern thread_local uint8_t SerializeBuffer[66662];
	extern thread_local uint8_t CloneBuffer[66663];
	// Bytes 0-255 hold 0x00-0xFF, the rest 0xDD.
	extern thread_local uint8_t DataBuffer[66664];
	// Target of the calls that must throw.
	extern thread_local uint8_t ThrowBuffer[66665];

	void ResetBuffers();

	// Whether a check block got an expected buffer (an array argument would
	// make a direct comparison with null always true).
	inline bool IsGiven(const void* buffer)
	{
		return buffer != nullptr;
	}

	// An exact-size heap copy of some bytes, so that AddressSanitizer reports
	// any read past them.
	std::unique_ptr<uint8_t[]> HeapCopy(const uint8_t* data, size_t length);
	std::unique_ptr<uint8_t[]> HeapCopy(std::initializer_list<uint8_t> bytes);

	// A parameter and an error cause with an opaque value, of a type and a
	// code that have no class of their own: the generic children with which
	// the chunk checks build and add parameters and error causes.
	class OpaqueParameter : public RTC::SCTP::Parameter
	{
	public:
		static constexpr ParameterType Type{ static_cast<ParameterType>(0x7F01) };
		static constexpr size_t HeaderLength{ 4 };
		static constexpr bool ExactLength{ false };
		static constexpr const char* ClassName{ "OpaqueParameter" };

	public:
		static OpaqueParameter* Parse(const uint8_t* buffer, size_t bufferLength)
		{
			return ParseAs<OpaqueParameter>(buffer, bufferLength);
		}
		static OpaqueParameter* ParseStrict(const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			return ParseStrictAs<OpaqueParameter>(buffer, bufferLength, lengthField, padding);
		}
		static OpaqueParameter* Factory(uint8_t* buffer, size_t bufferLength)
		{
			return FactoryAs<OpaqueParameter>(buffer, bufferLength);
		}

	public:
		OpaqueParameter(const uint8_t* buffer, size_t bufferLength) : Parameter(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

	public:
		void Dump(int /*indentation*/) const override
		{
		}
		OpaqueParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
		{
			return CloneAs<OpaqueParameter>(buffer, bufferLength);
		}
		OpaqueParameter* SoftClone(const uint8_t* buffer) const override
		{
			return SoftCloneAs<OpaqueParameter>(buffer);
		}
		void SetValue(const uint8_t* value, size_t valueLength)
		{
			SetVariableLengthValue(value, valueLength);
		}
	};

	class OpaqueErrorCause : public RTC::SCTP::ErrorCause
	{
	public:
		static constexpr ErrorCauseCode Code{ static_cast<ErrorCauseCode>(0x7F02) };
		static constexpr size_t HeaderLength{ 4 };
		static constexpr bool ExactLength{ false };
		static constexpr const char* ClassName{ "OpaqueErrorCause" };

	public:
		static OpaqueErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
		{
			return ParseAs<OpaqueErrorCause>(buffer, bufferLength);
		}
		static OpaqueErrorCause* ParseStrict(const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			return ParseStrictAs<OpaqueErrorCause>(buffer, bufferLength, lengthField, padding);
		}
		static OpaqueErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
		{
			return FactoryAs<OpaqueErrorCause>(buffer, bufferLength);
		}

	public:
		OpaqueErrorCause(const uint8_t* buffer, size_t bufferLength) : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

	public:
		void Dump(int /*indentation*/) const override
		{
		}
		OpaqueErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
		{
			return CloneAs<OpaqueErrorCause>(buffer, bufferLength);
		}
		OpaqueErrorCause* SoftClone(const uint8_t* buffer) const override
		{
			return SoftCloneAs<OpaqueErrorCause>(buffer);
		}
		void SetValue(const uint8_t* value, size_t valueLength)
		{
			SetVariableLengthValue(value, valueLength);
		}
	};

	// The road every parsed object takes in the checks: `check` (the object,
	// the buffer it must live in, that buffer's length) runs on the parsed
	// object, again after Serialize() moved it into SerializeBuffer (its
	// source bytes then wiped), and on its Clone() in CloneBuffer (the
	// serialised object destroyed and SerializeBuffer wiped), so that the
	// later passes show the objects read their new buffer only.
	template<typename T, typename Check>
	void RequireSerializeAndClone(std::unique_ptr<T>& item, uint8_t* source, size_t sourceLength, Check check)
	{
		check(item.get(), source, sourceLength);

		item->Serialize(SerializeBuffer, sizeof(SerializeBuffer));
		std::memset(source, 0x00, sourceLength);

		check(item.get(), SerializeBuffer, sizeof(SerializeBuffer));

		item.reset(item->Clone(CloneBuffer, sizeof(CloneBuffer)));
		std::memset(SerializeBuffer, 0x00, sizeof(SerializeBuffer));

		check(item.get(), CloneBuffer, sizeof(CloneBuffer));
	}
} // namespace sctpCommon

// Serialize() and Clone() of `item` into one byte less than `length` must
// throw and leave the item where it was. The check blocks take non-const
// pointers: some of their calls would change the item if they did not throw.
#define SCTP_REQUIRE_REFUSES_SHORT_BUFFER(item, length)                                               \
	do                                                                                               \
	{                                                                                                \
		const uint8_t* buffer_ = (item)->GetBuffer();                                                  \
		const size_t length_   = (item)->GetLength();                                                  \
		REQUIRE_THROWS_AS((item)->Clone(sctpCommon::ThrowBuffer, (length) - 1), SolvarienError);       \
		REQUIRE_THROWS_AS((item)->Serialize(sctpCommon::ThrowBuffer, (length) - 1), SolvarienError);   \
		REQUIRE((item)->GetBuffer() == buffer_);                                                       \
		REQUIRE((item)->GetLength() == length_);                                                       \
	} while (false)

// Where `expectedBuffer` is nullptr the buffer identity and bytes are not
// compared.
#define SCTP_REQUIRE_BUFFER(item, expectedBuffer, bufferLength, length)                               \
	do                                                                                               \
	{                                                                                                \
		if (sctpCommon::IsGiven(expectedBuffer))                                                               \
		{                                                                                              \
			REQUIRE((item)->GetBuffer() == (expectedBuffer));                                            \
			REQUIRE(                                                                                     \
			  helpers::areBuffersEqual((item)->GetBuffer(), (item)->GetLength(), (expectedBuffer), (length)) == \
			  true);                                                                                       \
		}                                                                                              \
		REQUIRE((item)->GetBufferLength() == (bufferLength));                                          \
		REQUIRE((item)->GetLength() == (length));                                                      \
		REQUIRE(Utils::Byte::IsPaddedTo4Bytes((item)->GetLength()) == true);                           \
	} while (false)

#define CHECK_SCTP_PACKET(                                                                            \
  packet, expectedBuffer, bufferLength, length, sourcePort, destinationPort, verificationTag,        \
  checksumValid, checksum, chunkCount)                                                               \
	do                                                                                               \
	{                                                                                                \
		REQUIRE(RTC::SCTP::Packet::IsSctp((expectedBuffer), (length)) == true);                        \
		SCTP_REQUIRE_BUFFER(packet, expectedBuffer, bufferLength, length);                              \
		REQUIRE((packet)->GetSourcePort() == (sourcePort));                                            \
		REQUIRE((packet)->GetDestinationPort() == (destinationPort));                                  \
		REQUIRE((packet)->GetVerificationTag() == (verificationTag));                                  \
		REQUIRE((packet)->ValidateCRC32cChecksum() == (checksumValid));                                \
		REQUIRE((packet)->GetChecksum() == (checksum));                                                \
		REQUIRE((packet)->GetChunksCount() == (chunkCount));                                           \
		REQUIRE((packet)->HasChunks() == ((chunkCount) > 0));                                          \
		REQUIRE((packet)->GetChunkAt(chunkCount) == nullptr);                                          \
		SCTP_REQUIRE_REFUSES_SHORT_BUFFER(packet, length);                                             \
	} while (false)

// A chunk class that cannot have parameters (or error causes) must refuse to
// build one in place, and stay as it was.
#define CHECK_SCTP_CHUNK(                                                                             \
  chunk, expectedBuffer, bufferLength, length, type, hasUnknownType, action, flags,                  \
  canHaveParameters, parametersCount, canHaveErrorCauses, errorCausesCount)                          \
	do                                                                                               \
	{                                                                                                \
		SCTP_REQUIRE_BUFFER(chunk, expectedBuffer, bufferLength, length);                               \
		REQUIRE((chunk)->GetType() == (type));                                                         \
		REQUIRE((chunk)->HasUnknownType() == (hasUnknownType));                                        \
		REQUIRE((chunk)->GetActionForUnknownChunkType() == (action));                                  \
		REQUIRE((chunk)->GetFlags() == (flags));                                                       \
		REQUIRE((chunk)->CanHaveParameters() == (canHaveParameters));                                  \
		REQUIRE((chunk)->GetParametersCount() == (parametersCount));                                   \
		REQUIRE((chunk)->HasParameters() == ((parametersCount) > 0));                                  \
		REQUIRE((chunk)->GetParameterAt(parametersCount) == nullptr);                                  \
		REQUIRE((chunk)->CanHaveErrorCauses() == (canHaveErrorCauses));                                \
		REQUIRE((chunk)->GetErrorCausesCount() == (errorCausesCount));                                 \
		REQUIRE((chunk)->HasErrorCauses() == ((errorCausesCount) > 0));                                \
		REQUIRE((chunk)->GetErrorCauseAt(errorCausesCount) == nullptr);                                \
		if (!(canHaveParameters))                                                                      \
		{                                                                                              \
			REQUIRE_THROWS_AS(                                                                           \
			  (chunk)->template BuildParameterInPlace<sctpCommon::OpaqueParameter>(), SolvarienError);       \
		}                                                                                              \
		if (!(canHaveErrorCauses))                                                                     \
		{                                                                                              \
			REQUIRE_THROWS_AS(                                                                           \
			  (chunk)->template BuildErrorCauseInPlace<sctpCommon::OpaqueErrorCause>(), SolvarienError);     \
		}                                                                                              \
		REQUIRE((chunk)->NeedsConsolidation() == false);                                               \
		SCTP_REQUIRE_REFUSES_SHORT_BUFFER(chunk, length);                                              \
	} while (false)

#define CHECK_SCTP_PARAMETER(                                                                         \
  parameter, expectedBuffer, bufferLength, length, type, hasUnknownType, action)                     \
	do                                                                                               \
	{                                                                                                \
		SCTP_REQUIRE_BUFFER(parameter, expectedBuffer, bufferLength, length);                           \
		REQUIRE((parameter)->GetType() == (type));                                                     \
		REQUIRE((parameter)->HasUnknownType() == (hasUnknownType));                                    \
		REQUIRE((parameter)->GetActionForUnknownParameterType() == (action));                          \
		SCTP_REQUIRE_REFUSES_SHORT_BUFFER(parameter, length);                                          \
	} while (false)

#define CHECK_SCTP_ERROR_CAUSE(errorCause, expectedBuffer, bufferLength, length, code, hasUnknownCode) \
	do                                                                                               \
	{                                                                                                \
		SCTP_REQUIRE_BUFFER(errorCause, expectedBuffer, bufferLength, length);                          \
		REQUIRE((errorCause)->GetCode() == (code));                                                    \
		REQUIRE((errorCause)->HasUnknownCode() == (hasUnknownCode));                                   \
		SCTP_REQUIRE_REFUSES_SHORT_BUFFER(errorCause, length);                                         \
	} while (false)

#endif
