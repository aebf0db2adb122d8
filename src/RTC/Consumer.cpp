// Forwards one producer's RTP to one receiving endpoint. Construction parses the request, picks a
// type, builds the matching producer stream manager and the send streams, and registers for
// channel requests last. For an incoming packet, SendRtpPacket() finds the send stream, asks the
// manager for a verdict, maps the sequence number, rewrites the header, hands the packet to the
// listener and then puts the producer's header back. RTCP feedback, channel requests and pauses
// act on the same streams and manager, largely depending on IsActive(). ProducerRtpStreamScores()
// has to be called before a score can be emitted.
#define SV_CLASS "RTC::Consumer"

#include "RTC/Consumer.hpp"
#include "Logger.hpp"
#include "RTC/PipeProducerStreamManager.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/SetHeaderExtensionId.hpp"
#include "RTC/SimpleProducerStreamManager.hpp"
#include "RTC/SimulcastProducerStreamManager.hpp"
#include "RTC/SvcProducerStreamManager.hpp"
#include "RTC/TraceEvents.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cinttypes>
#include <memory>
#include <type_traits>
#include <utility>

namespace RTC
{
	namespace
	{
		using ProcessResultType = RTC::ProducerStreamManager::RtpPacketProcessResult::Type;

		// The type is compared besides the subtype, so an audio codec fails whatever the list
		// holds, and an empty list matches nothing.
		bool IsVideoCodecAmong(
		  const RTC::RtpCodecParameters& codec, std::initializer_list<RTC::RtpCodecMimeType::Subtype> subtypes)
		{
			return codec.mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO &&
			       std::find(subtypes.begin(), subtypes.end(), codec.mimeType.subtype) != subtypes.end();
		}
	} // namespace

	// Steps of the set-up and of the requests.
	namespace
	{
		// What a producer stream manager is built with besides the consumer's own
		// state: the layered types have an encoding context and preferred layers.
		struct ManagerSetup
		{
			// Null for a pipe consumer and for a simple one whose codec is not Opus. It is moved
			// into the manager, so one setup can serve one manager.
			std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext;
			// Stays at -1 for pipe and simple consumers, whose preparation does not touch it.
			RTC::ConsumerTypes::VideoLayers preferredLayers{ -1, -1 };
		};

		// The value comes from the request and may lie outside the enum. Such a value is refused
		// here, as the first step of the construction, before anything has been allocated.
		RTC::Media::Kind ParseKind(FBS::RtpParameters::MediaKind kind)
		{
			switch (kind)
			{
				case FBS::RtpParameters::MediaKind::AUDIO:
				{
					return RTC::Media::Kind::AUDIO;
				}

				case FBS::RtpParameters::MediaKind::VIDEO:
				{
					return RTC::Media::Kind::VIDEO;
				}

				default:
				{
					SV_THROW_TYPE_ERROR("invalid kind");
				}
			}
		}

		// A pipe consumer forwards every stream as it is; otherwise one
		// consumable encoding without layers is simple, one with layers is SVC
		// and several are simulcast.
		RTC::RtpParameters::Type ChooseType(
		  bool isPipe, const std::vector<RTC::RtpEncodingParameters>& consumableRtpEncodings)
		{
			// Pipe is tested first, so a pipe consumer with a single layered encoding does not
			// turn into SVC. Otherwise one encoding with 3 spatial layers gives SVC, and three
			// encodings give simulcast whatever their layer counts are. An empty list would also
			// end up as simulcast, but SetConsumableRtpEncodings() has refused it by then.
			if (isPipe)
			{
				return RTC::RtpParameters::Type::PIPE;
			}
			else if (
			  consumableRtpEncodings.size() == 1u && consumableRtpEncodings[0].spatialLayers <= 1u &&
			  consumableRtpEncodings[0].temporalLayers <= 1u)
			{
				// A layer count of 0 is treated like 1: no layers to choose from.
				return RTC::RtpParameters::Type::SIMPLE;
			}
			else if (consumableRtpEncodings.size() == 1u)
			{
				return RTC::RtpParameters::Type::SVC;
			}
			else
			{
				return RTC::RtpParameters::Type::SIMULCAST;
			}
		}

		// AV1 is left out: its key frames are not told reliably enough to wait
		// for them.
		bool IsKeyFrameSupported(const RTC::RtpCodecParameters& codec)
		{
			return IsVideoCodecAmong(
			  codec,
			  { RTC::RtpCodecMimeType::Subtype::VP8,
			    RTC::RtpCodecMimeType::Subtype::VP9,
			    RTC::RtpCodecMimeType::Subtype::H264 });
		}

		// Preferred layers of layered consumers: the requested ones (if any)
		// within the encoding's layer counts, else the highest.
		RTC::ConsumerTypes::VideoLayers ComputePreferredLayers(
		  const FBS::Consumer::ConsumerLayers* requested, uint8_t spatialLayers, uint8_t temporalLayers)
		{
			// Layers are numbered from 0, so counts of 3 and 2 give spatial 2 and temporal 1 as
			// the highest. The subtraction is done in int: a count of 0 gives -1, not 255.
			RTC::ConsumerTypes::VideoLayers layers{ static_cast<int16_t>(spatialLayers - 1),
				                                      static_cast<int16_t>(temporalLayers - 1) };

			if (requested)
			{
				// A layer that does not exist is not an error, it just leaves the highest in
				// place: with 3 spatial layers a request for 1 gives 1 and a request for 5 gives
				// 2. The temporal layer is judged on its own, so one half of a request can hold
				// while the other falls back.
				if (requested->spatialLayer() < spatialLayers)
				{
					layers.spatial = requested->spatialLayer();
				}

				if (requested->temporalLayer().has_value() && requested->temporalLayer().value() < temporalLayers)
				{
					layers.temporal = requested->temporalLayer().value();
				}
			}

			return layers;
		}

		// Takes ownership of what the factory returns, which may be null. Each caller deals with
		// that itself: the simple set-up goes on without a context, the layered ones assert.
		std::unique_ptr<RTC::RTP::Codecs::EncodingContext> NewEncodingContext(
		  const RTC::RtpCodecMimeType& mimeType, uint8_t spatialLayers, uint8_t temporalLayers, bool ksvc)
		{
			RTC::RTP::Codecs::EncodingContext::Params params;

			params.spatialLayers  = spatialLayers;
			params.temporalLayers = temporalLayers;
			params.ksvc           = ksvc;

			return std::unique_ptr<RTC::RTP::Codecs::EncodingContext>(
			  RTC::RTP::Codecs::Tools::GetEncodingContext(mimeType, params));
		}

		// A simple consumer has an encoding context only for Opus, which can be
		// told to ignore DTX packets.
		ManagerSetup PrepareSimpleSetup(const RTC::RtpCodecParameters& codec, bool ignoreDtx)
		{
			ManagerSetup setup;

			if (
			  codec.mimeType.type == RTC::RtpCodecMimeType::Type::AUDIO &&
			  (codec.mimeType.subtype == RTC::RtpCodecMimeType::Subtype::OPUS ||
			   codec.mimeType.subtype == RTC::RtpCodecMimeType::Subtype::MULTIOPUS))
			{
				// One layer of each sort, since the context is there for the DTX choice and not
				// for picking layers.
				setup.encodingContext = NewEncodingContext(codec.mimeType, 1u, 1u, /*ksvc*/ false);

				// Unlike for the layered types, a missing context is no error: the consumer is
				// built all the same and ignoreDtx has no effect.
				if (setup.encodingContext)
				{
					setup.encodingContext->SetIgnoreDtx(ignoreDtx);
				}
			}

			return setup;
		}

		ManagerSetup PrepareSvcSetup(
		  const RTC::RtpEncodingParameters& encoding,
		  const RTC::RtpCodecParameters& codec,
		  const FBS::Consumer::ConsumerLayers* requestedLayers)
		{
			// The type was chosen from the consumable encoding, while this looks at the consumer's
			// own encoding. The two come separately in the request, so one that was classed as SVC
			// can still be refused here.
			if (encoding.spatialLayers <= 1u && encoding.temporalLayers <= 1u)
			{
				SV_THROW_TYPE_ERROR("invalid number of layers");
			}

			ManagerSetup setup;

			setup.preferredLayers =
			  ComputePreferredLayers(requestedLayers, encoding.spatialLayers, encoding.temporalLayers);

			if (!IsVideoCodecAmong(
			      codec,
			      { RTC::RtpCodecMimeType::Subtype::VP8,
			        RTC::RtpCodecMimeType::Subtype::VP9,
			        RTC::RtpCodecMimeType::Subtype::H264,
			        RTC::RtpCodecMimeType::Subtype::AV1 }))
			{
				SV_THROW_TYPE_ERROR("%s codec not supported for svc", codec.mimeType.ToString().c_str());
			}

			setup.encodingContext =
			  NewEncodingContext(codec.mimeType, encoding.spatialLayers, encoding.temporalLayers, encoding.ksvc);

			// The codec list above and the factory have to agree. A codec added to the list
			// without a context behind it ends here rather than as a refused request.
			SV_ASSERT(setup.encodingContext, "no encoding context for this codec");

			return setup;
		}

		ManagerSetup PrepareSimulcastSetup(
		  const RTC::RtpEncodingParameters& encoding,
		  const RTC::RtpCodecParameters& codec,
		  size_t numConsumableRtpEncodings,
		  const FBS::Consumer::ConsumerLayers* requestedLayers)
		{
			// Each simulcast stream counts as one spatial layer, so with three consumable
			// encodings the consumer's encoding must state 3. The preferred layers below are
			// bounded by that number and would otherwise point at streams that do not exist, or
			// leave some out of reach.
			if (encoding.spatialLayers != numConsumableRtpEncodings)
			{
				SV_THROW_TYPE_ERROR("encoding.spatialLayers does not match number of consumableRtpEncodings");
			}

			ManagerSetup setup;

			setup.preferredLayers =
			  ComputePreferredLayers(requestedLayers, encoding.spatialLayers, encoding.temporalLayers);

			if (!IsVideoCodecAmong(
			      codec, { RTC::RtpCodecMimeType::Subtype::VP8, RTC::RtpCodecMimeType::Subtype::H264 }))
			{
				SV_THROW_TYPE_ERROR("%s codec not supported for simulcast", codec.mimeType.ToString().c_str());
			}

			setup.encodingContext = NewEncodingContext(
			  codec.mimeType, encoding.spatialLayers, encoding.temporalLayers, /*ksvc*/ false);

			SV_ASSERT(setup.encodingContext, "no encoding context for this codec");

			return setup;
		}
		// The checks and preparations of each type, in the order the request is
		// refused in.
		ManagerSetup PrepareManagerSetup(
		  RTC::RtpParameters::Type type,
		  const RTC::RtpEncodingParameters& encoding,
		  const RTC::RtpCodecParameters& codec,
		  size_t numConsumableRtpEncodings,
		  const FBS::Transport::ConsumeRequest* data)
		{
			// There is no default, so that a compiler can point out a type added later without a
			// case. Until it gets one, such a type would receive the empty setup returned at the
			// end.
			switch (type)
			{
				case RTC::RtpParameters::Type::PIPE:
				{
					return {};
				}

				case RTC::RtpParameters::Type::SIMPLE:
				{
					return PrepareSimpleSetup(codec, data->ignoreDtx());
				}

				case RTC::RtpParameters::Type::SVC:
				{
					return PrepareSvcSetup(encoding, codec, data->preferredLayers());
				}

				case RTC::RtpParameters::Type::SIMULCAST:
				{
					return PrepareSimulcastSetup(encoding, codec, numConsumableRtpEncodings, data->preferredLayers());
				}
			}

			return {};
		}
		// Answers a preferred-layers request with the layers now preferred, or
		// with none for a consumer without layers.
		void AcceptSetPreferredLayers(
		  Channel::ChannelRequest* request, const RTC::ConsumerTypes::VideoLayers* preferredLayers)
		{
			// FlatBuffers offsets are valid only in the builder that made them, so the layers and
			// the response both go through the builder that belongs to the requests.
			auto& builder = Channel::ChannelRequest::bufferBuilder;
			// Left null, this offset makes FlatBuffers omit the field, which is how the answer
			// without layers comes about.
			flatbuffers::Offset<FBS::Consumer::ConsumerLayers> preferredLayersOffset;

			if (preferredLayers)
			{
				preferredLayersOffset = FBS::Consumer::CreateConsumerLayers(
				  builder,
				  static_cast<uint8_t>(preferredLayers->spatial),
				  static_cast<uint8_t>(preferredLayers->temporal));
			}

			auto responseOffset = FBS::Consumer::CreateSetPreferredLayersResponse(builder, preferredLayersOffset);

			request->Accept(FBS::Response::Body::Consumer_SetPreferredLayersResponse, responseOffset);
		}
		// Copies what the encoding and the codec state directly. The NACK, PLI, FIR, FEC and DTX
		// switches keep their defaults here and are set by CreateRtpStreams().
		RTC::RTP::RtpStream::Params NewRtpStreamParams(
		  size_t encodingIdx,
		  const RTC::RtpEncodingParameters& encoding,
		  const RTC::RtpCodecParameters& codec,
		  const std::string& cname)
		{
			RTC::RTP::RtpStream::Params params;

			params.encodingIdx    = encodingIdx;
			params.ssrc           = encoding.ssrc;
			params.payloadType    = codec.payloadType;
			params.mimeType       = codec.mimeType;
			params.clockRate      = codec.clockRate;
			params.cname          = cname;
			params.spatialLayers  = encoding.spatialLayers;
			params.temporalLayers = encoding.temporalLayers;

			return params;
		}
	} // namespace

	/* Instance methods. */

	Consumer::Consumer(
	  SharedInterface* shared,
	  const std::string& id,
	  const std::string& producerId,
	  RTC::Consumer::Listener* listener,
	  const FBS::Transport::ConsumeRequest* data)
	  : id(id), producerId(producerId), shared(shared), listener(listener)
	{
		this->kind   = ParseKind(data->kind());
		// Has to be known early: SetConsumableRtpEncodings() compares the list sizes for a pipe,
		// and ChooseType() looks at it first.
		this->isPipe = data->type() == FBS::RtpParameters::Type::PIPE;

		// The order counts. The consumable encodings are checked against rtpParameters, the
		// extension ids, payload types and SSRC lists are drawn from it, and the type depends on
		// the consumable encodings. A throw in these steps needs no cleaning up by hand, since no
		// raw pointer is owned yet.
		SetRtpParameters(data);
		SetConsumableRtpEncodings(data);
		SetRtpHeaderExtensionIds();

		// Set before the streams exist, because AddRtpStream() pauses a new stream when the
		// consumer starts paused.
		this->paused = data->paused();

		SetSupportedCodecPayloadTypes();
		SetSsrcLists();

		// In milliseconds; GetRtcp() measures the time since the last reports against it.
		this->maxRtcpInterval = 1000u;
		this->type            = ChooseType(this->isPipe, this->consumableRtpEncodings);

		// Stands outside the try block: the manager pointer is assigned as its last act, so a
		// throw from within leaves nothing to delete.
		CreateProducerStreamManager(data);

		try
		{
			CreateRtpStreams();

			// Comes last, because a registered consumer can be sent requests, and HandleRequest()
			// counts on the manager and the streams being there. The null says that the consumer
			// takes requests but no notifications.
			this->shared->GetChannelMessageRegistrator()->RegisterHandler(
			  this->id,
			  /*channelRequestHandler*/ this,
			  /*channelNotificationHandler*/ nullptr);
		}
		catch (...)
		{
			// The destructor does not run for a failed construction.
			DeleteRtpStreamsAndProducerStreamManager();

			throw;
		}
	}

	Consumer::~Consumer()
	{
		// Taken off the registrator first, so that its id no longer leads to a consumer whose
		// streams are gone.
		this->shared->GetChannelMessageRegistrator()->UnregisterHandler(this->id);

		DeleteRtpStreamsAndProducerStreamManager();

		this->mapMappedSsrcSsrc.clear();
		// Refers to the streams deleted above without owning them. The sequence managers and the
		// retransmission buffers are held by value in the next two maps and go with their entries.
		this->mapSsrcRtpStream.clear();
		this->mapRtpStreamSeqManager.clear();
		this->mapRtpStreamTargetLayerRetransmissionBuffer.clear();
	}

	void Consumer::SetRtpParameters(const FBS::Transport::ConsumeRequest* data)
	{
		if (!data->rtpParameters())
		{
			SV_THROW_TYPE_ERROR("missing rtpParameters");
		}

		this->rtpParameters = RTC::RtpParameters(data->rtpParameters());

		// From here on encodings[0] exists. CreateProducerStreamManager(), RewriteHeader() and
		// GetDesiredBitrate(), among others, read it without asking again.
		if (this->rtpParameters.encodings.empty())
		{
			SV_THROW_TYPE_ERROR("empty rtpParameters.encodings");
		}

		for (const auto& encoding : this->rtpParameters.encodings)
		{
			// An SSRC of 0 stands for one that was not given. An encoding without RTX is fine, but
			// if RTX is present it needs its own SSRC.
			if (encoding.ssrc == 0u)
			{
				SV_THROW_TYPE_ERROR("invalid encoding in rtpParameters (missing ssrc)");
			}
			else if (encoding.rtx.has_value() && encoding.rtx->ssrc == 0u)
			{
				SV_THROW_TYPE_ERROR("invalid encoding in rtpParameters (missing rtx.ssrc)");
			}
		}
	}

	void Consumer::SetConsumableRtpEncodings(const FBS::Transport::ConsumeRequest* data)
	{
		if (!data->consumableRtpEncodings() || data->consumableRtpEncodings()->size() == 0u)
		{
			SV_THROW_TYPE_ERROR("empty consumableRtpEncodings");
		}

		this->consumableRtpEncodings.reserve(data->consumableRtpEncodings()->size());

		for (const auto* entry : *data->consumableRtpEncodings())
		{
			// Appended first and checked afterwards. A throw leaves the bad entry in the list,
			// which does not matter because the construction fails and the list goes with it.
			const auto& encoding = this->consumableRtpEncodings.emplace_back(entry);

			if (encoding.ssrc == 0u)
			{
				SV_THROW_TYPE_ERROR("wrong encoding in consumableRtpEncodings (missing ssrc)");
			}
		}

		// AddRtpStream() pairs the two lists by index, and a pipe consumer walks all of them, so a
		// shorter consumable list would be read past its end. The other types use index 0 alone
		// and may have lists of different length, as with several simulcast encodings sent as one.
		if (this->isPipe && this->rtpParameters.encodings.size() != this->consumableRtpEncodings.size())
		{
			SV_THROW_TYPE_ERROR("number of rtpParameters.encodings and consumableRtpEncodings do not match");
		}
	}

	void Consumer::SetRtpHeaderExtensionIds()
	{
		// The first extension of each kind wins; the ninth kind is not used on
		// the sending side.
		for (const auto& exten : this->rtpParameters.headerExtensions)
		{
			// Id 0 is reserved for padding in RTP header extensions. The test comes before the
			// type is looked at, so it also refuses an extension that would be skipped below.
			if (exten.id == 0u)
			{
				SV_THROW_TYPE_ERROR("RTP extension id cannot be 0");
			}

			if (exten.type != RTC::RtpHeaderExtensionUri::Type::TIME_OFFSET)
			{
				RTC::RTP::SetHeaderExtensionIdOnce(this->rtpHeaderExtensionIds, exten.type, exten.id);
			}
		}
	}

	void Consumer::SetSupportedCodecPayloadTypes()
	{
		for (const auto& codec : this->rtpParameters.codecs)
		{
			// This set is tested against the payload type of the producer's packets in
			// SendRtpPacket(), so codecs that do not carry media themselves stay out. RTP payload
			// types have 7 bits, hence the bound of 128.
			if (codec.mimeType.IsMediaCodec() && codec.payloadType < 128u)
			{
				this->supportedCodecPayloadTypes.set(codec.payloadType);
			}
		}
	}

	// Lists every encoding, even for a consumer that is not a pipe and sends with the first one
	// alone. The RTX list can be shorter than the media list, so the two must not be paired by
	// index.
	void Consumer::SetSsrcLists()
	{
		for (const auto& encoding : this->rtpParameters.encodings)
		{
			this->mediaSsrcs.push_back(encoding.ssrc);

			if (encoding.rtx.has_value())
			{
				this->rtxSsrcs.push_back(encoding.rtx->ssrc);
			}
		}
	}

	void Consumer::CreateProducerStreamManager(const FBS::Transport::ConsumeRequest* data)
	{
		// The first encoding and its codec stand for the whole consumer here, for a pipe consumer
		// too.
		const auto& encoding = this->rtpParameters.encodings[0];
		const auto& codec    = *this->rtpParameters.GetCodecForEncoding(encoding);
		auto setup = PrepareManagerSetup(this->type, encoding, codec, this->consumableRtpEncodings.size(), data);
		const bool keyFrameSupported = IsKeyFrameSupported(codec);

		// Every kind of manager is built from the same arguments.
		const auto newProducerStreamManager = [&](auto managerType) -> RTC::ProducerStreamManager*
		{
			using Manager = typename decltype(managerType)::type;

			// Hands the encoding context over, so the lambda is good for one call, and the switch
			// below makes just one. Its argument carries a type and no manager object. The manager
			// gets this consumer as its listener and reports back through the
			// OnProducerStreamManager methods.
			return new Manager(
			  this->consumableRtpEncodings,
			  setup.preferredLayers,
			  std::move(setup.encodingContext),
			  this->kind,
			  keyFrameSupported,
			  this,
			  this->shared);
		};

		switch (this->type)
		{
			case RTC::RtpParameters::Type::PIPE:
			{
				this->producerStreamManager =
				  newProducerStreamManager(std::type_identity<RTC::PipeProducerStreamManager>{});

				break;
			}

			case RTC::RtpParameters::Type::SIMPLE:
			{
				this->producerStreamManager =
				  newProducerStreamManager(std::type_identity<RTC::SimpleProducerStreamManager>{});

				break;
			}

			case RTC::RtpParameters::Type::SVC:
			{
				this->producerStreamManager =
				  newProducerStreamManager(std::type_identity<RTC::SvcProducerStreamManager>{});

				break;
			}

			case RTC::RtpParameters::Type::SIMULCAST:
			{
				this->producerStreamManager =
				  newProducerStreamManager(std::type_identity<RTC::SimulcastProducerStreamManager>{});

				break;
			}
		}
	}

	void Consumer::DeleteRtpStreamsAndProducerStreamManager()
	{
		// Also runs when the construction fails half-way, with some or none of the streams made.
		// The list is emptied and the pointer set to null afterwards, so calling it again does no
		// harm.
		for (auto* rtpStream : this->rtpStreams)
		{
			delete rtpStream;
		}

		this->rtpStreams.clear();

		// Deletes its encoding context.
		delete this->producerStreamManager;
		this->producerStreamManager = nullptr;
	}

	flatbuffers::Offset<FBS::Consumer::DumpResponse> Consumer::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// FlatBuffers does not allow a table to be started inside another, so the nested parts are
		// finished first and the tables that refer to them are made afterwards, the response last.
		auto rtpParametersOffset = this->rtpParameters.FillBuffer(builder);

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumableRtpEncodings;

		consumableRtpEncodings.reserve(this->consumableRtpEncodings.size());

		for (const auto& encoding : this->consumableRtpEncodings)
		{
			consumableRtpEncodings.emplace_back(encoding.FillBuffer(builder));
		}

		std::vector<uint8_t> supportedCodecPayloadTypes;

		// Turns the bit set into a list, which comes out in ascending order: bits 96 and 111 give
		// the bytes 96 and 111.
		for (size_t payloadType{ 0u }; payloadType < this->supportedCodecPayloadTypes.size(); ++payloadType)
		{
			if (this->supportedCodecPayloadTypes.test(payloadType))
			{
				supportedCodecPayloadTypes.push_back(static_cast<uint8_t>(payloadType));
			}
		}

		std::vector<FBS::Consumer::TraceEventType> traceEventTypes;

		if (this->traceEventTypes.rtp)
		{
			traceEventTypes.emplace_back(FBS::Consumer::TraceEventType::RTP);
		}
		if (this->traceEventTypes.keyframe)
		{
			traceEventTypes.emplace_back(FBS::Consumer::TraceEventType::KEYFRAME);
		}
		if (this->traceEventTypes.nack)
		{
			traceEventTypes.emplace_back(FBS::Consumer::TraceEventType::NACK);
		}
		if (this->traceEventTypes.pli)
		{
			traceEventTypes.emplace_back(FBS::Consumer::TraceEventType::PLI);
		}
		if (this->traceEventTypes.fir)
		{
			traceEventTypes.emplace_back(FBS::Consumer::TraceEventType::FIR);
		}

		// The kind is cast and not translated, so RTC::Media::Kind and its FlatBuffers counterpart
		// must keep the same numbering. ParseKind() does not depend on that.
		auto baseOffset = FBS::Consumer::CreateBaseConsumerDumpDirect(
		  builder,
		  this->id.c_str(),
		  RTC::RtpParameters::TypeToFbs(this->type),
		  this->producerId.c_str(),
		  static_cast<FBS::RtpParameters::MediaKind>(this->kind),
		  rtpParametersOffset,
		  &consumableRtpEncodings,
		  &supportedCodecPayloadTypes,
		  &traceEventTypes,
		  this->paused,
		  this->producerPaused,
		  this->priority);

		std::vector<flatbuffers::Offset<FBS::RtpStream::Dump>> rtpStreams;

		rtpStreams.reserve(this->rtpStreams.size());

		for (const auto* rtpStream : this->rtpStreams)
		{
			rtpStreams.emplace_back(rtpStream->FillBuffer(builder));
		}

		// The layers go into the dump as signed numbers, including a negative one for no layer,
		// whereas EmitLayersChange() leaves a missing layer out.
		const auto preferredLayers = this->producerStreamManager->GetPreferredLayers();
		const auto targetLayers    = this->producerStreamManager->GetTargetLayers();

		auto dumpOffset = FBS::Consumer::CreateConsumerDumpDirect(
		  builder,
		  baseOffset,
		  &rtpStreams,
		  preferredLayers.spatial,
		  targetLayers.spatial,
		  this->producerStreamManager->GetCurrentSpatialLayer(),
		  preferredLayers.temporal,
		  targetLayers.temporal,
		  this->producerStreamManager->GetCurrentTemporalLayer());

		return FBS::Consumer::CreateDumpResponse(builder, dumpOffset);
	}

	flatbuffers::Offset<FBS::Consumer::GetStatsResponse> Consumer::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		std::vector<flatbuffers::Offset<FBS::RtpStream::Stats>> stats;

		// One more than the send streams, for the producer's current stream. That one comes last
		// and is absent while the manager has none.
		stats.reserve(this->rtpStreams.size() + 1u);

		for (auto* rtpStream : this->rtpStreams)
		{
			stats.emplace_back(rtpStream->FillBufferStats(builder));
		}

		// The producer's stream is only read here; its statistics are built
		// through a non-const operation that changes nothing of it but cached
		// rates.
		if (const auto* producerCurrentRtpStream = this->producerStreamManager->GetProducerCurrentRtpStream())
		{
			stats.emplace_back(
			  const_cast<RTC::RTP::RtpStreamRecv*>(producerCurrentRtpStream)->FillBufferStats(builder));
		}

		return FBS::Consumer::CreateGetStatsResponseDirect(builder, &stats);
	}

	flatbuffers::Offset<FBS::Consumer::ConsumerScore> Consumer::FillBufferScore(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// The scores are read through a pointer that ProducerRtpStreamScores() sets, and the
		// constructor does not. Every score notification passes here, so that call has to come
		// first.
		SV_ASSERT(this->producerRtpStreamScores, "producerRtpStreamScores not set");

		// A pipe consumer has no single current stream to judge, so it reports 10 for both.
		uint8_t score{ 10u };
		uint8_t producerScore{ 10u };

		if (!this->isPipe)
		{
			score = this->rtpStreams[0]->GetScore();

			const auto* producerCurrentRtpStream = this->producerStreamManager->GetProducerCurrentRtpStream();

			// While no producer stream is being forwarded the producer's side counts as 0, even
			// though the consumer's own score may be high.
			producerScore = producerCurrentRtpStream ? producerCurrentRtpStream->GetScore() : 0u;
		}

		return FBS::Consumer::CreateConsumerScoreDirect(
		  builder, score, producerScore, this->producerRtpStreamScores);
	}

	void Consumer::SetExternallyManagedBitrate()
	{
		// Kept twice: this copy guards the bitrate methods and OnRtpStreamScore(), and the manager
		// has its own for its decisions. Both have to change together.
		this->externallyManagedBitrate                        = true;
		this->producerStreamManager->externallyManagedBitrate = true;
	}

	void Consumer::TransportConnected()
	{
		// A repeated call ends here, so the manager is told of each change of state once.
		if (this->transportConnected)
		{
			return;
		}

		this->transportConnected = true;

		SV_DEBUG_TAG(rtp, "transport connected [consumerId:%s]", this->id.c_str());

		this->producerStreamManager->OnTransportConnected();
	}

	void Consumer::TransportDisconnected()
	{
		if (!this->transportConnected)
		{
			return;
		}

		this->transportConnected = false;

		SV_DEBUG_TAG(rtp, "transport disconnected [consumerId:%s]", this->id.c_str());

		// Done whether or not the consumer was active, so a stream may be paused a second time
		// here. Unlike RunPauseSteps() this does not ask the listener for zero bitrate, and the
		// manager gets a call of its own for a lost transport.
		for (auto* rtpStream : this->rtpStreams)
		{
			rtpStream->Pause();
		}

		ClearTargetLayerRetransmissionBuffers();

		this->producerStreamManager->OnTransportDisconnected();
	}

	void Consumer::ProducerPaused()
	{
		if (this->producerPaused)
		{
			return;
		}

		// Read before the flag changes, to learn whether there is anything running to stop. A
		// consumer that was already paused by a request has been through RunPauseSteps(), and a
		// second run would ask the listener for zero bitrate again.
		const bool wasActive = IsActive();

		this->producerPaused = true;

		SV_DEBUG_TAG(rtp, "producer paused [consumerId:%s]", this->id.c_str());

		if (wasActive)
		{
			RunPauseSteps();
		}

		// The host hears of the producer's pause even if the consumer was inactive before it and
		// nothing else changed.
		this->shared->GetChannelNotifier()->Emit(
		  this->id, FBS::Notification::Event::CONSUMER_PRODUCER_PAUSE);
	}

	void Consumer::ProducerResumed()
	{
		if (!this->producerPaused)
		{
			return;
		}

		this->producerPaused = false;

		SV_DEBUG_TAG(rtp, "producer resumed [consumerId:%s]", this->id.c_str());

		// The consumer may still be held back by its own pause. Then the manager is not told now
		// but when the CONSUMER_RESUME request comes.
		if (IsActive())
		{
			this->producerStreamManager->OnResumed();
		}

		this->shared->GetChannelNotifier()->Emit(
		  this->id, FBS::Notification::Event::CONSUMER_PRODUCER_RESUME);
	}

	void Consumer::ProducerClosed()
	{
		this->producerClosed = true;

		SV_DEBUG_TAG(rtp, "producer closed [consumerId:%s]", this->id.c_str());

		// Sent before the listener is called, since that call ends this object's life. Nothing may
		// touch a member after it.
		this->shared->GetChannelNotifier()->Emit(this->id, FBS::Notification::Event::CONSUMER_PRODUCER_CLOSE);

		// The listener deletes this consumer.
		this->listener->OnConsumerProducerClosed(this);
	}

	void Consumer::ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		this->producerStreamManager->ProducerRtpStream(rtpStream, mappedSsrc);
	}

	void Consumer::ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		this->producerStreamManager->ProducerNewRtpStream(rtpStream, mappedSsrc);
	}

	void Consumer::ProducerRtpStreamScore(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore)
	{
		// The score goes out before the manager is told, so it describes the stream that was
		// current up to now and not one the manager may switch to because of this change.
		if (!this->isPipe)
		{
			EmitScore();
		}

		this->producerStreamManager->ProducerRtpStreamScore(rtpStream, score, previousScore);
	}

	void Consumer::ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		this->producerStreamManager->ProducerRtcpSenderReport(rtpStream, first);
	}

	void Consumer::ProducerRtpStreamScores(const std::vector<uint8_t>* producerRtpStreamScores)
	{
		// Keeps the pointer and not a copy. The vector has to outlive its use here, and later
		// changes to it show up in the next score without another call.
		this->producerRtpStreamScores = producerRtpStreamScores;
	}

	namespace
	{
		// An assumed line length. On a machine with another one the prefetching gets less
		// effective, but the results stay the same.
		constexpr size_t CacheLineSize{ 64u };

		void PrefetchBytes(const void* start, size_t size)
		{
			const auto* bytes = static_cast<const char*>(start);

			// One hint per line: 200 bytes give the offsets 0, 64, 128 and 192. A prefetch is only
			// a hint to the processor and changes no data.
			for (size_t offset{ 0u }; offset < size; offset += CacheLineSize)
			{
				__builtin_prefetch(bytes + offset);
			}
		}
	} // namespace

	// First of three steps that follow the pointers: the object, then the stream and managers it
	// points to, then the stream's own buffer. Each later step reads memory the step before has
	// asked for, so they pay off in this order with other work in between.
	void Consumer::PrefetchObject() const
	{
		PrefetchBytes(this, sizeof(Consumer));
	}

	void Consumer::PrefetchSendState() const
	{
		// Null for a pipe consumer, whose stream is not known until a packet's SSRC has been
		// looked up.
		if (!this->singleStreamRtpStream)
		{
			return;
		}

		PrefetchBytes(this->singleStreamRtpStream, sizeof(RTC::RTP::RtpStreamSend));
		PrefetchBytes(this->singleStreamSeqManager, sizeof(RTC::SeqManager<uint16_t>));
		// Its first lines: the rest depends on the kind of manager.
		PrefetchBytes(this->producerStreamManager, 2u * CacheLineSize);
	}

	void Consumer::PrefetchStreamState() const
	{
		if (!this->singleStreamRtpStream)
		{
			return;
		}

		if (const auto* retransmissionBuffer = this->singleStreamRtpStream->GetRetransmissionBuffer())
		{
			PrefetchBytes(retransmissionBuffer, sizeof(RTC::RTP::RetransmissionBuffer));
		}
	}

	// The header fields a consumer rewrites in the producer's packet, as
	// they came, so that the next consumer finds the producer's bytes.
	struct Consumer::OriginalHeader
	{
		// Has to be built before RewriteHeader() runs, since it reads the values from the packet
		// itself.
		explicit OriginalHeader(const RTC::RTP::Packet* packet)
		  : ssrc(packet->GetSsrc()), seq(packet->GetSequenceNumber()),
		    timestamp(packet->GetTimestamp()), marker(packet->HasMarker())
		{
		}

		void Restore(RTC::RTP::Packet* packet) const
		{
			packet->SetSsrc(this->ssrc);
			packet->SetSequenceNumber(this->seq);
			packet->SetTimestamp(this->timestamp);
			packet->SetMarker(this->marker);
			// The payload is not among the saved fields; the packet undoes changes to it by
			// itself.
			packet->RestorePayload();
		}

		const uint32_t ssrc;
		const uint16_t seq;
		const uint32_t timestamp;
		const bool marker;
	};

	// Runs for the producer's live packets and again, through SendBufferedPackets(), for those
	// held back earlier. The packet object is shared with other consumers, so once its header is
	// rewritten each way out has to restore it. The shared packet is the holder the buffers keep,
	// and it may still be empty on entry.
	void Consumer::SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		SendTarget target;

		if (!GetSendTarget(packet, target))
		{
			return;
		}

		// Not forwarded: a packet of the stream being forwarded gives its
		// number up, so that the output stays gap-free once forwarding resumes.
		if (!IsActive() || !this->supportedCodecPayloadTypes.test(packet->GetPayloadType()))
		{
			// Packets of another simulcast stream have a numbering of their own. Dropping their
			// numbers would disturb the mapping of the stream being sent.
			if (this->producerStreamManager->IsPacketForCurrentStream(packet))
			{
				target.seqManager->Drop(packet->GetSequenceNumber());
			}

			return;
		}

		const auto result = this->producerStreamManager->ProcessRtpPacket(
		  packet, this->lastSentMarker, target.rtpStream->GetClockRate(), target.rtpStream->GetMaxPacketTs());

		if (!ShouldForward(result, packet, sharedPacket, target))
		{
			return;
		}

		// Must come before Input(): on a sync packet the sequence manager first needs its new
		// base, or the number of the new stream would be mapped as if it continued the old one.
		ApplyStreamChanges(result, packet, target);

		const OriginalHeader orig(packet);
		// Filled in by Input(), and of use only when that returns true.
		uint16_t seq;

		// An input recorded as dropped, or older than the last sync, has no
		// place in the output: sending it with some other number would
		// duplicate or misplace a sent one.
		if (!target.seqManager->Input(orig.seq, seq))
		{
			DropGivenUpPacket(packet, orig, result.sendBufferedPackets);

			return;
		}

		// The timestamp wraps modulo 2^32, as RTP timestamps do: an original of 1000 with an
		// offset of 3000 becomes 4294965296, which a receiver reads as 2000 before zero.
		RewriteHeader(packet, target, seq, orig.timestamp - result.tsOffset, result.marker);

		if (result.isSyncPacket)
		{
			SV_DEBUG_TAG(
			  rtp,
			  "sending sync packet [ssrc:%u, seq:%u, ts:%u] from original [ssrc:%u, seq:%u, ts:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetTimestamp(),
			  orig.ssrc,
			  orig.seq,
			  orig.timestamp);
		}

		// Called with the rewritten header, so the send stream works with the numbers the endpoint
		// sees.
		const auto receiveResult = target.rtpStream->ReceivePacket(packet, sharedPacket);

		if (receiveResult == RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED)
		{
			DropDiscardedPacket(packet, orig, result.sendBufferedPackets);

			return;
		}

		// Has to happen before the header is restored, because the listener must get the packet
		// with this consumer's SSRC, number and timestamp.
		HandOverPacket(packet, target, seq, receiveResult);

		orig.Restore(packet);

		// The stored entry sees the copy through its holder, made once for
		// every consumer and buffer that keeps this packet.
		if (
		  receiveResult == RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED &&
		  !sharedPacket.HasPacket())
		{
			// Copied after the header was restored, so the copy holds the producer's values and
			// can serve other consumers as well.
			sharedPacket.Assign(packet);
		}

		if (result.sendBufferedPackets)
		{
			// Looks the held packets up by the producer's SSRC and number, hence the original
			// values. It comes after the packet they were waiting for has gone out, so they follow
			// it in the output.
			SendBufferedPackets(*target.targetLayerRetransmissionBuffer, orig.ssrc, orig.seq);
		}
	}

	bool Consumer::GetSendTarget(const RTC::RTP::Packet* packet, SendTarget& target)
	{
		if (!this->isPipe)
		{
			// The packet's SSRC is not looked at: whichever of the producer's streams it comes
			// from, there is one send stream to take it.
			target.rtpStream                       = this->singleStreamRtpStream;
			target.seqManager                      = this->singleStreamSeqManager;
			target.targetLayerRetransmissionBuffer = this->singleStreamTargetLayerRetransmissionBuffer;

			return true;
		}

		auto ssrcIt = this->mapMappedSsrcSsrc.find(packet->GetSsrc());

		if (ssrcIt == this->mapMappedSsrcSsrc.end())
		{
			SV_WARN_TAG(rtp, "no stream for the packet's SSRC, ignoring it [ssrc:%u]", packet->GetSsrc());

			return false;
		}

		// These lookups find their entries, because AddRtpStream() fills the four maps together
		// for each stream.
		target.rtpStream  = this->mapSsrcRtpStream.at(ssrcIt->second);
		target.seqManager = std::addressof(this->mapRtpStreamSeqManager.at(target.rtpStream));
		target.targetLayerRetransmissionBuffer =
		  std::addressof(this->mapRtpStreamTargetLayerRetransmissionBuffer.at(target.rtpStream));

		return true;
	}

	bool Consumer::ShouldForward(
	  const RTC::ProducerStreamManager::RtpPacketProcessResult& result,
	  RTC::RTP::Packet* packet,
	  RTC::RTP::SharedPacket& sharedPacket,
	  const SendTarget& target)
	{
		// Only DROP gives the sequence number up: if 100 went out as 500 and 101 is dropped, 102
		// goes out as 501. SILENT_DROP leaves the numbering alone. BUFFER does so too, because the
		// packet may come back through SendBufferedPackets() and needs its number then.
		switch (result.type)
		{
			case ProcessResultType::SILENT_DROP:
			{
				return false;
			}

			case ProcessResultType::BUFFER:
			{
				StorePacketInTargetLayerRetransmissionBuffer(
				  *target.targetLayerRetransmissionBuffer, packet, sharedPacket);

				return false;
			}

			case ProcessResultType::DROP:
			{
				target.seqManager->Drop(packet->GetSequenceNumber());

				return false;
			}

			case ProcessResultType::FORWARD:
			{
				return true;
			}
		}

		return true;
	}

	void Consumer::ApplyStreamChanges(
	  const RTC::ProducerStreamManager::RtpPacketProcessResult& result,
	  const RTC::RTP::Packet* packet,
	  const SendTarget& target)
	{
		// From now on packets older than the sync packet are refused: their
		// place in the output was handed out before the sync. A late packet
		// lies at most the receive stream's reordering tolerance behind it;
		// anything further is a restart of the numbering, which goes on.
		if (result.isSyncPacket)
		{
			target.seqManager->Sync(
			  result.syncSeqValue, packet->GetSequenceNumber(), RTC::RTP::RtpStream::MaxMisorder);
		}

		if (result.spatialLayerSwitched)
		{
			// The score gathered so far belongs to the layer just left, so it starts again from
			// 10. The stream stays quiet about it because the new score is emitted below, after
			// the layers.
			target.rtpStream->ResetScore(10u, /*notify*/ false);

			EmitLayersChange();

			if (!this->isPipe)
			{
				EmitScore();
			}
		}

		if (result.temporalLayerChanged)
		{
			EmitLayersChange();
		}
	}

	void Consumer::RewriteHeader(
	  RTC::RTP::Packet* packet, const SendTarget& target, uint16_t seq, uint32_t timestamp, bool marker) const
	{
		// For a single stream both values are the same, as NewRtpStreamParams() takes the stream's
		// SSRC from the first encoding.
		packet->SetSsrc(
		  this->isPipe ? target.rtpStream->GetSsrc() : this->rtpParameters.encodings[0].ssrc);
		packet->SetSequenceNumber(seq);
		packet->SetTimestamp(timestamp);
		packet->SetMarker(marker);
	}

	void Consumer::DropGivenUpPacket(
	  RTC::RTP::Packet* packet, const OriginalHeader& orig, bool sendBufferedPackets)
	{
		// The header is still the producer's at this point, so unlike in DropDiscardedPacket() the
		// payload is all that has to be put back.
		SV_DEBUG_TAG(
		  rtp,
		  "ignoring packet whose sequence number was given up [ssrc:%u, seq:%u, ts:%u]",
		  orig.ssrc,
		  orig.seq,
		  orig.timestamp);

		// The codec may have rewritten its payload descriptor for this
		// consumer; the next consumer must find the producer's bytes.
		packet->RestorePayload();

		if (sendBufferedPackets)
		{
			ClearTargetLayerRetransmissionBuffers();
		}
	}

	void Consumer::DropDiscardedPacket(
	  RTC::RTP::Packet* packet, const OriginalHeader& orig, bool sendBufferedPackets)
	{
		// Logged before the restore, while the packet still shows the values it would have been
		// sent with.
		SV_WARN_TAG(
		  rtp,
		  "failed to send packet [ssrc:%u, seq:%u, ts:%u] from original [ssrc:%u, seq:%u, ts:%u]",
		  packet->GetSsrc(),
		  packet->GetSequenceNumber(),
		  packet->GetTimestamp(),
		  orig.ssrc,
		  orig.seq,
		  orig.timestamp);

		orig.Restore(packet);

		// What was held back for this key frame has no reference to start
		// from now.
		if (sendBufferedPackets)
		{
			ClearTargetLayerRetransmissionBuffers();
		}
	}

	void Consumer::HandOverPacket(
	  RTC::RTP::Packet* packet,
	  const SendTarget& target,
	  uint16_t seq,
	  RTC::RTP::RtpStreamSend::ReceivePacketResult receiveResult)
	{
		// A late packet must not overwrite the marker of a newer one: with 500, 502 and 501 sent
		// in that order, the marker of 502 is kept. The manager gets it with the next packet.
		if (seq == target.seqManager->GetMaxOutput())
		{
			this->lastSentMarker = packet->HasMarker();
		}

		this->listener->OnConsumerSendRtpPacket(this, packet);

		if (receiveResult == RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED)
		{
			target.rtpStream->PacketSent(packet);
		}

		// The header is restored only after this method returns, so the trace shows the packet as
		// it was sent.
		EmitTraceEventRtpAndKeyFrameTypes(packet, /*isRtx*/ false);
	}

	void Consumer::SendBufferedPackets(
	  TargetLayerRetransmissionBuffer& buffer, uint32_t origSsrc, uint16_t origSeq)
	{
		// Walk a moved-out copy: sending may change the buffer (a buffered
		// packet may be buffered again, a send may empty it).
		auto bufferedPackets      = buffer.TakePacketsAfter(origSsrc, origSeq);
		// Each clearing raises this counter. The packets being walked have left the buffer, so
		// clearing it cannot reach them, and a changed count is the one sign that they are out of
		// date.
		const uint64_t clearCount = this->targetLayerRetransmissionBufferClearCount;

		for (auto& bufferedSharedPacket : bufferedPackets)
		{
			// Emptied meanwhile (pause, disconnection, stream switch): what is
			// left must not be sent.
			if (this->targetLayerRetransmissionBufferClearCount != clearCount)
			{
				break;
			}

			if (auto* bufferedPacket = bufferedSharedPacket.GetPacket())
			{
				// Goes through the whole path again, so a held packet can still be dropped, held
				// back once more or refused for its number. An entry whose holder is empty is
				// skipped.
				SendRtpPacket(bufferedPacket, bufferedSharedPacket);
			}
		}
	}

	bool Consumer::GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs)
	{
		// Reports leave once 1000 ms have passed, with some slack (from 870 ms
		// on). A pipe consumer asked again in the same millisecond (a fresh
		// compound packet after a full one) adds its reports again.
		if (!(this->isPipe && nowMs == this->lastRtcpSentTime))
		{
			// 869 ms times 1.15 is 999.35, still below 1000, so nothing is sent; 870 ms gives
			// 1000.5 and the reports are due.
			if (
			  static_cast<float>(this->maxRtcpInterval) >
			  static_cast<float>(static_cast<double>(nowMs - this->lastRtcpSentTime) * 1.15))
			{
				// True although nothing was added: false is kept for a compound packet that could
				// not take the reports.
				return true;
			}
		}

		// Every interval: lists from the block pool, not the heap.
		RTC::RTP::BlockPool::Vector<RTC::RTCP::SenderReport*> senderReports;
		RTC::RTP::BlockPool::Vector<RTC::RTCP::SdesChunk*> sdesChunks;
		RTC::RTP::BlockPool::Vector<RTC::RTCP::DelaySinceLastRr::SsrcInfo*> delaySinceLastRrSsrcInfos;

		senderReports.reserve(this->rtpStreams.size());
		sdesChunks.reserve(this->rtpStreams.size());
		delaySinceLastRrSsrcInfos.reserve(this->rtpStreams.size());

		for (auto* rtpStream : this->rtpStreams)
		{
			auto* report = rtpStream->GetRtcpSenderReport(nowMs);

			// A stream without a sender report gets no SDES chunk either, so the two lists stay
			// paired by index. The third list may be shorter.
			if (!report)
			{
				continue;
			}

			senderReports.push_back(report);
			sdesChunks.push_back(rtpStream->GetRtcpSdesChunk());

			if (auto* ssrcInfo = rtpStream->GetRtcpXrDelaySinceLastRrSsrcInfo(nowMs))
			{
				delaySinceLastRrSsrcInfos.push_back(ssrcInfo);
			}
		}

		// On failure the compound packet deletes what it was given.
		const bool result = packet->Add(senderReports, sdesChunks, delaySinceLastRrSsrcInfos);

		if (result)
		{
			// Left alone on failure, so the reports are still due and the next call, with a fresh
			// compound packet, builds them again.
			this->lastRtcpSentTime = nowMs;
		}

		return result;
	}

	void Consumer::ReceiveNack(RTC::RTCP::FeedbackRtpNackPacket* nackPacket)
	{
		// Pausing has emptied the retransmission buffers, so there is nothing to resend. As the
		// trace comes after this test, a NACK ignored here is not traced.
		if (!IsActive())
		{
			return;
		}

		EmitTraceEventNackType();

		if (this->isPipe)
		{
			auto it = this->mapSsrcRtpStream.find(nackPacket->GetMediaSsrc());

			if (it == this->mapSsrcRtpStream.end())
			{
				SV_WARN_TAG(rtcp, "no RtpStream found [ssrc:%u]", nackPacket->GetMediaSsrc());

				return;
			}

			it->second->ReceiveNack(nackPacket);
		}
		else
		{
			// The SSRC in the NACK is not compared, since there is just one stream it can be meant
			// for.
			this->rtpStreams[0]->ReceiveNack(nackPacket);
		}
	}

	void Consumer::ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc)
	{
		if (this->kind == RTC::Media::Kind::AUDIO)
		{
			return;
		}

		switch (messageType)
		{
			case RTC::RTCP::FeedbackPs::MessageType::PLI:
			{
				EmitTraceEventPliType(ssrc);

				break;
			}

			case RTC::RTCP::FeedbackPs::MessageType::FIR:
			{
				EmitTraceEventFirType(ssrc);

				break;
			}

			default:
			{
				break;
			}
		}

		auto it = this->mapSsrcRtpStream.find(ssrc);

		// The stream is told even while the consumer is inactive. An unknown SSRC is only logged:
		// the request still goes on to the producer's side below.
		if (it != this->mapSsrcRtpStream.end())
		{
			it->second->ReceiveKeyFrameRequest(messageType);
		}
		else
		{
			SV_WARN_TAG(rtcp, "no RtpStream found [ssrc:%u]", ssrc);
		}

		if (!IsActive())
		{
			return;
		}

		if (this->isPipe)
		{
			// Asks for a key frame on every encoding, not just the one whose SSRC was named.
			for (const auto& encoding : this->consumableRtpEncodings)
			{
				this->listener->OnConsumerKeyFrameRequested(this, encoding.ssrc);
			}
		}
		else
		{
			this->producerStreamManager->RequestKeyFrameForCurrentSpatialLayer();
		}
	}

	void Consumer::ReceiveRtcpReceiverReport(RTC::RTCP::ReceiverReport* report)
	{
		auto it = this->mapSsrcRtpStream.find(report->GetSsrc());

		if (it == this->mapSsrcRtpStream.end())
		{
			SV_WARN_TAG(rtcp, "no RtpStream found [ssrc:%u]", report->GetSsrc());

			return;
		}

		it->second->ReceiveRtcpReceiverReport(report);
	}

	void Consumer::ReceiveRtcpXrReceiverReferenceTime(RTC::RTCP::ReceiverReferenceTime* report)
	{
		// The reference time describes the receiving endpoint and not one stream, so all of them
		// get it.
		for (auto* rtpStream : this->rtpStreams)
		{
			rtpStream->ReceiveRtcpXrReceiverReferenceTime(report);
		}
	}

	uint32_t Consumer::GetTransmissionRate(uint64_t nowMs)
	{
		if (!IsActive())
		{
			return 0u;
		}

		uint32_t rate{ 0u };

		for (auto* rtpStream : this->rtpStreams)
		{
			rate += rtpStream->GetBitrate(nowMs);
		}

		return rate;
	}

	float Consumer::GetRtt() const
	{
		float rtt{ 0.0f };

		for (const auto* rtpStream : this->rtpStreams)
		{
			rtt = std::max(rtt, rtpStream->GetRtt());
		}

		return rtt;
	}

	uint8_t Consumer::GetWorstRemoteFractionLost(uint32_t /*mappedSsrc*/) const
	{
		if (!IsActive())
		{
			return 0u;
		}

		uint8_t worstFractionLost{ 0u };

		for (const auto* rtpStream : this->rtpStreams)
		{
			worstFractionLost = std::max(worstFractionLost, rtpStream->GetFractionLost());
		}

		return worstFractionLost;
	}

	uint8_t Consumer::GetBitratePriority() const
	{
		SV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		// HandleSetPriorityRequest() refuses 0, so a 0 from here cannot be mistaken for a priority
		// the host has set.
		if (this->kind != RTC::Media::Kind::VIDEO || !IsActive())
		{
			return 0u;
		}

		return this->priority;
	}

	uint32_t Consumer::IncreaseLayer(uint32_t bitrate, bool considerLoss)
	{
		SV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");
		// A precondition and not a case to handle: where GetBitratePriority() and
		// GetDesiredBitrate() return 0 for an inactive consumer, this one asserts. Callers have to
		// leave inactive consumers out.
		SV_ASSERT(IsActive(), "should be active");

		if (this->isPipe)
		{
			return 0u;
		}

		float lossPercentage{ 0.0f };

		if (considerLoss)
		{
			// The loss comes in 256ths, as in RTCP receiver reports: 64 gives 25 percent. Without
			// considerLoss the manager gets 0.
			lossPercentage = static_cast<float>(this->rtpStreams[0]->GetFractionLost()) * 100.0f / 256.0f;
		}

		return this->producerStreamManager->IncreaseLayer(
		  bitrate, considerLoss, lossPercentage, this->shared->GetTimeMs());
	}

	void Consumer::ApplyLayers()
	{
		SV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");
		SV_ASSERT(IsActive(), "should be active");

		if (this->isPipe)
		{
			return;
		}

		this->producerStreamManager->ApplyLayers(this->rtpStreams[0]->GetActiveMs());
	}

	uint32_t Consumer::GetDesiredBitrate() const
	{
		SV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		if (this->isPipe || this->kind != RTC::Media::Kind::VIDEO || !IsActive())
		{
			return 0u;
		}

		const uint32_t desiredBitrate = this->producerStreamManager->GetDesiredBitrate(this->shared->GetTimeMs());

		// The encoding's maxBitrate works as a lower bound here: a desired 300000 with a
		// maxBitrate of 500000 gives 500000, while a desired 800000 stays as it is.
		return std::max(desiredBitrate, this->rtpParameters.encodings[0].maxBitrate);
	}

	void Consumer::HandleRequest(Channel::ChannelRequest* request)
	{
		// Each branch accepts the request once or throws, which leaves the answer to the caller.
		// Pausing a paused consumer or resuming a running one is accepted without further effect.
		switch (request->method)
		{
			case Channel::ChannelRequest::Method::CONSUMER_DUMP:
			{
				auto dumpOffset = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Consumer_DumpResponse, dumpOffset);

				break;
			}

			case Channel::ChannelRequest::Method::CONSUMER_GET_STATS:
			{
				auto responseOffset = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Consumer_GetStatsResponse, responseOffset);

				break;
			}

			case Channel::ChannelRequest::Method::CONSUMER_PAUSE:
			{
				if (!this->paused)
				{
					// Read before the flag changes, for the same reason as in ProducerPaused().
					const bool wasActive = IsActive();

					this->paused = true;

					SV_DEBUG_TAG(rtp, "Consumer paused [consumerId:%s]", this->id.c_str());

					if (wasActive)
					{
						RunPauseSteps();
					}
				}

				request->Accept();

				break;
			}

			case Channel::ChannelRequest::Method::CONSUMER_RESUME:
			{
				if (this->paused)
				{
					this->paused = false;

					SV_DEBUG_TAG(rtp, "Consumer resumed [consumerId:%s]", this->id.c_str());

					if (IsActive())
					{
						this->producerStreamManager->OnResumed();
					}
				}

				request->Accept();

				break;
			}

			case Channel::ChannelRequest::Method::CONSUMER_SET_PREFERRED_LAYERS:
			{
				// A consumer without layers has nothing to prefer: it answers
				// without layers.
				if (this->type == RTC::RtpParameters::Type::SIMPLE || this->type == RTC::RtpParameters::Type::PIPE)
				{
					AcceptSetPreferredLayers(request, nullptr);

					break;
				}

				// Taken before the next call overwrites it. Without a real difference the manager
				// is not asked to choose again below.
				const auto previousPreferredLayers = this->producerStreamManager->GetPreferredLayers();
				const auto newPreferredLayers      = SetPreferredLayersFromRequest(request);

				SV_DEBUG_2TAGS(
				  simulcast,
				  svc,
				  "preferred layers changed [spatial:%" PRIi16 ", temporal:%" PRIi16 ", consumerId:%s]",
				  newPreferredLayers.spatial,
				  newPreferredLayers.temporal,
				  this->id.c_str());

				// Answered before the manager may switch, so the host gets the response ahead of a
				// layers notification that the switch can cause.
				AcceptSetPreferredLayers(request, std::addressof(newPreferredLayers));

				if (IsActive() && !(newPreferredLayers == previousPreferredLayers))
				{
					this->producerStreamManager->MayChangeLayers(/*force*/ true);
				}

				break;
			}

			case Channel::ChannelRequest::Method::CONSUMER_SET_PRIORITY:
			{
				HandleSetPriorityRequest(request);

				break;
			}

			case Channel::ChannelRequest::Method::CONSUMER_REQUEST_KEY_FRAME:
			{
				HandleRequestKeyFrameRequest(request);

				break;
			}

			case Channel::ChannelRequest::Method::CONSUMER_ENABLE_TRACE_EVENT:
			{
				HandleEnableTraceEventRequest(request);

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
			}
		}
	}

	RTC::ConsumerTypes::VideoLayers Consumer::SetPreferredLayersFromRequest(const Channel::ChannelRequest* request)
	{
		// FlatBuffers returns null when the body is of another type, so this one test covers both
		// a missing and a wrong body.
		const auto* body = request->data->body_as_Consumer_SetPreferredLayersRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}
		else if (!body->preferredLayers())
		{
			SV_THROW_TYPE_ERROR("missing preferredLayers");
		}

		const auto& encoding = this->rtpParameters.encodings[0];
		const auto newPreferredLayers =
		  ComputePreferredLayers(body->preferredLayers(), encoding.spatialLayers, encoding.temporalLayers);

		// Reached only after the checks have passed, so a refused request leaves the old
		// preference standing. What is set and returned has been fitted to the existing layers and
		// can differ from what was asked.
		this->producerStreamManager->SetPreferredLayers(newPreferredLayers);

		return newPreferredLayers;
	}

	void Consumer::HandleSetPriorityRequest(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Consumer_SetPriorityRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}
		else if (body->priority() < 1u)
		{
			SV_THROW_TYPE_ERROR("wrong priority (must be higher than 0)");
		}

		this->priority = body->priority();

		auto responseOffset =
		  FBS::Consumer::CreateSetPriorityResponse(Channel::ChannelRequest::bufferBuilder, this->priority);

		request->Accept(FBS::Response::Body::Consumer_SetPriorityResponse, responseOffset);
	}

	void Consumer::HandleRequestKeyFrameRequest(Channel::ChannelRequest* request)
	{
		// An inactive consumer still accepts the request, but asks nobody for a key frame.
		if (IsActive())
		{
			if (this->isPipe)
			{
				// ReceiveKeyFrameRequest() turns audio away at its start. Here a pipe consumer has
				// to test for it before asking on behalf of its encodings.
				if (this->kind == RTC::Media::Kind::VIDEO)
				{
					for (const auto& encoding : this->consumableRtpEncodings)
					{
						this->listener->OnConsumerKeyFrameRequested(this, encoding.ssrc);
					}
				}
			}
			else
			{
				this->producerStreamManager->RequestKeyFrame();
			}
		}

		request->Accept();
	}

	void Consumer::HandleEnableTraceEventRequest(Channel::ChannelRequest* request)
	{
		const auto* body = request->data->body_as_Consumer_EnableTraceEventRequest();

		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}
		else if (!body->events())
		{
			SV_THROW_TYPE_ERROR("missing events");
		}

		// Starts afresh and replaces the old set as a whole at the end, so events missing from the
		// list are switched off and an empty list switches all of them off. Types not known here
		// are passed over.
		struct TraceEventTypes newTraceEventTypes;

		for (const auto type : *body->events())
		{
			switch (type)
			{
				case FBS::Consumer::TraceEventType::KEYFRAME:
					newTraceEventTypes.keyframe = true;
					break;
				case FBS::Consumer::TraceEventType::FIR:
					newTraceEventTypes.fir = true;
					break;
				case FBS::Consumer::TraceEventType::NACK:
					newTraceEventTypes.nack = true;
					break;
				case FBS::Consumer::TraceEventType::PLI:
					newTraceEventTypes.pli = true;
					break;
				case FBS::Consumer::TraceEventType::RTP:
					newTraceEventTypes.rtp = true;
					break;
				default:
					break;
			}
		}

		this->traceEventTypes = newTraceEventTypes;

		request->Accept();
	}

	void Consumer::CreateRtpStreams()
	{
		// A pipe consumer sends every encoding; the others send one stream
		// whatever the producer has.
		const size_t numStreams = this->isPipe ? this->rtpParameters.encodings.size() : 1u;

		// With the room reserved, the push_back in AddRtpStream() does not reallocate and so
		// cannot throw while a new stream has no owner yet.
		this->rtpStreams.reserve(numStreams);

		for (size_t idx{ 0u }; idx < numStreams; ++idx)
		{
			const auto& encoding = this->rtpParameters.encodings[idx];
			const auto& codec    = *this->rtpParameters.GetCodecForEncoding(encoding);

			SV_DEBUG_TAG(rtp, "[ssrc:%u, payloadType:%u]", encoding.ssrc, codec.payloadType);

			auto params = NewRtpStreamParams(idx, encoding, codec, this->rtpParameters.rtcp.cname);

			if (codec.parameters.HasInteger("useinbandfec") && codec.parameters.GetInteger("useinbandfec") == 1)
			{
				SV_DEBUG_TAG(rtp, "in band FEC enabled");

				params.useInBandFec = true;
			}

			if (codec.parameters.HasInteger("usedtx") && codec.parameters.GetInteger("usedtx") == 1)
			{
				SV_DEBUG_TAG(rtp, "DTX enabled");

				params.useDtx = true;
			}

			// Either source is enough: the codec's usedtx parameter or the encoding's own flag.
			if (encoding.dtx)
			{
				SV_DEBUG_TAG(rtp, "DTX enabled");

				params.useDtx = true;
			}

			// A "nack" without parameter means retransmissions, "nack" with "pli" and "ccm" with
			// "fir" mean key frame requests. Testing the flags first keeps a repeated entry from
			// being logged twice.
			for (const auto& fb : codec.rtcpFeedback)
			{
				if (!params.useNack && fb.type == "nack" && fb.parameter.empty())
				{
					SV_DEBUG_TAG(rtcp, "NACK supported");

					params.useNack = true;
				}
				else if (!params.usePli && fb.type == "nack" && fb.parameter == "pli")
				{
					SV_DEBUG_TAG(rtcp, "PLI supported");

					params.usePli = true;
				}
				else if (!params.useFir && fb.type == "ccm" && fb.parameter == "fir")
				{
					SV_DEBUG_TAG(rtcp, "FIR supported");

					params.useFir = true;
				}
			}

			AddRtpStream(idx, params);
		}

		if (!this->isPipe)
		{
			FindSingleStreamEntries();
		}
	}

	void Consumer::AddRtpStream(size_t idx, const RTC::RTP::RtpStream::Params& params)
	{
		const auto& encoding = this->rtpParameters.encodings[idx];
		auto* rtpStream      = new RTC::RTP::RtpStreamSend(this, this->shared, params, this->rtpParameters.mid);

		// Kept first, so that it is deleted with the others if something
		// below throws.
		this->rtpStreams.push_back(rtpStream);

		// Matches the state the consumer starts in, as RunPauseSteps() runs on later changes and
		// not for a consumer that was created paused.
		if (this->paused || this->producerPaused)
		{
			rtpStream->Pause();
		}

		const auto* rtxCodec = this->rtpParameters.GetRtxCodecForEncoding(encoding);

		// RTX needs both a codec with its payload type and an SSRC to send on. With one of them
		// missing the stream is left without it.
		if (rtxCodec && encoding.rtx.has_value())
		{
			rtpStream->SetRtx(rtxCodec->payloadType, encoding.rtx->ssrc);
		}

		// Leads from the SSRC the producer's packets carry to the one sent out. Only pipe
		// consumers look packets up through it; the others enter just their first consumable
		// encoding.
		this->mapMappedSsrcSsrc[this->consumableRtpEncodings[idx].ssrc] = encoding.ssrc;
		this->mapSsrcRtpStream[encoding.ssrc]                          = rtpStream;
		// Each stream draws its own random start for the output numbering, within the two bounds.
		this->mapRtpStreamSeqManager.emplace(
		  rtpStream,
		  RTC::SeqManager<uint16_t>(Utils::Crypto::GetRandomUInt<uint16_t>(MinInitialSeq, MaxInitialSeq)));
		this->mapRtpStreamTargetLayerRetransmissionBuffer.emplace(rtpStream, TargetLayerRetransmissionBuffer());
	}

	void Consumer::FindSingleStreamEntries()
	{
		// The single stream of a consumer that is not a pipe: its entries are
		// found here once instead of for every packet. The maps do not change
		// from now on, so the references stay valid.
		this->singleStreamRtpStream  = this->rtpStreams[0];
		this->singleStreamSeqManager = std::addressof(this->mapRtpStreamSeqManager.at(this->rtpStreams[0]));
		this->singleStreamTargetLayerRetransmissionBuffer =
		  std::addressof(this->mapRtpStreamTargetLayerRetransmissionBuffer.at(this->rtpStreams[0]));
	}

	void Consumer::RunPauseSteps()
	{
		// Pausing a send stream also empties its retransmission buffer.
		for (auto* rtpStream : this->rtpStreams)
		{
			rtpStream->Pause();
		}

		// Besides dropping what waits for a layer switch, this stops a SendBufferedPackets() loop
		// that happens to be running.
		ClearTargetLayerRetransmissionBuffers();

		this->producerStreamManager->OnPaused();

		// Audio takes no share of the managed bitrate, as its priority in GetBitratePriority() is
		// 0, so it has none to give back.
		if (this->externallyManagedBitrate && this->kind == RTC::Media::Kind::VIDEO)
		{
			this->listener->OnConsumerNeedZeroBitrate(this);
		}
	}

	void Consumer::ClearTargetLayerRetransmissionBuffers()
	{
		for (auto& kv : this->mapRtpStreamTargetLayerRetransmissionBuffer)
		{
			kv.second.Clear();
		}

		// Raised even when the buffers were empty already: SendBufferedPackets() may have taken
		// the packets out and has to notice all the same.
		++this->targetLayerRetransmissionBufferClearCount;
	}

	void Consumer::StorePacketInTargetLayerRetransmissionBuffer(
	  TargetLayerRetransmissionBuffer& buffer, RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		SV_DEBUG_TAG(
		  rtp,
		  "storing packet in target layer retransmission buffer [ssrc:%u, seq:%u, ts:%u]",
		  packet->GetSsrc(),
		  packet->GetSequenceNumber(),
		  packet->GetTimestamp());

		// Fills the shared packet with a copy when it holds none yet; beyond
		// its size the oldest entry leaves.
		buffer.Store(packet, sharedPacket);
	}

	void Consumer::EmitScore() const
	{
		// The notification is put together in the notifier's own builder, so nothing else may be
		// emitted between taking it and the Emit() below.
		auto& builder     = this->shared->GetChannelNotifier()->GetBufferBuilder();
		auto scoreOffset  = FillBufferScore(builder);
		auto notification = FBS::Consumer::CreateScoreNotification(builder, scoreOffset);

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::CONSUMER_SCORE,
		  FBS::Notification::Body::Consumer_ScoreNotification,
		  notification);
	}

	void Consumer::EmitLayersChange() const
	{
		const int16_t spatialLayer  = this->producerStreamManager->GetCurrentSpatialLayer();
		const int16_t temporalLayer = this->producerStreamManager->GetCurrentTemporalLayer();

		SV_DEBUG_2TAGS(
		  simulcast,
		  svc,
		  "current layers changed to [spatial:%" PRIi16 ", temporal:%" PRIi16 ", consumerId:%s]",
		  spatialLayer,
		  temporalLayer,
		  this->id.c_str());

		auto& builder = this->shared->GetChannelNotifier()->GetBufferBuilder();
		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> layersOffset;

		// Without a spatial layer the offset stays null and the notification carries no layers.
		// With one, the temporal layer can still be missing and is then left out by itself.
		if (spatialLayer >= 0)
		{
			layersOffset = FBS::Consumer::CreateConsumerLayers(
			  builder,
			  static_cast<uint8_t>(spatialLayer),
			  temporalLayer >= 0 ? flatbuffers::Optional<uint8_t>(static_cast<uint8_t>(temporalLayer))
			                     : flatbuffers::nullopt);
		}

		auto notification = FBS::Consumer::CreateLayersChangeNotification(builder, layersOffset);

		this->shared->GetChannelNotifier()->Emit(
		  this->id,
		  FBS::Notification::Event::CONSUMER_LAYERS_CHANGE,
		  FBS::Notification::Body::Consumer_LayersChangeNotification,
		  notification);
	}

	void Consumer::EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const
	{
		// Run for every packet: nothing more to do unless traced.
		if (!this->traceEventTypes.keyframe && !this->traceEventTypes.rtp)
		{
			return;
		}

		TraceEvents::EmitRtpOrKeyFrame<TraceEvents::ConsumerSchema>(
		  this->shared,
		  this->id,
		  FBS::Common::TraceDirection::OUT,
		  this->traceEventTypes.keyframe,
		  this->traceEventTypes.rtp,
		  packet,
		  isRtx);
	}

	// The direction is IN for this and the two feedback events below, since they come from the
	// endpoint, while the packets traced above go OUT.
	void Consumer::EmitTraceEventPliType(uint32_t ssrc) const
	{
		if (!this->traceEventTypes.pli)
		{
			return;
		}

		TraceEvents::EmitPli<TraceEvents::ConsumerSchema>(
		  this->shared, this->id, FBS::Common::TraceDirection::IN, ssrc);
	}

	void Consumer::EmitTraceEventFirType(uint32_t ssrc) const
	{
		if (!this->traceEventTypes.fir)
		{
			return;
		}

		TraceEvents::EmitFir<TraceEvents::ConsumerSchema>(
		  this->shared, this->id, FBS::Common::TraceDirection::IN, ssrc);
	}

	void Consumer::EmitTraceEventNackType() const
	{
		if (!this->traceEventTypes.nack)
		{
			return;
		}

		TraceEvents::EmitNack<TraceEvents::ConsumerSchema>(
		  this->shared, this->id, FBS::Common::TraceDirection::IN);
	}

	void Consumer::OnRtpStreamScore(
	  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		// The arguments are not needed, because FillBufferScore() reads the current scores from
		// the streams themselves.
		if (!this->isPipe)
		{
			EmitScore();
		}

		// With an externally managed bitrate the layers are settled through IncreaseLayer() and
		// ApplyLayers(), so a change of score must not move them here.
		if (IsActive() && !this->externallyManagedBitrate)
		{
			this->producerStreamManager->MayChangeLayers(/*force*/ false);
		}
	}

	void Consumer::OnRtpStreamRetransmitRtpPacket(RTC::RTP::RtpStreamSend* rtpStream, RTC::RTP::Packet* packet)
	{
		// Goes straight to the listener and past the sequence manager, since the packet got its
		// output number when it was first sent.
		this->listener->OnConsumerRetransmitRtpPacket(this, packet);

		EmitTraceEventRtpAndKeyFrameTypes(packet, rtpStream->HasRtx());
	}

	void Consumer::OnProducerStreamManagerKeyFrameRequested(uint32_t mappedSsrc)
	{
		this->listener->OnConsumerKeyFrameRequested(this, mappedSsrc);
	}

	void Consumer::OnProducerStreamManagerNeedBitrateChange()
	{
		this->listener->OnConsumerNeedBitrateChange(this);
	}

	void Consumer::OnProducerStreamManagerLayersChanged()
	{
		EmitLayersChange();
	}

	void Consumer::OnProducerStreamManagerClearRetransmissionBuffer()
	{
		// May be called while SendBufferedPackets() is sending; that loop then sees the changed
		// count and stops.
		ClearTargetLayerRetransmissionBuffers();
	}

	void Consumer::OnProducerStreamManagerScore()
	{
		// For a pipe consumer the score is a fixed 10, so there would be no news in it.
		if (!this->isPipe)
		{
			EmitScore();
		}
	}
} // namespace RTC
