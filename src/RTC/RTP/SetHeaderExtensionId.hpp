#ifndef SV_RTC_RTP_SET_HEADER_EXTENSION_ID_HPP
#define SV_RTC_RTP_SET_HEADER_EXTENSION_ID_HPP

#include "RTC/RTP/Packet.hpp"
#include "RTC/RtpDictionaries.hpp"
#include <cstdint>

namespace RTC::RTP
{
	// Records the negotiated id of a header-extension kind unless that kind
	// already has one: when several extensions of the same kind are
	// negotiated, the first wins. Kinds the packet does not understand are
	// ignored.
	inline void SetHeaderExtensionIdOnce(
	  HeaderExtensionIds& ids, RTC::RtpHeaderExtensionUri::Type type, uint8_t id)
	{
		uint8_t* slot{ nullptr };

		switch (type)
		{
			case RTC::RtpHeaderExtensionUri::Type::MID:
				slot = &ids.mid;
				break;
			case RTC::RtpHeaderExtensionUri::Type::RTP_STREAM_ID:
				slot = &ids.rid;
				break;
			case RTC::RtpHeaderExtensionUri::Type::REPAIRED_RTP_STREAM_ID:
				slot = &ids.rrid;
				break;
			case RTC::RtpHeaderExtensionUri::Type::ABS_SEND_TIME:
				slot = &ids.absSendTime;
				break;
			case RTC::RtpHeaderExtensionUri::Type::TRANSPORT_WIDE_CC_01:
				slot = &ids.transportWideCc01;
				break;
			case RTC::RtpHeaderExtensionUri::Type::SSRC_AUDIO_LEVEL:
				slot = &ids.ssrcAudioLevel;
				break;
			case RTC::RtpHeaderExtensionUri::Type::DEPENDENCY_DESCRIPTOR:
				slot = &ids.dependencyDescriptor;
				break;
			case RTC::RtpHeaderExtensionUri::Type::VIDEO_ORIENTATION:
				slot = &ids.videoOrientation;
				break;
			case RTC::RtpHeaderExtensionUri::Type::TIME_OFFSET:
				slot = &ids.toffset;
				break;
			case RTC::RtpHeaderExtensionUri::Type::ABS_CAPTURE_TIME:
				slot = &ids.absCaptureTime;
				break;
			case RTC::RtpHeaderExtensionUri::Type::PLAYOUT_DELAY:
				slot = &ids.playoutDelay;
				break;
			case RTC::RtpHeaderExtensionUri::Type::SOLVARIEN_PACKET_ID:
				slot = &ids.solvarienPacketId;
				break;
			default:
				break;
		}

		if (slot && *slot == 0u)
		{
			*slot = id;
		}
	}
} // namespace RTC::RTP

#endif
