/*
 * Gives producer and consumer tests a shared context driven through channel frames, builders for
 * control messages and RTP packets, and recorders for what a consumer sends. Requests and
 * notifications are sent as frames through a callback host, reach the dispatcher, and are passed
 * on to the handler registered for their id. Plain spec structs are turned into FlatBuffers
 * tables, which then construct real consumers or producer requests. The SSRCs and payload types in
 * the consume specs match those in the produce request and the producer stream builder, so a
 * router can join both sides. Packets are written byte by byte and can be read back the same way.
 */
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "Channel/ChannelNotification.hpp"
#include "Channel/ChannelRequest.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "SolvarienError.hpp"
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <stdexcept>

namespace prodconsTest
{
	/* TestShared. */

	TestShared::TestShared(GetTimeMsFn getTimeMs)
	  : mocks::MockShared(std::move(getTimeMs)),
	    host(std::make_unique<channelTest::CallbackHost>()),
	    notifier(std::make_unique<::Channel::ChannelNotifier>(this->host->GetChannel())),
	    dispatcher(this)
	{
		// The channel comes from the host, so the host has to be initialised before the notifier
		// and before this call. Frames sent later reach the dispatcher only because it is
		// registered here.
		this->host->GetChannel()->SetListener(&this->dispatcher);
	}

	// Tears down in reverse order of use: the notifier was built on the host's channel, so it has
	// to go while that channel still exists.
	TestShared::~TestShared()
	{
		this->notifier.reset();
		this->host.reset();
	}

	// Sends one request and runs the host until the response with the same id shows up. A response
	// that reports an error is returned like any other, so callers must check its outcome. The
	// result points into the host's received messages and is not a copy, so it must not be used
	// once those are dropped.
	const FBS::Response::Response* TestShared::Request(
	  Method method, const std::string& handlerId, FBS::Request::Body bodyType, const channelTest::BodyFn& body)
	{
		const uint32_t id = this->nextRequestId++;

		this->host->SendFrame(
		  channelTest::RequestFrame(id, method, handlerId.c_str(), static_cast<uint8_t>(bodyType), body));

		const FBS::Response::Response* response{ nullptr };

		// Searches from the start of the received list by id, because notifications or responses
		// to earlier requests may sit before the wanted one. The match is stored through the
		// captured reference.
		const auto answered = [this, id, &response]()
		{
			for (const auto& message : this->host->received)
			{
				if (message.Response() && message.Response()->id() == id)
				{
					response = message.Response();

					return true;
				}
			}

			return false;
		};

		if (!this->host->RunUntil(answered))
		{
			throw std::runtime_error("no response to the request");
		}

		return response;
	}

	void TestShared::Notify(
	  Event event, const std::string& handlerId, FBS::Notification::Body bodyType, const channelTest::BodyFn& body)
	{
		// A notification has no response to wait for, so completion is seen as a rise of the
		// dispatcher's counter. The count must be taken before sending: with 4 handled so far, the
		// wait ends once it reaches 5.
		const size_t handled = this->dispatcher.handledNotifications;

		this->host->SendFrame(
		  channelTest::NotificationFrame(event, handlerId.c_str(), static_cast<uint8_t>(bodyType), body));

		if (!this->host->RunUntil([this, handled]() { return this->dispatcher.handledNotifications > handled; }))
		{
			throw std::runtime_error("notification not handled");
		}
	}

	// Filters the received messages in order of arrival. Nothing is removed, so notifications
	// returned by an earlier call come back again, and the pointers refer to the host's stored
	// messages.
	std::vector<const FBS::Notification::Notification*> TestShared::GetNotifications(Event event) const
	{
		std::vector<const FBS::Notification::Notification*> notifications;

		for (const auto& message : this->host->received)
		{
			if (message.Notification() && message.Notification()->event() == event)
			{
				notifications.push_back(message.Notification());
			}
		}

		return notifications;
	}

	void TestShared::Dispatcher::HandleRequest(::Channel::ChannelRequest* request)
	{
		auto* handler = this->shared->GetChannelMessageRegistrator()->GetChannelRequestHandler(request->handlerId);

		if (!handler)
		{
			// Thrown as a not-found error instead of being ignored, unlike a notification with an
			// unknown handler id, which is dropped silently below.
			SV_THROW_NOT_FOUND_ERROR("no handler for '%s'", request->handlerId.c_str());
		}

		handler->HandleRequest(request);
	}

	void TestShared::Dispatcher::HandleNotification(::Channel::ChannelNotification* notification)
	{
		// Counted before the lookup, so a notification without a handler still ends the wait in
		// Notify.
		++this->handledNotifications;

		auto* handler =
		  this->shared->GetChannelMessageRegistrator()->GetChannelNotificationHandler(notification->handlerId);

		if (handler)
		{
			handler->HandleNotification(notification);
		}
	}

	/* Control-schema tables. */

	flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters> WriteEncoding(
	  flatbuffers::FlatBufferBuilder& builder, const EncodingSpec& encoding)
	{
		// A default offset is null, which leaves the field out of the table. The nested table has
		// to be complete before the encoding is started, since FlatBuffers does not allow building
		// one table inside another.
		flatbuffers::Offset<FBS::RtpParameters::Rtx> rtx;

		if (encoding.rtxSsrc.has_value())
		{
			rtx = FBS::RtpParameters::CreateRtx(builder, encoding.rtxSsrc.value());
		}

		// Empty strings are passed as null so that rid and scalability mode are absent from the
		// table, not present with empty text.
		return FBS::RtpParameters::CreateRtpEncodingParametersDirect(
		  builder,
		  encoding.ssrc,
		  encoding.rid.empty() ? nullptr : encoding.rid.c_str(),
		  encoding.codecPayloadType.has_value()
		    ? flatbuffers::Optional<uint8_t>(encoding.codecPayloadType.value())
		    : flatbuffers::nullopt,
		  rtx,
		  encoding.dtx,
		  encoding.scalabilityMode.empty() ? nullptr : encoding.scalabilityMode.c_str(),
		  encoding.maxBitrate);
	}

	// Writes children before parents: parameters and feedback, then codecs, encodings, header
	// extensions and RTCP, and the enclosing table last. The vectors are passed even when empty,
	// so they are present with length zero.
	flatbuffers::Offset<FBS::RtpParameters::RtpParameters> WriteRtpParameters(
	  flatbuffers::FlatBufferBuilder& builder, const RtpParametersSpec& spec)
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs;

		for (const auto& codec : spec.codecs)
		{
			std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;
			std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> rtcpFeedback;

			auto addInteger = [&builder, &parameters](const std::string& name, int32_t value)
			{
				const auto member = FBS::RtpParameters::CreateIntegerValue(builder, value);

				// Union() drops the type of the offset, so the IntegerValue tag beside it must
				// name the table that was really written.
				parameters.push_back(FBS::RtpParameters::CreateParameterDirect(
				  builder, name.c_str(), FBS::RtpParameters::Value::IntegerValue, member.Union()));
			};

			// The apt parameter ties an RTX codec to the payload type it repairs, for example 102
			// to 101 in VideoConsumeSpec.
			if (codec.apt.has_value())
			{
				addInteger("apt", codec.apt.value());
			}

			for (const auto& [name, value] : codec.intParameters)
			{
				addInteger(name, value);
			}

			for (const auto& [type, parameter] : codec.rtcpFeedback)
			{
				rtcpFeedback.push_back(
				  FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, type.c_str(), parameter.c_str()));
			}

			codecs.push_back(FBS::RtpParameters::CreateRtpCodecParametersDirect(
			  builder,
			  codec.mimeType.c_str(),
			  codec.payloadType,
			  codec.clockRate,
			  flatbuffers::nullopt,
			  &parameters,
			  &rtcpFeedback));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings;

		for (const auto& encoding : spec.encodings)
		{
			encodings.push_back(WriteEncoding(builder, encoding));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>> headerExtensions;

		for (const auto& exten : spec.headerExtensions)
		{
			headerExtensions.push_back(
			  FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(builder, exten.uri, exten.id));
		}

		const auto rtcp = FBS::RtpParameters::CreateRtcpParametersDirect(builder, spec.cname.c_str());

		return FBS::RtpParameters::CreateRtpParametersDirect(
		  builder,
		  spec.mid.empty() ? nullptr : spec.mid.c_str(),
		  &codecs,
		  &headerExtensions,
		  &encodings,
		  rtcp);
	}

	/* Consumers. */

	const std::string ConsumerId{ "consumerId" };
	// Also used as the producer id in WriteLayeredVp8ProduceRequest, so consumers and the producer
	// built here refer to the same id.
	const std::string ConsumerProducerId{ "producerId" };

	ConsumeSpec AudioConsumeSpec()
	{
		ConsumeSpec spec;

		spec.kind                   = FBS::RtpParameters::MediaKind::AUDIO;
		spec.rtpParameters          = { "0", { { "audio/opus", 100, 48000 } }, { { 5555 } } };
		spec.consumableRtpEncodings = { { 9991 } };

		return spec;
	}

	// One VP8 encoding with RTX: media goes out with SSRC 6666 and payload type 101,
	// retransmissions with SSRC 6667 and payload type 102.
	ConsumeSpec VideoConsumeSpec()
	{
		ConsumeSpec spec;

		spec.kind          = FBS::RtpParameters::MediaKind::VIDEO;
		spec.rtpParameters = {
			"1",
			{ { "video/VP8", 101, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" }, { "ccm", "fir" } } },
			  { "video/rtx", 102, 90000, 101 } },
			{ { 6666, "", std::nullopt, 6667u } }
		};
		// Equals the mapped SSRC that WriteLayeredVp8ProduceRequest uses when simulcast is off,
		// which is how the producer's stream is matched to this consumer.
		spec.consumableRtpEncodings = { { 9992 } };

		return spec;
	}

	// Three consumable streams of one spatial and three temporal layers each are offered as a
	// single outgoing stream, 7777, with mode S3T3. The SSRCs 8880 to 8882 are the mapped ones of
	// the simulcast produce request.
	ConsumeSpec SimulcastConsumeSpec()
	{
		ConsumeSpec spec;

		spec.kind          = FBS::RtpParameters::MediaKind::VIDEO;
		spec.rtpParameters = { "1",
			                     { { "video/VP8", 101, 90000 } },
			                     { { 7777, "", std::nullopt, std::nullopt, "S3T3" } } };
		spec.type          = FBS::RtpParameters::Type::SIMULCAST;
		spec.consumableRtpEncodings = { { 8880, "", std::nullopt, std::nullopt, "L1T3" },
			                              { 8881, "", std::nullopt, std::nullopt, "L1T3" },
			                              { 8882, "", std::nullopt, std::nullopt, "L1T3" } };

		return spec;
	}

	// Here the three spatial layers travel inside one stream, so there is a single consumable
	// encoding and its mode equals the outgoing one.
	ConsumeSpec SvcConsumeSpec()
	{
		ConsumeSpec spec;

		spec.kind          = FBS::RtpParameters::MediaKind::VIDEO;
		spec.rtpParameters = { "1",
			                     { { "video/VP9", 101, 90000 } },
			                     { { 7777, "", std::nullopt, std::nullopt, "L3T3" } } };
		spec.type          = FBS::RtpParameters::Type::SVC;
		spec.consumableRtpEncodings = { { 8880, "", std::nullopt, std::nullopt, "L3T3" } };

		return spec;
	}

	// Has one outgoing encoding for each consumable one, two of each, where the simulcast spec
	// folds its three into one.
	ConsumeSpec PipeConsumeSpec()
	{
		ConsumeSpec spec;

		spec.kind                   = FBS::RtpParameters::MediaKind::VIDEO;
		spec.rtpParameters          = { "1", { { "video/VP8", 101, 90000 } }, { { 7001 }, { 7002 } } };
		spec.type                   = FBS::RtpParameters::Type::PIPE;
		spec.consumableRtpEncodings = { { 8880 }, { 8881 } };

		return spec;
	}

	flatbuffers::Offset<FBS::Transport::ConsumeRequest> WriteConsumeRequest(
	  flatbuffers::FlatBufferBuilder& builder, const ConsumeSpec& spec)
	{
		flatbuffers::Offset<FBS::RtpParameters::RtpParameters> rtpParameters;

		// Clearing withRtpParameters leaves the offset null, which produces a request without RTP
		// parameters.
		if (spec.withRtpParameters)
		{
			rtpParameters = WriteRtpParameters(builder, spec.rtpParameters);
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumableRtpEncodings;

		for (const auto& encoding : spec.consumableRtpEncodings)
		{
			consumableRtpEncodings.push_back(WriteEncoding(builder, encoding));
		}

		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> preferredLayers;

		// The first layer value is required once preferred layers are given, while the second may
		// stay unset on its own.
		if (spec.preferredLayers.has_value())
		{
			preferredLayers = FBS::Consumer::CreateConsumerLayers(
			  builder,
			  spec.preferredLayers->first,
			  spec.preferredLayers->second.has_value()
			    ? flatbuffers::Optional<uint8_t>(spec.preferredLayers->second.value())
			    : flatbuffers::nullopt);
		}

		return FBS::Transport::CreateConsumeRequestDirect(
		  builder,
		  ConsumerId.c_str(),
		  ConsumerProducerId.c_str(),
		  spec.kind,
		  rtpParameters,
		  spec.type,
		  &consumableRtpEncodings,
		  spec.paused,
		  preferredLayers,
		  spec.ignoreDtx);
	}

	// The request is read out of the local builder, which is destroyed on return, so it serves
	// only during construction. The request carries the fixed ConsumerId, while the id argument
	// goes straight to the constructor and can differ from it.
	std::unique_ptr<RTC::Consumer> CreateConsumer(
	  SharedInterface* shared,
	  RTC::Consumer::Listener* listener,
	  const ConsumeSpec& spec,
	  const std::string& id)
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto* request = FinishAndRead(builder, WriteConsumeRequest(builder, spec));

		return std::make_unique<RTC::Consumer>(shared, id, ConsumerProducerId, listener, request);
	}

	// Works on a copy and replaces the whole codec list, so a VP9 spec comes back as VP8. Just the
	// first encoding gets an RTX SSRC, one above its own: 7777 gives 7778. With no encodings,
	// at(0) throws.
	ConsumeSpec WithRtx(ConsumeSpec spec)
	{
		spec.rtpParameters.codecs = {
			{ "video/VP8", 101, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" }, { "ccm", "fir" } } },
			{ "video/rtx", 102, 90000, 101 }
		};
		spec.rtpParameters.encodings.at(0).rtxSsrc = spec.rtpParameters.encodings.at(0).ssrc + 1u;

		return spec;
	}

	void FanOutRouter::OnProducerNewRtpStream(
	  RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		for (auto* consumer : this->consumers)
		{
			consumer->ProducerNewRtpStream(rtpStream, mappedSsrc);
		}
	}

	void FanOutRouter::OnProducerRtpStreamScore(
	  RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore)
	{
		for (auto* consumer : this->consumers)
		{
			consumer->ProducerRtpStreamScore(rtpStream, score, previousScore);
		}
	}

	void FanOutRouter::OnProducerRtcpSenderReport(
	  RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		for (auto* consumer : this->consumers)
		{
			consumer->ProducerRtcpSenderReport(rtpStream, first);
		}
	}

	void FanOutRouter::OnProducerRtpPacketReceived(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet)
	{
		// One object is handed to each consumer in turn for the same packet, and a fresh one is
		// made for the next packet, so nothing carries over between packets.
		RTC::RTP::SharedPacket sharedPacket;

		for (auto* consumer : this->consumers)
		{
			consumer->SendRtpPacket(packet, sharedPacket);
		}
	}

	// Reports the highest loss among the consumers, so values of 10, 40 and 25 give 40. Without
	// consumers the result is 0.
	uint8_t FanOutRouter::OnProducerNeedWorstRemoteFractionLost(RTC::Producer* /*producer*/, uint32_t mappedSsrc)
	{
		uint8_t worst{ 0u };

		for (auto* consumer : this->consumers)
		{
			worst = std::max(worst, consumer->GetWorstRemoteFractionLost(mappedSsrc));
		}

		return worst;
	}

	// The returned request is read from the caller's builder, which must therefore outlive it.
	const FBS::Transport::ProduceRequest* WriteLayeredVp8ProduceRequest(
	  flatbuffers::FlatBufferBuilder& builder, bool simulcast)
	{
		RtpParametersSpec parameters{ "0",
			                            { { "video/VP8", 96, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" } } },
			                              { "video/rtx", 97, 90000, 96 } },
			                            {} };
		std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodingMappings;
		const size_t numStreams = simulcast ? 3u : 1u;

		for (size_t i{ 0u }; i < numStreams; ++i)
		{
			const auto ssrc       = static_cast<uint32_t>(3000u + i);
			// Simulcast numbers its mapped SSRCs upwards: the third stream has SSRC 3002, RTX SSRC
			// 3102 and mapped SSRC 8882. A single stream maps 3000 to 9992. These must stay equal
			// to the consumable SSRCs in the consume specs.
			const auto mappedSsrc = static_cast<uint32_t>(simulcast ? 8880u + i : 9992u);

			parameters.encodings.push_back({ ssrc, "", std::nullopt, static_cast<uint32_t>(3100u + i), "L1T3" });
			encodingMappings.push_back(
			  FBS::RtpParameters::CreateEncodingMappingDirect(builder, nullptr, ssrc, nullptr, mappedSsrc));
		}

		const auto rtpParameters = WriteRtpParameters(builder, parameters);
		// Maps the producer's payload types 96 and 97 to 101 and 102, the VP8 and RTX payload
		// types in the consume specs.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecMappings{
			FBS::RtpParameters::CreateCodecMapping(builder, 96, 101),
			FBS::RtpParameters::CreateCodecMapping(builder, 97, 102)
		};
		const auto rtpMapping = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecMappings, &encodingMappings);

		return FinishAndRead(
		  builder,
		  FBS::Transport::CreateProduceRequestDirect(
		    builder, ConsumerProducerId.c_str(), FBS::RtpParameters::MediaKind::VIDEO, rtpParameters, rtpMapping));
	}

	void ConsumerListener::OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet)
	{
		// The fields and payload are copied, so the record stays valid after the packet is changed
		// or freed.
		this->sent.push_back({ packet->GetSsrc(),
		                       packet->GetSequenceNumber(),
		                       packet->GetTimestamp(),
		                       packet->HasMarker(),
		                       std::vector<uint8_t>(
		                         packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength()) });
	}

	// Kept in a separate list from first transmissions, so tests can tell the two apart.
	void ConsumerListener::OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet)
	{
		this->retransmitted.push_back({ packet->GetSsrc(),
		                                packet->GetSequenceNumber(),
		                                packet->GetTimestamp(),
		                                packet->HasMarker(),
		                                std::vector<uint8_t>(
		                                  packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength()) });
	}

	std::unique_ptr<RTC::RTP::RtpStreamRecv> CreateProducerStream(
	  SharedInterface* shared, RtpStreamRecvListener* listener, uint32_t ssrc, bool video)
	{
		RTC::RTP::RtpStream::Params params;

		params.ssrc        = ssrc;
		// Uses the payload types of the consume specs, 101 for VP8 and 100 for Opus, as if the
		// producer's mapping had already been applied.
		params.payloadType = video ? 101 : 100;
		params.mimeType.SetMimeType(video ? "video/VP8" : "audio/opus");
		params.clockRate = video ? 90000 : 48000;

		return std::make_unique<RTC::RTP::RtpStreamRecv>(listener, shared, params, 0u, false);
	}

	/* RTP packets. */

	std::vector<uint8_t> BuildPacketBytes(const PacketSpec& spec)
	{
		// Starts with the fixed 12-byte RTP header without CSRCs. Multi-byte fields are written
		// highest byte first, as network order requires.
		std::vector<uint8_t> bytes(12u, 0u);

		bytes[0] = 0x80;
		// The marker takes the top bit and the payload type the lower seven: type 96 with marker
		// gives 0xE0.
		bytes[1] = static_cast<uint8_t>((spec.marker ? 0x80 : 0x00) | (spec.payloadType & 0x7F));
		bytes[2] = static_cast<uint8_t>(spec.seq >> 8);
		bytes[3] = static_cast<uint8_t>(spec.seq);
		bytes[4] = static_cast<uint8_t>(spec.timestamp >> 24);
		bytes[5] = static_cast<uint8_t>(spec.timestamp >> 16);
		bytes[6] = static_cast<uint8_t>(spec.timestamp >> 8);
		bytes[7] = static_cast<uint8_t>(spec.timestamp);
		bytes[8] = static_cast<uint8_t>(spec.ssrc >> 24);
		bytes[9] = static_cast<uint8_t>(spec.ssrc >> 16);
		bytes[10] = static_cast<uint8_t>(spec.ssrc >> 8);
		bytes[11] = static_cast<uint8_t>(spec.ssrc);

		if (!spec.extensions.empty())
		{
			// One profile value covers the whole extension block, so a single element that does
			// not fit the one-byte form switches all of them to the two-byte form.
			bool twoBytes = spec.twoBytesExtensions;

			for (const auto& exten : spec.extensions)
			{
				// The one-byte form has four bits for the id, with 15 reserved, and four bits for
				// the length minus one. It can therefore hold 1 to 16 bytes and has no way to
				// express an empty value.
				if (exten.id > 14u || exten.value.empty() || exten.value.size() > 16u)
				{
					twoBytes = true;
				}
			}

			std::vector<uint8_t> value;

			for (const auto& exten : spec.extensions)
			{
				if (twoBytes)
				{
					value.push_back(exten.id);
					value.push_back(static_cast<uint8_t>(exten.value.size()));
				}
				else
				{
					// For example, id 5 with 3 bytes becomes 0x52.
					value.push_back(static_cast<uint8_t>((exten.id << 4) | (exten.value.size() - 1u)));
				}

				value.insert(value.end(), exten.value.begin(), exten.value.end());
			}

			// The block length is counted in 32-bit words, so 5 bytes of elements are padded with
			// zeros to 8.
			while (value.size() % 4u != 0u)
			{
				value.push_back(0u);
			}

			// Sets the extension bit in the first byte. The length written after the profile
			// leaves out this 4-byte block header, so 8 bytes of elements are written as 2.
			bytes[0] |= 0x10;
			bytes.push_back(twoBytes ? 0x10 : 0xBE);
			bytes.push_back(twoBytes ? 0x00 : 0xDE);
			bytes.push_back(static_cast<uint8_t>((value.size() / 4u) >> 8));
			bytes.push_back(static_cast<uint8_t>(value.size() / 4u));
			bytes.insert(bytes.end(), value.begin(), value.end());
		}

		bytes.insert(bytes.end(), spec.payload.begin(), spec.payload.end());

		return bytes;
	}

	TestPacket::TestPacket(const PacketSpec& spec, size_t bufferLength)
	  : TestPacket(BuildPacketBytes(spec), bufferLength)
	{
	}

	// Treats bufferLength as a minimum: the buffer is never smaller than the packet, and a larger
	// value leaves zeroed room behind it.
	TestPacket::TestPacket(const std::vector<uint8_t>& bytes, size_t bufferLength)
	  : buffer(std::max(bufferLength, bytes.size()), 0u)
	{
		std::copy(bytes.begin(), bytes.end(), this->buffer.begin());

		// The packet length and the full buffer size are passed separately, so the spare room does
		// not count as packet content.
		this->packet.reset(RTC::RTP::Packet::Parse(this->buffer.data(), bytes.size(), this->buffer.size()));

		// Ends the test here when parsing fails, before a null packet can be dereferenced.
		REQUIRE(this->packet);
	}

	// Decodes the extensions from the raw bytes without asking the packet for them, which makes it
	// an independent check of what the buffer holds. Gives an empty list when the extension bit is
	// clear.
	std::vector<ExtensionSpec> TestPacket::GetExtensions() const
	{
		std::vector<ExtensionSpec> extensions;
		const uint8_t* data = this->packet->GetBuffer();

		if ((data[0] & 0x10) == 0u)
		{
			return extensions;
		}

		// The low four bits of the first byte count the CSRCs, each 4 bytes long, so with two of
		// them the block starts at byte 20.
		const size_t offset    = 12u + size_t{ data[0] & 0x0Fu } * 4u;
		const uint16_t profile = static_cast<uint16_t>((data[offset] << 8) | data[offset + 1u]);
		const size_t length    = size_t{ static_cast<uint16_t>((data[offset + 2u] << 8) | data[offset + 3u]) } * 4u;
		const uint8_t* value   = data + offset + 4u;
		// The lowest four bits of the two-byte profile are free for application use, so they are
		// masked off and 0x1000 to 0x100F match. Other profiles are read as the one-byte form.
		const bool twoBytes    = (profile & 0xFFF0) == 0x1000;
		size_t pos{ 0u };

		while (pos < length)
		{
			// Padding.
			if (value[pos] == 0u)
			{
				++pos;

				continue;
			}

			uint8_t id;
			size_t len;

			if (twoBytes)
			{
				id  = value[pos];
				len = value[pos + 1u];
				pos += 2u;
			}
			else
			{
				id  = value[pos] >> 4;
				// The stored length is one less than the real one, so 0x52 reads as id 5 with 3
				// bytes.
				len = (value[pos] & 0x0Fu) + 1u;
				pos += 1u;
			}

			extensions.push_back({ id, std::vector<uint8_t>(value + pos, value + pos + len) });

			pos += len;
		}

		return extensions;
	}

	std::vector<uint8_t> Vp8Payload(bool keyFrame)
	{
		// The first byte is the VP8 payload descriptor, marking the start of a partition with no
		// extended fields. In the next byte a low bit of 0 means key frame, and 0x9d 0x01 0x2a is
		// the start code that follows in key frames. Delta frames get the same trailing bytes, so
		// both kinds have equal length.
		return { 0x10, static_cast<uint8_t>(keyFrame ? 0x00 : 0x01), 0x9d, 0x01, 0x2a, 0x11, 0x22, 0x33 };
	}
} // namespace prodconsTest
