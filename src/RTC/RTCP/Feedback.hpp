#ifndef SV_RTC_RTCP_FEEDBACK_HPP
#define SV_RTC_RTCP_FEEDBACK_HPP

#include "RTC/RTCP/Packet.hpp"
#include <string>
#include <type_traits>

namespace RTC
{
	namespace RTCP
	{
		// Payload-specific feedback family (packet type 206).
		class FeedbackPs
		{
		public:
			// Class label of the log lines of this family's packets.
			static constexpr const char* LogClass{ "RTC::RTCP::FeedbackPs" };

			enum class MessageType : uint8_t
			{
				PLI   = 1,
				SLI   = 2,
				RPSI  = 3,
				FIR   = 4,
				TSTR  = 5,
				TSTN  = 6,
				VBCM  = 7,
				PSLEI = 8,
				ROI   = 9,
				AFB   = 15,
				EXT   = 31
			};
		};

		// Transport-layer feedback family (packet type 205).
		class FeedbackRtp
		{
		public:
			// Class label of the log lines of this family's packets.
			static constexpr const char* LogClass{ "RTC::RTCP::FeedbackRtp" };

			enum class MessageType : uint8_t
			{
				NACK   = 1,
				TMMBR  = 3,
				TMMBN  = 4,
				SR_REQ = 5,
				RAMS   = 6,
				TLLEI  = 7,
				ECN    = 8,
				PS     = 9,
				TCC    = 15,
				EXT    = 31
			};
		};

		// Base of every feedback message: the common header, whose count field
		// carries the feedback message type (FMT), then the SSRC of the packet
		// sender and the SSRC of the media source.
		template<typename T>
		class FeedbackPacket : public Packet
		{
		public:
			using MessageType = typename T::MessageType;

			// Wire layout of the 8 bytes after the common header, big-endian.
			struct Header
			{
				uint32_t senderSsrc;
				uint32_t mediaSsrc;
			};

			static constexpr size_t HeaderSize{ 8 };
			static constexpr Type rtcpType{ std::is_same_v<T, FeedbackPs> ? Type::PSFB : Type::RTPFB };

		public:
			// Parses one feedback packet (len: the packet's length) into the
			// concrete class of its FMT. Null when it cannot.
			static Packet* Parse(const uint8_t* data, size_t len);
			static const std::string& MessageTypeToString(MessageType type);

		public:
			// Parsing: views the caller's buffer.
			explicit FeedbackPacket(CommonHeader* commonHeader);
			// Building.
			FeedbackPacket(MessageType messageType, uint32_t senderSsrc, uint32_t mediaSsrc);
			~FeedbackPacket() override = default;

		public:
			MessageType GetMessageType() const
			{
				return this->messageType;
			}
			uint32_t GetSenderSsrc() const;
			void SetSenderSsrc(uint32_t ssrc);
			uint32_t GetMediaSsrc() const;
			void SetMediaSsrc(uint32_t ssrc);

		public:
			// Prints the header lines only; message classes wrap them in tags.
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetCount() const override
			{
				return static_cast<size_t>(this->messageType);
			}
			size_t GetSize() const override
			{
				return CommonHeaderSize + HeaderSize;
			}

		protected:
			// The sender and media SSRCs: in the caller's buffer when parsed, in
			// raw when built.
			uint8_t* feedbackHeader{ nullptr };
			alignas(4) uint8_t raw[HeaderSize]{};
			MessageType messageType;
		};

		using FeedbackPsPacket  = FeedbackPacket<FeedbackPs>;
		using FeedbackRtpPacket = FeedbackPacket<FeedbackRtp>;

		template<>
		Packet* FeedbackPacket<FeedbackPs>::Parse(const uint8_t* data, size_t len);
		template<>
		Packet* FeedbackPacket<FeedbackRtp>::Parse(const uint8_t* data, size_t len);
		template<>
		const std::string& FeedbackPacket<FeedbackPs>::MessageTypeToString(FeedbackPs::MessageType type);
		template<>
		const std::string& FeedbackPacket<FeedbackRtp>::MessageTypeToString(FeedbackRtp::MessageType type);

		extern template class FeedbackPacket<FeedbackPs>;
		extern template class FeedbackPacket<FeedbackRtp>;
	} // namespace RTCP
} // namespace RTC

#endif
