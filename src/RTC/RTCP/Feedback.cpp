// Reads and writes the part that RTCP feedback messages share: the sender and media SSRCs behind
// the common header, and the message type in the low five bits of the first byte. Each family has
// its own Parse(), which checks the shared length and hands the buffer to the message class for
// that type. The other instance methods are common template code working through feedbackHeader,
// which points either into the parsed buffer or at the object's own raw bytes.
#define SV_CLASS "RTC::RTCP::Feedback"

#include "RTC/RTCP/Feedback.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsLei.hpp"
#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "RTC/RTCP/FeedbackPsRpsi.hpp"
#include "RTC/RTCP/FeedbackPsSli.hpp"
#include "RTC/RTCP/FeedbackPsTst.hpp"
#include "RTC/RTCP/FeedbackPsVbcm.hpp"
#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/FeedbackRtpSrReq.hpp"
#include "RTC/RTCP/FeedbackRtpTllei.hpp"
#include "RTC/RTCP/FeedbackRtpTmmb.hpp"
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* Class methods. */

		template<>
		Packet* FeedbackPacket<FeedbackPs>::Parse(const uint8_t* data, size_t len)
		{
			// At least 12 bytes: 4 of common header and 8 for the two SSRCs. This also covers the
			// read of data[0] below; whatever follows the SSRCs is not checked here.
			if (len < CommonHeaderSize + HeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			// The mask drops the version and padding bits: 0x81 gives 1 (PLI) and 0x8F gives 15
			// (AFB).
			const auto messageType = static_cast<FeedbackPs::MessageType>(data[0] & 0x1F);

			switch (messageType)
			{
				case FeedbackPs::MessageType::PLI:
				{
					return FeedbackPsPliPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::SLI:
				{
					return FeedbackPsSliPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::RPSI:
				{
					return FeedbackPsRpsiPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::FIR:
				{
					return FeedbackPsFirPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::TSTR:
				{
					return FeedbackPsTstrPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::TSTN:
				{
					return FeedbackPsTstnPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::VBCM:
				{
					return FeedbackPsVbcmPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::PSLEI:
				{
					return FeedbackPsLeiPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::AFB:
				{
					return FeedbackPsAfbPacket::Parse(data, len);
				}

				case FeedbackPs::MessageType::ROI:
				case FeedbackPs::MessageType::EXT:
				{
					// Known but not handled.
					return nullptr;
				}

				// The cast accepts numbers that have no enumerator, such as 10, and they end up
				// here.
				default:
				{
					SV_WARN_TAG(
					  rtcp,
					  "unknown RTCP PS feedback message type [packetType:%u]",
					  static_cast<uint8_t>(messageType));

					return nullptr;
				}
			}
		}

		// Takes the same steps as the payload-specific family, but the numbers have their own
		// meaning: 15 is TCC here and AFB there. The caller therefore has to pick the family by
		// packet type before calling Parse().
		template<>
		Packet* FeedbackPacket<FeedbackRtp>::Parse(const uint8_t* data, size_t len)
		{
			if (len < CommonHeaderSize + HeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			const auto messageType = static_cast<FeedbackRtp::MessageType>(data[0] & 0x1F);

			switch (messageType)
			{
				case FeedbackRtp::MessageType::NACK:
				{
					return FeedbackRtpNackPacket::Parse(data, len);
				}

				case FeedbackRtp::MessageType::TMMBR:
				{
					return FeedbackRtpTmmbrPacket::Parse(data, len);
				}

				case FeedbackRtp::MessageType::TMMBN:
				{
					return FeedbackRtpTmmbnPacket::Parse(data, len);
				}

				case FeedbackRtp::MessageType::SR_REQ:
				{
					return FeedbackRtpSrReqPacket::Parse(data, len);
				}

				case FeedbackRtp::MessageType::TLLEI:
				{
					return FeedbackRtpTlleiPacket::Parse(data, len);
				}

				case FeedbackRtp::MessageType::ECN:
				{
					return FeedbackRtpEcnPacket::Parse(data, len);
				}

				case FeedbackRtp::MessageType::TCC:
				{
					return FeedbackRtpTransportPacket::Parse(data, len);
				}

				case FeedbackRtp::MessageType::RAMS:
				case FeedbackRtp::MessageType::PS:
				case FeedbackRtp::MessageType::EXT:
				{
					// Known but not handled.
					return nullptr;
				}

				// Reached for 0, 2 and the other numbers without an enumerator in this family.
				default:
				{
					SV_WARN_TAG(
					  rtcp,
					  "unknown RTCP RTP feedback message type [packetType:%u]",
					  static_cast<uint8_t>(messageType));

					return nullptr;
				}
			}
		}

		template<>
		const std::string& FeedbackPacket<FeedbackPs>::MessageTypeToString(FeedbackPs::MessageType type)
		{
			// Static because callers get a reference, which has to stay valid after the return.
			// The strings are built once, on the first call.
			static const std::string Pli{ "PLI" }, Sli{ "SLI" }, Rpsi{ "RPSI" }, Fir{ "FIR" },
			  Tstr{ "TSTR" }, Tstn{ "TSTN" }, Vbcm{ "VBCM" }, Pslei{ "PSLEI" }, Roi{ "ROI" }, Afb{ "AFB" },
			  Ext{ "EXT" }, Unknown{ "UNKNOWN" };

			switch (type)
			{
				case FeedbackPs::MessageType::PLI:
					return Pli;
				case FeedbackPs::MessageType::SLI:
					return Sli;
				case FeedbackPs::MessageType::RPSI:
					return Rpsi;
				case FeedbackPs::MessageType::FIR:
					return Fir;
				case FeedbackPs::MessageType::TSTR:
					return Tstr;
				case FeedbackPs::MessageType::TSTN:
					return Tstn;
				case FeedbackPs::MessageType::VBCM:
					return Vbcm;
				case FeedbackPs::MessageType::PSLEI:
					return Pslei;
				case FeedbackPs::MessageType::ROI:
					return Roi;
				case FeedbackPs::MessageType::AFB:
					return Afb;
				case FeedbackPs::MessageType::EXT:
					return Ext;
				// A MessageType can hold a number that has no enumerator, so it still needs a
				// printable name.
				default:
					return Unknown;
			}
		}

		template<>
		const std::string& FeedbackPacket<FeedbackRtp>::MessageTypeToString(FeedbackRtp::MessageType type)
		{
			// A new message type needs a string here and a case below, or it prints as UNKNOWN.
			static const std::string Nack{ "NACK" }, Tmmbr{ "TMMBR" }, Tmmbn{ "TMMBN" }, SrReq{ "SR_REQ" },
			  Rams{ "RAMS" }, Tllei{ "TLLEI" }, Ecn{ "ECN" }, Ps{ "PS" }, Tcc{ "TCC" }, Ext{ "EXT" },
			  Unknown{ "UNKNOWN" };

			switch (type)
			{
				case FeedbackRtp::MessageType::NACK:
					return Nack;
				case FeedbackRtp::MessageType::TMMBR:
					return Tmmbr;
				case FeedbackRtp::MessageType::TMMBN:
					return Tmmbn;
				case FeedbackRtp::MessageType::SR_REQ:
					return SrReq;
				case FeedbackRtp::MessageType::RAMS:
					return Rams;
				case FeedbackRtp::MessageType::TLLEI:
					return Tllei;
				case FeedbackRtp::MessageType::ECN:
					return Ecn;
				case FeedbackRtp::MessageType::PS:
					return Ps;
				case FeedbackRtp::MessageType::TCC:
					return Tcc;
				case FeedbackRtp::MessageType::EXT:
					return Ext;
				default:
					return Unknown;
			}
		}

		/* Instance methods. */

		template<typename T>
		FeedbackPacket<T>::FeedbackPacket(CommonHeader* commonHeader)
		  : Packet(commonHeader),
		    feedbackHeader(reinterpret_cast<uint8_t*>(commonHeader) + CommonHeaderSize),
		    messageType(static_cast<MessageType>(reinterpret_cast<uint8_t*>(commonHeader)[0] & 0x1F))
		{
		}

		// Builds a packet that needs no outside buffer. Only the address of raw is taken in the
		// initializer list, because raw is declared after feedbackHeader and is zeroed later; the
		// SSRCs must therefore be written in the body, once that has happened.
		template<typename T>
		FeedbackPacket<T>::FeedbackPacket(MessageType messageType, uint32_t senderSsrc, uint32_t mediaSsrc)
		  : Packet(rtcpType), feedbackHeader(this->raw), messageType(messageType)
		{
			Utils::Byte::Set4Bytes(this->raw, 0, senderSsrc);
			Utils::Byte::Set4Bytes(this->raw, 4, mediaSsrc);
		}

		template<typename T>
		uint32_t FeedbackPacket<T>::GetSenderSsrc() const
		{
			return Utils::Byte::Get4Bytes(this->feedbackHeader, 0);
		}

		// On a parsed packet this changes the caller's buffer, as feedbackHeader points into it;
		// on a built one it changes raw.
		template<typename T>
		void FeedbackPacket<T>::SetSenderSsrc(uint32_t ssrc)
		{
			Utils::Byte::Set4Bytes(this->feedbackHeader, 0, ssrc);
		}

		template<typename T>
		uint32_t FeedbackPacket<T>::GetMediaSsrc() const
		{
			// The media SSRC sits right behind the 4 bytes of the sender SSRC.
			return Utils::Byte::Get4Bytes(this->feedbackHeader, 4);
		}

		template<typename T>
		void FeedbackPacket<T>::SetMediaSsrc(uint32_t ssrc)
		{
			Utils::Byte::Set4Bytes(this->feedbackHeader, 4, ssrc);
		}

		template<typename T>
		void FeedbackPacket<T>::Dump(int indentation) const
		{
			SV_DUMP("%*s  sender ssrc: %u", indentation * 2, "", GetSenderSsrc());
			SV_DUMP("%*s  media ssrc: %u", indentation * 2, "", GetMediaSsrc());
			// GetSize() is virtual, so a message class that overrides it has its full size
			// printed, not just the 12 bytes of this base.
			SV_DUMP("%*s  size: %zu", indentation * 2, "", this->GetSize());
		}

		template<typename T>
		size_t FeedbackPacket<T>::Serialize(uint8_t* buffer)
		{
			const size_t offset = Packet::Serialize(buffer);

			// Both SSRCs are held in wire order already, so they are copied without conversion,
			// whether they were parsed or built.
			std::memcpy(buffer + offset, this->feedbackHeader, HeaderSize);

			// The offset just past the SSRCs, where a derived class can go on writing its own
			// data.
			return offset + HeaderSize;
		}

		// The template members are defined in this source file, and the header declares both
		// instantiations extern, so other sources link against the code generated here. Without
		// these lines those references would stay unresolved. Another family would need its own
		// line, along with its own Parse() and MessageTypeToString().
		template class FeedbackPacket<FeedbackPs>;
		template class FeedbackPacket<FeedbackRtp>;
	} // namespace RTCP
} // namespace RTC
