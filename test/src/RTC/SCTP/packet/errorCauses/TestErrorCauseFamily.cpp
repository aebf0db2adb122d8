/*
 * Tests the thirteen error cause classes, codes 1 to 13, as a family from two sides. The first
 * scenario calls each class's own parser with bytes it has to refuse; the second goes through a
 * chunk that carries causes and checks that each code ends up as an object of the right class.
 * Both are needed, since a class can parse well when called directly and still not be the one the
 * chunk picks. A class left out of either list is not covered by that scenario.
 */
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
#include <memory>
#include <vector>

using namespace RTC::SCTP;

// A row holds a label, the parser to call and the bytes. Classes with a fixed size refuse a larger
// Length too: Stale Cookie takes 8, so 12 fails although all 12 bytes are there. Missing Mandatory
// Parameter needs Length 8 + 2 * count: a count of 2 asks for 12, so both 14 and 8 fail. Padding
// has to be present as well: a Length of 10 needs 12 bytes, and the User-Initiated Abort row has
// only 10. The rows of another code have a sound header, so just the code can fail them.
SCENARIO("SCTP error cause classes: refused inputs", "[serializable][sctp][errorcause]")
{
	// Every input is parsed from an exact-size heap copy. Besides the header
	// faults, each class with a length rule of its own gets a sound header
	// (Length within the bytes, padding present) that breaks only that rule.
	// clang-format off
	sctpItemChecks::RequireRefused<ErrorCause>({
		{ "Invalid Stream Identifier with Length 12", sctpItemChecks::ParserOf<InvalidStreamIdentifierErrorCause>(), { 0x00, 0x01, 0x00, 0x0C, 0x30, 0x39, 0, 0, 0, 0, 0, 0 } },
		{ "Invalid Stream Identifier of another code", sctpItemChecks::ParserOf<InvalidStreamIdentifierErrorCause>(), { 0x03, 0xE7, 0x00, 0x08, 0x30, 0x39, 0, 0 } },
		{ "Missing Mandatory Parameter with Length 4", sctpItemChecks::ParserOf<MissingMandatoryParameterErrorCause>(), { 0x00, 0x02, 0x00, 0x04 } },
		{ "Missing Mandatory Parameter counting 2 of 3 types", sctpItemChecks::ParserOf<MissingMandatoryParameterErrorCause>(), { 0x00, 0x02, 0x00, 0x0E, 0, 0, 0, 2, 0, 5, 0, 6, 0, 9, 0, 0 } },
		{ "Missing Mandatory Parameter counting 2 with room for none", sctpItemChecks::ParserOf<MissingMandatoryParameterErrorCause>(), { 0x00, 0x02, 0x00, 0x08, 0, 0, 0, 2, 0, 5, 0, 6 } },
		// Twice 2^31 + 1 wraps to 2 in 32 bits: the one type would match.
		{ "Missing Mandatory Parameter whose doubled count wraps", sctpItemChecks::ParserOf<MissingMandatoryParameterErrorCause>(), { 0x00, 0x02, 0x00, 0x0A, 0x80, 0, 0, 1, 0, 5, 0, 0 } },
		{ "Stale Cookie with Length 12", sctpItemChecks::ParserOf<StaleCookieErrorCause>(), { 0x00, 0x03, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0 } },
		{ "Stale Cookie cut short", sctpItemChecks::ParserOf<StaleCookieErrorCause>(), { 0x00, 0x03, 0x00, 0x08, 0x3A, 0xDE, 0x68 } },
		{ "Out of Resource with Length 8", sctpItemChecks::ParserOf<OutOfResourceErrorCause>(), { 0x00, 0x04, 0x00, 0x08, 0, 0, 0, 0 } },
		{ "Out of Resource header cut short", sctpItemChecks::ParserOf<OutOfResourceErrorCause>(), { 0x00, 0x04, 0x00 } },
		{ "Unresolvable Address with Length 3", sctpItemChecks::ParserOf<UnresolvableAddressErrorCause>(), { 0x00, 0x05, 0x00, 0x03, 0 } },
		{ "Unrecognized Chunk Type without its padding", sctpItemChecks::ParserOf<UnrecognizedChunkTypeErrorCause>(), { 0x00, 0x06, 0x00, 0x05, 0x0C } },
		{ "Invalid Mandatory Parameter with Length 8", sctpItemChecks::ParserOf<InvalidMandatoryParameterErrorCause>(), { 0x00, 0x07, 0x00, 0x08, 0, 0, 0, 0 } },
		{ "Unrecognized Parameters of another code", sctpItemChecks::ParserOf<UnrecognizedParametersErrorCause>(), { 0x00, 0x06, 0x00, 0x04 } },
		{ "No User Data with Length 12", sctpItemChecks::ParserOf<NoUserDataErrorCause>(), { 0x00, 0x09, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0 } },
		{ "Cookie Received While Shutting Down with Length 8", sctpItemChecks::ParserOf<CookieReceivedWhileShuttingDownErrorCause>(), { 0x00, 0x0A, 0x00, 0x08, 0, 0, 0, 0 } },
		{ "Restart with New Addresses cut short", sctpItemChecks::ParserOf<RestartOfAnAssociationWithNewAddressesErrorCause>(), { 0x00, 0x0B, 0x00, 0x0C, 0, 5, 0, 8 } },
		{ "User-Initiated Abort without its padding", sctpItemChecks::ParserOf<UserInitiatedAbortErrorCause>(), { 0x00, 0x0C, 0x00, 0x0A, 'I', ' ', 'D', 'I', 'E', '!' } },
		{ "Protocol Violation of another code", sctpItemChecks::ParserOf<ProtocolViolationErrorCause>(), { 0x00, 0x0E, 0x00, 0x04 } },
	});
	// clang-format on
}

// Here the class is chosen at run time from the code in the bytes, whereas the rows above name the
// class themselves. An abort serves as the parent because it is a chunk that carries error causes.
SCENARIO("SCTP error cause classes: a chunk hands each code to its class", "[serializable][sctp][errorcause]")
{
	// The first type is the parent chunk and the others are the causes, listed in the order of
	// their codes, 1 to 13, which makes a gap easy to spot.
	sctpItemChecks::RequireChildrenDispatched<
	  AbortAssociationChunk,
	  InvalidStreamIdentifierErrorCause,
	  MissingMandatoryParameterErrorCause,
	  StaleCookieErrorCause,
	  OutOfResourceErrorCause,
	  UnresolvableAddressErrorCause,
	  UnrecognizedChunkTypeErrorCause,
	  InvalidMandatoryParameterErrorCause,
	  UnrecognizedParametersErrorCause,
	  NoUserDataErrorCause,
	  CookieReceivedWhileShuttingDownErrorCause,
	  RestartOfAnAssociationWithNewAddressesErrorCause,
	  UserInitiatedAbortErrorCause,
	  ProtocolViolationErrorCause>();
}
