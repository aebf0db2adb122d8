#ifndef SV_RTC_RTCP_XR_HPP
#define SV_RTC_RTCP_XR_HPP

#include "RTC/RTCP/ReportsPacket.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Base of the extended report blocks.
		class ExtendedReportBlock
		{
		public:
			SV_BLOCK_POOL_ALLOCATED

		public:
			enum class Type : uint8_t
			{
				RRT  = 4,
				DLRR = 5
			};

			// Wire layout of the first 4 bytes of every block.
			struct CommonHeader
			{
				uint8_t blockType;
				uint8_t reserved;
				// Big-endian: 32-bit words that follow this header.
				uint16_t length;
			};

			static constexpr size_t CommonHeaderSize{ 4 };

		public:
			static ExtendedReportBlock* Parse(const uint8_t* data, size_t len);

		public:
			// A built block over its own header.
			explicit ExtendedReportBlock(Type type) : type(type), header(this->raw)
			{
				this->raw[0] = static_cast<uint8_t>(type);
			}
			// A parsed block viewing the given header.
			ExtendedReportBlock(Type type, CommonHeader* header)
			  : type(type), header(reinterpret_cast<uint8_t*>(header))
			{
			}
			ExtendedReportBlock(const ExtendedReportBlock&)            = delete;
			ExtendedReportBlock& operator=(const ExtendedReportBlock&) = delete;
			virtual ~ExtendedReportBlock()                             = default;

		public:
			virtual void Dump(int indentation = 0) const = 0;
			virtual size_t Serialize(uint8_t* buffer)    = 0;
			virtual size_t GetSize() const               = 0;
			Type GetType() const
			{
				return this->type;
			}

		protected:
			// Writes this block's common header at the given position.
			static void WriteCommonHeader(uint8_t* buffer, Type type, uint16_t length);

		protected:
			Type type;
			uint8_t* header{ nullptr };
			alignas(4) uint8_t raw[CommonHeaderSize]{};
		};

		class ExtendedReportPacket : public ReportsPacket<ExtendedReportBlock>
		{
		public:
			static ExtendedReportPacket* Parse(const uint8_t* data, size_t len);

		public:
			ExtendedReportPacket() : ReportsPacket(RTCP::Type::XR)
			{
			}
			explicit ExtendedReportPacket(CommonHeader* commonHeader) : ReportsPacket(commonHeader)
			{
			}

		public:
			uint32_t GetSsrc() const
			{
				return this->ssrc;
			}
			void SetSsrc(uint32_t ssrc)
			{
				this->ssrc = ssrc;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetCount() const override
			{
				return 0;
			}
			size_t GetSize() const override;

		private:
			uint32_t ssrc{ 0u };
		};
	} // namespace RTCP
} // namespace RTC

#endif
