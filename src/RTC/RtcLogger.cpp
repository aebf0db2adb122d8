// Prints a packet record as a single line of key and value pairs and then readies it for reuse.
// Callers fill the public fields first and finish with Sent() or Discarded(). Both set the
// outcome, call Log() and then Clear(), in that order, because Clear() empties fields that Log()
// prints. The receiving side's fields survive Clear(), so they need not be filled again for the
// next outcome of the same packet.
#define SV_CLASS "RTC::RtcLogger"

#include "RTC/RtcLogger.hpp"
#include <iostream>
#include <sstream>

namespace RTC
{
	namespace RtcLogger
	{
		/* Class variables. */

		// clang-format off
		const Utils::DenseHashMap<RtpPacket::DiscardReason, std::string> RtpPacket::DiscardReason2String =
		{
			{ RtpPacket::DiscardReason::None,                               "None"                               },
			{ RtpPacket::DiscardReason::ProducerNotFound,                   "ProducerNotFound"                   },
			{ RtpPacket::DiscardReason::RecvRtpStreamNotFound,              "RecvRtpStreamNotFound"              },
			{ RtpPacket::DiscardReason::RecvRtpStreamDiscarded,             "RecvRtpStreamDiscarded"             },
			{ RtpPacket::DiscardReason::RecvRtpRtxStreamDiscarded,          "RecvRtpRtxStreamDiscarded"          },
			{ RtpPacket::DiscardReason::ConsumerInactive,                   "ConsumerInactive"                   },
			{ RtpPacket::DiscardReason::InvalidTargetLayer,                 "InvalidTargetLayer"                 },
			{ RtpPacket::DiscardReason::UnsupportedPayloadType,             "UnsupportedPayloadType"             },
			{ RtpPacket::DiscardReason::NotAKeyframe,                       "NotAKeyframe"                       },
			{ RtpPacket::DiscardReason::EmptyPayload,                       "EmptyPayload"                       },
			{ RtpPacket::DiscardReason::SpatialLayerMismatch,               "SpatialLayerMismatch"               },
			{ RtpPacket::DiscardReason::PacketPreviousToSpatialLayerSwitch, "PacketPreviousToSpatialLayerSwitch" },
			{ RtpPacket::DiscardReason::DroppedByCodec,                     "DroppedByCodec"                     },
			{ RtpPacket::DiscardReason::TooHighTimestampExtraNeeded,        "TooHighTimestampExtraNeeded"        },
			{ RtpPacket::DiscardReason::SendRtpStreamDiscarded,             "SendRtpStreamDiscarded"             }
		};
		// clang-format on

		/* Instance methods. */

		void RtpPacket::Log() const
		{
			std::ostringstream line;

			// The timestamp is written unconditionally, so everything after it can start with a
			// comma.
			line << "{\"timestamp\": " << this->timestamp;

			// Ids never filled in are left out of the line: a routerId of "r1" adds `, "routerId":
			// "r1"`, an empty one adds nothing.
			const auto addId = [&line](const char* key, const std::string& value)
			{
				if (!value.empty())
				{
					line << ", \"" << key << "\": \"" << value << "\"";
				}
			};

			addId("recvTransportId", this->recvTransportId);
			addId("sendTransportId", this->sendTransportId);
			addId("routerId", this->routerId);
			addId("producerId", this->producerId);
			addId("consumerId", this->consumerId);

			// Promoted so that the 16-bit numbers print as numbers.
			line << ", \"recvRtpTimestamp\": " << this->recvRtpTimestamp;
			line << ", \"sendRtpTimestamp\": " << this->sendRtpTimestamp;
			line << ", \"recvSeqNumber\": " << static_cast<uint32_t>(this->recvSeqNumber);
			line << ", \"sendSeqNumber\": " << static_cast<uint32_t>(this->sendSeqNumber);
			// Spelt out, since a stream prints a bool as 1 or 0 by default.
			line << ", \"discarded\": " << (this->discarded ? "true" : "false");

			// A value outside the table (only reachable through a cast) prints
			// as such instead of failing the lookup.
			const auto it = DiscardReason2String.find(this->discardReason);

			line << ", \"discardReason\": '"
			     << (it != DiscardReason2String.end() ? it->second.c_str() : "Unknown") << "'}";

			// std::endl also flushes, so the line leaves the stream's buffer at once.
			std::cout << line.str() << std::endl;
		}

		// Leaves discardReason as it is, which is None on a fresh or cleared record.
		void RtpPacket::Sent()
		{
			this->discarded = false;

			Log();
			Clear();
		}

		// The parameter hides the field of the same name, hence the explicit this-> in the
		// assignment.
		void RtpPacket::Discarded(DiscardReason discardReason)
		{
			this->discardReason = discardReason;
			this->discarded     = true;

			Log();
			Clear();
		}

		void RtpPacket::Clear()
		{
			// Resets the outcome and part of the ids; recvTransportId, recvRtpTimestamp and
			// recvSeqNumber are among the values that stay.
			this->sendTransportId.clear();
			this->routerId.clear();
			this->producerId.clear();
			this->sendSeqNumber = 0u;
			this->discarded     = false;
			this->discardReason = DiscardReason::None;
		}
	} // namespace RtcLogger
} // namespace RTC
