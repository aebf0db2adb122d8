// Receives the RTP of one media source, sorts it into one receive stream per encoding and passes
// it on under the payload types, SSRCs and extension ids that consumers see. In
// ReceiveRtpPacket(), GetRtpStream() finds or creates the stream, the stream judges the packet,
// MangleRtpPacket() rewrites it and the listener gets it. mapSsrcRtpStream owns the streams; the
// other containers point at the same objects and must change with it. Key frame requests arrive
// under a mapped SSRC, go through the KeyFrameRequestManager (video only) and return through
// OnKeyFrameNeeded(). Pausing stops forwarding, not the tracking of streams.
#define SV_CLASS "RTC::Producer"

#include "RTC/Producer.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/SetHeaderExtensionId.hpp"
#include "RTC/TraceEvents.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <cmath>
#include <cstring>
#include <memory>

namespace RTC
{
	/* Thread-local variables. */

	thread_local uint8_t ProducerSendBuffer[65536];

	namespace
	{
		// Delay before the receive streams ask for a missing packet.
		constexpr uint32_t SendNackDelayMs{ 10u };
		// Room of the per-thread extension list and value buffer of
		// MangleRtpPacket(). The values of one packet never come near it: at
		// most nine elements of at most 255 bytes each.
		constexpr size_t MangledExtensionsCapacity{ 24u };
		// Append() relies on this bound: 9 * 255 = 2295 bytes fit in 4096. Any element added to
		// the mangled list counts against it.
		constexpr size_t MangledExtensionValuesLength{ 4096u };
		// Range of a remote clock offset (ms) that still fits a signed Q32.32
		// number of seconds once converted.
		constexpr int64_t MaxClockOffsetMs{ 2147483647999 };

		// Shared by all producers of the thread and refilled for each packet, so only one
		// MangledExtensions may be in use on a thread at a time.
		thread_local std::vector<RTC::RTP::Packet::Extension> mangledExtensions;
		// The first 8 bytes (the MID element) are never written and stay zero.
		thread_local uint8_t mangledExtensionValues[MangledExtensionValuesLength];

		// A remote clock offset (ms) as a signed Q32.32 number of seconds, zero
		// when unknown. False when it does not fit.
		inline bool RemoteClockOffsetToQ32x32(const std::optional<int64_t>& offsetMs, int64_t& offset)
		{
			if (!offsetMs.has_value())
			{
				// An unknown offset is not a failure: the caller goes on as if both clocks agreed.
				offset = 0;

				return true;
			}

			// The limit is 2147483647.999 seconds, just below 2^31, where the signed integer half
			// would overflow.
			if (offsetMs.value() < -MaxClockOffsetMs || offsetMs.value() > MaxClockOffsetMs)
			{
				return false;
			}

			// The factor is 2^32 / 1000. For 1500 ms the result is 6442450944, or 0x180000000: 1
			// in the upper half and one half in the lower.
			offset = static_cast<int64_t>(std::llround(static_cast<double>(offsetMs.value()) * 4294967.296));

			return true;
		}

		enum class PayloadKind : uint8_t
		{
			NONE,
			MEDIA,
			RTX
		};

		// What a packet of the encoding carries, by its payload type; media
		// when both codecs share it.
		inline PayloadKind GetPayloadKind(
		  const RTC::RtpParameters& rtpParameters,
		  const RTC::RtpEncodingParameters& encoding,
		  uint8_t payloadType)
		{
			// The media codec is taken as present for each encoding; the RTX codec may be null,
			// which then leaves only media and none as answers.
			const auto* mediaCodec = rtpParameters.GetCodecForEncoding(encoding);
			const auto* rtxCodec   = rtpParameters.GetRtxCodecForEncoding(encoding);

			if (payloadType == mediaCodec->payloadType)
			{
				return PayloadKind::MEDIA;
			}
			else if (rtxCodec && payloadType == rtxCodec->payloadType)
			{
				return PayloadKind::RTX;
			}

			return PayloadKind::NONE;
		}

		RTC::RTP::RtpStream::Params GetBaseRtpStreamParams(
		  const RTC::RtpParameters& rtpParameters, size_t encodingIdx, uint32_t ssrc)
		{
			const auto& encoding   = rtpParameters.encodings[encodingIdx];
			const auto& mediaCodec = *rtpParameters.GetCodecForEncoding(encoding);
			RTC::RTP::RtpStream::Params params;

			params.encodingIdx    = encodingIdx;
			// Taken from the packet, not from the encoding, whose own SSRC is 0 when the endpoint
			// is identified by RID or by being the only stream.
			params.ssrc           = ssrc;
			params.payloadType    = mediaCodec.payloadType;
			params.mimeType       = mediaCodec.mimeType;
			params.clockRate      = mediaCodec.clockRate;
			params.rid            = encoding.rid;
			params.cname          = rtpParameters.rtcp.cname;
			// RTX is unknown at creation. SetRtpStreamRtx() supplies both values when the first
			// retransmission shows up.
			params.rtxSsrc        = 0u;
			params.rtxPayloadType = 0u;
			params.spatialLayers  = encoding.spatialLayers;
			params.temporalLayers = encoding.temporalLayers;

			return params;
		}
	} // namespace

	// The header-extension list of a packet being mangled. The values are
	// copied out of the packet first, into the per-thread buffer:
	// SetExtensions() rewrites the block they are read from.
	class Producer::MangledExtensions
	{
	public:
		explicit MangledExtensions(const RTC::RTP::Packet* packet)
		  : packet(packet), list(mangledExtensions), values(mangledExtensionValues)
		{
			if (this->list.capacity() < MangledExtensionsCapacity)
			{
				this->list.reserve(MangledExtensionsCapacity);
			}

			// Drops the elements of the previous packet but keeps the capacity, so the list need
			// not allocate again for the next one.
			this->list.clear();

			// MID: reserved for the consumers, which write their own. Its value is
			// the first 8 bytes of the buffer, never written.
			this->list.emplace_back(
			  RTC::RtpHeaderExtensionUri::Type::MID,
			  static_cast<uint8_t>(RTC::RtpHeaderExtensionUri::Type::MID),
			  RTC::RTP::Packet::MidRtpExtensionMaxLength,
			  this->values);

			// The first appended value goes right after the bytes set aside for the MID.
			this->valuesLen = RTC::RTP::Packet::MidRtpExtensionMaxLength;
		}

	public:
		// Zeroes when value is null.
		void Append(RTC::RtpHeaderExtensionUri::Type type, const uint8_t* value, uint8_t len)
		{
			// The list element keeps this pointer rather than the bytes, so the buffer has to stay
			// untouched until SetExtensions() has read the list.
			uint8_t* dst = this->values + this->valuesLen;

			if (value)
			{
				std::memcpy(dst, value, len);
			}
			else
			{
				std::memset(dst, 0, len);
			}

			// The id on the wire is the numeric value of the type. Consumers therefore see one
			// fixed id per kind, whatever id the endpoint chose.
			this->list.emplace_back(type, static_cast<uint8_t>(type), len, dst);

			this->valuesLen += len;
		}
		// The packet's own value under the endpoint's id, if any.
		void Copy(RTC::RtpHeaderExtensionUri::Type type, uint8_t id)
		{
			// Id 0 marks an extension the endpoint did not declare; SetRtpHeaderExtensionIds()
			// refuses it as a real id.
			if (id == 0u)
			{
				return;
			}

			uint8_t len{ 0u };
			const uint8_t* value = this->packet->GetExtensionValue(id, len);

			// An empty value is treated like a missing one. AppendPacketId() depends on nothing
			// being appended in that case.
			if (value && len != 0u)
			{
				Append(type, value, len);
			}
		}
		std::vector<RTC::RTP::Packet::Extension>& GetList()
		{
			return this->list;
		}

	private:
		const RTC::RTP::Packet* packet;
		std::vector<RTC::RTP::Packet::Extension>& list;
		uint8_t* values;
		// Bytes of the buffer in use, and so the offset of the next value.
		size_t valuesLen{ 0u };
	};

	/* Instance methods. */

	Producer::Producer(
	  SharedInterface* shared,
	  const std::string& id,
	  RTC::Producer::Listener* listener,
	  const FBS::Transport::ProduceRequest* data)
	  : id(id), shared(shared), listener(listener)
	{
		// The order matters: SetRtpMapping() reads the mid out of the RTP parameters to decide
		// whether a lone encoding can do without SSRC and RID.
		SetKind(data->kind());
		SetRtpParameters(data->rtpParameters());
		SetRtpMapping(data->rtpMapping());

		this->paused                        = data->paused();
		this->enablePacketIdHeaderExtension = data->enablePacketIdHeaderExtension();

		// The two lists are paired by position: AddRtpStream() uses one index for both, so a
		// shorter mapping would be read past its end.
		if (this->rtpParameters.encodings.size() != this->rtpMapping.encodings.size())
		{
			SV_THROW_TYPE_ERROR("rtpParameters.encodings size does not match rtpMapping.encodings size");
		}

		SetRtpHeaderExtensionIds();

		// In milliseconds; GetRtcp() measures the time since the last report against it.
		this->maxRtcpInterval = 1000u;

		if (this->kind == RTC::Media::Kind::VIDEO)
		{
			// Stays null for audio, which is why each use of it is preceded by a null check.
			this->keyFrameRequestManager =
			  new RTC::KeyFrameRequestManager(this, this->shared, data->keyFrameRequestDelay());
		}

		try
		{
			// Registered last, so that an exception from an earlier step leaves no handler
			// pointing at a producer that was never built.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(
			  this->id,
			  /*channelRequestHandler*/ this,
			  /*channelNotificationHandler*/ this);
		}
		catch (...)
		{
			// The destructor does not run for a failed construction.
			delete this->keyFrameRequestManager;
			this->keyFrameRequestManager = nullptr;

			throw;
		}
	}

	void Producer::SetKind(FBS::RtpParameters::MediaKind kind)
	{
		switch (kind)
		{
			case FBS::RtpParameters::MediaKind::AUDIO:
			{
				this->kind = RTC::Media::Kind::AUDIO;

				break;
			}

			case FBS::RtpParameters::MediaKind::VIDEO:
			{
				this->kind = RTC::Media::Kind::VIDEO;

				break;
			}

			default:
			{
				SV_THROW_TYPE_ERROR("invalid kind");
			}
		}
	}

	void Producer::SetRtpParameters(const FBS::RtpParameters::RtpParameters* data)
	{
		if (!data)
		{
			SV_THROW_TYPE_ERROR("missing rtpParameters");
		}

		this->rtpParameters = RTC::RtpParameters(data);

		const auto type = RTC::RtpParameters::GetType(this->rtpParameters);

		if (!type.has_value())
		{
			SV_THROW_TYPE_ERROR("invalid RTP parameters");
		}

		this->type = type.value();

		// One slot per encoding, sized once. A null slot means that the encoding has no stream
		// yet, which is what CreateRtpStream() tests before it fills one.
		this->rtpStreamByEncodingIdx.resize(this->rtpParameters.encodings.size(), nullptr);
		this->rtpStreamScores.resize(this->rtpParameters.encodings.size(), 0u);

		// Needs both the parameters and the type set above.
		CheckCodecSupported();
	}

	// Looks at the codec of the first encoding. VP9, for example, passes as SVC but throws as
	// simulcast, where only VP8 and H264 are accepted; the types not listed take any codec.
	void Producer::CheckCodecSupported() const
	{
		const auto& mediaCodec = *this->rtpParameters.GetCodecForEncoding(this->rtpParameters.encodings[0]);
		const bool isVideo     = mediaCodec.mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO;
		const auto subtype     = mediaCodec.mimeType.subtype;
		bool codecSupported{ true };

		switch (this->type)
		{
			case RTC::RtpParameters::Type::SIMULCAST:
			{
				codecSupported = isVideo && (subtype == RTC::RtpCodecMimeType::Subtype::VP8 ||
				                             subtype == RTC::RtpCodecMimeType::Subtype::H264);

				break;
			}

			case RTC::RtpParameters::Type::SVC:
			{
				codecSupported = isVideo && (subtype == RTC::RtpCodecMimeType::Subtype::VP8 ||
				                             subtype == RTC::RtpCodecMimeType::Subtype::VP9 ||
				                             subtype == RTC::RtpCodecMimeType::Subtype::H264 ||
				                             subtype == RTC::RtpCodecMimeType::Subtype::AV1);

				break;
			}

			default:
			{
				break;
			}
		}

		if (!codecSupported)
		{
			SV_THROW_TYPE_ERROR(
			  "%s codec not supported for %s",
			  mediaCodec.mimeType.ToString().c_str(),
			  RTC::RtpParameters::GetTypeString(this->type).c_str());
		}
	}

	void Producer::SetRtpMapping(const FBS::RtpParameters::RtpMapping* rtpMapping)
	{
		if (!rtpMapping)
		{
			SV_THROW_TYPE_ERROR("missing rtpMapping");
		}
		else if (!rtpMapping->codecs())
		{
			SV_THROW_TYPE_ERROR("missing rtpMapping.codecs");
		}
		else if (!rtpMapping->encodings())
		{
			SV_THROW_TYPE_ERROR("missing rtpMapping.encodings");
		}

		for (const auto* codec : *rtpMapping->codecs())
		{
			// Read back by MangleRtpPacket(): with 101 mapped to 96, packets of payload type 101
			// leave as 96, and those of a payload type without an entry are discarded.
			this->rtpMapping.codecs[codec->payloadType()] = codec->mappedPayloadType();
		}

		const size_t numEncodings = rtpMapping->encodings()->size();

		this->rtpMapping.encodings.reserve(numEncodings);

		for (const auto* encoding : *rtpMapping->encodings())
		{
			auto& encodingMapping = this->rtpMapping.encodings.emplace_back();

			if (encoding->rid())
			{
				encodingMapping.rid.assign(encoding->rid()->c_str(), encoding->rid()->size());
			}

			const bool hasSsrc = encoding->ssrc().has_value();
			const bool hasRid  = encoding->rid() != nullptr;

			if (hasSsrc)
			{
				encodingMapping.ssrc = encoding->ssrc().value();
			}

			// A mid is common to all encodings and cannot tell them apart, so with several of them
			// each needs an SSRC or a RID. A single encoding may rely on the mid alone, which the
			// next branch checks.
			if (numEncodings > 1u && !hasSsrc && !hasRid)
			{
				SV_THROW_TYPE_ERROR("wrong entry in rtpMapping.encodings (missing ssrc or rid)");
			}
			else if (numEncodings == 1u && this->rtpParameters.mid.empty() && !hasSsrc && !hasRid)
			{
				SV_THROW_TYPE_ERROR(
				  "wrong entry in rtpMapping.encodings (missing ssrc or rid, or rtpParameters.mid)");
			}
			else if (encoding->mappedSsrc() == 0u)
			{
				SV_THROW_TYPE_ERROR("wrong entry in rtpMapping.encodings (missing mappedSsrc)");
			}

			encodingMapping.mappedSsrc = encoding->mappedSsrc();
		}
	}

	void Producer::SetRtpHeaderExtensionIds()
	{
		// The first extension of each kind wins.
		for (const auto& exten : this->rtpParameters.headerExtensions)
		{
			// Zero has to stay free: in rtpHeaderExtensionIds it means that the extension was not
			// declared.
			if (exten.id == 0u)
			{
				SV_THROW_TYPE_ERROR("RTP extension id cannot be 0");
			}

			RTC::RTP::SetHeaderExtensionIdOnce(this->rtpHeaderExtensionIds, exten.type, exten.id);
		}
	}

	Producer::~Producer()
	{
		// Comes first, so that no request or notification is routed to a producer that is being
		// taken apart.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		// This map holds each stream once and is the only place they are deleted from; the
		// containers cleared below merely point at the same objects.
		for (auto& kv : this->mapSsrcRtpStream)
		{
			delete kv.second;
		}

		this->mapSsrcRtpStream.clear();
		this->rtpStreamByEncodingIdx.clear();
		this->rtpStreamScores.clear();
		this->mapRtxSsrcRtpStream.clear();
		this->mapRtpStreamMappedSsrc.clear();
		this->mapMappedSsrcSsrc.clear();

		// Null for audio, which delete accepts.
		delete this->keyFrameRequestManager;
		this->keyFrameRequestManager = nullptr;
	}

	flatbuffers::Offset<FBS::Producer::DumpResponse> Producer::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// FlatBuffers cannot nest one table inside another under construction, so all the parts
		// are finished before the response that refers to them is created.
		auto rtpParametersOffset = this->rtpParameters.FillBuffer(builder);

		std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs;

		codecs.reserve(this->rtpMapping.codecs.size());

		for (const auto& kv : this->rtpMapping.codecs)
		{
			codecs.emplace_back(FBS::RtpParameters::CreateCodecMapping(builder, kv.first, kv.second));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings;

		encodings.reserve(this->rtpMapping.encodings.size());

		for (const auto& encodingMapping : this->rtpMapping.encodings)
		{
			// SSRC 0 stands for none and is left out of the dump.
			encodings.emplace_back(FBS::RtpParameters::CreateEncodingMappingDirect(
			  builder,
			  encodingMapping.rid.c_str(),
			  encodingMapping.ssrc != 0u ? flatbuffers::Optional<uint32_t>(encodingMapping.ssrc)
			                             : flatbuffers::nullopt,
			  /*scalabilityMode*/ nullptr,
			  encodingMapping.mappedSsrc));
		}

		auto rtpMappingOffset = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);

		std::vector<flatbuffers::Offset<FBS::RtpStream::Dump>> rtpStreams;

		rtpStreams.reserve(this->mapSsrcRtpStream.size());

		// Walking the slots rather than the map lists the streams in encoding order; encodings
		// that have received nothing yet are skipped.
		for (const auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			if (rtpStream)
			{
				rtpStreams.emplace_back(rtpStream->FillBuffer(builder));
			}
		}

		std::vector<FBS::Producer::TraceEventType> traceEventTypes;

		if (this->traceEventTypes.rtp)
		{
			traceEventTypes.emplace_back(FBS::Producer::TraceEventType::RTP);
		}
		if (this->traceEventTypes.keyframe)
		{
			traceEventTypes.emplace_back(FBS::Producer::TraceEventType::KEYFRAME);
		}
		if (this->traceEventTypes.nack)
		{
			traceEventTypes.emplace_back(FBS::Producer::TraceEventType::NACK);
		}
		if (this->traceEventTypes.pli)
		{
			traceEventTypes.emplace_back(FBS::Producer::TraceEventType::PLI);
		}
		if (this->traceEventTypes.fir)
		{
			traceEventTypes.emplace_back(FBS::Producer::TraceEventType::FIR);
		}

		return FBS::Producer::CreateDumpResponseDirect(
		  builder,
		  this->id.c_str(),
		  static_cast<FBS::RtpParameters::MediaKind>(this->kind),
		  RTC::RtpParameters::TypeToFbs(this->type),
		  rtpParametersOffset,
		  rtpMappingOffset,
		  &rtpStreams,
		  &traceEventTypes,
		  this->paused);
	}

	flatbuffers::Offset<FBS::Producer::GetStatsResponse> Producer::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		std::vector<flatbuffers::Offset<FBS::RtpStream::Stats>> stats;

		stats.reserve(this->mapSsrcRtpStream.size());

		// Encoding order again, with the encodings that have no stream left out.
		for (auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			if (rtpStream)
			{
				stats.emplace_back(rtpStream->FillBufferStats(builder));
			}
		}

		return FBS::Producer::CreateGetStatsResponseDirect(builder, &stats);
	}

	void Producer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::PRODUCER_DUMP:
			{
				auto dumpOffset = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Producer_DumpResponse, dumpOffset);

				break;
			}

			case Channel::ChannelRequest::Method::PRODUCER_GET_STATS:
			{
				auto responseOffset = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Producer_GetStatsResponse, responseOffset);

				break;
			}

			case Channel::ChannelRequest::Method::PRODUCER_PAUSE:
			{
				// A repeated pause changes nothing and is not passed to the listener, but the
				// request is still accepted.
				if (!this->paused)
				{
					for (auto& kv : this->mapSsrcRtpStream)
					{
						kv.second->Pause();
					}

					this->paused = true;

					SV_DEBUG_TAG(rtp, "Producer paused [producerId:%s]", this->id.c_str());

					this->listener->OnProducerPaused(this);
				}

				request->Accept();

				break;
			}

			case Channel::ChannelRequest::Method::PRODUCER_RESUME:
			{
				if (this->paused)
				{
					for (auto& kv : this->mapSsrcRtpStream)
					{
						kv.second->Resume();
					}

					// Cleared before the listener is told, because RequestKeyFrame() ignores
					// requests while the flag is set and consumers may ask for one as soon as they
					// hear of the resume.
					this->paused = false;

					SV_DEBUG_TAG(rtp, "Producer resumed [producerId:%s]", this->id.c_str());

					this->listener->OnProducerResumed(this);

					if (this->keyFrameRequestManager)
					{
						SV_DEBUG_2TAGS(rtcp, rtx, "requesting forced key frame(s) after resumed");

						for (auto& kv : this->mapSsrcRtpStream)
						{
							// Requests made during the pause were dropped, and the video sent
							// meanwhile was not forwarded, so consumers need a key frame to start
							// decoding again.
							this->keyFrameRequestManager->ForceKeyFrameNeeded(kv.second->GetSsrc());
						}
					}
				}

				request->Accept();

				break;
			}

			case Channel::ChannelRequest::Method::PRODUCER_ENABLE_TRACE_EVENT:
			{
				// Throws on a bad body, in which case the request is not accepted.
				SetTraceEventTypes(request);

				request->Accept();

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
			}
		}
	}

	void Producer::SetTraceEventTypes(const Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Producer_EnableTraceEventRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}
		else if (!body->events())
		{
			SV_THROW_TYPE_ERROR("missing events");
		}

		// The request names the whole set: a type it omits is disabled.
		struct TraceEventTypes newTraceEventTypes;

		for (const auto type : *body->events())
		{
			switch (type)
			{
				case FBS::Producer::TraceEventType::KEYFRAME:
					newTraceEventTypes.keyframe = true;
					break;
				case FBS::Producer::TraceEventType::FIR:
					newTraceEventTypes.fir = true;
					break;
				case FBS::Producer::TraceEventType::NACK:
					newTraceEventTypes.nack = true;
					break;
				case FBS::Producer::TraceEventType::PLI:
					newTraceEventTypes.pli = true;
					break;
				case FBS::Producer::TraceEventType::RTP:
					newTraceEventTypes.rtp = true;
					break;
				case FBS::Producer::TraceEventType::SR:
					newTraceEventTypes.sr = true;
					break;
				// Types not named above are skipped without refusing the rest of the request.
				default:
					break;
			}
		}

		// Assigned in one go after the checks, so a refused request leaves the previous set in
		// force.
		this->traceEventTypes = newTraceEventTypes;
	}

	// Lets the host inject RTP packets through the channel. A notification has no reply, so each
	// problem is logged and the packet dropped instead of throwing.
	void Producer::HandleNotification(Channel::ChannelNotification* notification)
	{
		if (notification->event != Channel::ChannelNotification::Event::PRODUCER_SEND)
		{
			SV_ERROR("unknown event '%s'", notification->eventCStr ? notification->eventCStr : "");

			return;
		}

		const auto* body = notification->data->body_as_Producer_SendNotification();

		if (!body || !body->data())
		{
			SV_WARN_TAG(rtp, "ignoring producer.send notification without data");

			return;
		}

		const auto* data = body->data()->data();
		const size_t len = body->data()->size();

		// Counted as received data whatever happens to it next.
		this->listener->OnProducerReceiveData(this, len);

		// Must precede the copy, which has room for 65536 bytes; MaxRtpPacketLength may not be
		// raised beyond that.
		if (len > MaxRtpPacketLength)
		{
			SV_WARN_TAG(
			  rtp, "ignoring RTP packet exceeding maximum size [len:%zu, max len:%zu]", len, MaxRtpPacketLength);

			return;
		}

		// Mangling rewrites the header and may lengthen the packet, so it works on a copy in a
		// buffer with spare room. The next injected packet on this thread overwrites it.
		std::memcpy(ProducerSendBuffer, data, len);

		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Parse(ProducerSendBuffer, len, sizeof(ProducerSendBuffer)));

		if (!packet)
		{
			SV_WARN_TAG(rtp, "received data is not a valid RTP packet");

			return;
		}

		// The transport runs its own receive path on it and disposes of the
		// packet object.
		this->listener->OnProducerReceiveRtpPacket(this, packet.release());
	}

	// DISCARDED means no stream was found, the rewrite failed or the result would be too long. A
	// packet that its stream refuses, or that arrives while paused, still counts as MEDIA or
	// RETRANSMISSION although it is not forwarded. The caller's packet is modified in place.
	Producer::ReceiveRtpPacketResult Producer::ReceiveRtpPacket(RTC::RTP::Packet* packet)
	{
		// GetRtpStream() may create a stream; a larger map afterwards is how that is noticed.
		const size_t numRtpStreamsBefore = this->mapSsrcRtpStream.size();

		this->currentRtpPacket = nullptr;

		bool isRtxWithoutStream{ false };
		auto* rtpStream = GetRtpStream(packet, isRtxWithoutStream);

		if (!rtpStream)
		{
			// A retransmission ahead of the first media packet is nothing unusual, so it is logged
			// at a lower level than an unknown stream.
			if (isRtxWithoutStream)
			{
				SV_DEBUG_2TAGS(
				  rtp, rtx, "no stream found for pre-media RTX packet [ssrc:%u]", packet->GetSsrc());
			}
			else
			{
				SV_WARN_TAG(rtp, "no stream found for received packet [ssrc:%u]", packet->GetSsrc());
			}

			return ReceiveRtpPacketResult::DISCARDED;
		}

		const bool isNewRtpStream          = this->mapSsrcRtpStream.size() > numRtpStreamsBefore;
		// Read before the stream processes the packet and updates it, so that the comparison
		// further down can tell whether this packet raised it.
		const uint32_t previousMaxPacketTs = rtpStream->GetMaxPacketTs();
		// Has to be decided now: once ReceiveRtxPacket() has restored the media packet, its SSRC
		// equals that of the stream and the difference is gone.
		const bool isRtx                   = packet->GetSsrc() != rtpStream->GetSsrc();
		const auto result = isRtx ? ReceiveRtpPacketResult::RETRANSMISSION : ReceiveRtpPacketResult::MEDIA;

		// The lookup goes through the media and RTX maps, so a mismatch here means that a map and
		// its stream no longer agree.
		if (isRtx && (!rtpStream->HasRtx() || packet->GetSsrc() != rtpStream->GetRtxSsrc()))
		{
			SV_ABORT("found stream does not match received packet");
		}

		// The stream turns a retransmission into the media packet it carries.
		if (!(isRtx ? rtpStream->ReceiveRtxPacket(packet) : rtpStream->ReceivePacket(packet)))
		{
			// Only a media packet creates a stream; the stream is announced even
			// when that first packet is refused.
			if (isNewRtpStream)
			{
				NotifyNewRtpStream(rtpStream);
			}

			return result;
		}

		if (packet->IsKeyFrame())
		{
			SV_DEBUG_TAG(
			  rtp,
			  "key frame received [ssrc:%u, seq:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber());

			if (this->keyFrameRequestManager)
			{
				// Uses the endpoint's SSRC, the one the manager's requests are made under. After
				// MangleRtpPacket() the packet would carry the mapped one.
				this->keyFrameRequestManager->KeyFrameReceived(packet->GetSsrc());
			}
		}

		if (isNewRtpStream)
		{
			// Must come before the packet is mangled: RequestKeyFrame() compares the SSRC of the
			// announced packet with the endpoint's SSRC, not with the mapped one.
			AnnounceNewRtpStream(rtpStream, packet);
		}

		// A paused producer still tracks its streams but forwards nothing.
		if (this->paused)
		{
			return result;
		}

		// The dump shows the packet as received.
		EmitTraceEventRtpAndKeyFrameTypes(packet, isRtx);

		if (!MangleRtpPacket(packet, rtpStream))
		{
			return ReceiveRtpPacketResult::DISCARDED;
		}

		// Checked after mangling, since the rebuilt extensions can make the packet longer than it
		// arrived. SendOverhead is added to leave room for what sending puts on top.
		if (packet->GetLength() + SendOverhead > MaxRtpPacketLength)
		{
			SV_WARN_TAG(
			  rtp,
			  "discarding RTP packet that would exceed maximum size once sent [ssrc:%u, seq:%u, len:%zu, max len:%zu]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetLength() + SendOverhead,
			  MaxRtpPacketLength);

			return ReceiveRtpPacketResult::DISCARDED;
		}

		// Packets of one video frame share a timestamp. If the highest goes from 90000 to 93000,
		// the first packet at 93000 asks for the capture instant and the others of that frame do
		// not.
		if (rtpStream->GetMaxPacketTs() != previousMaxPacketTs)
		{
			LearnCaptureInstant(packet, rtpStream);
		}

		if (this->kind == RTC::Media::Kind::VIDEO)
		{
			UpdateVideoOrientation(packet);
		}

		this->listener->OnProducerRtpPacketReceived(this, packet);

		return result;
	}

	void Producer::AnnounceNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTP::Packet* packet)
	{
		// A video stream that starts without a key frame needs one before any
		// consumer can show it. A paused producer asks for it once resumed.
		if (this->keyFrameRequestManager && !this->paused && !packet->IsKeyFrame())
		{
			this->keyFrameRequestManager->ForceKeyFrameNeeded(packet->GetSsrc());
		}

		// Consumers created by the announcement must not ask for a key frame
		// that this very packet carries (see RequestKeyFrame()).
		this->currentRtpPacket = packet;

		NotifyNewRtpStream(rtpStream);

		// The packet belongs to the caller, so a pointer kept beyond this call would dangle when
		// the next key frame request compares against it.
		this->currentRtpPacket = nullptr;
	}

	inline void Producer::LearnCaptureInstant(RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv* rtpStream)
	{
		// A new highest timestamp: learn its capture instant, if the transport
		// can tell it.
		const auto captureMs =
		  this->listener->OnProducerNeedLocalCaptureMs(this, rtpStream, packet->GetTimestamp());

		// Without an answer, the packet and the stream's mapping are left as they were.
		if (captureMs.has_value())
		{
			packet->SetCaptureMs(captureMs.value());
			rtpStream->SetCaptureMapping(captureMs.value(), packet->GetTimestamp());
		}
	}

	inline void Producer::UpdateVideoOrientation(const RTC::RTP::Packet* packet)
	{
		bool camera{ false };
		bool flip{ false };
		uint16_t rotation{ 0u };

		// Only a change is announced.
		if (
		  !packet->ReadVideoOrientation(camera, flip, rotation) ||
		  (this->videoOrientationDetected && camera == this->videoOrientation.camera &&
		   flip == this->videoOrientation.flip && rotation == this->videoOrientation.rotation))
		{
			return;
		}

		// Until this is set any orientation counts as a change, so the first one is announced even
		// if it equals the initial values.
		this->videoOrientationDetected  = true;
		this->videoOrientation.camera   = camera;
		this->videoOrientation.flip     = flip;
		this->videoOrientation.rotation = rotation;

		auto& builder = this->shared->GetChannelNotifier()->GetBufferBuilder();
		auto notification =
		  FBS::Producer::CreateVideoOrientationChangeNotification(builder, camera, flip, rotation);

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::PRODUCER_VIDEO_ORIENTATION_CHANGE,
		  FBS::Notification::Body::Producer_VideoOrientationChangeNotification,
		  notification);
	}

	void Producer::ReceiveRtcpSenderReport(RTC::RTCP::SenderReport* report)
	{
		auto it = this->mapSsrcRtpStream.find(report->GetSsrc());

		if (it != this->mapSsrcRtpStream.end())
		{
			auto* rtpStream  = it->second;
			// Asked before the report is handed to the stream, which then has a last report and
			// could no longer tell that this was the first.
			const bool first = !rtpStream->GetLastSenderReport().has_value();

			rtpStream->ReceiveRtcpSenderReport(report);

			// Called after the stream has taken the report in, so the listener can read the
			// updated clock data from it.
			this->listener->OnProducerRtcpSenderReport(this, rtpStream, first);

			EmitTraceEventSrType(report);

			return;
		}

		auto rtxIt = this->mapRtxSsrcRtpStream.find(report->GetSsrc());

		if (rtxIt != this->mapRtxSsrcRtpStream.end())
		{
			// Reports for an RTX SSRC only update the stream; the listener is not called and no
			// trace event is sent.
			rtxIt->second->ReceiveRtxRtcpSenderReport(report);

			return;
		}

		SV_DEBUG_TAG(rtcp, "RtpStream not found [ssrc:%u]", report->GetSsrc());
	}

	void Producer::ReceiveRtcpXrDelaySinceLastRr(RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo)
	{
		auto it = this->mapSsrcRtpStream.find(ssrcInfo->GetSsrc());

		// Only media SSRCs are searched here, unlike for sender reports.
		if (it == this->mapSsrcRtpStream.end())
		{
			SV_WARN_TAG(rtcp, "RtpStream not found [ssrc:%u]", ssrcInfo->GetSsrc());

			return;
		}

		it->second->ReceiveRtcpXrDelaySinceLastRr(ssrcInfo);
	}

	bool Producer::GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs)
	{
		// Reports leave once 1000 ms have passed, with some slack (from 870 ms
		// on) so that a timer firing a little early does not skip an interval.
		if (
		  static_cast<float>(this->maxRtcpInterval) >
		  static_cast<float>(static_cast<double>(nowMs - this->lastRtcpSentTime) * 1.15))
		{
			// True also means that nothing was due. At 869 ms the product is 999.35 and the call
			// ends here; at 870 ms it is 1000.5 and the reports are built.
			return true;
		}

		// Every interval: a list from the block pool, not the heap.
		RTC::RTP::BlockPool::Vector<RTC::RTCP::ReceiverReport*> receiverReports;

		// Room for two reports per stream, one for media and one for RTX.
		receiverReports.reserve(this->mapSsrcRtpStream.size() * 2u);

		for (auto& kv : this->mapSsrcRtpStream)
		{
			auto* rtpStream = kv.second;

			receiverReports.push_back(rtpStream->GetRtcpReceiverReport());

			if (auto* rtxReport = rtpStream->GetRtxRtcpReceiverReport())
			{
				receiverReports.push_back(rtxReport);
			}
		}

		RTC::RTCP::ReceiverReferenceTime* receiverReferenceTime{ nullptr };

		// The compound packet may already carry a reference time when this is called, for example
		// from another producer; one is enough.
		if (!packet->HasReceiverReferenceTime())
		{
			// Added as signed numbers because the offset to NTP time may be negative.
			const auto ntpMs =
			  static_cast<uint64_t>(static_cast<int64_t>(nowMs) + this->shared->GetNtpOffsetMs());
			const auto ntpSec = static_cast<uint32_t>(ntpMs / 1000u);
			// The milliseconds as a fraction of 2^32: 250 ms gives 1073741824, or 0x40000000.
			const auto ntpFrac =
			  static_cast<uint32_t>((static_cast<double>(ntpMs % 1000u) / 1000.0) * 4294967296.0);

			receiverReferenceTime = new RTC::RTCP::ReceiverReferenceTime();

			receiverReferenceTime->SetNtpSec(ntpSec);
			receiverReferenceTime->SetNtpFrac(ntpFrac);
		}

		// On failure the compound packet deletes what it was given.
		const bool result = packet->Add(receiverReports, receiverReferenceTime);

		// A failed Add() leaves the time untouched, so the reports are still due at the next call.
		if (result)
		{
			this->lastRtcpSentTime = nowMs;
		}

		return result;
	}

	void Producer::RequestKeyFrame(uint32_t mappedSsrc)
	{
		// Nothing is lost by ignoring requests while paused, since resuming forces a key frame for
		// each stream.
		if (!this->keyFrameRequestManager || this->paused)
		{
			return;
		}

		// Consumers know only mapped SSRCs, while the endpoint has to be asked under its own. The
		// entry appears when the stream is created, so a request made earlier finds nothing.
		auto it = this->mapMappedSsrcSsrc.find(mappedSsrc);

		if (it == this->mapMappedSsrcSsrc.end())
		{
			SV_WARN_2TAGS(rtcp, rtx, "given mappedSsrc not found, ignoring");

			return;
		}

		const uint32_t ssrc = it->second;

		// The packet whose stream is being announced is itself a key frame.
		if (
		  this->currentRtpPacket && this->currentRtpPacket->GetSsrc() == ssrc &&
		  this->currentRtpPacket->IsKeyFrame())
		{
			return;
		}

		this->keyFrameRequestManager->KeyFrameNeeded(ssrc);
	}

	RTC::RTP::RtpStreamRecv* Producer::GetRtpStream(const RTC::RTP::Packet* packet, bool& isRtxWithoutStream)
	{
		isRtxWithoutStream = false;

		// Known media or RTX SSRC.
		{
			// The usual way out: after the first packet of an SSRC, this map or the RTX map
			// answers, and the slower lookups below run only for SSRCs not seen before.
			auto it = this->mapSsrcRtpStream.find(packet->GetSsrc());

			if (it != this->mapSsrcRtpStream.end())
			{
				return it->second;
			}

			auto rtxIt = this->mapRtxSsrcRtpStream.find(packet->GetSsrc());

			if (rtxIt != this->mapRtxSsrcRtpStream.end())
			{
				return rtxIt->second;
			}
		}

		// A new SSRC: that of an encoding, else the packet's RID, else the only
		// encoding when it has neither SSRC nor RID. The first lookup that
		// applies decides.
		RTC::RTP::RtpStreamRecv* rtpStream{ nullptr };
		// Tells why a lookup that took charge of the packet gave no stream.
		NewSsrcRefusal refusal{ NewSsrcRefusal::NONE };

		// A lookup returns true once it has taken charge of the packet, even if it ends with a
		// null stream, and false to let the next one try. If all three decline, the packet has no
		// stream.
		if (
		  !LookUpRtpStreamBySsrc(packet, rtpStream, refusal) &&
		  !LookUpRtpStreamByRid(packet, rtpStream, refusal) &&
		  !LookUpSingleRtpStream(packet, rtpStream, refusal))
		{
			return nullptr;
		}

		switch (refusal)
		{
			// Also reached with a null stream when CreateRtpStream() found the encoding taken; it
			// has logged that itself.
			case NewSsrcRefusal::NONE:
				break;
			case NewSsrcRefusal::RTX_BEFORE_STREAM_BY_SSRC:
				// Makes ReceiveRtpPacket() log the discarded packet as debug output instead of a
				// warning.
				isRtxWithoutStream = true;
				SV_DEBUG_2TAGS(rtp, rtx, "ignoring RTX packet for not yet created RtpStream (ssrc lookup)");
				break;
			case NewSsrcRefusal::RTX_NEW_SSRC_BY_SSRC:
				SV_DEBUG_2TAGS(rtp, rtx, "ignoring RTX packet with new ssrc (ssrc lookup)");
				break;
			case NewSsrcRefusal::RID_ALREADY_HANDLED:
				SV_WARN_TAG(rtp, "ignoring packet with unknown ssrc but already handled RID (RID lookup)");
				break;
			case NewSsrcRefusal::RTX_BEFORE_STREAM_BY_RID:
				isRtxWithoutStream = true;
				SV_DEBUG_2TAGS(rtp, rtx, "ignoring RTX packet for not yet created RtpStream (RID lookup)");
				break;
			case NewSsrcRefusal::RTX_NEW_SSRC_BY_RID:
				SV_DEBUG_2TAGS(rtp, rtx, "ignoring RTX packet with new SSRC (RID lookup)");
				break;
			case NewSsrcRefusal::UNKNOWN_RID:
				SV_WARN_TAG(rtp, "ignoring packet with unknown RID (RID lookup)");
				break;
			case NewSsrcRefusal::RTX_BEFORE_STREAM_SINGLE:
				SV_DEBUG_2TAGS(
				  rtp, rtx, "ignoring RTX packet for not yet created RtpStream (single stream lookup)");
				break;
			case NewSsrcRefusal::RTX_NEW_SSRC_SINGLE:
				SV_DEBUG_2TAGS(rtp, rtx, "ignoring RTX packet with new SSRC (single stream lookup)");
				break;
			case NewSsrcRefusal::SINGLE_STREAM_TAKEN:
				SV_WARN_TAG(
				  rtp,
				  "ignoring packet with unknown ssrc not matching the already existing stream (single RtpStream lookup)");
				break;
		}

		return rtpStream;
	}

	bool Producer::LookUpRtpStreamBySsrc(
	  const RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv*& rtpStream, NewSsrcRefusal& refusal)
	{
		const uint32_t ssrc       = packet->GetSsrc();
		const uint8_t payloadType = packet->GetPayloadType();

		for (size_t idx{ 0u }; idx < this->rtpParameters.encodings.size(); ++idx)
		{
			const auto& encoding   = this->rtpParameters.encodings[idx];
			const auto* mediaCodec = this->rtpParameters.GetCodecForEncoding(encoding);
			const auto* rtxCodec   = this->rtpParameters.GetRtxCodecForEncoding(encoding);

			// Both the payload type and the SSRC have to fit. With media 1111/101 and RTX
			// 2222/102, a packet of SSRC 2222 with payload type 101 matches neither branch and
			// goes on to the RID lookup.
			if (payloadType == mediaCodec->payloadType && ssrc == encoding.ssrc)
			{
				// May come back null if the encoding already has a stream. The packet is still
				// settled and no other lookup is tried.
				rtpStream = CreateRtpStream(packet, idx);

				return true;
			}
			else if (
			  rtxCodec && payloadType == rtxCodec->payloadType && encoding.rtx.has_value() &&
			  ssrc == encoding.rtx->ssrc)
			{
				// Searches under the SSRC declared for the encoding's media; null here means that
				// no media packet with that SSRC has created a stream yet.
				auto it = this->mapSsrcRtpStream.find(encoding.ssrc);

				rtpStream = AttachRtx(
				  it != this->mapSsrcRtpStream.end() ? it->second : nullptr,
				  packet,
				  refusal,
				  NewSsrcRefusal::RTX_BEFORE_STREAM_BY_SSRC,
				  NewSsrcRefusal::RTX_NEW_SSRC_BY_SSRC);

				return true;
			}
		}

		return false;
	}

	bool Producer::LookUpRtpStreamByRid(
	  const RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv*& rtpStream, NewSsrcRefusal& refusal)
	{
		std::string rid;

		// Without a RID this lookup has nothing to go by and passes the packet on.
		if (!packet->ReadRid(rid) || rid.empty())
		{
			return false;
		}

		for (size_t idx{ 0u }; idx < this->rtpParameters.encodings.size(); ++idx)
		{
			const auto& encoding = this->rtpParameters.encodings[idx];

			if (encoding.rid != rid)
			{
				continue;
			}

			// The stream may have been created under any SSRC, so it is found by its RID and not
			// through the declared SSRC.
			auto* ridRtpStream = FindRtpStreamByRid(rid);

			switch (GetPayloadKind(this->rtpParameters, encoding, packet->GetPayloadType()))
			{
				case PayloadKind::MEDIA:
				{
					// Another SSRC already carries this RID.
					if (ridRtpStream)
					{
						refusal = NewSsrcRefusal::RID_ALREADY_HANDLED;
					}
					else
					{
						rtpStream = CreateRtpStream(packet, idx);
					}

					return true;
				}

				case PayloadKind::RTX:
				{
					rtpStream = AttachRtx(
					  ridRtpStream,
					  packet,
					  refusal,
					  NewSsrcRefusal::RTX_BEFORE_STREAM_BY_RID,
					  NewSsrcRefusal::RTX_NEW_SSRC_BY_RID);

					return true;
				}

				case PayloadKind::NONE:
				{
					// Leaves the switch only. A later encoding with the same RID may still accept
					// the payload type; if none does, the packet is refused as UNKNOWN_RID as
					// well.
					break;
				}
			}
		}

		refusal = NewSsrcRefusal::UNKNOWN_RID;

		// Still true, because a packet that carries a RID must not fall through to the
		// single-stream lookup.
		return true;
	}

	bool Producer::LookUpSingleRtpStream(
	  const RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv*& rtpStream, NewSsrcRefusal& refusal)
	{
		// A single stream without SSRC nor RID takes whatever SSRC comes first.
		if (
		  this->rtpParameters.encodings.size() != 1u || this->rtpParameters.encodings[0].ssrc != 0u ||
		  !this->rtpParameters.encodings[0].rid.empty())
		{
			return false;
		}

		switch (GetPayloadKind(this->rtpParameters, this->rtpParameters.encodings[0], packet->GetPayloadType()))
		{
			case PayloadKind::MEDIA:
			{
				// The first media SSRC takes the only slot for the lifetime of the producer; later
				// media under another SSRC is refused.
				if (this->mapSsrcRtpStream.empty())
				{
					rtpStream = CreateRtpStream(packet, 0u);
				}
				else
				{
					refusal = NewSsrcRefusal::SINGLE_STREAM_TAKEN;
				}

				return true;
			}

			case PayloadKind::RTX:
			{
				// With a single encoding the map holds at most one stream, so begin() is that
				// stream.
				rtpStream = AttachRtx(
				  this->mapSsrcRtpStream.empty() ? nullptr : this->mapSsrcRtpStream.begin()->second,
				  packet,
				  refusal,
				  NewSsrcRefusal::RTX_BEFORE_STREAM_SINGLE,
				  NewSsrcRefusal::RTX_NEW_SSRC_SINGLE);

				return true;
			}

			case PayloadKind::NONE:
			{
				// Ends as false: the payload type belongs to neither codec, and GetRtpStream()
				// then reports no stream.
				break;
			}
		}

		return false;
	}

	// A plain scan is enough, as there is at most one stream per encoding.
	RTC::RTP::RtpStreamRecv* Producer::FindRtpStreamByRid(const std::string& rid) const
	{
		for (const auto& kv : this->mapSsrcRtpStream)
		{
			if (kv.second->GetRid() == rid)
			{
				return kv.second;
			}
		}

		return nullptr;
	}

	// Common end of the three lookups. Each passes its own two refusal codes, so that the log
	// names the lookup that turned the packet down.
	RTC::RTP::RtpStreamRecv* Producer::AttachRtx(
	  RTC::RTP::RtpStreamRecv* rtpStream,
	  const RTC::RTP::Packet* packet,
	  NewSsrcRefusal& refusal,
	  NewSsrcRefusal refusalWithoutStream,
	  NewSsrcRefusal refusalWithRtx)
	{
		// Retransmissions only join a media stream that exists, and only one
		// RTX SSRC per stream.
		if (!rtpStream)
		{
			refusal = refusalWithoutStream;

			return nullptr;
		}
		else if (rtpStream->HasRtx())
		{
			refusal = refusalWithRtx;

			return nullptr;
		}

		// Payload type and SSRC come from the packet, because an endpoint identified by RID need
		// not declare its RTX SSRC beforehand.
		SetRtpStreamRtx(rtpStream, packet->GetPayloadType(), packet->GetSsrc());

		return rtpStream;
	}

	RTC::RTP::RtpStreamRecv* Producer::CreateRtpStream(const RTC::RTP::Packet* packet, size_t encodingIdx)
	{
		const uint32_t ssrc         = packet->GetSsrc();
		const auto& encoding        = this->rtpParameters.encodings[encodingIdx];
		const auto& mediaCodec      = *this->rtpParameters.GetCodecForEncoding(encoding);

		// GetRtpStream() has already searched this map, so a hit would mean that a stream is about
		// to be replaced and its owner's pointer lost.
		SV_ASSERT(
		  this->mapSsrcRtpStream.find(ssrc) == this->mapSsrcRtpStream.end(),
		  "RtpStream with given SSRC already exists");

		// An encoding whose stream was created (by RID) under another SSRC and
		// whose own SSRC now shows up: the endpoint's fault, not ours.
		if (this->rtpStreamByEncodingIdx[encodingIdx])
		{
			SV_WARN_TAG(
			  rtp,
			  "RtpStream for given encoding index already exists, ignoring packet [encodingIdx:%zu, ssrc:%u]",
			  encodingIdx,
			  ssrc);

			return nullptr;
		}

		SV_DEBUG_TAG(
		  rtp,
		  "[encodingIdx:%zu, ssrc:%u, rid:%s, payloadType:%u]",
		  encodingIdx,
		  ssrc,
		  encoding.rid.c_str(),
		  mediaCodec.payloadType);

		// What the parameters tell; the RTCP feedback and the codec options are
		// read next.
		auto params = GetBaseRtpStreamParams(this->rtpParameters, encodingIdx, ssrc);

		// The type alone does not decide: "nack" without a parameter enables NACK, "nack" with
		// "pli" enables PLI, and "ccm" with "fir" enables FIR. Other feedback is passed over.
		for (const auto& fb : mediaCodec.rtcpFeedback)
		{
			if (!params.useNack && fb.type == "nack" && fb.parameter.empty())
			{
				SV_DEBUG_2TAGS(rtp, rtcp, "NACK supported");

				params.useNack = true;
			}
			else if (!params.usePli && fb.type == "nack" && fb.parameter == "pli")
			{
				SV_DEBUG_2TAGS(rtp, rtcp, "PLI supported");

				params.usePli = true;
			}
			else if (!params.useFir && fb.type == "ccm" && fb.parameter == "fir")
			{
				SV_DEBUG_2TAGS(rtp, rtcp, "FIR supported");

				params.useFir = true;
			}
		}

		if (
		  mediaCodec.parameters.HasInteger("useinbandfec") &&
		  mediaCodec.parameters.GetInteger("useinbandfec") == 1)
		{
			SV_DEBUG_TAG(rtcp, "in band FEC enabled");

			params.useInBandFec = true;
		}

		if (mediaCodec.parameters.HasInteger("usedtx") && mediaCodec.parameters.GetInteger("usedtx") == 1)
		{
			SV_DEBUG_TAG(rtp, "DTX enabled");

			params.useDtx = true;
		}

		// Either source is enough: DTX is on if the codec's usedtx is 1 or if the encoding asks
		// for it.
		if (encoding.dtx)
		{
			SV_DEBUG_TAG(rtp, "DTX enabled");

			params.useDtx = true;
		}

		// Silence on one stream of a simulcast producer must let the consumers
		// switch to another one.
		const bool useRtpInactivityCheck =
		  this->type == RTC::RtpParameters::Type::SIMULCAST && this->rtpMapping.encodings.size() > 1u;

		auto* rtpStream =
		  new RTC::RTP::RtpStreamRecv(this, this->shared, params, SendNackDelayMs, useRtpInactivityCheck);

		// Hands the stream to the map that owns it. This has to precede EmitScore(), which lists
		// the streams by slot and would otherwise omit the new one.
		AddRtpStream(rtpStream, encodingIdx);

		EmitScore();

		// The listener does not hear of the stream here. ReceiveRtpPacket() notices the larger map
		// and announces it once the first packet has been processed.
		return rtpStream;
	}

	// Fills all containers keyed by media stream in one place, as the rest of the class expects
	// them to agree.
	void Producer::AddRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, size_t encodingIdx)
	{
		const uint32_t ssrc         = rtpStream->GetSsrc();
		const auto& encodingMapping = this->rtpMapping.encodings[encodingIdx];

		this->mapSsrcRtpStream[ssrc]                        = rtpStream;
		this->rtpStreamByEncodingIdx[encodingIdx]           = rtpStream;
		this->rtpStreamScores[encodingIdx]                  = rtpStream->GetScore();
		// The two mapped SSRC entries serve opposite directions: if the endpoint sends 1111 and
		// the mapping says 7000, this one lets MangleRtpPacket() write 7000, and the next lets
		// RequestKeyFrame() get back to 1111.
		this->mapRtpStreamMappedSsrc[rtpStream]             = encodingMapping.mappedSsrc;
		this->mapMappedSsrcSsrc[encodingMapping.mappedSsrc] = ssrc;

		// Streams can be created during a pause, because packets are still received then. They
		// must match the others, which are all resumed together later.
		if (this->paused)
		{
			rtpStream->Pause();
		}
	}

	void Producer::SetRtpStreamRtx(RTC::RTP::RtpStreamRecv* rtpStream, uint8_t payloadType, uint32_t ssrc)
	{
		SV_DEBUG_2TAGS(
		  rtp,
		  rtx,
		  "setting RTX on stream [ssrc:%u, rtxSsrc:%u, rtxPayloadType:%u]",
		  rtpStream->GetSsrc(),
		  ssrc,
		  payloadType);

		rtpStream->SetRtx(payloadType, ssrc);

		// Must go with SetRtx(): ReceiveRtpPacket() aborts if a stream found through this map does
		// not report the same RTX SSRC.
		this->mapRtxSsrcRtpStream[ssrc] = rtpStream;
	}

	void Producer::NotifyNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream)
	{
		auto it = this->mapRtpStreamMappedSsrc.find(rtpStream);

		SV_ASSERT(it != this->mapRtpStreamMappedSsrc.end(), "RtpStream not present in the map");

		// Passes the mapped SSRC along, the one under which consumers will see the stream.
		this->listener->OnProducerNewRtpStream(this, rtpStream, it->second);
	}

	// On false the packet may already carry the new payload type and SSRC, so the caller can only
	// discard it.
	bool Producer::MangleRtpPacket(RTC::RTP::Packet* packet, const RTC::RTP::RtpStreamRecv* rtpStream) const
	{
		// Payload type.
		{
			// A retransmission has been turned back into its media packet by now, so the media
			// payload type is the one looked up.
			auto it = this->rtpMapping.codecs.find(packet->GetPayloadType());

			if (it == this->rtpMapping.codecs.end())
			{
				SV_WARN_TAG(rtp, "unknown payload type [payloadType:%u]", packet->GetPayloadType());

				return false;
			}

			packet->SetPayloadType(it->second);
		}

		// SSRC.
		{
			// The cast only matches the key type of the map; the stream is not modified.
			auto it = this->mapRtpStreamMappedSsrc.find(const_cast<RTC::RTP::RtpStreamRecv*>(rtpStream));

			SV_ASSERT(it != this->mapRtpStreamMappedSsrc.end(), "RtpStream not present in the map");

			packet->SetSsrc(it->second);
		}

		// Header extensions, rebuilt with the fixed ids of their kinds.
		MangledExtensions extensions(packet);

		AppendAbsCaptureTime(extensions, packet);

		extensions.Copy(RTC::RtpHeaderExtensionUri::Type::PLAYOUT_DELAY, this->rtpHeaderExtensionIds.playoutDelay);

		// Audio gets its level, and everything else gets the elements that only make sense for
		// video.
		if (this->kind == RTC::Media::Kind::AUDIO)
		{
			extensions.Copy(
			  RTC::RtpHeaderExtensionUri::Type::SSRC_AUDIO_LEVEL, this->rtpHeaderExtensionIds.ssrcAudioLevel);
		}
		else
		{
			AppendVideoExtensions(extensions);
		}

		AppendPacketId(extensions);

		if (!packet->SetExtensions(RTC::RTP::Packet::ExtensionsType::Auto, extensions.GetList()))
		{
			SV_WARN_TAG(
			  rtp,
			  "no room in the packet for its header extensions, discarding it [ssrc:%u, seq:%u, len:%zu, buffer len:%zu]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetLength(),
			  packet->GetBufferLength());

			return false;
		}

		return true;
	}

	inline void Producer::AppendAbsCaptureTime(MangledExtensions& extensions, const RTC::RTP::Packet* packet) const
	{
		if (this->rtpHeaderExtensionIds.absCaptureTime == 0u)
		{
			return;
		}

		uint8_t len{ 0u };
		const uint8_t* value = packet->GetExtensionValue(this->rtpHeaderExtensionIds.absCaptureTime, len);

		// The extension has two forms: 8 bytes with the capture timestamp alone, or 16 bytes with
		// an estimated clock offset behind it. Any other length is malformed, and the element is
		// left out.
		if (!value || (len != 8u && len != 16u))
		{
			return;
		}

		// The estimated capture clock offset, moved to our clock. Dropped when
		// ours cannot be expressed.
		int64_t offset{ 0 };

		if (!RemoteClockOffsetToQ32x32(this->listener->OnProducerNeedRemoteClockOffsetMs(this), offset))
		{
			return;
		}

		uint8_t absCaptureTime[16];
		// The short form carries no offset, which counts as 0.
		const uint64_t receivedOffset = len == 16u ? Utils::Byte::Get8Bytes(value, 8) : 0u;

		// The timestamp itself is copied unchanged; only the offset is adapted.
		std::memcpy(absCaptureTime, value, 8);
		// Unsigned arithmetic: wraps instead of overflowing.
		Utils::Byte::Set8Bytes(absCaptureTime, 8, receivedOffset - static_cast<uint64_t>(offset));

		// Written in the long form even if the short one came in. With no received offset and a
		// remote clock offset of 500 ms the value is minus half a second, stored as
		// 0xFFFFFFFF80000000.
		extensions.Append(RTC::RtpHeaderExtensionUri::Type::ABS_CAPTURE_TIME, absCaptureTime, 16u);
	}

	inline void Producer::AppendVideoExtensions(MangledExtensions& extensions) const
	{
		// Filled by the sending transport.
		extensions.Append(RTC::RtpHeaderExtensionUri::Type::ABS_SEND_TIME, nullptr, 3u);
		// Both elements are added as zeros even if the endpoint sent neither: the space is then in
		// place and can be filled without moving the rest of the packet.
		extensions.Append(RTC::RtpHeaderExtensionUri::Type::TRANSPORT_WIDE_CC_01, nullptr, 2u);

		// From here on only what the endpoint really sent is carried over; Copy() skips an
		// undeclared or absent element.
		extensions.Copy(
		  RTC::RtpHeaderExtensionUri::Type::DEPENDENCY_DESCRIPTOR,
		  this->rtpHeaderExtensionIds.dependencyDescriptor);
		extensions.Copy(
		  RTC::RtpHeaderExtensionUri::Type::VIDEO_ORIENTATION, this->rtpHeaderExtensionIds.videoOrientation);
		extensions.Copy(RTC::RtpHeaderExtensionUri::Type::TIME_OFFSET, this->rtpHeaderExtensionIds.toffset);
	}

	inline void Producer::AppendPacketId(MangledExtensions& extensions) const
	{
		// The endpoint's own packet id is kept; a new one only when it sent none.
		const size_t numExtensions = extensions.GetList().size();

		extensions.Copy(
		  RTC::RtpHeaderExtensionUri::Type::SOLVARIEN_PACKET_ID, this->rtpHeaderExtensionIds.solvarienPacketId);

		// Copy() does not say whether it appended anything, so an unchanged list size is the sign
		// that the endpoint sent no packet id.
		if (extensions.GetList().size() == numExtensions && this->enablePacketIdHeaderExtension)
		{
			uint8_t packetId[4];

			Utils::Byte::Set4Bytes(packetId, 0, RTC::RTP::Packet::GetNextSolvarienPacketId());

			extensions.Append(RTC::RtpHeaderExtensionUri::Type::SOLVARIEN_PACKET_ID, packetId, 4u);
		}
	}

	// Reports the scores of all existing streams each time, not just the one that changed.
	void Producer::EmitScore() const
	{
		auto& builder = this->shared->GetChannelNotifier()->GetBufferBuilder();

		std::vector<flatbuffers::Offset<FBS::Producer::Score>> scores;

		scores.reserve(this->mapSsrcRtpStream.size());

		for (const auto* rtpStream : this->rtpStreamByEncodingIdx)
		{
			if (!rtpStream)
			{
				continue;
			}

			// The RID is passed as null when empty, so the field is absent from the notification
			// rather than blank.
			scores.emplace_back(FBS::Producer::CreateScoreDirect(
			  builder,
			  static_cast<uint32_t>(rtpStream->GetEncodingIdx()),
			  rtpStream->GetSsrc(),
			  rtpStream->GetRid().empty() ? nullptr : rtpStream->GetRid().c_str(),
			  rtpStream->GetScore()));
		}

		auto notification = FBS::Producer::CreateScoreNotificationDirect(builder, &scores);

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::PRODUCER_SCORE,
		  FBS::Notification::Body::Producer_ScoreNotification,
		  notification);
	}

	void Producer::EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const
	{
		// Run for every packet: nothing more to do unless traced.
		if (!this->traceEventTypes.keyframe && !this->traceEventTypes.rtp)
		{
			return;
		}

		TraceEvents::EmitRtpOrKeyFrame<TraceEvents::ProducerSchema>(
		  this->shared,
		  this->id,
		  FBS::Common::TraceDirection::IN,
		  this->traceEventTypes.keyframe,
		  this->traceEventTypes.rtp,
		  packet,
		  isRtx);
	}

	void Producer::EmitTraceEventSrType(const RTC::RTCP::SenderReport* report) const
	{
		if (!this->traceEventTypes.sr)
		{
			return;
		}

		// The trace info is finished first, since the notification table refers to it by offset.
		auto& builder  = this->shared->GetChannelNotifier()->GetBufferBuilder();
		auto traceInfo = FBS::Producer::CreateSrTraceInfo(
		  builder,
		  report->GetSsrc(),
		  report->GetNtpSec(),
		  report->GetNtpFrac(),
		  report->GetRtpTs(),
		  report->GetPacketCount(),
		  report->GetOctetCount());
		auto notification = FBS::Producer::CreateTraceNotification(
		  builder,
		  FBS::Producer::TraceEventType::SR,
		  this->shared->GetTimeMs(),
		  FBS::Common::TraceDirection::IN,
		  FBS::Producer::TraceInfo::SrTraceInfo,
		  traceInfo.Union());

		TraceEvents::Emit<TraceEvents::ProducerSchema>(this->shared, this->id, notification);
	}

	// PLI, FIR and NACK are traced as outgoing, because the producer sends them to the endpoint;
	// RTP and sender reports are traced as incoming.
	void Producer::EmitTraceEventPliType(uint32_t ssrc) const
	{
		if (!this->traceEventTypes.pli)
		{
			return;
		}

		TraceEvents::EmitPli<TraceEvents::ProducerSchema>(
		  this->shared, this->id, FBS::Common::TraceDirection::OUT, ssrc);
	}

	void Producer::EmitTraceEventFirType(uint32_t ssrc) const
	{
		if (!this->traceEventTypes.fir)
		{
			return;
		}

		TraceEvents::EmitFir<TraceEvents::ProducerSchema>(
		  this->shared, this->id, FBS::Common::TraceDirection::OUT, ssrc);
	}

	// Unlike the other two feedback events, this one carries no SSRC.
	void Producer::EmitTraceEventNackType() const
	{
		if (!this->traceEventTypes.nack)
		{
			return;
		}

		TraceEvents::EmitNack<TraceEvents::ProducerSchema>(
		  this->shared, this->id, FBS::Common::TraceDirection::OUT);
	}

	void Producer::OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore)
	{
		// Every stream of a producer is a receive stream.
		auto* rtpStreamRecv = static_cast<RTC::RTP::RtpStreamRecv*>(rtpStream);

		// The stored score is updated before the listener runs, so that code called from there
		// reads the new value.
		this->rtpStreamScores[rtpStream->GetEncodingIdx()] = score;

		this->listener->OnProducerRtpStreamScore(this, rtpStreamRecv, score, previousScore);

		EmitScore();
	}

	// The packet is inspected for trace events only. Whatever its type, it is then handed to the
	// listener to be sent.
	void Producer::OnRtpStreamSendRtcpPacket(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* packet)
	{
		switch (packet->GetType())
		{
			case RTC::RTCP::Type::PSFB:
			{
				// The downcast rests on the packet type tested by the switch.
				const auto* feedback = static_cast<RTC::RTCP::FeedbackPsPacket*>(packet);

				if (feedback->GetMessageType() == RTC::RTCP::FeedbackPs::MessageType::PLI)
				{
					EmitTraceEventPliType(feedback->GetMediaSsrc());
				}
				else if (feedback->GetMessageType() == RTC::RTCP::FeedbackPs::MessageType::FIR)
				{
					EmitTraceEventFirType(feedback->GetMediaSsrc());
				}

				break;
			}

			case RTC::RTCP::Type::RTPFB:
			{
				const auto* feedback = static_cast<RTC::RTCP::FeedbackRtpPacket*>(packet);

				if (feedback->GetMessageType() == RTC::RTCP::FeedbackRtp::MessageType::NACK)
				{
					EmitTraceEventNackType();
				}

				break;
			}

			default:
			{
				break;
			}
		}

		this->listener->OnProducerSendRtcpPacket(this, packet);
	}

	uint8_t Producer::OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* rtpStream)
	{
		// Losses toward the receivers are known per mapped SSRC, so the stream is translated
		// before the listener is asked.
		auto it = this->mapRtpStreamMappedSsrc.find(rtpStream);

		SV_ASSERT(it != this->mapRtpStreamMappedSsrc.end(), "RtpStream not present in the map");

		return this->listener->OnProducerNeedWorstRemoteFractionLost(this, it->second);
	}

	// Last step of a key frame request: the manager calls back with the endpoint's SSRC it was
	// given, and the stream asks the endpoint.
	void Producer::OnKeyFrameNeeded(RTC::KeyFrameRequestManager* /*keyFrameRequestManager*/, uint32_t ssrc)
	{
		auto it = this->mapSsrcRtpStream.find(ssrc);

		// The callback comes from the manager and not straight from a packet, so the lookup
		// tolerates an SSRC without a stream and just logs it.
		if (it == this->mapSsrcRtpStream.end())
		{
			SV_WARN_2TAGS(rtcp, rtx, "no associated RtpStream found [ssrc:%u]", ssrc);

			return;
		}

		it->second->RequestKeyFrame();
	}
} // namespace RTC
