#ifndef SV_RTC_RTP_CODECS_ENCODING_CONTEXT_HPP
#define SV_RTC_RTP_CODECS_ENCODING_CONTEXT_HPP

#include "RTC/RTP/Codecs/PictureIdList.hpp"
#include <cstdint>

namespace RTC::RTP::Codecs
{
	// Per-consumer-stream codec state: layer counts of the producer's
	// encoding, target and current layers (-1 = none), and the codec's own
	// rewriting state in the derived classes. Owned by the consumer.
	class EncodingContext
	{
	public:
		struct Params
		{
			uint8_t spatialLayers{ 1u };
			uint8_t temporalLayers{ 1u };
			bool ksvc{ false };
		};

	public:
		explicit EncodingContext(const Params& params) : params(params)
		{
		}
		virtual ~EncodingContext() = default;

	public:
		// The stream manager switched source: the codec must re-base its
		// rewriting state on the next packet.
		virtual void SyncRequired() = 0;

	public:
		uint8_t GetSpatialLayers() const
		{
			return this->params.spatialLayers;
		}
		uint8_t GetTemporalLayers() const
		{
			return this->params.temporalLayers;
		}
		bool IsKSvc() const
		{
			return this->params.ksvc;
		}
		int16_t GetTargetSpatialLayer() const
		{
			return this->targetSpatialLayer;
		}
		int16_t GetTargetTemporalLayer() const
		{
			return this->targetTemporalLayer;
		}
		int16_t GetCurrentSpatialLayer() const
		{
			return this->currentSpatialLayer;
		}
		int16_t GetCurrentTemporalLayer() const
		{
			return this->currentTemporalLayer;
		}
		void SetTargetSpatialLayer(int16_t spatialLayer)
		{
			this->targetSpatialLayer = spatialLayer;
		}
		void SetTargetTemporalLayer(int16_t temporalLayer)
		{
			this->targetTemporalLayer = temporalLayer;
		}
		void SetCurrentSpatialLayer(int16_t spatialLayer)
		{
			this->currentSpatialLayer = spatialLayer;
		}
		void SetCurrentTemporalLayer(int16_t temporalLayer)
		{
			this->currentTemporalLayer = temporalLayer;
		}
		bool GetIgnoreDtx() const
		{
			return this->ignoreDtx;
		}
		void SetIgnoreDtx(bool ignoreDtx)
		{
			this->ignoreDtx = ignoreDtx;
		}

	protected:
		Params params;
		int16_t targetSpatialLayer{ -1 };
		int16_t targetTemporalLayer{ -1 };
		int16_t currentSpatialLayer{ -1 };
		int16_t currentTemporalLayer{ -1 };
		bool ignoreDtx{ false };
		PictureIdList spatialLayerPictureIdList;
		PictureIdList temporalLayerPictureIdList;
	};
} // namespace RTC::RTP::Codecs

#endif
