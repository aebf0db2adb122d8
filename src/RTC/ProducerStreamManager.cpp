// Common base logic for the per-consumer layer strategies: subclasses compute and store the
// layers, while this code decides when a computed choice takes effect. A change enters through
// MayChangeLayers(), which either applies the new target at once or leaves it to the transport's
// bitrate distribution. In the second case the outcome collects in provisionalTargetLayers until
// CommitProvisionalTargetLayers() makes it the target. The downgrade checks and
// GetVirtualBitrate() serve as building blocks for that distribution.
#define SV_CLASS "RTC::ProducerStreamManager"

#include "RTC/ProducerStreamManager.hpp"
#include "Logger.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include <limits>
#include <utility>

namespace RTC
{
	/* Static. */

	static constexpr uint64_t BweDowngradeConservativeMs{ 10000u };
	static constexpr uint64_t BweDowngradeMinActiveMs{ 8000u };

	/* Instance methods. */

	ProducerStreamManager::ProducerStreamManager(
	  const std::vector<RTC::RtpEncodingParameters>& encodings,
	  const ConsumerTypes::VideoLayers& preferredLayers,
	  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
	  RTC::Media::Kind kind,
	  bool keyFrameSupported,
	  Listener* listener,
	  SharedInterface* shared)
	  : listener(listener),
	    shared(shared),
	    keyFrameSupported(keyFrameSupported),
	    kind(kind),
	    encodings(encodings),
	    encodingContext(std::move(encodingContext)),
	    preferredLayers(preferredLayers)
	{
	}

	ProducerStreamManager::~ProducerStreamManager() = default;

	void ProducerStreamManager::MayChangeLayers(bool force)
	{
		ConsumerTypes::VideoLayers newTargetLayers;

		// A false result ends the call even with force set, so force cannot override a
		// recalculation that found nothing to decide.
		if (!RecalculateTargetLayers(newTargetLayers))
		{
			return;
		}

		// The transport owns the bitrate: it redistributes and ends up calling
		// IncreaseLayer() and ApplyLayers(). Only a new spatial layer (or an
		// explicit request) is worth a redistribution.
		if (this->externallyManagedBitrate)
		{
			// The temporal layer is not compared: going from 1/0 to 1/2 asks for nothing unless
			// force is set.
			if (newTargetLayers.spatial != GetTargetLayers().spatial || force)
			{
				this->listener->OnProducerStreamManagerNeedBitrateChange();
			}

			return;
		}

		UpdateTargetLayers(newTargetLayers.spatial, newTargetLayers.temporal);
	}

	std::optional<uint32_t> ProducerStreamManager::GetMappedSsrc(size_t idx) const
	{
		// An index of -1 (no layer) converted to size_t becomes huge, so it is refused here too.
		if (idx >= this->encodings.size())
		{
			SV_WARN_TAG(rtp, "no consumable encoding at index %zu, ignoring", idx);

			return std::nullopt;
		}

		return this->encodings[idx].ssrc;
	}

	void ProducerStreamManager::RequestKeyFrameForEncoding(size_t idx)
	{
		const auto mappedSsrc = GetMappedSsrc(idx);

		if (!mappedSsrc)
		{
			return;
		}

		this->listener->OnProducerStreamManagerKeyFrameRequested(*mappedSsrc);
	}

	bool ProducerStreamManager::CommitProvisionalTargetLayers()
	{
		// Copied first because the member is cleared before UpdateTargetLayers() runs.
		const auto provisionalTargetLayers = this->provisionalTargetLayers;

		// The next distribution pass starts from nothing.
		this->provisionalTargetLayers = {};

		if (provisionalTargetLayers == GetTargetLayers())
		{
			return false;
		}

		UpdateTargetLayers(provisionalTargetLayers.spatial, provisionalTargetLayers.temporal);

		return true;
	}

	bool ProducerStreamManager::IsBweDowngrade(uint64_t activeMs) const
	{
		const int16_t currentSpatialLayer = GetCurrentSpatialLayer();

		// Needs the new target already committed while the current layer is still the old one.
		// With current 2, target 1 and preferred 2, 8001 ms of activity gives true and 8000 ms
		// false; preferred 1 also gives false.
		return activeMs > BweDowngradeMinActiveMs && GetTargetLayers().spatial < currentSpatialLayer &&
		       this->preferredLayers.spatial >= currentSpatialLayer;
	}

	bool ProducerStreamManager::IsBweDowngradeRecent(uint64_t nowMs) const
	{
		// The order check keeps the unsigned subtraction from wrapping. After a downgrade at
		// 50000, 59999 is still recent and 60000 is not.
		return this->lastBweDowngradeAtMs != 0u && nowMs >= this->lastBweDowngradeAtMs &&
		       nowMs - this->lastBweDowngradeAtMs < BweDowngradeConservativeMs;
	}

	/* Class methods. */

	bool ProducerStreamManager::IsRtpStreamUsable(const RTC::RTP::RtpStreamRecv* rtpStream)
	{
		if (!rtpStream)
		{
			return false;
		}

		return rtpStream->GetScore() > 0u || !rtpStream->UseRtpInactivityCheck();
	}

	bool ProducerStreamManager::CanTellCaptureInstants(const RTC::RTP::RtpStreamRecv* rtpStream)
	{
		return rtpStream && rtpStream->GetCaptureMapping().has_value();
	}

	uint8_t ProducerStreamManager::GetRtpStreamSpatialLayers(const RTC::RTP::RtpStreamRecv* rtpStream)
	{
		// Unlike the two checks above, this dereferences without a null test, so the caller must
		// pass a stream.
		return rtpStream->GetSpatialLayers();
	}

	uint8_t ProducerStreamManager::GetRtpStreamTemporalLayers(const RTC::RTP::RtpStreamRecv* rtpStream)
	{
		return rtpStream->GetTemporalLayers();
	}

	uint32_t ProducerStreamManager::GetVirtualBitrate(
	  uint32_t bitrate, bool considerLoss, float lossPercentage)
	{
		if (!considerLoss)
		{
			return bitrate;
		}

		// Little loss: the link probably carries more than estimated. Much
		// loss: it carries less.
		if (lossPercentage < 2)
		{
			// For example, 1000000 bps becomes 1080000, while 4000000000 would exceed 32 bits and
			// is capped.
			const double virtualBitrate = static_cast<double>(bitrate) * 1.08;

			// Converting a value beyond the type's range is undefined.
			if (virtualBitrate >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
			{
				return std::numeric_limits<uint32_t>::max();
			}

			return static_cast<uint32_t>(virtualBitrate);
		}
		else if (lossPercentage > 10)
		{
			// At 20% loss the factor is 0.9, so 1000000 bps becomes 900000.
			const double factor = 1 - (0.5 * (static_cast<double>(lossPercentage) / 100));

			// A loss above 200% cannot happen; never let the budget go negative.
			if (factor <= 0)
			{
				return 0u;
			}

			return static_cast<uint32_t>(static_cast<double>(bitrate) * factor);
		}

		// Losses from 2% to 10%, both included, leave the estimate unchanged.
		return bitrate;
	}
} // namespace RTC
