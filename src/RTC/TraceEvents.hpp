#ifndef SV_RTC_TRACE_EVENTS_HPP
#define SV_RTC_TRACE_EVENTS_HPP

#include "FBS/common_generated.h"
#include "FBS/consumer_generated.h"
#include "FBS/notification_generated.h"
#include "FBS/producer_generated.h"
#include "RTC/RTP/Packet.hpp"
#include "SharedInterface.hpp"
#include <cstdint>
#include <string>

// Building and emitting the trace events that producers and consumers share
// (rtp, keyframe, pli, fir, nack). Both sides describe them with tables of the
// same shape, each side in its own schema namespace; a schema struct below
// names one side's tables and notification so the same code builds either.
// Which events are enabled, and in which direction each one travels, stays
// with the producer or consumer.
namespace RTC::TraceEvents
{
	struct ProducerSchema
	{
		using TraceNotification = FBS::Producer::TraceNotification;
		using TraceEventType    = FBS::Producer::TraceEventType;
		using TraceInfo         = FBS::Producer::TraceInfo;
		using KeyFrameTraceInfo = FBS::Producer::KeyFrameTraceInfo;
		using RtpTraceInfo      = FBS::Producer::RtpTraceInfo;
		using PliTraceInfo      = FBS::Producer::PliTraceInfo;
		using FirTraceInfo      = FBS::Producer::FirTraceInfo;

		static constexpr FBS::Notification::Event Event{ FBS::Notification::Event::PRODUCER_TRACE };
		static constexpr FBS::Notification::Body Body{
			FBS::Notification::Body::Producer_TraceNotification
		};
	};

	struct ConsumerSchema
	{
		using TraceNotification = FBS::Consumer::TraceNotification;
		using TraceEventType    = FBS::Consumer::TraceEventType;
		using TraceInfo         = FBS::Consumer::TraceInfo;
		using KeyFrameTraceInfo = FBS::Consumer::KeyFrameTraceInfo;
		using RtpTraceInfo      = FBS::Consumer::RtpTraceInfo;
		using PliTraceInfo      = FBS::Consumer::PliTraceInfo;
		using FirTraceInfo      = FBS::Consumer::FirTraceInfo;

		static constexpr FBS::Notification::Event Event{ FBS::Notification::Event::CONSUMER_TRACE };
		static constexpr FBS::Notification::Body Body{
			FBS::Notification::Body::Consumer_TraceNotification
		};
	};

	template<typename Schema>
	void Emit(
	  SharedInterface* shared,
	  const std::string& id,
	  flatbuffers::Offset<typename Schema::TraceNotification>& notification)
	{
		shared->GetChannelNotifier()->Emit(id, Schema::Event, Schema::Body, notification);
	}

	// A packet traces as a keyframe event when keyframe traces are enabled and
	// it holds a key frame, otherwise as an rtp event when those are enabled.
	template<typename Schema>
	void EmitRtpOrKeyFrame(
	  SharedInterface* shared,
	  const std::string& id,
	  FBS::Common::TraceDirection direction,
	  bool keyFrameEnabled,
	  bool rtpEnabled,
	  const RTC::RTP::Packet* packet,
	  bool isRtx)
	{
		auto& builder = shared->GetChannelNotifier()->GetBufferBuilder();

		if (keyFrameEnabled && packet->IsKeyFrame())
		{
			auto rtpPacketDump = packet->FillBuffer(builder);
			auto traceInfo     = Schema::KeyFrameTraceInfo::Traits::Create(builder, rtpPacketDump, isRtx);
			auto notification  = Schema::TraceNotification::Traits::Create(
			  builder,
			  Schema::TraceEventType::KEYFRAME,
			  shared->GetTimeMs(),
			  direction,
			  Schema::TraceInfo::KeyFrameTraceInfo,
			  traceInfo.Union());

			Emit<Schema>(shared, id, notification);
		}
		else if (rtpEnabled)
		{
			auto rtpPacketDump = packet->FillBuffer(builder);
			auto traceInfo     = Schema::RtpTraceInfo::Traits::Create(builder, rtpPacketDump, isRtx);
			auto notification  = Schema::TraceNotification::Traits::Create(
			  builder,
			  Schema::TraceEventType::RTP,
			  shared->GetTimeMs(),
			  direction,
			  Schema::TraceInfo::RtpTraceInfo,
			  traceInfo.Union());

			Emit<Schema>(shared, id, notification);
		}
	}

	template<typename Schema>
	void EmitPli(
	  SharedInterface* shared, const std::string& id, FBS::Common::TraceDirection direction, uint32_t ssrc)
	{
		auto& builder     = shared->GetChannelNotifier()->GetBufferBuilder();
		auto traceInfo    = Schema::PliTraceInfo::Traits::Create(builder, ssrc);
		auto notification = Schema::TraceNotification::Traits::Create(
		  builder,
		  Schema::TraceEventType::PLI,
		  shared->GetTimeMs(),
		  direction,
		  Schema::TraceInfo::PliTraceInfo,
		  traceInfo.Union());

		Emit<Schema>(shared, id, notification);
	}

	template<typename Schema>
	void EmitFir(
	  SharedInterface* shared, const std::string& id, FBS::Common::TraceDirection direction, uint32_t ssrc)
	{
		auto& builder     = shared->GetChannelNotifier()->GetBufferBuilder();
		auto traceInfo    = Schema::FirTraceInfo::Traits::Create(builder, ssrc);
		auto notification = Schema::TraceNotification::Traits::Create(
		  builder,
		  Schema::TraceEventType::FIR,
		  shared->GetTimeMs(),
		  direction,
		  Schema::TraceInfo::FirTraceInfo,
		  traceInfo.Union());

		Emit<Schema>(shared, id, notification);
	}

	// NACK events carry no info.
	template<typename Schema>
	void EmitNack(SharedInterface* shared, const std::string& id, FBS::Common::TraceDirection direction)
	{
		auto& builder     = shared->GetChannelNotifier()->GetBufferBuilder();
		auto notification = Schema::TraceNotification::Traits::Create(
		  builder,
		  Schema::TraceEventType::NACK,
		  shared->GetTimeMs(),
		  direction,
		  Schema::TraceInfo::NONE,
		  /*info*/ 0);

		Emit<Schema>(shared, id, notification);
	}
} // namespace RTC::TraceEvents

#endif
