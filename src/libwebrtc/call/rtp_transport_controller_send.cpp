// Turns what the transport learns, such as sent packets, feedback, receiver reports and network
// state, into messages for a congestion controller and applies its answers. PostUpdates sets
// window, rates and probes on the pacer and hands a target rate to CongestionControlHandler;
// UpdateControlState then tells the observer if GetUpdate finds a change. The controller exists
// only once RegisterTargetTransferRateObserver has run. Before that, packet and network events
// still reach the pacer and the feedback adapter, but no controller.
#define SV_CLASS "webrtc::RtpTransportControllerSend"

#include "libwebrtc/call/rtp_transport_controller_send.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include <cmath>

namespace webrtc
{
	namespace
	{
		constexpr size_t MaxOverheadBytes{ 500u };

		// A minimum below 0 becomes 0 and a maximum of 0 or less means no limit. A start rate of 0
		// or less leaves starting_rate unset, so a reader has to know that it was positive before
		// dereferencing it.
		TargetRateConstraints ConvertConstraints(int minBitrateBps, int maxBitrateBps, int startBitrateBps, Timestamp now)
		{
			TargetRateConstraints msg;

			msg.at_time = now;
			msg.min_data_rate = DataRate::BitsPerSec(std::max(minBitrateBps, 0));
			msg.max_data_rate =
			  maxBitrateBps > 0 ? DataRate::BitsPerSec(maxBitrateBps) : DataRate::PlusInfinity();

			if (startBitrateBps > 0)
			{
				msg.starting_rate = DataRate::BitsPerSec(startBitrateBps);
			}

			return msg;
		}

		// Bits per second of a window (bytes x 8000000 / microseconds), as the
		// pacer takes them; an empty or infinite window gives 0.
		uint32_t WindowRateBps(DataSize window, TimeDelta timeWindow)
		{
			// The infinite cases are sorted out before the values are read as numbers, and the
			// test for a time of 0 or less keeps the division below valid.
			if (window.IsInfinite() || timeWindow.IsInfinite() || timeWindow.us() <= 0)
			{
				return 0u;
			}

			// The product is taken in 128 bits because bytes x 8000000 leaves 64 bits from about
			// 1.15e12 bytes on. For example, 125000 bytes in 1000000 us give 1000000 bps; a result
			// above the 32-bit range is held at UINT32_MAX.
			const int64_t bps = static_cast<int64_t>(
			  std::clamp<__int128>(static_cast<__int128>(window.bytes()) * 8000000 / timeWindow.us(), 0, UINT32_MAX));

			return static_cast<uint32_t>(bps);
		}
	} // namespace

	void CongestionControlHandler::SetTargetRate(TargetTransferRate newTargetRate)
	{
		this->last_incoming_ = newTargetRate;
	}

	void CongestionControlHandler::SetNetworkAvailability(bool networkAvailable)
	{
		this->network_available_ = networkAvailable;
	}

	// Returns a rate only when it differs from the last one returned, so calling it again without
	// new input gives nothing. With a target of 1 Mbps and the network down, the first call
	// returns 0 and the following ones nothing until the network is back, which returns 1 Mbps
	// again.
	std::optional<TargetTransferRate> CongestionControlHandler::GetUpdate()
	{
		if (!this->last_incoming_.has_value())
		{
			return std::nullopt;
		}

		TargetTransferRate newOutgoing = *this->last_incoming_;
		// Taken before the pause below can zero the rate, so that the log shows the real estimate.
		const DataRate logTargetRate   = newOutgoing.target_rate;
		const bool pause               = !this->network_available_;

		if (pause)
		{
			newOutgoing.target_rate = DataRate::Zero();
		}

		// A loss ratio that is not a number never compares equal.
		if (
		  !this->last_reported_ || this->last_reported_->target_rate != newOutgoing.target_rate ||
		  (!newOutgoing.target_rate.IsZero() &&
		   (this->last_reported_->network_estimate.loss_rate_ratio !=
		      newOutgoing.network_estimate.loss_rate_ratio ||
		    this->last_reported_->network_estimate.round_trip_time !=
		      newOutgoing.network_estimate.round_trip_time)))
		{
			if (pause != this->paused_in_last_report_)
			{
#undef SV_CLASS
#define SV_CLASS "webrtc::CongestionControlHandler"
				SV_DEBUG_TAG(bwe, "Bitrate estimate state changed, BWE: %s", ToString(logTargetRate).c_str());
#undef SV_CLASS
#define SV_CLASS "webrtc::RtpTransportControllerSend"
			}

			// Both are stored only when a report goes out: the comparison has to be with what the
			// caller last received, not with the last input.
			this->paused_in_last_report_ = pause;
			this->last_reported_         = newOutgoing;

			return newOutgoing;
		}

		return std::nullopt;
	}

	RtpTransportControllerSend::RtpTransportControllerSend(
	  PacketRouter* packetRouter,
	  NetworkStatePredictorFactoryInterface* predictorFactory,
	  NetworkControllerFactoryInterface* controllerFactory,
	  const BitrateConstraints& bitrateConfig)
	  : RtpTransportControllerSend(
	      packetRouter, predictorFactory, controllerFactory, bitrateConfig, [] { return DepLibUV::GetTimeMsInt64(); })
	{
	}

	// Now() already runs in the initialisers, which works because clock_ms_ is declared before the
	// members that need it. The pacer takes microseconds, hence the factor of 1000. Its callback
	// holds this and the configuration below holds the address of a member, so the object must
	// stay at one address.
	RtpTransportControllerSend::RtpTransportControllerSend(
	  PacketRouter* packetRouter,
	  NetworkStatePredictorFactoryInterface* /*predictorFactory*/,
	  NetworkControllerFactoryInterface* controllerFactory,
	  const BitrateConstraints& bitrateConfig,
	  Clock clockMs)
	  : clock_ms_(std::move(clockMs)),
	    packet_router_(packetRouter),
	    pacer_(packetRouter, nullptr, [this] { return this->clock_ms_() * 1000; }),
	    controller_factory_(controllerFactory),
	    process_interval_(controllerFactory->GetProcessInterval()),
	    last_report_block_time_(Now()),
	    send_side_bwe_with_overhead_(field_trial::IsEnabled("WebRTC-SendSideBwe-WithOverhead"))
	{
		this->initial_config_.constraints = ConvertConstraints(
		  bitrateConfig.min_bitrate_bps, bitrateConfig.max_bitrate_bps, bitrateConfig.start_bitrate_bps, Now());
		this->initial_config_.key_value_config = &this->trial_based_config_;

		// RegisterTargetTransferRateObserver dereferences starting_rate unchecked; this keeps it
		// set.
		SV_ASSERT(bitrateConfig.start_bitrate_bps > 0, "start bitrate must be > 0");

		// Until the controller sends its first pacer configuration, the pacer runs at the start
		// bitrate with no padding.
		this->pacer_.SetPacingRates(static_cast<uint32_t>(bitrateConfig.start_bitrate_bps), 0u);
	}

	Timestamp RtpTransportControllerSend::Now() const
	{
		return Timestamp::Millis(this->clock_ms_());
	}

	PacketRouter* RtpTransportControllerSend::packet_router()
	{
		return this->packet_router_;
	}

	NetworkStateEstimateObserver* RtpTransportControllerSend::network_state_estimate_observer()
	{
		return this;
	}

	TransportFeedbackObserver* RtpTransportControllerSend::transport_feedback_observer()
	{
		return this;
	}

	PacedSender* RtpTransportControllerSend::packet_sender()
	{
		return &this->pacer_;
	}

	void RtpTransportControllerSend::SetAllocatedSendBitrateLimits(
	  int minSendBitrateBps, int maxPaddingBitrateBps, int maxTotalBitrateBps)
	{
		this->streams_config_.min_total_allocated_bitrate = DataRate::BitsPerSec(minSendBitrateBps);
		this->streams_config_.max_padding_rate            = DataRate::BitsPerSec(maxPaddingBitrateBps);
		this->streams_config_.max_total_allocated_bitrate = DataRate::BitsPerSec(maxTotalBitrateBps);

		UpdateStreamsConfig();
	}

	void RtpTransportControllerSend::SetPacingFactor(float pacingFactor)
	{
		this->streams_config_.pacing_factor = pacingFactor;

		UpdateStreamsConfig();
	}

	// Accepts one observer for the life of the object. The observer is stored before the
	// controller is created because creation runs a first process interval at once, and a target
	// rate coming out of it goes straight to the observer. It hears the start rate before any such
	// target.
	void RtpTransportControllerSend::RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer)
	{
		SV_ASSERT(this->observer_ == nullptr, "observer already set");

		this->observer_ = observer;
		this->observer_->OnStartRateUpdate(*this->initial_config_.constraints.starting_rate);

		MaybeCreateControllers();
	}

	void RtpTransportControllerSend::OnNetworkAvailability(bool networkAvailable)
	{
		// The flag starts as false, so a first call with false changes nothing.
		if (this->network_available_ == networkAvailable)
		{
			return;
		}

		this->network_available_ = networkAvailable;

		if (networkAvailable)
		{
			this->pacer_.Resume();
		}
		else
		{
			this->pacer_.Pause();
		}

		// On both transitions the pacer's count of data in flight restarts from zero.
		this->pacer_.UpdateOutstandingData(0);

		// Before the observer registered there is no controller to tell.
		if (!this->controller_)
		{
			return;
		}

		NetworkAvailability msg;

		msg.at_time           = Now();
		msg.network_available = networkAvailable;

		// The handler learns the state first, so that a target rate in the controller's answer is
		// already zeroed or restored when PostUpdates reports it.
		this->control_handler_->SetNetworkAvailability(this->network_available_);
		PostUpdates(this->controller_->OnNetworkAvailability(msg));
		// The answer may hold no target rate, and then PostUpdates does not ask the handler. This
		// call still reports the change to or from zero.
		UpdateControlState();
	}

	RtcpBandwidthObserver* RtpTransportControllerSend::GetBandwidthObserver()
	{
		return this;
	}

	void RtpTransportControllerSend::EnablePeriodicAlrProbing(bool enable)
	{
		this->streams_config_.requests_alr_probing = enable;

		UpdateStreamsConfig();
	}

	void RtpTransportControllerSend::OnSentPacket(const rtc::SentPacket& sentPacket, size_t /*size*/)
	{
		const std::optional<SentPacket> packetMsg = this->transport_feedback_adapter_.ProcessSentPacket(sentPacket);

		if (packetMsg && this->controller_)
		{
			PostUpdates(this->controller_->OnSentPacket(*packetMsg));
		}

		// Done even when the adapter returned no record or there is no controller, so that the
		// pacer's figure follows the adapter's.
		this->pacer_.UpdateOutstandingData(this->transport_feedback_adapter_.GetOutstandingData().bytes());
	}

	void RtpTransportControllerSend::OnTransportOverheadChanged(size_t transportOverheadBytesPerPacket)
	{
		if (transportOverheadBytesPerPacket >= MaxOverheadBytes)
		{
			SV_ERROR("transport overhead exceeds: %zu", MaxOverheadBytes);

			return;
		}

		// The overhead is not accounted in this worker: it stays 0.
	}

	void RtpTransportControllerSend::OnReceivedEstimatedBitrate(uint32_t bitrate)
	{
		RemoteBitrateReport msg;

		msg.receive_time = Now();
		msg.bandwidth    = DataRate::BitsPerSec(static_cast<int64_t>(bitrate));

		if (this->controller_)
		{
			PostUpdates(this->controller_->OnRemoteBitrateReport(msg));
		}
	}

	// Loss is passed on before the round trip time, and the controller's answer to the first is
	// applied before the second is sent. An rttMs of 0 counts as not measured and is left out.
	void RtpTransportControllerSend::OnReceivedRtcpReceiverReport(
	  const ReportBlockList& reportBlocks, int64_t rttMs, int64_t nowMs)
	{
		OnReceivedRtcpReceiverReportBlocks(reportBlocks, nowMs);

		if (rttMs != 0 && this->controller_)
		{
			RoundTripTimeUpdate report;

			report.receive_time    = Timestamp::Millis(nowMs);
			report.round_trip_time = TimeDelta::Millis(rttMs);
			report.smoothed        = false;

			PostUpdates(this->controller_->OnRoundTripTimeUpdate(report));
		}
	}

	void RtpTransportControllerSend::OnAddPacket(const RtpPacketSendInfo& packetInfo)
	{
		this->transport_feedback_adapter_.AddPacket(
		  packetInfo,
		  this->send_side_bwe_with_overhead_ ? this->transport_overhead_bytes_per_packet_ : 0u,
		  Now());
	}

	void RtpTransportControllerSend::OnTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback)
	{
		const std::optional<TransportPacketsFeedback> feedbackMsg =
		  this->transport_feedback_adapter_.ProcessTransportFeedback(feedback, Now());

		if (feedbackMsg && this->controller_)
		{
			PostUpdates(this->controller_->OnTransportPacketsFeedback(*feedbackMsg));
		}

		this->pacer_.UpdateOutstandingData(this->transport_feedback_adapter_.GetOutstandingData().bytes());
	}

	void RtpTransportControllerSend::OnRemoteNetworkEstimate(NetworkStateEstimate estimate)
	{
		// The estimate is stamped with the local clock, replacing whatever time the caller had
		// set.
		estimate.update_time = Now();

		if (this->controller_)
		{
			this->controller_->OnNetworkStateEstimate(estimate);
		}
	}

	void RtpTransportControllerSend::SetClientBitratePreferences(const TargetRateConstraints& constraints)
	{
		if (this->controller_)
		{
			this->controller_->OnTargetRateConstraints(constraints);
		}
	}

	// Runs once, from the observer's registration. The handler is made before the controller
	// because PostUpdates uses it unchecked for a target rate. The constraints get a new time
	// since they were built in the constructor, perhaps long before.
	void RtpTransportControllerSend::MaybeCreateControllers()
	{
		SV_ASSERT(!this->controller_, "controller already set");
		SV_ASSERT(!this->control_handler_, "controller handler already set");

		this->control_handler_ = std::make_unique<CongestionControlHandler>();

		this->initial_config_.constraints.at_time = Now();

		this->controller_       = this->controller_factory_->Create(this->initial_config_);
		this->process_interval_ = this->controller_factory_->GetProcessInterval();

		UpdateControllerWithTimeInterval();
	}

	// Gives the controller its clock tick. It asserts a controller, so Process may be called only
	// after an observer has registered.
	void RtpTransportControllerSend::UpdateControllerWithTimeInterval()
	{
		SV_ASSERT(this->controller_, "controller not set");

		ProcessInterval msg;

		msg.at_time = Now();

		PostUpdates(this->controller_->OnProcessInterval(msg));
	}

	// Sends the whole configuration, so each setter changes just its own fields and the others
	// keep their last values.
	void RtpTransportControllerSend::UpdateStreamsConfig()
	{
		this->streams_config_.at_time = Now();

		if (this->controller_)
		{
			PostUpdates(this->controller_->OnStreamsConfig(this->streams_config_));
		}
	}

	void RtpTransportControllerSend::Process()
	{
		UpdateControllerWithTimeInterval();
	}

	void RtpTransportControllerSend::PostUpdates(NetworkControlUpdate update)
	{
		if (update.congestion_window)
		{
			// An infinite window is passed to the pacer as -1. An update without a window leaves
			// the pacer's current one alone, and the same holds for the rates below.
			this->pacer_.SetCongestionWindow(
			  update.congestion_window->IsFinite() ? update.congestion_window->bytes() : -1);
		}

		if (update.pacer_config)
		{
			this->pacer_.SetPacingRates(
			  WindowRateBps(update.pacer_config->data_window, update.pacer_config->time_window),
			  WindowRateBps(update.pacer_config->pad_window, update.pacer_config->time_window));
		}

		for (const auto& probe : update.probe_cluster_configs)
		{
			this->pacer_.CreateProbeCluster(static_cast<int>(probe.target_data_rate.bps()), probe.id);
		}

		// Comes last, so the pacer already has its new settings when the observer is called.
		if (update.target_rate)
		{
			this->control_handler_->SetTargetRate(*update.target_rate);
			UpdateControlState();
		}
	}

	// Sums the change since each SSRC's previous block into one loss report. If the highest
	// sequence number goes from 1000 to 1100 and the lost count from 5 to 15, that is 100 packets,
	// 10 lost and 90 received.
	void RtpTransportControllerSend::OnReceivedRtcpReceiverReportBlocks(
	  const ReportBlockList& reportBlocks, int64_t nowMs)
	{
		if (reportBlocks.empty())
		{
			return;
		}

		// Deltas over the interval, computed wide: the fields come from a
		// remote report.
		int64_t totalPacketsLostDelta{ 0 };
		int64_t totalPacketsDelta{ 0 };

		for (const auto& reportBlock : reportBlocks)
		{
			auto it = this->last_report_blocks_.find(reportBlock.source_ssrc);

			if (it != this->last_report_blocks_.end())
			{
				// The cast to 32 bits keeps the difference right when the counter wraps: from
				// 4294967290 to 4 gives 10. A number that went backwards gives a negative delta.
				totalPacketsDelta += static_cast<int32_t>(
				  reportBlock.extended_highest_sequence_number - it->second.extended_highest_sequence_number);
				totalPacketsLostDelta +=
				  static_cast<int64_t>(reportBlock.packets_lost) - static_cast<int64_t>(it->second.packets_lost);
			}

			// Stored even if nothing is reported, so the next block is compared with this one. A
			// new SSRC only sets its baseline here and adds nothing to the sums.
			this->last_report_blocks_[reportBlock.source_ssrc] = reportBlock;
		}

		// Nothing to report (the first blocks of every SSRC), or nonsense
		// (more lost than sent).
		if (totalPacketsDelta == 0 || totalPacketsDelta - totalPacketsLostDelta < 1 || totalPacketsLostDelta < 0)
		{
			return;
		}

		if (!this->controller_)
		{
			return;
		}

		TransportLossReport msg;

		msg.packets_lost_delta     = static_cast<uint64_t>(totalPacketsLostDelta);
		msg.packets_received_delta = static_cast<uint64_t>(totalPacketsDelta - totalPacketsLostDelta);
		msg.receive_time           = Timestamp::Millis(nowMs);
		msg.start_time             = this->last_report_block_time_;
		msg.end_time               = Timestamp::Millis(nowMs);

		PostUpdates(this->controller_->OnTransportLossReport(msg));

		// Moves only after a report was sent, so the start time of the next report is the end time
		// of this one.
		this->last_report_block_time_ = Timestamp::Millis(nowMs);
	}

	void RtpTransportControllerSend::UpdateControlState()
	{
		const std::optional<TargetTransferRate> update = this->control_handler_->GetUpdate();

		if (!update)
		{
			return;
		}

		SV_ASSERT(this->observer_ != nullptr, "no observer");

		this->observer_->OnTargetTransferRate(*update);
	}
} // namespace webrtc
