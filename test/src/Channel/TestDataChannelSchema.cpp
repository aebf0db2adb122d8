/*
 * Compares the data-channel part of the control schema with fixed vtable offsets, enum values and
 * union tags. No table is built: the checks are constant expressions, so by default a mismatch
 * stops compilation. Several numbers here adjoin ones pinned in TestControlSchema.cpp, so one
 * schema change can break both files.
 */
#include "FBS/dataConsumer_generated.h"
#include "FBS/dataProducer_generated.h"
#include "FBS/message_generated.h"
#include "FBS/transport_generated.h"
#include <catch2/catch_test_macros.hpp>

// The data-channel tables as hosts write and read them: a field moved or a
// union member inserted in the schema would silently change the wire.
TEST_CASE("Control schema of the data channels", "[channel][schema]")
{
	using FBS::Transport::ConsumeDataRequest;
	using FBS::Transport::ProduceDataRequest;

	// Field index n sits at vtable offset 4 + 2n.
	STATIC_REQUIRE(ProduceDataRequest::VT_DATA_PRODUCER_ID == 4);
	STATIC_REQUIRE(ProduceDataRequest::VT_SCTP_STREAM_PARAMETERS == 8);
	STATIC_REQUIRE(ProduceDataRequest::VT_PAUSED == 14);
	// The same field name sits elsewhere in each table: the data producer id is index 0, at 4,
	// when producing but index 1, at 4 + 2 * 1 = 6, when consuming.
	STATIC_REQUIRE(ConsumeDataRequest::VT_DATA_PRODUCER_ID == 6);
	STATIC_REQUIRE(ConsumeDataRequest::VT_SCTP_STREAM_PARAMETERS == 10);
	STATIC_REQUIRE(ConsumeDataRequest::VT_SUBCHANNELS == 18);
	STATIC_REQUIRE(FBS::Transport::SctpListener::VT_STREAM_ID_TABLE == 4);
	STATIC_REQUIRE(FBS::Common::Uint16String::VT_VALUE == 6);
	STATIC_REQUIRE(FBS::SctpParameters::SctpStreamParameters::VT_MAXRETRANSMITS == 10);

	STATIC_REQUIRE(FBS::DataProducer::SendNotification::VT_DATA == 6);
	STATIC_REQUIRE(FBS::DataProducer::SendNotification::VT_IGNORED_SUBCHANNEL == 12);
	STATIC_REQUIRE(FBS::DataProducer::DumpResponse::VT_PAUSED == 14);
	STATIC_REQUIRE(FBS::DataProducer::GetStatsResponse::VT_BUFFERED_AMOUNT == 14);

	STATIC_REQUIRE(FBS::DataConsumer::DumpResponse::VT_BUFFERED_AMOUNT == 16);
	STATIC_REQUIRE(FBS::DataConsumer::DumpResponse::VT_SUBCHANNELS == 24);
	STATIC_REQUIRE(FBS::DataConsumer::GetStatsResponse::VT_BYTES_SENT == 12);
	STATIC_REQUIRE(FBS::DataConsumer::SendRequest::VT_DATA == 6);
	STATIC_REQUIRE(FBS::DataConsumer::MessageNotification::VT_DATA == 6);

	STATIC_REQUIRE(static_cast<int>(FBS::DataProducer::Type::SCTP) == 0);
	STATIC_REQUIRE(static_cast<int>(FBS::DataProducer::Type::DIRECT) == 1);

	using RqB = FBS::Request::Body;
	// This tag comes directly before Transport_ConsumeDataRequest, pinned as 20 in
	// TestControlSchema.cpp, so nothing fits between them without renumbering.
	STATIC_REQUIRE(static_cast<int>(RqB::Transport_ProduceDataRequest) == 19);
	STATIC_REQUIRE(static_cast<int>(RqB::DataConsumer_SetBufferedAmountLowThresholdRequest) == 33);
	STATIC_REQUIRE(static_cast<int>(RqB::DataConsumer_RemoveSubchannelRequest) == 37);

	using RsB = FBS::Response::Body;
	STATIC_REQUIRE(static_cast<int>(RsB::DataProducer_DumpResponse) == 25);
	STATIC_REQUIRE(static_cast<int>(RsB::DataConsumer_SendResponse) == 30);
	// Also the value of MAX for this union, so it is the last response body.
	STATIC_REQUIRE(static_cast<int>(RsB::DataConsumer_RemoveSubchannelResponse) == 33);

	using NB = FBS::Notification::Body;
	STATIC_REQUIRE(static_cast<int>(NB::DataProducer_SendNotification) == 5);
	STATIC_REQUIRE(static_cast<int>(NB::DataConsumer_MessageNotification) == 20);
	STATIC_REQUIRE(static_cast<int>(NB::DataConsumer_BufferedAmountLowNotification) == 21);

	using E = FBS::Notification::Event;
	// Event numbers and body tags are separate numberings: this event is 24 while its body,
	// DataConsumer_BufferedAmountLowNotification, is tag 21.
	STATIC_REQUIRE(static_cast<int>(E::DATACONSUMER_BUFFERED_AMOUNT_LOW) == 24);
	STATIC_REQUIRE(static_cast<int>(E::DATACONSUMER_DATAPRODUCER_CLOSE) == 28);

	using M = FBS::Request::Method;
	// The data methods 50 to 63 lie between CONSUMER_ENABLE_TRACE_EVENT, 49, and
	// RTPOBSERVER_PAUSE, 64.
	STATIC_REQUIRE(static_cast<int>(M::DATAPRODUCER_DUMP) == 50);
	STATIC_REQUIRE(static_cast<int>(M::DATACONSUMER_REMOVE_SUBCHANNEL) == 63);
}
