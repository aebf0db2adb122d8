#ifndef SV_RTC_PRODUCER_STREAM_MANAGER_HPP
#define SV_RTC_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/Media.hpp"
#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SharedInterface.hpp"
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace RTC
{
	namespace RTP
	{
		class Packet;
		class RtpStreamRecv;
	} // namespace RTP

	namespace ConsumerTypes
	{
		// A spatial and a temporal layer index; -1 means no layer. In simulcast
		// the spatial layer is the index of the producer's encoding.
		struct VideoLayers
		{
			int16_t spatial{ -1 };
			int16_t temporal{ -1 };

			bool operator==(const VideoLayers& other) const = default;
		};
	} // namespace ConsumerTypes

	// The per-consumer strategy over the receive streams of one producer: it
	// decides for every producer packet whether the consumer forwards it, gives
	// its sequence number up, ignores it or holds it back until a key frame;
	// it picks the simulcast stream and the layers to forward, asks for key
	// frames and answers the bitrate questions of the transport.
	//
	// The manager never owns the receive streams it is told about: they belong
	// to the producer and outlive the consumer that owns the manager.
	class ProducerStreamManager
	{
	public:
		// The consumer's store of packets answered BUFFER (defined in
		// RTC/ProducerStreamManagerTargetLayerBuffer.hpp).
		class TargetLayerBuffer;

	public:
		// The decision for one packet. Everything starts zero or false: a
		// manager sets only what applies.
		struct RtpPacketProcessResult
		{
			enum class Type : uint8_t
			{
				// Rewrite and send the packet.
				FORWARD = 0,
				// Do not send it and give its sequence number up, so that the
				// output numbering stays gap-free.
				DROP = 1,
				// Do not send it and leave the numbering alone: the packet is not
				// part of the output sequence.
				SILENT_DROP = 2,
				// Hold a reference to the packet until a key frame completes the
				// pending sync.
				BUFFER = 3
			};

			Type type{ Type::FORWARD };
			// Subtracted (modulo 2^32) from the packet's RTP timestamp.
			uint32_t tsOffset{ 0u };
			// The packet starts a new output sequence: the consumer re-bases its
			// sequence-number manager with syncSeqValue.
			bool isSyncPacket{ false };
			uint16_t syncSeqValue{ 0u };
			// The codec context was told to re-base on this packet.
			bool shouldSyncEncodingContext{ false };
			bool spatialLayerSwitched{ false };
			bool temporalLayerChanged{ false };
			// The marker bit the forwarded packet must carry.
			bool marker{ false };
			// After sending this packet, send what was held back for it.
			bool sendBufferedPackets{ false };
		};

		// Implemented by the consumer. Every call happens synchronously inside
		// one of the manager's operations.
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual bool IsActive() const                                               = 0;
			virtual void OnProducerStreamManagerKeyFrameRequested(uint32_t mappedSsrc) = 0;
			virtual void OnProducerStreamManagerNeedBitrateChange()                    = 0;
			virtual void OnProducerStreamManagerLayersChanged()                        = 0;
			virtual void OnProducerStreamManagerClearRetransmissionBuffer()            = 0;
			virtual void OnProducerStreamManagerScore()                                = 0;
		};

	public:
		ProducerStreamManager(
		  const std::vector<RTC::RtpEncodingParameters>& encodings,
		  const ConsumerTypes::VideoLayers& preferredLayers,
		  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
		  RTC::Media::Kind kind,
		  bool keyFrameSupported,
		  Listener* listener,
		  SharedInterface* shared);
		virtual ~ProducerStreamManager();

		ProducerStreamManager(const ProducerStreamManager&)            = delete;
		ProducerStreamManager& operator=(const ProducerStreamManager&) = delete;

	public:
		virtual ConsumerTypes::VideoLayers GetTargetLayers() const                            = 0;
		virtual int16_t GetCurrentSpatialLayer() const                                        = 0;
		virtual int16_t GetCurrentTemporalLayer() const                                       = 0;
		virtual const RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const           = 0;
		virtual const RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const            = 0;
		virtual bool IsPacketForCurrentStream(const RTC::RTP::Packet* packet) const          = 0;
		virtual void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
		virtual void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
		virtual void ProducerRtpStreamScore(
		  RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) = 0;
		virtual void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first) = 0;
		// One step of the transport's bitrate distribution: raise the
		// provisional layers by one layer within bitrate (bps). Returns the
		// bitrate the step needs, 0 when nothing was raised.
		virtual uint32_t IncreaseLayer(
		  uint32_t bitrate, bool considerLoss, float lossPercentage, uint64_t nowMs) = 0;
		// Commits the provisional layers. activeMs: time since the consumer's
		// first send stream last became active.
		virtual void ApplyLayers(uint64_t activeMs)               = 0;
		virtual uint32_t GetDesiredBitrate(uint64_t nowMs) const = 0;
		// lastSentMarker: marker of the last packet the consumer sent with its
		// highest output sequence number. clockRate and maxOutputTs: clock rate
		// and highest RTP timestamp sent so far of the consumer's send stream.
		virtual RtpPacketProcessResult ProcessRtpPacket(
		  RTC::RTP::Packet* packet, bool lastSentMarker, uint32_t clockRate, uint32_t maxOutputTs) = 0;
		virtual void RequestKeyFrame()                                                       = 0;
		virtual void RequestKeyFrameForTargetSpatialLayer()                                  = 0;
		virtual void RequestKeyFrameForCurrentSpatialLayer()                                 = 0;
		virtual void UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer) = 0;
		// Computes into newTargetLayers what preferences, stream health and
		// bitrate allow; false when that is nothing new to decide.
		virtual bool RecalculateTargetLayers(ConsumerTypes::VideoLayers& newTargetLayers) const = 0;
		virtual void OnTransportConnected()                                                   = 0;
		virtual void OnTransportDisconnected()                                                = 0;
		virtual void OnPaused()                                                               = 0;
		virtual void OnResumed()                                                              = 0;
		virtual bool IsActive() const                                                         = 0;

	public:
		// Something the target layers depend on changed (stream score, first
		// Sender Report, new stream, resumption, preferred layers).
		void MayChangeLayers(bool force);
		const ConsumerTypes::VideoLayers& GetPreferredLayers() const
		{
			return this->preferredLayers;
		}
		// Written by the consumer ("consumer.setPreferredLayers"); the next
		// recalculation or allocation honours the new value.
		void SetPreferredLayers(const ConsumerTypes::VideoLayers& preferredLayers)
		{
			this->preferredLayers = preferredLayers;
		}
		RTC::Media::Kind GetKind() const
		{
			return this->kind;
		}
		bool IsKeyFrameSupported() const
		{
			return this->keyFrameSupported;
		}

	protected:
		// The stream can be forwarded: its score is above 0, or it was created
		// without the inactivity check (so a score of 0 says nothing about it).
		static bool IsRtpStreamUsable(const RTC::RTP::RtpStreamRecv* rtpStream);
		// The stream can tell the local capture instant of its RTP timestamps.
		static bool CanTellCaptureInstants(const RTC::RTP::RtpStreamRecv* rtpStream);
		static uint8_t GetRtpStreamSpatialLayers(const RTC::RTP::RtpStreamRecv* rtpStream);
		static uint8_t GetRtpStreamTemporalLayers(const RTC::RTP::RtpStreamRecv* rtpStream);
		// The bitrate budget of one allocation step: raised by 8% when the loss
		// is below 2%, lowered by half the loss when it is above 10%.
		static uint32_t GetVirtualBitrate(uint32_t bitrate, bool considerLoss, float lossPercentage);
		// The mapped SSRC of the encoding at idx, or none (with a warning) when
		// the host gave no such encoding.
		std::optional<uint32_t> GetMappedSsrc(size_t idx) const;
		// Asks the listener for a key frame of the encoding at idx; nothing
		// (but GetMappedSsrc()'s warning) when the host gave no such encoding.
		void RequestKeyFrameForEncoding(size_t idx);
		// Ends a distribution pass: makes its provisional layers the target
		// (UpdateTargetLayers()) and clears them for the next pass. False when
		// they were the target already.
		bool CommitProvisionalTargetLayers();
		// The target just committed lies below the spatial layer being
		// forwarded although the preferred layer does not, on a stream that
		// has been sending for a while: bandwidth, not preference, forced the
		// downgrade.
		bool IsBweDowngrade(uint64_t activeMs) const;
		// Within 10 s of a downgrade forced by bandwidth, no layer above the
		// current one is chosen, so that the layers do not bounce.
		bool IsBweDowngradeRecent(uint64_t nowMs) const;
		// The target layers the preferences allow among the spatial layers 0
		// to spatialLayers - 1 that isUsable(spatialLayer, haveCandidate)
		// accepts: the highest one not above the preferred layer or, when there
		// is none, the lowest one above it (none above the current layer once
		// a candidate is found, within 10 s of a bandwidth downgrade). The
		// temporal layer is then the preferred one within the codec's temporal
		// layers. -1/-1 when no layer is usable.
		template<typename IsUsable>
		ConsumerTypes::VideoLayers ChooseTargetLayers(
		  int16_t spatialLayers, uint64_t nowMs, IsUsable isUsable) const;

	public:
		// Set by the transport (on the consumer and its manager together) when
		// it distributes its outgoing bitrate over its consumers.
		bool externallyManagedBitrate{ false };

	protected:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		bool keyFrameSupported{ false };
		RTC::Media::Kind kind{ RTC::Media::Kind::AUDIO };
		std::vector<RTC::RtpEncodingParameters> encodings;
		std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext;
		ConsumerTypes::VideoLayers preferredLayers;
		ConsumerTypes::VideoLayers provisionalTargetLayers;
		bool syncRequired{ false };
		// Time of the last downgrade caused by the bitrate distribution; 0 means
		// none.
		uint64_t lastBweDowngradeAtMs{ 0u };
	};

	/* Inline instance methods. */

	template<typename IsUsable>
	ConsumerTypes::VideoLayers ProducerStreamManager::ChooseTargetLayers(
	  int16_t spatialLayers, uint64_t nowMs, IsUsable isUsable) const
	{
		ConsumerTypes::VideoLayers layers;

		for (int16_t spatialLayer{ 0 }; spatialLayer < spatialLayers; ++spatialLayer)
		{
			const bool haveCandidate = layers.spatial > -1;

			if (haveCandidate && IsBweDowngradeRecent(nowMs) && spatialLayer > GetCurrentSpatialLayer())
			{
				continue;
			}

			if (!isUsable(spatialLayer, haveCandidate))
			{
				continue;
			}

			if (haveCandidate && spatialLayer > this->preferredLayers.spatial)
			{
				break;
			}

			layers.spatial = spatialLayer;

			if (spatialLayer >= this->preferredLayers.spatial)
			{
				break;
			}
		}

		if (layers.spatial > -1)
		{
			layers.temporal = std::min<int16_t>(
			  this->preferredLayers.temporal,
			  static_cast<int16_t>(this->encodingContext->GetTemporalLayers()) - 1);
		}

		return layers;
	}
} // namespace RTC

#endif
