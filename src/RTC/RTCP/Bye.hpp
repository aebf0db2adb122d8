/*
 * Holds an RTCP BYE as a list of SSRCs and a reason text, filled either by Parse() or through
 * AddSsrc() and SetReason() before Serialize().
 */
#ifndef SV_RTC_RTCP_BYE_HPP
#define SV_RTC_RTCP_BYE_HPP

#include "RTC/RTCP/Packet.hpp"
#include <string>
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		class ByePacket : public Packet
		{
		public:
			using Iterator = std::vector<uint32_t>::iterator;

			// The length octet cannot say more.
			static constexpr size_t MaxReasonLength{ 255 };

		public:
			// Returns a packet made with new, which the caller then owns, or null when the header
			// or an SSRC is cut short.
			static ByePacket* Parse(const uint8_t* data, size_t len);

		public:
			ByePacket() : Packet(Type::BYE)
			{
			}
			explicit ByePacket(CommonHeader* commonHeader) : Packet(commonHeader)
			{
			}
			~ByePacket() override = default;

		public:
			void AddSsrc(uint32_t ssrc)
			{
				this->ssrcs.push_back(ssrc);
			}
			Iterator Begin()
			{
				return this->ssrcs.begin();
			}
			Iterator End()
			{
				return this->ssrcs.end();
			}
			// Reasons longer than 255 bytes are cut to 255.
			void SetReason(const std::string& reason);
			const std::string& GetReason() const
			{
				return this->reason;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			// Derived from the list, so it follows AddSsrc() without a counter to keep in step.
			size_t GetCount() const override
			{
				return this->ssrcs.size();
			}
			size_t GetSize() const override;

		private:
			std::vector<uint32_t> ssrcs;
			std::string reason;
		};
	} // namespace RTCP
} // namespace RTC

#endif
