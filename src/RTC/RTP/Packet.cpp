// Reads, builds and edits an RTP packet in place, inside a buffer handed over by the caller.
// Parsing checks the bytes and records, by extension id, where each header extension element
// starts; which id stands for which kind is held apart in headerExtensionIds, and the read and
// update methods go from kind to id to offset to value. The offsets count from the start of the
// extension value, so payload edits and cloning leave them valid, but rewriting or removing the
// block must clear them. Edits that lengthen the packet check or set the new length before moving
// bytes. Codec-specific work goes to an optional payload descriptor handler, which a packet shares
// with its clones.
#define SV_CLASS "RTC::RTP::Packet"

#include "RTC/RTP/Packet.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <cstring>
#include <limits>
#include <memory>

namespace RTC::RTP
{
	/* File-local helpers. */

	namespace
	{
		// Lengths are summed without wrapping: a sum that size_t cannot hold
		// saturates, so that SetLength() refuses it like any other length
		// beyond the buffer.
		size_t AddLength(size_t a, size_t b)
		{
			// Comparing b with the space left above a avoids doing the sum first. With a = 12 and
			// b = the largest size_t, a plain sum would wrap to 11 and look like a short,
			// acceptable length.
			return b > std::numeric_limits<size_t>::max() - a ? std::numeric_limits<size_t>::max() : a + b;
		}

		// The id slot of an extension kind (1 to 12), or null for any other
		// value.
		uint8_t* GetIdSlot(HeaderExtensionIds& ids, uint8_t type)
		{
			// The pointer leads into the ids object passed in, so writing through it changes that
			// object. An extension of a kind without a slot is still written to the packet, but no
			// named read method can find it.
			switch (type)
			{
				case 1:
					return &ids.mid;
				case 2:
					return &ids.rid;
				case 3:
					return &ids.rrid;
				case 4:
					return &ids.absSendTime;
				case 5:
					return &ids.transportWideCc01;
				case 6:
					return &ids.ssrcAudioLevel;
				case 7:
					return &ids.dependencyDescriptor;
				case 8:
					return &ids.videoOrientation;
				case 9:
					return &ids.toffset;
				case 10:
					return &ids.absCaptureTime;
				case 11:
					return &ids.playoutDelay;
				case 12:
					return &ids.solvarienPacketId;
				default:
					return nullptr;
			}
		}

		// Auto takes the One-Byte form when every element fits it.
		inline bool UseOneByteExtensions(Packet::ExtensionsType type, const std::vector<Packet::Extension>& extensions)
		{
			// A form asked for explicitly is returned without looking at the elements;
			// GetExtensionsValueLength() then throws if one of them does not fit it.
			switch (type)
			{
				case Packet::ExtensionsType::OneByte:
				{
					return true;
				}

				case Packet::ExtensionsType::TwoBytes:
				{
					return false;
				}

				case Packet::ExtensionsType::Auto:
				default:
				{
					// An empty list ends up as Two-Bytes. The profile covers the whole block, so
					// one misfit decides for all elements: a single 17-byte value turns the block
					// into Two-Bytes.
					bool oneByte = !extensions.empty();

					for (const auto& extension : extensions)
					{
						// The One-Byte form has 4 bits for the id, with 15 reserved as end marker,
						// and 4 bits for the length minus one, hence ids 1 to 14 and lengths 1 to
						// 16.
						if (extension.id > 14u || extension.len == 0u || extension.len > 16u)
						{
							oneByte = false;

							break;
						}
					}

					return oneByte;
				}
			}
		}

		// The length of the block's value holding the elements in the given form,
		// padded to 32 bits; throws on an element that form cannot carry.
		inline size_t GetExtensionsValueLength(const std::vector<Packet::Extension>& extensions, bool oneByte)
		{
			// Runs before SetExtensions() touches the packet, so a throw leaves it unchanged.
			// Values of 4 and 2 bytes take 5 + 3 = 8 bytes as One-Byte, and 6 + 4 = 10, padded to
			// 12, as Two-Bytes.
			size_t valueLength{ 0u };

			for (const auto& extension : extensions)
			{
				// A zero id byte means padding in both forms, so a reader would skip it and take
				// the bytes behind it for elements.
				if (extension.id == 0u)
				{
					SV_THROW_TYPE_ERROR("invalid extension with id 0");
				}

				if (oneByte)
				{
					if (extension.id > 14u)
					{
						SV_THROW_TYPE_ERROR(
						  "invalid extension with id %u > 14 when using One-Byte extensions", extension.id);
					}
					else if (extension.len == 0u)
					{
						SV_THROW_TYPE_ERROR(
						  "invalid extension with id %u and length 0 when using One-Byte extensions",
						  extension.id);
					}
					else if (extension.len > 16u)
					{
						SV_THROW_TYPE_ERROR(
						  "invalid extension with id %u and length %u when using One-Byte extensions",
						  extension.id,
						  extension.len);
					}

					// One byte carries both id and length here; the other form spends two.
					valueLength += 1u + extension.len;
				}
				else
				{
					valueLength += 2u + extension.len;
				}

				// A null value passes for length 0, which can get this far in the Two-Bytes form
				// alone; WriteExtensionElements() then copies nothing.
				if (extension.len != 0u && !extension.value)
				{
					SV_THROW_TYPE_ERROR("invalid extension with id %u and no value", extension.id);
				}
			}

			return Utils::Byte::PadTo4Bytes(valueLength);
		}

		// Moves past the zero bytes that may follow an element.
		inline void SkipExtensionPadding(const uint8_t* value, size_t end, size_t& pos)
		{
			// The bound is tested before the byte is read, so a block ending in padding leaves pos
			// at end.
			while (pos < end && value[pos] == 0u)
			{
				++pos;
			}
		}

		// Each thread counts on its own, so no locking is needed, but ids are not unique across
		// threads.
		thread_local bool solvarienPacketIdInitialized{ false };
		thread_local uint32_t nextSolvarienPacketId{ 0u };
	} // namespace

	/* Class methods. */

	Packet* Packet::Parse(const uint8_t* data, size_t length, size_t bufferLength)
	{
		// A wrong pair of lengths is a caller's mistake and throws, while bytes that do not form a
		// valid packet give null.
		if (length > bufferLength)
		{
			SV_THROW_TYPE_ERROR(
			  "packetLength (%zu bytes) cannot be bigger than bufferLength (%zu bytes)",
			  length,
			  bufferLength);
		}

		if (!Packet::IsRtp(data, length))
		{
			SV_WARN_TAG(rtp, "not a RTP packet");

			return nullptr;
		}

		// The packet is rewritten in place later on: the memory must be the
		// caller's writable buffer even when handed over as const.
		std::unique_ptr<Packet> packet(new Packet(const_cast<uint8_t*>(data), bufferLength));

		// The constructor leaves the length at the fixed header, so the real one must be set
		// before Validate() measures the packet against it.
		packet->SetLength(length);

		// Checking and recording the extension offsets happen in one pass. On failure the
		// unique_ptr frees the half-made packet.
		if (!packet->Validate(/*storeExtensions*/ true))
		{
			return nullptr;
		}

		// The caller owns the returned object from here on.
		return packet.release();
	}

	Packet* Packet::Parse(const uint8_t* data, size_t length)
	{
		// The buffer ends where the packet ends, so a packet parsed this way has no spare room and
		// edits that would lengthen it beyond its parsed size are refused.
		return Packet::Parse(data, length, length);
	}

	Packet* Packet::Factory(uint8_t* buffer, size_t bufferLength)
	{
		// Tested before the allocation, so the throw has nothing to free and the memset below
		// stays within the buffer.
		if (bufferLength < FixedHeaderMinLength)
		{
			SV_THROW_TYPE_ERROR("no space for fixed header");
		}

		auto* packet = new Packet(buffer, bufferLength);

		// Version 2, no padding, no extension, no CSRC; every other field 0.
		std::memset(buffer, 0, FixedHeaderMinLength);
		// The two top bits hold the version: 0x80 is binary 10 followed by six zero bits.
		buffer[0] = 0x80;

		return packet;
	}

	// The first call in a thread picks a random start and later calls count up from it. Starting
	// in the lower half of the range leaves more than two billion ids before the unsigned counter
	// wraps to 0.
	uint32_t Packet::GetNextSolvarienPacketId()
	{
		if (!solvarienPacketIdInitialized)
		{
			nextSolvarienPacketId        = Utils::Crypto::GetRandomUInt<uint32_t>(0u, 0x7FFFFFFFu);
			solvarienPacketIdInitialized = true;
		}

		return nextSolvarienPacketId++;
	}

	/* Instance methods. */

	Packet::Packet(uint8_t* buffer, size_t bufferLength) : RTC::Serializable(buffer, bufferLength)
	{
		// Absence is marked by -1 because 0 is a real offset, that of the first element in the
		// block.
		this->oneByteExtensions.fill(-1);

		// Fails when the buffer is shorter than the fixed header, so the header fields can be read
		// and written on any packet that gets constructed.
		SetLength(FixedHeaderMinLength);
	}

	Packet::~Packet() = default;

	void Packet::Dump(int indentation) const
	{
		// Two spaces per indentation level.
		const std::string indent(static_cast<size_t>(indentation) * 2u, ' ');
		const char* in = indent.c_str();

		SV_DUMP("%s<RTP::Packet>", in);
		SV_DUMP("%s  length: %zu (buffer length: %zu)", in, GetLength(), GetBufferLength());
		SV_DUMP("%s  sequence number: %u", in, GetSequenceNumber());
		SV_DUMP("%s  timestamp: %u", in, GetTimestamp());
		SV_DUMP("%s  marker: %s", in, HasMarker() ? "true" : "false");
		SV_DUMP("%s  payload type: %u", in, GetPayloadType());
		SV_DUMP("%s  ssrc: %u", in, GetSsrc());
		SV_DUMP("%s  csrcs: %s", in, HasCsrcs() ? "true" : "false");

		if (HasHeaderExtension())
		{
			SV_DUMP(
			  "%s  header extension: id:%u, value length:%zu",
			  in,
			  GetHeaderExtensionId(),
			  GetHeaderExtensionValueLength());
		}

		if (HasExtensions())
		{
			std::string list;

			auto append = [&list](uint8_t id, uint8_t len)
			{
				if (!list.empty())
				{
					list.append(", ");
				}

				list.append("{id:").append(std::to_string(id));
				list.append(", len:").append(std::to_string(len)).append("}");
			};

			if (HasOneByteExtensions())
			{
				// One-Byte offsets sit in an array indexed by id, so all possible ids are tried
				// and the absent ones, for which GetExtensionValue() gives null, are skipped.
				for (uint8_t id{ 1u }; id <= 14u; ++id)
				{
					uint8_t len{ 0u };

					if (GetExtensionValue(id, len))
					{
						append(id, len);
					}
				}
			}
			else
			{
				for (const auto& [id, offset] : this->twoBytesExtensions)
				{
					uint8_t len{ 0u };

					// The id comes from the map of recorded elements, so just the length is wanted
					// and the returned pointer is dropped.
					GetExtensionValue(id, len);
					append(id, len);
				}
			}

			if (!list.empty())
			{
				SV_DUMP(
				  "%s  RFC5285 extensions (%s): %s",
				  in,
				  HasOneByteExtensions() ? "One-Byte" : "Two-Bytes",
				  list.c_str());
			}

			const auto& ids = this->headerExtensionIds;
			std::string text;
			// Scratch variables shared by the reads below. Each is printed after its read returned
			// true, so a value left by an earlier read does not show up.
			uint32_t u32{ 0u };
			uint16_t u16{ 0u };
			uint8_t u8{ 0u };
			bool b1{ false };
			bool b2{ false };

			SV_DUMP("%s    <Extensions>", in);

			if (ReadMid(text))
			{
				SV_DUMP("%s      mid: id:%u, value:'%s'", in, ids.mid, text.c_str());
			}

			// ReadRid() also succeeds on a repaired RID, so without the id test a packet carrying
			// just that one would print a rid line with id 0.
			if (ids.rid != 0u && ReadRid(text))
			{
				SV_DUMP("%s      rid: id:%u, value:'%s'", in, ids.rid, text.c_str());
			}

			if (ids.rrid != 0u && ReadRid(text))
			{
				SV_DUMP("%s      rrid: id:%u, value:'%s'", in, ids.rrid, text.c_str());
			}

			if (ReadAbsSendTime(u32))
			{
				SV_DUMP("%s      absSendTime: id:%u, value:%u", in, ids.absSendTime, u32);
			}

			if (ReadTransportWideCc01(u16))
			{
				SV_DUMP("%s      transportWideCc01: id:%u, value:%u", in, ids.transportWideCc01, u16);
			}

			if (ReadSsrcAudioLevel(u8, b1))
			{
				SV_DUMP(
				  "%s      ssrcAudioLevel: id:%u, volume:%u, voice:%s",
				  in,
				  ids.ssrcAudioLevel,
				  u8,
				  b1 ? "true" : "false");
			}

			// There is no decoding of the descriptor here: u8 receives the element's length, and
			// that is what gets printed.
			if (ids.dependencyDescriptor != 0u && GetExtensionValue(ids.dependencyDescriptor, u8))
			{
				SV_DUMP(
				  "%s      dependencyDescriptor: id:%u, length:%u", in, ids.dependencyDescriptor, u8);
			}

			if (ReadVideoOrientation(b1, b2, u16))
			{
				SV_DUMP(
				  "%s      videoOrientation: id:%u, camera:%s, flip:%s, rotation:%u",
				  in,
				  ids.videoOrientation,
				  b1 ? "true" : "false",
				  b2 ? "true" : "false",
				  u16);
			}

			uint64_t absCaptureTimestamp{ 0u };
			int64_t estimatedCaptureClockOffset{ 0 };

			if (ReadAbsCaptureTime(absCaptureTimestamp, estimatedCaptureClockOffset))
			{
				SV_DUMP(
				  "%s      absCaptureTime: id:%u, absCaptureTimestamp:%lu, estimatedCaptureClockOffset:%ld",
				  in,
				  ids.absCaptureTime,
				  static_cast<unsigned long>(absCaptureTimestamp),
				  static_cast<long>(estimatedCaptureClockOffset));
			}

			uint16_t minDelay{ 0u };
			uint16_t maxDelay{ 0u };

			if (ReadPlayoutDelay(minDelay, maxDelay))
			{
				SV_DUMP(
				  "%s      playoutDelay: id:%u, minDelay:%u, maxDelay:%u",
				  in,
				  ids.playoutDelay,
				  minDelay,
				  maxDelay);
			}

			if (ReadSolvarienPacketId(u32))
			{
				SV_DUMP(
				  "%s      solvarienPacketId: id:%u, solvarienPacketId:%u", in, ids.solvarienPacketId, u32);
			}

			SV_DUMP("%s    </Extensions>", in);
		}

		SV_DUMP("%s  payload length: %zu", in, GetPayloadLength());
		SV_DUMP("%s  padding length: %u", in, GetPaddingLength());
		SV_DUMP("%s  padded to 4 bytes: %s", in, IsPaddedTo4Bytes() ? "yes" : "no");

		if (this->captureMs.has_value())
		{
			SV_DUMP("%s  capture time (ms):%lu", in, static_cast<unsigned long>(this->captureMs.value()));
		}

		if (this->payloadDescriptorHandler)
		{
			SV_DUMP("%s    <PayloadDescriptorHandler>", in);
			SV_DUMP("%s      key frame: %s", in, IsKeyFrame() ? "true" : "false");
			SV_DUMP("%s      spatial layer: %u", in, GetSpatialLayer());
			SV_DUMP("%s      temporal layer: %u", in, GetTemporalLayer());
			SV_DUMP("%s    </PayloadDescriptorHandler>", in);
		}

		SV_DUMP("%s</RTP::Packet>", in);
	}

	// The clone lives in the given buffer and belongs to the caller. The bytes are copied first,
	// then the state that parsing or the receiving side attached to the object.
	Packet* Packet::Clone(uint8_t* buffer, size_t bufferLength) const
	{
		// Throws (and frees the new object) when the buffer cannot even hold
		// the fixed header.
		auto* packet = new Packet(buffer, bufferLength);

		// Deletes the new object and throws when the buffer is too short.
		CloneInto(packet);

		// The offsets can be taken over as they are, since they count from the extension value and
		// not from a memory address.
		packet->oneByteExtensions  = this->oneByteExtensions;
		packet->twoBytesExtensions = this->twoBytesExtensions;
		packet->headerExtensionIds = this->headerExtensionIds;
		packet->captureMs          = this->captureMs;

		if (this->payloadDescriptorHandler)
		{
			// The handler object is shared, not duplicated, so its state is common to both
			// packets. RtpPacketChanged() tells it about the new packet; the VP9 handler does
			// nothing there.
			packet->payloadDescriptorHandler = this->payloadDescriptorHandler;
			packet->payloadDescriptorHandler->RtpPacketChanged(packet);
		}

		return packet;
	}

	// The strings are created before CreateDump() because FlatBuffers does not allow building a
	// string while a table is under construction.
	flatbuffers::Offset<FBS::RtpPacket::Dump> Packet::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		std::string mid;
		std::string rid;
		uint16_t wideSequenceNumber{ 0u };

		// An offset left at its default means that the field is absent from the table.
		flatbuffers::Offset<flatbuffers::String> midOffset;
		flatbuffers::Offset<flatbuffers::String> ridOffset;
		flatbuffers::Offset<flatbuffers::String> rridOffset;
		// The optional keeps an absent extension apart from a wide sequence number of 0.
		flatbuffers::Optional<uint16_t> wideSequenceNumberValue{ flatbuffers::nullopt };

		if (ReadMid(mid) && !mid.empty())
		{
			midOffset = builder.CreateString(mid);
		}

		// The RID when present, else the repaired RID, for both fields.
		if (ReadRid(rid) && !rid.empty())
		{
			ridOffset  = builder.CreateString(rid);
			rridOffset = builder.CreateString(rid);
		}

		if (ReadTransportWideCc01(wideSequenceNumber))
		{
			wideSequenceNumberValue = wideSequenceNumber;
		}

		return FBS::RtpPacket::CreateDump(
		  builder,
		  GetPayloadType(),
		  GetSequenceNumber(),
		  GetTimestamp(),
		  HasMarker(),
		  GetSsrc(),
		  IsKeyFrame(),
		  GetLength(),
		  GetPayloadLength(),
		  GetSpatialLayer(),
		  GetTemporalLayer(),
		  midOffset,
		  ridOffset,
		  rridOffset,
		  wideSequenceNumberValue);
	}

	// Walks the packet from front to back: version, CSRC list, header extension, padding. Each
	// announced length is checked against the packet before the bytes behind it are used. With
	// storeExtensions false the extensions are checked but their offsets are not recorded.
	bool Packet::Validate(bool storeExtensions)
	{
		const uint8_t* buffer = GetBuffer();
		const size_t length   = GetLength();

		if (GetVersion() != 2u)
		{
			SV_WARN_TAG(rtp, "invalid packet, version must be 2");

			return false;
		}

		// So far this covers the fixed header and the CSRC list: with two CSRCs, 12 + 8 = 20. The
		// extension block is added once it is known to fit.
		size_t headerLength = GetHeaderExtensionOffset();

		if (HasCsrcs() && length < headerLength)
		{
			SV_WARN_TAG(rtp, "invalid packet, not enough space for the announced CSRC list");

			return false;
		}

		if (HasHeaderExtension())
		{
			// The profile and length words must be inside the packet before the length word is
			// read.
			if (length < headerLength + 4u)
			{
				SV_WARN_TAG(rtp, "invalid packet, not enough space for the announced header extension");

				return false;
			}

			// The length word counts 32-bit words: 3 stands for 12 bytes. It is widened before
			// multiplying, and the largest value is 65535 * 4 = 262140 bytes.
			const size_t valueLength = size_t{ Utils::Byte::Get2Bytes(buffer, headerLength + 2u) } * 4u;

			if (length < headerLength + 4u + valueLength)
			{
				SV_WARN_TAG(
				  rtp, "invalid packet, not enough space for the announced header extension value");

				return false;
			}

			headerLength += 4u + valueLength;

			// Must follow the checks above, because the parsing takes its end from the announced
			// value length.
			if (!ParseExtensions(storeExtensions))
			{
				SV_WARN_TAG(rtp, "invalid packet, invalid extensions");

				return false;
			}
		}

		size_t paddingLength{ 0u };

		if (HasPadding())
		{
			// The last byte of the packet tells how many padding bytes there are, itself included,
			// which is why 0 is invalid. A 40-byte packet with a 12-byte header and a last byte of
			// 4 has 24 bytes of payload.
			paddingLength = buffer[length - 1];

			if (length - headerLength < paddingLength)
			{
				SV_WARN_TAG(rtp, "invalid packet, not enough space for announced padding");

				return false;
			}
			else if (paddingLength == 0u)
			{
				SV_WARN_TAG(rtp, "invalid packet, padding byte cannot be 0");

				return false;
			}
		}

		// The payload is whatever remains and may be empty.
		const size_t payloadLength = length - headerLength - paddingLength;

		SV_ASSERT(
		  headerLength + payloadLength + paddingLength == length,
		  "packet computed length does not match its assigned length");

		return true;
	}

	// Finds the elements of the block and, if asked, records their offsets. Offsets recorded
	// earlier are not cleared here; ClearExtensionOffsets() does that.
	bool Packet::ParseExtensions(bool storeExtensions)
	{
		if (!HasHeaderExtension())
		{
			return true;
		}

		const size_t end = GetHeaderExtensionValueLength();

		if (end == 0u)
		{
			return true;
		}

		if (HasOneByteExtensions())
		{
			return ParseOneByteExtensions(end, storeExtensions);
		}
		else if (HasTwoBytesExtensions())
		{
			return ParseTwoBytesExtensions(end, storeExtensions);
		}

		// A block with another profile is valid but opaque: no element is recorded, so lookups by
		// id find nothing.
		return true;
	}

	inline bool Packet::ParseOneByteExtensions(size_t end, bool storeExtensions)
	{
		// The value length was checked against the packet before, so pos has to be kept below end
		// and nothing else.
		const uint8_t* value = GetHeaderExtensionValue();
		size_t pos{ 0u };

		while (pos < end)
		{
			// The high 4 bits are the id, the low 4 the length minus one. 0x32 is id 3 with 3
			// value bytes, so the next element starts 4 bytes further on.
			const uint8_t byte = value[pos];
			const uint8_t id   = byte >> 4;

			// A byte with id 0 is a single padding byte, whatever its low bits.
			if (id == 0u)
			{
				++pos;
			}
			// Id 15 ends the list: nothing after it is read.
			else if (id == 15u)
			{
				// Elements recorded before the end marker stay valid, so this is a success.
				return true;
			}
			else
			{
				const size_t len = size_t{ byte & 0x0Fu } + 1u;

				// The value has to end within the block, otherwise it would reach into the
				// payload.
				if (pos + 1u + len > end)
				{
					SV_WARN_TAG(
					  rtp, "not enough space for the announced value of the One-Byte extension with id %u", id);

					return false;
				}

				if (storeExtensions)
				{
					// The offset is that of the id byte, not of the value. When an id occurs
					// twice, the later element wins.
					this->oneByteExtensions[id - 1] = static_cast<int64_t>(pos);
				}

				pos += 1u + len;
			}

			// Each round has already moved pos forward by at least one byte, so the loop ends even
			// when there is no padding to skip.
			SkipExtensionPadding(value, end, pos);
		}

		return true;
	}

	inline bool Packet::ParseTwoBytesExtensions(size_t end, bool storeExtensions)
	{
		const uint8_t* value = GetHeaderExtensionValue();
		size_t pos{ 0u };

		// An element needs its id and length bytes; an id byte in the last
		// position is ignored.
		while (pos + 1u < end)
		{
			const uint8_t id = value[pos];

			if (id == 0u)
			{
				++pos;
			}
			else
			{
				// The length byte is the plain value length, 0 to 255; with 0 the element is just
				// its two leading bytes.
				const size_t len = value[pos + 1u];

				if (pos + 2u + len > end)
				{
					SV_WARN_TAG(
					  rtp, "not enough space for the announced value of the Two-Bytes extension with id %u", id);

					return false;
				}

				if (storeExtensions)
				{
					// As in the One-Byte form, the offset points to the id byte and a repeated id
					// keeps its last occurrence.
					this->twoBytesExtensions[id] = static_cast<int64_t>(pos);
				}

				pos += 2u + len;
			}

			SkipExtensionPadding(value, end, pos);
		}

		return true;
	}

	// Both stores are emptied whatever the current form is, since the block written next may use
	// the other one.
	void Packet::ClearExtensionOffsets()
	{
		this->oneByteExtensions.fill(-1);
		this->twoBytesExtensions.clear();
	}

	// Gives the address of the element's id byte, or null when it is not there. It relies on the
	// recorded offsets and does not scan the block. The pointer is writable even from a const
	// packet: the const update methods change bytes in the buffer, not members.
	uint8_t* Packet::GetExtensionElement(uint8_t id) const
	{
		if (id == 0u || !HasHeaderExtension())
		{
			return nullptr;
		}

		if (HasOneByteExtensions())
		{
			// Ids above 14 have no slot in the One-Byte array, so indexing with them would run
			// past the ids it is meant for.
			if (id > 14u)
			{
				return nullptr;
			}

			const int64_t offset = this->oneByteExtensions[id - 1];

			return offset == -1 ? nullptr : GetHeaderExtensionValue() + offset;
		}
		else if (HasTwoBytesExtensions())
		{
			// find() is used because operator[] would insert an entry for an absent id.
			const auto it = this->twoBytesExtensions.find(id);

			return it == this->twoBytesExtensions.end() ? nullptr : GetHeaderExtensionValue() + it->second;
		}

		return nullptr;
	}

	uint8_t* Packet::GetExtensionValue(uint8_t id, uint8_t& len) const
	{
		// Set first, so callers see length 0 whenever the result is null.
		len = 0u;

		uint8_t* element = GetExtensionElement(id);

		if (!element)
		{
			return nullptr;
		}

		if (HasOneByteExtensions())
		{
			// The stored 4 bits are the length minus one: 0 means 1 byte, 15 means 16.
			len = static_cast<uint8_t>((element[0] & 0x0Fu) + 1u);

			return element + 1;
		}

		// Two-Bytes: a valid pointer even for an empty value.
		len = element[1];

		return element + 2;
	}

	// Replaces all header extensions. The steps that can fail come first, so a throw or a false
	// result leaves the packet as it was. The values passed in must not point into this packet,
	// because the block is resized and overwritten before they are copied.
	bool Packet::SetExtensions(ExtensionsType type, const std::vector<Extension>& extensions)
	{
		const bool oneByte       = UseOneByteExtensions(type, extensions);
		const size_t valueLength = GetExtensionsValueLength(extensions, oneByte);

		// The length word counts 32-bit words in 16 bits.
		if (valueLength / 4u > 0xFFFFu)
		{
			SV_WARN_TAG(rtp, "header extension value too long (%zu bytes)", valueLength);

			return false;
		}

		// Tells whether a profile word exists that may have to be kept; it must be asked before
		// the extension bit gets set.
		const bool hadBlock = HasHeaderExtension();

		if (!ResizeHeaderExtension(valueLength))
		{
			return false;
		}

		WriteHeaderExtensionHeader(oneByte, hadBlock, valueLength);
		WriteExtensionElements(extensions, oneByte, valueLength);
		// The ids come after the resize, which resets them; stored earlier they would be lost.
		StoreExtensionIds(extensions);

		return true;
	}

	// Makes the block exactly as long as needed. Without a block, a 12-byte header, 100 bytes of
	// payload and valueLength 8 give a new payload offset of 12 + 4 + 8 = 24, and the length goes
	// from 112 to 124.
	inline bool Packet::ResizeHeaderExtension(size_t valueLength)
	{
		uint8_t* buffer               = GetBuffer();
		const size_t length           = GetLength();
		// The header length includes the present block, while the extension offset used below is
		// the place where the block starts.
		const size_t oldPayloadOffset = GetHeaderLength();
		const size_t newPayloadOffset = GetHeaderExtensionOffset() + 4u + valueLength;
		// Payload and padding, which follow the block.
		const size_t restLength       = length - oldPayloadOffset;
		const size_t newLength        = newPayloadOffset + restLength;

		// Refused before offsets, ids or bytes have changed.
		if (newLength > GetBufferLength())
		{
			return false;
		}

		ClearExtensionOffsets();
		this->headerExtensionIds = HeaderExtensionIds{};

		// Move payload and padding in one go, up or down by however much the
		// block changes.
		if (restLength != 0u && newPayloadOffset != oldPayloadOffset)
		{
			// memmove is needed because the old and new places usually overlap. The target may lie
			// beyond the current length, but the check above keeps it inside the buffer.
			std::memmove(buffer + newPayloadOffset, buffer + oldPayloadOffset, restLength);
		}

		SetLength(newLength);

		return true;
	}

	inline void Packet::WriteHeaderExtensionHeader(bool oneByte, bool hadBlock, size_t valueLength)
	{
		uint8_t* buffer              = GetBuffer();
		const size_t extensionOffset = GetHeaderExtensionOffset();
		const uint16_t profile       = oneByte ? OneByteExtensionsProfile : TwoBytesExtensionsProfile;

		if (!hadBlock)
		{
			SetHeaderExtensionBit(true);
			Utils::Byte::Set2Bytes(buffer, extensionOffset, profile);
		}
		else
		{
			// The resize moved nothing into the first four bytes of the block, so the old profile
			// can still be read here.
			const uint16_t currentProfile = Utils::Byte::Get2Bytes(buffer, extensionOffset);

			// A profile already of the chosen form stays as it is (the low bits
			// of a Two-Bytes profile belong to the application).
			if (oneByte ? currentProfile != OneByteExtensionsProfile
			            : (currentProfile & 0xFFF0) != TwoBytesExtensionsProfile)
			{
				Utils::Byte::Set2Bytes(buffer, extensionOffset, profile);
			}
		}

		// The value length is a multiple of 4, and SetExtensions() has refused more than 0xFFFF
		// words, so neither the division nor the cast loses anything.
		Utils::Byte::Set2Bytes(buffer, extensionOffset + 2u, static_cast<uint16_t>(valueLength / 4u));
	}

	inline void Packet::WriteExtensionElements(
	  const std::vector<Extension>& extensions, bool oneByte, size_t valueLength)
	{
		uint8_t* value = GetHeaderExtensionValue();
		size_t pos{ 0u };

		for (const auto& extension : extensions)
		{
			if (oneByte)
			{
				// Id 3 with a 4-byte value gives 0x33. GetExtensionsValueLength() has checked the
				// ranges, so the id fits its 4 bits and the length minus one does not wrap.
				value[pos] = static_cast<uint8_t>((extension.id << 4) | ((extension.len - 1u) & 0x0Fu));

				// Recording the offset while writing makes the element readable at once, with no
				// new parse. A repeated id keeps the last element.
				this->oneByteExtensions[extension.id - 1] = static_cast<int64_t>(pos);

				std::memcpy(value + pos + 1u, extension.value, extension.len);

				pos += 1u + extension.len;
			}
			else
			{
				value[pos]      = extension.id;
				value[pos + 1u] = extension.len;

				this->twoBytesExtensions[extension.id] = static_cast<int64_t>(pos);

				// An empty value may come with a null pointer, which must not reach memcpy.
				if (extension.len != 0u)
				{
					std::memcpy(value + pos + 2u, extension.value, extension.len);
				}

				pos += 2u + extension.len;
			}
		}

		// The last 0 to 3 bytes still hold old block or payload data, which a reader would take
		// for further elements unless they are zeroed.
		std::memset(value + pos, 0, valueLength - pos);
	}

	inline void Packet::StoreExtensionIds(const std::vector<Extension>& extensions)
	{
		// With two extensions of the same kind, the id of the last one is kept.
		for (const auto& extension : extensions)
		{
			uint8_t* slot = GetIdSlot(this->headerExtensionIds, static_cast<uint8_t>(extension.type));

			if (slot)
			{
				*slot = extension.id;
			}
		}
	}

	// Closes the gap by moving payload and padding down: a 12-byte header with an 8-byte value and
	// 100 bytes of payload shrinks from 124 to 112 bytes. The ids by kind stay set, but lookups
	// return null once the extension bit is clear.
	void Packet::RemoveHeaderExtension()
	{
		if (!HasHeaderExtension())
		{
			return;
		}

		ClearExtensionOffsets();

		// Everything derived from the block is read before the bit is cleared, since the block's
		// size is no longer announced after that.
		uint8_t* buffer              = GetBuffer();
		const size_t length          = GetLength();
		const size_t extensionOffset = GetHeaderExtensionOffset();
		const size_t blockLength     = 4u + GetHeaderExtensionValueLength();
		const size_t restLength      = length - extensionOffset - blockLength;

		if (restLength != 0u)
		{
			std::memmove(buffer + extensionOffset, buffer + extensionOffset + blockLength, restLength);
		}

		SetLength(length - blockLength);
		SetHeaderExtensionBit(false);
	}

	// Looks up the element by id for callers that do not hold its address. A missing element is a
	// programming error here, not a result.
	void Packet::SetExtensionLength(uint8_t id, uint8_t len) const
	{
		SV_ASSERT(id > 0u, "id cannot be 0");

		uint8_t* element = GetExtensionElement(id);

		SV_ASSERT(element != nullptr, "extension with id %u not found", id);

		SetExtensionLength(element, HasOneByteExtensions(), len);
	}

	// Changes the announced length and leaves the block's size alone. Growing is not checked: the
	// caller must know that the added bytes are padding and not the next element.
	void Packet::SetExtensionLength(uint8_t* element, bool oneByte, uint8_t len) const
	{
		if (oneByte)
		{
			// Length 0 would be stored as 0 - 1 and corrupt the id bits, and 17 does not fit in 4
			// bits.
			SV_ASSERT(len >= 1u && len <= 16u, "invalid One-Byte extension length %u", len);

			const uint8_t currentLen = static_cast<uint8_t>((element[0] & 0x0Fu) + 1u);

			// Freed value bytes become padding between elements.
			if (len < currentLen)
			{
				// Going from 10 to 6 zeroes 4 bytes. Left as they were, a reader would take them
				// for the next element.
				std::memset(element + 1 + len, 0, currentLen - len);
			}

			// The high 4 bits hold the id and must survive.
			element[0] = static_cast<uint8_t>((element[0] & 0xF0u) | (len - 1u));
		}
		else
		{
			const uint8_t currentLen = element[1];

			if (len < currentLen)
			{
				std::memset(element + 2 + len, 0, currentLen - len);
			}

			element[1] = len;
		}
	}

	// Counts the value bytes an element may use without touching its neighbour: its current length
	// plus the zero bytes behind it. A 4-byte value followed by three zeros has room for 7.
	size_t Packet::GetExtensionRoom(const uint8_t* element, bool oneByte) const
	{
		const uint8_t len       = oneByte ? static_cast<uint8_t>((element[0] & 0x0Fu) + 1u) : element[1];
		const uint8_t* blockEnd = GetHeaderExtensionValue() + GetHeaderExtensionValueLength();
		const uint8_t* pos      = element + (oneByte ? 1u : 2u) + len;
		size_t room             = len;

		// A non-zero byte is where the next element may start, so counting stops there or at the
		// end of the block.
		while (pos < blockEnd && *pos == 0u)
		{
			++pos;
			++room;
		}

		// A One-Byte element cannot announce more than 16 bytes.
		if (oneByte && room > 16u)
		{
			room = 16u;
		}

		return room;
	}

	bool Packet::ReadMid(std::string& mid) const
	{
		const uint8_t id = this->headerExtensionIds.mid;
		uint8_t len{ 0u };
		const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		// An empty value counts as absent, and mid keeps its old content.
		if (!value || len == 0u)
		{
			return false;
		}

		mid.assign(reinterpret_cast<const char*>(value), len);

		return true;
	}

	// Overwrites the MID inside its existing element and does not add one. Whatever makes it
	// return false is tested before the first write, so a refused value leaves the packet
	// unchanged.
	bool Packet::UpdateMid(const std::string& mid) const
	{
		// Called once per consumer of every forwarded packet: the element is
		// located once and everything below works on it.
		const uint8_t id = this->headerExtensionIds.mid;
		uint8_t* element = id != 0u ? GetExtensionElement(id) : nullptr;

		if (!element)
		{
			return false;
		}

		if (mid.size() > MidRtpExtensionMaxLength)
		{
			SV_ERROR(
			  "no enough space for MID value [MidRtpExtensionMaxLength:%u, mid:'%s']",
			  MidRtpExtensionMaxLength,
			  mid.c_str());

			return false;
		}

		const bool oneByte = HasOneByteExtensions();

		// A One-Byte element cannot hold an empty value.
		if (mid.empty() && oneByte)
		{
			SV_WARN_TAG(rtp, "empty MID cannot be written into a One-Byte extension");

			return false;
		}

		// Never write past the element's value and the padding behind it: that
		// would overwrite the next element or run past the packet. A value that
		// fits the current one (the usual case) needs no look at the padding.
		const size_t currentLen = oneByte ? size_t{ (element[0] & 0x0Fu) + 1u } : size_t{ element[1] };

		if (mid.size() > currentLen)
		{
			const size_t room = GetExtensionRoom(element, oneByte);

			if (mid.size() > room)
			{
				SV_WARN_TAG(rtp, "no enough room in the MID extension [room:%zu, mid:'%s']", room, mid.c_str());

				return false;
			}
		}

		// The value goes in first; the length change then zeroes what remains of a longer old one.
		// Writing "12" over "0123" leaves length 2 and two padding bytes.
		std::memcpy(element + (oneByte ? 1u : 2u), mid.data(), mid.size());
		SetExtensionLength(element, oneByte, static_cast<uint8_t>(mid.size()));

		return true;
	}

	bool Packet::ReadRid(std::string& rid) const
	{
		// The RID is tried first, then the repaired RID, also when the first has an id but is
		// missing or empty in this packet. The result does not tell which of them was used.
		for (const uint8_t id : { this->headerExtensionIds.rid, this->headerExtensionIds.rrid })
		{
			uint8_t len{ 0u };
			const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

			if (value && len != 0u)
			{
				rid.assign(reinterpret_cast<const char*>(value), len);

				return true;
			}
		}

		return false;
	}

	bool Packet::ReadAbsSendTime(uint32_t& absSendtime) const
	{
		const uint8_t id = this->headerExtensionIds.absSendTime;
		uint8_t len{ 0u };
		const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		// A value of another length is not trusted as a time, and the output stays untouched; the
		// fixed-size reads below follow the same rule.
		if (!value || len != 3u)
		{
			return false;
		}

		absSendtime = Utils::Byte::Get3Bytes(value, 0);

		return true;
	}

	bool Packet::UpdateAbsSendTime(uint64_t ms) const
	{
		// The conversion gives the 24-bit form that the element stores.
		return WriteAbsSendTime(Utils::Time::TimeMsToAbsSendTime(ms));
	}

	bool Packet::WriteAbsSendTime(uint32_t absSendTime) const
	{
		const uint8_t id = this->headerExtensionIds.absSendTime;
		uint8_t len{ 0u };
		uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		// The new time replaces one of the same size, so neither lengths nor offsets change. A
		// packet without the extension is left alone.
		if (!value || len != 3u)
		{
			return false;
		}

		Utils::Byte::Set3Bytes(value, 0, absSendTime);

		return true;
	}

	bool Packet::ReadTransportWideCc01(uint16_t& wideSeqNumber) const
	{
		const uint8_t id = this->headerExtensionIds.transportWideCc01;
		uint8_t len{ 0u };
		const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		if (!value || len != 2u)
		{
			return false;
		}

		wideSeqNumber = Utils::Byte::Get2Bytes(value, 0);

		return true;
	}

	bool Packet::UpdateTransportWideCc01(uint16_t wideSeqNumber) const
	{
		const uint8_t id = this->headerExtensionIds.transportWideCc01;
		uint8_t len{ 0u };
		uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		// Just an existing 2-byte value is rewritten in place, so this can run on a finished
		// packet without moving anything.
		if (!value || len != 2u)
		{
			return false;
		}

		Utils::Byte::Set2Bytes(value, 0, wideSeqNumber);

		return true;
	}

	bool Packet::ReadSsrcAudioLevel(uint8_t& volume, bool& voice) const
	{
		const uint8_t id = this->headerExtensionIds.ssrcAudioLevel;
		uint8_t len{ 0u };
		const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		if (!value || len != 1u)
		{
			return false;
		}

		// The low 7 bits are the volume, the top bit the voice flag: 0x9E gives volume 30 with
		// voice.
		volume = value[0] & 0x7Fu;
		voice  = (value[0] & 0x80u) != 0u;

		return true;
	}

	bool Packet::ReadVideoOrientation(bool& camera, bool& flip, uint16_t& rotation) const
	{
		const uint8_t id = this->headerExtensionIds.videoOrientation;
		uint8_t len{ 0u };
		const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		if (!value || len != 1u)
		{
			return false;
		}

		// Bit 3 is the camera, bit 2 the flip, and the low two bits count quarter turns: 0x0A
		// gives camera true, flip false and rotation 180.
		camera   = (value[0] & 0x08u) != 0u;
		flip     = (value[0] & 0x04u) != 0u;
		rotation = static_cast<uint16_t>((value[0] & 0x03u) * 90u);

		return true;
	}

	bool Packet::ReadAbsCaptureTime(uint64_t& absCaptureTimestamp, int64_t& estimatedCaptureClockOffset) const
	{
		const uint8_t id = this->headerExtensionIds.absCaptureTime;
		uint8_t len{ 0u };
		const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		// The clock offset is optional: 8 bytes hold the timestamp alone, 16 hold both.
		if (!value || (len != 8u && len != 16u))
		{
			return false;
		}

		absCaptureTimestamp = Utils::Byte::Get8Bytes(value, 0);
		// The short form gives 0, which a caller cannot tell from an offset sent as 0.
		estimatedCaptureClockOffset =
		  len == 16u ? static_cast<int64_t>(Utils::Byte::Get8Bytes(value, 8)) : 0;

		return true;
	}

	bool Packet::ReadPlayoutDelay(uint16_t& minDelay, uint16_t& maxDelay) const
	{
		const uint8_t id = this->headerExtensionIds.playoutDelay;
		uint8_t len{ 0u };
		const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		if (!value || len != 3u)
		{
			return false;
		}

		// Two 12-bit numbers share the 3 bytes, minimum first: 0x00A064 gives 10 and 100. They are
		// returned as stored, with no unit conversion.
		const uint32_t delays = Utils::Byte::Get3Bytes(value, 0);

		minDelay = static_cast<uint16_t>(delays >> 12);
		maxDelay = static_cast<uint16_t>(delays & 0x0FFFu);

		return true;
	}

	bool Packet::ReadSolvarienPacketId(uint32_t& packetId) const
	{
		const uint8_t id = this->headerExtensionIds.solvarienPacketId;
		uint8_t len{ 0u };
		const uint8_t* value = id != 0u ? GetExtensionValue(id, len) : nullptr;

		if (!value || len != 4u)
		{
			return false;
		}

		packetId = Utils::Byte::Get4Bytes(value, 0);

		return true;
	}

	// Replaces the descriptor with one of the same length or shorter. Unlike UpdateMid() it does
	// not count padding as room, so after shrinking from 10 to 6 bytes a later one of 8 is
	// refused.
	bool Packet::UpdateDependencyDescriptor(const uint8_t* data, size_t len) const
	{
		const uint8_t id = this->headerExtensionIds.dependencyDescriptor;
		uint8_t currentLen{ 0u };
		uint8_t* value = id != 0u ? GetExtensionValue(id, currentLen) : nullptr;

		if (!value)
		{
			SV_WARN_TAG(rtp, "dependency description not found");

			return false;
		}

		if (currentLen < len)
		{
			SV_WARN_TAG(
			  rtp,
			  "no enough space for updated dependency descriptor [needed:%zu, available:%u]",
			  len,
			  currentLen);

			return false;
		}

		// A One-Byte element cannot hold an empty value.
		if (len == 0u && HasOneByteExtensions())
		{
			SV_WARN_TAG(rtp, "empty dependency descriptor cannot be written into a One-Byte extension");

			return false;
		}

		// With length 0 the data pointer may be null and is not used.
		if (len != 0u)
		{
			std::memcpy(value, data, len);
		}

		// The cast loses nothing: len is at most currentLen, which is a uint8_t. The id is known
		// to be present, so the assertion on it holds.
		SetExtensionLength(id, static_cast<uint8_t>(len));

		return true;
	}

	void Packet::OnDependencyDescriptorUpdated(const uint8_t* data, size_t len)
	{
		// The result is dropped: on failure the packet keeps its previous descriptor and the
		// warning has been logged.
		UpdateDependencyDescriptor(data, len);
	}

	void Packet::RemovePadding()
	{
		if (!HasPadding())
		{
			return;
		}

		// The padding length must be taken while the padding is still announced, so the bit is
		// cleared last.
		SetLength(GetLength() - GetPaddingLength());
		SetPaddingBit(false);
	}

	// Replaces the payload and drops any padding, since the new length is header plus payload
	// alone. Null data with length 0 gives an empty payload.
	void Packet::SetPayload(const uint8_t* data, size_t length)
	{
		if (!data && length != 0u)
		{
			SV_THROW_TYPE_ERROR("invalid payloadLength %zu without payload", length);
		}

		const size_t headerLength = GetHeaderLength();

		// Refused here, before anything changes, when it exceeds the buffer.
		SetLength(AddLength(headerLength, length));
		SetPaddingBit(false);

		if (length != 0u)
		{
			// The source may be the packet's own payload.
			std::memmove(GetBuffer() + headerLength, data, length);
		}
	}

	void Packet::SetPayloadLength(size_t length)
	{
		// Nothing is written to the payload: when it grows, the added bytes hold whatever the
		// buffer had there, and the caller has to fill them.
		SetLength(AddLength(GetHeaderLength(), length));
		SetPaddingBit(false);
	}

	// Opens a gap at the offset for a positive delta and cuts bytes out for a negative one. With
	// 10 payload bytes and offset 3, delta 2 moves the last 7 bytes to position 5, and delta -2
	// moves the last 5 to position 3. The gap keeps its old bytes until the caller writes to it.
	void Packet::ShiftPayload(size_t payloadOffset, int32_t delta)
	{
		if (delta == 0)
		{
			return;
		}

		const size_t payloadLength = GetPayloadLength();

		// The offset must name an existing payload byte, so an empty payload throws for any delta
		// other than 0.
		if (payloadOffset >= payloadLength)
		{
			SV_THROW_TYPE_ERROR(
			  "payloadOffset (%zu) is bigger than payload length (%zu)", payloadOffset, payloadLength);
		}

		// Bytes from the offset to the end of the payload.
		const size_t tailLength = payloadLength - payloadOffset;
		const size_t headerLength = GetHeaderLength();
		const size_t unpaddedLength = headerLength + payloadLength;

		if (delta < 0)
		{
			// Widened before negating, because the lowest int32_t has no positive counterpart in
			// 32 bits.
			const size_t removed = static_cast<size_t>(-static_cast<int64_t>(delta));

			if (removed > tailLength)
			{
				SV_THROW_TYPE_ERROR("negative delta (%i) too big", delta);
			}

			// The padding does not move along with the tail, so it is dropped and the end is
			// computed from the unpadded length.
			RemovePadding();

			uint8_t* payload = GetBuffer() + headerLength;

			std::memmove(payload + payloadOffset, payload + payloadOffset + removed, tailLength - removed);

			SetLength(unpaddedLength - removed);
		}
		else
		{
			const size_t added     = static_cast<size_t>(delta);
			const size_t newLength = AddLength(unpaddedLength, added);

			// Refuse before dropping the padding, so a failure changes nothing.
			if (newLength > GetBufferLength())
			{
				// This call is made for its refusal, so the failure is the same as for other
				// lengths beyond the buffer.
				SetLength(newLength);
			}

			RemovePadding();
			SetLength(newLength);

			// The packet has its new length by now, and the tail moves up into the added space.
			uint8_t* payload = GetBuffer() + headerLength;

			std::memmove(payload + payloadOffset + added, payload + payloadOffset, tailLength);
		}
	}

	// Replaces existing padding instead of adding to it: 100 bytes of which 4 are padding become
	// 104 with a paddingLength of 8. The count is written into the last byte; other padding bytes
	// keep what the buffer held.
	void Packet::SetPaddingLength(uint8_t paddingLength)
	{
		const size_t newLength = GetLength() - GetPaddingLength() + paddingLength;

		// Comes before the bit and the count byte, so a refused length leaves both as they were.
		SetLength(newLength);

		if (paddingLength != 0u)
		{
			SetPaddingBit(true);

			GetBuffer()[newLength - 1] = paddingLength;
		}
		else
		{
			SetPaddingBit(false);
		}
	}

	void Packet::PadTo4Bytes()
	{
		// Starting from the unpadded length also trims excess padding: 108 bytes with 8 of padding
		// become 100, while 101 unpadded bytes become 104 with 3 of padding.
		const size_t unpaddedLength = GetLength() - GetPaddingLength();
		const size_t newLength      = Utils::Byte::PadTo4Bytes(unpaddedLength);

		// Equal lengths mean that the present padding, if there is some, is already the smallest
		// that aligns the packet.
		if (newLength == GetLength())
		{
			return;
		}

		SetLength(newLength);

		const auto paddingLength = static_cast<uint8_t>(newLength - unpaddedLength);

		if (paddingLength != 0u)
		{
			SetPaddingBit(true);

			GetBuffer()[newLength - 1] = paddingLength;
		}
		else
		{
			SetPaddingBit(false);
		}
	}

	// Turns the packet into its retransmission form. With sequence number 1000 and 100 payload
	// bytes, the payload becomes 102 bytes beginning with 0x03 0xE8.
	void Packet::RtxEncode(uint8_t payloadType, uint32_t ssrc, uint16_t seq)
	{
		const size_t headerLength  = GetHeaderLength();
		const size_t payloadLength = GetPayloadLength();
		// Padding is left out of the sum, so the space it takes can serve for the two extra bytes.
		const size_t newLength     = headerLength + payloadLength + 2u;

		// Refuse before dropping the padding, so a failure changes nothing.
		if (newLength > GetBufferLength())
		{
			SetLength(newLength);
		}

		RemovePadding();
		SetLength(newLength);

		SetSsrc(ssrc);
		SetPayloadType(payloadType);

		uint8_t* payload = GetBuffer() + headerLength;

		// The original sequence number goes in front of the payload (RFC 4588).
		std::memmove(payload + 2, payload, payloadLength);
		Utils::Byte::Set2Bytes(payload, 0, GetSequenceNumber());

		// Set last, because the original number had to be read from the header just above.
		SetSequenceNumber(seq);
	}

	// Undoes RtxEncode(). The payload must hold at least the 2-byte original sequence number; a
	// shorter one returns false with nothing changed, and exactly 2 bytes leave an empty payload.
	bool Packet::RtxDecode(uint8_t payloadType, uint32_t ssrc)
	{
		const size_t payloadLength = GetPayloadLength();

		if (payloadLength < 2u)
		{
			return false;
		}

		const size_t headerLength = GetHeaderLength();
		uint8_t* payload          = GetBuffer() + headerLength;

		SetPayloadType(payloadType);
		SetSsrc(ssrc);
		// Must be read before the move below overwrites it.
		SetSequenceNumber(Utils::Byte::Get2Bytes(payload, 0));

		std::memmove(payload, payload + 2, payloadLength - 2u);

		// Padding is dropped here too; the new length uses the payload length measured at the
		// start, when the padding was still announced.
		SetPaddingBit(false);
		SetLength(headerLength + payloadLength - 2u);

		return true;
	}

	// Takes ownership of the raw pointer. A handler set before is released, but lives on while a
	// clone still shares it. The default deleter is spelled out because shared_ptr accepts an
	// allocator only after a deleter.
	void Packet::SetPayloadDescriptorHandler(Codecs::PayloadDescriptorHandler* payloadDescriptorHandler)
	{
		// Its control block comes from the block pool too, as the handler
		// itself: one of each per received packet.
		this->payloadDescriptorHandler.reset(
		  payloadDescriptorHandler,
		  std::default_delete<Codecs::PayloadDescriptorHandler>(),
		  BlockPool::Allocator<Codecs::PayloadDescriptorHandler>());
	}

	bool Packet::ProcessPayload(Codecs::EncodingContext* context, bool& marker)
	{
		// Without a handler the payload is accepted as it is, and marker keeps the caller's value.
		if (!this->payloadDescriptorHandler)
		{
			return true;
		}

		return this->payloadDescriptorHandler->Process(context, this, marker);
	}

	// Null does not prove that there is no handler: the VP9 one has no encoder and returns null as
	// well.
	std::unique_ptr<Codecs::PayloadDescriptor::Encoder> Packet::GetPayloadEncoder() const
	{
		if (!this->payloadDescriptorHandler)
		{
			return nullptr;
		}

		return this->payloadDescriptorHandler->GetEncoder();
	}

	void Packet::EncodePayload(Codecs::PayloadDescriptor::Encoder* encoder)
	{
		if (!this->payloadDescriptorHandler)
		{
			return;
		}

		// The packet is passed along because the handler may be shared with clones and must know
		// whose payload to work on.
		this->payloadDescriptorHandler->Encode(this, encoder);
	}

	void Packet::RestorePayload()
	{
		if (!this->payloadDescriptorHandler)
		{
			return;
		}

		// What gets undone is up to the handler; for VP9 this does nothing.
		this->payloadDescriptorHandler->Restore(this);
	}
} // namespace RTC::RTP
