#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/InvalidMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

using namespace RTC::SCTP;
using sctpItemChecks::Bytes;

namespace
{
	// A parser of one class, seen through the base.
	using Parser = std::function<ErrorCause*(const uint8_t*, size_t)>;

	template <typename T>
	Parser ParserOf()
	{
		return [](const uint8_t* buffer, size_t bufferLength) -> ErrorCause*
		{ return T::Parse(buffer, bufferLength); };
	}

	struct Row
	{
		const char* why;
		Parser parse;
		Bytes bytes;
	};

	// Builds one fresh T in place in the chunk.
	template <typename T>
	void BuildInPlace(AbortAssociationChunk* chunk, std::vector<std::type_index>& built)
	{
		chunk->BuildErrorCauseInPlace<T>()->Consolidate();
		built.emplace_back(typeid(T));
	}
} // namespace

SCENARIO("SCTP error cause classes: refused inputs", "[serializable][sctp][errorcause]")
{
	// Every input is parsed from an exact-size heap copy. Besides the header
	// faults, each class with a length rule of its own gets a sound header
	// (Length within the bytes, padding present) that breaks only that rule.
	// clang-format off
	const std::vector<Row> rows{
		{ "Invalid Stream Identifier with Length 12", ParserOf<InvalidStreamIdentifierErrorCause>(), { 0x00, 0x01, 0x00, 0x0C, 0x30, 0x39, 0, 0, 0, 0, 0, 0 } },
		{ "Invalid Stream Identifier of another code", ParserOf<InvalidStreamIdentifierErrorCause>(), { 0x03, 0xE7, 0x00, 0x08, 0x30, 0x39, 0, 0 } },
		{ "Missing Mandatory Parameter with Length 4", ParserOf<MissingMandatoryParameterErrorCause>(), { 0x00, 0x02, 0x00, 0x04 } },
		{ "Missing Mandatory Parameter counting 2 of 3 types", ParserOf<MissingMandatoryParameterErrorCause>(), { 0x00, 0x02, 0x00, 0x0E, 0, 0, 0, 2, 0, 5, 0, 6, 0, 9, 0, 0 } },
		{ "Missing Mandatory Parameter counting 2 with room for none", ParserOf<MissingMandatoryParameterErrorCause>(), { 0x00, 0x02, 0x00, 0x08, 0, 0, 0, 2, 0, 5, 0, 6 } },
		// Twice 2^31 + 1 wraps to 2 in 32 bits: the one type would match.
		{ "Missing Mandatory Parameter whose doubled count wraps", ParserOf<MissingMandatoryParameterErrorCause>(), { 0x00, 0x02, 0x00, 0x0A, 0x80, 0, 0, 1, 0, 5, 0, 0 } },
		{ "Stale Cookie with Length 12", ParserOf<StaleCookieErrorCause>(), { 0x00, 0x03, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0 } },
		{ "Stale Cookie cut short", ParserOf<StaleCookieErrorCause>(), { 0x00, 0x03, 0x00, 0x08, 0x3A, 0xDE, 0x68 } },
		{ "Out of Resource with Length 8", ParserOf<OutOfResourceErrorCause>(), { 0x00, 0x04, 0x00, 0x08, 0, 0, 0, 0 } },
		{ "Out of Resource header cut short", ParserOf<OutOfResourceErrorCause>(), { 0x00, 0x04, 0x00 } },
		{ "Unresolvable Address with Length 3", ParserOf<UnresolvableAddressErrorCause>(), { 0x00, 0x05, 0x00, 0x03, 0 } },
		{ "Unrecognized Chunk Type without its padding", ParserOf<UnrecognizedChunkTypeErrorCause>(), { 0x00, 0x06, 0x00, 0x05, 0x0C } },
		{ "Invalid Mandatory Parameter with Length 8", ParserOf<InvalidMandatoryParameterErrorCause>(), { 0x00, 0x07, 0x00, 0x08, 0, 0, 0, 0 } },
		{ "Unrecognized Parameters of another code", ParserOf<UnrecognizedParametersErrorCause>(), { 0x00, 0x06, 0x00, 0x04 } },
		{ "No User Data with Length 12", ParserOf<NoUserDataErrorCause>(), { 0x00, 0x09, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0 } },
		{ "Cookie Received While Shutting Down with Length 8", ParserOf<CookieReceivedWhileShuttingDownErrorCause>(), { 0x00, 0x0A, 0x00, 0x08, 0, 0, 0, 0 } },
		{ "Restart with New Addresses cut short", ParserOf<RestartOfAnAssociationWithNewAddressesErrorCause>(), { 0x00, 0x0B, 0x00, 0x0C, 0, 5, 0, 8 } },
		{ "User-Initiated Abort without its padding", ParserOf<UserInitiatedAbortErrorCause>(), { 0x00, 0x0C, 0x00, 0x0A, 'I', ' ', 'D', 'I', 'E', '!' } },
		{ "Protocol Violation of another code", ParserOf<ProtocolViolationErrorCause>(), { 0x00, 0x0E, 0x00, 0x04 } },
	};
	// clang-format on

	for (const auto& row : rows)
	{
		INFO(row.why);

		auto copy = sctpCommon::HeapCopy(row.bytes.data(), row.bytes.size());
		std::unique_ptr<ErrorCause> errorCause{ row.parse(copy.get(), row.bytes.size()) };

		REQUIRE(!errorCause);
	}
}

SCENARIO("SCTP error cause classes: a chunk hands each code to its class", "[serializable][sctp][errorcause]")
{
	sctpCommon::ResetBuffers();

	std::unique_ptr<AbortAssociationChunk> chunk{ AbortAssociationChunk::Factory(
	  sctpCommon::FactoryBuffer, sizeof(sctpCommon::FactoryBuffer)) };
	std::vector<std::type_index> built;

	BuildInPlace<InvalidStreamIdentifierErrorCause>(chunk.get(), built);
	BuildInPlace<MissingMandatoryParameterErrorCause>(chunk.get(), built);
	BuildInPlace<StaleCookieErrorCause>(chunk.get(), built);
	BuildInPlace<OutOfResourceErrorCause>(chunk.get(), built);
	BuildInPlace<UnresolvableAddressErrorCause>(chunk.get(), built);
	BuildInPlace<UnrecognizedChunkTypeErrorCause>(chunk.get(), built);
	BuildInPlace<InvalidMandatoryParameterErrorCause>(chunk.get(), built);
	BuildInPlace<UnrecognizedParametersErrorCause>(chunk.get(), built);
	BuildInPlace<NoUserDataErrorCause>(chunk.get(), built);
	BuildInPlace<CookieReceivedWhileShuttingDownErrorCause>(chunk.get(), built);
	BuildInPlace<RestartOfAnAssociationWithNewAddressesErrorCause>(chunk.get(), built);
	BuildInPlace<UserInitiatedAbortErrorCause>(chunk.get(), built);
	BuildInPlace<ProtocolViolationErrorCause>(chunk.get(), built);

	std::unique_ptr<AbortAssociationChunk> parsed{ AbortAssociationChunk::Parse(
	  sctpCommon::FactoryBuffer, chunk->GetLength()) };

	REQUIRE(parsed);
	REQUIRE(parsed->GetErrorCausesCount() == built.size());

	for (size_t idx{ 0 }; idx < built.size(); ++idx)
	{
		const auto* errorCause = parsed->GetErrorCauseAt(idx);

		INFO("error cause " << idx << " of code " << static_cast<uint16_t>(errorCause->GetCode()));
		REQUIRE(std::type_index(typeid(*errorCause)) == built[idx]);
		REQUIRE(errorCause->HasUnknownCode() == false);
	}
}
