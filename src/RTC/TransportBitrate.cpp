// Ties a transport's producers and consumers to bandwidth estimation. A producer, or a video
// consumer, whose header extensions and codec feedback allow it brings the receiving-side server
// or the sending-side client into being, and later arrivals reuse that object and its estimation
// type. Once the client exists, its new estimates and the consumers' requests run the same two
// steps: share out the available bitrate, then add up what the consumers want and hand the sum
// back to the client. Both steps assert that the client exists.
#define SV_CLASS "RTC::Transport"

#include "RTC/Transport.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace
	{
		// The estimation a producer or consumer negotiated, if any: transport-cc
		// (its extension and a codec with that feedback) before REMB (the
		// abs-send-time extension and a codec with "goog-remb").
		std::optional<RTC::BweType> ChooseBweType(
		  const RTC::RTP::HeaderExtensionIds& ids,
		  const std::vector<RTC::RtpCodecParameters>& codecs,
		  const char* className)
		{
			// One codec with the feedback type is enough, and an empty codec list gives false.
			const auto hasFeedback = [&codecs](const char* type)
			{
				for (const auto& codec : codecs)
				{
					for (const auto& feedback : codec.rtcpFeedback)
					{
						if (feedback.type == type)
						{
							return true;
						}
					}
				}

				return false;
			};

			// An id of 0 counts as not negotiated. The extension without matching feedback falls
			// through to REMB: ids 5 (transport-wide) and 4 (abs-send-time) with codecs offering
			// just "goog-remb" give REMB.
			if (ids.transportWideCc01 != 0u && hasFeedback("transport-cc"))
			{
				SV_DEBUG_TAG(bwe, "enabling %s with transport-cc", className);

				return RTC::BweType::TRANSPORT_CC;
			}

			if (ids.absSendTime != 0u && hasFeedback("goog-remb"))
			{
				SV_DEBUG_TAG(bwe, "enabling %s with REMB", className);

				return RTC::BweType::REMB;
			}

			return std::nullopt;
		}
	} // namespace

	/* Congestion control. */

	void Transport::MayCreateTccServer(const RTC::Producer* producer)
	{
		// The first producer with a usable estimation settles the type for the transport; later
		// ones leave the server as it is. Unlike the client below, audio producers count too.
		if (this->tccServer)
		{
			return;
		}

		const auto bweType = ChooseBweType(
		  producer->GetRtpHeaderExtensionIds(),
		  producer->GetRtpParameters().codecs,
		  "TransportCongestionControlServer");

		if (!bweType.has_value())
		{
			return;
		}

		this->tccServer = std::make_shared<RTC::TransportCongestionControlServer>(
		  this, this->shared, bweType.value(), MaxRtcpPacketLength);

		if (this->maxIncomingBitrate != 0u)
		{
			this->tccServer->SetMaxIncomingBitrate(this->maxIncomingBitrate);
		}

		// A server created on an already connected transport has to be told so here.
		if (IsConnected())
		{
			this->tccServer->TransportConnected();
		}
	}

	void Transport::MayCreateTccClient(RTC::Consumer* consumer)
	{
		if (this->tccClient)
		{
			// With a client in place a consumer of either kind is put under its control, even one
			// that negotiated no estimation itself.
			consumer->SetExternallyManagedBitrate();

			return;
		}

		if (consumer->GetKind() != RTC::Media::Kind::VIDEO)
		{
			return;
		}

		const auto bweType = ChooseBweType(
		  consumer->GetRtpHeaderExtensionIds(),
		  consumer->GetRtpParameters().codecs,
		  "TransportCongestionControlClient");

		if (!bweType.has_value())
		{
			return;
		}

		// Consumers that came earlier, audio ones included, change over as well. The new consumer
		// is not marked separately, so it has to be in mapConsumers before this call.
		for (auto& [id, other] : this->mapConsumers)
		{
			other->SetExternallyManagedBitrate();
		}

		// The last three arguments are plain integers in the order initial, maximum, minimum;
		// swapping them would still compile.
		this->tccClient = std::make_shared<RTC::TransportCongestionControlClient>(
		  this,
		  this->shared,
		  bweType.value(),
		  this->initialAvailableOutgoingBitrate,
		  this->maxOutgoingBitrate,
		  this->minOutgoingBitrate);

		if (IsConnected())
		{
			this->tccClient->TransportConnected();
		}
	}

	/* Outgoing bitrate. */

	void Transport::DistributeAvailableOutgoingBitrate()
	{
		SV_ASSERT(this->tccClient, "no TransportCongestionClient");

		std::vector<RTC::Consumer*> consumers;

		consumers.reserve(this->mapConsumers.size());

		for (auto& [id, consumer] : this->mapConsumers)
		{
			consumers.push_back(consumer);
		}

		auto* tccClient = this->tccClient.get();

		DistributeBitrate(
		  consumers,
		  [tccClient]()
		  {
			  const uint32_t availableBitrate = tccClient->GetAvailableBitrate();

			  // Reading the bitrate for a distribution restarts the client's event interval, so a
			  // periodic event does not follow right behind it.
			  tccClient->RescheduleNextAvailableBitrateEvent();

			  return availableBitrate;
		  },
		  this->tccClient->GetBweType() == RTC::BweType::REMB);
	}

	void Transport::ComputeOutgoingDesiredBitrate(bool forceBitrate)
	{
		SV_ASSERT(this->tccClient, "no TransportCongestionClient");

		// Three consumers wanting 900000, 300000 and 0 give a desired bitrate of 1200000.
		uint32_t totalDesiredBitrate{ 0u };

		for (auto& [id, consumer] : this->mapConsumers)
		{
			totalDesiredBitrate += consumer->GetDesiredBitrate();
		}

		SV_DEBUG_TAG(bwe, "total desired bitrate: %u", totalDesiredBitrate);

		this->tccClient->SetDesiredBitrate(totalDesiredBitrate, forceBitrate);
	}

	void Transport::EmitTraceEventProbationType(RTC::RTP::Packet* /*packet*/) const
	{
		if (!this->traceEventTypes.probation)
		{
			return;
		}

		auto* notifier = this->shared->GetChannelNotifier();
		auto& builder  = notifier->GetBufferBuilder();

		auto notification = FBS::Transport::CreateTraceNotification(
		  builder,
		  FBS::Transport::TraceEventType::PROBATION,
		  this->shared->GetTimeMs(),
		  FBS::Common::TraceDirection::OUT);

		notifier->Emit(
		  this->id,
		  FBS::Notification::Event::TRANSPORT_TRACE,
		  FBS::Notification::Body::Transport_TraceNotification,
		  notification);
	}

	void Transport::EmitTraceEventBweType(RTC::TransportCongestionControlClient::Bitrates& bitrates) const
	{
		if (!this->traceEventTypes.bwe)
		{
			return;
		}

		auto* notifier = this->shared->GetChannelNotifier();
		auto& builder  = notifier->GetBufferBuilder();

		// FlatBuffers does not allow nested tables, so the info has to be complete before the
		// notification that refers to it is begun.
		auto info = FBS::Transport::CreateBweTraceInfo(
		  builder,
		  this->tccClient->GetBweType() == RTC::BweType::TRANSPORT_CC ? FBS::Transport::BweType::TRANSPORT_CC
		                                                              : FBS::Transport::BweType::REMB,
		  bitrates.desiredBitrate,
		  bitrates.effectiveDesiredBitrate,
		  bitrates.minBitrate,
		  bitrates.maxBitrate,
		  bitrates.startBitrate,
		  bitrates.maxPaddingBitrate,
		  bitrates.availableBitrate);

		auto notification = FBS::Transport::CreateTraceNotification(
		  builder,
		  FBS::Transport::TraceEventType::BWE,
		  this->shared->GetTimeMs(),
		  FBS::Common::TraceDirection::OUT,
		  FBS::Transport::TraceInfo::BweTraceInfo,
		  info.Union());

		notifier->Emit(
		  this->id,
		  FBS::Notification::Event::TRANSPORT_TRACE,
		  FBS::Notification::Body::Transport_TraceNotification,
		  notification);
	}

	/* RTC::TransportCongestionControlClient::Listener. */

	void Transport::OnTransportCongestionControlClientBitrates(
	  RTC::TransportCongestionControlClient* /*tccClient*/,
	  RTC::TransportCongestionControlClient::Bitrates& bitrates)
	{
		DistributeAvailableOutgoingBitrate();
		ComputeOutgoingDesiredBitrate(false);
		// Comes last because the reference is to the client's own figures: the trace then carries
		// the desired bitrates just computed.
		EmitTraceEventBweType(bitrates);
	}

	/* RTC::Consumer::Listener (bitrate changes). */

	void Transport::OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/)
	{
		DistributeAvailableOutgoingBitrate();
		ComputeOutgoingDesiredBitrate(false);
	}

	void Transport::OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/)
	{
		DistributeAvailableOutgoingBitrate();
		// Forced, so that the client's trend takes the new total through ForceUpdate instead of
		// its ordinary Update.
		ComputeOutgoingDesiredBitrate(true);
	}
} // namespace RTC
