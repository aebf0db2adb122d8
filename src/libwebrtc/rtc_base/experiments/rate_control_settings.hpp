/*
 * Gives typed, read-only access to the tunables of two trials. The static functions parse the
 * trials and return a filled object by value; the constructor is private. The const getters then
 * read the stored parameters, so a trial changed later does not affect an existing object.
 */
#ifndef SV_LIBWEBRTC_RTC_BASE_EXPERIMENTS_RATE_CONTROL_SETTINGS_HPP
#define SV_LIBWEBRTC_RTC_BASE_EXPERIMENTS_RATE_CONTROL_SETTINGS_HPP

#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <cstdint>
#include <optional>

namespace webrtc
{
	// Typed switches of the congestion-window and video rate-control trials.
	class RateControlSettings final
	{
	public:
		static RateControlSettings ParseFromFieldTrials();
		static RateControlSettings ParseFromKeyValueConfig(const WebRtcKeyValueConfig* keyValueConfig);

	public:
		// Declaring this removes the implicit copy operations and move assignment, so an object
		// can be handed on but neither copied nor reassigned.
		RateControlSettings(RateControlSettings&&) = default;

	public:
		bool UseCongestionWindow() const;
		int64_t GetCongestionWindowAdditionalTimeMs() const;
		bool UseCongestionWindowPushback() const;
		uint32_t CongestionWindowMinPushbackTargetBitrateBps() const;
		std::optional<double> GetPacingFactor() const;
		bool UseAlrProbing() const;
		bool TriggerProbeOnMaxAllocatedBitrateChange() const;
		bool UseEncoderBitrateAdjuster() const;
		bool BitrateAdjusterCanUseNetworkHeadroom() const;

	private:
		// Requires a non-null config.
		explicit RateControlSettings(const WebRtcKeyValueConfig* keyValueConfig);

	private:
		// The optionals tell "not set" apart from every number, including 0, which the getters
		// rely on to report a feature as off or choose a default.
		FieldTrialOptional<int> congestion_window_;
		FieldTrialOptional<int> congestion_window_pushback_;
		FieldTrialOptional<double> pacing_factor_;
		FieldTrialParameter<bool> alr_probing_;
		FieldTrialParameter<bool> probe_max_allocation_;
		FieldTrialParameter<bool> bitrate_adjuster_;
		FieldTrialParameter<bool> adjuster_use_headroom_;
	};
} // namespace webrtc

#endif
