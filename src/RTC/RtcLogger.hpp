#ifndef SV_RTC_RTC_LOGGER_HPP
#define SV_RTC_RTC_LOGGER_HPP

#include "Utils/DenseHashMap.hpp"
#include <cstdint>
#include <string>

namespace RTC
{
	namespace RtcLogger
	{
		// Diagnostic record of one RTP packet's way through the worker: where
		// it came in, where it went out and, when it was not sent, why. Sent()
		// and Discarded() print it as one line on standard output and reset the
		// per-hop fields, so that one record serves every consumer of a packet.
		class RtpPacket
		{
		public:
			enum class DiscardReason : uint8_t
			{
				None = 0,
				ProducerNotFound,
				RecvRtpStreamNotFound,
				RecvRtpStreamDiscarded,
				RecvRtpRtxStreamDiscarded,
				ConsumerInactive,
				InvalidTargetLayer,
				UnsupportedPayloadType,
				NotAKeyframe,
				EmptyPayload,
				SpatialLayerMismatch,
				PacketPreviousToSpatialLayerSwitch,
				DroppedByCodec,
				TooHighTimestampExtraNeeded,
				SendRtpStreamDiscarded
			};

			static const Utils::DenseHashMap<DiscardReason, std::string> DiscardReason2String;

		public:
			void Log() const;
			void Sent();
			void Discarded(DiscardReason discardReason);
			void Clear();

		public:
			uint64_t timestamp{ 0u };
			std::string recvTransportId;
			std::string sendTransportId;
			std::string routerId;
			std::string producerId;
			std::string consumerId;
			uint32_t recvRtpTimestamp{ 0u };
			uint32_t sendRtpTimestamp{ 0u };
			uint16_t recvSeqNumber{ 0u };
			uint16_t sendSeqNumber{ 0u };
			bool discarded{ false };
			DiscardReason discardReason{ DiscardReason::None };
		};
	} // namespace RtcLogger
} // namespace RTC

#endif
