// Reads, builds, moves and copies a run of RTCP packets that share one buffer. Each member is a
// Packet object pointing into that buffer, and its place is its offset from the compound's start,
// which Serialize() and Clone() carry over to the new buffer. Parse() fills the list by walking
// the bytes, while HandleInPlacePacket() leaves a callback in a member that appends it once it is
// consolidated. Until then needsConsolidation makes Serialize() and Clone() throw.
#define SV_CLASS "RTC::NEW_RTCP::CompoundPacket"

#include "RTC/NEW_RTCP/packet/CompoundPacket.hpp"
#include "Logger.hpp"
#include "RTC/NEW_RTCP/packet/ByePacket.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace NEW_RTCP
	{
		/* Class methods. */

		CompoundPacket* CompoundPacket::Parse(const uint8_t* buffer, size_t bufferLength)
		{
			if (!Packet::IsRtcp(buffer, bufferLength))
			{
				SV_WARN_TAG(rtcp, "not an RTCP compound packet");

				return nullptr;
			}

			auto* compound        = new CompoundPacket(buffer, bufferLength);
			// Set before the first member is added, so that deleting the compound on a failure
			// below also deletes the members parsed so far.
			compound->ownsPackets = true;

			size_t offset{ 0u };

			// IsPacket() accepts lengths from 4 bytes up to what is available, so the loop
			// advances each time and cannot pass the end. Packets of 12 and 8 bytes give offsets
			// 0, 12 and 20.
			while (offset < bufferLength)
			{
				const uint8_t* data    = buffer + offset;
				const size_t available = bufferLength - offset;
				Packet::PacketType packetType;
				size_t packetLength;

				if (!Packet::IsPacket(data, available, packetType, packetLength))
				{
					SV_WARN_TAG(rtcp, "not an RTCP packet");

					delete compound;

					return nullptr;
				}

				Packet* packet{ nullptr };

				switch (packetType)
				{
					case Packet::PacketType::BYE:
					{
						// The member's buffer ends with the packet, so it cannot grow over the
						// next one.
						packet = ByePacket::ParseStrict(data, packetLength, packetLength);

						break;
					}

					default:
					{
						// The packet stays null here, so one unsupported member rejects the whole
						// compound.
						SV_WARN_TAG(
						  rtcp,
						  "unsupported RTCP packet type [packetType:%s]",
						  Packet::PacketTypeToString(packetType).c_str());
					}
				}

				if (!packet)
				{
					delete compound;

					return nullptr;
				}

				compound->packets.push_back(packet);

				offset += packetLength;
			}

			if (offset != bufferLength)
			{
				SV_WARN_TAG(
				  rtcp, "computed length (%zu bytes) != buffer length (%zu bytes)", offset, bufferLength);

				delete compound;

				return nullptr;
			}

			compound->SetLength(offset);

			return compound;
		}

		/* Instance methods. */

		CompoundPacket::CompoundPacket(const uint8_t* buffer, size_t bufferLength)
		  : RTC::Serializable(buffer, bufferLength)
		{
		}

		CompoundPacket::~CompoundPacket()
		{
			// Members built in place belong to their creator and are left alone.
			if (this->ownsPackets)
			{
				for (auto* packet : this->packets)
				{
					delete packet;
				}
			}
		}

		void CompoundPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<RTCP::CompoundPacket>", indentation * 2, "");
			SV_DUMP("%*s  length: %zu (buffer length: %zu)", indentation * 2, "", GetLength(), GetBufferLength());
			SV_DUMP("%*s  packets count: %zu", indentation * 2, "", this->packets.size());
			SV_DUMP(
			  "%*s  needs consolidation of packets: %s",
			  indentation * 2,
			  "",
			  this->needsConsolidation ? "yes" : "no");

			for (auto* packet : this->packets)
			{
				packet->Dump(indentation + 1);
			}

			SV_DUMP("%*s</RTCP::CompoundPacket>", indentation * 2, "");
		}

		void CompoundPacket::Serialize(uint8_t* buffer, size_t bufferLength)
		{
			// A member still being built in the free space would be left behind.
			AssertDoesNotNeedConsolidation();

			// Taken before the base class switches buffers, as the members' offsets are measured
			// from the old start.
			const uint8_t* previousBuffer = GetBuffer();

			RTC::Serializable::Serialize(buffer, bufferLength);

			for (auto* packet : this->packets)
			{
				// The bytes went along with the compound, so just the pointer changes: a member at
				// offset 12 of the old buffer points to offset 12 of the new one.
				packet->SoftSerialize(buffer + (packet->GetBuffer() - previousBuffer));
			}
		}

		CompoundPacket* CompoundPacket::Clone(uint8_t* buffer, size_t bufferLength) const
		{
			AssertDoesNotNeedConsolidation();

			auto* compound = new CompoundPacket(buffer, bufferLength);

			// An empty compound has nothing to copy.
			if (GetLength() == 0u)
			{
				return compound;
			}

			// Deletes the clone and throws when the buffer is too small.
			CloneInto(compound);

			// True even when the source does not own its members: the clone's are created just
			// below.
			compound->ownsPackets = true;

			for (auto* packet : this->packets)
			{
				// SoftClone() copies no bytes, so it relies on CloneInto() having filled the
				// buffer first.
				compound->packets.push_back(packet->SoftClone(buffer + (packet->GetBuffer() - GetBuffer())));
			}

			return compound;
		}

		void CompoundPacket::HandleInPlacePacket(Packet* packet)
		{
			// Members are built one at a time: the next one's place is known once this one is
			// consolidated and the compound's length has grown.
			this->needsConsolidation = true;

			packet->SetConsolidatedListener(
			  [this, packet]()
			  {
				  try
				  {
					  // Members lie back to back: Serialize() and Clone() move them
					  // by their offset in the compound.
					  if (packet->GetBuffer() != GetBuffer() + GetLength())
					  {
						  SV_THROW_ERROR("packet is not in the compound packet's free space");
					  }

					  // Cuts off the free space the member was given while being built, so it
					  // cannot grow over the next one.
					  packet->SetBufferLength(packet->GetLength());

					  // Done before the member is listed, so a throw here leaves it out. A
					  // compound of 12 bytes with an 8-byte member becomes 20 bytes long.
					  SetLength(GetLength() + packet->GetLength());

					  this->packets.push_back(packet);
				  }
				  catch (const SolvarienError&)
				  {
					  // Cleared on failure too, or the compound would refuse Serialize() and
					  // Clone() from then on, although the member was not added.
					  this->needsConsolidation = false;

					  throw;
				  }

				  this->needsConsolidation = false;
			  });
		}

		void CompoundPacket::AssertDoesNotNeedConsolidation() const
		{
			if (this->needsConsolidation)
			{
				SV_THROW_ERROR("compound packet needs consolidation of some ongoing packet");
			}
		}
	} // namespace NEW_RTCP
} // namespace RTC
