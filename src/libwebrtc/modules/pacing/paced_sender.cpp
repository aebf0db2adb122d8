// Runs bitrate probes on a timer. The caller waits for TimeUntilNextProcess() and then calls
// Process(), which, while a probe is active, pulls padding from the router until the probe's
// minimum size is reached and reports the bytes to the prober. InsertPacket() only feeds the
// prober and the byte count, so a rate has to be set first. The congestion window and the
// outstanding bytes together decide Congested(), which stops padding.
#define SV_CLASS "webrtc::PacedSender"

#include "libwebrtc/modules/pacing/paced_sender.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include <algorithm>
#include <cinttypes>

namespace webrtc
{
	namespace
	{
		// Process interval while paused.
		constexpr int64_t PausedProcessIntervalMs{ 500 };
		constexpr int64_t MaxElapsedTimeMs{ 2000 };

		int64_t ReadMinPacketLimitMs()
		{
			FieldTrialParameter<int> minPacketLimitMs("", 5);

			ParseFieldTrial({ &minPacketLimitMs }, field_trial::FindFullName("WebRTC-Pacer-MinPacketLimitMs"));

			// A trial value of 0 (or "08", which reads as 0) or below would make
			// the process timer fire at 0 ms forever.
			return std::max<int64_t>(1, minPacketLimitMs.Get());
		}
	} // namespace

	PacedSender::PacedSender(PacketRouter* packetRouter, const WebRtcKeyValueConfig* keyValueConfig)
	  : PacedSender(packetRouter, keyValueConfig, [] { return DepLibUV::GetTimeUsInt64(); })
	{
	}

	// A config passed in is borrowed and has to outlive the pacer, as does the router; with null
	// the pacer creates and owns one. The initialisers depend on the declaration order of the
	// members: the owned config comes before the pointer to it, and that pointer before the
	// prober.
	PacedSender::PacedSender(PacketRouter* packetRouter, const WebRtcKeyValueConfig* keyValueConfig, Clock clock)
	  : packet_router_(packetRouter),
	    clock_(std::move(clock)),
	    owned_key_value_config_(keyValueConfig ? nullptr : std::make_unique<FieldTrialBasedConfig>()),
	    key_value_config_(keyValueConfig ? keyValueConfig : owned_key_value_config_.get()),
	    min_packet_limit_ms_(ReadMinPacketLimitMs()),
	    prober_(*key_value_config_),
	    time_last_process_us_(clock_())
	{
	}

	void PacedSender::CreateProbeCluster(int bitrateBps, int clusterId)
	{
		// Adding 500 before the division rounds microseconds to the nearest millisecond: 1499 us
		// gives 1 ms, 1500 us gives 2 ms.
		this->prober_.CreateProbeCluster(bitrateBps, (this->clock_() + 500) / 1000, clusterId);
	}

	void PacedSender::Pause()
	{
		this->paused_ = true;
	}

	void PacedSender::Resume()
	{
		this->paused_ = false;
	}

	void PacedSender::SetCongestionWindow(int64_t congestionWindowBytes)
	{
		this->congestion_window_bytes_ = congestionWindowBytes;
	}

	void PacedSender::UpdateOutstandingData(int64_t outstandingBytes)
	{
		this->outstanding_bytes_ = outstandingBytes;
	}

	bool PacedSender::Congested() const
	{
		// -1 is the initial value and means that no window is set, so nothing counts as
		// congestion.
		if (this->congestion_window_bytes_ == -1)
		{
			return false;
		}

		return this->outstanding_bytes_ >= this->congestion_window_bytes_;
	}

	void PacedSender::SetProbingEnabled(bool enabled)
	{
		// Probing can only be switched before the first accepted packet; later calls are logged
		// and ignored.
		if (this->packet_counter_ != 0)
		{
			SV_ERROR("packet counter must be 0");

			return;
		}

		this->prober_.SetEnabled(enabled);
	}

	void PacedSender::SetAccountForAudioPackets(bool accountForAudio)
	{
		this->account_for_audio_ = accountForAudio;
	}

	void PacedSender::SetPacingRates(uint32_t pacingRateBps, uint32_t /*paddingRateBps*/)
	{
		if (pacingRateBps == 0u)
		{
			SV_ERROR("pacing rate must be > 0");

			return;
		}

		this->pacing_bitrate_kbps_ = static_cast<int>(pacingRateBps / 1000u);
	}

	void PacedSender::InsertPacket(size_t bytes)
	{
		if (this->pacing_bitrate_kbps_ == 0)
		{
			SV_ERROR("SetPacingRates() must be called before InsertPacket()");

			return;
		}

		this->prober_.OnIncomingPacket(bytes);
		this->packet_counter_++;
		// Overwritten by the feedback adapter's figure after each send and
		// each feedback.
		this->outstanding_bytes_ += static_cast<int64_t>(bytes);
	}

	PacedPacketInfo PacedSender::GetPacingInfo()
	{
		// Keeps its default values unless a probe is running and has a current cluster.
		PacedPacketInfo pacingInfo;

		if (this->prober_.IsProbing())
		{
			const auto cluster = this->prober_.CurrentCluster();

			if (cluster)
			{
				pacingInfo = *cluster;
			}
		}

		return pacingInfo;
	}

	int64_t PacedSender::TimeUntilNextProcess()
	{
		const int64_t nowUs     = this->clock_();
		const int64_t elapsedMs = (nowUs - this->time_last_process_us_ + 500) / 1000;

		if (this->paused_)
		{
			// With 120 ms elapsed this gives 380 ms; an overdue run gives 0, not a negative wait.
			return std::max<int64_t>(PausedProcessIntervalMs - elapsedMs, 0);
		}

		if (this->prober_.IsProbing())
		{
			const int ret = this->prober_.TimeUntilNextProbe((nowUs + 500) / 1000);

			// A positive value is the wait for the next probe and 0 asks for a run at once; a
			// negative value falls through to the regular interval.
			if (ret > 0 || (ret == 0 && !this->probing_send_failure_))
			{
				return ret;
			}
		}

		return std::max<int64_t>(this->min_packet_limit_ms_ - elapsedMs, 0);
	}

	int64_t PacedSender::UpdateTimeAndGetElapsedMs(int64_t nowUs)
	{
		const int64_t elapsedTimeMs = (nowUs - this->time_last_process_us_ + 500) / 1000;

		this->time_last_process_us_ = nowUs;

		if (elapsedTimeMs > MaxElapsedTimeMs)
		{
			SV_WARN_TAG(
			  bwe,
			  "elapsed time (%" PRIi64 " ms) longer than expected, limiting to %" PRIi64 " ms",
			  elapsedTimeMs,
			  MaxElapsedTimeMs);
		}

		return std::min(elapsedTimeMs, MaxElapsedTimeMs);
	}

	void PacedSender::Process()
	{
		const int64_t nowUs = this->clock_();

		// Stamps the run before the early return below, so that a paused or idle pacer also waits
		// a whole interval; otherwise TimeUntilNextProcess() would soon answer 0 on each call.
		UpdateTimeAndGetElapsedMs(nowUs);

		if (this->paused_ || !this->prober_.IsProbing())
		{
			return;
		}

		const auto cluster                = this->prober_.CurrentCluster();
		const PacedPacketInfo pacingInfo  = cluster ? *cluster : PacedPacketInfo();
		const size_t recommendedProbeSize = this->prober_.RecommendedMinProbeSize();
		size_t bytesSent{ 0u };

		while (true)
		{
			// Evaluated anew each round, as the outstanding bytes may change between packets. For
			// a probe size of 1000 and packets of 400 bytes it asks for 1000, 600 and 200, and
			// ends with 1200 sent.
			const size_t paddingBytesToAdd =
			  Congested() ? 0u : (recommendedProbeSize > bytesSent ? recommendedProbeSize - bytesSent : 0u);

			if (paddingBytesToAdd == 0u)
			{
				break;
			}

			RTC::RTP::Packet* paddingPacket = this->packet_router_->GeneratePadding(paddingBytesToAdd);

			// A router that has nothing to send (or an empty packet) ends the
			// run instead of asking forever.
			if (!paddingPacket || paddingPacket->GetLength() == 0u)
			{
				break;
			}

			this->packet_router_->SendPacket(paddingPacket, pacingInfo);
			bytesSent += paddingPacket->GetLength();

			// Reaching the size exactly is caught in the next round, where no padding is left to
			// add.
			if (bytesSent > recommendedProbeSize)
			{
				break;
			}
		}

		if (bytesSent != 0u)
		{
			this->prober_.ProbeSent((nowUs + 500) / 1000, bytesSent);
		}
	}
} // namespace webrtc
