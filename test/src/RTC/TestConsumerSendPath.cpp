/*
 * Feeds producer packets and RTCP into a consumer and checks what comes out: which packets are
 * sent or retransmitted, how they are numbered, which key frames are asked for and what bitrate is
 * wanted. Setup::Send pushes one packet through, the listener records the result, and RelativeSeqs
 * and Timestamps turn that record into lists to compare. Several tests use the input sequence
 * number as the timestamp too, because output packets are renumbered and the timestamp still tells
 * which input they came from. Nothing is sent before TransportConnected, and video output starts
 * with a key frame, which is why many tests open with these two steps.
 */
#include "RTC/Consumer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using namespace prodconsTest;

using Bytes = std::vector<uint8_t>;

namespace
{
	// Stays at one value, so the packets of a test arrive at the same instant. The report test
	// passes later times as arguments instead of moving the clock.
	uint64_t nowMs{ 1000000u };

	// A consumer fed by one producer stream, as the router sets it up.
	struct Setup
	{
		// The order matters: the score list is complete and handed over before the streams are
		// announced. The consumer is the last member, so it is created after the listener it
		// points to and destroyed before the listener, the scores and the streams.
		Setup(TestShared* shared, const ConsumeSpec& spec)
		  : shared(shared), consumer(CreateConsumer(shared, &this->listener, spec))
		{
			const bool video = spec.kind == FBS::RtpParameters::MediaKind::VIDEO;

			for (const auto& encoding : spec.consumableRtpEncodings)
			{
				this->producerStreams.push_back(
				  CreateProducerStream(shared, &this->rtpStreamRecvListener, encoding.ssrc, video));
				this->scores.push_back(10u);
			}

			this->consumer->ProducerRtpStreamScores(&this->scores);

			for (size_t i{ 0u }; i < this->producerStreams.size(); ++i)
			{
				this->consumer->ProducerNewRtpStream(
				  this->producerStreams[i].get(), spec.consumableRtpEncodings[i].ssrc);
			}
		}

		// Sends a producer packet (as the router does, with a shared packet of
		// its own) and checks that the consumer left it as it was.
		void Send(const PacketSpec& spec)
		{
			TestPacket packet(spec);
			RTC::RTP::SharedPacket sharedPacket;

			// What the producer's receive stream does: the codec handler tells
			// key frames.
			if (spec.payloadType == 101)
			{
				// 101 is the payload type of the video packets in these tests; audio ones use 100
				// and have no key frames to tell.
				RTC::RTP::Codecs::VP8::ProcessRtpPacket(packet.Get());
			}

			// The output carries the consumer's own SSRC and numbering, but the packet belongs to
			// the caller. The checks below therefore want the four header fields back at their
			// input values after the call.
			this->consumer->SendRtpPacket(packet.Get(), sharedPacket);

			REQUIRE(packet->GetSsrc() == spec.ssrc);
			REQUIRE(packet->GetSequenceNumber() == spec.seq);
			REQUIRE(packet->GetTimestamp() == spec.timestamp);
			REQUIRE(packet->HasMarker() == spec.marker);
		}

		TestShared* shared;
		ConsumerListener listener;
		RtpStreamRecvListener rtpStreamRecvListener;
		std::vector<uint8_t> scores;
		std::vector<std::unique_ptr<RTC::RTP::RtpStreamRecv>> producerStreams;
		std::unique_ptr<RTC::Consumer> consumer;
	};

	// Output sequence numbers relative to the first one sent.
	std::vector<int32_t> RelativeSeqs(const std::vector<ConsumerListener::SentPacket>& sent)
	{
		std::vector<int32_t> seqs;

		for (const auto& packet : sent)
		{
			// The cast keeps the difference modulo 65536, so a wrap in the output does no harm: 2
			// after a first number of 65535 gives 3. A packet numbered just before the first would
			// give 65535 and not -1. front() is reached only when there is at least one packet.
			seqs.push_back(static_cast<uint16_t>(packet.seq - sent.front().seq));
		}

		return seqs;
	}

	std::vector<uint32_t> Timestamps(const std::vector<ConsumerListener::SentPacket>& sent)
	{
		std::vector<uint32_t> timestamps;

		for (const auto& packet : sent)
		{
			timestamps.push_back(packet.timestamp);
		}

		return timestamps;
	}
} // namespace

TEST_CASE("Consumer output numbering", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	enum class Kind
	{
		// Supported payload type with payload.
		MEDIA,
		// Supported payload type, no payload: dropped by the manager.
		EMPTY,
		// A payload type the consumer does not have.
		OTHER_PT,
		// The producer pauses or resumes.
		PRODUCER_PAUSE,
		PRODUCER_RESUME
	};

	struct Step
	{
		// Not used by the pause and resume steps, which write 0.
		uint16_t seq;
		Kind kind;
	};

	struct Row
	{
		const char* name;
		std::vector<Step> steps;
		// Places relative to the first packet sent, in send order. A dropped input takes no
		// number: 1, an empty 2 and then 3 give 0, 1. A missing input keeps its place: in the
		// order 1, 3, 2 the packet 3 goes out as place 2, which leaves 1 free for the late packet.
		std::vector<int32_t> expected;
	};

	// clang-format off
	std::vector<Row> rows =
	{
		{ "consecutive packets",                   { { 1, Kind::MEDIA }, { 2, Kind::MEDIA }, { 3, Kind::MEDIA } },                      { 0, 1, 2 } },
		{ "a packet after a dropped one",          { { 1, Kind::MEDIA }, { 2, Kind::EMPTY }, { 3, Kind::MEDIA } },                      { 0, 1 }    },
		{ "a packet after an unsupported one",     { { 1, Kind::MEDIA }, { 2, Kind::OTHER_PT }, { 3, Kind::MEDIA } },                   { 0, 1 }    },
		{ "reordered packets keep their place",    { { 1, Kind::MEDIA }, { 3, Kind::MEDIA }, { 2, Kind::MEDIA } },                      { 0, 2, 1 } },
		{ "a given-up number is not sent later",   { { 1, Kind::MEDIA }, { 2, Kind::EMPTY }, { 2, Kind::MEDIA }, { 3, Kind::MEDIA } },  { 0, 1 }    },
		{ "across a wrap of the input",            { { 65534, Kind::MEDIA }, { 65535, Kind::EMPTY }, { 0, Kind::MEDIA }, { 1, Kind::MEDIA } }, { 0, 1, 2 } },
		{
			"packets while the producer is paused leave no gap",
			{ { 1, Kind::MEDIA }, { 0, Kind::PRODUCER_PAUSE }, { 2, Kind::MEDIA }, { 3, Kind::MEDIA }, { 0, Kind::PRODUCER_RESUME }, { 4, Kind::MEDIA } },
			{ 0, 1 }
		},
	};
	// clang-format on

	for (const auto& row : rows)
	{
		INFO(row.name);

		// A new consumer per row, as the numbering must not carry over. The loop stands outside
		// the sections, so Catch2 goes through the rows again for each section below.
		Setup setup(&shared, AudioConsumeSpec());

		setup.consumer->TransportConnected();

		for (const auto& step : row.steps)
		{
			switch (step.kind)
			{
				case Kind::MEDIA:
					setup.Send({ 9991, 100, step.seq, step.seq * 960u });
					break;
				case Kind::EMPTY:
					// The last {} is an empty payload; the MEDIA step leaves that argument out and
					// gets the default one.
					setup.Send({ 9991, 100, step.seq, step.seq * 960u, false, {}, false, {} });
					break;
				case Kind::OTHER_PT:
					setup.Send({ 9991, 102, step.seq, step.seq * 960u });
					break;
				case Kind::PRODUCER_PAUSE:
					// Packets that arrive during the pause use up no number: 2 and 3 are not sent,
					// and 4 directly follows 1 as place 1.
					setup.consumer->ProducerPaused();
					break;
				case Kind::PRODUCER_RESUME:
					setup.consumer->ProducerResumed();
					break;
			}
		}

		REQUIRE(RelativeSeqs(setup.listener.sent) == row.expected);

		for (const auto& packet : setup.listener.sent)
		{
			REQUIRE(packet.ssrc == 5555);
		}
	}

	SECTION("the first output number lies in 1000 to 32767")
	{
		// Twenty consumers, since a single start number would say little about a range. The input
		// number 40000 lies outside it, so a consumer that passed the number through would fail.
		for (int i{ 0 }; i < 20; ++i)
		{
			Setup setup(&shared, AudioConsumeSpec());

			setup.consumer->TransportConnected();
			setup.Send({ 9991, 100, 40000, 0 });

			REQUIRE(setup.listener.sent.size() == 1);
			REQUIRE(setup.listener.sent[0].seq >= 1000);
			REQUIRE(setup.listener.sent[0].seq <= 32767);
		}
	}

	SECTION("nothing is sent before the transport connects")
	{
		Setup setup(&shared, AudioConsumeSpec());

		setup.Send({ 9991, 100, 1, 0 });

		REQUIRE(setup.listener.sent.empty());
	}
}

TEST_CASE("Consumer key-frame sync and buffered packets", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	struct Step
	{
		uint16_t seq;
		bool keyFrame;
	};

	struct Row
	{
		const char* name;
		std::vector<Step> steps;
		// Producer sequence numbers (carried as timestamps) in send order.
		std::vector<uint32_t> expected;
	};

	// clang-format off
	std::vector<Row> rows =
	{
		{
			"delta frames wait for a key frame; older ones are not sent after it",
			{ { 1, false }, { 2, false }, { 3, true }, { 4, false } },
			{ 3, 4 }
		},
		{
			"buffered packets newer than the key frame follow it in order",
			{ { 6, false }, { 5, false }, { 2, false }, { 4, true }, { 7, false } },
			{ 4, 5, 6, 7 }
		},
		{
			"and across a wrap of the sequence number",
			{ { 65535, false }, { 1, false }, { 0, false }, { 65530, false }, { 65534, true } },
			{ 65534, 65535, 0, 1 }
		},
	};
	// clang-format on

	for (const auto& row : rows)
	{
		INFO(row.name);

		// In the second row, 6, 5 and 2 are held while the stream waits for a key frame. Key frame
		// 4 is sent, then the held packets newer than it in sequence order, 5 and 6, while 2 is
		// older and is dropped. 7 then goes straight out.
		Setup setup(&shared, VideoConsumeSpec());

		setup.consumer->TransportConnected();

		for (const auto& step : row.steps)
		{
			setup.Send({ 9992, 101, step.seq, step.seq, false, {}, false, Vp8Payload(step.keyFrame) });
		}

		// The third row needs a comparison that respects the 16-bit wrap: seen from key frame
		// 65534, the numbers 65535, 0 and 1 are newer and 65530 is older.
		REQUIRE(Timestamps(setup.listener.sent) == row.expected);

		// The output must have no gaps whatever was held or dropped, so the expected places are 0
		// up to the packet count minus one.
		std::vector<int32_t> consecutive;

		for (size_t i{ 0u }; i < row.expected.size(); ++i)
		{
			consecutive.push_back(static_cast<int32_t>(i));
		}

		REQUIRE(RelativeSeqs(setup.listener.sent) == consecutive);
	}

	SECTION("a pause empties the buffer: nothing held is sent after the key frame")
	{
		Setup setup(&shared, VideoConsumeSpec());

		setup.consumer->TransportConnected();
		setup.Send({ 9992, 101, 2, 2, false, {}, false, Vp8Payload(false) });
		setup.consumer->ProducerPaused();
		setup.consumer->ProducerResumed();
		// This key frame is numbered before the held delta frame 2. Had the buffer survived the
		// pause, 2 would count as newer and follow it into the output.
		setup.Send({ 9992, 101, 1, 1, false, {}, false, Vp8Payload(true) });

		REQUIRE(Timestamps(setup.listener.sent) == std::vector<uint32_t>{ 1 });
	}

	SECTION("a disconnection empties the buffer too, and a reconnection asks for a key frame")
	{
		Setup setup(&shared, VideoConsumeSpec());

		setup.consumer->TransportConnected();
		setup.Send({ 9992, 101, 2, 2, false, {}, false, Vp8Payload(false) });
		setup.consumer->TransportDisconnected();

		REQUIRE(!setup.consumer->IsActive());

		// A key frame that arrives while disconnected is lost and does not count as the start of
		// the output; the reconnection has to ask for another.
		setup.Send({ 9992, 101, 3, 3, false, {}, false, Vp8Payload(true) });

		REQUIRE(setup.listener.sent.empty());

		setup.listener.keyFrameRequests.clear();
		setup.consumer->TransportConnected();

		REQUIRE(setup.listener.keyFrameRequests == std::vector<uint32_t>{ 9992 });

		// Numbered before the packets 2 and 3 sent earlier: if either had been kept, it would
		// follow this key frame and show up below.
		setup.Send({ 9992, 101, 1, 1, false, {}, false, Vp8Payload(true) });

		REQUIRE(Timestamps(setup.listener.sent) == std::vector<uint32_t>{ 1 });
	}
}

TEST_CASE("Consumer stream switch", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	Setup setup(&shared, SimulcastConsumeSpec());

	// The preferred (highest) stream becomes the target and is asked for a
	// key frame.
	setup.consumer->TransportConnected();

	// 8882 is the last of the three simulcast streams, and the other two are not asked.
	REQUIRE(setup.listener.keyFrameRequests == std::vector<uint32_t>{ 8882 });

	shared.ClearReceived();

	// Packets of other streams are not part of the output; a delta frame of
	// the target waits for its key frame.
	setup.Send({ 8880, 101, 100, 1000, false, {}, false, Vp8Payload(true) });
	setup.Send({ 8882, 101, 200, 2000, false, {}, false, Vp8Payload(false) });

	REQUIRE(setup.listener.sent.empty());

	// The delta frame 200 is older than this key frame, so it is not sent after it and the output
	// holds a single packet.
	setup.Send({ 8882, 101, 201, 2000, false, {}, false, Vp8Payload(true) });

	REQUIRE(setup.listener.sent.size() == 1);
	REQUIRE(setup.listener.sent[0].ssrc == 7777);
	// The current layer follows the key frame that was actually sent, whereas the target was
	// chosen on connecting.
	REQUIRE(setup.consumer->GetProducerStreamManager()->GetCurrentSpatialLayer() == 2);

	const auto layersChanges = shared.GetNotifications(Event::CONSUMER_LAYERS_CHANGE);

	REQUIRE(!layersChanges.empty());

	// The latest change is the one that must match; the number of changes before it is left open.
	const auto* layers = layersChanges.back()->body_as_Consumer_LayersChangeNotification()->layers();

	REQUIRE(layers != nullptr);
	REQUIRE(layers->spatialLayer() == 2);
	REQUIRE(shared.CountNotifications(Event::CONSUMER_SCORE) >= 1);
	REQUIRE(setup.consumer->GetRtpStreams()[0]->GetScore() == 10);
}

TEST_CASE("Consumer RTCP", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	SECTION("reports leave every interval, from 870 ms on")
	{
		Setup setup(&shared, AudioConsumeSpec());

		setup.consumer->TransportConnected();
		// A stream has to send something before it reports, so without this packet the first row
		// would get no report.
		setup.Send({ 9991, 100, 1, 0 });

		struct Row
		{
			// Milliseconds after nowMs. The rows build on one another and must stay in order: the
			// report at 0 starts the interval, 869 is still too early, 870 brings the next report,
			// and that one starts a new interval, so 871 gets none.
			uint64_t atMs;
			size_t senderReports;
		};

		// clang-format off
		std::vector<Row> rows =
		{
			{ 0,   1 },
			{ 860, 0 },
			{ 869, 0 },
			{ 870, 1 },
			{ 871, 0 },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			INFO("at " << row.atMs << " ms");

			RTC::RTCP::CompoundPacket compound;

			// The result is true even when no report is due; the count below tells whether one was
			// added.
			REQUIRE(setup.consumer->GetRtcp(&compound, nowMs + row.atMs));
			REQUIRE(compound.GetSenderReportCount() == row.senderReports);
		}
	}

	SECTION("a stream that sent nothing reports nothing")
	{
		Setup setup(&shared, AudioConsumeSpec());
		RTC::RTCP::CompoundPacket compound;

		REQUIRE(setup.consumer->GetRtcp(&compound, nowMs));
		REQUIRE(compound.GetSenderReportCount() == 0);
	}

	SECTION("a pipe consumer asked again in the same millisecond reports again, others do not")
	{
		Setup pipe(&shared, PipeConsumeSpec());

		pipe.consumer->TransportConnected();
		pipe.Send({ 8880, 101, 1, 0, false, {}, false, Vp8Payload(true) });
		pipe.Send({ 8881, 101, 1, 0, false, {}, false, Vp8Payload(true) });

		REQUIRE(pipe.listener.sent.size() == 2);
		REQUIRE(pipe.listener.sent[0].ssrc == 7001);
		REQUIRE(pipe.listener.sent[1].ssrc == 7002);

		// Both rounds ask at the same time, and both must bring one report for each of the two
		// send streams.
		for (int i{ 0 }; i < 2; ++i)
		{
			RTC::RTCP::CompoundPacket compound;

			REQUIRE(pipe.consumer->GetRtcp(&compound, nowMs));
			REQUIRE(compound.GetSenderReportCount() == 2);
		}

		// Gives ConsumerId free before the next consumer registers under it; the rest of the pipe
		// scene may stay.
		pipe.consumer.reset();

		Setup simple(&shared, AudioConsumeSpec());

		simple.consumer->TransportConnected();
		simple.Send({ 9991, 100, 1, 0 });

		RTC::RTCP::CompoundPacket first;
		RTC::RTCP::CompoundPacket second;

		REQUIRE(simple.consumer->GetRtcp(&first, nowMs));
		// The first call already reported at this instant, so a simple consumer has nothing due
		// until its interval has passed.
		REQUIRE(simple.consumer->GetRtcp(&second, nowMs));
		REQUIRE(first.GetSenderReportCount() == 1);
		REQUIRE(second.GetSenderReportCount() == 0);
	}
}

TEST_CASE("Consumer NACK and key-frame requests", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	SECTION("a NACK is answered from the send stream, over RTX")
	{
		Setup setup(&shared, VideoConsumeSpec());

		setup.consumer->TransportConnected();

		for (uint16_t seq{ 1 }; seq <= 5; ++seq)
		{
			setup.Send({ 9992, 101, seq, seq * 3000u, false, {}, false, Vp8Payload(seq == 1) });
		}

		REQUIRE(setup.listener.sent.size() == 5);

		// Read from the output because the first number is chosen by the consumer. It is at most
		// 32767, so the small offsets added below cannot wrap.
		const uint16_t firstSeq = setup.listener.sent[0].seq;
		// The feedback names the consumer's media SSRC 6666, not the RTX one. The item added below
		// has firstSeq + 1 as its base, and bit 0 of its mask stands for the number right after
		// the base, firstSeq + 2.
		RTC::RTCP::FeedbackRtpNackPacket nack(0u, 6666u);

		// The second and the third packet.
		nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(static_cast<uint16_t>(firstSeq + 1), 0b1));

		setup.consumer->ReceiveNack(&nack);

		REQUIRE(setup.listener.retransmitted.size() == 2);

		for (size_t i{ 0u }; i < 2u; ++i)
		{
			const auto& packet = setup.listener.retransmitted[i];
			const uint16_t seq = static_cast<uint16_t>(firstSeq + 1 + i);

			REQUIRE(packet.ssrc == 6667);
			// RTX payload: the original sequence number first.
			REQUIRE(packet.payload.size() >= 2);
			// The number is written with its high byte first, hence the shift of byte 0.
			REQUIRE(static_cast<uint16_t>((packet.payload[0] << 8) | packet.payload[1]) == seq);
			// The input timestamps were seq * 3000, so the repeats of inputs 2 and 3 must show
			// 6000 and 9000: RTX changes the SSRC and the payload, not the timestamp.
			REQUIRE(packet.timestamp == (2u + i) * 3000u);
		}

		// Within the round-trip time the same request is not answered again.
		setup.consumer->ReceiveNack(&nack);

		// The clock has not moved since the first answer, so the repeated request falls within the
		// round-trip time.
		REQUIRE(setup.listener.retransmitted.size() == 2);
	}

	SECTION("PLI and FIR: ignored on audio, counted only while paused, passed on while active")
	{
		{
			Setup audio(&shared, AudioConsumeSpec());

			audio.consumer->TransportConnected();
			audio.consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, 5555);

			REQUIRE(audio.listener.keyFrameRequests.empty());
		}

		Setup video(&shared, VideoConsumeSpec());

		// The connection itself asks for one: the output starts with a key frame.
		video.consumer->TransportConnected();

		REQUIRE(video.listener.keyFrameRequests == std::vector<uint32_t>{ 9992 });

		video.consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, 6666);
		video.consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR, 6666);

		// One request from connecting, one from the PLI and one from the FIR. They fall in the
		// same millisecond and still none is merged with another.
		REQUIRE(video.listener.keyFrameRequests == std::vector<uint32_t>{ 9992, 9992, 9992 });

		video.consumer->ProducerPaused();
		video.consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, 6666);

		REQUIRE(video.listener.keyFrameRequests.size() == 3);

		const auto* response = shared.Request(Method::CONSUMER_GET_STATS, ConsumerId);
		const auto* stats    = response->body_as_Consumer_GetStatsResponse()->stats()->Get(0);
		const auto* base     = stats->data_as_SendStats()->base()->data_as_BaseStats();

		// Two PLIs came in, one while active and one during the pause, and both are counted. The
		// request made on connecting is not among them, as the consumer asked for that one itself.
		REQUIRE(base->pliCount() == 2);
		REQUIRE(base->firCount() == 1);
	}

	SECTION("a FIR on a pipe consumer asks for every stream")
	{
		Setup pipe(&shared, PipeConsumeSpec());

		pipe.consumer->TransportConnected();
		pipe.listener.keyFrameRequests.clear();
		// The FIR names 7001, the first of the two send streams, yet both producer streams are
		// asked.
		pipe.consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR, 7001);

		REQUIRE(pipe.listener.keyFrameRequests == std::vector<uint32_t>{ 8880, 8881 });
	}
}

TEST_CASE("Consumer bitrate", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	SECTION("desired bitrate: the larger of what the stream needs and the encoding's maximum")
	{
		auto spec = VideoConsumeSpec();

		// No packet is sent in this section, so what the stream needs does not exceed this maximum
		// and the result is exactly 500000.
		spec.rtpParameters.encodings[0].maxBitrate = 500000;

		Setup setup(&shared, spec);

		setup.consumer->SetExternallyManagedBitrate();

		// Inactive: nothing.
		REQUIRE(setup.consumer->GetDesiredBitrate() == 0);
		REQUIRE(setup.consumer->GetBitratePriority() == 0);

		setup.consumer->TransportConnected();

		REQUIRE(setup.consumer->GetDesiredBitrate() == 500000);
		// Being active is what lifts this from 0 to 1, the priority a consumer starts with.
		REQUIRE(setup.consumer->GetBitratePriority() == 1);

		// Stopping by a pause asks the transport to give it nothing.
		setup.consumer->ProducerPaused();

		REQUIRE(setup.listener.needZeroBitrateCount == 1);
		REQUIRE(setup.consumer->GetDesiredBitrate() == 0);
	}

	SECTION("an audio or pipe consumer takes no part")
	{
		Setup audio(&shared, AudioConsumeSpec());

		// Managed and connected like the video consumer above, so the zeros below come from the
		// kind of consumer and not from inactivity.
		audio.consumer->SetExternallyManagedBitrate();
		audio.consumer->TransportConnected();

		REQUIRE(audio.consumer->GetDesiredBitrate() == 0);
		REQUIRE(audio.consumer->GetBitratePriority() == 0);

		audio.consumer.reset();

		Setup pipe(&shared, PipeConsumeSpec());

		pipe.consumer->SetExternallyManagedBitrate();
		pipe.consumer->TransportConnected();

		REQUIRE(pipe.consumer->GetDesiredBitrate() == 0);
		// Of the 1000000 offered, the pipe takes nothing.
		REQUIRE(pipe.consumer->IncreaseLayer(1000000, false) == 0);
	}
}

TEST_CASE("Consumer never maps a packet older than a sync or switch into the output", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	SECTION("simple: a late packet from before a pause arrives after the resumption's key frame")
	{
		Setup setup(&shared, VideoConsumeSpec());

		setup.consumer->TransportConnected();

		// 10 is the key frame and 11 to 15 are delta frames; they fill the places 0 to 5.
		for (uint16_t seq{ 10u }; seq <= 15u; ++seq)
		{
			setup.Send({ 9992, 101, seq, seq, false, {}, false, Vp8Payload(seq == 10u) });
		}

		setup.consumer->ProducerPaused();
		setup.consumer->ProducerResumed();
		// This key frame takes place 6, right after packet 15 at place 5. That leaves no number
		// between them for packet 16, so sending it later would mean using a number twice or
		// putting it out of order.
		setup.Send({ 9992, 101, 20, 20, false, {}, false, Vp8Payload(true) });
		// 16 was lost upstream and repaired late: its place was before the
		// pause, and the numbers around it went out already.
		setup.Send({ 9992, 101, 16, 16, false, {}, false, Vp8Payload(false) });
		setup.Send({ 9992, 101, 21, 21, false, {}, false, Vp8Payload(false) });

		REQUIRE(Timestamps(setup.listener.sent) == std::vector<uint32_t>{ 10, 11, 12, 13, 14, 15, 20, 21 });
		REQUIRE(RelativeSeqs(setup.listener.sent) == std::vector<int32_t>{ 0, 1, 2, 3, 4, 5, 6, 7 });
	}

	SECTION("simulcast: a repair of the new stream older than the switch, long after it")
	{
		Setup setup(&shared, SimulcastConsumeSpec());

		setup.consumer->TransportConnected();
		setup.Send({ 8882, 101, 1000, 1000, false, {}, false, Vp8Payload(true) });

		// 300 delta frames follow the key frame, 301 packets in all. The distance is the point:
		// the limit set by the switch must still hold long after it.
		for (uint16_t seq{ 1001u }; seq <= 1300u; ++seq)
		{
			setup.Send({ 8882, 101, seq, seq, false, {}, false, Vp8Payload(false) });
		}

		REQUIRE(setup.listener.sent.size() == 301);

		// 999 precedes the switch key frame: 300 packets later it would have
		// taken a number below the first one sent.
		setup.Send({ 8882, 101, 999, 999, false, {}, false, Vp8Payload(false) });

		REQUIRE(setup.listener.sent.size() == 301);
	}
}

TEST_CASE("Consumer sends a switch key frame whole when its later packets came first", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	auto spec = SimulcastConsumeSpec();

	// Starts the consumer on stream 0, so that the later request causes a real switch up to stream
	// 2.
	spec.preferredLayers = { { 0u, 2u } };

	Setup setup(&shared, spec);

	// Capture instants of every stream are known: any may be switched to.
	for (size_t layer{ 0u }; layer < 3u; ++layer)
	{
		// The second argument is 0 for stream 0 and 200000 for stream 2. Timestamp 203000 on
		// stream 2 is thus as far past its value as 3000 is on stream 0, so the frames sent below
		// belong to the same instant.
		setup.producerStreams[layer]->SetCaptureMapping(5000000u, 100000u * static_cast<uint32_t>(layer));
	}

	setup.consumer->TransportConnected();
	setup.Send({ 8880, 101, 500, 3000, false, {}, false, Vp8Payload(true) });
	// With the marker set, the frame of stream 0 is complete. Its two packets take places 0 and 1
	// of the output.
	setup.Send({ 8880, 101, 501, 3000, true, {}, false, Vp8Payload(false) });

	REQUIRE(setup.consumer->GetProducerStreamManager()->GetCurrentSpatialLayer() == 0);

	// Reordered: the end of a key frame of stream 2 arrives first...
	const Bytes continuation{ 0x00, 0x11, 0x22, 0x33 };

	// Stream 2 is neither current nor target yet, so these two cannot be sent. They have to be
	// held all the same, because they belong to the key frame whose first packet, 70, is still to
	// come.
	setup.Send({ 8882, 101, 71, 203000, false, {}, false, continuation });
	setup.Send({ 8882, 101, 72, 203000, true, {}, false, continuation });

	// ...then the target moves to stream 2, then its first packet arrives.
	shared.Request(
	  Method::CONSUMER_SET_PREFERRED_LAYERS,
	  ConsumerId,
	  FBS::Request::Body::Consumer_SetPreferredLayersRequest,
	  [](flatbuffers::FlatBufferBuilder& fbb)
	  {
		  auto layers = FBS::Consumer::CreateConsumerLayers(fbb, 2u, flatbuffers::Optional<uint8_t>(2u));

		  return FBS::Consumer::CreateSetPreferredLayersRequest(fbb, layers).Union();
	  });

	// Confirms the effect of the request, whose reply is not read.
	REQUIRE(setup.consumer->GetProducerStreamManager()->GetTargetLayers().spatial == 2);

	// Completes the switch and releases what was held: 70 goes out as place 2, then 71 and 72 as
	// places 3 and 4, although they arrived before it.
	setup.Send({ 8882, 101, 70, 203000, false, {}, false, Vp8Payload(true) });

	REQUIRE(setup.consumer->GetProducerStreamManager()->GetCurrentSpatialLayer() == 2);
	REQUIRE(setup.listener.sent.size() == 5);
	REQUIRE(RelativeSeqs(setup.listener.sent) == std::vector<int32_t>{ 0, 1, 2, 3, 4 });
	// The differing payloads show that the start of the key frame comes before its continuation,
	// and the marker on the last packet shows that the frame went out to its end.
	REQUIRE(setup.listener.sent[2].payload == Vp8Payload(true));
	REQUIRE(setup.listener.sent[3].payload == continuation);
	REQUIRE(setup.listener.sent[4].marker);
}
