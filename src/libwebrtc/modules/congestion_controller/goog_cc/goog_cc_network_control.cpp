// Combines loss-based, delay-based, probe and acknowledged-rate estimates into one target rate,
// plus pacing, probe and congestion window settings. Callers report events through the On methods
// and get back a NetworkControlUpdate holding what changed. Transport feedback takes the longest
// path: it feeds the acknowledged-rate and probe estimators first, then the delay-based one, whose
// result caps the send-side estimate. MaybeTriggerOnNetworkChanged then reads that estimate,
// applies pushback and publishes a target if anything differs from the last one. The last_ members
// are the shared record of what was published and also feed pacing and window size.
#define SV_CLASS "webrtc::GoogCcNetworkController"

#include "libwebrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.hpp"
#include "Logger.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/bwe_defines.hpp"
#include <algorithm>
#include <cinttypes>
#include <numeric>

namespace webrtc
{
	namespace
	{
		constexpr TimeDelta DefaultProcessInterval{ TimeDelta::Millis(25) };
		// Send pacing at this factor of the target (the pacer only sends
		// probe padding here, but the configuration is reported as it is).
		constexpr double DefaultPaceMultiplier{ 2.5 };
		// Least time between two loss updates built from packet feedback; the counts gather over
		// the reports in between.
		constexpr TimeDelta LossUpdateInterval{ TimeDelta::Millis(1000) };
		// Counted in feedback reports, not in time, so the period it covers depends on how often
		// reports arrive.
		constexpr size_t FeedbackRttWindow{ 32u };
		// Keeps the congestion window from shrinking to a size that would stall sending when rate
		// or RTT is very low.
		constexpr int64_t MinCwndBytes{ 3000 };

		int64_t Ms(Timestamp time)
		{
			return time.ms();
		}
	} // namespace

	// The config must carry a starting rate, because it is dereferenced without a check. A given
	// key_value_config is kept as a pointer and has to outlive the controller. Members initialise
	// in declaration order, so key_value_config_ must be declared ahead of those built from it,
	// rate_control_settings_ ahead of the pushback controller, and network_state_predictor_ ahead
	// of delay_based_bwe_.
	GoogCcNetworkController::GoogCcNetworkController(NetworkControllerConfig config, GoogCcConfig googccConfig)
	  : key_value_config_(config.key_value_config ? config.key_value_config : &trial_based_config_),
	    packet_feedback_only_(googccConfig.feedback_only),
	    safe_reset_on_route_change_("Enabled"),
	    safe_reset_acknowledged_rate_("ack"),
	    use_stable_bandwidth_estimate_(key_value_config_->IsEnabled("WebRTC-Bwe-StableBandwidthEstimate")),
	    use_downlink_delay_for_congestion_window_(
	      key_value_config_->IsEnabled("WebRTC-Bwe-CongestionWindowDownlinkDelay")),
	    fall_back_to_probe_rate_(key_value_config_->IsEnabled("WebRTC-Bwe-ProbeRateFallback")),
	    use_min_allocatable_as_lower_bound_(!key_value_config_->IsDisabled("WebRTC-Bwe-MinAllocAsLowerBound")),
	    rate_control_settings_(RateControlSettings::ParseFromKeyValueConfig(key_value_config_)),
	    probe_controller_(new ProbeController(key_value_config_)),
	    congestion_window_pushback_controller_(
	      rate_control_settings_.UseCongestionWindowPushback()
	        ? std::make_unique<CongestionWindowPushbackController>(key_value_config_)
	        : nullptr),
	    bandwidth_estimation_(std::make_unique<SendSideBandwidthEstimation>()),
	    alr_detector_(std::make_unique<AlrDetector>(key_value_config_)),
	    probe_bitrate_estimator_(new ProbeBitrateEstimator()),
	    network_estimator_(std::move(googccConfig.network_state_estimator)),
	    network_state_predictor_(std::move(googccConfig.network_state_predictor)),
	    delay_based_bwe_(new DelayBasedBwe(key_value_config_, network_state_predictor_.get())),
	    acknowledged_bitrate_estimator_(std::make_unique<AcknowledgedBitrateEstimator>(key_value_config_)),
	    initial_config_(config),
	    last_loss_based_target_rate_(*config.constraints.starting_rate),
	    last_pushback_target_rate_(last_loss_based_target_rate_),
	    pacing_factor_(config.stream_based_config.pacing_factor.value_or(DefaultPaceMultiplier)),
	    min_total_allocated_bitrate_(
	      config.stream_based_config.min_total_allocated_bitrate.value_or(DataRate::Zero())),
	    max_padding_rate_(config.stream_based_config.max_padding_rate.value_or(DataRate::Zero()))
	{
		// Replaces the defaults set in the initialiser list with the values found in the trial
		// string.
		ParseFieldTrial(
		  { &this->safe_reset_on_route_change_, &this->safe_reset_acknowledged_rate_ },
		  this->key_value_config_->Lookup("WebRTC-Bwe-SafeResetOnRouteChange"));

		// Gives the delay-based estimator a floor until the first ResetConstraints sets the
		// configured minimum.
		this->delay_based_bwe_->SetMinBitrate(congestion_controller::GetMinBitrate());
	}

	NetworkControlUpdate GoogCcNetworkController::OnNetworkAvailability(NetworkAvailability msg)
	{
		NetworkControlUpdate update;

		update.probe_cluster_configs = this->probe_controller_->OnNetworkAvailability(msg);

		return update;
	}

	// Starts estimation over for a new path. The old estimate has to be read before the estimators
	// are replaced, and ResetConstraints has to come after, because the new delay-based estimator
	// knows neither a start nor a minimum bitrate.
	NetworkControlUpdate GoogCcNetworkController::OnNetworkRouteChange(NetworkRouteChange msg)
	{
		if (this->safe_reset_on_route_change_)
		{
			std::optional<DataRate> estimatedBitrate;

			if (this->safe_reset_acknowledged_rate_)
			{
				estimatedBitrate = this->acknowledged_bitrate_estimator_->bitrate();

				if (!estimatedBitrate)
				{
					// Before the first full window there is no estimate yet, so the rate of the
					// window still being filled is used, if there is one.
					estimatedBitrate = this->acknowledged_bitrate_estimator_->PeekRate();
				}
			}
			else
			{
				// Output slots for CurrentEstimate; only the bitrate is used here.
				int32_t targetBitrateBps{ 0 };
				uint8_t fractionLoss{ 0u };
				int64_t rttMs{ 0 };

				this->bandwidth_estimation_->CurrentEstimate(&targetBitrateBps, &fractionLoss, &rttMs);
				estimatedBitrate = DataRate::BitsPerSec(targetBitrateBps);
			}

			if (estimatedBitrate)
			{
				if (msg.constraints.starting_rate)
				{
					// The old estimate can lower the requested start but not raise it: 1000 kbps
					// requested and 600 kbps estimated starts at 600 kbps.
					msg.constraints.starting_rate = std::min(*msg.constraints.starting_rate, *estimatedBitrate);
				}
				else
				{
					msg.constraints.starting_rate = estimatedBitrate;
				}
			}
		}

		this->acknowledged_bitrate_estimator_ = std::make_unique<AcknowledgedBitrateEstimator>(this->key_value_config_);
		this->probe_bitrate_estimator_        = std::make_unique<ProbeBitrateEstimator>();

		if (this->network_estimator_)
		{
			this->network_estimator_->OnRouteChange(msg);
		}

		// The predictor stays the same object, so whatever it has learned is carried over to the
		// new estimator.
		this->delay_based_bwe_ =
		  std::make_unique<DelayBasedBwe>(this->key_value_config_, this->network_state_predictor_.get());
		this->bandwidth_estimation_->OnRouteChange();
		// Must precede ResetConstraints, whose SetBitrates call hands the new limits to the probe
		// controller; the other way round the reset would come on top of them.
		this->probe_controller_->Reset(Ms(msg.at_time));

		NetworkControlUpdate update;

		update.probe_cluster_configs = ResetConstraints(msg.constraints);
		// Runs after the new limits are in place, so that the published target already reflects
		// them.
		MaybeTriggerOnNetworkChanged(&update, msg.at_time);

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnProcessInterval(ProcessInterval msg)
	{
		NetworkControlUpdate update;

		// The initial configuration is applied on the first tick, not in the constructor, since
		// the probes and pacing rates it yields need an update to travel in. Clearing it below
		// makes this a one-time step.
		if (this->initial_config_)
		{
			update.probe_cluster_configs = ResetConstraints(this->initial_config_->constraints);
			update.pacer_config          = GetPacingRates(msg.at_time);

			if (this->initial_config_->stream_based_config.requests_alr_probing)
			{
				this->probe_controller_->EnablePeriodicAlrProbing(
				  *this->initial_config_->stream_based_config.requests_alr_probing);
			}

			const auto totalBitrate = this->initial_config_->stream_based_config.max_total_allocated_bitrate;

			if (totalBitrate)
			{
				auto probes = this->probe_controller_->OnMaxTotalAllocatedBitrate(totalBitrate->bps(), Ms(msg.at_time));

				// Appended rather than assigned, because ResetConstraints may already have put
				// probes into the update.
				update.probe_cluster_configs.insert(update.probe_cluster_configs.end(), probes.begin(), probes.end());

				// Remembered so that OnStreamsConfig does not react to the same total again.
				this->max_total_allocated_bitrate_ = *totalBitrate;
			}

			this->initial_config_.reset();
		}

		// The queue size has to be stored before MaybeTriggerOnNetworkChanged below, which reads
		// it when it computes the pushback.
		if (this->congestion_window_pushback_controller_ && msg.pacer_queue)
		{
			this->congestion_window_pushback_controller_->UpdatePacingQueue(msg.pacer_queue->bytes());
		}

		// Lets the estimate move with time even when no feedback arrives.
		this->bandwidth_estimation_->UpdateEstimate(msg.at_time);

		const std::optional<int64_t> startTimeMs =
		  this->alr_detector_->GetApplicationLimitedRegionStartTime(Ms(msg.at_time));

		// Handed over before Process, so that probing decisions on this tick use the current ALR
		// state. An empty value means not in ALR.
		this->probe_controller_->SetAlrStartTimeMs(startTimeMs);

		auto probes = this->probe_controller_->Process(Ms(msg.at_time));

		update.probe_cluster_configs.insert(update.probe_cluster_configs.end(), probes.begin(), probes.end());

		// The window must reach the pushback controller before the next call computes a target
		// from it.
		ApplyCongestionWindow(&update);
		MaybeTriggerOnNetworkChanged(&update, msg.at_time);

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnRemoteBitrateReport(RemoteBitrateReport msg)
	{
		if (this->packet_feedback_only_)
		{
			// The remote side decides to send REMB, and may send it as fast as
			// it likes: nothing is wrong here, so a warning, and only once.
			if (!this->ignored_remb_logged_)
			{
				this->ignored_remb_logged_ = true;

				SV_WARN_TAG(bwe, "Received REMB for packet feedback only GoogCC, ignoring it and any further one");
			}

			return {};
		}

		// The new limit is only stored here; a changed target goes out with a later event that
		// calls MaybeTriggerOnNetworkChanged.
		this->bandwidth_estimation_->UpdateReceiverEstimate(msg.receive_time, msg.bandwidth);

		return {};
	}

	NetworkControlUpdate GoogCcNetworkController::OnRoundTripTimeUpdate(RoundTripTimeUpdate msg)
	{
		// Smoothed values are skipped. In packet feedback only mode the RTT is taken from the
		// feedback reports instead, so a second source is kept out.
		if (this->packet_feedback_only_ || msg.smoothed)
		{
			return {};
		}

		this->delay_based_bwe_->OnRttUpdate(msg.round_trip_time);
		this->bandwidth_estimation_->UpdateRtt(msg.round_trip_time, msg.receive_time);

		return {};
	}

	NetworkControlUpdate GoogCcNetworkController::OnSentPacket(SentPacket sentPacket)
	{
		// The bytes are counted first, so that the ALR state passed to the acknowledged-rate
		// estimator already includes this packet.
		this->alr_detector_->OnBytesSent(static_cast<size_t>(sentPacket.size.bytes()), Ms(sentPacket.send_time));
		this->acknowledged_bitrate_estimator_->SetAlr(
		  this->alr_detector_->GetApplicationLimitedRegionStartTime().has_value());

		if (!this->first_packet_sent_)
		{
			this->first_packet_sent_ = true;
			// Initialise the propagation RTT so that an RTT can be estimated
			// before the first feedback.
			this->bandwidth_estimation_->UpdatePropagationRtt(sentPacket.send_time, TimeDelta::Zero());
		}

		this->bandwidth_estimation_->OnSentPacket(sentPacket);

		// With pushback the target depends on the data in flight, which has just grown, so a sent
		// packet can change it. Without pushback no update comes from sending.
		if (this->congestion_window_pushback_controller_)
		{
			this->congestion_window_pushback_controller_->UpdateOutstandingData(sentPacket.data_in_flight.bytes());

			NetworkControlUpdate update;

			MaybeTriggerOnNetworkChanged(&update, sentPacket.send_time);

			return update;
		}

		return {};
	}

	// Each optional field takes effect only when it is present, and the rates and the pacing
	// factor only when they differ from the stored value, so repeating a configuration does not
	// trigger new probes or pacing updates for them.
	NetworkControlUpdate GoogCcNetworkController::OnStreamsConfig(StreamsConfig msg)
	{
		NetworkControlUpdate update;

		if (msg.requests_alr_probing)
		{
			this->probe_controller_->EnablePeriodicAlrProbing(*msg.requests_alr_probing);
		}

		if (msg.max_total_allocated_bitrate && *msg.max_total_allocated_bitrate != this->max_total_allocated_bitrate_)
		{
			if (this->rate_control_settings_.TriggerProbeOnMaxAllocatedBitrateChange())
			{
				update.probe_cluster_configs = this->probe_controller_->OnMaxTotalAllocatedBitrate(
				  msg.max_total_allocated_bitrate->bps(), Ms(msg.at_time));
			}
			else
			{
				// Without the trigger setting the probe controller still learns the new maximum,
				// but no probe is returned from here.
				this->probe_controller_->SetMaxBitrate(msg.max_total_allocated_bitrate->bps());
			}

			this->max_total_allocated_bitrate_ = *msg.max_total_allocated_bitrate;
		}

		bool pacingChanged{ false };

		if (msg.pacing_factor && *msg.pacing_factor != this->pacing_factor_)
		{
			this->pacing_factor_ = *msg.pacing_factor;
			pacingChanged        = true;
		}

		if (msg.min_total_allocated_bitrate && *msg.min_total_allocated_bitrate != this->min_total_allocated_bitrate_)
		{
			this->min_total_allocated_bitrate_ = *msg.min_total_allocated_bitrate;
			pacingChanged                      = true;

			// The allocation is part of the lower bound, so a new value has to pass through
			// ClampConstraints before both estimators receive the limits.
			if (this->use_min_allocatable_as_lower_bound_)
			{
				ClampConstraints();
				this->delay_based_bwe_->SetMinBitrate(this->min_data_rate_);
				this->bandwidth_estimation_->SetMinMaxBitrate(this->min_data_rate_, this->max_data_rate_);
			}
		}

		if (msg.max_padding_rate && *msg.max_padding_rate != this->max_padding_rate_)
		{
			this->max_padding_rate_ = *msg.max_padding_rate;
			pacingChanged           = true;
		}

		// Recomputed once after all fields are stored, so that several changes in one message give
		// a single consistent pacer configuration.
		if (pacingChanged)
		{
			update.pacer_config = GetPacingRates(msg.at_time);
		}

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnTargetRateConstraints(TargetRateConstraints constraints)
	{
		NetworkControlUpdate update;

		update.probe_cluster_configs = ResetConstraints(constraints);
		MaybeTriggerOnNetworkChanged(&update, constraints.at_time);

		return update;
	}

	void GoogCcNetworkController::ClampConstraints()
	{
		// The minimum is never below the floor of every estimate, and with the
		// allocation as lower bound never below what the streams need.
		this->min_data_rate_ = std::max(this->min_data_rate_, congestion_controller::GetMinBitrate());

		// On unless the trial is explicitly disabled. With a configured minimum of 100 kbps and
		// 250 kbps allocated, the lower bound becomes 250 kbps.
		if (this->use_min_allocatable_as_lower_bound_)
		{
			this->min_data_rate_ = std::max(this->min_data_rate_, this->min_total_allocated_bitrate_);
		}

		// The minimum wins a conflict: min 300 kbps and max 200 kbps end as 300 kbps for both.
		// This has to follow the raising of the minimum above.
		if (this->max_data_rate_ < this->min_data_rate_)
		{
			SV_ERROR(
			  "max bitrate smaller than min bitrate [max_data_rate_:%" PRIi64 ", min_data_rate_:%" PRIi64 "]",
			  this->max_data_rate_.bps(),
			  this->min_data_rate_.bps());

			this->max_data_rate_ = this->min_data_rate_;
		}

		// An absent starting rate stays absent; a present one is lifted to the minimum.
		if (this->starting_rate_ && *this->starting_rate_ < this->min_data_rate_)
		{
			SV_ERROR(
			  "start bitrate smaller than min bitrate [starting_rate_:%" PRIi64 ", min_data_rate_:%" PRIi64 "]",
			  this->starting_rate_->bps(),
			  this->min_data_rate_.bps());

			this->starting_rate_ = this->min_data_rate_;
		}
	}

	// Replaces the limits as a whole: a field missing from newConstraints falls back to its
	// default and does not keep the old value. The estimators and the probe controller all get the
	// clamped members, not the raw input, so they agree on the limits. The returned probes must be
	// passed on by the caller.
	std::vector<ProbeClusterConfig> GoogCcNetworkController::ResetConstraints(TargetRateConstraints newConstraints)
	{
		this->min_data_rate_ = newConstraints.min_data_rate.value_or(DataRate::Zero());
		this->max_data_rate_ = newConstraints.max_data_rate.value_or(DataRate::PlusInfinity());
		this->starting_rate_ = newConstraints.starting_rate;

		ClampConstraints();

		this->bandwidth_estimation_->SetBitrates(
		  this->starting_rate_, this->min_data_rate_, this->max_data_rate_, newConstraints.at_time);

		// Without a starting rate the delay-based estimator keeps the one it has.
		if (this->starting_rate_)
		{
			this->delay_based_bwe_->SetStartBitrate(*this->starting_rate_);
		}

		this->delay_based_bwe_->SetMinBitrate(this->min_data_rate_);

		// The probe controller takes plain integers, so -1 stands for a missing or infinite rate,
		// which has no value in bits per second.
		return this->probe_controller_->SetBitrates(
		  this->min_data_rate_.bps(),
		  this->starting_rate_ && this->starting_rate_->IsFinite() ? this->starting_rate_->bps() : -1,
		  this->max_data_rate_.IsFinite() ? this->max_data_rate_.bps() : -1,
		  Ms(newConstraints.at_time));
	}

	NetworkControlUpdate GoogCcNetworkController::OnTransportLossReport(TransportLossReport msg)
	{
		// In this mode OnTransportPacketsFeedback counts losses itself, and taking both sources
		// would count them twice.
		if (this->packet_feedback_only_)
		{
			return {};
		}

		// Remote counts: clamped into the int range the estimator takes.
		const auto lost = static_cast<int>(std::min<uint64_t>(msg.packets_lost_delta, INT32_MAX));
		// Lost and received together make up the total: 5 lost and 95 received are passed on as 5
		// of 100.
		const auto total = static_cast<int>(
		  std::min<uint64_t>(msg.packets_lost_delta + msg.packets_received_delta, INT32_MAX));

		this->bandwidth_estimation_->UpdatePacketsLost(lost, total, msg.receive_time);

		return {};
	}

	// Needs at least one entry in feedback_max_rtts_, since the minimum is dereferenced. The
	// caller ensures this by calling only after a finite RTT, which has just been stored.
	void GoogCcNetworkController::UpdateCongestionWindowSize(TimeDelta timeSinceLastPacket)
	{
		// Each entry is the largest RTT of one report; the smallest of them is the one least
		// inflated by queueing.
		const int64_t minFeedbackMaxRttMs =
		  *std::min_element(this->feedback_max_rtts_.begin(), this->feedback_max_rtts_.end());
		TimeDelta timeWindow = TimeDelta::Millis(
		  minFeedbackMaxRttMs + this->rate_control_settings_.GetCongestionWindowAdditionalTimeMs());

		if (this->use_downlink_delay_for_congestion_window_)
		{
			timeWindow += timeSinceLastPacket;
		}

		// Rate times time: 1 Mbps over 100 ms gives 12500 bytes.
		const DataSize dataWindow = this->last_loss_based_target_rate_ * timeWindow;

		if (this->current_data_window_)
		{
			// Averaging damps jumps: 12500 after a window of 7500 gives 10000. The minimum is
			// applied after averaging, so it holds for the stored value.
			this->current_data_window_ =
			  std::max(DataSize::Bytes(MinCwndBytes), (dataWindow + *this->current_data_window_) / 2);
		}
		else
		{
			this->current_data_window_ = std::max(DataSize::Bytes(MinCwndBytes), dataWindow);
		}
	}

	// The window is used in one of two ways. With pushback it lowers the target bitrate and is not
	// put into the update here; otherwise it is handed to the caller, and stays empty as long as
	// none has been computed.
	void GoogCcNetworkController::ApplyCongestionWindow(NetworkControlUpdate* update)
	{
		if (this->congestion_window_pushback_controller_ && this->current_data_window_)
		{
			this->congestion_window_pushback_controller_->SetDataWindow(*this->current_data_window_);
		}
		else
		{
			update->congestion_window = this->current_data_window_;
		}
	}

	NetworkControlUpdate GoogCcNetworkController::OnTransportPacketsFeedback(TransportPacketsFeedback report)
	{
		if (report.packet_feedbacks.empty())
		{
			// A report without packets carries no information.
			return {};
		}

		// Stored ahead of any MaybeTriggerOnNetworkChanged call below, so that the pushback sees
		// the amount in flight after this report.
		if (this->congestion_window_pushback_controller_)
		{
			this->congestion_window_pushback_controller_->UpdateOutstandingData(report.data_in_flight.bytes());
		}

		// The infinite start values double as a marker: if no packet was received, maxFeedbackRtt
		// stays infinite and the RTT steps below are skipped.
		TimeDelta maxFeedbackRtt         = TimeDelta::MinusInfinity();
		TimeDelta minPropagationRtt      = TimeDelta::PlusInfinity();
		Timestamp maxRecvTime            = Timestamp::MinusInfinity();
		const std::vector<PacketResult> feedbacks = report.ReceivedWithSendInfo();

		for (const auto& feedback : feedbacks)
		{
			maxRecvTime = std::max(maxRecvTime, feedback.receive_time);
		}

		for (const auto& feedback : feedbacks)
		{
			const TimeDelta feedbackRtt  = report.feedback_time - feedback.sent_packet.send_time;
			const TimeDelta minPendingTime = feedback.receive_time - maxRecvTime;
			const TimeDelta propagationRtt = feedbackRtt - minPendingTime;

			maxFeedbackRtt    = std::max(maxFeedbackRtt, feedbackRtt);
			minPropagationRtt = std::min(minPropagationRtt, propagationRtt);
		}

		if (maxFeedbackRtt.IsFinite())
		{
			this->feedback_max_rtts_.push_back(maxFeedbackRtt.ms());

			// Drops the oldest report once there are 33, so old RTTs do not hold the window size
			// down or up for good.
			if (this->feedback_max_rtts_.size() > FeedbackRttWindow)
			{
				this->feedback_max_rtts_.pop_front();
			}

			// The (non-smoothed) propagation RTT drives the RTT back-off.
			this->bandwidth_estimation_->UpdatePropagationRtt(report.feedback_time, minPropagationRtt);
		}

		// With no other source for RTT and loss in this mode, both are derived from the report
		// itself.
		if (this->packet_feedback_only_)
		{
			if (!this->feedback_max_rtts_.empty())
			{
				// Summed in 64 bits: 32 entries of remote-influenced RTTs must
				// not overflow the sum.
				const int64_t sumRttMs =
				  std::accumulate(this->feedback_max_rtts_.begin(), this->feedback_max_rtts_.end(), int64_t{ 0 });
				// The sum is not empty here, so the division is defined: 80, 100 and 120 ms give
				// 100 ms.
				const int64_t meanRttMs = sumRttMs / static_cast<int64_t>(this->feedback_max_rtts_.size());

				this->delay_based_bwe_->OnRttUpdate(TimeDelta::Millis(meanRttMs));
			}

			TimeDelta feedbackMinRtt = TimeDelta::PlusInfinity();

			for (const auto& packetFeedback : feedbacks)
			{
				const TimeDelta pendingTime = packetFeedback.receive_time - maxRecvTime;
				const TimeDelta rtt = report.feedback_time - packetFeedback.sent_packet.send_time - pendingTime;

				feedbackMinRtt = std::min(rtt, feedbackMinRtt);
			}

			if (feedbackMinRtt.IsFinite())
			{
				this->bandwidth_estimation_->UpdateRtt(feedbackMinRtt, report.feedback_time);
			}

			// Counters run across reports until the next loss update, so that the loss ratio rests
			// on more packets than a single report holds.
			this->expected_packets_since_last_loss_update_ +=
			  static_cast<int>(report.PacketsWithFeedback().size());

			for (const auto& packetFeedback : report.PacketsWithFeedback())
			{
				// An infinite receive time marks a packet that the report covers but that did not
				// arrive.
				if (packetFeedback.receive_time.IsInfinite())
				{
					this->lost_packets_since_last_loss_update_ += 1;
				}
			}

			// After an update at 10.0 s the next one needs a report later than 11.0 s. Both
			// counters restart together, as a ratio of counts from different periods would be
			// meaningless.
			if (report.feedback_time > this->next_loss_update_)
			{
				this->next_loss_update_ = report.feedback_time + LossUpdateInterval;
				this->bandwidth_estimation_->UpdatePacketsLost(
				  this->lost_packets_since_last_loss_update_,
				  this->expected_packets_since_last_loss_update_,
				  report.feedback_time);
				this->expected_packets_since_last_loss_update_ = 0;
				this->lost_packets_since_last_loss_update_     = 0;
			}
		}

		const std::optional<int64_t> alrStartTime = this->alr_detector_->GetApplicationLimitedRegionStartTime();

		// Acts only on the change from in ALR to out of it, which is why the previous state is
		// stored after this check and not before.
		if (this->previously_in_alr_ && !alrStartTime.has_value())
		{
			const int64_t nowMs = Ms(report.feedback_time);

			this->acknowledged_bitrate_estimator_->SetAlrEndedTime(report.feedback_time);
			this->probe_controller_->SetAlrEndedTimeMs(nowMs);
		}

		this->previously_in_alr_ = alrStartTime.has_value();

		const auto sortedByReceiveTime = report.SortedByReceiveTime();

		// Has to run before bitrate() is read, so that the rate includes this report.
		this->acknowledged_bitrate_estimator_->IncomingPacketFeedbackVector(sortedByReceiveTime);

		auto acknowledgedBitrate = this->acknowledged_bitrate_estimator_->bitrate();

		for (const auto& feedback : sortedByReceiveTime)
		{
			// Packets outside a probe cluster say nothing about a probe's rate and are left out.
			if (feedback.sent_packet.pacing_info.probe_cluster_id != PacedPacketInfo::kNotAProbe)
			{
				this->probe_bitrate_estimator_->HandleProbeAndEstimateBitrate(feedback);
			}
		}

		// Fetched after the whole report has been fed in, so several probe packets in one report
		// yield at most one result.
		const std::optional<DataRate> probeBitrate =
		  this->probe_bitrate_estimator_->FetchAndResetLastEstimatedBitrate();

		// Only fills a gap: an existing acknowledged rate is kept, and without a probe estimate
		// the value stays empty.
		if (this->fall_back_to_probe_rate_ && !acknowledgedBitrate)
		{
			acknowledgedBitrate = this->probe_bitrate_estimator_->last_estimate();
		}

		// The acknowledged rate is handed over before the report, so that the estimator processes
		// the report with the current rate.
		this->bandwidth_estimation_->SetAcknowledgedRate(acknowledgedBitrate, report.feedback_time);
		this->bandwidth_estimation_->IncomingPacketFeedbackVector(report);

		// An own estimator overwrites estimate_ on each report. Without one, the value last given
		// to OnNetworkStateEstimate remains in use.
		if (this->network_estimator_)
		{
			this->network_estimator_->OnTransportPacketsFeedback(report);
			this->estimate_ = this->network_estimator_->GetCurrentEstimate();
		}

		NetworkControlUpdate update;
		const DelayBasedBwe::Result result = this->delay_based_bwe_->IncomingPacketFeedbackVector(
		  report, acknowledgedBitrate, probeBitrate, this->estimate_, alrStartTime.has_value());

		if (result.updated)
		{
			if (result.probe)
			{
				this->bandwidth_estimation_->SetSendBitrate(result.target_bitrate, report.feedback_time);
			}

			// A probe result becomes the send bitrate first (which clears the
			// delay-based cap), then the new delay-based cap applies.
			this->bandwidth_estimation_->UpdateDelayBasedEstimate(report.feedback_time, result.target_bitrate);
			// Called only for a delay-based update. Other changes made by this report are
			// published by a later event, at the latest by the next process interval.
			MaybeTriggerOnNetworkChanged(&update, report.feedback_time);
		}

		const bool recoveredFromOveruse = result.recovered_from_overuse;

		if (recoveredFromOveruse)
		{
			// The probe controller gets the ALR state first, so that its decision on the request
			// rests on the current one.
			this->probe_controller_->SetAlrStartTimeMs(alrStartTime);

			auto probes = this->probe_controller_->RequestProbe(Ms(report.feedback_time));

			update.probe_cluster_configs.insert(update.probe_cluster_configs.end(), probes.begin(), probes.end());
		}
		else if (result.backoff_in_alr)
		{
			// A back-off in ALR may have been too deep: probe for the rate.
			auto probes = this->probe_controller_->RequestProbe(Ms(report.feedback_time));

			update.probe_cluster_configs.insert(update.probe_cluster_configs.end(), probes.begin(), probes.end());
		}

		// The window needs an RTT from this report.
		if (this->rate_control_settings_.UseCongestionWindow() && maxFeedbackRtt.IsFinite())
		{
			UpdateCongestionWindowSize(TimeDelta::Zero());
		}

		// With pushback, a window computed just above takes effect at the next
		// MaybeTriggerOnNetworkChanged, since the call for this report has already been made.
		ApplyCongestionWindow(&update);

		return update;
	}

	NetworkControlUpdate GoogCcNetworkController::OnNetworkStateEstimate(NetworkStateEstimate msg)
	{
		// Stored for the next feedback report; nothing is recalculated now.
		this->estimate_ = msg;

		return {};
	}

	// The bandwidth reported beside the target: the link capacity estimate if the trial is on,
	// otherwise the last estimate before pushback.
	DataRate GoogCcNetworkController::ReportedBandwidth() const
	{
		return this->use_stable_bandwidth_estimate_ ? this->bandwidth_estimation_->GetEstimatedLinkCapacity()
		                                            : this->last_loss_based_target_rate_;
	}

	// Builds a full snapshot from the last published values. Unlike MaybeTriggerOnNetworkChanged
	// it does not touch the pushback ratio, so it can be called at any time without affecting the
	// rate.
	NetworkControlUpdate GoogCcNetworkController::GetNetworkState(Timestamp atTime) const
	{
		NetworkControlUpdate update;
		TargetTransferRate target;

		target.at_time                           = atTime;
		target.target_rate                       = this->last_pushback_target_rate_;
		target.network_estimate.at_time          = atTime;
		target.network_estimate.bandwidth        = ReportedBandwidth();
		target.network_estimate.round_trip_time  = TimeDelta::Millis(this->last_estimated_rtt_ms_);
		target.network_estimate.bwe_period       = this->delay_based_bwe_->GetExpectedBwePeriod();
		// The loss fraction is stored in 1/255 steps: 51 becomes 0.2.
		target.network_estimate.loss_rate_ratio  = this->last_estimated_fraction_loss_ / 255.0f;
		update.target_rate                       = target;
		update.pacer_config                      = GetPacingRates(atTime);
		update.congestion_window                 = this->current_data_window_;

		return update;
	}

	// Publishes only on a change; otherwise the update is left as it came in. A call is not free
	// of effects even then, because UpdateTargetBitrate moves the pushback ratio, so adding or
	// removing calls changes how fast the rate backs off and recovers.
	void GoogCcNetworkController::MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update, Timestamp atTime)
	{
		int32_t estimatedBitrateBps{ 0 };
		uint8_t fractionLoss{ 0u };
		int64_t rttMs{ 0 };

		this->bandwidth_estimation_->CurrentEstimate(&estimatedBitrateBps, &fractionLoss, &rttMs);

		DataRate targetRate = DataRate::BitsPerSec(estimatedBitrateBps);

		if (this->congestion_window_pushback_controller_)
		{
			// A negative estimate would turn into a huge value in the unsigned cast, hence the
			// lower limit of zero.
			const int64_t pushbackRate = this->congestion_window_pushback_controller_->UpdateTargetBitrate(
			  static_cast<uint32_t>(std::max(estimatedBitrateBps, 0)));

			// Pushback may not go below the estimator's minimum: with a minimum of 50 kbps and a
			// pushback rate of 30 kbps the target is 50 kbps.
			targetRate = DataRate::BitsPerSec(
			  std::max<int64_t>(this->bandwidth_estimation_->GetMinBitrate(), pushbackRate));
		}

		// The target is compared separately, because pushback can change it while the estimate,
		// loss and RTT stay the same.
		if (
		  estimatedBitrateBps != this->last_estimated_bitrate_bps_ ||
		  fractionLoss != this->last_estimated_fraction_loss_ || rttMs != this->last_estimated_rtt_ms_ ||
		  targetRate != this->last_pushback_target_rate_)
		{
			this->last_pushback_target_rate_    = targetRate;
			this->last_estimated_bitrate_bps_   = estimatedBitrateBps;
			this->last_estimated_fraction_loss_ = fractionLoss;
			this->last_estimated_rtt_ms_        = rttMs;

			// ALR detection gets the estimate before pushback, not the reduced target.
			this->alr_detector_->SetEstimatedBitrate(estimatedBitrateBps);

			// Must be set before ReportedBandwidth, SetEstimatedBitrate and GetPacingRates below,
			// which all read it.
			this->last_loss_based_target_rate_ = DataRate::BitsPerSec(estimatedBitrateBps);

			TargetTransferRate targetRateMsg;

			targetRateMsg.at_time                          = atTime;
			targetRateMsg.target_rate                      = targetRate;
			targetRateMsg.network_estimate.at_time         = atTime;
			targetRateMsg.network_estimate.bandwidth       = ReportedBandwidth();
			targetRateMsg.network_estimate.round_trip_time = TimeDelta::Millis(rttMs);
			targetRateMsg.network_estimate.bwe_period      = this->delay_based_bwe_->GetExpectedBwePeriod();
			targetRateMsg.network_estimate.loss_rate_ratio = fractionLoss / 255.0f;
			update->target_rate                            = targetRateMsg;

			auto probes = this->probe_controller_->SetEstimatedBitrate(
			  this->last_loss_based_target_rate_.bps(), Ms(atTime));

			// Appended, since the caller may already have stored probes of its own in the update.
			update->probe_cluster_configs.insert(update->probe_cluster_configs.end(), probes.begin(), probes.end());
			update->pacer_config = GetPacingRates(atTime);
		}
	}

	// With 300 kbps allocated, a target of 200 kbps and a factor of 2.5, pacing runs at 750 kbps,
	// which over the one-second window is 93750 bytes.
	PacerConfig GoogCcNetworkController::GetPacingRates(Timestamp atTime) const
	{
		// Pacing follows the loss-based target before pushback; padding the
		// target after it.
		const DataRate pacingRate =
		  std::max(this->min_total_allocated_bitrate_, this->last_loss_based_target_rate_) * this->pacing_factor_;
		// Padding has no factor and cannot exceed the target, so it does not work against a
		// pushback in progress.
		const DataRate paddingRate = std::min(this->max_padding_rate_, this->last_pushback_target_rate_);
		PacerConfig msg;

		msg.at_time     = atTime;
		msg.time_window = TimeDelta::Seconds(1);
		msg.data_window = pacingRate * msg.time_window;
		msg.pad_window  = paddingRate * msg.time_window;

		return msg;
	}

	// Sets the predictor factory alone; the rest of the configuration keeps its defaults.
	GoogCcNetworkControllerFactory::GoogCcNetworkControllerFactory(
	  NetworkStatePredictorFactoryInterface* networkStatePredictorFactory)
	{
		this->factory_config_.network_state_predictor_factory = networkStatePredictorFactory;
	}

	GoogCcNetworkControllerFactory::GoogCcNetworkControllerFactory(GoogCcFactoryConfig config)
	  : factory_config_(std::move(config))
	{
	}

	std::unique_ptr<NetworkControllerInterface> GoogCcNetworkControllerFactory::Create(NetworkControllerConfig config)
	{
		GoogCcConfig googccConfig;

		// Both factories are optional. Without an estimator factory the controller's
		// network_estimator_ stays null, and the controller checks for that before each use.
		if (this->factory_config_.network_state_estimator_factory)
		{
			googccConfig.network_state_estimator =
			  this->factory_config_.network_state_estimator_factory->Create(config.key_value_config);
		}
		if (this->factory_config_.network_state_predictor_factory)
		{
			googccConfig.network_state_predictor =
			  this->factory_config_.network_state_predictor_factory->CreateNetworkStatePredictor();
		}

		googccConfig.feedback_only = this->factory_config_.feedback_only;

		// googccConfig is moved because it hands ownership of the estimator and the predictor to
		// the controller.
		return std::make_unique<GoogCcNetworkController>(config, std::move(googccConfig));
	}

	TimeDelta GoogCcNetworkControllerFactory::GetProcessInterval() const
	{
		// Nothing here runs a timer; the caller has to invoke OnProcessInterval itself.
		return DefaultProcessInterval;
	}
} // namespace webrtc
