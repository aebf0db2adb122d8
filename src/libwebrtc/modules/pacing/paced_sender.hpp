#ifndef SV_LIBWEBRTC_MODULES_PACING_PACED_SENDER_HPP
#define SV_LIBWEBRTC_MODULES_PACING_PACED_SENDER_HPP

#include "libwebrtc/modules/pacing/bitrate_prober.hpp"
#include "libwebrtc/modules/pacing/packet_router.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/system_wrappers/field_trial_based_config.hpp"
#include <cstdint>
#include <functional>
#include <memory>

namespace webrtc
{
	// The transport controller's pacer. It holds no packets (media leaves at
	// once); it runs the bitrate prober, asking the router for padding
	// packets marked with the current cluster, and says when to run next.
	class PacedSender
	{
	public:
		// Microseconds on the caller's monotonic clock.
		using Clock = std::function<int64_t()>;

	public:
		PacedSender(PacketRouter* packetRouter, const WebRtcKeyValueConfig* keyValueConfig);
		// With a clock of the caller's (for simulated time).
		PacedSender(PacketRouter* packetRouter, const WebRtcKeyValueConfig* keyValueConfig, Clock clock);
		virtual ~PacedSender() = default;

	public:
		virtual void CreateProbeCluster(int bitrateBps, int clusterId);
		void Pause();
		void Resume();
		void SetCongestionWindow(int64_t congestionWindowBytes);
		void UpdateOutstandingData(int64_t outstandingBytes);
		void SetPacingRates(uint32_t pacingRateBps, uint32_t paddingRateBps);
		void InsertPacket(size_t bytes);
		PacedPacketInfo GetPacingInfo();
		int64_t TimeUntilNextProcess();
		void Process();
		void SetProbingEnabled(bool enabled);
		void SetAccountForAudioPackets(bool accountForAudio);
		bool Congested() const;
		int64_t min_packet_limit_ms() const
		{
			return this->min_packet_limit_ms_;
		}
		int pacing_bitrate_kbps() const
		{
			return this->pacing_bitrate_kbps_;
		}

	private:
		int64_t UpdateTimeAndGetElapsedMs(int64_t nowUs);

	private:
		PacketRouter* const packet_router_;
		const Clock clock_;
		const std::unique_ptr<FieldTrialBasedConfig> owned_key_value_config_;
		const WebRtcKeyValueConfig* const key_value_config_;
		// At least 1 ms: a process timer re-armed at 0 ms would spin.
		int64_t min_packet_limit_ms_;
		bool paused_{ false };
		BitrateProber prober_;
		bool probing_send_failure_{ false };
		int pacing_bitrate_kbps_{ 0 };
		int64_t time_last_process_us_;
		int64_t packet_counter_{ 0 };
		int64_t congestion_window_bytes_{ -1 };
		int64_t outstanding_bytes_{ 0 };
		bool account_for_audio_{ false };
	};
} // namespace webrtc

#endif
