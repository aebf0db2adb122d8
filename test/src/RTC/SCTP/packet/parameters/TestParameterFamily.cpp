#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/parameters/AddIncomingStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/AddOutgoingStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/CookiePreservativeParameter.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "RTC/SCTP/packet/parameters/IPv4AddressParameter.hpp"
#include "RTC/SCTP/packet/parameters/IPv6AddressParameter.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/packet/parameters/UnrecognizedParameterParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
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
	using Parser = std::function<Parameter*(const uint8_t*, size_t)>;

	template <typename T>
	Parser ParserOf()
	{
		return [](const uint8_t* buffer, size_t bufferLength) -> Parameter*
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
	void BuildInPlace(HeartbeatRequestChunk* chunk, std::vector<std::type_index>& built)
	{
		chunk->BuildParameterInPlace<T>()->Consolidate();
		built.emplace_back(typeid(T));
	}
} // namespace

SCENARIO("SCTP parameter classes: refused inputs", "[serializable][sctp][parameter]")
{
	// Every input is parsed from an exact-size heap copy. Besides the header
	// faults, each class with a length rule of its own gets a sound header
	// (Length within the bytes, padding present) that breaks only that rule.
	// clang-format off
	const std::vector<Row> rows{
		{ "Heartbeat Info of another type", ParserOf<HeartbeatInfoParameter>(), { 0x00, 0x06, 0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7, 0 } },
		{ "Heartbeat Info with Length 3", ParserOf<HeartbeatInfoParameter>(), { 0x00, 0x01, 0x00, 0x03, 1, 2, 3, 0 } },
		{ "Heartbeat Info without its padding", ParserOf<HeartbeatInfoParameter>(), { 0x00, 0x01, 0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7 } },
		{ "header cut short", ParserOf<StateCookieParameter>(), { 0x00, 0x07, 0x00 } },
		{ "value cut short", ParserOf<UnrecognizedParameterParameter>(), { 0x00, 0x08, 0x00, 0x08, 1, 2, 3 } },
		{ "IPv4 Address with Length 12", ParserOf<IPv4AddressParameter>(), { 0x00, 0x05, 0x00, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8 } },
		{ "IPv4 Address with Length 7", ParserOf<IPv4AddressParameter>(), { 0x00, 0x05, 0x00, 0x07, 1, 2, 3, 0 } },
		{ "IPv4 Address cut short", ParserOf<IPv4AddressParameter>(), { 0x00, 0x05, 0x00, 0x08, 1, 2, 3 } },
		{ "IPv6 Address with Length 16", ParserOf<IPv6AddressParameter>(), { 0x00, 0x06, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
		{ "Cookie Preservative with Length 12", ParserOf<CookiePreservativeParameter>(), { 0x00, 0x09, 0x00, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8 } },
		{ "Supported Address Types with an odd Length", ParserOf<SupportedAddressTypesParameter>(), { 0x00, 0x0C, 0x00, 0x07, 0, 5, 0, 0 } },
		{ "Forward-TSN-Supported with Length 8", ParserOf<ForwardTsnSupportedParameter>(), { 0xC0, 0x00, 0x00, 0x08, 0, 0, 0, 0 } },
		{ "Supported Extensions cut short", ParserOf<SupportedExtensionsParameter>(), { 0x80, 0x08, 0x00, 0x05, 0x82 } },
		{ "Outgoing SSN Reset Request with Length 15", ParserOf<OutgoingSsnResetRequestParameter>(), { 0x00, 0x0D, 0x00, 0x0F, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 3, 0 } },
		{ "Outgoing SSN Reset Request with Length 12", ParserOf<OutgoingSsnResetRequestParameter>(), { 0x00, 0x0D, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ "Incoming SSN Reset Request with Length 7", ParserOf<IncomingSsnResetRequestParameter>(), { 0x00, 0x0E, 0x00, 0x07, 0, 0, 1, 0 } },
		{ "SSN/TSN Reset Request with Length 12", ParserOf<SsnTsnResetRequestParameter>(), { 0x00, 0x0F, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ "Re-configuration Response with Length 16", ParserOf<ReconfigurationResponseParameter>(), { 0x00, 0x10, 0x00, 0x10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ "Re-configuration Response with Length 24", ParserOf<ReconfigurationResponseParameter>(), { 0x00, 0x10, 0x00, 0x18, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4 } },
		{ "Re-configuration Response with Length 20 cut short", ParserOf<ReconfigurationResponseParameter>(), { 0x00, 0x10, 0x00, 0x14, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ "Add Outgoing Streams Request with Length 8", ParserOf<AddOutgoingStreamsRequestParameter>(), { 0x00, 0x11, 0x00, 0x08, 0, 0, 0, 1 } },
		{ "Add Incoming Streams Request with Length 16", ParserOf<AddIncomingStreamsRequestParameter>(), { 0x00, 0x12, 0x00, 0x10, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 } },
		{ "Add Incoming Streams Request of the outgoing type", ParserOf<AddIncomingStreamsRequestParameter>(), { 0x00, 0x11, 0x00, 0x0C, 0, 0, 0, 1, 0, 1, 0, 0 } },
		{ "Zero Checksum Acceptable with Length 12", ParserOf<ZeroChecksumAcceptableParameter>(), { 0x80, 0x01, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0 } },
	};
	// clang-format on

	for (const auto& row : rows)
	{
		INFO(row.why);

		auto copy = sctpCommon::HeapCopy(row.bytes.data(), row.bytes.size());
		std::unique_ptr<Parameter> parameter{ row.parse(copy.get(), row.bytes.size()) };

		REQUIRE(!parameter);
	}
}

SCENARIO("SCTP parameter classes: a chunk hands each type to its class", "[serializable][sctp][parameter]")
{
	sctpCommon::ResetBuffers();

	std::unique_ptr<HeartbeatRequestChunk> chunk{ HeartbeatRequestChunk::Factory(
	  sctpCommon::FactoryBuffer, sizeof(sctpCommon::FactoryBuffer)) };
	std::vector<std::type_index> built;

	BuildInPlace<HeartbeatInfoParameter>(chunk.get(), built);
	BuildInPlace<IPv4AddressParameter>(chunk.get(), built);
	BuildInPlace<IPv6AddressParameter>(chunk.get(), built);
	BuildInPlace<StateCookieParameter>(chunk.get(), built);
	BuildInPlace<UnrecognizedParameterParameter>(chunk.get(), built);
	BuildInPlace<CookiePreservativeParameter>(chunk.get(), built);
	BuildInPlace<SupportedAddressTypesParameter>(chunk.get(), built);
	BuildInPlace<OutgoingSsnResetRequestParameter>(chunk.get(), built);
	BuildInPlace<IncomingSsnResetRequestParameter>(chunk.get(), built);
	BuildInPlace<SsnTsnResetRequestParameter>(chunk.get(), built);
	BuildInPlace<ReconfigurationResponseParameter>(chunk.get(), built);
	BuildInPlace<AddOutgoingStreamsRequestParameter>(chunk.get(), built);
	BuildInPlace<AddIncomingStreamsRequestParameter>(chunk.get(), built);
	BuildInPlace<ZeroChecksumAcceptableParameter>(chunk.get(), built);
	BuildInPlace<SupportedExtensionsParameter>(chunk.get(), built);
	BuildInPlace<ForwardTsnSupportedParameter>(chunk.get(), built);

	std::unique_ptr<HeartbeatRequestChunk> parsed{ HeartbeatRequestChunk::Parse(
	  sctpCommon::FactoryBuffer, chunk->GetLength()) };

	REQUIRE(parsed);
	REQUIRE(parsed->GetParametersCount() == built.size());

	for (size_t idx{ 0 }; idx < built.size(); ++idx)
	{
		const auto* parameter = parsed->GetParameterAt(idx);

		INFO("parameter " << idx << " of type " << static_cast<uint16_t>(parameter->GetType()));
		REQUIRE(std::type_index(typeid(*parameter)) == built[idx]);
		REQUIRE(parameter->HasUnknownType() == false);
	}
}
