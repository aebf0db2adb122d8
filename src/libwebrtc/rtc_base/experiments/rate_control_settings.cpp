// Reads two trials once, at construction, and answers later queries from the stored values. The
// constructor fills optional and boolean parameters through ParseFieldTrial(), and the getters
// only read them, two of them substituting a constant when the trial gave no number. The config is
// used during construction only, so it need not outlive the object.
#define SV_CLASS "webrtc::RateControlSettings"

#include "libwebrtc/rtc_base/experiments/rate_control_settings.hpp"
#include "libwebrtc/system_wrappers/field_trial_based_config.hpp"

namespace webrtc
{
	namespace
	{
		constexpr int64_t DefaultAcceptedQueueMs{ 250 };
		constexpr uint32_t DefaultMinPushbackTargetBitrateBps{ 30000 };
	} // namespace

	RateControlSettings::RateControlSettings(const WebRtcKeyValueConfig* keyValueConfig)
	  : congestion_window_("QueueSize"),
	    congestion_window_pushback_("MinBitrate"),
	    pacing_factor_("pacing_factor"),
	    alr_probing_("alr_probing", false),
	    probe_max_allocation_("probe_max_allocation", true),
	    bitrate_adjuster_("bitrate_adjuster", false),
	    adjuster_use_headroom_("adjuster_use_headroom", false)
	{
		// "QueueSize:350,MinBitrate:40000" fills both values. "QueueSize" without a number clears
		// the optional, so the window stays off.
		ParseFieldTrial(
		  { &this->congestion_window_, &this->congestion_window_pushback_ },
		  keyValueConfig->Lookup("WebRTC-CongestionWindow"));
		// The boolean fields need a written value: "alr_probing:1" switches probing on, while
		// "alr_probing" alone is refused and keeps the default. probe_max_allocation starts as
		// true and takes ":0" or ":false" to turn off.
		ParseFieldTrial(
		  { &this->pacing_factor_,
		    &this->alr_probing_,
		    &this->probe_max_allocation_,
		    &this->bitrate_adjuster_,
		    &this->adjuster_use_headroom_ },
		  keyValueConfig->Lookup("WebRTC-VideoRateControl"));
	}

	RateControlSettings RateControlSettings::ParseFromFieldTrials()
	{
		const FieldTrialBasedConfig fieldTrialConfig;

		return RateControlSettings(&fieldTrialConfig);
	}

	RateControlSettings RateControlSettings::ParseFromKeyValueConfig(
	  const WebRtcKeyValueConfig* keyValueConfig)
	{
		// Null has to be caught here because the constructor dereferences the pointer unchecked.
		if (!keyValueConfig)
		{
			return ParseFromFieldTrials();
		}

		return RateControlSettings(keyValueConfig);
	}

	bool RateControlSettings::UseCongestionWindow() const
	{
		return static_cast<bool>(this->congestion_window_);
	}

	int64_t RateControlSettings::GetCongestionWindowAdditionalTimeMs() const
	{
		// The test is for presence, not for the number: "QueueSize:0" gives 0, and only an absent
		// value gives 250.
		return this->congestion_window_ ? *this->congestion_window_ : DefaultAcceptedQueueMs;
	}

	bool RateControlSettings::UseCongestionWindowPushback() const
	{
		// MinBitrate without QueueSize does not enable pushback; both need a number.
		return this->congestion_window_ && this->congestion_window_pushback_;
	}

	uint32_t RateControlSettings::CongestionWindowMinPushbackTargetBitrateBps() const
	{
		return this->congestion_window_pushback_
		         ? static_cast<uint32_t>(*this->congestion_window_pushback_)
		         : DefaultMinPushbackTargetBitrateBps;
	}

	std::optional<double> RateControlSettings::GetPacingFactor() const
	{
		return this->pacing_factor_.GetOptional();
	}

	bool RateControlSettings::UseAlrProbing() const
	{
		return this->alr_probing_.Get();
	}

	bool RateControlSettings::TriggerProbeOnMaxAllocatedBitrateChange() const
	{
		return this->probe_max_allocation_.Get();
	}

	bool RateControlSettings::UseEncoderBitrateAdjuster() const
	{
		return this->bitrate_adjuster_.Get();
	}

	bool RateControlSettings::BitrateAdjusterCanUseNetworkHeadroom() const
	{
		return this->adjuster_use_headroom_.Get();
	}
} // namespace webrtc
