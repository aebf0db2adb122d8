#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

namespace
{
	// What differs between the chunks that carry parameters (HEARTBEAT,
	// HEARTBEAT ACK) and those that carry error causes (ABORT, OPERATION
	// ERROR), so that one road serves the four.
	template<typename T>
	struct Children;

	template<typename T>
	struct ParameterChildren
	{
		static constexpr bool HasParameters{ true };

		static size_t Count(const T* chunk)
		{
			return chunk->GetParametersCount();
		}
		static const TLV* At(const T* chunk, size_t index)
		{
			return chunk->GetParameterAt(index);
		}
		static sctpCommon::OpaqueParameter* Build(T* chunk)
		{
			return chunk->template BuildParameterInPlace<sctpCommon::OpaqueParameter>();
		}
		// Adding the other kind of child must throw.
		static void AddOtherKind(T* chunk)
		{
			std::unique_ptr<sctpCommon::OpaqueErrorCause> cause{ sctpCommon::OpaqueErrorCause::Factory(
			  sctpCommon::FactoryBuffer + 2000, 100) };

			chunk->AddErrorCause(cause.get());
		}
	};

	template<typename T>
	struct ErrorCauseChildren
	{
		static constexpr bool HasParameters{ false };

		static size_t Count(const T* chunk)
		{
			return chunk->GetErrorCausesCount();
		}
		static const TLV* At(const T* chunk, size_t index)
		{
			return chunk->GetErrorCauseAt(index);
		}
		static sctpCommon::OpaqueErrorCause* Build(T* chunk)
		{
			return chunk->template BuildErrorCauseInPlace<sctpCommon::OpaqueErrorCause>();
		}
		static void AddOtherKind(T* chunk)
		{
			std::unique_ptr<sctpCommon::OpaqueParameter> parameter{ sctpCommon::OpaqueParameter::Factory(
			  sctpCommon::FactoryBuffer + 2000, 100) };

			chunk->AddParameter(parameter.get());
		}
	};

	template<>
	struct Children<HeartbeatRequestChunk> : ParameterChildren<HeartbeatRequestChunk>
	{
	};
	template<>
	struct Children<HeartbeatAckChunk> : ParameterChildren<HeartbeatAckChunk>
	{
	};
	template<>
	struct Children<AbortAssociationChunk> : ErrorCauseChildren<AbortAssociationChunk>
	{
	};
	template<>
	struct Children<OperationErrorChunk> : ErrorCauseChildren<OperationErrorChunk>
	{
	};
} // namespace

TEMPLATE_TEST_CASE(
  "SCTP chunks with parameters or error causes (4, 5, 6, 9)",
  "[serializable][sctp][chunk]",
  HeartbeatRequestChunk,
  HeartbeatAckChunk,
  AbortAssociationChunk,
  OperationErrorChunk)
{
	using C = Children<TestType>;

	sctpCommon::ResetBuffers();

	const auto type = static_cast<uint8_t>(TestType::Type);

	SECTION("Parse() of a bare chunk and of one child with 3 value bytes")
	{
		const uint8_t bare[]{ type, 0x00, 0x00, 0x04 };
		std::unique_ptr<TestType> chunk{ TestType::Parse(bare, sizeof(bare)) };

		REQUIRE(C::Count(chunk.get()) == 0);

		// The child's Length is 7; the chunk's Length is 11 or, counting the
		// child's padding, 12: both parse to the same chunk. Its kind 0x7F01
		// has no class as a parameter or as an error cause, so no class rule
		// applies.
		for (const uint8_t lengthField : { uint8_t{ 11 }, uint8_t{ 12 } })
		{
			uint8_t buffer[]{ type, 0x00, 0x00, lengthField, 0x7F, 0x01, 0x00, 0x07, 0x11, 0x22, 0x33, 0x00 };

			chunk.reset(TestType::Parse(buffer, sizeof(buffer)));

			CAPTURE(lengthField);
			REQUIRE(chunk);

			sctpCommon::RequireSerializeAndClone(
			  chunk,
			  buffer,
			  sizeof(buffer),
			  [](TestType* chunk, uint8_t* expectedBuffer, size_t bufferLength)
			  {
				  REQUIRE(chunk->GetBuffer() == expectedBuffer);
				  REQUIRE(chunk->GetBufferLength() == bufferLength);
				  REQUIRE(chunk->GetLength() == 12);
				  REQUIRE(C::Count(chunk) == 1);
				  REQUIRE(C::At(chunk, 0)->GetBuffer() == expectedBuffer + 4);
					  REQUIRE(C::At(chunk, 0)->GetLength() == 8);
				  REQUIRE(C::At(chunk, 0)->GetVariableLengthValue()[2] == 0x33);
				  REQUIRE(C::At(chunk, 1) == nullptr);
			  });
		}
	}

	SECTION("Parse() refuses a child that breaks the chunk")
	{
		const std::vector<std::vector<uint8_t>> malformed{
			// Child of Length 2.
			{ type, 0x00, 0x00, 0x08, 0x7F, 0x01, 0x00, 0x02 },
			// Child running past the chunk.
			{ type, 0x00, 0x00, 0x08, 0x7F, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 },
			// Two bytes after the only child, too few for another.
			{ type, 0x00, 0x00, 0x0A, 0x7F, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00 },
		};

		for (const auto& bytes : malformed)
		{
			auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());

			CAPTURE(bytes);
			REQUIRE(std::unique_ptr<TestType>(TestType::Parse(copy.get(), bytes.size())) == nullptr);
		}
	}

	SECTION("Factory() and children built in place")
	{
		std::unique_ptr<TestType> chunk{ TestType::Factory(sctpCommon::FactoryBuffer, 20) };

		CHECK_SCTP_CHUNK(
		  chunk.get(),
		  sctpCommon::FactoryBuffer,
		  20,
		  4,
		  TestType::Type,
		  false,
		  Chunk::ActionForUnknownChunkType::STOP,
		  0,
		  C::HasParameters,
		  0,
		  !C::HasParameters,
		  0);

		auto* child = C::Build(chunk.get());

		child->SetValue(sctpCommon::DataBuffer + 1, 3);

		REQUIRE(chunk->NeedsConsolidation() == true);
		REQUIRE_THROWS_AS(C::Build(chunk.get()), SolvarienError);

		child->Consolidate();

		REQUIRE(chunk->GetLength() == 12);
		REQUIRE(chunk->GetLengthField() == 11);
		REQUIRE(C::Count(chunk.get()) == 1);

		// The other kind of child is refused and nothing changes.
		REQUIRE_THROWS_AS(C::AddOtherKind(chunk.get()), SolvarienError);
		REQUIRE(chunk->GetLength() == 12);

		// 8 bytes left: a child of 9 does not fit and changes nothing.
		auto* big = C::Build(chunk.get());

		REQUIRE_THROWS_AS(big->SetValue(sctpCommon::DataBuffer, 5), SolvarienTypeError);
		big->SetValue(sctpCommon::DataBuffer, 4);
		big->Consolidate();

		// The opaque parameter's type is 0x7F01, the opaque cause's code 0x7F02.
		const uint8_t kind = C::HasParameters ? 0x01 : 0x02;
		const uint8_t expected[]{ type, 0x00, 0x00, 0x14, 0x7F, kind, 0x00, 0x07, 0x01, 0x02,
			                        0x03, 0x00, 0x7F, kind, 0x00, 0x08, 0x00, 0x01, 0x02, 0x03 };

		REQUIRE(chunk->GetBufferLength() == 20);
		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected, sizeof(expected)) == true);
	}
}
