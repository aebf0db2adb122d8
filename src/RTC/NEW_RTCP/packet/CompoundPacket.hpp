#ifndef SV_RTC_NEW_RTCP_COMPOUND_PACKET_HPP
#define SV_RTC_NEW_RTCP_COMPOUND_PACKET_HPP

#include "RTC/NEW_RTCP/packet/Packet.hpp"
#include "RTC/Serializable.hpp"
#include <vector>

namespace RTC
{
	namespace NEW_RTCP
	{
		// RTCP packets back to back in one caller-owned buffer.
		//
		// Building: create a member with its Factory() in the free space
		// (GetBuffer() + GetLength(), GetAvailableLength() bytes), hand it to
		// HandleInPlacePacket(), fill it, then call its Consolidate(): the
		// member then becomes part of the compound. Members built this way
		// belong to whoever created them and must be deleted by them (after
		// the compound is done with them). Members of a compound made by
		// Parse() or Clone() are created by the compound and deleted with it.
		class CompoundPacket : public RTC::Serializable
		{
		public:
			// Supports compound packets made of BYE packets.
			static CompoundPacket* Parse(const uint8_t* buffer, size_t bufferLength);

		public:
			CompoundPacket(const uint8_t* buffer, size_t bufferLength);
			~CompoundPacket() override;

		public:
			void Dump(int indentation = 0) const override;
			// Moves the compound and its members to another buffer.
			void Serialize(uint8_t* buffer, size_t bufferLength) override;
			CompoundPacket* Clone(uint8_t* buffer, size_t bufferLength) const override;

		public:
			const std::vector<Packet*>& GetPackets() const
			{
				return this->packets;
			}
			// The member must have been created in the compound's free space.
			// The compound must outlive the member's consolidation.
			virtual void HandleInPlacePacket(Packet* packet);
			virtual void AssertDoesNotNeedConsolidation() const;

		private:
			std::vector<Packet*> packets;
			bool needsConsolidation{ false };
			// Whether the members were created by the compound itself.
			bool ownsPackets{ false };
		};
	} // namespace NEW_RTCP
} // namespace RTC

#endif
