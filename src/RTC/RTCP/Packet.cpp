#define SV_CLASS "RTC::RTCP::Packet"

#include "RTC/RTCP/Packet.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/Bye.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/Sdes.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XR.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace RTCP
	{
		thread_local uint8_t SerializationBuffer[SerializationBufferSize];

		namespace
		{
			// Version 2 in the top bits of byte 0 and a type byte in 192..223.
			bool HasRtcpHeader(const uint8_t* data, size_t len)
			{
				return len >= Packet::CommonHeaderSize && (data[0] >> 6) == 2 && data[1] >= 192 &&
				       data[1] <= 223;
			}

			// One packet of a compound datagram, of `packetLen` bytes; a sender
			// report with report blocks brings them as a receiver report chained
			// behind it. Null when it does not parse or its type is not handled.
			Packet* ParseOne(const uint8_t* data, size_t packetLen)
			{
				switch (static_cast<Type>(data[1]))
				{
					case Type::SR:
					{
						auto* srPacket = SenderReportPacket::Parse(data, packetLen);

						// Report blocks behind the sender information.
						if (srPacket && (data[0] & 0x1F) != 0)
						{
							auto* rrPacket = ReceiverReportPacket::Parse(data, packetLen, srPacket->GetSize());

							if (rrPacket)
							{
								srPacket->SetNext(rrPacket);
							}
						}

						return srPacket;
					}

					case Type::RR:
					{
						return ReceiverReportPacket::Parse(data, packetLen);
					}

					case Type::SDES:
					{
						return SdesPacket::Parse(data, packetLen);
					}

					case Type::BYE:
					{
						return ByePacket::Parse(data, packetLen);
					}

					case Type::APP:
					{
						// Not supported.
						return nullptr;
					}

					case Type::RTPFB:
					{
						return FeedbackRtpPacket::Parse(data, packetLen);
					}

					case Type::PSFB:
					{
						return FeedbackPsPacket::Parse(data, packetLen);
					}

					case Type::XR:
					{
						return ExtendedReportPacket::Parse(data, packetLen);
					}

					default:
					{
						SV_WARN_TAG(rtcp, "unknown RTCP packet type [packetType:%u]", data[1]);

						return nullptr;
					}
				}
			}

			// Names the packet that did not parse, with its feedback message type.
			void WarnParseError(const uint8_t* data)
			{
				const auto type = static_cast<Type>(data[1]);
				std::string name{ Packet::TypeToString(type) };

				if (type == Type::PSFB)
				{
					name.append(" ").append(FeedbackPsPacket::MessageTypeToString(
					  static_cast<FeedbackPs::MessageType>(data[0] & 0x1F)));
				}
				else if (type == Type::RTPFB)
				{
					name.append(" ").append(FeedbackRtpPacket::MessageTypeToString(
					  static_cast<FeedbackRtp::MessageType>(data[0] & 0x1F)));
				}

				SV_WARN_TAG(rtcp, "error parsing %s packet", name.c_str());
			}
		} // namespace

		bool Packet::IsRtcp(const uint8_t* data, size_t len)
		{
			return HasRtcpHeader(data, len);
		}

		Packet* Packet::Parse(const uint8_t* data, size_t len)
		{
			Packet* first{ nullptr };
			Packet* last{ nullptr };

			while (len > 0)
			{
				if (!HasRtcpHeader(data, len))
				{
					SV_WARN_TAG(rtcp, "data is not a RTCP packet");

					return first;
				}

				const size_t packetLen = (size_t{ Utils::Byte::Get2Bytes(data, 2) } + 1u) * 4u;

				if (packetLen > len)
				{
					SV_WARN_TAG(
					  rtcp, "packet length exceeds remaining data [len:%zu, packet len:%zu]", len, packetLen);

					return first;
				}

				Packet* current = ParseOne(data, packetLen);

				if (!current)
				{
					WarnParseError(data);

					return first;
				}

				if (!first)
				{
					first = current;
				}
				else
				{
					last->SetNext(current);
				}

				// A sender report may bring its report blocks chained behind it.
				last = current->GetNext() ? current->GetNext() : current;

				data += packetLen;
				len -= packetLen;
			}

			return first;
		}

		const std::string& Packet::TypeToString(Type type)
		{
			static const std::string Names[]{ "SR", "RR", "SDES", "BYE", "APP", "RTPFB", "PSFB", "XR" };
			static const std::string Unknown{ "UNKNOWN" };

			const auto value = static_cast<uint8_t>(type);

			if (value >= static_cast<uint8_t>(Type::SR) && value <= static_cast<uint8_t>(Type::XR))
			{
				return Names[value - static_cast<uint8_t>(Type::SR)];
			}

			return Unknown;
		}

		size_t Packet::Serialize(uint8_t* buffer)
		{
			this->header = reinterpret_cast<CommonHeader*>(buffer);

			const size_t size = GetSize();

			// Version 2, no padding, and the count.
			buffer[0] = static_cast<uint8_t>(0x80 | (GetCount() & 0x1F));
			buffer[1] = static_cast<uint8_t>(GetType());
			Utils::Byte::Set2Bytes(buffer, 2, static_cast<uint16_t>((size / 4u) - 1u));

			return CommonHeaderSize;
		}

		void Packet::SetCountAndLength(uint8_t* commonHeader, uint8_t count, size_t size)
		{
			commonHeader[0] = static_cast<uint8_t>((commonHeader[0] & 0xE0) | (count & 0x1F));
			Utils::Byte::Set2Bytes(commonHeader, 2, static_cast<uint16_t>((size / 4u) - 1u));
		}
	} // namespace RTCP
} // namespace RTC
