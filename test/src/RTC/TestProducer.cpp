/*
 * Drives RTC::Producer the way a transport and a control channel would, and checks what comes out.
 * A ProduceSpec is written as a FlatBuffers request, CreateProducer() builds the producer from it,
 * and Receive() or channel requests then feed it packets and commands. Results are read from three
 * places: return values, the calls recorded by ProducerListener, and the notifications collected
 * by TestShared. The test cases share one settable clock, nowMs, and one producer id, so a
 * producer has to be gone before the next is created. Catch2 runs a test case body again for each
 * of its sections, so the setup ahead of a section starts afresh there.
 */
#include "RTC/Producer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <cstring>
#include <flatbuffers/flatbuffers.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace prodconsTest;

using Result  = RTC::Producer::ReceiveRtpPacketResult;
using ExtUri  = FBS::RtpParameters::RtpHeaderExtensionUri;
using Bytes   = std::vector<uint8_t>;
using RtcpKey = std::pair<RTC::RTCP::Type, uint8_t>;

namespace
{
	// Clock of the tests in milliseconds. TestShared gets a lambda that reads this variable, so
	// assigning to it moves time for the producer. Every test case sets it back to 1000000 first,
	// because the NACK loop in the last test case advances it.
	uint64_t nowMs{ 1000000u };

	// Records the producer's calls in the order they arrive and answers its questions from fields
	// a test can set beforehand. Tests declare it before the producer, so it is destroyed after
	// the producer that holds a pointer to it.
	class ProducerListener : public RTC::Producer::Listener
	{
	public:
		struct NewStream
		{
			uint32_t ssrc;
			uint32_t mappedSsrc;
		};

	public:
		void OnProducerReceiveData(RTC::Producer* /*producer*/, size_t len) override
		{
			// Lengths are kept even for data the producer then ignores, which lets the
			// producer.send section tell counted data from accepted data.
			this->receivedData.push_back(len);
		}
		// As the transport does: runs the injected packet through the producer
		// and disposes of it.
		void OnProducerReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) override
		{
			// Ownership is taken before anything else, so the packet is freed on every way out of
			// this method. The producer must therefore be done with it when ReceiveRtpPacket()
			// returns.
			std::unique_ptr<RTC::RTP::Packet> owned(packet);

			// The ids come first because the producer finds MID, RID and the other extensions
			// through them. These are the same two steps as in Receive().
			packet->AssignExtensionIds(producer->GetRtpHeaderExtensionIds());

			this->injectedResults.push_back(producer->ReceiveRtpPacket(packet));
		}
		void OnProducerPaused(RTC::Producer* /*producer*/) override
		{
			++this->pausedCount;
		}
		void OnProducerResumed(RTC::Producer* /*producer*/) override
		{
			++this->resumedCount;
		}
		void OnProducerNewRtpStream(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override
		{
			this->newStreams.push_back({ rtpStream->GetSsrc(), mappedSsrc });

			// What a consumer created by this announcement would do.
			if (this->requestKeyFrameOnNewStream)
			{
				// Runs while the producer is still inside the ReceiveRtpPacket() call that created
				// the stream, so the request arrives before that packet has been fully handled.
				// The key-frame section depends on this timing.
				producer->RequestKeyFrame(mappedSsrc);
			}
		}
		void OnProducerRtpStreamScore(
		  RTC::Producer* /*producer*/,
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/,
		  uint8_t /*score*/,
		  uint8_t /*previousScore*/) override
		{
		}
		void OnProducerRtcpSenderReport(
		  RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool first) override
		{
			this->senderReports.push_back(first);
		}
		void OnProducerRtpPacketReceived(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
		{
			// The bytes are copied here, so the record shows the packet as it stood at the moment
			// of forwarding, with mapped SSRC and payload type, whatever happens to the packet
			// object afterwards.
			this->forwarded.emplace_back(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
		}
		void OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* packet) override
		{
			// Stays 0 for RTCP that is not feedback, such as a receiver report, which has no
			// message type.
			uint8_t messageType{ 0u };

			if (packet->GetType() == RTC::RTCP::Type::PSFB)
			{
				// The downcast is valid only because the packet type was checked just before; the
				// two feedback families are different classes.
				messageType =
				  static_cast<uint8_t>(static_cast<RTC::RTCP::FeedbackPsPacket*>(packet)->GetMessageType());
			}
			else if (packet->GetType() == RTC::RTCP::Type::RTPFB)
			{
				messageType =
				  static_cast<uint8_t>(static_cast<RTC::RTCP::FeedbackRtpPacket*>(packet)->GetMessageType());
			}

			// Both values are needed to identify a message: PLI and generic NACK each have message
			// type 1 and differ only in the packet type, PSFB against RTPFB.
			this->rtcpSent.emplace_back(packet->GetType(), messageType);
		}
		uint8_t OnProducerNeedWorstRemoteFractionLost(RTC::Producer* /*producer*/, uint32_t /*mappedSsrc*/) override
		{
			// Pretends that no receiver reports loss, so remote loss has no influence on these
			// tests.
			return 0u;
		}
		std::optional<uint64_t> OnProducerNeedLocalCaptureMs(
		  RTC::Producer* /*producer*/,
		  const RTC::RTP::RtpStreamRecv* /*rtpStream*/,
		  uint32_t /*rtpTimestamp*/) override
		{
			// Empty unless a test sets it, which means the capture instant is unknown.
			return this->localCaptureMs;
		}
		std::optional<int64_t> OnProducerNeedRemoteClockOffsetMs(const RTC::Producer* /*producer*/) override
		{
			return this->remoteClockOffsetMs;
		}

		size_t CountPli() const
		{
			// Counts over the listener's whole life, since rtcpSent is not cleared by any test.
			// With several producers sharing one listener, a test must compare against the running
			// total or take a count beforehand.
			return std::count(
			  this->rtcpSent.begin(),
			  this->rtcpSent.end(),
			  RtcpKey{ RTC::RTCP::Type::PSFB, static_cast<uint8_t>(RTC::RTCP::FeedbackPs::MessageType::PLI) });
		}

	public:
		std::vector<size_t> receivedData;
		// Results of packets that came in through producer.send only; a packet passed to Receive()
		// directly returns its result to the caller instead.
		std::vector<Result> injectedResults;
		size_t pausedCount{ 0u };
		size_t resumedCount{ 0u };
		// In order of creation, which may differ from the order of the encodings.
		std::vector<NewStream> newStreams;
		bool requestKeyFrameOnNewStream{ false };
		// One entry per reported Sender Report, holding the flag that tells whether it was the
		// first of its stream.
		std::vector<bool> senderReports;
		std::vector<Bytes> forwarded;
		std::vector<RtcpKey> rtcpSent;
		std::optional<uint64_t> localCaptureMs;
		// Difference between the sender's clock and ours, used when abs-capture-time is rewritten.
		// Empty means not known, which is not the same as 0.
		std::optional<int64_t> remoteClockOffsetMs;
	};

	// One entry of rtpMapping.encodings. An empty rid or ssrc is left out of the request rather
	// than written as an empty value, so the producer's checks for absent fields can be reached. A
	// mappedSsrc left at 0 is refused at construction.
	struct EncodingMappingSpec
	{
		std::optional<std::string> rid{};
		std::optional<uint32_t> ssrc{};
		uint32_t mappedSsrc{ 0u };
	};

	// Plain description of a produce request, which tests copy and alter in one place to get the
	// variant they need. It may describe invalid requests; nothing is checked until the producer's
	// constructor reads the result.
	struct ProduceSpec
	{
		FBS::RtpParameters::MediaKind kind{ FBS::RtpParameters::MediaKind::AUDIO };
		RtpParametersSpec rtpParameters{};
		// Pairs of received payload type and the payload type it leaves with. Tests read entry 0
		// as the media codec, so RTX has to come after it.
		std::vector<std::pair<uint8_t, uint8_t>> codecMappings{};
		// Must have as many entries as rtpParameters.encodings, and entry i belongs to encoding i.
		std::vector<EncodingMappingSpec> encodingMappings{};
		bool paused{ false };
		uint32_t keyFrameRequestDelay{ 0u };
		bool enablePacketIdHeaderExtension{ false };
		// When false, the whole table is left out of the request, as opposed to being present but
		// empty.
		bool withRtpParameters{ true };
		bool withRtpMapping{ true };
	};

	// Also the address on the channel: requests and notifications sent with this id reach the
	// producer registered under it.
	const std::string ProducerId{ "producerId" };

	// Opus, payload type 100 mapped to 101, SSRC 1111 mapped to 9991.
	ProduceSpec AudioSpec()
	{
		ProduceSpec spec;

		spec.kind          = FBS::RtpParameters::MediaKind::AUDIO;
		// The ids listed here are those of incoming packets. The producer replaces them with fixed
		// ones on the way out: playout delay comes in as 6 and leaves as 11, audio level comes in
		// as 10 and leaves as 6. An id therefore means something only together with the side it is
		// seen on.
		spec.rtpParameters = {
			"",
			{ { "audio/opus", 100, 48000 } },
			{ { 1111 } },
			{ { ExtUri::Mid, 1 },
			  { ExtUri::RtpStreamId, 2 },
			  { ExtUri::AbsSendTime, 3 },
			  { ExtUri::AbsCaptureTime, 5 },
			  { ExtUri::PlayoutDelay, 6 },
			  { ExtUri::SolvarienPacketId, 7 },
			  { ExtUri::SsrcAudioLevel, 10 } }
		};
		spec.codecMappings    = { { 100, 101 } };
		spec.encodingMappings = { { std::nullopt, 1111u, 9991u } };

		return spec;
	}

	// VP8 (96 mapped to 101) with RTX (97 mapped to 102), NACK and PLI;
	// SSRC 2222 (RTX 2223) mapped to 9992.
	ProduceSpec VideoSpec()
	{
		ProduceSpec spec;

		spec.kind          = FBS::RtpParameters::MediaKind::VIDEO;
		// Incoming and outgoing ids overlap here with different meanings: 8 is the dependency
		// descriptor when received but the video orientation (received as 13) when sent, while the
		// descriptor leaves as 7. Packets in the tests must use the ids of this list.
		spec.rtpParameters = {
			"",
			{ { "video/VP8", 96, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" } } },
			  { "video/rtx", 97, 90000, 96 } },
			{ { 2222, "", std::nullopt, 2223u } },
			{ { ExtUri::Mid, 1 },
			  { ExtUri::RtpStreamId, 2 },
			  { ExtUri::RepairRtpStreamId, 3 },
			  { ExtUri::AbsSendTime, 4 },
			  { ExtUri::TransportWideCcDraft01, 5 },
			  { ExtUri::DependencyDescriptor, 8 },
			  { ExtUri::VideoOrientation, 13 },
			  { ExtUri::TimeOffset, 14 },
			  { ExtUri::SsrcAudioLevel, 10 } }
		};
		spec.codecMappings    = { { 96, 101 }, { 97, 102 } };
		spec.encodingMappings = { { std::nullopt, 2222u, 9992u } };

		return spec;
	}

	// Simulcast VP8 by RID: encodings "r0" and "r1" without SSRCs.
	ProduceSpec RidSpec()
	{
		// Starts from the video spec to keep its codecs, codec mappings and extension ids, so RIDs
		// are read from id 2 and repaired RIDs from id 3.
		auto spec = VideoSpec();

		// SSRC 0 in an encoding means that none was signalled. The order matters: "r1" is encoding
		// index 1, the index that the score notification and the dump are checked against.
		spec.rtpParameters.encodings = { { 0, "r0" }, { 0, "r1" } };
		spec.encodingMappings        = { { "r0", std::nullopt, 8880u }, { "r1", std::nullopt, 8881u } };

		return spec;
	}

	// Writes the nested tables first and the request last, because FlatBuffers does not allow a
	// table, vector or string to be started while another table is being built.
	flatbuffers::Offset<FBS::Transport::ProduceRequest> WriteProduceRequest(
	  flatbuffers::FlatBufferBuilder& builder, const ProduceSpec& spec)
	{
		// A default offset is null, and FlatBuffers leaves out a field given a null offset.
		// Skipping a block below therefore produces a request without that table.
		flatbuffers::Offset<FBS::RtpParameters::RtpParameters> rtpParameters;
		flatbuffers::Offset<FBS::RtpParameters::RtpMapping> rtpMapping;

		if (spec.withRtpParameters)
		{
			rtpParameters = WriteRtpParameters(builder, spec.rtpParameters);
		}

		if (spec.withRtpMapping)
		{
			std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs;
			std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings;

			for (const auto& [payloadType, mappedPayloadType] : spec.codecMappings)
			{
				codecs.push_back(FBS::RtpParameters::CreateCodecMapping(builder, payloadType, mappedPayloadType));
			}

			for (const auto& mapping : spec.encodingMappings)
			{
				// A null string pointer and flatbuffers::nullopt both leave their field out, so
				// the reader can tell "no SSRC" from "SSRC 0".
				encodings.push_back(FBS::RtpParameters::CreateEncodingMappingDirect(
				  builder,
				  mapping.rid.has_value() ? mapping.rid->c_str() : nullptr,
				  mapping.ssrc.has_value() ? flatbuffers::Optional<uint32_t>(mapping.ssrc.value())
				                           : flatbuffers::nullopt,
				  nullptr,
				  mapping.mappedSsrc));
			}

			// Both vectors are written even when they are empty, so an empty list still arrives as
			// a list.
			rtpMapping = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);
		}

		return FBS::Transport::CreateProduceRequestDirect(
		  builder,
		  ProducerId.c_str(),
		  spec.kind,
		  rtpParameters,
		  rtpMapping,
		  spec.paused,
		  spec.keyFrameRequestDelay,
		  spec.enablePacketIdHeaderExtension);
	}

	// Builds the request and the producer in one step. Throws what the constructor throws,
	// SolvarienTypeError for a refused spec, in which case there is no producer to return. The
	// caller owns the result, and both shared and listener must outlive it.
	std::unique_ptr<RTC::Producer> CreateProducer(
	  SharedInterface* shared, ProducerListener* listener, const ProduceSpec& spec)
	{
		// Has to live until the constructor returns, since the request is read from what was
		// written into it.
		flatbuffers::FlatBufferBuilder builder;
		const auto* request = FinishAndRead(builder, WriteProduceRequest(builder, spec));

		return std::make_unique<RTC::Producer>(shared, ProducerId, listener, request);
	}

	// As the transport does: the negotiated ids go with the packet.
	Result Receive(RTC::Producer* producer, const TestPacket& packet)
	{
		// Done for each packet, because stream lookup by RID and the mangling read extensions by
		// these ids. Afterwards the packet carries the producer's fixed outgoing ids instead, as
		// the mangling test checks.
		packet->AssignExtensionIds(producer->GetRtpHeaderExtensionIds());

		return producer->ReceiveRtpPacket(packet.Get());
	}

	// Expected value of elements for which the producer only reserves room, such as the 8 bytes
	// for the MID.
	Bytes ZeroBytes(size_t len)
	{
		return Bytes(len, 0u);
	}

	// Writes the value most significant byte first: byte 0 is the value shifted right by 56 bits,
	// byte 7 the unshifted low byte. Negative offsets are passed as two's complement, so -4294967
	// becomes FF FF FF FF FF BE 76 C9.
	Bytes Be8(uint64_t value)
	{
		Bytes bytes(8u);

		for (size_t i{ 0u }; i < 8u; ++i)
		{
			bytes[i] = static_cast<uint8_t>(value >> (56u - 8u * i));
		}

		return bytes;
	}

	Bytes Concat(const Bytes& a, const Bytes& b)
	{
		Bytes bytes(a);

		bytes.insert(bytes.end(), b.begin(), b.end());

		return bytes;
	}

	// Compares in order, so the same elements in another sequence count as different. This is
	// intended: the tests also fix the order in which extensions are written.
	bool SameExtensions(const std::vector<ExtensionSpec>& actual, const std::vector<ExtensionSpec>& expected)
	{
		// Must come first, as the loop indexes both vectors by the size of the first one.
		if (actual.size() != expected.size())
		{
			return false;
		}

		for (size_t i{ 0u }; i < actual.size(); ++i)
		{
			if (actual[i].id != expected[i].id || actual[i].value != expected[i].value)
			{
				return false;
			}
		}

		return true;
	}
} // namespace

// Each row alters one of the base specs and names the exact error text expected, so a spec refused
// for some other reason than the intended one fails the test.
TEST_CASE("Producer construction", "[producer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	ProducerListener listener;

	struct Row
	{
		const char* name;
		ProduceSpec spec;
		// Empty: accepted.
		std::string error;
	};

	auto noType = AudioSpec();
	// Opus with three temporal layers fits none of the producer types, so the general error is
	// expected rather than one about the codec.
	noType.rtpParameters.encodings[0].scalabilityMode = "L1T3";

	auto simulcastVp9 = RidSpec();
	// Two RID encodings make the parameters simulcast, which is what VP9 is refused for. The RTX
	// codec goes away with this assignment, hence the shorter codec mapping below.
	simulcastVp9.rtpParameters.codecs = { { "video/VP9", 96 } };
	simulcastVp9.codecMappings        = { { 96, 101 } };

	auto svcAv1 = VideoSpec();
	svcAv1.rtpParameters.codecs                       = { { "video/AV1", 96 } };
	// Replaces the whole encoding, which also removes the RTX SSRC 2223 that would have no codec
	// left. A single encoding with three spatial and three temporal layers is treated as SVC.
	svcAv1.rtpParameters.encodings[0]                 = { 2222, "", std::nullopt, std::nullopt, "L3T3" };
	svcAv1.codecMappings                              = { { 96, 101 } };

	auto simplePcmu = AudioSpec();
	// Payload type 0 is a real one, PCMU's static assignment, so neither the parameters nor the
	// mapping may treat 0 as "not set".
	simplePcmu.rtpParameters.codecs = { { "audio/PCMU", 0, 8000 } };
	simplePcmu.codecMappings        = { { 0, 101 } };

	auto severalWithoutSsrcOrRid = RidSpec();
	// Only the second entry lacks both values while the first keeps "r0", so every entry has to be
	// checked, not just the first.
	severalWithoutSsrcOrRid.encodingMappings[1] = { std::nullopt, std::nullopt, 8881u };

	auto singleWithoutAnything = AudioSpec();
	// The inner braces make one default encoding, not an empty list. With neither SSRC nor RID nor
	// MID, nothing would connect an incoming packet to it.
	singleWithoutAnything.rtpParameters.encodings = { {} };
	singleWithoutAnything.encodingMappings        = { { std::nullopt, std::nullopt, 9991u } };

	// Differs from the case above in the MID alone, showing that a MID is enough when there is a
	// single encoding.
	auto singleWithMid              = singleWithoutAnything;
	singleWithMid.rtpParameters.mid = "0";

	auto zeroMappedSsrc = AudioSpec();
	zeroMappedSsrc.encodingMappings[0].mappedSsrc = 0u;

	auto countMismatch = AudioSpec();
	// The added entry is valid by itself, so the refusal can come only from the counts, two
	// mappings against one encoding.
	countMismatch.encodingMappings.push_back({ std::nullopt, 1112u, 9993u });

	auto extensionIdZero = AudioSpec();
	// In RTP header extensions id 0 marks padding, so it cannot name an extension.
	extensionIdZero.rtpParameters.headerExtensions.push_back({ ExtUri::PlayoutDelay, 0 });

	auto noRtpMapping           = AudioSpec();
	noRtpMapping.withRtpMapping = false;

	auto noRtpParameters              = AudioSpec();
	noRtpParameters.withRtpParameters = false;

	auto invalidKind = AudioSpec();
	// The cast puts a number into the request that is none of the enumerators, as a faulty peer
	// could.
	invalidKind.kind = static_cast<FBS::RtpParameters::MediaKind>(7);

	// clang-format off
	std::vector<Row> rows =
	{
		{ "no type for the parameters",            noType,                  "invalid RTP parameters"                                                            },
		{ "simulcast with VP9",                    simulcastVp9,            "video/VP9 codec not supported for simulcast"                                       },
		{ "SVC with AV1",                          svcAv1,                  ""                                                                                  },
		{ "simple with any codec",                 simplePcmu,              ""                                                                                  },
		{ "several encodings, one without both",   severalWithoutSsrcOrRid, "wrong entry in rtpMapping.encodings (missing ssrc or rid)"                         },
		{ "one encoding without anything, no MID", singleWithoutAnything,   "wrong entry in rtpMapping.encodings (missing ssrc or rid, or rtpParameters.mid)"   },
		{ "one encoding without anything, a MID",  singleWithMid,           ""                                                                                  },
		{ "mapped SSRC 0",                         zeroMappedSsrc,          "wrong entry in rtpMapping.encodings (missing mappedSsrc)"                          },
		{ "encoding counts differ",                countMismatch,           "rtpParameters.encodings size does not match rtpMapping.encodings size"             },
		// Refused already while reading the header-extension parameters.
		{ "header extension id 0",                 extensionIdZero,         "invalid id 0"                                                                      },
		{ "no RTP mapping",                        noRtpMapping,            "missing rtpMapping"                                                                },
		{ "no RTP parameters",                     noRtpParameters,         "missing rtpParameters"                                                             },
		{ "unknown kind",                          invalidKind,             "invalid kind"                                                                      },
	};
	// clang-format on

	for (const auto& row : rows)
	{
		INFO(row.name);

		if (row.error.empty())
		{
			auto producer = CreateProducer(&shared, &listener, row.spec);

			// Requests and notifications are registered separately; both must lead to the new
			// producer or one of the two channels would find nobody.
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ProducerId) == producer.get());
			REQUIRE(
			  shared.GetChannelMessageRegistrator()->GetChannelNotificationHandler(ProducerId) == producer.get());
		}
		else
		{
			// Stays empty if nothing is thrown, and since row.error is not empty here, the
			// comparison below then fails. An exception of another type is not caught and fails
			// the test case by itself.
			std::string what;

			try
			{
				// A constructor that throws runs no destructor, so a producer registered before
				// the failing check would leave a handler pointing at a dead object. The lookup
				// below guards against that.
				CreateProducer(&shared, &listener, row.spec);
			}
			catch (const SolvarienTypeError& error)
			{
				what = error.what();
			}

			REQUIRE(what == row.error);
			// Nothing left registered.
			REQUIRE(shared.GetChannelMessageRegistrator()->GetChannelRequestHandler(ProducerId) == nullptr);
		}
	}

	SECTION("the first id of each extension kind wins; types and pause come from the request")
	{
		auto spec = VideoSpec();

		// Id 1 for the MID comes earlier in the list, so this second entry must have no effect.
		spec.rtpParameters.headerExtensions.push_back({ ExtUri::Mid, 9 });
		spec.paused = true;

		auto producer = CreateProducer(&shared, &listener, spec);

		REQUIRE(producer->GetRtpHeaderExtensionIds().mid == 1);
		REQUIRE(producer->GetRtpHeaderExtensionIds().videoOrientation == 13);
		// The video spec does not list this extension, and 0 stands for "not negotiated".
		REQUIRE(producer->GetRtpHeaderExtensionIds().solvarienPacketId == 0);
		REQUIRE(producer->GetKind() == RTC::Media::Kind::VIDEO);
		REQUIRE(producer->GetType() == RTC::RtpParameters::Type::SIMPLE);
		REQUIRE(producer->IsPaused());

		// Goes through the channel by id rather than through the object, so it also shows that the
		// registered handler answers.
		const auto* response = shared.Request(Method::PRODUCER_DUMP, ProducerId);

		REQUIRE(response->accepted());
		REQUIRE(response->body_as_Producer_DumpResponse()->paused());
	}
}

// Sends one packet per row and parses the forwarded bytes again to see which extensions were kept,
// moved, dropped or added.
TEST_CASE("Producer header-extension mangling", "[producer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	ProducerListener listener;

	struct Row
	{
		const char* name;
		ProduceSpec spec;
		PacketSpec packet;
		// Clock offset given to the producer, in ms. The outgoing value is the received offset (0
		// for the 8-byte form) minus this one, in Q32.32. For 1 ms that is 1/1000 of 2^32,
		// 4294967.296, rounded to 4294967, so an 8-byte element leaves with -4294967. For -2 ms,
		// 10000000000 becomes 10008589935. The row with 2147483648000 ms is 2^31 seconds, one more
		// than a signed 32-bit seconds part can hold.
		std::optional<int64_t> remoteClockOffsetMs;
		// Outgoing ids and values in the order written, which is not the order received nor sorted
		// by id: an audio packet may end up with 1, 11, 6.
		std::vector<ExtensionSpec> expected;
		bool expectTwoBytes;
	};

	auto withPacketId                          = AudioSpec();
	withPacketId.enablePacketIdHeaderExtension = true;

	const Bytes absCaptureTimestamp{ 0xE0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 };
	// A One-Byte element holds at most 16 bytes, so these 20 force the Two-Bytes form onto the
	// whole block.
	const Bytes dependencyDescriptor(20u, 0xAB);

	// clang-format off
	std::vector<Row> rows =
	{
		{
			"audio: MID reserved, playout delay and audio level copied in that order, RID and abs-send-time dropped",
			AudioSpec(),
			{ 1111, 100, 1, 0, false, { { 10, { 0x85 } }, { 2, { 'r' } }, { 1, { 'a' } }, { 3, { 1, 2, 3 } }, { 6, { 4, 5, 6 } } } },
			std::nullopt,
			{ { 1, ZeroBytes(8) }, { 11, { 4, 5, 6 } }, { 6, { 0x85 } } },
			false
		},
		{
			"audio: a received packet id is kept",
			AudioSpec(),
			{ 1111, 100, 1, 0, false, { { 7, { 0, 0, 0, 42 } } } },
			std::nullopt,
			{ { 1, ZeroBytes(8) }, { 12, { 0, 0, 0, 42 } } },
			false
		},
		{
			"audio: abs-capture-time of 8 bytes leaves as 16 with the clock offset moved to ours",
			AudioSpec(),
			{ 1111, 100, 1, 0, false, { { 5, absCaptureTimestamp } } },
			int64_t{ 1 },
			{ { 1, ZeroBytes(8) }, { 10, Concat(absCaptureTimestamp, Be8(static_cast<uint64_t>(-4294967))) } },
			false
		},
		{
			"audio: abs-capture-time of 16 bytes keeps its offset minus ours",
			AudioSpec(),
			{ 1111, 100, 1, 0, false, { { 5, Concat(absCaptureTimestamp, Be8(10000000000u)) } } },
			int64_t{ -2 },
			// -2 ms is -8589934.592 in Q32.32, rounded to -8589935.
			{ { 1, ZeroBytes(8) }, { 10, Concat(absCaptureTimestamp, Be8(10000000000u + 8589935u)) } },
			false
		},
		{
			"audio: abs-capture-time without a known offset keeps the received one",
			AudioSpec(),
			{ 1111, 100, 1, 0, false, { { 5, absCaptureTimestamp } } },
			std::nullopt,
			{ { 1, ZeroBytes(8) }, { 10, Concat(absCaptureTimestamp, ZeroBytes(8)) } },
			false
		},
		{
			"audio: abs-capture-time is dropped with an offset out of range",
			AudioSpec(),
			{ 1111, 100, 1, 0, false, { { 5, absCaptureTimestamp }, { 6, { 1, 2, 3 } } } },
			int64_t{ 2147483648000 },
			{ { 1, ZeroBytes(8) }, { 11, { 1, 2, 3 } } },
			false
		},
		{
			"audio: abs-capture-time of another length than 8 or 16 is dropped",
			AudioSpec(),
			{ 1111, 100, 1, 0, false, { { 5, { 1, 2, 3, 4, 5 } } } },
			int64_t{ 1 },
			{ { 1, ZeroBytes(8) } },
			false
		},
		{
			"audio: the own packet id is added when enabled",
			withPacketId,
			{ 1111, 100, 1, 0, false, {} },
			std::nullopt,
			// The value is the thread's counter: only its length is compared below.
			{ { 1, ZeroBytes(8) }, { 12, ZeroBytes(4) } },
			false
		},
		{
			"video: abs-send-time and transport-wide sequence reserved, then orientation and time offset; RID, RRID and audio level dropped",
			VideoSpec(),
			{ 2222, 96, 1, 0, false, { { 14, { 9, 9, 9 } }, { 13, { 0x01 } }, { 2, { 'r' } }, { 3, { 'r' } }, { 10, { 0x85 } } } },
			std::nullopt,
			{ { 1, ZeroBytes(8) }, { 4, ZeroBytes(3) }, { 5, ZeroBytes(2) }, { 8, { 0x01 } }, { 9, { 9, 9, 9 } } },
			false
		},
		{
			"video: an element longer than 16 bytes makes the block Two-Bytes",
			VideoSpec(),
			{ 2222, 96, 1, 0, false, { { 8, dependencyDescriptor } } },
			std::nullopt,
			{ { 1, ZeroBytes(8) }, { 4, ZeroBytes(3) }, { 5, ZeroBytes(2) }, { 7, dependencyDescriptor } },
			true
		},
	};
	// clang-format on

	for (const auto& row : rows)
	{
		INFO(row.name);

		// The listener is shared by the rows, and the checks below read index 0.
		listener.forwarded.clear();
		// Set before the packet is received, because the producer asks for the offset while it
		// rewrites the extensions.
		listener.remoteClockOffsetMs = row.remoteClockOffsetMs;

		// A fresh producer for each row means a fresh stream, so the repeated SSRC and sequence
		// number 1 are not taken for a duplicate.
		auto producer = CreateProducer(&shared, &listener, row.spec);
		TestPacket packet(row.packet);
		const auto payload = row.packet.payload;

		REQUIRE(Receive(producer.get(), packet) == Result::MEDIA);
		REQUIRE(listener.forwarded.size() == 1);

		// Parsing the copied bytes from scratch shows that what leaves is a well-formed packet by
		// itself, with no help from the state of the original object.
		TestPacket forwarded(listener.forwarded[0], listener.forwarded[0].size());
		const auto extensions = forwarded.GetExtensions();

		if (row.spec.enablePacketIdHeaderExtension)
		{
			REQUIRE(extensions.size() == row.expected.size());
			// The packet id is written after the other elements, so it is found at the back. Its
			// counter value depends on earlier packets and is left unchecked.
			REQUIRE(extensions.back().id == 12);
			REQUIRE(extensions.back().value.size() == 4);
		}
		else
		{
			REQUIRE(SameExtensions(extensions, row.expected));
		}

		REQUIRE(forwarded->HasTwoBytesExtensions() == row.expectTwoBytes);
		REQUIRE(forwarded->HasOneByteExtensions() == !row.expectTwoBytes);
		// Mapped payload type and SSRC; payload untouched.
		REQUIRE(forwarded->GetPayloadType() == row.spec.codecMappings[0].second);
		// SSRC and payload type are translated, whereas the sequence number below must pass
		// through the producer as received.
		REQUIRE(forwarded->GetSsrc() == row.spec.encodingMappings[0].mappedSsrc);
		REQUIRE(forwarded->GetSequenceNumber() == row.packet.seq);
		REQUIRE(Bytes(forwarded->GetPayload(), forwarded->GetPayload() + forwarded->GetPayloadLength()) == payload);
		// The packet object the transport gave carries the fixed ids now.
		REQUIRE(packet->GetExtensionIds().mid == 1);
	}
}

// Sends a series of packets to one producer per row and checks how each is matched to an encoding:
// by SSRC, by RID or, for a single encoding with neither, by being the first.
TEST_CASE("Producer stream lookup", "[producer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	ProducerListener listener;

	// An RTX packet repairing media sequence number seq.
	const auto rtx = [](uint32_t ssrc, uint16_t rtxSeq, uint16_t seq, std::vector<ExtensionSpec> extensions = {})
	{
		// An RTX payload begins with the sequence number of the repaired packet, high byte first,
		// followed by the original payload. Repairing 3 gives 00 03 10 01 02. Payload type 97 is
		// the RTX codec of the video spec, and rtxSeq counts separately from the media.
		return PacketSpec{ ssrc,
			                 97,
			                 rtxSeq,
			                 0,
			                 false,
			                 std::move(extensions),
			                 false,
			                 { static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0x10, 0x01, 0x02 } };
	};

	// One packet with its outcome. RTX adds nothing to the stream count, because it is attached to
	// an existing media stream instead of becoming one.
	struct Step
	{
		PacketSpec packet;
		Result result;
		// Streams existing after the step.
		size_t streams;
	};

	// The steps of a row build on each other: whether an RTX packet is accepted, for instance,
	// depends on its media having come earlier.
	struct Row
	{
		const char* name;
		ProduceSpec spec;
		std::vector<Step> steps;
		// SSRC and mapped SSRC of each announced stream.
		std::vector<std::pair<uint32_t, uint32_t>> announced;
	};

	auto singleStream = VideoSpec();
	// Needed to get past the constructor, which refuses a single encoding without SSRC and RID
	// unless there is a MID.
	singleStream.rtpParameters.mid       = "0";
	singleStream.rtpParameters.encodings = { {} };
	singleStream.encodingMappings        = { { std::nullopt, std::nullopt, 9992u } };

	// An encoding whose stream was created by RID under another SSRC.
	auto ridThenOwnSsrc                         = RidSpec();
	// Encoding 0 can now be matched in two ways, by RID "r0" and by SSRC 6000. Once 5000 has
	// claimed it by RID, a packet from 6000 must not create a second stream for it.
	ridThenOwnSsrc.rtpParameters.encodings[0].ssrc = 6000;

	// The lambda pair differs in the id alone: 2 is the RID of a media packet, 3 the RID of the
	// stream that an RTX packet repairs. The terminating zero is not part of the value.
	const auto ridExt  = [](const char* rid) { return ExtensionSpec{ 2, Bytes(rid, rid + std::strlen(rid)) }; };
	const auto rridExt = [](const char* rid) { return ExtensionSpec{ 3, Bytes(rid, rid + std::strlen(rid)) }; };

	// clang-format off
	std::vector<Row> rows =
	{
		{
			"by SSRC; an unknown SSRC is discarded",
			VideoSpec(),
			{
				{ { 2222, 96, 1, 0, false, {}, false, Vp8Payload(true) }, Result::MEDIA,     1 },
				{ { 3333, 96, 1, 0, false, {}, false, Vp8Payload(true) }, Result::DISCARDED, 1 },
			},
			{ { 2222, 9992 } }
		},
		{
			"RTX before its media is discarded; after it, RTX is attached",
			VideoSpec(),
			{
				{ rtx(2223, 50, 1),                                         Result::DISCARDED,      0 },
				{ { 2222, 96, 1, 0, false, {}, false, Vp8Payload(true) }, Result::MEDIA,          1 },
				{ rtx(2223, 51, 3),                                         Result::RETRANSMISSION, 1 },
				{ rtx(2223, 52, 4),                                         Result::RETRANSMISSION, 1 },
			},
			{ { 2222, 9992 } }
		},
		{
			"by RID; a second SSRC with a handled RID and an unknown RID are discarded; RTX by RRID",
			RidSpec(),
			{
				{ { 5001, 96, 1, 0, false, { ridExt("r1") }, false, Vp8Payload(true) }, Result::MEDIA,          1 },
				{ { 5002, 96, 1, 0, false, { ridExt("r1") }, false, Vp8Payload(true) }, Result::DISCARDED,      1 },
				{ { 5003, 96, 1, 0, false, { ridExt("zz") }, false, Vp8Payload(true) }, Result::DISCARDED,      1 },
				{ rtx(5004, 10, 3, { rridExt("r0") }),                                  Result::DISCARDED,      1 },
				{ rtx(5005, 10, 3, { rridExt("r1") }),                                  Result::RETRANSMISSION, 1 },
				{ { 5000, 96, 1, 0, false, { ridExt("r0") }, false, Vp8Payload(true) }, Result::MEDIA,          2 },
			},
			{ { 5001, 8881 }, { 5000, 8880 } }
		},
		{
			"single stream without SSRC and RID takes the first SSRC only",
			singleStream,
			{
				{ rtx(7001, 10, 1),                                         Result::DISCARDED,      0 },
				{ { 7000, 96, 1, 0, false, {}, false, Vp8Payload(true) }, Result::MEDIA,          1 },
				{ { 7002, 96, 1, 0, false, {}, false, Vp8Payload(true) }, Result::DISCARDED,      1 },
				{ rtx(7001, 11, 2),                                         Result::RETRANSMISSION, 1 },
			},
			{ { 7000, 9992 } }
		},
		{
			"an encoding's own SSRC after its stream was made by RID is refused without harm",
			ridThenOwnSsrc,
			{
				{ { 5000, 96, 1, 0, false, { ridExt("r0") }, false, Vp8Payload(true) }, Result::MEDIA,     1 },
				{ { 6000, 96, 1, 0, false, {}, false, Vp8Payload(true) },               Result::DISCARDED, 1 },
			},
			{ { 5000, 8880 } }
		},
	};
	// clang-format on

	for (const auto& row : rows)
	{
		INFO(row.name);

		// Without this the announcements of earlier rows would be counted again below.
		listener.newStreams.clear();

		auto producer = CreateProducer(&shared, &listener, row.spec);

		for (size_t i{ 0u }; i < row.steps.size(); ++i)
		{
			INFO("step " << i);

			const auto& step = row.steps[i];
			TestPacket packet(step.packet);

			REQUIRE(Receive(producer.get(), packet) == step.result);
			REQUIRE(producer->GetRtpStreams().size() == step.streams);
		}

		// Checks the count ahead of the loop that indexes newStreams, and also shows that
		// discarded packets and RTX announce nothing.
		REQUIRE(listener.newStreams.size() == row.announced.size());

		for (size_t i{ 0u }; i < row.announced.size(); ++i)
		{
			REQUIRE(listener.newStreams[i].ssrc == row.announced[i].first);
			REQUIRE(listener.newStreams[i].mappedSsrc == row.announced[i].second);
		}
	}
}

TEST_CASE("Producer receive path", "[producer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	ProducerListener listener;

	SECTION("a packet that would be too large once sent is discarded, one byte less passes")
	{
		// The MID block takes 4 bytes of block header, 1 of element header and 8 of value, 13 in
		// total and padded to 16. With 2002 bytes of payload the packet is 12 + 16 + 2002 = 2030
		// bytes long and passes; one more makes 2031 and is refused.
		auto producer = CreateProducer(&shared, &listener, AudioSpec());

		// Mangled: 12-byte header, 16-byte extension block (MID), payload.
		for (const auto& [payloadLen, result] :
		     std::vector<std::pair<size_t, Result>>{ { 2002u, Result::MEDIA }, { 2003u, Result::DISCARDED } })
		{
			// The length doubles as the sequence number, so the two packets are consecutive and
			// distinct.
			PacketSpec spec{ 1111, 100, static_cast<uint16_t>(payloadLen), 0, false, {}, false, Bytes(payloadLen, 0x01) };
			// The large buffer leaves room for the extensions, so the refusal of the second packet
			// comes from the size limit and not from a full buffer, which the next section covers.
			TestPacket packet(spec, 4096u);

			REQUIRE(Receive(producer.get(), packet) == result);
		}

		REQUIRE(listener.forwarded.size() == 1);
		REQUIRE(listener.forwarded[0].size() == 2030u);
	}

	SECTION("a packet without room for its new extensions is discarded")
	{
		auto producer = CreateProducer(&shared, &listener, AudioSpec());
		// The buffer is exactly the packet: the MID element does not fit.
		const auto bytes = BuildPacketBytes({ 1111, 100, 1, 0, false, {}, false, { 0x01, 0x02 } });
		// The second argument is the size of the buffer; equal to the packet's length, it leaves
		// no byte for the extension block to grow into.
		TestPacket packet(bytes, bytes.size());

		REQUIRE(Receive(producer.get(), packet) == Result::DISCARDED);
		REQUIRE(listener.forwarded.empty());
	}

	SECTION("a payload type outside the mapping is discarded after the stream counted it")
	{
		auto spec = AudioSpec();

		// Payload type 100 is still in the RTP parameters but has no mapping. Construction accepts
		// this, so the mismatch shows up with the first packet.
		spec.codecMappings = { { 99, 101 } };

		auto producer = CreateProducer(&shared, &listener, spec);
		TestPacket packet({ 1111, 100, 1 });

		REQUIRE(Receive(producer.get(), packet) == Result::DISCARDED);
		// The stream exists although the packet was refused, which fixes the order inside the
		// producer: the stream handles the packet first, and the payload type is mapped
		// afterwards.
		REQUIRE(producer->GetRtpStreams().size() == 1);
		REQUIRE(listener.forwarded.empty());
	}

	SECTION("a paused producer creates and announces streams but forwards nothing")
	{
		auto spec   = AudioSpec();
		spec.paused = true;

		auto producer = CreateProducer(&shared, &listener, spec);
		TestPacket packet({ 1111, 100, 1 });

		// MEDIA tells how the packet was classified, not that it was passed on.
		REQUIRE(Receive(producer.get(), packet) == Result::MEDIA);
		REQUIRE(listener.newStreams.size() == 1);
		REQUIRE(listener.forwarded.empty());
	}

	SECTION("a new stream emits the score notification")
	{
		auto producer = CreateProducer(&shared, &listener, RidSpec());
		// RID "r1" is used because its index differs from its place in the notification: the
		// single score sits at position 0 but must report encoding 1.
		TestPacket packet({ 5000, 96, 1, 0, false, { { 2, { 'r', '1' } } }, false, Vp8Payload(true) });

		Receive(producer.get(), packet);

		const auto notifications = shared.GetNotifications(Event::PRODUCER_SCORE);

		REQUIRE(notifications.size() == 1);

		const auto* scores = notifications[0]->body_as_Producer_ScoreNotification()->scores();

		REQUIRE(scores->size() == 1);
		REQUIRE(scores->Get(0)->encodingIdx() == 1);
		REQUIRE(scores->Get(0)->ssrc() == 5000);
		REQUIRE(scores->Get(0)->rid()->str() == "r1");
		REQUIRE(scores->Get(0)->score() == 10);
	}

	SECTION("the local capture instant is attached when the transport knows it")
	{
		auto producer           = CreateProducer(&shared, &listener, AudioSpec());
		// Has to be set before the packet arrives, as the producer asks during Receive().
		listener.localCaptureMs = 123456u;

		TestPacket packet({ 1111, 100, 1, 90000 });

		Receive(producer.get(), packet);

		// The value is stored in the received packet object itself, so it can be read after the
		// call.
		REQUIRE(packet->GetCaptureMs() == std::optional<uint64_t>(123456u));
	}

	SECTION("video orientation: the first one is announced, a repeat is not, a change is")
	{
		auto producer = CreateProducer(&shared, &listener, VideoSpec());

		// 0x0B is 0000 1011 in binary: bit 3 is the camera flag, bit 2 the flip flag and the low
		// two bits the rotation in steps of 90 degrees, here 3 x 90 = 270. The first value, 0x00,
		// equals an untouched state and must be announced all the same.
		for (const auto& [seq, orientation] : std::vector<std::pair<uint16_t, uint8_t>>{
		       { 1, 0x00 }, { 2, 0x00 }, { 3, 0x0B } })
		{
			TestPacket packet({ 2222, 96, seq, 0, false, { { 13, { orientation } } }, false, Vp8Payload(true) });

			Receive(producer.get(), packet);
		}

		const auto notifications = shared.GetNotifications(Event::PRODUCER_VIDEO_ORIENTATION_CHANGE);

		REQUIRE(notifications.size() == 2);

		const auto* first  = notifications[0]->body_as_Producer_VideoOrientationChangeNotification();
		const auto* second = notifications[1]->body_as_Producer_VideoOrientationChangeNotification();

		REQUIRE((!first->camera() && !first->flip() && first->rotation() == 0));
		// C=1, F=0, R=3 (270 degrees).
		REQUIRE((second->camera() && !second->flip() && second->rotation() == 270));
	}

	SECTION("key frames: a new stream without one asks for one; a consumer's request for the announced key frame is dropped")
	{
		// Makes the listener act as a consumer that asks for a key frame while its stream is being
		// announced. It applies to the three producers below.
		listener.requestKeyFrameOnNewStream = true;

		{
			auto producer = CreateProducer(&shared, &listener, VideoSpec());
			TestPacket keyFrame({ 2222, 96, 1, 0, false, {}, false, Vp8Payload(true) });

			Receive(producer.get(), keyFrame);

			// The packet that created the stream is itself the key frame the consumer waits for,
			// so asking the sender for another would be wasteful.
			REQUIRE(listener.CountPli() == 0);
		}

		{
			auto producer = CreateProducer(&shared, &listener, VideoSpec());
			TestPacket delta({ 2222, 96, 1, 0, false, {}, false, Vp8Payload(false) });

			Receive(producer.get(), delta);

			// The forced request; the consumer's one merges into it.
			REQUIRE(listener.CountPli() == 1);

			// Paused: requests are not accepted.
			shared.Request(Method::PRODUCER_PAUSE, ProducerId);
			// Takes the mapped SSRC, the one consumers know, not the received 2222.
			producer->RequestKeyFrame(9992);

			REQUIRE(listener.CountPli() == 1);
		}

		{
			// Audio has no key frames, so neither the listener's request nor the explicit one
			// below may send anything. The count stays at 1 because it still includes the PLI of
			// the previous producer.
			auto producer = CreateProducer(&shared, &listener, AudioSpec());
			TestPacket packet({ 1111, 100, 1 });

			Receive(producer.get(), packet);
			producer->RequestKeyFrame(9991);

			REQUIRE(listener.CountPli() == 1);
		}
	}

	SECTION("producer.send: too large is counted and ignored, a valid packet goes through the transport")
	{
		auto producer = CreateProducer(&shared, &listener, AudioSpec());

		// Delivers raw bytes as the channel would, so they pass the producer's own checks of size
		// and format before becoming a packet.
		const auto send = [&shared](const Bytes& data)
		{
			shared.Notify(
			  Event::PRODUCER_SEND,
			  ProducerId,
			  FBS::Notification::Body::Producer_SendNotification,
			  [&data](flatbuffers::FlatBufferBuilder& fbb)
			  { return FBS::Producer::CreateSendNotificationDirect(fbb, &data).Union(); });
		};

		// One byte above the 2048 accepted; it shows in receivedData but yields no entry in
		// injectedResults.
		send(Bytes(2049u, 0x80));

		auto large = BuildPacketBytes({ 1111, 100, 1, 0, false, {}, false, Bytes(2036u, 0x01) });

		REQUIRE(large.size() == 2048u);

		send(large);
		// Three bytes cannot hold the 12-byte RTP header, so no packet reaches the listener.
		send(Bytes{ 0x00, 0x01, 0x02 });

		// Data is counted before it is examined, so the two refused inputs appear here as well.
		REQUIRE(listener.receivedData == std::vector<size_t>{ 2049u, 2048u, 3u });
		// The 2048 bytes parse; grown by mangling they are too large to send.
		REQUIRE(listener.injectedResults == std::vector<Result>{ Result::DISCARDED });

		send(BuildPacketBytes({ 1111, 100, 2 }));

		REQUIRE(listener.injectedResults == std::vector<Result>{ Result::DISCARDED, Result::MEDIA });
		REQUIRE(listener.forwarded.size() == 1);

		// Other events reach nobody.
		shared.Notify(Event::WORKER_CLOSE, ProducerId);

		// Three earlier inputs plus the valid packet; the unrelated event must not add a fifth
		// entry.
		REQUIRE(listener.receivedData.size() == 4);
	}
}

TEST_CASE("Producer RTCP", "[producer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	ProducerListener listener;

	auto producer = CreateProducer(&shared, &listener, VideoSpec());
	TestPacket packet({ 2222, 96, 1, 0, false, {}, false, Vp8Payload(true) });

	// Creates the stream that the reports below are about. Catch2 repeats this setup for each
	// section, so each starts with a single received packet.
	Receive(producer.get(), packet);

	SECTION("reports leave every interval, from 870 ms on")
	{
		struct Row
		{
			// From the first call.
			uint64_t atMs;
			size_t receiverReports;
		};

		// clang-format off
		std::vector<Row> rows =
		{
			{ 0,   1 },
			{ 800, 0 },
			{ 869, 0 },
			{ 870, 1 },
			{ 871, 0 },
		};
		// clang-format on

		const uint64_t startMs = nowMs;

		// The calls share one producer and their order matters: the report at 870 restarts the
		// interval, which is why 871 gives none.
		for (const auto& row : rows)
		{
			INFO("at " << row.atMs << " ms");

			// New for each call, so the counts below belong to this call alone.
			RTC::RTCP::CompoundPacket compound;

			// Having nothing to send yet is not a failure; the call returns true and leaves the
			// compound packet as it is.
			REQUIRE(producer->GetRtcp(&compound, startMs + row.atMs));
			REQUIRE(compound.GetReceiverReportCount() == row.receiverReports);
			REQUIRE(compound.HasReceiverReferenceTime() == (row.receiverReports != 0));
		}
	}

	SECTION("a compound packet that has a receiver reference time gets none from the producer")
	{
		RTC::RTCP::CompoundPacket compound;
		std::vector<RTC::RTCP::ReceiverReport*> noReports;

		// Puts a reference time in before the producer is asked, with no receiver reports beside
		// it.
		REQUIRE(compound.Add(noReports, new RTC::RTCP::ReceiverReferenceTime()));

		// Taken after the reference time was added, so the growth measured below comes from the
		// producer alone. A second reference block would make it 44 bytes instead of 32.
		const size_t sizeBefore = compound.GetSize();

		REQUIRE(producer->GetRtcp(&compound, nowMs));
		REQUIRE(compound.GetReceiverReportCount() == 1);
		// One report block (24 bytes) and the RR header (8 bytes), no block of
		// 12 bytes more.
		REQUIRE(compound.GetSize() == sizeBefore + 32u);
	}

	SECTION("Sender Reports: first, then not first; RTX ones and unknown ones reach no listener")
	{
		// One report serves all four calls, with only its SSRC changed, so the SSRC alone decides
		// the outcome.
		auto report = std::make_unique<RTC::RTCP::SenderReport>();

		report->SetSsrc(2222);
		report->SetNtpSec(1000);
		report->SetNtpFrac(1000);
		report->SetRtpTs(90000);

		// Tracing has to be on before the first report, since a report received earlier leaves no
		// trace.
		shared.Request(
		  Method::PRODUCER_ENABLE_TRACE_EVENT,
		  ProducerId,
		  FBS::Request::Body::Producer_EnableTraceEventRequest,
		  [](flatbuffers::FlatBufferBuilder& fbb)
		  {
			  std::vector<FBS::Producer::TraceEventType> events{ FBS::Producer::TraceEventType::SR };

			  return FBS::Producer::CreateEnableTraceEventRequestDirect(fbb, &events).Union();
		  });

		producer->ReceiveRtcpSenderReport(report.get());
		producer->ReceiveRtcpSenderReport(report.get());

		report->SetSsrc(2223);
		// 2223 is the RTX SSRC of the stream 2222: it is known to the producer, yet its reports
		// must not be presented as reports of the media.
		producer->ReceiveRtcpSenderReport(report.get());

		report->SetSsrc(4444);
		producer->ReceiveRtcpSenderReport(report.get());

		REQUIRE(listener.senderReports == std::vector<bool>{ true, false });

		const auto traces = shared.GetNotifications(Event::PRODUCER_TRACE);

		// Two traces for four reports: the RTX one and the unknown one are not traced either.
		REQUIRE(traces.size() == 2);

		const auto* trace = traces[0]->body_as_Producer_TraceNotification();

		REQUIRE(trace->type() == FBS::Producer::TraceEventType::SR);
		REQUIRE(trace->direction() == FBS::Common::TraceDirection::IN);
		REQUIRE(trace->info_as_SrTraceInfo()->ssrc() == 2222);
		REQUIRE(trace->info_as_SrTraceInfo()->rtpTs() == 90000);
	}
}

TEST_CASE("Producer requests", "[producer]")
{
	nowMs = 1000000u;

	TestShared shared([]() { return nowMs; });
	ProducerListener listener;

	auto producer = CreateProducer(&shared, &listener, RidSpec());

	// The streams are created in reverse of the encoding order, so that the dump can show which of
	// the two orders it follows.
	for (const auto& [ssrc, rid] : std::vector<std::pair<uint32_t, const char*>>{ { 5001, "r1" }, { 5000, "r0" } })
	{
		TestPacket packet({ ssrc, 96, 1, 0, false, { { 2, Bytes(rid, rid + 2) } }, false, Vp8Payload(true) });

		REQUIRE(Receive(producer.get(), packet) == Result::MEDIA);
	}

	// Takes raw numbers in place of enumerators. As the sections below show, 5 is SR, 4 and 0 give
	// RTP and KEYFRAME, and 3 and 2 give PLI and NACK.
	const auto enableTraceEvent = [&shared](std::vector<uint8_t> events)
	{
		return shared.Request(
		  Method::PRODUCER_ENABLE_TRACE_EVENT,
		  ProducerId,
		  FBS::Request::Body::Producer_EnableTraceEventRequest,
		  [events](flatbuffers::FlatBufferBuilder& fbb)
		  {
			  // Written as bytes, so that values naming no type can be sent too.
			  const flatbuffers::Offset<flatbuffers::Vector<FBS::Producer::TraceEventType>> vector(
			    fbb.CreateVector(events).o);

			  // The variant without "Direct" is used because the vector has already been written
			  // to the builder.
			  return FBS::Producer::CreateEnableTraceEventRequest(fbb, vector).Union();
		  });
	};

	SECTION("producer.dump")
	{
		enableTraceEvent({ 4, 0, 5, 9 });

		const auto* response = shared.Request(Method::PRODUCER_DUMP, ProducerId);

		REQUIRE(response->accepted());

		const auto* dump = response->body_as_Producer_DumpResponse();

		REQUIRE(dump->id()->str() == ProducerId);
		REQUIRE(dump->kind() == FBS::RtpParameters::MediaKind::VIDEO);
		REQUIRE(dump->type() == FBS::RtpParameters::Type::SIMULCAST);
		REQUIRE(dump->rtpParameters()->encodings()->size() == 2);
		// Codec mappings in the order first added.
		REQUIRE(dump->rtpMapping()->codecs()->size() == 2);
		REQUIRE(dump->rtpMapping()->codecs()->Get(0)->payloadType() == 96);
		REQUIRE(dump->rtpMapping()->codecs()->Get(0)->mappedPayloadType() == 101);
		REQUIRE(dump->rtpMapping()->codecs()->Get(1)->payloadType() == 97);
		REQUIRE(dump->rtpMapping()->encodings()->Get(1)->rid()->str() == "r1");
		// The mapping was given a RID and no SSRC, and the dump must keep the field absent instead
		// of showing 0.
		REQUIRE(!dump->rtpMapping()->encodings()->Get(1)->ssrc().has_value());
		REQUIRE(dump->rtpMapping()->encodings()->Get(1)->mappedSsrc() == 8881);
		// In encoding order, not creation order.
		REQUIRE(dump->rtpStreams()->size() == 2);
		REQUIRE(dump->rtpStreams()->Get(0)->params()->ssrc() == 5000);
		REQUIRE(dump->rtpStreams()->Get(1)->params()->ssrc() == 5001);
		// sr is enabled but not listed; 9 is no type.
		REQUIRE(dump->traceEventTypes()->size() == 2);
		REQUIRE(dump->traceEventTypes()->Get(0) == FBS::Producer::TraceEventType::RTP);
		REQUIRE(dump->traceEventTypes()->Get(1) == FBS::Producer::TraceEventType::KEYFRAME);
		REQUIRE(!dump->paused());
	}

	SECTION("producer.getStats")
	{
		const auto* response = shared.Request(Method::PRODUCER_GET_STATS, ProducerId);

		REQUIRE(response->accepted());

		const auto* stats = response->body_as_Producer_GetStatsResponse()->stats();

		REQUIRE(stats->size() == 2);
		// The accessor returns null when the union holds another type, so this checks the kind of
		// the entry as well as its presence.
		REQUIRE(stats->Get(0)->data_as_RecvStats() != nullptr);
	}

	SECTION("producer.pause and producer.resume, each told once; resuming video forces key frames")
	{
		REQUIRE(shared.Request(Method::PRODUCER_PAUSE, ProducerId)->accepted());
		REQUIRE(shared.Request(Method::PRODUCER_PAUSE, ProducerId)->accepted());
		// The second pause is accepted as a request but changes nothing, so the listener is not
		// told again. Resuming below follows the same rule.
		REQUIRE(listener.pausedCount == 1);
		REQUIRE(producer->IsPaused());

		// Taken before resuming, so that PLIs from the setup do not disturb the count. The
		// increase of 2 is one per stream; the second resume adds none.
		const size_t pliBefore = listener.CountPli();

		REQUIRE(shared.Request(Method::PRODUCER_RESUME, ProducerId)->accepted());
		REQUIRE(shared.Request(Method::PRODUCER_RESUME, ProducerId)->accepted());
		REQUIRE(listener.resumedCount == 1);
		REQUIRE(!producer->IsPaused());
		REQUIRE(listener.CountPli() == pliBefore + 2);
	}

	SECTION("producer.enableTraceEvent replaces the set; traces show packets as received")
	{
		REQUIRE(enableTraceEvent({ 5 })->accepted());
		REQUIRE(producer->GetTraceEventTypes().sr);
		REQUIRE(!producer->GetTraceEventTypes().rtp);

		REQUIRE(enableTraceEvent({ 4, 0 })->accepted());
		REQUIRE(!producer->GetTraceEventTypes().sr);

		// Drops what the setup caused, so the count of traces below starts from zero.
		shared.ClearReceived();

		// Sequence numbers go on from the 1 used in the setup. With both types enabled, the key
		// frame gives a KEYFRAME trace and no RTP trace besides, hence two traces for two packets.
		for (const auto& [seq, keyFrame] : std::vector<std::pair<uint16_t, bool>>{ { 2, true }, { 3, false } })
		{
			TestPacket packet(
			  { 5000, 96, seq, 0, false, { { 2, { 'r', '0' } } }, false, Vp8Payload(keyFrame) });

			Receive(producer.get(), packet);
		}

		const auto traces = shared.GetNotifications(Event::PRODUCER_TRACE);

		REQUIRE(traces.size() == 2);

		const auto* keyFrameTrace = traces[0]->body_as_Producer_TraceNotification();
		const auto* rtpTrace      = traces[1]->body_as_Producer_TraceNotification();

		REQUIRE(keyFrameTrace->type() == FBS::Producer::TraceEventType::KEYFRAME);
		REQUIRE(keyFrameTrace->timestamp() == nowMs);
		REQUIRE(keyFrameTrace->direction() == FBS::Common::TraceDirection::IN);
		REQUIRE(keyFrameTrace->info_as_KeyFrameTraceInfo()->rtpPacket()->ssrc() == 5000);
		// The values are those received, SSRC 5000 and payload type 96, not the mapped 8880 and
		// 101 that the listener sees.
		REQUIRE(keyFrameTrace->info_as_KeyFrameTraceInfo()->rtpPacket()->payloadType() == 96);
		REQUIRE(rtpTrace->type() == FBS::Producer::TraceEventType::RTP);
		REQUIRE(rtpTrace->info_as_RtpTraceInfo()->rtpPacket()->sequenceNumber() == 3);
		REQUIRE(!rtpTrace->info_as_RtpTraceInfo()->isRtx());
	}

	SECTION("feedback traces show what the producer sends: PLI on resume, NACK on a gap")
	{
		REQUIRE(enableTraceEvent({ 3, 2 })->accepted());
		// Resuming acts only on a paused producer, so without this step no PLI would be sent.
		REQUIRE(shared.Request(Method::PRODUCER_PAUSE, ProducerId)->accepted());

		shared.ClearReceived();

		REQUIRE(shared.Request(Method::PRODUCER_RESUME, ProducerId)->accepted());

		auto traces = shared.GetNotifications(Event::PRODUCER_TRACE);

		// One key-frame request per stream, each traced as sent.
		REQUIRE(traces.size() == 2);

		std::vector<uint32_t> pliSsrcs;

		for (const auto* notification : traces)
		{
			const auto* trace = notification->body_as_Producer_TraceNotification();

			REQUIRE(trace->type() == FBS::Producer::TraceEventType::PLI);
			REQUIRE(trace->direction() == FBS::Common::TraceDirection::OUT);
			REQUIRE(trace->info_as_PliTraceInfo() != nullptr);

			pliSsrcs.push_back(trace->info_as_PliTraceInfo()->ssrc());
		}

		// Sorted because the order in which the streams are asked does not matter here.
		std::sort(pliSsrcs.begin(), pliSsrcs.end());
		// Feedback goes back to the sender and therefore names the received SSRCs.
		REQUIRE(pliSsrcs == std::vector<uint32_t>{ 5000, 5001 });

		// The loop below runs while there are no traces, so the PLI ones have to go first or it
		// would not start.
		shared.ClearReceived();

		// The pause reset the NACK state, so the key frame 3 starts it again;
		// 4 never arrives and is asked for once later packets show it missing.
		for (uint16_t seq = 3; seq < 40 && shared.GetNotifications(Event::PRODUCER_TRACE).empty();
		     seq = (seq == 3) ? 5 : seq + 1)
		{
			// The sequence runs 3, 5, 6 and so on, with 3 as the only key frame. The loop ends
			// with the first NACK trace, so repeated requests for 4 cannot add more, and the limit
			// of 40 ends it even if no NACK comes; the count below then fails.
			TestPacket packet({ 5000, 96, seq, 0, false, { { 2, { 'r', '0' } } }, false, Vp8Payload(seq == 3) });

			// Time moves on, past any delay before a NACK may leave.
			nowMs += 10u;

			Receive(producer.get(), packet);
		}

		traces = shared.GetNotifications(Event::PRODUCER_TRACE);

		REQUIRE(traces.size() == 1);

		const auto* nackTrace = traces[0]->body_as_Producer_TraceNotification();

		REQUIRE(nackTrace->type() == FBS::Producer::TraceEventType::NACK);
		REQUIRE(nackTrace->direction() == FBS::Common::TraceDirection::OUT);
	}

	SECTION("a request without its body, or of no producer method, is refused")
	{
		// No body is passed although the method needs one.
		const auto* response = shared.Request(Method::PRODUCER_ENABLE_TRACE_EVENT, ProducerId);

		REQUIRE(!response->accepted());
		REQUIRE(response->error()->str() == "TypeError");

		// A body of another method's type must be refused too, not read as if it were the expected
		// one.
		response = shared.Request(
		  Method::PRODUCER_ENABLE_TRACE_EVENT,
		  ProducerId,
		  FBS::Request::Body::Consumer_SetPriorityRequest,
		  [](flatbuffers::FlatBufferBuilder& fbb) { return FBS::Consumer::CreateSetPriorityRequest(fbb, 1).Union(); });

		REQUIRE(!response->accepted());
		REQUIRE(response->error()->str() == "TypeError");

		// The request reaches the producer through its id, but the method belongs to a consumer.
		// That is a general error, not a TypeError, and the reason names the method.
		response = shared.Request(Method::CONSUMER_DUMP, ProducerId);

		REQUIRE(!response->accepted());
		REQUIRE(response->error()->str() == "Error");
		REQUIRE(response->reason()->str() == "unknown method 'consumer.dump'");
	}
}
