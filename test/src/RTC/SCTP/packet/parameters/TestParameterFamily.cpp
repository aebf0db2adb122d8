/*
 * Tests the parameter classes as a group, in two ways that their own tests would otherwise have to
 * repeat. A table of malformed inputs is run through the parser of the class named in each row,
 * and each must be refused. Then a list of classes is handed to a helper together with a chunk
 * type, to check that a parameter found in a chunk comes back as an object of the class for its
 * type. A new parameter class needs a place in both: a row for each length rule of its own, and an
 * entry in the list.
 */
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
#include <memory>
#include <vector>

using namespace RTC::SCTP;

// A row holds a name, the parser of one class and the input bytes. ParserOf() gives the parsers a
// common form, so classes of different types fit in one table. A row should break one rule only,
// or it proves nothing about that rule. IPv4 Address with Length 7 has its padding byte, so only
// the fixed length of 8 refuses it. Add Incoming Streams Request with type 0x11 has a correct
// Length of 12, so only the type is wrong. Heartbeat Info with Length 11 needs 12 bytes with
// padding and gets 11.
SCENARIO("SCTP parameter classes: refused inputs", "[serializable][sctp][parameter]")
{
	// Every input is parsed from an exact-size heap copy. Besides the header
	// faults, each class with a length rule of its own gets a sound header
	// (Length within the bytes, padding present) that breaks only that rule.
	// clang-format off
	sctpItemChecks::RequireRefused<Parameter>({
		{ "Heartbeat Info of another type", sctpItemChecks::ParserOf<HeartbeatInfoParameter>(), { 0x00, 0x06, 0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7, 0 } },
		{ "Heartbeat Info with Length 3", sctpItemChecks::ParserOf<HeartbeatInfoParameter>(), { 0x00, 0x01, 0x00, 0x03, 1, 2, 3, 0 } },
		{ "Heartbeat Info without its padding", sctpItemChecks::ParserOf<HeartbeatInfoParameter>(), { 0x00, 0x01, 0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7 } },
		{ "header cut short", sctpItemChecks::ParserOf<StateCookieParameter>(), { 0x00, 0x07, 0x00 } },
		{ "value cut short", sctpItemChecks::ParserOf<UnrecognizedParameterParameter>(), { 0x00, 0x08, 0x00, 0x08, 1, 2, 3 } },
		{ "IPv4 Address with Length 12", sctpItemChecks::ParserOf<IPv4AddressParameter>(), { 0x00, 0x05, 0x00, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8 } },
		{ "IPv4 Address with Length 7", sctpItemChecks::ParserOf<IPv4AddressParameter>(), { 0x00, 0x05, 0x00, 0x07, 1, 2, 3, 0 } },
		{ "IPv4 Address cut short", sctpItemChecks::ParserOf<IPv4AddressParameter>(), { 0x00, 0x05, 0x00, 0x08, 1, 2, 3 } },
		{ "IPv6 Address with Length 16", sctpItemChecks::ParserOf<IPv6AddressParameter>(), { 0x00, 0x06, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
		{ "Cookie Preservative with Length 12", sctpItemChecks::ParserOf<CookiePreservativeParameter>(), { 0x00, 0x09, 0x00, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8 } },
		{ "Supported Address Types with an odd Length", sctpItemChecks::ParserOf<SupportedAddressTypesParameter>(), { 0x00, 0x0C, 0x00, 0x07, 0, 5, 0, 0 } },
		{ "Forward-TSN-Supported with Length 8", sctpItemChecks::ParserOf<ForwardTsnSupportedParameter>(), { 0xC0, 0x00, 0x00, 0x08, 0, 0, 0, 0 } },
		{ "Supported Extensions cut short", sctpItemChecks::ParserOf<SupportedExtensionsParameter>(), { 0x80, 0x08, 0x00, 0x05, 0x82 } },
		{ "Outgoing SSN Reset Request with Length 15", sctpItemChecks::ParserOf<OutgoingSsnResetRequestParameter>(), { 0x00, 0x0D, 0x00, 0x0F, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 3, 0 } },
		{ "Outgoing SSN Reset Request with Length 12", sctpItemChecks::ParserOf<OutgoingSsnResetRequestParameter>(), { 0x00, 0x0D, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ "Incoming SSN Reset Request with Length 7", sctpItemChecks::ParserOf<IncomingSsnResetRequestParameter>(), { 0x00, 0x0E, 0x00, 0x07, 0, 0, 1, 0 } },
		{ "SSN/TSN Reset Request with Length 12", sctpItemChecks::ParserOf<SsnTsnResetRequestParameter>(), { 0x00, 0x0F, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ "Re-configuration Response with Length 16", sctpItemChecks::ParserOf<ReconfigurationResponseParameter>(), { 0x00, 0x10, 0x00, 0x10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ "Re-configuration Response with Length 24", sctpItemChecks::ParserOf<ReconfigurationResponseParameter>(), { 0x00, 0x10, 0x00, 0x18, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4 } },
		{ "Re-configuration Response with Length 20 cut short", sctpItemChecks::ParserOf<ReconfigurationResponseParameter>(), { 0x00, 0x10, 0x00, 0x14, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2 } },
		{ "Add Outgoing Streams Request with Length 8", sctpItemChecks::ParserOf<AddOutgoingStreamsRequestParameter>(), { 0x00, 0x11, 0x00, 0x08, 0, 0, 0, 1 } },
		{ "Add Incoming Streams Request with Length 16", sctpItemChecks::ParserOf<AddIncomingStreamsRequestParameter>(), { 0x00, 0x12, 0x00, 0x10, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 } },
		{ "Add Incoming Streams Request of the outgoing type", sctpItemChecks::ParserOf<AddIncomingStreamsRequestParameter>(), { 0x00, 0x11, 0x00, 0x0C, 0, 0, 0, 1, 0, 1, 0, 0 } },
		{ "Zero Checksum Acceptable with Length 12", sctpItemChecks::ParserOf<ZeroChecksumAcceptableParameter>(), { 0x80, 0x01, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0 } },
	});
	// clang-format on
}

// Complements the tests that call the Parse() of a class directly. There the caller picks the
// class; here the choice has to follow from the type field of each parameter. A class can thus
// pass its own tests and still fail here, if the code that reads a chunk's parameters does not
// know its type.
SCENARIO("SCTP parameter classes: a chunk hands each type to its class", "[serializable][sctp][parameter]")
{
	// The first argument is the chunk that carries the parameters, the others are the classes
	// expected back. The heartbeat chunk is only a carrier here, also for types that have nothing
	// to do with heartbeats. The classes stand in ascending order of their type, from 1 for
	// Heartbeat Info to 0xC000 for Forward-TSN-Supported, which makes a gap easy to spot.
	sctpItemChecks::RequireChildrenDispatched<
	  HeartbeatRequestChunk,
	  HeartbeatInfoParameter,
	  IPv4AddressParameter,
	  IPv6AddressParameter,
	  StateCookieParameter,
	  UnrecognizedParameterParameter,
	  CookiePreservativeParameter,
	  SupportedAddressTypesParameter,
	  OutgoingSsnResetRequestParameter,
	  IncomingSsnResetRequestParameter,
	  SsnTsnResetRequestParameter,
	  ReconfigurationResponseParameter,
	  AddOutgoingStreamsRequestParameter,
	  AddIncomingStreamsRequestParameter,
	  ZeroChecksumAcceptableParameter,
	  SupportedExtensionsParameter,
	  ForwardTsnSupportedParameter>();
}
