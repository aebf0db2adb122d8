/*
 * Checks how SCTP chunks, parameters and error causes are parsed from bytes, built in a caller's
 * buffer and refused when they do not fit. The first scenario covers chunks and the children they
 * hold, the other two cover parameters and error causes standing alone. Most expected numbers
 * follow one rule: the Length field counts header and value but not the item's own final padding,
 * while GetLength() is rounded up to a multiple of four. Building uses the shared
 * sctpCommon::FactoryBuffer, with the chunk at its start and stand-alone children from offset
 * 1000, so that the two do not overlap.
 */
#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnknownErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/UnknownParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

SCENARIO("SCTP Chunk", "[serializable][sctp][chunk]")
{
	// Catch2 runs the scenario from the top again for each section, so every section starts with
	// freshly reset buffers.
	sctpCommon::ResetBuffers();

	SECTION("type names and the action for an unknown type")
	{
		struct Row
		{
			uint8_t type;
			const char* name;
			Chunk::ActionForUnknownChunkType action;
		};

		// The two highest bits of the type choose the action: 0x0C has 00 (stop), 0x40 has 01
		// (stop and report), 0x82 has 10 (skip) and 0xC0 has 11 (skip and report). The last row
		// shows that a type without a name gets its action in the same way.
		const std::vector<Row> rows{
			{ 0x00, "DATA", Chunk::ActionForUnknownChunkType::STOP },
			{ 0x0C, "ECNE", Chunk::ActionForUnknownChunkType::STOP },
			{ 0x40, "I-DATA", Chunk::ActionForUnknownChunkType::STOP_AND_REPORT },
			{ 0x82, "RE-CONFIG", Chunk::ActionForUnknownChunkType::SKIP },
			{ 0xC0, "FORWARD-TSN", Chunk::ActionForUnknownChunkType::SKIP_AND_REPORT },
			{ 0xC8, "UNKNOWN", Chunk::ActionForUnknownChunkType::SKIP_AND_REPORT },
		};

		for (const auto& row : rows)
		{
			// The smallest chunk there is: a bare header whose Length of 4 counts the header
			// itself. Reading it as an UnknownChunk lets the action be asked for named types too.
			const uint8_t bytes[]{ row.type, 0x00, 0x00, 0x04 };
			std::unique_ptr<UnknownChunk> chunk{ UnknownChunk::Parse(bytes, sizeof(bytes)) };

			CAPTURE(row.type);
			REQUIRE(Chunk::ChunkTypeToString(static_cast<Chunk::ChunkType>(row.type)) == row.name);
			REQUIRE(chunk->GetActionForUnknownChunkType() == row.action);
		}
	}

	SECTION("the header check of every item")
	{
		struct Row
		{
			std::vector<uint8_t> bytes;
			bool valid;
			uint16_t lengthField;
			uint8_t padding;
		};

		// Length includes the 4 header bytes, so 3 is refused even though four bytes are there. A
		// Length of 5 is padded to 8: it passes with eight bytes and padding 3, and fails with
		// seven, since the padding must be present as well.
		const std::vector<Row> rows{
			{ { 0x01, 0x00, 0x00 }, false, 0, 0 },
			{ { 0x01, 0x00, 0x00, 0x03 }, false, 0, 0 },
			{ { 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00 }, true, 5, 3 },
			{ { 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00 }, false, 0, 0 },
			{ { 0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 }, true, 8, 0 },
			// The padded length of 65533 is 65536, which needs 65536 bytes.
			{ { 0x01, 0x00, 0xFF, 0xFD, 0x00, 0x00, 0x00, 0x00 }, false, 0, 0 },
		};

		for (const auto& row : rows)
		{
			auto copy            = sctpCommon::HeapCopy(row.bytes.data(), row.bytes.size());
			uint16_t lengthField = 0;
			uint8_t padding      = 0;

			CAPTURE(row.bytes.size());
			REQUIRE(TLV::IsTLV(copy.get(), row.bytes.size(), lengthField, padding) == row.valid);

			// The two output values are compared for valid rows only; the zeros in the other rows
			// are placeholders.
			if (row.valid)
			{
				REQUIRE(lengthField == row.lengthField);
				REQUIRE(padding == row.padding);
			}
		}
	}

	SECTION("UnknownChunk keeps the bytes and accepts any type")
	{
		// The type byte is that of an INIT, but the content is far too short for one. Length 7
		// means three value bytes, and one padding byte brings the chunk to 8.
		const uint8_t bytes[]{ 0x01, 0xFF, 0x00, 0x07, 0xAA, 0xBB, 0xCC, 0x00 };
		auto copy = sctpCommon::HeapCopy(bytes, sizeof(bytes));
		std::unique_ptr<UnknownChunk> chunk{ UnknownChunk::Parse(copy.get(), sizeof(bytes)) };

		CHECK_SCTP_CHUNK(
		  chunk.get(), copy.get(), 8, 8, Chunk::ChunkType::INIT, true, Chunk::ActionForUnknownChunkType::STOP, 0xFF, false, 0, false, 0);
		REQUIRE(chunk->GetUnknownValueLength() == 3);
		// Index 3 is one past the value and reads the padding byte, which still lies within the 8
		// bytes of the chunk.
		REQUIRE(chunk->GetUnknownValue()[3] == 0x00);

		// A class parser refuses another class's type, without a log line.
		REQUIRE(CookieAckChunk::Parse(copy.get(), sizeof(bytes)) == nullptr);
	}

	SECTION("parameters: parse, add, build in place")
	{
		// HEARTBEAT with a 7-byte parameter: Length 11, one padding byte.
		const uint8_t bytes[]{ 0x04, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x00, 0x07, 0x01, 0x02, 0x03, 0x00 };
		auto copy = sctpCommon::HeapCopy(bytes, sizeof(bytes));
		std::unique_ptr<HeartbeatRequestChunk> chunk{ HeartbeatRequestChunk::Parse(copy.get(), sizeof(bytes)) };

		// The checks use the buffer and length handed to them, not `copy`, because a serialized or
		// cloned chunk lives in a different buffer.
		sctpCommon::RequireSerializeAndClone(
		  chunk,
		  copy.get(),
		  sizeof(bytes),
		  [](HeartbeatRequestChunk* chunk, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_CHUNK(
			    chunk,
			    expectedBuffer,
			    bufferLength,
			    12,
			    Chunk::ChunkType::HEARTBEAT_REQUEST,
			    false,
			    Chunk::ActionForUnknownChunkType::STOP,
			    0,
			    true,
			    1,
			    false,
			    0);
			  // 4 + 7 = 11: the padding byte of the last parameter is left out of the chunk's
			  // Length, though GetLength() is 12.
			  REQUIRE(chunk->GetLengthField() == 11);
			  REQUIRE(chunk->GetParameterAt(0)->GetBuffer() == chunk->GetBuffer() + 4);
			  REQUIRE(chunk->GetParameterAt(0)->GetLength() == 8);
			  REQUIRE(chunk->GetParameterAt(0)->GetBufferLength() == 8);
		  });

		// Built: AddParameter() of parameters with Length 8 and 10.
		std::unique_ptr<HeartbeatRequestChunk> built{ HeartbeatRequestChunk::Factory(
		  sctpCommon::FactoryBuffer, 28) };
		// Built at offset 1000, clear of the 28 bytes that belong to the chunk. The one object is
		// added twice with different values and then freed, which works only because
		// AddParameter() copies its bytes into the chunk.
		std::unique_ptr<sctpCommon::OpaqueParameter> parameter{ sctpCommon::OpaqueParameter::Factory(
		  sctpCommon::FactoryBuffer + 1000, 100) };

		parameter->SetValue(sctpCommon::DataBuffer, 4);
		built->AddParameter(parameter.get());
		parameter->SetValue(sctpCommon::DataBuffer + 10, 6);
		built->AddParameter(parameter.get());
		parameter.reset();

		// 4 + 8 + 12 = 24 bytes with padding, but Length is 4 + 8 + 10 = 22, without the two
		// padding bytes of the last parameter.
		REQUIRE(built->GetLength() == 24);
		REQUIRE(built->GetLengthField() == 22);
		REQUIRE(built->GetParametersCount() == 2);
		REQUIRE(built->GetParameterAt(1)->GetBuffer() == sctpCommon::FactoryBuffer + 12);
		REQUIRE(built->GetParameterAt(1)->GetLengthField() == 10);
		// The second parameter starts at 12 and its 10 bytes end at 22, which makes index 22 its
		// first padding byte. Index 15 is the low byte of its Length field.
		REQUIRE(sctpCommon::FactoryBuffer[14 + 8] == 0x00);
		REQUIRE(sctpCommon::FactoryBuffer[15] == 10);

		// In place: the 4 remaining bytes take one bare parameter, then the
		// chunk is full.
		auto* inPlace = built->BuildParameterInPlace<sctpCommon::OpaqueParameter>();

		// 28 - 24 leaves just a parameter header. One value byte would need 8 bytes with padding,
		// so the value is refused and the parameter stays bare.
		REQUIRE_THROWS_AS(inPlace->SetValue(sctpCommon::DataBuffer, 1), SolvarienTypeError);
		inPlace->Consolidate();

		REQUIRE(built->GetLength() == 28);
		// Length jumps from 22 to 28, by more than the 4 bytes added: the padding of the second
		// parameter now lies between two parameters and is counted.
		REQUIRE(built->GetLengthField() == 28);
		// Three parameters match this class; the first in chunk order is returned.
		REQUIRE(built->GetFirstParameterOfType<sctpCommon::OpaqueParameter>() == built->GetParameterAt(0));
		REQUIRE(built->GetFirstParameterOfType<UnknownParameter>() == nullptr);
		// After consolidation the parameter cannot grow.
		REQUIRE_THROWS_AS(inPlace->SetValue(sctpCommon::DataBuffer, 4), SolvarienTypeError);
		REQUIRE_THROWS_AS(built->BuildParameterInPlace<sctpCommon::OpaqueParameter>(), SolvarienTypeError);
		// The refused build above left no pending child behind.
		REQUIRE(built->NeedsConsolidation() == false);

		// The bytes parse back.
		std::unique_ptr<HeartbeatRequestChunk> parsed{ HeartbeatRequestChunk::Parse(
		  sctpCommon::FactoryBuffer, 28) };

		// Two added by copy and one built in place.
		REQUIRE(parsed->GetParametersCount() == 3);
		REQUIRE(parsed->GetParameterAt(2)->GetType() == sctpCommon::OpaqueParameter::Type);
	}

	// In these rows the chunk's own Length fits the bytes given, so it is the child that breaks
	// the parse. The result is null, not a chunk with the bad child left out.
	SECTION("parameters that break the chunk fail the whole chunk")
	{
		const std::vector<std::vector<uint8_t>> malformed{
			// Parameter Length 2.
			{ 0x04, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02 },
			// Parameter announcing more than the chunk holds.
			{ 0x04, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 },
			// Three bytes left after the parameter.
			{ 0x04, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00 },
			// ABORT with an error cause of Length 3.
			{ 0x06, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x03 },
		};

		for (const auto& bytes : malformed)
		{
			auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());
			// The first byte picks the parser: 0x04 is a HEARTBEAT, anything else here is the
			// ABORT row. Both results are held as Chunk so that one check serves them.
			std::unique_ptr<Chunk> chunk{ bytes[0] == 0x04
				                              ? static_cast<Chunk*>(HeartbeatRequestChunk::Parse(copy.get(), bytes.size()))
				                              : AbortAssociationChunk::Parse(copy.get(), bytes.size()) };

			CAPTURE(bytes.size());
			REQUIRE(chunk == nullptr);
		}
	}

	SECTION("a chunk whose Length is 65533 parses up to 65536 bytes after its start")
	{
		// One unknown parameter filling the chunk: Length 65529, padding 3.
		std::vector<uint8_t> bytes(65536, 0x00);

		// 4 + 65529 = 65533, and padding takes the chunk to 65536. That total no longer fits in 16
		// bits, so a padded length kept in a uint16_t would wrap to 0.
		bytes[0] = 0x04;
		Utils::Byte::Set2Bytes(bytes.data(), 2, 65533);
		Utils::Byte::Set2Bytes(bytes.data(), 4, 0x7777);
		Utils::Byte::Set2Bytes(bytes.data(), 6, 65529);

		auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());
		std::unique_ptr<HeartbeatRequestChunk> chunk{ HeartbeatRequestChunk::Parse(copy.get(), bytes.size()) };

		REQUIRE(chunk);
		REQUIRE(chunk->GetLength() == 65536);
		// 65529 + 3 = 65532, which with the 4-byte chunk header fills the 65536 bytes.
		REQUIRE(chunk->GetParameterAt(0)->GetLength() == 65532);
	}

	SECTION("error causes: parse, add and the class checks")
	{
		// ABORT with causes of codes 0, 14 and 1 (the last without a class yet
		// or with one: only the bytes are checked here).
		const uint8_t bytes[]{ 0x06, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x04, 0x00, 0x0E,
			                     0x00, 0x04, 0x00, 0x01, 0x00, 0x08, 0x30, 0x39, 0x00, 0x00 };
		// The causes start at offsets 4, 8 and 12 with Lengths 4, 4 and 8, so the chunk's Length
		// is 4 + 16 = 20 (0x14).
		auto copy = sctpCommon::HeapCopy(bytes, sizeof(bytes));
		std::unique_ptr<AbortAssociationChunk> chunk{ AbortAssociationChunk::Parse(copy.get(), sizeof(bytes)) };

		REQUIRE(chunk->GetErrorCausesCount() == 3);
		REQUIRE(chunk->GetErrorCauseAt(0)->HasUnknownCode() == true);
		REQUIRE(chunk->GetErrorCauseAt(1)->HasUnknownCode() == true);
		// A code without a name is told apart by the number in parentheses.
		REQUIRE(chunk->GetErrorCauseAt(1)->ToString() == "UNKNOWN (14)");
		REQUIRE(chunk->GetErrorCauseAt(2)->GetCode() == ErrorCause::ErrorCauseCode::INVALID_STREAM_IDENTIFIER);
		// Two causes were parsed as UnknownErrorCause; the lookup returns the earlier one.
		REQUIRE(chunk->GetFirstErrorCauseOfCode<UnknownErrorCause>() == chunk->GetErrorCauseAt(0));

		// A parsed chunk cannot grow: its buffer length is its length.
		std::unique_ptr<sctpCommon::OpaqueErrorCause> cause{ sctpCommon::OpaqueErrorCause::Factory(
		  sctpCommon::FactoryBuffer + 1000, 100) };

		REQUIRE_THROWS_AS(chunk->AddErrorCause(cause.get()), SolvarienTypeError);
		REQUIRE(chunk->GetErrorCausesCount() == 3);
		// A child of the wrong kind is expected as SolvarienError, unlike the missing room above,
		// which is a SolvarienTypeError.
		REQUIRE_THROWS_AS(chunk->AddParameter(nullptr), SolvarienError);

		// A HEARTBEAT takes no error cause, an ABORT no parameter.
		std::unique_ptr<HeartbeatRequestChunk> heartbeat{ HeartbeatRequestChunk::Factory(
		  sctpCommon::FactoryBuffer, 100) };

		REQUIRE_THROWS_AS(heartbeat->AddErrorCause(cause.get()), SolvarienError);
		REQUIRE(heartbeat->GetLength() == 4);
		// The first byte after the header still holds the fill value, so the refusal came before
		// anything was written to the buffer.
		REQUIRE(sctpCommon::FactoryBuffer[4] == 0xAA);
	}

	SECTION("a child cannot push a chunk's Length past 65535")
	{
		// The chunk is given the whole buffer, so that the 16-bit Length field is the limit met
		// here and not the room.
		std::unique_ptr<AbortAssociationChunk> chunk{ AbortAssociationChunk::Factory(
		  sctpCommon::FactoryBuffer, sizeof(sctpCommon::FactoryBuffer)) };
		auto* cause = chunk->BuildErrorCauseInPlace<sctpCommon::OpaqueErrorCause>();

		// 4 + 4 + 65528 = 65536.
		cause->SetValue(sctpCommon::DataBuffer, 65528);

		// The cause alone is still valid with a Length of 65532. Only when it is counted into the
		// chunk does the total pass 65535, so the error comes from Consolidate() and not from
		// SetValue().
		REQUIRE_THROWS_AS(cause->Consolidate(), SolvarienTypeError);
		// The chunk is back to a bare header with nothing pending, so it can still be used after
		// the failure.
		REQUIRE(chunk->GetLength() == 4);
		REQUIRE(chunk->GetLengthField() == 4);
		REQUIRE(chunk->GetErrorCausesCount() == 0);
		REQUIRE(chunk->NeedsConsolidation() == false);
	}

	SECTION("a child built in place blocks building or adding another until it is consolidated")
	{
		// The same road for parameters (INIT) and error causes (ABORT): the
		// pending child is written at the chunk's end, so anything placed
		// there before it is consolidated would overwrite it.
		auto check = [](auto* chunk, auto buildFirst, auto buildSecond, auto makeStandAlone, auto add)
		{
			REQUIRE(chunk->NeedsConsolidation() == false);

			auto* pending = buildFirst(chunk);

			REQUIRE(chunk->NeedsConsolidation() == true);

			// Taken while the child is pending: its bytes are not yet part of the chunk's length,
			// which the sum after Consolidate() relies on.
			const size_t lengthBefore = chunk->GetLength();
			auto standAlone           = makeStandAlone();

			// Both ways of placing a child are refused, building in place and adding a finished
			// one.
			REQUIRE_THROWS_AS(buildSecond(chunk), SolvarienError);
			REQUIRE_THROWS_AS(add(chunk, standAlone.get()), SolvarienError);
			// The refusals left the pending child and the chunk as they were.
			REQUIRE(chunk->NeedsConsolidation() == true);
			REQUIRE(chunk->GetLength() == lengthBefore);

			pending->Consolidate();

			REQUIRE(chunk->NeedsConsolidation() == false);
			REQUIRE(chunk->GetLength() == lengthBefore + pending->GetLength());

			// Consolidation re-opens the chunk, for a build and an add alike.
			buildSecond(chunk)->Consolidate();
			// The very object that was refused above is accepted now, so the refusal depended on
			// the chunk's state and not on the child.
			add(chunk, standAlone.get());

			REQUIRE(chunk->NeedsConsolidation() == false);
		};

		{
			// The chunk may use bytes 0 to 999 only; the stand-alone parameter is built from
			// offset 1000 on, so creating it cannot disturb the pending child.
			std::unique_ptr<InitChunk> chunk{ InitChunk::Factory(sctpCommon::FactoryBuffer, 1000) };

			check(
			  chunk.get(),
			  [](InitChunk* c) { return c->BuildParameterInPlace<ForwardTsnSupportedParameter>(); },
			  [](InitChunk* c) { return c->BuildParameterInPlace<ZeroChecksumAcceptableParameter>(); },
			  []()
			  {
				  return std::unique_ptr<ZeroChecksumAcceptableParameter>{ ZeroChecksumAcceptableParameter::Factory(
					  sctpCommon::FactoryBuffer + 1000, sizeof(sctpCommon::FactoryBuffer) - 1000) };
			  },
			  [](InitChunk* c, const Parameter* p) { c->AddParameter(p); });

			// The first child, the second one built and the one added. A refused attempt that had
			// left something behind would raise the count.
			REQUIRE(chunk->GetParametersCount() == 3);
		}

		{
			std::unique_ptr<AbortAssociationChunk> chunk{ AbortAssociationChunk::Factory(
			  sctpCommon::FactoryBuffer, 1000) };

			// The same sequence with error causes. The INIT above is out of scope by now, so the
			// ABORT can take over the same bytes of the buffer.
			check(
			  chunk.get(),
			  [](AbortAssociationChunk* c) { return c->BuildErrorCauseInPlace<OutOfResourceErrorCause>(); },
			  [](AbortAssociationChunk* c) { return c->BuildErrorCauseInPlace<ProtocolViolationErrorCause>(); },
			  []()
			  {
				  return std::unique_ptr<ProtocolViolationErrorCause>{ ProtocolViolationErrorCause::Factory(
					  sctpCommon::FactoryBuffer + 1000, sizeof(sctpCommon::FactoryBuffer) - 1000) };
			  },
			  [](AbortAssociationChunk* c, const ErrorCause* e) { c->AddErrorCause(e); });

			REQUIRE(chunk->GetErrorCausesCount() == 3);
		}
	}
}

SCENARIO("SCTP Parameter", "[serializable][sctp][parameter]")
{
	sctpCommon::ResetBuffers();

	SECTION("type names and the action for an unknown type")
	{
		REQUIRE(Parameter::ParameterTypeToString(Parameter::ParameterType::FORWARD_TSN_SUPPORTED) == "FORWARD-TSN-SUPPORTED");
		REQUIRE(Parameter::ParameterTypeToString(static_cast<Parameter::ParameterType>(2)) == "UNKNOWN");

		// As with chunks, the two highest bits decide, here of a 16-bit type: 0x0001 has 00,
		// 0x4001 has 01, 0x8001 has 10 and 0xC000 has 11.
		const std::vector<std::pair<uint16_t, Parameter::ActionForUnknownParameterType>> rows{
			{ 0x0001, Parameter::ActionForUnknownParameterType::STOP },
			{ 0x4001, Parameter::ActionForUnknownParameterType::STOP_AND_REPORT },
			{ 0x8001, Parameter::ActionForUnknownParameterType::SKIP },
			{ 0xC000, Parameter::ActionForUnknownParameterType::SKIP_AND_REPORT },
		};

		for (const auto& [type, action] : rows)
		{
			uint8_t bytes[4]{ 0x00, 0x00, 0x00, 0x04 };

			// Only the type is filled in; the Length of 4 already in the array describes a
			// parameter without a value.
			Utils::Byte::Set2Bytes(bytes, 0, type);

			std::unique_ptr<UnknownParameter> parameter{ UnknownParameter::Parse(bytes, sizeof(bytes)) };

			CAPTURE(type);
			REQUIRE(parameter->GetActionForUnknownParameterType() == action);
		}
	}

	SECTION("UnknownParameter keeps the bytes")
	{
		// Length 11 is the header and seven value bytes; one padding byte makes 12. The type
		// 0x7FFF starts with the bits 01, hence stop and report.
		const uint8_t bytes[]{ 0x7F, 0xFF, 0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7, 0x00 };
		auto copy = sctpCommon::HeapCopy(bytes, sizeof(bytes));
		std::unique_ptr<UnknownParameter> parameter{ UnknownParameter::Parse(copy.get(), sizeof(bytes)) };

		sctpCommon::RequireSerializeAndClone(
		  parameter,
		  copy.get(),
		  sizeof(bytes),
		  [](UnknownParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(
			    parameter,
			    expectedBuffer,
			    bufferLength,
			    12,
			    static_cast<Parameter::ParameterType>(0x7FFF),
			    true,
			    Parameter::ActionForUnknownParameterType::STOP_AND_REPORT);
			  REQUIRE(parameter->GetUnknownValueLength() == 7);
			  REQUIRE(parameter->GetUnknownValue()[6] == 7);
			  // One past the value: the padding byte is kept too, but not counted in the value's
			  // length.
			  REQUIRE(parameter->GetUnknownValue()[7] == 0x00);
		  });
	}

	SECTION("the variable-length value")
	{
		std::unique_ptr<sctpCommon::OpaqueParameter> parameter{ sctpCommon::OpaqueParameter::Factory(
		  sctpCommon::FactoryBuffer + 1000, 100) };

		parameter->SetValue(sctpCommon::DataBuffer + 1, 5);

		// 4 + 5 = 9, padded to 12.
		REQUIRE(parameter->GetLengthField() == 9);
		REQUIRE(parameter->GetLength() == 12);
		REQUIRE(parameter->GetVariableLengthValueLength() == 5);
		REQUIRE(parameter->GetVariableLengthValue()[4] == 5);
		// Offsets 9 and 11 are the first and last of the three padding bytes, which SetValue()
		// must zero itself.
		REQUIRE(sctpCommon::FactoryBuffer[1000 + 9] == 0x00);
		REQUIRE(sctpCommon::FactoryBuffer[1000 + 11] == 0x00);

		// A null pointer is accepted with length 0 and removes the value; with a length of 1 it is
		// refused below.
		parameter->SetValue(nullptr, 0);

		REQUIRE(parameter->GetLengthField() == 4);
		REQUIRE(parameter->GetLength() == 4);
		REQUIRE(parameter->GetVariableLengthValue() == nullptr);

		REQUIRE_THROWS_AS(parameter->SetValue(nullptr, 1), SolvarienTypeError);

		// Sets a known state, Length 4 + 2 = 6 padded to 8, which the refused call below must
		// leave untouched.
		parameter->SetValue(sctpCommon::DataBuffer, 2);

		// Past the buffer, or past a Length of 65535: nothing changes.
		REQUIRE_THROWS_AS(parameter->SetValue(sctpCommon::DataBuffer, 97), SolvarienTypeError);
		REQUIRE(parameter->GetLengthField() == 6);
		REQUIRE(parameter->GetLength() == 8);

		std::unique_ptr<sctpCommon::OpaqueParameter> big{ sctpCommon::OpaqueParameter::Factory(
		  sctpCommon::FactoryBuffer, sizeof(sctpCommon::FactoryBuffer)) };

		// The largest value there can be: 4 + 65531 = 65535 fills the Length field, and the padded
		// length is 65536. One byte more would need a Length of 65536, so it is refused although
		// it would take no more padded room.
		big->SetValue(sctpCommon::DataBuffer, 65531);

		REQUIRE(big->GetLengthField() == 65535);
		REQUIRE(big->GetLength() == 65536);
		REQUIRE_THROWS_AS(big->SetValue(sctpCommon::DataBuffer, 65532), SolvarienTypeError);
		REQUIRE(big->GetLengthField() == 65535);
		REQUIRE(big->GetLength() == 65536);

		// Three bytes cannot hold the 4-byte header, so creation itself fails.
		REQUIRE_THROWS_AS(sctpCommon::OpaqueParameter::Factory(sctpCommon::FactoryBuffer, 3), SolvarienTypeError);
	}

	SECTION("a class's Parse() takes its own type only")
	{
		// The two items differ only in the low byte of the type, 0x7F01 against 0x7F02; Length and
		// value are the same.
		const uint8_t own[]{ 0x7F, 0x01, 0x00, 0x05, 0xAB, 0x00, 0x00, 0x00 };
		const uint8_t other[]{ 0x7F, 0x02, 0x00, 0x05, 0xAB, 0x00, 0x00, 0x00 };
		std::unique_ptr<sctpCommon::OpaqueParameter> parameter{ sctpCommon::OpaqueParameter::Parse(own, sizeof(own)) };

		REQUIRE(parameter);
		REQUIRE(parameter->GetLength() == 8);
		REQUIRE(parameter->GetBufferLength() == 8);
		REQUIRE(std::unique_ptr<sctpCommon::OpaqueParameter>(sctpCommon::OpaqueParameter::Parse(other, sizeof(other))) == nullptr);

		// The same bytes as error causes: the code decides.
		std::unique_ptr<sctpCommon::OpaqueErrorCause> errorCause{ sctpCommon::OpaqueErrorCause::Parse(other, sizeof(other)) };

		REQUIRE(errorCause);
		REQUIRE(errorCause->GetVariableLengthValueLength() == 1);
		// The roles are reversed here: the bytes that the parameter class took are refused by the
		// error cause class.
		REQUIRE(std::unique_ptr<sctpCommon::OpaqueErrorCause>(sctpCommon::OpaqueErrorCause::Parse(own, sizeof(own))) == nullptr);
	}
}

SCENARIO("SCTP Error Cause", "[serializable][sctp][errorcause]")
{
	sctpCommon::ResetBuffers();

	SECTION("code names, ToString() and UnknownErrorCause")
	{
		REQUIRE(ErrorCause::ErrorCauseCodeToString(ErrorCause::ErrorCauseCode::PROTOCOL_VIOLATION) == "PROTOCOL-VIOLATION");
		// Codes 0 and 14 lie just outside the named ones and show that a value without a name
		// gives a fixed text instead of failing.
		REQUIRE(ErrorCause::ErrorCauseCodeToString(static_cast<ErrorCause::ErrorCauseCode>(0)) == "UNKNOWN");
		REQUIRE(ErrorCause::ErrorCauseCodeToString(static_cast<ErrorCause::ErrorCauseCode>(14)) == "UNKNOWN");

		// UnknownErrorCause::Parse() takes any code, also one with a class.
		const uint8_t bytes[]{ 0x00, 0x0C, 0x00, 0x05, 0xAB, 0x00, 0x00, 0x00 };
		auto copy = sctpCommon::HeapCopy(bytes, sizeof(bytes));
		std::unique_ptr<UnknownErrorCause> errorCause{ UnknownErrorCause::Parse(copy.get(), sizeof(bytes)) };

		// Length 5 is the header and one value byte, padded with three zeros to 8.
		CHECK_SCTP_ERROR_CAUSE(
		  errorCause.get(), copy.get(), 8, 8, ErrorCause::ErrorCauseCode::USER_INITIATED_ABORT, true);
		REQUIRE(errorCause->GetUnknownValueLength() == 1);
		// No content: the text ends with the closing parenthesis.
		REQUIRE(errorCause->ToString() == "USER-INITIATED-ABORT (12)");
	}
}
