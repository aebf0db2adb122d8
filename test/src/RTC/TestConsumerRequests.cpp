/*
 * Drives a consumer through the channel: requests are sent with TestShared, and the checks read
 * the replies, the emitted notifications, the calls recorded by the listener and the consumer's
 * own getters. Setup builds the usual scene, a consumer with its producer streams, scores and
 * listener, while the free functions after it wrap single requests. The consumers share one id,
 * ConsumerId, so a test keeps just one alive at a time on a TestShared. A new consumer is inactive
 * until TransportConnected is called, and several tests depend on what is done before and after
 * that call.
 */
#include "RTC/Consumer.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace prodconsTest;

using Layers = RTC::ConsumerTypes::VideoLayers;

namespace
{
	// Clock handed to TestShared through a lambda. No test here advances it, so a timestamp in a
	// notification can be compared with it exactly.
	uint64_t nowMs{ 1000000u };

	// A consumer as the transport and the router set it up, with one
	// producer stream per consumable encoding.
	struct Setup
	{
		// The listener's address goes to the consumer during member initialisation, which works
		// because listener is declared, and so constructed, before consumer. The body creates the
		// streams and fills the scores, then hands over the score list, and announces the streams
		// last. For a simple consumer the announcement emits a score notification, and those carry
		// the producer's list, so the list has to be there first.
		Setup(TestShared* shared, const ConsumeSpec& spec)
		  : consumer(CreateConsumer(shared, &this->listener, spec))
		{
			const bool video = spec.kind == FBS::RtpParameters::MediaKind::VIDEO;

			for (const auto& encoding : spec.consumableRtpEncodings)
			{
				this->producerStreams.push_back(
				  CreateProducerStream(shared, &this->rtpStreamRecvListener, encoding.ssrc, video));
				this->scores.push_back(10u);
			}

			this->consumer->ProducerRtpStreamScores(&this->scores);

			// Index i pairs a stream with its encoding. This holds because the first loop pushed
			// one stream per encoding in the same order.
			for (size_t i{ 0u }; i < this->producerStreams.size(); ++i)
			{
				this->consumer->ProducerNewRtpStream(
				  this->producerStreams[i].get(), spec.consumableRtpEncodings[i].ssrc);
			}
		}

		ConsumerListener listener;
		RtpStreamRecvListener rtpStreamRecvListener;
		std::vector<uint8_t> scores;
		std::vector<std::unique_ptr<RTC::RTP::RtpStreamRecv>> producerStreams;
		// Declared last so that it is destroyed first: members go in reverse order, and the
		// consumer has been given pointers to the listener, the score list and the streams above.
		std::unique_ptr<RTC::Consumer> consumer;
	};

	// An absent temporalLayer is sent as a null optional and not as 0, which would ask for the
	// lowest layer. The simulcast row with spatial layer 7 relies on this and ends at temporal
	// layer 2.
	const FBS::Response::Response* SetPreferredLayers(
	  TestShared& shared, uint8_t spatialLayer, std::optional<uint8_t> temporalLayer)
	{
		return shared.Request(
		  Method::CONSUMER_SET_PREFERRED_LAYERS,
		  ConsumerId,
		  FBS::Request::Body::Consumer_SetPreferredLayersRequest,
		  [spatialLayer, temporalLayer](flatbuffers::FlatBufferBuilder& fbb)
		  {
			  auto layers = FBS::Consumer::CreateConsumerLayers(
			    fbb,
			    spatialLayer,
			    temporalLayer.has_value() ? flatbuffers::Optional<uint8_t>(temporalLayer.value())
			                              : flatbuffers::nullopt);

			  return FBS::Consumer::CreateSetPreferredLayersRequest(fbb, layers).Union();
		  });
	}

	// Without a priority the request goes out with no body at all, whereas a priority of 0 is sent
	// as a real value. Both have to be refused, so the helper must be able to express either.
	const FBS::Response::Response* SetPriority(TestShared& shared, std::optional<uint8_t> priority)
	{
		if (!priority.has_value())
		{
			return shared.Request(Method::CONSUMER_SET_PRIORITY, ConsumerId);
		}

		return shared.Request(
		  Method::CONSUMER_SET_PRIORITY,
		  ConsumerId,
		  FBS::Request::Body::Consumer_SetPriorityRequest,
		  [priority](flatbuffers::FlatBufferBuilder& fbb)
		  { return FBS::Consumer::CreateSetPriorityRequest(fbb, priority.value()).Union(); });
	}

	// The events are copied into the lambda, and the raw offset of the byte vector is wrapped
	// again as an offset to a vector of TraceEventType. That relies on the enum being one byte
	// wide, as the two vectors then have the same layout.
	const FBS::Response::Response* EnableTraceEvent(TestShared& shared, const std::vector<uint8_t>& events)
	{
		return shared.Request(
		  Method::CONSUMER_ENABLE_TRACE_EVENT,
		  ConsumerId,
		  FBS::Request::Body::Consumer_EnableTraceEventRequest,
		  [events](flatbuffers::FlatBufferBuilder& fbb)
		  {
			  // Written as bytes, so that values naming no type can be sent too.
			  const flatbuffers::Offset<flatbuffers::Vector<FBS::Consumer::TraceEventType>> vector(
			    fbb.CreateVector(events).o);

			  return FBS::Consumer::CreateEnableTraceEventRequest(fbb, vector).Union();
		  });
	}

	// Fails the calling test when the dump is refused, so callers read the returned table without
	// a check of their own.
	const FBS::Consumer::ConsumerDump* Dump(TestShared& shared)
	{
		const auto* response = shared.Request(Method::CONSUMER_DUMP, ConsumerId);

		REQUIRE(response->accepted());

		return response->body_as_Consumer_DumpResponse()->data();
	}

	// Returns the message of the type error thrown during construction; an empty result means that
	// construction succeeded. Another runtime error comes back with an "abort: " prefix, so a row
	// that expects a bare message also pins down the type of the exception. A consumer made on
	// success is a temporary and is gone at the end of its statement, before the listener.
	std::string ConstructionError(TestShared& shared, const ConsumeSpec& spec)
	{
		ConsumerListener listener;

		try
		{
			CreateConsumer(&shared, &listener, spec);
		}
		catch (const SolvarienTypeError& error)
		{
			return error.what();
		}
		catch (const std::runtime_error& error)
		{
			return std::string("abort: ") + error.what();
		}

		return "";
	}
} // namespace

TEST_CASE("Consumer construction", "[consumer]")
{
	// Catch2 runs the test case from the top again for each section, so a section starts with this
	// time and with a TestShared of its own.
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	SECTION("refused requests, registered nothing")
	{
		struct Row
		{
			const char* name;
			ConsumeSpec spec;
			std::string error;
		};

		auto noConsumable                   = AudioConsumeSpec();
		noConsumable.consumableRtpEncodings = {};

		// An SSRC of 0 stands for a missing one, in the send encoding here and in the RTX and
		// consumable variants below.
		auto encodingWithoutSsrc                    = AudioConsumeSpec();
		encodingWithoutSsrc.rtpParameters.encodings = { { 0 } };

		auto rtxWithoutSsrc                               = VideoConsumeSpec();
		rtxWithoutSsrc.rtpParameters.encodings[0].rtxSsrc = 0u;

		auto consumableWithoutSsrc                      = AudioConsumeSpec();
		consumableWithoutSsrc.consumableRtpEncodings[0] = { 0 };

		// The pipe spec has two encodings on both sides; removing one leaves 2 against 1.
		auto pipeMismatch = PipeConsumeSpec();
		pipeMismatch.consumableRtpEncodings.pop_back();

		auto extensionIdZero = AudioConsumeSpec();
		extensionIdZero.rtpParameters.headerExtensions = { { FBS::RtpParameters::RtpHeaderExtensionUri::Mid, 0 } };

		// L1T3 means one spatial and three temporal layers. Just the consumable encoding gets it,
		// and its disagreement with the send encoding is what is refused.
		auto layeredConsumableOnly                         = VideoConsumeSpec();
		layeredConsumableOnly.consumableRtpEncodings[0]    = { 9992, "", std::nullopt, std::nullopt, "L1T3" };

		// Both sides get the same mode, so the layers agree, unlike in the previous case, and the
		// row is refused for its codec.
		auto svcOpus                                   = AudioConsumeSpec();
		svcOpus.rtpParameters.encodings[0].scalabilityMode = "L1T3";
		svcOpus.consumableRtpEncodings[0].scalabilityMode  = "L1T3";

		auto simulcastVp9                       = SimulcastConsumeSpec();
		simulcastVp9.rtpParameters.codecs[0].mimeType = "video/VP9";

		// S2T3 announces 2 spatial layers where the simulcast spec has 3 consumable encodings.
		auto simulcastLayerMismatch = SimulcastConsumeSpec();
		simulcastLayerMismatch.rtpParameters.encodings[0].scalabilityMode = "S2T3";

		auto noRtpParameters              = AudioConsumeSpec();
		noRtpParameters.withRtpParameters = false;

		// clang-format off
		std::vector<Row> rows =
		{
			{ "no consumable encodings",         noConsumable,           "empty consumableRtpEncodings"                                            },
			{ "encoding without SSRC",           encodingWithoutSsrc,    "invalid encoding in rtpParameters (missing ssrc)"                        },
			{ "RTX without SSRC",                rtxWithoutSsrc,         "invalid encoding in rtpParameters (missing rtx.ssrc)"                    },
			{ "consumable encoding without SSRC",consumableWithoutSsrc,  "wrong encoding in consumableRtpEncodings (missing ssrc)"                 },
			{ "pipe with unequal lists",         pipeMismatch,           "number of rtpParameters.encodings and consumableRtpEncodings do not match" },
			// Refused already while reading the header-extension parameters.
			{ "header extension id 0",           extensionIdZero,        "invalid id 0"                                                            },
			{ "layers only in the consumable",   layeredConsumableOnly,  "invalid number of layers"                                                },
			{ "SVC with Opus",                   svcOpus,                "audio/opus codec not supported for svc"                                  },
			{ "simulcast with VP9",              simulcastVp9,           "video/VP9 codec not supported for simulcast"                             },
			{ "simulcast layer count",           simulcastLayerMismatch, "encoding.spatialLayers does not match number of consumableRtpEncodings" },
			{ "no RTP parameters",               noRtpParameters,        "missing rtpParameters"                                                   },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			INFO(row.name);

			REQUIRE(ConstructionError(shared, row.spec) == row.error);
			// A refused construction must leave no request handler behind. The rows share one
			// TestShared and one id, so a leftover from an earlier row would show up here as well.
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ConsumerId) == nullptr);
		}
	}

	SECTION("type, manager, send streams and preferred layers")
	{
		struct Row
		{
			const char* name;
			ConsumeSpec spec;
			RTC::RtpParameters::Type type;
			size_t sendStreams;
			bool keyFrameSupported;
			// { -1, -1 } in a row means that the consumer has no layers to choose from, as with
			// the simple and pipe rows.
			Layers preferredLayers;
		};

		// The SVC spec with nothing but the codec changed, so the false in its row comes from the
		// codec.
		auto svcAv1                          = SvcConsumeSpec();
		svcAv1.rtpParameters.codecs[0].mimeType = "video/AV1";

		// Layers beyond the range are lowered to the highest that exists: { 5, 5 } becomes { 2, 2
		// }, as the SVC spec has three spatial and three temporal layers.
		auto svcPreferred            = SvcConsumeSpec();
		svcPreferred.preferredLayers = { { 5, 5 } };

		// With no temporal layer given the highest is taken, so spatial layer 1 alone becomes { 1,
		// 2 }.
		auto svcPreferredSpatialOnly            = SvcConsumeSpec();
		svcPreferredSpatialOnly.preferredLayers = { { 1, std::nullopt } };

		auto simulcastPreferred            = SimulcastConsumeSpec();
		simulcastPreferred.preferredLayers = { { 1, 0 } };

		// S1T1 is one spatial and one temporal layer, so the consumer stays simple even though a
		// scalability mode is present.
		auto simpleVideoS1T1                           = VideoConsumeSpec();
		simpleVideoS1T1.consumableRtpEncodings[0].scalabilityMode = "S1T1";

		// clang-format off
		std::vector<Row> rows =
		{
			{ "simple audio",                   AudioConsumeSpec(),       RTC::RtpParameters::Type::SIMPLE,    1, false, { -1, -1 } },
			{ "simple video",                   simpleVideoS1T1,          RTC::RtpParameters::Type::SIMPLE,    1, true,  { -1, -1 } },
			{ "SVC, highest layers by default", SvcConsumeSpec(),         RTC::RtpParameters::Type::SVC,       1, true,  { 2, 2 }   },
			{ "SVC with AV1 waits for no key",  svcAv1,                   RTC::RtpParameters::Type::SVC,       1, false, { 2, 2 }   },
			{ "SVC, preferred beyond range",    svcPreferred,             RTC::RtpParameters::Type::SVC,       1, true,  { 2, 2 }   },
			{ "SVC, no temporal preferred",     svcPreferredSpatialOnly,  RTC::RtpParameters::Type::SVC,       1, true,  { 1, 2 }   },
			{ "simulcast, one send stream",     SimulcastConsumeSpec(),   RTC::RtpParameters::Type::SIMULCAST, 1, true,  { 2, 2 }   },
			{ "simulcast, preferred",           simulcastPreferred,       RTC::RtpParameters::Type::SIMULCAST, 1, true,  { 1, 0 }   },
			{ "pipe, one stream per encoding",  PipeConsumeSpec(),        RTC::RtpParameters::Type::PIPE,      2, true,  { -1, -1 } },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			INFO(row.name);

			// Both live for one iteration. The consumer is destroyed before its listener, and
			// before the next row registers the same id.
			ConsumerListener listener;
			auto consumer = CreateConsumer(&shared, &listener, row.spec);

			REQUIRE(consumer->GetType() == row.type);
			REQUIRE(consumer->GetRtpStreams().size() == row.sendStreams);
			REQUIRE(consumer->GetProducerStreamManager()->IsKeyFrameSupported() == row.keyFrameSupported);
			REQUIRE(consumer->GetProducerStreamManager()->GetPreferredLayers() == row.preferredLayers);
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ConsumerId) == consumer.get());
			// Registered for requests only.
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelNotificationHandler(ConsumerId) == nullptr);
		}
	}

	SECTION("header-extension ids, payload types and SSRC lists")
	{
		auto spec = VideoConsumeSpec();

		// Mid is listed twice, with ids 4 and 9, and the check below expects 4: the first entry
		// counts.
		spec.rtpParameters.headerExtensions = { { FBS::RtpParameters::RtpHeaderExtensionUri::Mid, 4 },
			                                      { FBS::RtpParameters::RtpHeaderExtensionUri::Mid, 9 },
			                                      { FBS::RtpParameters::RtpHeaderExtensionUri::TimeOffset, 3 },
			                                      { FBS::RtpParameters::RtpHeaderExtensionUri::AbsSendTime, 2 } };

		ConsumerListener listener;
		auto consumer = CreateConsumer(&shared, &listener, spec);

		REQUIRE(consumer->GetRtpHeaderExtensionIds().mid == 4);
		REQUIRE(consumer->GetRtpHeaderExtensionIds().absSendTime == 2);
		// The ninth kind is not used on the sending side.
		REQUIRE(consumer->GetRtpHeaderExtensionIds().toffset == 0);
		// The RTX codec is not a media codec.
		REQUIRE(consumer->GetSupportedCodecPayloadTypes().count() == 1);
		REQUIRE(consumer->GetSupportedCodecPayloadTypes().test(101));
		REQUIRE(consumer->GetMediaSsrcs() == std::vector<uint32_t>{ 6666 });
		REQUIRE(consumer->GetRtxSsrcs() == std::vector<uint32_t>{ 6667 });
	}
}

TEST_CASE("Consumer requests", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	SECTION("consumer.dump")
	{
		// Started paused so that the dump's paused and producerPaused differ, and mixing up the
		// two would show.
		auto spec   = VideoConsumeSpec();
		spec.paused = true;

		Setup setup(&shared, spec);

		const auto* dump = Dump(shared);

		REQUIRE(dump->base()->id()->str() == ConsumerId);
		REQUIRE(dump->base()->producerId()->str() == ConsumerProducerId);
		REQUIRE(dump->base()->type() == FBS::RtpParameters::Type::SIMPLE);
		REQUIRE(dump->base()->kind() == FBS::RtpParameters::MediaKind::VIDEO);
		REQUIRE(dump->base()->rtpParameters()->encodings()->Get(0)->ssrc() == 6666);
		REQUIRE(dump->base()->consumableRtpEncodings()->size() == 1);
		REQUIRE(dump->base()->consumableRtpEncodings()->Get(0)->ssrc() == 9992);
		REQUIRE(dump->base()->supportedCodecPayloadTypes()->size() == 1);
		REQUIRE(dump->base()->supportedCodecPayloadTypes()->Get(0) == 101);
		REQUIRE(dump->base()->traceEventTypes()->size() == 0);
		REQUIRE(dump->base()->paused());
		REQUIRE(!dump->base()->producerPaused());
		// 1 is the priority a consumer has before a request sets another.
		REQUIRE(dump->base()->priority() == 1);
		REQUIRE(dump->rtpStreams()->size() == 1);
		REQUIRE(dump->rtpStreams()->Get(0)->params()->ssrc() == 6666);
		REQUIRE(dump->rtpStreams()->Get(0)->params()->rtxSsrc() == 6667u);
	}

	SECTION("consumer.dump of a consumer without layers: -1 in all six fields, all written")
	{
		Setup setup(&shared, PipeConsumeSpec());

		const auto* dump = Dump(shared);

		for (const auto& field : { dump->preferredSpatialLayer(),
		                           dump->targetSpatialLayer(),
		                           dump->currentSpatialLayer(),
		                           dump->preferredTemporalLayer(),
		                           dump->targetTemporalLayer(),
		                           dump->currentTemporalLayer() })
		{
			// Presence is checked apart from the value, because an absent optional and a written
			// -1 are different things to a reader of the dump.
			REQUIRE(field.has_value());
			REQUIRE(field.value() == -1);
		}
	}

	SECTION("consumer.getStats: the send streams, then the producer stream forwarded")
	{
		Setup setup(&shared, AudioConsumeSpec());

		const auto* response = shared.Request(Method::CONSUMER_GET_STATS, ConsumerId);

		REQUIRE(response->accepted());

		const auto* stats = response->body_as_Consumer_GetStatsResponse()->stats();

		// The audio consumer has one send stream and one producer stream, hence 2 entries. An
		// entry's data is a union whose accessor returns null when it holds another type, so the
		// two null checks also fix the order.
		REQUIRE(stats->size() == 2);
		REQUIRE(stats->Get(0)->data_as_SendStats() != nullptr);
		REQUIRE(stats->Get(1)->data_as_RecvStats() != nullptr);
	}

	SECTION("consumer.pause and consumer.resume")
	{
		Setup setup(&shared, VideoConsumeSpec());

		// Not connected: only the flag moves.
		REQUIRE(shared.Request(Method::CONSUMER_PAUSE, ConsumerId)->accepted());
		// A repeated pause is accepted and changes nothing more; the resume below is sent twice to
		// show the same.
		REQUIRE(shared.Request(Method::CONSUMER_PAUSE, ConsumerId)->accepted());
		REQUIRE(setup.consumer->IsPaused());

		// Connecting a paused consumer must not activate it. Activity needs the connection, no
		// pause of the consumer's own and a producer that is not paused, and the key-frame request
		// goes out when the last of these conditions is met.
		setup.consumer->TransportConnected();

		REQUIRE(!setup.consumer->IsActive());
		REQUIRE(setup.listener.keyFrameRequests.empty());

		// Resumed while the producer is paused: still inactive, the manager is
		// not told (it would ask for a key frame).
		setup.consumer->ProducerPaused();

		REQUIRE(shared.Request(Method::CONSUMER_RESUME, ConsumerId)->accepted());
		REQUIRE(shared.Request(Method::CONSUMER_RESUME, ConsumerId)->accepted());
		REQUIRE(!setup.consumer->IsPaused());
		REQUIRE(setup.listener.keyFrameRequests.empty());

		setup.consumer->ProducerResumed();

		REQUIRE(setup.consumer->IsActive());
		// Exactly one request, for the producer's SSRC 9992 and not the consumer's own 6666, which
		// also shows that the earlier steps asked for nothing.
		REQUIRE(setup.listener.keyFrameRequests == std::vector<uint32_t>{ 9992 });

		// Pausing an active consumer with its bitrate managed by the transport.
		setup.consumer->SetExternallyManagedBitrate();

		REQUIRE(shared.Request(Method::CONSUMER_PAUSE, ConsumerId)->accepted());
		REQUIRE(setup.listener.needZeroBitrateCount == 1);
	}

	SECTION("consumer.setPreferredLayers")
	{
		struct Row
		{
			const char* name;
			ConsumeSpec spec;
			uint8_t spatialLayer;
			std::optional<uint8_t> temporalLayer;
			// Absent: the reply carries none.
			std::optional<Layers> expected;
		};

		// clang-format off
		std::vector<Row> rows =
		{
			{ "simple: nothing to prefer",     AudioConsumeSpec(),     1, 1,            std::nullopt },
			{ "pipe: nothing to prefer",       PipeConsumeSpec(),      1, 1,            std::nullopt },
			{ "simulcast: beyond the range",   SimulcastConsumeSpec(), 7, std::nullopt, Layers{ 2, 2 } },
			{ "simulcast: within the range",   SimulcastConsumeSpec(), 1, 0,            Layers{ 1, 0 } },
			{ "SVC: temporal beyond range",    SvcConsumeSpec(),       0, 3,            Layers{ 0, 2 } },
		};
		// clang-format on

		for (const auto& row : rows)
		{
			INFO(row.name);

			// Scoped to the iteration, so that the id is free again for the next row and for the
			// consumer built after the loop.
			Setup setup(&shared, row.spec);
			// Kept to show that an accepted request leaves the layers of simple and pipe consumers
			// as they were.
			const auto before = setup.consumer->GetProducerStreamManager()->GetPreferredLayers();

			const auto* response = SetPreferredLayers(shared, row.spatialLayer, row.temporalLayer);

			REQUIRE(response->accepted());

			const auto* body = response->body_as_Consumer_SetPreferredLayersResponse();

			REQUIRE(body != nullptr);

			if (!row.expected.has_value())
			{
				REQUIRE(body->preferredLayers() == nullptr);
				REQUIRE(setup.consumer->GetProducerStreamManager()->GetPreferredLayers() == before);
			}
			else
			{
				// The reply carries the layers after limiting, not those asked for: spatial 7
				// without a temporal layer is answered with { 2, 2 }, and temporal 3 on the SVC
				// spec with 2.
				REQUIRE(body->preferredLayers()->spatialLayer() == row.expected->spatial);
				REQUIRE(body->preferredLayers()->temporalLayer().has_value());
				REQUIRE(body->preferredLayers()->temporalLayer().value() == row.expected->temporal);
				REQUIRE(setup.consumer->GetProducerStreamManager()->GetPreferredLayers() == row.expected.value());
			}
		}

		Setup setup(&shared, SimulcastConsumeSpec());
		// Sent without a body. Layers out of range are corrected, but a request that carries none
		// is refused.
		const auto* response = shared.Request(Method::CONSUMER_SET_PREFERRED_LAYERS, ConsumerId);

		REQUIRE(!response->accepted());
		REQUIRE(response->error()->str() == "TypeError");
	}

	SECTION("consumer.setPriority")
	{
		Setup setup(&shared, VideoConsumeSpec());

		// The list holds an optional with the value 0 and an empty one, so the first request has a
		// body and the second has none.
		for (const auto& priority : std::vector<std::optional<uint8_t>>{ 0, std::nullopt })
		{
			const auto* response = SetPriority(shared, priority);

			REQUIRE(!response->accepted());
			REQUIRE(response->error()->str() == "TypeError");
		}

		REQUIRE(
		  SetPriority(shared, 0)->reason()->str() == "wrong priority (must be higher than 0)");
		// The three refused requests left the priority where it began.
		REQUIRE(setup.consumer->GetPriority() == 1);

		const auto* response = SetPriority(shared, 5);

		REQUIRE(response->accepted());
		REQUIRE(response->body_as_Consumer_SetPriorityResponse()->priority() == 5);
		REQUIRE(Dump(shared)->base()->priority() == 5);

		// GetBitratePriority reports 0 for an inactive consumer, so the connection is needed
		// before the new priority can be seen here.
		setup.consumer->SetExternallyManagedBitrate();
		setup.consumer->TransportConnected();

		REQUIRE(setup.consumer->GetBitratePriority() == 5);
	}

	SECTION("consumer.requestKeyFrame: only active consumers ask, a pipe one for every video stream")
	{
		{
			// Each block holds one scene, because they register the same id and one must be gone
			// before the next is built.
			Setup video(&shared, VideoConsumeSpec());

			REQUIRE(shared.Request(Method::CONSUMER_REQUEST_KEY_FRAME, ConsumerId)->accepted());
			REQUIRE(video.listener.keyFrameRequests.empty());

			video.consumer->TransportConnected();
			// Connecting asks for a key frame by itself; without the clear, the list checked below
			// would hold 9992 twice.
			video.listener.keyFrameRequests.clear();

			REQUIRE(shared.Request(Method::CONSUMER_REQUEST_KEY_FRAME, ConsumerId)->accepted());
			REQUIRE(video.listener.keyFrameRequests == std::vector<uint32_t>{ 9992 });
		}

		{
			Setup pipe(&shared, PipeConsumeSpec());

			pipe.consumer->TransportConnected();
			pipe.listener.keyFrameRequests.clear();

			REQUIRE(shared.Request(Method::CONSUMER_REQUEST_KEY_FRAME, ConsumerId)->accepted());
			REQUIRE(pipe.listener.keyFrameRequests == std::vector<uint32_t>{ 8880, 8881 });
		}

		{
			auto spec = PipeConsumeSpec();

			// The same pipe with an audio kind and codec: it becomes active too, yet it must ask
			// for nothing, as audio has no key frames.
			spec.kind                 = FBS::RtpParameters::MediaKind::AUDIO;
			spec.rtpParameters.codecs = { { "audio/opus", 101, 48000 } };

			Setup pipe(&shared, spec);

			pipe.consumer->TransportConnected();

			REQUIRE(shared.Request(Method::CONSUMER_REQUEST_KEY_FRAME, ConsumerId)->accepted());
			REQUIRE(pipe.listener.keyFrameRequests.empty());
		}
	}

	SECTION("consumer.enableTraceEvent: replaced as a whole; traces show packets as sent")
	{
		Setup setup(&shared, VideoConsumeSpec());

		// Two values are sent and one type comes back: a value that names no type is dropped
		// without the request being refused.
		REQUIRE(EnableTraceEvent(shared, { 4, 9 })->accepted());

		auto types = Dump(shared)->base()->traceEventTypes();

		REQUIRE(types->size() == 1);
		REQUIRE(types->Get(0) == FBS::Consumer::TraceEventType::RTP);

		REQUIRE(EnableTraceEvent(shared, {})->accepted());
		REQUIRE(Dump(shared)->base()->traceEventTypes()->size() == 0);

		REQUIRE(EnableTraceEvent(shared, { 0, 4, 3 })->accepted());

		setup.consumer->TransportConnected();
		// Drops what was received up to the connection, so that what follows comes from the two
		// packets and the PLI.
		shared.ClearReceived();

		for (const auto& [seq, keyFrame] : std::vector<std::pair<uint16_t, bool>>{ { 10, true }, { 11, false } })
		{
			TestPacket packet({ 9992, 101, seq, 0, false, {}, false, Vp8Payload(keyFrame) });
			RTC::RTP::SharedPacket sharedPacket;

			// Parses the VP8 payload so that the packet is known as a key frame or not. The first
			// packet has to be recognised as one, or nothing would be sent and traced.
			RTC::RTP::Codecs::VP8::ProcessRtpPacket(packet.Get());
			setup.consumer->SendRtpPacket(packet.Get(), sharedPacket);
		}

		setup.consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, 6666);

		const auto traces = shared.GetNotifications(Event::CONSUMER_TRACE);

		// Two packets and one PLI give three traces although KEYFRAME and RTP are both enabled:
		// the key-frame packet is traced once, as KEYFRAME, and not a second time as RTP.
		REQUIRE(traces.size() == 3);
		REQUIRE(setup.listener.sent.size() == 2);

		const auto* keyFrameTrace = traces[0]->body_as_Consumer_TraceNotification();
		const auto* rtpTrace      = traces[1]->body_as_Consumer_TraceNotification();
		const auto* pliTrace      = traces[2]->body_as_Consumer_TraceNotification();

		REQUIRE(keyFrameTrace->type() == FBS::Consumer::TraceEventType::KEYFRAME);
		REQUIRE(keyFrameTrace->direction() == FBS::Common::TraceDirection::OUT);
		REQUIRE(keyFrameTrace->timestamp() == nowMs);
		// The trace shows the consumer's SSRC 6666 and not the producer's 9992, and below it the
		// output sequence number, so it describes the packet after rewriting.
		REQUIRE(keyFrameTrace->info_as_KeyFrameTraceInfo()->rtpPacket()->ssrc() == 6666);
		REQUIRE(
		  keyFrameTrace->info_as_KeyFrameTraceInfo()->rtpPacket()->sequenceNumber() ==
		  setup.listener.sent[0].seq);
		REQUIRE(rtpTrace->type() == FBS::Consumer::TraceEventType::RTP);
		REQUIRE(rtpTrace->info_as_RtpTraceInfo()->rtpPacket()->sequenceNumber() == setup.listener.sent[1].seq);
		REQUIRE(!rtpTrace->info_as_RtpTraceInfo()->isRtx());
		REQUIRE(pliTrace->type() == FBS::Consumer::TraceEventType::PLI);
		REQUIRE(pliTrace->direction() == FBS::Common::TraceDirection::IN);
		REQUIRE(pliTrace->info_as_PliTraceInfo()->ssrc() == 6666);
	}

	SECTION("a request without its body, or of no consumer method, is refused")
	{
		Setup setup(&shared, AudioConsumeSpec());

		for (const auto method : { Method::CONSUMER_ENABLE_TRACE_EVENT, Method::CONSUMER_SET_PRIORITY })
		{
			const auto* response = shared.Request(method, ConsumerId);

			REQUIRE(!response->accepted());
			REQUIRE(response->error()->str() == "TypeError");
		}

		// Addressed to the consumer's id, so it gets as far as the consumer's handler and fails on
		// the method itself, with "Error" and not "TypeError".
		const auto* response = shared.Request(Method::PRODUCER_DUMP, ConsumerId);

		REQUIRE(!response->accepted());
		REQUIRE(response->error()->str() == "Error");
		REQUIRE(response->reason()->str() == "unknown method 'producer.dump'");
	}
}

TEST_CASE("Consumer notifications", "[consumer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });

	SECTION("producer paused, resumed and closed, each told once")
	{
		// The transport stays unconnected in this section: news about the producer is passed on
		// whether or not the consumer can send.
		Setup setup(&shared, AudioConsumeSpec());

		// The producer is not paused yet, so this resume changes nothing and must not notify,
		// which the count of 0 below confirms. Of the two pauses after it, just the first is a
		// change.
		setup.consumer->ProducerResumed();
		setup.consumer->ProducerPaused();
		setup.consumer->ProducerPaused();

		REQUIRE(shared.CountNotifications(Event::CONSUMER_PRODUCER_PAUSE) == 1);
		REQUIRE(shared.CountNotifications(Event::CONSUMER_PRODUCER_RESUME) == 0);
		REQUIRE(Dump(shared)->base()->producerPaused());

		setup.consumer->ProducerResumed();

		REQUIRE(shared.CountNotifications(Event::CONSUMER_PRODUCER_RESUME) == 1);

		// Closing reaches two parties: the channel gets a notification without a body, and the
		// listener gets a call.
		setup.consumer->ProducerClosed();

		REQUIRE(shared.CountNotifications(Event::CONSUMER_PRODUCER_CLOSE) == 1);
		REQUIRE(setup.listener.producerClosedCount == 1);
		REQUIRE(!setup.consumer->IsActive());

		const auto notifications = shared.GetNotifications(Event::CONSUMER_PRODUCER_CLOSE);

		REQUIRE(notifications[0]->handler_id()->str() == ConsumerId);
		REQUIRE(notifications[0]->body_type() == FBS::Notification::Body::NONE);
	}

	SECTION("score: the send stream's, the forwarded producer stream's (0 without one) and the producer's list")
	{
		// Built by hand and not with Setup, which would announce the producer stream at once; the
		// first half needs a consumer that has a score list but no stream. The consumer is
		// declared last, so it is destroyed before the objects it points to.
		ConsumerListener listener;
		RtpStreamRecvListener rtpStreamRecvListener;
		std::vector<uint8_t> scores{ 7u };
		auto producerStream = CreateProducerStream(&shared, &rtpStreamRecvListener, 9991, false);
		auto consumer       = CreateConsumer(&shared, &listener, AudioConsumeSpec());

		consumer->ProducerRtpStreamScores(&scores);
		// Emits a notification although the stream was not announced to the consumer yet. The list
		// in it comes from scores, while producerScore stays 0 because no stream is being
		// forwarded.
		consumer->ProducerRtpStreamScore(producerStream.get(), 7, 10);

		auto notifications = shared.GetNotifications(Event::CONSUMER_SCORE);

		REQUIRE(notifications.size() == 1);

		const auto* score = notifications[0]->body_as_Consumer_ScoreNotification()->score();

		REQUIRE(score->score() == 10);
		REQUIRE(score->producerScore() == 0);
		REQUIRE(score->producerScores()->size() == 1);
		REQUIRE(score->producerScores()->Get(0) == 7);

		// The simple manager announces the stream it got.
		consumer->ProducerNewRtpStream(producerStream.get(), 9991);

		notifications = shared.GetNotifications(Event::CONSUMER_SCORE);

		REQUIRE(notifications.size() == 2);
		// 10 is the score of the stream itself, while the list handed over still says 7, so the
		// two fields are shown to come from different places.
		REQUIRE(notifications[1]->body_as_Consumer_ScoreNotification()->score()->producerScore() == 10);
	}

	SECTION("a pipe consumer emits no score")
	{
		Setup setup(&shared, PipeConsumeSpec());

		// The same kind of call made the audio consumer above emit a score.
		setup.consumer->ProducerRtpStreamScore(setup.producerStreams[0].get(), 5, 10);

		REQUIRE(shared.CountNotifications(Event::CONSUMER_SCORE) == 0);
	}
}
