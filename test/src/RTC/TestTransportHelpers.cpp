/*
 * Drives a router and its transports in tests without sockets and with a clock that moves only
 * when a check changes `nowMs`. Requests travel over the shared channel to the router or to a
 * transport under its registered id, while packets skip the channel: they are parsed and handed
 * straight to the base transport. What the base sends comes out through the Send overrides, which
 * count or record it for the checks to read. The request specs and the packet builder rely on the
 * same payload types and extension ids, so a change to one must be carried to the others.
 */
#include "RTC/TestTransportHelpers.hpp"
#include "RTC/RTCP/Packet.hpp"
#include <catch2/catch_test_macros.hpp>

namespace transportTest
{
	/* TestTransport. */

	TestTransport::TestTransport(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::Transport::Listener* listener,
	  const FBS::Transport::Options* options)
	  : RTC::Transport(shared, id, listener, options, false)
	{
		// As every kind does: the base registers nothing itself.
		this->shared->GetChannelMessageRegistrator()->RegisterHandler(this->id, this, this);
	}

	// The body runs before the base destructor, so the base is still whole for both calls.
	// Unregistering undoes the constructor's RegisterHandler() under the same id; without it the
	// registrator would keep an entry for a dead object.
	TestTransport::~TestTransport()
	{
		SetDestroying();

		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);
	}

	// The new value isn't compared with the old one, so calling this twice with true runs
	// Connected() twice.
	void TestTransport::SetConnected(bool connected)
	{
		// Set before the hook runs, because IsConnected() returns this flag: code reached from
		// Connected() must already see true.
		this->connected = connected;

		if (connected)
		{
			Connected();
		}
		else
		{
			Disconnected();
		}
	}

	// Works on a private copy, so the caller's bytes stay unchanged and can be used again. The
	// copy dies on return, so nothing may hold on to the packet's buffer after this call.
	void TestTransport::ReceiveRtp(const std::vector<uint8_t>& bytes)
	{
		std::vector<uint8_t> buffer(bytes);

		// Leaves 200 spare bytes behind the packet for it to grow into: a 100-byte packet goes on
		// with length 100 and buffer length 300. Resizing can move the storage, so data() is taken
		// only afterwards.
		buffer.resize(bytes.size() + 200u);

		ReceiveRtp(buffer.data(), bytes.size(), buffer.size());
	}

	void TestTransport::ReceiveRtcp(const std::vector<uint8_t>& bytes)
	{
		// Copied because the other overload takes writable bytes. There is no spare room as for
		// RTP, so the buffer's size is also the packet's length.
		std::vector<uint8_t> buffer(bytes);

		ReceiveRtcp(buffer.data(), buffer.size());
	}

	void TestTransport::ReceiveRtp(uint8_t* data, size_t len, size_t bufferLength)
	{
		auto* packet = RTC::RTP::Packet::Parse(data, len, bufferLength);

		// Ends the test case when the bytes don't parse, so the lines below never see a null
		// packet and malformed input can't be driven through this helper.
		REQUIRE(packet);

		DataReceived(len);
		ReceiveRtpPacket(packet);
	}

	void TestTransport::ReceiveRtcp(uint8_t* data, size_t len)
	{
		auto* packet = RTC::RTCP::Packet::Parse(data, len);

		REQUIRE(packet);

		DataReceived(len);
		ReceiveRtcpPacket(packet);
	}

	// The result points into `dumpBuilder`, not into a copy. It is valid until the next Dump() or
	// Stats(), as both clear that builder, and no longer than the transport lives.
	const FBS::Transport::Dump* TestTransport::Dump()
	{
		this->dumpBuilder.Clear();
		this->dumpBuilder.Finish(FillBuffer(this->dumpBuilder));

		return flatbuffers::GetRoot<FBS::Transport::Dump>(this->dumpBuilder.GetBufferPointer());
	}

	// Reuses the builder of Dump(), so a check that needs both must read what it wants from one
	// before calling the other.
	const FBS::Transport::Stats* TestTransport::Stats()
	{
		this->dumpBuilder.Clear();
		this->dumpBuilder.Finish(FillBufferStats(this->dumpBuilder));

		return flatbuffers::GetRoot<FBS::Transport::Stats>(this->dumpBuilder.GetBufferPointer());
	}

	// Acts as a network that takes each packet at once: the packet is counted, recorded if asked,
	// reported through DataSent() and acknowledged. `consumer` may be null, which gives an empty
	// consumer id in the record.
	void TestTransport::SendRtpPacket(
	  RTC::Consumer* consumer, RTC::RTP::Packet* packet, const std::function<void(bool)>* cb)
	{
		++this->sentRtpCount;
		this->lastSentSsrc = packet->GetSsrc();
		this->lastSentSeq  = packet->GetSequenceNumber();

		if (this->record)
		{
			std::string mid;
			uint16_t wideSeq{ 0u };

			packet->ReadMid(mid);

			// The wide sequence number is read only when a callback came along: && stops at a null
			// `cb`, so a packet sent without one is recorded with nullopt even if it carries the
			// extension. The bytes are copied so that later changes to the packet don't reach the
			// record.
			this->sentRtp.push_back(
			  { consumer ? consumer->GetId() : "",
			    packet->GetSsrc(),
			    packet->GetSequenceNumber(),
			    mid,
			    cb && packet->ReadTransportWideCc01(wideSeq) ? std::optional<uint16_t>(wideSeq) : std::nullopt,
			    std::vector<uint8_t>(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength()) });
		}

		DataSent(packet->GetLength());

		// The callback is owned by this method, which calls it once and frees it. It runs last, so
		// whatever it triggers already finds this packet in the counters.
		if (cb)
		{
			(*cb)(true);

			delete cb;
		}
	}

	void TestTransport::SendRtcpPacket(RTC::RTCP::Packet* packet)
	{
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		++this->sentRtcpCount;

		if (!this->record)
		{
			return;
		}

		// Has to be a copy, because the serialization buffer is shared with
		// SendRtcpCompoundPacket() and the next packet overwrites it.
		this->sentRtcp.emplace_back(
		  RTC::RTCP::SerializationBuffer, RTC::RTCP::SerializationBuffer + packet->GetSize());
	}

	// Takes the same steps as a single packet but with its own counter and list, so a check can
	// tell in which form the RTCP left.
	void TestTransport::SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet)
	{
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		++this->sentCompoundCount;

		if (!this->record)
		{
			return;
		}

		this->sentCompounds.emplace_back(
		  RTC::RTCP::SerializationBuffer, RTC::RTCP::SerializationBuffer + packet->GetSize());
	}

	void TestTransport::SendMessage(
	  RTC::DataConsumer* dataConsumer, RTC::SCTP::Message message, RTC::DataConsumer::onQueuedCallback* cb)
	{
		const auto payload = message.GetPayload();

		// The payload is copied because `message` is this call's own and is gone on return.
		// Messages are kept whatever `record` says.
		this->sentMessages.push_back({ dataConsumer->GetId(),
		                               message.GetStreamId(),
		                               message.GetPayloadProtocolId(),
		                               std::vector<uint8_t>(payload.begin(), payload.end()) });

		if (cb)
		{
			(*cb)(true, false);

			delete cb;
		}
	}

	/* Creation requests. */

	ProduceSpec VideoProduceSpec(uint32_t ssrc, uint32_t mappedSsrc, const std::string& mid)
	{
		ProduceSpec spec;

		spec.kind          = FBS::RtpParameters::MediaKind::VIDEO;
		// Codec 97 names 96 as the payload type it retransmits, and its SSRC is derived: 2222
		// gives 2223. VideoPacket() writes extension ids 1 and 4 as plain numbers, so they must
		// stay as they are here.
		spec.rtpParameters = {
			mid,
			{ { "video/VP8", 96, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" } } },
			  { "video/rtx", 97, 90000, 96 } },
			{ { ssrc, "", std::nullopt, ssrc + 1u } },
			{ { ExtUri::Mid, 1 },
			  { ExtUri::RtpStreamId, 2 },
			  { ExtUri::RepairRtpStreamId, 3 },
			  { ExtUri::AbsSendTime, 4 } }
		};
		// The mapped numbers 101 and 102 are the payload types VideoConsumerSpec() lists, so both
		// must change together.
		spec.codecMappings    = { { 96, 101 }, { 97, 102 } };
		spec.encodingMappings = { { "", ssrc, mappedSsrc } };

		return spec;
	}

	ProduceSpec RidProduceSpec(const std::string& mid, uint32_t mappedSsrc)
	{
		// The two zeros don't survive, since encodings and mappings are replaced below. Codecs,
		// codec mappings and header extensions are kept.
		auto spec = VideoProduceSpec(0u, 0u, mid);

		spec.rtpParameters.encodings = { { 0, "r0" }, { 0, "r1" } };
		// ProduceBody() leaves out an SSRC of 0, so these mappings carry only their rid. With the
		// default 8880, "r0" maps to 8880 and "r1" to 8881.
		spec.encodingMappings        = { { "r0", 0u, mappedSsrc }, { "r1", 0u, mappedSsrc + 1u } };

		return spec;
	}

	ConsumeSpec VideoConsumerSpec(uint32_t ssrc, const std::string& mid, bool rtx, uint32_t mappedSsrc)
	{
		ConsumeSpec spec;

		spec.kind = FBS::RtpParameters::MediaKind::VIDEO;

		spec.rtpParameters = {
			mid,
			{ { "video/VP8", 101, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" }, { "ccm", "fir" } } } },
			{ { ssrc } },
			{ { ExtUri::Mid, 1 }, { ExtUri::AbsSendTime, 4 } }
		};

		// The codec and the SSRC are added together, so the spec never has one without the other.
		if (rtx)
		{
			spec.rtpParameters.codecs.push_back({ "video/rtx", 102, 90000, 101 });
			spec.rtpParameters.encodings[0].rtxSsrc = ssrc + 1u;
		}

		spec.consumableRtpEncodings = { { mappedSsrc } };

		return spec;
	}

	channelTest::BodyFn ProduceBody(const std::string& producerId, const ProduceSpec& spec)
	{
		// Ids and spec are captured by value, so the returned function can run after the arguments
		// are gone.
		return [producerId, spec](flatbuffers::FlatBufferBuilder& builder) -> flatbuffers::Offset<void>
		{
			auto rtpParameters = WriteRtpParameters(builder, spec.rtpParameters);

			std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs;
			std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings;

			for (const auto& [payloadType, mappedPayloadType] : spec.codecMappings)
			{
				codecs.push_back(FBS::RtpParameters::CreateCodecMapping(builder, payloadType, mappedPayloadType));
			}

			for (const auto& [rid, ssrc, mappedSsrc] : spec.encodingMappings)
			{
				// A null rid or an empty optional leaves the field out of the request, which
				// differs from sending "" or 0.
				encodings.push_back(FBS::RtpParameters::CreateEncodingMappingDirect(
				  builder,
				  rid.empty() ? nullptr : rid.c_str(),
				  ssrc != 0u ? flatbuffers::Optional<uint32_t>(ssrc) : flatbuffers::nullopt,
				  nullptr,
				  mappedSsrc));
			}

			auto rtpMapping = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);

			return FBS::Transport::CreateProduceRequestDirect(
			         builder, producerId.c_str(), spec.kind, rtpParameters, rtpMapping, spec.paused)
			  .Union();
		};
	}

	channelTest::BodyFn ConsumeBody(
	  const std::string& consumerId, const std::string& producerId, const ConsumeSpec& spec)
	{
		// As in ProduceBody(), everything is captured by value. Nested tables are written first,
		// because FlatBuffers can't start one table inside another.
		return [consumerId, producerId, spec](flatbuffers::FlatBufferBuilder& builder) -> flatbuffers::Offset<void>
		{
			auto rtpParameters = WriteRtpParameters(builder, spec.rtpParameters);

			std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumableRtpEncodings;

			for (const auto& encoding : spec.consumableRtpEncodings)
			{
				consumableRtpEncodings.push_back(WriteEncoding(builder, encoding));
			}

			return FBS::Transport::CreateConsumeRequestDirect(
			         builder,
			         consumerId.c_str(),
			         producerId.c_str(),
			         spec.kind,
			         rtpParameters,
			         spec.type,
			         &consumableRtpEncodings,
			         spec.paused)
			  .Union();
		};
	}

	PacketSpec VideoPacket(uint32_t ssrc, uint16_t seq, std::optional<std::string> mid)
	{
		PacketSpec spec;

		spec.ssrc        = ssrc;
		spec.payloadType = 96u;
		spec.seq         = seq;
		// Keeps timestamps in step with sequence numbers: seq 5 gives 1005. The sum is wider than
		// 16 bits, so seq 65535 gives 66535 and doesn't wrap.
		spec.timestamp   = 1000u + seq;
		spec.payload     = Vp8Payload(true);

		// With nullopt the packet carries no MID, leaving abs-send-time as its only extension; an
		// empty string still adds a MID of zero length.
		if (mid.has_value())
		{
			spec.extensions.push_back({ 1u, std::vector<uint8_t>(mid->begin(), mid->end()) });
		}

		// abs-send-time, rewritten when sent.
		spec.extensions.push_back({ 4u, { 0u, 0u, 0u } });

		return spec;
	}

	std::string ErrorOf(const FBS::Response::Response* response)
	{
		return dataChannelTest::ErrorOf(response);
	}

	/* RouterFixture. */

	RouterFixture::RouterFixture()
	  : shared([this]() { return this->nowMs; }), router(new RTC::Router(&this->shared, "router", nullptr))
	{
	}

	// The router was built with a pointer to `shared`, so it is deleted here, before the members
	// are destroyed.
	RouterFixture::~RouterFixture()
	{
		delete this->router;
	}

	namespace
	{
		// Keeps "absent" apart from 0: an empty optional is left out, while a value of 0 is
		// written.
		flatbuffers::Optional<uint32_t> OptionalOf(const std::optional<uint32_t>& value)
		{
			return value.has_value() ? flatbuffers::Optional<uint32_t>(value.value()) : flatbuffers::nullopt;
		}
	} // namespace

	TestTransport* RouterFixture::AddTransport(const std::string& id, const TransportSpec& spec)
	{
		flatbuffers::FlatBufferBuilder builder;

		// `options` points into the local builder, so it is valid only until this method returns.
		const auto* options = FinishAndRead(
		  builder,
		  FBS::Transport::CreateOptions(
		    builder,
		    spec.direct,
		    spec.initialAvailableOutgoingBitrate.has_value()
		      ? flatbuffers::Optional<uint32_t>(spec.initialAvailableOutgoingBitrate.value())
		      : flatbuffers::nullopt,
		    spec.enableSctp,
		    spec.maxSendMessageSize,
		    spec.maxReceiveMessageSize,
		    OptionalOf(spec.maxSendBufferSize),
		    OptionalOf(spec.perStreamSendQueueLimit),
		    OptionalOf(spec.maxReceiverWindowSize),
		    OptionalOf(spec.streamBufferedAmountLowThreshold),
		    spec.isDataChannel));

		// Must come before construction, because the TestTransport constructor registers the id on
		// the channel at once.
		this->router->CheckNoTransport(id, "router.createDirectTransport");

		auto* transport = new TestTransport(&this->shared, id, this->router, options);

		this->router->AddTransport(transport);

		return transport;
	}

	// The response is returned unchecked, accepted or refused, so the caller has to look at it,
	// for example with ErrorOf().
	const FBS::Response::Response* RouterFixture::Produce(
	  const std::string& transportId, const std::string& producerId, const ProduceSpec& spec)
	{
		return this->shared.Request(
		  Method::TRANSPORT_PRODUCE,
		  transportId,
		  FBS::Request::Body::Transport_ProduceRequest,
		  ProduceBody(producerId, spec));
	}

	const FBS::Response::Response* RouterFixture::Consume(
	  const std::string& transportId,
	  const std::string& consumerId,
	  const std::string& producerId,
	  const ConsumeSpec& spec)
	{
		return this->shared.Request(
		  Method::TRANSPORT_CONSUME,
		  transportId,
		  FBS::Request::Body::Transport_ConsumeRequest,
		  ConsumeBody(consumerId, producerId, spec));
	}

	const FBS::Response::Response* RouterFixture::CloseProducer(
	  const std::string& transportId, const std::string& producerId)
	{
		return this->shared.Request(
		  Method::TRANSPORT_CLOSE_PRODUCER,
		  transportId,
		  FBS::Request::Body::Transport_CloseProducerRequest,
		  [producerId](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Transport::CreateCloseProducerRequestDirect(builder, producerId.c_str()).Union(); });
	}

	const FBS::Response::Response* RouterFixture::CloseConsumer(
	  const std::string& transportId, const std::string& consumerId)
	{
		return this->shared.Request(
		  Method::TRANSPORT_CLOSE_CONSUMER,
		  transportId,
		  FBS::Request::Body::Transport_CloseConsumerRequest,
		  [consumerId](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Transport::CreateCloseConsumerRequestDirect(builder, consumerId.c_str()).Union(); });
	}

	// Addressed to "router", the id given to the router in the constructor, with the transport's
	// id in the body. A `TestTransport*` from AddTransport() must not be used once its transport
	// is closed.
	const FBS::Response::Response* RouterFixture::CloseTransport(const std::string& transportId)
	{
		return this->shared.Request(
		  Method::ROUTER_CLOSE_TRANSPORT,
		  "router",
		  FBS::Request::Body::Router_CloseTransportRequest,
		  [transportId](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCloseTransportRequestDirect(builder, transportId.c_str()).Union(); });
	}

	const FBS::Router::DumpResponse* RouterFixture::RouterDump()
	{
		const auto* response = this->shared.Request(Method::ROUTER_DUMP, "router");

		REQUIRE(response->accepted());
		// Checked before the cast, since the body_as accessor returns null for any other body
		// type.
		REQUIRE(response->body_type() == FBS::Response::Body::Router_DumpResponse);

		return response->body_as_Router_DumpResponse();
	}

	// `ids` must not be null. The strings are copied, so the result doesn't depend on the
	// response's buffer.
	std::vector<std::string> RouterFixture::Ids(
	  const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* ids)
	{
		std::vector<std::string> result;

		for (const auto* id : *ids)
		{
			result.push_back(id->str());
		}

		return result;
	}
} // namespace transportTest
