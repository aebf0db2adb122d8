/*
 * Pins the binary form of the FlatBuffers control messages. The first two test cases compare
 * vtable offsets, enum values and union tags with fixed numbers through STATIC_REQUIRE, which by
 * default fails the build and not the run. The third builds trace and dump tables, has root()
 * finish and verify the buffer, then reads them back. There asTable() shows whether a field was
 * really stored, which a plain scalar accessor hides by returning the default.
 */
#include "FBS/consumer_generated.h"
#include "FBS/message_generated.h"
#include "FBS/producer_generated.h"
#include "FBS/transport_generated.h"
#include <catch2/catch_test_macros.hpp>
#include <flatbuffers/flatbuffers.h>
#include <string>
#include <vector>

namespace
{
	// Generated tables derive privately from flatbuffers::Table, so an ordinary upcast does not
	// compile. The cast gives the tests CheckField(), which looks the field up in the vtable.
	template<class T>
	const flatbuffers::Table* asTable(const T* table)
	{
		return reinterpret_cast<const flatbuffers::Table*>(table);
	}

	// Finishes the builder and returns the root table of type T.
	template<class T>
	const T* root(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<T> offset)
	{
		builder.Finish(offset);

		flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());

		// GetRoot() only follows the root offset and checks nothing, so bounds and nested offsets
		// are verified first. The nullptr means that no file identifier is expected.
		REQUIRE(verifier.VerifyBuffer<T>(nullptr));

		// The result points into memory owned by the builder, which must outlive it and not be
		// cleared while the table is read.
		return flatbuffers::GetRoot<T>(builder.GetBufferPointer());
	}
} // namespace

TEST_CASE("Control schema wire positions", "[channel][schema]")
{
	// Field index n sits at vtable offset 4 + 2n; a union takes two indexes.
	STATIC_REQUIRE(FBS::Message::Message::VT_DATA_TYPE == 4);
	STATIC_REQUIRE(FBS::Message::Message::VT_DATA == 6);

	STATIC_REQUIRE(FBS::Request::Request::VT_ID == 4);
	STATIC_REQUIRE(FBS::Request::Request::VT_METHOD == 6);
	STATIC_REQUIRE(FBS::Request::Request::VT_HANDLER_ID == 8);
	// The union tag is index 3 and its value index 4: 4 + 2 * 3 = 10 and 4 + 2 * 4 = 12. A field
	// inserted ahead of the body would move both.
	STATIC_REQUIRE(FBS::Request::Request::VT_BODY_TYPE == 10);
	STATIC_REQUIRE(FBS::Request::Request::VT_BODY == 12);

	STATIC_REQUIRE(FBS::Response::Response::VT_ID == 4);
	STATIC_REQUIRE(FBS::Response::Response::VT_ACCEPTED == 6);
	STATIC_REQUIRE(FBS::Response::Response::VT_BODY_TYPE == 8);
	STATIC_REQUIRE(FBS::Response::Response::VT_BODY == 10);
	STATIC_REQUIRE(FBS::Response::Response::VT_ERROR == 12);
	STATIC_REQUIRE(FBS::Response::Response::VT_REASON == 14);

	STATIC_REQUIRE(FBS::Notification::Notification::VT_HANDLER_ID == 4);
	STATIC_REQUIRE(FBS::Notification::Notification::VT_EVENT == 6);
	STATIC_REQUIRE(FBS::Notification::Notification::VT_BODY_TYPE == 8);
	STATIC_REQUIRE(FBS::Notification::Notification::VT_BODY == 10);

	STATIC_REQUIRE(FBS::Log::Log::VT_DATA == 4);

	STATIC_REQUIRE(FBS::Worker::ChannelMessageHandlers::VT_CHANNELREQUESTHANDLERS == 4);
	STATIC_REQUIRE(FBS::Worker::ChannelMessageHandlers::VT_CHANNELNOTIFICATIONHANDLERS == 6);
	STATIC_REQUIRE(FBS::Worker::UpdateSettingsRequest::VT_LOGLEVEL == 4);
	STATIC_REQUIRE(FBS::Worker::UpdateSettingsRequest::VT_LOGTAGS == 6);

	STATIC_REQUIRE(FBS::Producer::TraceNotification::VT_TYPE == 4);
	STATIC_REQUIRE(FBS::Producer::TraceNotification::VT_TIMESTAMP == 6);
	STATIC_REQUIRE(FBS::Producer::TraceNotification::VT_DIRECTION == 8);
	STATIC_REQUIRE(FBS::Producer::TraceNotification::VT_INFO_TYPE == 10);
	STATIC_REQUIRE(FBS::Producer::TraceNotification::VT_INFO == 12);
	STATIC_REQUIRE(FBS::Consumer::TraceNotification::VT_INFO == 12);
	STATIC_REQUIRE(FBS::Producer::SrTraceInfo::VT_OCTETCOUNT == 14);

	// Offsets follow the argument order of CreateDumpDirect() used below: direct is index 1, at 6,
	// and the trace event types come last, index 16, at 4 + 2 * 16 = 36.
	STATIC_REQUIRE(FBS::Transport::Dump::VT_DIRECT == 6);
	STATIC_REQUIRE(FBS::Transport::Dump::VT_RTPLISTENER == 22);
	STATIC_REQUIRE(FBS::Transport::Dump::VT_SCTPPARAMETERS == 28);
	STATIC_REQUIRE(FBS::Transport::Dump::VT_SCTPSTATE == 30);
	STATIC_REQUIRE(FBS::Transport::Dump::VT_TRACEEVENTTYPES == 36);

	STATIC_REQUIRE(FBS::Common::Uint32String::VT_VALUE == 6);
}

TEST_CASE("Control schema numbers", "[channel][schema]")
{
	using M = FBS::Request::Method;
	using E = FBS::Notification::Event;

	// Only some values are pinned, but a method inserted ahead of one of them shifts it and those
	// after it.
	STATIC_REQUIRE(static_cast<int>(M::WORKER_CLOSE_ROUTER) == 6);
	STATIC_REQUIRE(static_cast<int>(M::WEBRTCSERVER_DUMP) == 7);
	STATIC_REQUIRE(static_cast<int>(M::ROUTER_CLOSE_RTPOBSERVER) == 17);
	STATIC_REQUIRE(static_cast<int>(M::TRANSPORT_CONNECT) == 20);
	STATIC_REQUIRE(static_cast<int>(M::TRANSPORT_RESTART_ICE) == 24);
	STATIC_REQUIRE(static_cast<int>(M::TRANSPORT_CLOSE_DATACONSUMER) == 33);
	STATIC_REQUIRE(static_cast<int>(M::WEBRTCTRANSPORT_CONNECT) == 36);
	STATIC_REQUIRE(static_cast<int>(M::CONSUMER_ENABLE_TRACE_EVENT) == 49);
	STATIC_REQUIRE(static_cast<int>(M::DATACONSUMER_SEND) == 60);
	STATIC_REQUIRE(static_cast<int>(M::RTPOBSERVER_PAUSE) == 64);
	// MAX equals the last enumerator, so even a method appended at the end, which moves no other
	// number, requires an update here.
	STATIC_REQUIRE(static_cast<int>(M::MAX) == 67);

	STATIC_REQUIRE(static_cast<int>(E::DATAPRODUCER_SEND) == 3);
	STATIC_REQUIRE(static_cast<int>(E::WORKER_RUNNING) == 4);
	STATIC_REQUIRE(static_cast<int>(E::WEBRTCTRANSPORT_DTLS_STATE_CHANGE) == 10);
	STATIC_REQUIRE(static_cast<int>(E::CONSUMER_RTP) == 21);
	STATIC_REQUIRE(static_cast<int>(E::DATACONSUMER_MESSAGE) == 29);
	STATIC_REQUIRE(static_cast<int>(E::MAX) == 32);

	using RqB = FBS::Request::Body;
	// FlatBuffers reserves tag 0 of a union for NONE, so the first real member is 1.
	STATIC_REQUIRE(static_cast<int>(RqB::Worker_UpdateSettingsRequest) == 1);
	STATIC_REQUIRE(static_cast<int>(RqB::Router_CreateWebRtcTransportRequest) == 6);
	STATIC_REQUIRE(static_cast<int>(RqB::Transport_ProduceRequest) == 17);
	STATIC_REQUIRE(static_cast<int>(RqB::Transport_ConsumeDataRequest) == 20);
	STATIC_REQUIRE(static_cast<int>(RqB::WebRtcTransport_ConnectRequest) == 28);
	STATIC_REQUIRE(static_cast<int>(RqB::MAX) == 39);

	using RsB = FBS::Response::Body;
	// Each union numbers its members on its own: tag 1 is Worker_DumpResponse here but
	// Worker_UpdateSettingsRequest in the request body, so a tag means nothing without its union.
	STATIC_REQUIRE(static_cast<int>(RsB::Worker_DumpResponse) == 1);
	STATIC_REQUIRE(static_cast<int>(RsB::PlainTransport_DumpResponse) == 9);
	STATIC_REQUIRE(static_cast<int>(RsB::WebRtcTransport_DumpResponse) == 17);
	STATIC_REQUIRE(static_cast<int>(RsB::Consumer_SetPreferredLayersResponse) == 23);
	STATIC_REQUIRE(static_cast<int>(RsB::DataConsumer_GetBufferedAmountResponse) == 27);
	STATIC_REQUIRE(static_cast<int>(RsB::MAX) == 33);

	using NB = FBS::Notification::Body;
	STATIC_REQUIRE(static_cast<int>(NB::Transport_SctpStateChangeNotification) == 2);
	STATIC_REQUIRE(static_cast<int>(NB::Producer_SendNotification) == 4);
	STATIC_REQUIRE(static_cast<int>(NB::WebRtcTransport_DtlsStateChangeNotification) == 9);
	STATIC_REQUIRE(static_cast<int>(NB::Producer_TraceNotification) == 14);
	STATIC_REQUIRE(static_cast<int>(NB::Consumer_TraceNotification) == 19);
	STATIC_REQUIRE(static_cast<int>(NB::MAX) == 23);

	STATIC_REQUIRE(static_cast<int>(FBS::Message::Body::Log) == 4);
	STATIC_REQUIRE(static_cast<int>(FBS::Producer::TraceInfo::SrTraceInfo) == 5);
	STATIC_REQUIRE(static_cast<int>(FBS::Consumer::TraceInfo::RtpTraceInfo) == 4);
}

TEST_CASE("Schema builders of component bodies", "[channel][schema]")
{
	// Catch2 runs the test case from the top for each section, so each one gets an empty builder.
	// A finished builder cannot take a second root until it is cleared.
	flatbuffers::FlatBufferBuilder builder;

	SECTION("a trace with default values writes none of them")
	{
		// A producer's key frame, received (both enum values 0), at time 0.
		const auto* trace = root(
		  builder,
		  FBS::Producer::CreateTraceNotification(
		    builder,
		    FBS::Producer::TraceEventType::KEYFRAME,
		    0,
		    FBS::Common::TraceDirection::IN,
		    FBS::Producer::TraceInfo::NONE,
		    0));

		// By default the builder leaves out a scalar equal to its schema default, and a null
		// offset, so the vtable holds no entry for these fields. The accessors below still return
		// KEYFRAME and 0.
		for (auto field : { FBS::Producer::TraceNotification::VT_TYPE,
		                    FBS::Producer::TraceNotification::VT_TIMESTAMP,
		                    FBS::Producer::TraceNotification::VT_DIRECTION,
		                    FBS::Producer::TraceNotification::VT_INFO_TYPE,
		                    FBS::Producer::TraceNotification::VT_INFO })
		{
			REQUIRE_FALSE(asTable(trace)->CheckField(field));
		}

		REQUIRE(trace->type() == FBS::Producer::TraceEventType::KEYFRAME);
		REQUIRE(trace->timestamp() == 0u);
	}

	SECTION("a consumer trace with its info")
	{
		// The info table is completed before the trace because FlatBuffers tables cannot be nested
		// while being built. Union() drops its type, so the PliTraceInfo tag passed below must
		// match it.
		auto info = FBS::Consumer::CreatePliTraceInfo(builder, 1234);
		const auto* trace = root(
		  builder,
		  FBS::Consumer::CreateTraceNotification(
		    builder,
		    FBS::Consumer::TraceEventType::PLI,
		    5000,
		    FBS::Common::TraceDirection::IN,
		    FBS::Consumer::TraceInfo::PliTraceInfo,
		    info.Union()));

		REQUIRE(trace->type() == FBS::Consumer::TraceEventType::PLI);
		REQUIRE(trace->timestamp() == 5000u);
		// IN is 0, the default, so it is left out even though it was passed explicitly.
		REQUIRE_FALSE(asTable(trace)->CheckField(FBS::Consumer::TraceNotification::VT_DIRECTION));
		REQUIRE(trace->info_as_PliTraceInfo()->ssrc() == 1234u);
		// The typed accessor compares the stored tag first and gives nullptr for another member,
		// instead of reading the PLI table as a FIR one.
		REQUIRE(trace->info_as_FirTraceInfo() == nullptr);
	}

	SECTION("transport dump: null and empty lists, optional SCTP state, zero limits")
	{
		// A pointer to an empty vector writes a list of length 0, while nullptr leaves the field
		// out. The checks on producerIds() and consumerIds() tell the two apart.
		std::vector<flatbuffers::Offset<flatbuffers::String>> noProducers;
		std::vector<flatbuffers::Offset<FBS::Common::Uint32String>> ssrcs{
			FBS::Common::CreateUint32StringDirect(builder, 1111, "consumer-1")
		};
		std::vector<FBS::Transport::TraceEventType> traces{ FBS::Transport::TraceEventType::PROBATION,
			                                                   FBS::Transport::TraceEventType::BWE };

		// The values are positional and many are plain zeros, so a misplaced one may still
		// compile. For example, 262144 is index 11 and must come back as maxReceiveMessageSize.
		const auto* dump = root(
		  builder,
		  FBS::Transport::CreateDumpDirect(
		    builder,
		    "transport-1",
		    true,
		    &noProducers,
		    nullptr,
		    &ssrcs,
		    nullptr,
		    nullptr,
		    nullptr,
		    0,
		    0,
		    0,
		    262144,
		    0,
		    FBS::SctpAssociation::SctpState::NEW,
		    0,
		    0,
		    &traces));

		REQUIRE(dump->id()->str() == "transport-1");
		REQUIRE(dump->direct());
		REQUIRE(dump->producerIds());
		REQUIRE(dump->producerIds()->size() == 0u);
		REQUIRE(dump->consumerIds() == nullptr);
		REQUIRE(dump->mapSsrcConsumerId()->Get(0)->key() == 1111u);
		REQUIRE(dump->mapSsrcConsumerId()->Get(0)->value()->str() == "consumer-1");
		REQUIRE_FALSE(asTable(dump)->CheckField(FBS::Transport::Dump::VT_MAXSENDMESSAGESIZE));
		REQUIRE(dump->maxReceiveMessageSize() == 262144u);
		// A NEW state (0) is still written: the field tells that an SCTP
		// association exists.
		REQUIRE(asTable(dump)->CheckField(FBS::Transport::Dump::VT_SCTPSTATE));
		// The accessor returns an optional, which equals NEW only when it holds a value, so an
		// absent field would fail here.
		REQUIRE(dump->sctpState() == FBS::SctpAssociation::SctpState::NEW);
		REQUIRE(dump->traceEventTypes()->size() == 2u);
		REQUIRE(dump->traceEventTypes()->Get(1) == FBS::Transport::TraceEventType::BWE);
	}

	SECTION("transport dump without SCTP association")
	{
		// Arguments left out take their defaults: null lists, false for direct and an empty
		// optional for the state, which a reader can tell from NEW.
		const auto* dump = root(builder, FBS::Transport::CreateDumpDirect(builder, "t"));

		REQUIRE_FALSE(asTable(dump)->CheckField(FBS::Transport::Dump::VT_SCTPSTATE));
		REQUIRE_FALSE(dump->sctpState().has_value());
		REQUIRE_FALSE(asTable(dump)->CheckField(FBS::Transport::Dump::VT_DIRECT));
		REQUIRE(dump->producerIds() == nullptr);
	}
}
