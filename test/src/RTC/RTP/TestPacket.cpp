/*
 * Checks an RTP packet object that works directly on the bytes of a buffer it is given: parsing,
 * building, header extensions, payload edits, RTX, cloning and dumping. Shared helpers compare
 * each getter with a table of expected values, try edits that must change nothing or be refused,
 * and follow one packet as it moves from buffer to buffer. The buffers come from a common set that
 * is reset when a scenario starts, and old buffers are overwritten after a move to expose pointers
 * that still lead there. Many inputs sit in heap blocks of their exact size, so a memory checker
 * can catch a read outside the packet.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/Serializable.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include "rtpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using RTC::RTP::Packet;
using Catch::Matchers::ContainsSubstring;

namespace
{
	// None stands for a packet that reports no extensions of either form.
	enum class Form
	{
		None,
		OneByte,
		TwoBytes
	};

	// What the per-packet check block expects, in its column order.
	struct Expected
	{
		const uint8_t* buffer;
		size_t bufferLength;
		// Bytes in use, at most bufferLength; the rest of the buffer is room to grow.
		size_t length;
		uint8_t payloadType;
		bool marker;
		uint16_t sequenceNumber;
		uint32_t timestamp;
		uint32_t ssrc;
		bool headerExtension;
		// Counts the extension value without the four bytes of profile and word count before it: a
		// value of 12 takes 16 bytes of the packet.
		size_t extensionValueLength;
		Form form;
		// Without the padding, which is counted in the next field.
		size_t payloadLength;
		// Includes the count byte at the end of the packet, so 2 means one filler byte and the
		// count.
		uint8_t paddingLength;
	};

	// Lets the tables name an extension type by its number; the checks on the recorded ids show
	// which number goes with which field.
	RTC::RtpHeaderExtensionUri::Type Kind(uint8_t type)
	{
		return static_cast<RTC::RtpHeaderExtensionUri::Type>(type);
	}

	std::string Hex(const uint8_t* data, size_t len)
	{
		static const char* digits = "0123456789abcdef";
		std::string out;

		for (size_t i = 0; i < len; ++i)
		{
			out.push_back(digits[data[i] >> 4]);
			out.push_back(digits[data[i] & 0x0F]);
			out.push_back(' ');
		}

		return out;
	}

	// The packet's bytes must be exactly these.
	void RequirePacketBytes(const Packet* packet, const std::vector<uint8_t>& expected)
	{
		// Catch2 prints these two dumps only when the comparison below fails, which puts both
		// packets next to each other in hexadecimal.
		INFO("packet:   " << Hex(packet->GetBuffer(), packet->GetLength()));
		INFO("expected: " << Hex(expected.data(), expected.size()));
		REQUIRE(helpers::areBuffersEqual(
		  packet->GetBuffer(), packet->GetLength(), expected.data(), expected.size()));
	}

	// Every getter and the lengths agree with the expectations; writing back
	// what was read leaves every byte of the buffer as it was; edits and
	// copies that cannot fit are refused without a change.
	void CheckRtpPacket(Packet* packet, const Expected& e)
	{
		// A snapshot of the whole buffer and not just of the packet, so that a write into the
		// unused room behind the packet is noticed as well.
		const std::vector<uint8_t> originalBuffer(e.buffer, e.buffer + e.bufferLength);
		auto bufferUnchanged = [&]()
		{
			return helpers::areBuffersEqual(
			  e.buffer, e.bufferLength, originalBuffer.data(), originalBuffer.size());
		};

		REQUIRE(Packet::IsRtp(e.buffer, e.length));
		REQUIRE(packet != nullptr);
		REQUIRE(packet->GetBuffer() == e.buffer);
		REQUIRE(packet->GetBufferLength() == e.bufferLength);
		REQUIRE(packet->GetLength() == e.length);
		REQUIRE(packet->GetAvailableLength() == packet->GetBufferLength() - packet->GetLength());
		REQUIRE(packet->GetVersion() == 2);
		REQUIRE(packet->GetPayloadType() == e.payloadType);
		REQUIRE(packet->HasMarker() == e.marker);
		REQUIRE(packet->GetSequenceNumber() == e.sequenceNumber);
		REQUIRE(packet->GetTimestamp() == e.timestamp);
		REQUIRE(packet->GetSsrc() == e.ssrc);
		REQUIRE(!packet->HasCsrcs());
		REQUIRE(packet->HasHeaderExtension() == e.headerExtension);
		REQUIRE(packet->GetHeaderExtensionValueLength() == e.extensionValueLength);
		REQUIRE(packet->HasExtensions() == (e.form != Form::None));
		REQUIRE(packet->HasOneByteExtensions() == (e.form == Form::OneByte));
		REQUIRE(packet->HasTwoBytesExtensions() == (e.form == Form::TwoBytes));

		// A value no case expects, so a getter that leaves the length unwritten is found out, also
		// for an empty payload.
		size_t realPayloadLength{ 999u };

		REQUIRE(packet->HasPayload() == (e.payloadLength > 0));
		REQUIRE(packet->GetPayloadLength() == e.payloadLength);
		REQUIRE((packet->GetPayload(realPayloadLength) == nullptr) == (e.payloadLength == 0));
		REQUIRE(realPayloadLength == e.payloadLength);
		REQUIRE(packet->HasPadding() == (e.paddingLength > 0));
		REQUIRE(packet->GetPaddingLength() == e.paddingLength);
		REQUIRE(packet->IsPaddedTo4Bytes() == (e.length % 4 == 0));
		REQUIRE(packet->Validate(/*storeExtensions*/ false));

		// Each setter is given the value just read. If a setter disturbed a neighbouring bit, such
		// as the marker that shares a byte with the payload type, the snapshot comparison would
		// show it.
		REQUIRE_NOTHROW(packet->SetPayloadType(packet->GetPayloadType()));
		REQUIRE_NOTHROW(packet->SetMarker(packet->HasMarker()));
		REQUIRE_NOTHROW(packet->SetSequenceNumber(packet->GetSequenceNumber()));
		REQUIRE_NOTHROW(packet->SetTimestamp(packet->GetTimestamp()));
		REQUIRE_NOTHROW(packet->SetSsrc(packet->GetSsrc()));

		// Removing a header extension that is not there must be accepted and do nothing. A packet
		// that has one is left out, because the removal would change its bytes.
		if (!packet->HasHeaderExtension())
		{
			REQUIRE_NOTHROW(packet->RemoveHeaderExtension());
		}

		// Both setters drop the padding, so only a packet without any can be
		// written back unchanged.
		if (e.paddingLength == 0)
		{
			// The source is the packet's own payload, so it overlaps the destination completely.
			// An empty payload gives a null pointer with length 0, which must be accepted too.
			REQUIRE_NOTHROW(packet->SetPayload(packet->GetPayload(), packet->GetPayloadLength()));
			REQUIRE(bufferUnchanged());
			REQUIRE_NOTHROW(packet->SetPayloadLength(packet->GetPayloadLength()));
			REQUIRE(bufferUnchanged());
		}

		// A payload as long as the whole buffer cannot fit, since the fixed header already takes
		// 12 bytes. The refusal has to come before the padding is dropped; the two lines after
		// these calls check that.
		REQUIRE_THROWS_AS(
		  packet->SetPayload(rtpCommon::DataBuffer, packet->GetBufferLength()), SolvarienError);
		REQUIRE_THROWS_AS(packet->SetPayloadLength(packet->GetBufferLength()), SolvarienError);
		REQUIRE(packet->GetLength() == e.length);
		REQUIRE(packet->HasPadding() == (e.paddingLength > 0));

		REQUIRE_NOTHROW(packet->SetPaddingLength(packet->GetPaddingLength()));

		// Padding to four bytes adds 0 to 3 bytes, so it leaves an aligned packet alone only if
		// its padding is already that short. A packet of 20 bytes with 8 of padding is aligned as
		// well, but is not tried here.
		if (packet->IsPaddedTo4Bytes() && packet->GetPaddingLength() <= 3)
		{
			REQUIRE_NOTHROW(packet->PadTo4Bytes());
			REQUIRE(bufferUnchanged());
		}

		REQUIRE(bufferUnchanged());

		// A target one byte too short.
		REQUIRE_THROWS_AS(
		  static_cast<RTC::Serializable*>(packet)->Serialize(rtpCommon::ThrowBuffer, e.length - 1),
		  SolvarienError);
		// After both refusals the packet must still live in its old buffer with the old bytes.
		REQUIRE_THROWS_AS(packet->Clone(rtpCommon::ThrowBuffer, e.length - 1), SolvarienError);
		REQUIRE(packet->GetBuffer() == e.buffer);
		REQUIRE(bufferUnchanged());
		REQUIRE(packet->Validate(/*storeExtensions*/ false));
	}

	// An element the packet must (or must not) find by id; `valueOffset` is
	// where its value begins in the buffer the packet lives in.
	struct ExtensionRead
	{
		// For an id that must be missing, the length and the offset are not looked at.
		uint8_t id;
		bool present;
		uint8_t len;
		// Counted from the start of the packet. The first One-Byte element has its value at 12 + 4
		// + 1 = 17: fixed header, extension header, element header.
		size_t valueOffset;
	};

	void CheckExtensionReads(const Packet* packet, const std::vector<ExtensionRead>& reads)
	{
		for (const auto& read : reads)
		{
			// The plus turns the byte into an int, so the message shows a number and not a
			// character.
			INFO("extension id " << +read.id);

			// Starts at 99 so that the 0 expected for a missing element has to be written by the
			// lookup.
			uint8_t len{ 99u };
			const uint8_t* value = packet->GetExtensionValue(read.id, len);

			REQUIRE(packet->HasExtension(read.id) == read.present);

			if (!read.present)
			{
				REQUIRE(value == nullptr);
				REQUIRE(len == 0);

				continue;
			}

			// A Two-Bytes element of length 0 still gives a pointer to where
			// its value would begin.
			REQUIRE(value == packet->GetBuffer() + read.valueOffset);
			REQUIRE(len == read.len);
		}
	}

	// One packet through its four homes: parsed in place, serialised into
	// SerializeBuffer, cloned into CloneBuffer (the left buffers overwritten
	// each time), then given the first `newPayloadLength` bytes of
	// DataBuffer as payload.
	std::unique_ptr<Packet> RunStages(
	  std::vector<uint8_t>& bytes,
	  Expected e,
	  const std::vector<ExtensionRead>& reads,
	  size_t newPayloadLength)
	{
		// The expectations are passed by value and brought up to date at each stage. The caller's
		// bytes are destroyed on the way, and the packet returned lives in the clone buffer, so
		// that buffer must not be reused while the packet is in use.
		std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

		REQUIRE(packet);

		e.buffer       = bytes.data();
		e.bufferLength = bytes.size();
		e.length       = bytes.size();

		{
			// The braces end the life of the stage name, so a later failure does not report an
			// earlier stage.
			INFO("parsed");
			CheckRtpPacket(packet.get(), e);
			CheckExtensionReads(packet.get(), reads);
		}

		// Serializing moves the packet itself: afterwards it works on the new buffer. Filling the
		// old bytes with 0xAA then makes a pointer that still leads there show up as a wrong value
		// in the next checks.
		static_cast<RTC::Serializable*>(packet.get())
		  ->Serialize(rtpCommon::SerializeBuffer, rtpCommon::SerializeBufferLength);
		std::memset(bytes.data(), 0xAA, bytes.size());

		e.buffer       = rtpCommon::SerializeBuffer;
		e.bufferLength = rtpCommon::SerializeBufferLength;

		{
			INFO("serialized");
			CheckRtpPacket(packet.get(), e);
			CheckExtensionReads(packet.get(), reads);
		}

		// The clone is made before reset() destroys the packet it is made from, because the
		// argument is evaluated first.
		packet.reset(packet->Clone(rtpCommon::CloneBuffer, rtpCommon::CloneBufferLength));
		std::memset(rtpCommon::SerializeBuffer, 0xAA, rtpCommon::SerializeBufferLength);

		e.buffer       = rtpCommon::CloneBuffer;
		e.bufferLength = rtpCommon::CloneBufferLength;

		{
			INFO("cloned");
			CheckRtpPacket(packet.get(), e);
			CheckExtensionReads(packet.get(), reads);
		}

		packet->SetPayload(rtpCommon::DataBuffer, newPayloadLength);

		// The new payload replaces the old one together with its padding. For packet2.raw that is
		// 239 - 78 - 149 + 16 = 28, the fixed header and 16 bytes.
		e.length        = e.length - e.payloadLength - e.paddingLength + newPayloadLength;
		e.payloadLength = newPayloadLength;
		e.paddingLength = 0;

		{
			INFO("new payload");
			CheckRtpPacket(packet.get(), e);
			CheckExtensionReads(packet.get(), reads);
			REQUIRE(helpers::areBuffersEqual(
			  packet->GetPayload(), packet->GetPayloadLength(), rtpCommon::DataBuffer, newPayloadLength));
		}

		return packet;
	}

	std::vector<uint8_t> ReadDataFile(const char* name)
	{
		// Static, to keep 64 KiB off the stack. The bytes are copied out on return, so the next
		// file may overwrite it.
		static thread_local uint8_t buffer[65536];
		size_t len{ 0u };

		if (!helpers::readBinaryFile(name, buffer, &len))
		{
			// FAIL ends the test case at once, so the length below is used only after a successful
			// read.
			FAIL("cannot open file");
		}

		// Exactly the packet's bytes, so that any read past them is caught.
		return { buffer, buffer + len };
	}

	// A codec handler that records what the packet asks of it.
	class MockPayloadDescriptorHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		// Points to a counter in the test, which has to outlive the handler because the destructor
		// increments it.
		explicit MockPayloadDescriptorHandler(int* destroyed) : destroyed(destroyed)
		{
		}
		~MockPayloadDescriptorHandler() override
		{
			++(*this->destroyed);
		}

	public:
		void Dump(int /*indentation*/) const override
		{
		}
		// Returns false and sets the marker, the opposite of what a packet without a handler does,
		// so a result can be traced to this call.
		bool Process(
		  RTC::RTP::Codecs::EncodingContext* /*context*/, Packet* packet, bool& marker) override
		{
			this->processedPacket = packet;
			marker                = true;

			return false;
		}
		// Keeps a list and not just the last packet, so that a test can check both which packets
		// were announced and how many times.
		void RtpPacketChanged(Packet* packet) override
		{
			this->changedPackets.push_back(packet);
		}
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			// Not null, to tell a forwarded call from the null that a packet without a handler
			// returns.
			return std::make_unique<RTC::RTP::Codecs::PayloadDescriptor::Encoder>();
		}
		void Encode(Packet* packet, RTC::RTP::Codecs::PayloadDescriptor::Encoder* /*encoder*/) override
		{
			this->encodedPacket = packet;
		}
		void Restore(Packet* packet) override
		{
			this->restoredPacket = packet;
		}
		// The values 2, 1 and true returned by this getter and the next two differ from the 0, 0
		// and false of a packet without a handler.
		uint8_t GetSpatialLayer() const override
		{
			return 2u;
		}
		uint8_t GetTemporalLayer() const override
		{
			return 1u;
		}
		bool IsKeyFrame() const override
		{
			return true;
		}

	public:
		int* destroyed;
		Packet* processedPacket{ nullptr };
		Packet* encodedPacket{ nullptr };
		Packet* restoredPacket{ nullptr };
		std::vector<Packet*> changedPackets;
	};

	// Ten bytes, so a packet without extensions is 22 bytes long and needs 2 bytes of padding to
	// reach 24.
	const std::vector<uint8_t> SamplePayload{ 0x11, 0x22, 0x33, 0x44, 0x55,
		                                        0x66, 0x77, 0x88, 0x99, 0xAA };
} // namespace

// Works on a local variable named packet. It is variadic because the expected values arrive
// separated by commas and go unchanged into the braces. The message gives the line of the use,
// which would otherwise be lost inside the shared helper.
#define CHECK_RTP_PACKET(...)                                                                         \
	do                                                                                               \
	{                                                                                                \
		INFO("CHECK_RTP_PACKET at line " << __LINE__);                                                 \
		CheckRtpPacket(packet.get(), Expected{ __VA_ARGS__ });                                         \
	} while (false)

SCENARIO("RTP Packet", "[serializable][rtp][packet]")
{
	rtpCommon::ResetBuffers();

	SECTION("alignof() RTP structs")
	{
		// The header structs are laid over raw packet bytes, so their size and alignment are part
		// of how the packet is read. A field added to the fixed header would break the last of
		// these checks.
		REQUIRE(alignof(Packet::FixedHeader) == 4);
		REQUIRE(alignof(Packet::HeaderExtension) == 2);
		REQUIRE(alignof(Packet::OneByteExtension) == 1);
		REQUIRE(alignof(Packet::TwoBytesExtension) == 1);
		REQUIRE(sizeof(Packet::FixedHeader) == Packet::FixedHeaderMinLength);
	}

	SECTION("Packet::Parse() succeeds: parse, serialize, clone, new payload")
	{
		struct Case
		{
			const char* name;
			// A function, so that a data file is read only when its own section runs.
			std::function<std::vector<uint8_t>()> bytes;
			Expected parsed;
			std::vector<ExtensionRead> reads;
			size_t newPayloadLength;
		};

		// Buffer and lengths are filled in by RunStages().
		const std::vector<Case> cases{
			{ "packet1.raw",
			  []() { return ReadDataFile("data/packet1.raw"); },
			  { nullptr, 0, 0, 111, false, 23617, 1660241882, 2674985186, true, 4, Form::OneByte, 33, 0 },
			  { { 1, true, 1, 17 }, { 2, false, 0, 0 } },
			  16 },
			{ "packet2.raw",
			  []() { return ReadDataFile("data/packet2.raw"); },
			  { nullptr, 0, 0, 100, false, 28478, 172320136, 3316375386, false, 0, Form::None, 78, 149 },
			  { { 1, false, 0, 0 } },
			  16 },
			{ "packet3.raw",
			  []() { return ReadDataFile("data/packet3.raw"); },
			  { nullptr, 0, 0, 111, false, 19354, 863466045, 235797202, true, 8, Form::OneByte, 77, 0 },
			  { { 1, true, 1, 17 }, { 3, true, 2, 19 }, { 2, false, 0, 0 } },
			  16 },
			{ "header only",
			  []() {
				  return std::vector<uint8_t>{ 0x80, 0x01, 0x00, 0x08, 0x00, 0x00,
					                             0x00, 0x04, 0x00, 0x00, 0x00, 0x05 };
			  },
			  { nullptr, 0, 0, 1, false, 8, 4, 5, false, 0, Form::None, 0, 0 },
			  {},
			  16 },
			{ "One-Byte extensions",
			  []() {
				  // The value has 3 words, 12 bytes, from offset 16. 0x10 is id 1 with length 0 +
				  // 1, its value at 17. 0x21 is id 2 with 2 bytes at 19. Two zero bytes are
				  // skipped, and 0x33 at 23 is id 3 with 4 bytes at 24. The last two bytes are
				  // payload.
				  return std::vector<uint8_t>{ 0x90, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
					                             0x00, 0x05, 0xbe, 0xde, 0x00, 0x03, 0x10, 0xaa, 0x21, 0xbb,
					                             0xff, 0x00, 0x00, 0x33, 0xff, 0xff, 0xff, 0xff, 0x12, 0x23 };
			  },
			  { nullptr, 0, 0, 1, false, 8, 4, 5, true, 12, Form::OneByte, 2, 0 },
			  { { 1, true, 1, 17 }, { 2, true, 2, 19 }, { 3, true, 4, 24 }, { 4, false, 0, 0 } },
			  16 },
			{ "Two-Bytes extensions",
			  []() {
				  // Two-Bytes elements have a whole byte for the length, and 0 is allowed. After
				  // two zero bytes, id 1 is empty with its value position at 20, where the header
				  // of id 2 begins. Id 4 is the last element and empty, so its value position 32
				  // is the end of the packet.
				  return std::vector<uint8_t>{ 0x90, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04,
					                             0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x04,
					                             0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x42, 0x00,
					                             0x03, 0x02, 0x11, 0x22, 0x00, 0x00, 0x04, 0x00 };
			  },
			  { nullptr, 0, 0, 1, false, 8, 4, 5, true, 16, Form::TwoBytes, 0, 0 },
			  { { 1, true, 0, 20 },
			    { 2, true, 1, 22 },
			    { 3, true, 2, 26 },
			    { 4, true, 0, 32 },
			    { 5, false, 0, 0 } },
			  15 },
			{ "padding only",
			  []() {
				  // The last byte says 8, and 12 + 8 = 20 is the whole packet, so the payload is
				  // empty.
				  return std::vector<uint8_t>{ 0xa0, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
					                             0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08 };
			  },
			  { nullptr, 0, 0, 1, false, 9, 5, 6, false, 0, Form::None, 0, 8 },
			  {},
			  1 },
		};

		for (const auto& c : cases)
		{
			DYNAMIC_SECTION(c.name)
			{
				auto bytes  = c.bytes();
				auto packet = RunStages(bytes, c.parsed, c.reads, c.newPayloadLength);

				if (std::string(c.name) == "padding only")
				{
					// The one-byte payload has dropped all eight padding bytes.
					RequirePacketBytes(
					  packet.get(), { 0x80, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00 });

					// Only the count byte is written: the two bytes before it keep
					// the zeros the old padding left in the buffer.
					packet->PadTo4Bytes();

					// One payload byte makes 13 bytes, so three of padding follow. 0xa0 is 0x80
					// with the padding flag.
					RequirePacketBytes(
					  packet.get(),
					  { 0xa0, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03 });
					CHECK_RTP_PACKET(
					  rtpCommon::CloneBuffer, rtpCommon::CloneBufferLength, 16, 1, false, 9, 5, 6, false, 0, Form::None, 1, 3);
				}
			}
		}
	}

	SECTION("Packet::Parse() refuses malformed packets without reading outside them")
	{
		struct Case
		{
			const char* name;
			std::vector<uint8_t> bytes;
			bool valid;
		};

		const std::vector<uint8_t> header{ 0x80, 0x01, 0x00, 0x08, 0x00, 0x00,
			                                 0x00, 0x04, 0x00, 0x00, 0x00, 0x05 };

		// Replaces the first byte of a plain 12-byte header and appends the rest. 0x90 sets the
		// extension flag, 0xA0 the padding flag, 0xB0 both, and the low four bits count the CSRCs.
		auto with = [&header](uint8_t first, std::vector<uint8_t> rest)
		{
			std::vector<uint8_t> bytes(header);

			bytes[0] = first;
			bytes.insert(bytes.end(), rest.begin(), rest.end());

			return bytes;
		};

		// Most entries sit right at a limit. 15 CSRCs take 60 bytes, so 72 bytes pass and 71 do
		// not. The element byte 0x13 announces 4 bytes where the block has 3 left; the bytes
		// behind the block belong to the payload and may not be borrowed. In the last case the
		// header ends at byte 20 and one byte follows, fewer than the 5 bytes of padding it asks
		// for.
		const std::vector<Case> cases{
			{ "12 bytes with first byte 0x80", with(0x80, {}), true },
			{ "11 bytes", std::vector<uint8_t>(header.begin(), header.end() - 1), false },
			{ "first byte 0x7F", with(0x7F, {}), false },
			{ "first byte 0xC0", with(0xC0, {}), false },
			{ "15 CSRCs in 71 bytes", with(0x8F, std::vector<uint8_t>(59, 0x01)), false },
			{ "15 CSRCs in 72 bytes", with(0x8F, std::vector<uint8_t>(60, 0x01)), true },
			{ "extension header cut short", with(0x90, { 0xBE, 0xDE, 0x00 }), false },
			{ "extension value longer than the packet",
			  with(0x90, { 0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0x00, 0x00 }),
			  false },
			{ "extension word count 0xFFFF", with(0x90, { 0x10, 0x00, 0xFF, 0xFF, 0x01, 0x01 }), false },
			{ "One-Byte element running past the block",
			  with(0x90, { 0xBE, 0xDE, 0x00, 0x01, 0x13, 0xAA, 0xBB, 0xCC, 0x99, 0x99 }),
			  false },
			{ "One-Byte element filling the block",
			  with(0x90, { 0xBE, 0xDE, 0x00, 0x01, 0x12, 0xAA, 0xBB, 0xCC }),
			  true },
			{ "One-Byte id 15 ends the list before a bad element",
			  with(0x90, { 0xBE, 0xDE, 0x00, 0x01, 0xF0, 0x1F, 0x00, 0x00 }),
			  true },
			{ "Two-Bytes element running past the block",
			  with(0x90, { 0x10, 0x00, 0x00, 0x01, 0x01, 0x03, 0xAA, 0xBB, 0x99 }),
			  false },
			{ "Two-Bytes id byte in the last position is ignored",
			  with(0x90, { 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07 }),
			  true },
			{ "unknown profile is kept without elements",
			  with(0x90, { 0x12, 0x34, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF }),
			  true },
			{ "padding longer than what follows the header",
			  with(0xA0, { 0x01, 0x02, 0x03, 0x05 }),
			  false },
			{ "padding byte 0", with(0xA0, { 0x01, 0x02, 0x03, 0x00 }), false },
			{ "padding flag on a header-only packet", with(0xA0, {}), false },
			{ "padding filling everything after the header", with(0xA0, { 0x00, 0x00, 0x03 }), true },
			{ "padding after an extension reaching into it",
			  with(0xB0, { 0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00, 0x05 }),
			  false },
		};

		for (const auto& c : cases)
		{
			INFO(c.name);

			// A heap copy of exactly the packet's size: any read past it is an
			// AddressSanitizer report.
			std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size()]);

			std::memcpy(bytes.get(), c.bytes.data(), c.bytes.size());

			std::unique_ptr<Packet> packet(Packet::Parse(bytes.get(), c.bytes.size()));

			REQUIRE((packet != nullptr) == c.valid);

			if (packet)
			{
				// An accepted packet covers its whole input; nothing at the end is left over.
				REQUIRE(packet->GetLength() == c.bytes.size());
				REQUIRE(packet->Validate(false));
			}
		}

		// Id 15 stops the walk: the element before it is found, none after.
		const std::vector<uint8_t> stop{ 0x90, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
			                               0x00, 0x05, 0xBE, 0xDE, 0x00, 0x02, 0x10, 0xAA, 0xF0, 0x20,
			                               0xBB, 0x00, 0x00, 0x00 };
		// A mutable copy, since the packet works on the bytes it is given.
		std::vector<uint8_t> stopBytes(stop);
		std::unique_ptr<Packet> packet(Packet::Parse(stopBytes.data(), stopBytes.size()));

		REQUIRE(packet);
		REQUIRE(packet->HasExtension(1));
		REQUIRE(!packet->HasExtension(2));
		// Neither the stop mark 15 nor the filler 0 counts as an element of its own.
		REQUIRE(!packet->HasExtension(15));
		REQUIRE(!packet->HasExtension(0));
	}

	SECTION("Packet::Parse() with wrong arguments fails")
	{
		uint8_t buffer[]{ 0x90, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
			                0x00, 0x05, 0xbe, 0xde, 0x00, 0x03, 0x10, 0xaa, 0x21, 0xbb,
			                0xff, 0x00, 0x00, 0x33, 0xff, 0xff, 0xff, 0xff, 0x12, 0x23 };
		std::unique_ptr<Packet> packet;

		// A packet longer than its buffer is an error of the caller and throws, while malformed or
		// empty input gives null.
		REQUIRE_THROWS_WITH(
		  packet.reset(Packet::Parse(buffer, 30, 29)),
		  "packetLength (30 bytes) cannot be bigger than bufferLength (29 bytes)");
		REQUIRE(!packet);

		// The three-length form leaves room to grow in place.
		packet.reset(Packet::Parse(rtpCommon::FactoryBuffer, 0, rtpCommon::FactoryBufferLength));
		REQUIRE(!packet);

		std::memcpy(rtpCommon::FactoryBuffer, buffer, sizeof(buffer));
		packet.reset(Packet::Parse(rtpCommon::FactoryBuffer, 30, 1000));
		REQUIRE(packet);
		REQUIRE(packet->GetBufferLength() == 1000);
		// The header takes 12 + 4 + 12 = 28 bytes, so a payload of 900 fits into the 1000 bytes
		// although the packet came with 30.
		REQUIRE_NOTHROW(packet->SetPayloadLength(900));
		REQUIRE(packet->GetLength() == 28 + 900);
	}

	SECTION("Packet::SetExtensions() with ExtensionsType::Auto selects best type")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		const uint8_t* d = rtpCommon::DataBuffer;

		// One-Byte at its limits: id 14 and 16 bytes.
		REQUIRE(packet->SetExtensions(
		  Packet::ExtensionsType::Auto, { { Kind(1), 1, 1, d }, { Kind(2), 14, 16, d } }));
		REQUIRE(packet->HasOneByteExtensions());
		// 0xef holds id 14 in the high half and the length minus one, 15, in the low half, which
		// is why 14 and 16 are the limits. The elements take 2 + 17 = 19 bytes, and one zero byte
		// completes 5 words.
		RequirePacketBytes(
		  packet.get(),
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0x00, 0x05, 0x10, 0x00, 0xef, 0x00,
		    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x00 });

		// Id 15 needs Two-Bytes: the profile is rewritten and the block shrinks.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::Auto, { { Kind(4), 15, 2, d } }));
		REQUIRE(packet->HasTwoBytesExtensions());
		// Id, length and two value bytes fill exactly one word, so no filler is needed.
		RequirePacketBytes(
		  packet.get(), { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00, 0x01, 0x0f, 0x02, 0x00, 0x01 });

		// A zero-length value needs Two-Bytes.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::Auto, { { Kind(3), 1, 0, d } }));
		REQUIRE(packet->HasTwoBytesExtensions());
		RequirePacketBytes(
		  packet.get(), { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00 });

		// So does a 17-byte value.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::Auto, { { Kind(9), 1, 17, d } }));
		REQUIRE(packet->HasTwoBytesExtensions());
		// The two header bytes and 17 value bytes make 19, rounded up to 20 bytes or 5 words.
		RequirePacketBytes(
		  packet.get(),
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00, 0x05, 0x01, 0x11, 0x00, 0x01,
		    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x00 });
		// A new list replaces the recorded ids as well. The list before this one gave rrid the id
		// 1; now that kind is not in the list and its id is back to 0.
		REQUIRE(packet->GetExtensionIds().toffset == 1);
		REQUIRE(packet->GetExtensionIds().rrid == 0);

		// The low bits of a Two-Bytes profile belong to the application: a new
		// list of the same form keeps them.
		packet->GetBuffer()[13] = 0x07;
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::TwoBytes, { { Kind(9), 1, 1, d } }));
		REQUIRE(packet->HasTwoBytesExtensions());
		RequirePacketBytes(
		  packet.get(), { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x07, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00 });

		// An empty list leaves an empty block of the chosen form.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::OneByte, {}));
		// The header extension is still there with a word count of 0, so the packet is 16 bytes
		// long and keeps its extension flag.
		RequirePacketBytes(packet.get(), { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0x00, 0x00 });
		REQUIRE(packet->Validate(false));
	}

	SECTION("Packet::SetExtensions() with supported extensions succeeds")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));

		// The literal is split because a hexadecimal escape takes in all hexadecimal digits that
		// follow; written together, the 1 would become part of it. The text is 8 bytes long: four
		// letters and signs, a three-byte character and the digit.
		const std::string mid{ "mid-\xe2\x82\xac"
			                     "1" };
		const std::string rid{ "r1-\xc3\x9f" };
		// Split for the same reason. This one has 7 bytes, one fewer than the first, so the update
		// has to shrink the element.
		const std::string newMid{ "mid-\xc2\xae"
			                        "2" };
		uint8_t absSendTime[100]{};
		uint8_t wideSeq[100]{};

		// 12345678 is 0xBC614E and 5555 is 0x15B3; both appear in network byte order in the bytes
		// expected below.
		Utils::Byte::Set3Bytes(absSendTime, 0, 12345678);
		Utils::Byte::Set2Bytes(wideSeq, 0, 5555);

		const std::vector<Packet::Extension> extensions{
			{ Kind(1), 1, 8, reinterpret_cast<const uint8_t*>(mid.data()) },
			{ Kind(2), 2, 5, reinterpret_cast<const uint8_t*>(rid.data()) },
			{ Kind(4), 3, 3, absSendTime },
			{ Kind(5), 4, 2, wideSeq },
		};

		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::OneByte, extensions));
		REQUIRE(packet->HasOneByteExtensions());
		// The elements take 9 + 6 + 4 + 3 = 22 bytes, and two zero bytes complete 6 words. 0x17 is
		// id 1 with length 8.
		RequirePacketBytes(
		  packet.get(),
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0x00, 0x06, 0x17, 0x6d, 0x69, 0x64,
		    0x2d, 0xe2, 0x82, 0xac, 0x31, 0x24, 0x72, 0x31, 0x2d, 0xc3, 0x9f, 0x32, 0xbc, 0x61, 0x4e, 0x41,
		    0x15, 0xb3, 0x00, 0x00 });

		std::string text;
		uint32_t u32{ 0 };
		uint16_t u16{ 0 };

		// The readers work from the ids SetExtensions() recorded.
		REQUIRE(packet->ReadMid(text));
		REQUIRE(text == mid);
		REQUIRE(packet->ReadRid(text));
		REQUIRE(text == rid);
		REQUIRE(packet->ReadAbsSendTime(u32));
		REQUIRE(u32 == 12345678);
		REQUIRE(packet->ReadTransportWideCc01(u16));
		REQUIRE(u16 == 5555);

		// Updates happen in place. The shorter MID changes its header from 0x17 to 0x16 and leaves
		// a zero in the eighth byte, so the RID behind it does not move and the packet keeps its
		// length.
		REQUIRE(packet->UpdateMid(newMid));
		REQUIRE(packet->UpdateAbsSendTime(999999));
		REQUIRE(packet->UpdateTransportWideCc01(5556));
		RequirePacketBytes(
		  packet.get(),
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xbe, 0xde, 0x00, 0x06, 0x16, 0x6d, 0x69, 0x64,
		    0x2d, 0xc2, 0xae, 0x32, 0x00, 0x24, 0x72, 0x31, 0x2d, 0xc3, 0x9f, 0x32, 0x9f, 0xfe, 0xfa, 0x41,
		    0x15, 0xb4, 0x00, 0x00 });

		REQUIRE(packet->ReadMid(text));
		REQUIRE(text == newMid);
		REQUIRE(packet->ReadRid(text));
		REQUIRE(text == rid);
		REQUIRE(packet->ReadAbsSendTime(u32));
		// The format keeps seconds modulo 64 with 18 fractional bits. 999.999 s leaves 39.999 s,
		// and 39.999 * 262144 is about 10485498, which is 0x9FFEFA.
		REQUIRE(u32 == Utils::Time::TimeMsToAbsSendTime(999999));
		REQUIRE(u32 == 0x9FFEFA);
		REQUIRE(packet->ReadTransportWideCc01(u16));
		REQUIRE(u16 == 5556);

		// A packet parsed from those bytes reads the zero left behind the
		// shorter MID as padding, and knows no ids until it is given them.
		std::unique_ptr<Packet> packet2(Packet::Parse(packet->GetBuffer(), packet->GetLength()));

		REQUIRE(packet2);
		REQUIRE(packet2->Validate(false));
		// Gives the second packet its own bytes. It was parsed over the first one's buffer, and
		// the updates below would otherwise write into both.
		static_cast<RTC::Serializable*>(packet2.get())
		  ->Serialize(rtpCommon::SerializeBuffer, rtpCommon::SerializeBufferLength);
		REQUIRE(!packet2->ReadMid(text));

		RTC::RTP::HeaderExtensionIds ids;

		ids.mid               = 1;
		ids.rid               = 2;
		ids.absSendTime       = 3;
		ids.transportWideCc01 = 4;

		packet2->AssignExtensionIds(ids);

		REQUIRE(packet2->HasOneByteExtensions());
		REQUIRE(packet2->ReadMid(text));
		REQUIRE(text == newMid);
		REQUIRE(packet2->ReadRid(text));
		REQUIRE(text == rid);
		REQUIRE(packet2->ReadAbsSendTime(u32));
		REQUIRE(u32 == 0x9FFEFA);
		REQUIRE(packet2->ReadTransportWideCc01(u16));
		REQUIRE(u16 == 5556);

		// The MID shrinks and grows back within its room.
		REQUIRE(packet2->UpdateMid("1"));
		REQUIRE(packet2->ReadMid(text));
		REQUIRE(text == "1");
		// The element was parsed with 7 bytes and a zero behind it, and that zero counts as its
		// room. Eight bytes therefore fit exactly, while nine would run into the RID.
		REQUIRE(packet2->UpdateMid("12345678"));
		REQUIRE(packet2->ReadMid(text));
		REQUIRE(text == "12345678");
		REQUIRE(!packet2->UpdateMid("123456789"));
		REQUIRE(packet2->ReadMid(text));
		REQUIRE(text == "12345678");
		REQUIRE(packet2->ReadRid(text));
		REQUIRE(text == rid);
	}

	SECTION("Packet::SetExtensions() fails if wrong extensions are given")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		const uint8_t* d = rtpCommon::DataBuffer;

		packet->SetPayload(rtpCommon::DataBuffer, 10);
		packet->PadTo4Bytes();

		// The filler byte before the count keeps the 0xaa the buffer held, because padding writes
		// only its last byte.
		RequirePacketBytes(
		  packet.get(),
		  { 0xa0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xaa, 0x02 });

		// The cases run one after another on the same packet, so each accepted list replaces the
		// block of the case before it.
		struct Case
		{
			std::vector<Packet::Extension> extensions;
			const char* oneByteError;
			bool twoBytesAccepted;
			size_t lengthAfter;
		};

		// The lengths start from the 24 bytes without extensions and add 4 for the extension
		// header. The second case has elements of 4 + 8 + 9 = 21 bytes, rounded up to 24, which
		// gives 52. The last one has 69 bytes, rounded up to 72, which gives 100. Within a list
		// the first unsuitable element names the error.
		const std::vector<Case> cases{
			{ { { Kind(1), 0, 4, d }, { Kind(2), 1, 1, d } }, "invalid extension with id 0", false, 24 },
			{ { { Kind(8), 15, 2, d }, { Kind(1), 6, 6, d }, { Kind(6), 7, 7, d } },
			  "invalid extension with id 15 > 14 when using One-Byte extensions",
			  true,
			  52 },
			{ { { Kind(1), 3, 0, d }, { Kind(3), 6, 6, d }, { Kind(2), 7, 7, d }, { Kind(6), 8, 8, d } },
			  "invalid extension with id 3 and length 0 when using One-Byte extensions",
			  true,
			  60 },
			{ { { Kind(12), 3, 17, d },
			    { Kind(1), 6, 6, d },
			    { Kind(8), 7, 7, d },
			    { Kind(7), 8, 8, d },
			    { Kind(11), 9, 9, d },
			    { Kind(10), 100, 10, d } },
			  "invalid extension with id 3 and length 17 when using One-Byte extensions",
			  true,
			  100 },
		};

		for (const auto& c : cases)
		{
			const std::vector<uint8_t> before(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

			// The same call is made twice because one macro checks the type of the exception and
			// the other its text. That works only as long as the refused call leaves the packet
			// unchanged.
			REQUIRE_THROWS_AS(
			  packet->SetExtensions(Packet::ExtensionsType::OneByte, c.extensions), SolvarienTypeError);
			REQUIRE_THROWS_WITH(
			  packet->SetExtensions(Packet::ExtensionsType::OneByte, c.extensions), c.oneByteError);
			// Refused before any change.
			RequirePacketBytes(packet.get(), before);

			if (c.twoBytesAccepted)
			{
				REQUIRE(packet->SetExtensions(Packet::ExtensionsType::TwoBytes, c.extensions));
			}
			else
			{
				// Id 0 is filler in both forms, so Two-Bytes does not accept it either.
				REQUIRE_THROWS_WITH(
				  packet->SetExtensions(Packet::ExtensionsType::TwoBytes, c.extensions),
				  "invalid extension with id 0");
			}

			REQUIRE(packet->GetLength() == c.lengthAfter);
		}

		RequirePacketBytes(
		  packet.get(),
		  { 0xb0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x12,
		    0x03, 0x11, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
		    0x0e, 0x0f, 0x10, 0x06, 0x06, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x07, 0x00, 0x01, 0x02,
		    0x03, 0x04, 0x05, 0x06, 0x08, 0x08, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x09,
		    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x64, 0x0a, 0x00, 0x01, 0x02, 0x03, 0x04,
		    0x05, 0x06, 0x07, 0x08, 0x09, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
		    0x08, 0x09, 0xaa, 0x02 });

		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer,
		  rtpCommon::FactoryBufferLength,
		  Packet::FixedHeaderMinLength + 4 + 72 + 10 + 2,
		  0,
		  false,
		  0,
		  0,
		  0,
		  true,
		  72,
		  Form::TwoBytes,
		  10,
		  2);

		// Lookups go by id, never by kind: kind 1 is in the list with id 6.
		CheckExtensionReads(
		  packet.get(),
		  { { 3, true, 17, 18 },
		    { 1, false, 0, 0 },
		    { 6, true, 6, 37 },
		    { 7, true, 7, 45 },
		    { 8, true, 8, 54 },
		    { 9, true, 9, 64 },
		    { 100, true, 10, 75 },
		    { 101, false, 0, 0 } });

		// Three kinds of the last list with the ids they were given: the recorded ids lead from a
		// kind to an id, while the lookups above take the id itself.
		REQUIRE(packet->GetExtensionIds().mid == 6);
		REQUIRE(packet->GetExtensionIds().solvarienPacketId == 3);
		REQUIRE(packet->GetExtensionIds().absCaptureTime == 100);
		REQUIRE(helpers::areBuffersEqual(
		  packet->GetPayload(), packet->GetPayloadLength(), rtpCommon::DataBuffer, 10));
	}

	SECTION("Packet::Factory() succeeds")
	{
		// One byte less than the 12 of the fixed header.
		REQUIRE_THROWS_WITH(Packet::Factory(rtpCommon::FactoryBuffer, 11), "no space for fixed header");
		// Nothing was written.
		REQUIRE(rtpCommon::FactoryBuffer[0] == 0xAA);

		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));

		// State A: 80 and eleven zero bytes; the rest of the buffer untouched.
		RequirePacketBytes(packet.get(), { 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
		REQUIRE(rtpCommon::FactoryBuffer[12] == 0xAA);
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 12, 0, false, 0, 0, 0, false, 0, Form::None, 0, 0);
		REQUIRE(!packet->GetCaptureMs().has_value());

		packet->SetPayloadType(100);
		packet->SetMarker(true);
		packet->SetSequenceNumber(12345);
		packet->SetTimestamp(987654321);
		packet->SetSsrc(1234567890);
		packet->SetCaptureMs(99998888);

		REQUIRE(packet->GetCaptureMs() == 99998888u);

		// The payload type setter keeps the marker and takes 7 bits.
		packet->SetPayloadType(0xFF);
		// The payload type shares its byte with the marker, so 0xFF is cut to its low 7 bits, 127,
		// and must not reach the marker bit.
		REQUIRE(packet->GetPayloadType() == 127);
		REQUIRE(packet->HasMarker());
		packet->SetPayloadType(100);

		// Replaces only the first six bytes of the data buffer. The bytes behind them keep their
		// index values, so a payload of ten bytes ends in 06 07 08 09.
		const uint8_t source[]{ 0x0B, 0x16, 0xAA, 0x0E, 0xBB, 0xCC };

		std::memcpy(rtpCommon::DataBuffer, source, sizeof(source));

		const std::vector<Packet::Extension> extensions{
			{ Kind(1), 1, 1, rtpCommon::DataBuffer },
			{ Kind(2), 2, 2, rtpCommon::DataBuffer + 1 },
			{ Kind(3), 14, 3, rtpCommon::DataBuffer + 3 },
		};
		// Everything after the first byte: 0xE4 is the marker with payload type 100, 0x3039 is
		// 12345, then come 987654321 and 1234567890 in network byte order. The first byte is left
		// out because its flags differ from state to state.
		const std::vector<uint8_t> fixedHeader{ 0xE4, 0x30, 0x39, 0x3A, 0xDE, 0x68,
			                                      0xB1, 0x49, 0x96, 0x02, 0xD2 };
		auto bytes = [&fixedHeader](uint8_t first, std::vector<uint8_t> rest)
		{
			std::vector<uint8_t> out{ first };

			out.insert(out.end(), fixedHeader.begin(), fixedHeader.end());
			out.insert(out.end(), rest.begin(), rest.end());

			return out;
		};
		// The elements take 2 + 3 + 4 = 9 bytes, and three zeros complete 3 words.
		const std::vector<uint8_t> oneByteBlock{ 0xBE, 0xDE, 0x00, 0x03, 0x10, 0x0B, 0x21, 0x16,
			                                       0xAA, 0xE2, 0x0E, 0xBB, 0xCC, 0x00, 0x00, 0x00 };
		auto concat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b)
		{
			a.insert(a.end(), b.begin(), b.end());

			return a;
		};
		// The three elements, found by id in either form.
		auto lookups = [&packet](bool oneByte)
		{
			// Fixed header and extension header together. A Two-Bytes element has one more header
			// byte, so the distance between the two forms grows by one per element: 17 and 18, 19
			// and 21, 22 and 25.
			const size_t base = 16;

			CheckExtensionReads(
			  packet.get(),
			  { { 1, true, 1, base + (oneByte ? 1u : 2u) },
			    { 2, true, 2, base + (oneByte ? 3u : 5u) },
			    { 3, false, 0, 0 },
			    { 14, true, 3, base + (oneByte ? 6u : 9u) } });

			uint8_t len{ 0 };

			REQUIRE(helpers::areBuffersEqual(packet->GetExtensionValue(1, len), 1, rtpCommon::DataBuffer, 1));
			REQUIRE(helpers::areBuffersEqual(packet->GetExtensionValue(2, len), 2, rtpCommon::DataBuffer + 1, 2));
			REQUIRE(helpers::areBuffersEqual(packet->GetExtensionValue(14, len), 3, rtpCommon::DataBuffer + 3, 3));
		};

		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::OneByte, extensions));
		RequirePacketBytes(packet.get(), concat(bytes(0x90, {}), oneByteBlock));
		REQUIRE(packet->GetExtensionIds().mid == 1);
		REQUIRE(packet->GetExtensionIds().rid == 2);
		REQUIRE(packet->GetExtensionIds().rrid == 14);

		packet->SetPayload(rtpCommon::DataBuffer, 10);
		packet->PadTo4Bytes();

		const std::vector<uint8_t> payload10{ 0x0B, 0x16, 0xAA, 0x0E, 0xBB, 0xCC, 0x06, 0x07, 0x08, 0x09 };

		// State E.
		RequirePacketBytes(
		  packet.get(), concat(concat(bytes(0xB0, {}), oneByteBlock), concat(payload10, { 0xAA, 0x02 })));
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 40, 100, true, 12345, 987654321, 1234567890, true, 12, Form::OneByte, 10, 2);
		lookups(true);

		static_cast<RTC::Serializable*>(packet.get())
		  ->Serialize(rtpCommon::SerializeBuffer, rtpCommon::SerializeBufferLength);
		// The packet has moved to the serialize buffer, so overwriting its old home must not show
		// in the checks that follow.
		std::memset(rtpCommon::FactoryBuffer, 0xAA, rtpCommon::FactoryBufferLength);

		CHECK_RTP_PACKET(
		  rtpCommon::SerializeBuffer, rtpCommon::SerializeBufferLength, 40, 100, true, 12345, 987654321, 1234567890, true, 12, Form::OneByte, 10, 2);
		lookups(true);
		REQUIRE(packet->GetCaptureMs() == 99998888u);

		packet.reset(packet->Clone(rtpCommon::CloneBuffer, rtpCommon::CloneBufferLength));
		std::memset(rtpCommon::SerializeBuffer, 0xAA, rtpCommon::SerializeBufferLength);

		CHECK_RTP_PACKET(
		  rtpCommon::CloneBuffer, rtpCommon::CloneBufferLength, 40, 100, true, 12345, 987654321, 1234567890, true, 12, Form::OneByte, 10, 2);
		lookups(true);
		REQUIRE(packet->GetCaptureMs() == 99998888u);
		REQUIRE(packet->GetExtensionIds().rrid == 14);

		// State F: the padding goes with the old payload.
		packet->SetPayload(rtpCommon::DataBuffer, 1);
		// Dropping nine payload bytes and two of padding leaves 28 + 1 = 29, and the first byte
		// loses the padding flag.
		RequirePacketBytes(packet.get(), concat(concat(bytes(0x90, {}), oneByteBlock), { 0x0B }));
		CHECK_RTP_PACKET(
		  rtpCommon::CloneBuffer, rtpCommon::CloneBufferLength, 29, 100, true, 12345, 987654321, 1234567890, true, 12, Form::OneByte, 1, 0);
		lookups(true);

		// State G: only the count byte is written.
		packet->PadTo4Bytes();
		// The two filler bytes 0x16 and 0xAA are what the longer payload left in the buffer.
		RequirePacketBytes(
		  packet.get(), concat(concat(bytes(0xB0, {}), oneByteBlock), { 0x0B, 0x16, 0xAA, 0x03 }));
		CHECK_RTP_PACKET(
		  rtpCommon::CloneBuffer, rtpCommon::CloneBufferLength, 32, 100, true, 12345, 987654321, 1234567890, true, 12, Form::OneByte, 1, 3);
		lookups(true);

		// State H.
		packet->RemoveHeaderExtension();
		// The payload and its padding move forward by the 16 bytes of the block, and the extension
		// flag is cleared while the padding flag stays.
		RequirePacketBytes(packet.get(), bytes(0xA0, { 0x0B, 0x16, 0xAA, 0x03 }));
		CHECK_RTP_PACKET(
		  rtpCommon::CloneBuffer, rtpCommon::CloneBufferLength, 16, 100, true, 12345, 987654321, 1234567890, false, 0, Form::None, 1, 3);

		for (uint8_t id : { 1, 2, 3, 14 })
		{
			REQUIRE(!packet->HasExtension(id));
		}

		// The ids stay as they were.
		REQUIRE(packet->GetExtensionIds().rid == 2);

		// State I.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::TwoBytes, extensions));
		// Here the elements take 3 + 4 + 5 = 12 bytes, exactly 3 words. Payload and padding move
		// back behind the new block with their bytes unchanged.
		RequirePacketBytes(
		  packet.get(),
		  bytes(
		    0xB0,
		    { 0x10, 0x00, 0x00, 0x03, 0x01, 0x01, 0x0B, 0x02, 0x02, 0x16, 0xAA, 0x0E, 0x03, 0x0E, 0xBB, 0xCC, 0x0B, 0x16, 0xAA, 0x03 }));
		CHECK_RTP_PACKET(
		  rtpCommon::CloneBuffer, rtpCommon::CloneBufferLength, 32, 100, true, 12345, 987654321, 1234567890, true, 12, Form::TwoBytes, 1, 3);
		lookups(false);
		REQUIRE(helpers::areBuffersEqual(packet->GetPayload(), packet->GetPayloadLength(), rtpCommon::DataBuffer, 1));
	}

	SECTION("Packet::SetPayload(), SetPayloadLength() and packet::RemovePayload() succeed")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));

		// Without extensions the payload begins at byte 12; ten bytes and two of padding make 24.
		packet->SetPayload(SamplePayload.data(), SamplePayload.size());
		packet->PadTo4Bytes();

		RequirePacketBytes(
		  packet.get(),
		  { 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xAA, 0x02 });
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 24, 0, false, 0, 0, 0, false, 0, Form::None, 10, 2);

		// Growing by length alone keeps the former padding bytes as payload.
		packet->SetPayloadLength(501);
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 513, 0, false, 0, 0, 0, false, 0, Form::None, 501, 0);
		REQUIRE(packet->GetPayload()[10] == 0xAA);
		REQUIRE(packet->GetPayload()[11] == 0x02);

		packet->SetPayload(nullptr, 0);
		RequirePacketBytes(packet.get(), { 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 12, 0, false, 0, 0, 0, false, 0, Form::None, 0, 0);

		// A null source is allowed only with length 0. The refusal comes before any change, so the
		// length stays at 12.
		REQUIRE_THROWS_AS(packet->SetPayload(nullptr, 2), SolvarienTypeError);
		REQUIRE(packet->GetLength() == 12);

		// The source may be the packet's own payload.
		packet->SetPayload(SamplePayload.data(), SamplePayload.size());
		// Source and destination overlap, with the source two bytes further on; the four bytes 33
		// to 66 must arrive unharmed.
		packet->SetPayload(packet->GetPayload() + 2, 4);
		RequirePacketBytes(packet.get(), { 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0x44, 0x55, 0x66 });

		// SetPaddingLength() replaces the padding and writes only its count.
		packet->SetPaddingLength(5);
		// 12 + 4 + 5: padding set by hand need not end on a multiple of four.
		REQUIRE(packet->GetLength() == 21);
		REQUIRE(packet->GetPaddingLength() == 5);
		REQUIRE(packet->GetPayloadLength() == 4);
		REQUIRE(packet->Validate(false));
		packet->SetPaddingLength(0);
		REQUIRE(packet->GetLength() == 16);
		REQUIRE(!packet->HasPadding());
		// Adding 12 to the largest size_t wraps around to 11, which would look as if it fitted, so
		// the limit has to hold before such a sum is trusted.
		REQUIRE_THROWS_AS(packet->SetPayloadLength(std::numeric_limits<size_t>::max()), SolvarienTypeError);
		REQUIRE(packet->GetLength() == 16);
	}

	SECTION("Packet::ShiftPayload() succeeds")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		const uint8_t v1[]{ 0x12 };
		const uint8_t v2[]{ 0x34, 0x56 };
		const uint8_t v3[]{ 0x78, 0x9A, 0xBC };
		const std::vector<Packet::Extension> extensions{
			{ Kind(1), 1, 1, v1 }, { Kind(4), 2, 2, v2 }, { Kind(5), 3, 3, v3 }
		};
		auto checkExtensions = [&packet]()
		{
			CheckExtensionReads(packet.get(), { { 1, true, 1, 17 }, { 2, true, 2, 19 }, { 3, true, 3, 22 } });
			// Compares the 12 bytes of the extension value directly: elements of 2 + 3 + 4 bytes
			// and three zeros. They lie before the payload, so no shift may touch them.
			REQUIRE(std::memcmp(packet->GetBuffer() + 16, "\x10\x12\x21\x34\x56\x32\x78\x9A\xBC\x00\x00\x00", 12) == 0);
		};
		auto payloadIs = [&packet](const std::vector<uint8_t>& expected)
		{
			REQUIRE(helpers::areBuffersEqual(
			  packet->GetPayload(), packet->GetPayloadLength(), expected.data(), expected.size()));
		};

		packet->SetSsrc(12344321);
		packet->SetPayload(SamplePayload.data(), SamplePayload.size());
		packet->PadTo4Bytes();

		// Set after payload and padding, so both have to move back by 16 bytes to make room.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::OneByte, extensions));
		RequirePacketBytes(
		  packet.get(),
		  { 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBC, 0x5C, 0x01, 0xBE, 0xDE,
		    0x00, 0x03, 0x10, 0x12, 0x21, 0x34, 0x56, 0x32, 0x78, 0x9A, 0xBC, 0x00, 0x00, 0x00,
		    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xAA, 0x02 });
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 40, 0, false, 0, 0, 12344321, true, 12, Form::OneByte, 10, 2);
		checkExtensions();
		payloadIs(SamplePayload);

		// Open a gap: its byte keeps what it held (33) until written.
		packet->ShiftPayload(2, 1);
		// Growing by one drops the two padding bytes first, so the length goes from 40 to 39 and
		// not to 41.
		REQUIRE(packet->GetPayload()[2] == 0x33);
		packet->GetPayload()[2] = 0xFF;
		REQUIRE(packet->Validate(false));
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 39, 0, false, 0, 0, 12344321, true, 12, Form::OneByte, 11, 0);
		checkExtensions();
		payloadIs({ 0x11, 0x22, 0xFF, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA });

		// Close one.
		packet->SetPayload(SamplePayload.data(), SamplePayload.size());
		packet->PadTo4Bytes();
		// Removes the two bytes that begin at offset 4, 0x55 and 0x66, and moves the rest forward:
		// 28 + 8 = 36.
		packet->ShiftPayload(4, -2);
		REQUIRE(packet->Validate(false));
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 36, 0, false, 0, 0, 12344321, true, 12, Form::OneByte, 8, 0);
		checkExtensions();
		payloadIs({ 0x11, 0x22, 0x33, 0x44, 0x77, 0x88, 0x99, 0xAA });

		// Open and close the same gap; removing up to the very end is allowed.
		packet->SetPayload(SamplePayload.data(), SamplePayload.size());
		packet->PadTo4Bytes();
		packet->ShiftPayload(3, 5);
		// 28 + 10 + 5; closing the gap again gives 38, the packet without its former padding.
		REQUIRE(packet->GetLength() == 43);
		packet->ShiftPayload(3, -5);
		REQUIRE(packet->GetLength() == 38);
		payloadIs(SamplePayload);
		packet->ShiftPayload(9, -1);
		payloadIs({ 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99 });
		checkExtensions();
	}

	SECTION("Packet::ShiftPayload() fails if wrong values are given")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));

		packet->SetPayload(SamplePayload.data(), SamplePayload.size());

		// The offset has to name an existing payload byte, so one equal to the length is already
		// too far.
		REQUIRE_THROWS_WITH(packet->ShiftPayload(10, 2), "payloadOffset (10) is bigger than payload length (10)");
		// Only 8 bytes follow offset 2, so removing 9 would reach past the end of the payload.
		REQUIRE_THROWS_WITH(packet->ShiftPayload(2, -9), "negative delta (-9) too big");
		// 66661 bytes of buffer added to the 22 bytes of the packet give the 66683 in the message.
		REQUIRE_THROWS_WITH(
		  packet->ShiftPayload(2, static_cast<int32_t>(packet->GetBufferLength())),
		  "length (66683 bytes) is larger than internal buffer maximum length (66661 bytes)");
		// Delta 0 does nothing at all, not even check the offset.
		REQUIRE_NOTHROW(packet->ShiftPayload(1000, 0));

		// A refused growth leaves a padded packet untouched, padding included.
		packet->PadTo4Bytes();

		const std::vector<uint8_t> before(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

		// The growth drops the padding when it succeeds, so the room has to be checked first for a
		// refusal to leave the padding in place.
		REQUIRE_THROWS_AS(
		  packet->ShiftPayload(2, static_cast<int32_t>(packet->GetBufferLength())), SolvarienTypeError);
		RequirePacketBytes(packet.get(), before);
		REQUIRE(packet->GetPaddingLength() == 2);

		// The offset is checked against the payload without its padding.
		REQUIRE_THROWS_AS(packet->ShiftPayload(10, -1), SolvarienTypeError);
		RequirePacketBytes(packet.get(), before);
	}

	SECTION("Packet::RtxEncode() and packet::RtxDecode() succeed")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));

		packet->SetPayloadType(100);
		packet->SetSequenceNumber(12345);
		packet->SetTimestamp(987654321);
		packet->SetSsrc(1234567890);
		packet->SetPayload(SamplePayload.data(), SamplePayload.size());
		packet->PadTo4Bytes();

		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 24, 100, false, 12345, 987654321, 1234567890, false, 0, Form::None, 10, 2);

		packet->RtxEncode(111, 999999, 666);

		// The original sequence number 0x3039 goes in front of the payload, and the header takes
		// the new type, SSRC and sequence number. The padding is dropped, so 24 - 2 + 2 is 24
		// again.
		RequirePacketBytes(
		  packet.get(),
		  { 0x80, 0x6F, 0x02, 0x9A, 0x3A, 0xDE, 0x68, 0xB1, 0x00, 0x0F, 0x42, 0x3F, 0x30, 0x39,
		    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA });
		REQUIRE(packet->Validate(false));
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 24, 111, false, 666, 987654321, 999999, false, 0, Form::None, 12, 0);

		// Only the type and the SSRC are passed in; the sequence number is taken back from the
		// first two payload bytes. The padding does not return, so the packet is 22 bytes long.
		REQUIRE(packet->RtxDecode(100, 1234567890));
		RequirePacketBytes(
		  packet.get(),
		  { 0x80, 0x64, 0x30, 0x39, 0x3A, 0xDE, 0x68, 0xB1, 0x49, 0x96, 0x02, 0xD2, 0x11, 0x22,
		    0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA });
		REQUIRE(packet->Validate(false));
		CHECK_RTP_PACKET(
		  rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength, 22, 100, false, 12345, 987654321, 1234567890, false, 0, Form::None, 10, 0);

		// The marker survives both ways.
		packet->SetMarker(true);
		packet->RtxEncode(111, 999999, 666);
		REQUIRE(packet->HasMarker());
		REQUIRE(packet->RtxDecode(100, 1234567890));
		REQUIRE(packet->HasMarker());

		// A payload shorter than 2 bytes cannot be decoded; nothing changes.
		packet->SetPayload(SamplePayload.data(), 1);

		const std::vector<uint8_t> before(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

		// The two-byte sequence number has to be there to be taken out, so one payload byte is not
		// enough and the call returns false.
		REQUIRE(!packet->RtxDecode(1, 2));
		RequirePacketBytes(packet.get(), before);

		// A padded packet whose RTX form cannot fit is left as it was.
		uint8_t small[16];
		std::unique_ptr<Packet> tight(Packet::Factory(small, sizeof(small)));

		// 12 + 2 bytes and 2 of padding fill the buffer of 16.
		tight->SetPayload(SamplePayload.data(), 2);
		tight->PadTo4Bytes();

		// Exactly fits once the padding is dropped.
		REQUIRE_NOTHROW(tight->RtxEncode(1, 2, 3));
		REQUIRE(tight->GetLength() == 16);
		REQUIRE(!tight->HasPadding());

		tight->SetPayload(SamplePayload.data(), 3);
		tight->PadTo4Bytes();

		const std::vector<uint8_t> tightBefore(tight->GetBuffer(), tight->GetBuffer() + tight->GetLength());

		// 12 + 3 + 2 is 17, one more than the buffer holds even without the padding. The padding
		// must therefore still be there after the refusal.
		REQUIRE_THROWS_AS(tight->RtxEncode(1, 2, 3), SolvarienTypeError);
		RequirePacketBytes(tight.get(), tightBefore);
		REQUIRE(tight->GetPaddingLength() == 1);
	}

	SECTION("Packet::SetBufferReleasedListener() when Packet is destroyed succeeds")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		int calls{ 0 };
		bool packetBufferReleased{ false };
		RTC::Serializable::BufferReleasedListener listener =
		  [&](const RTC::Serializable* serializable, uint8_t* buffer)
		{
			++calls;

			// The packet still reports the old buffer while the listener runs, so the listener is
			// called before the packet lets go of it.
			if (serializable->GetBuffer() == rtpCommon::FactoryBuffer && buffer == rtpCommon::FactoryBuffer)
			{
				packetBufferReleased = true;
			}
		};

		REQUIRE(packet);
		packet->SetBufferReleasedListener(std::addressof(listener));
		// Destroyed by hand while the listener is alive. The packet was given its address, and as
		// the later local the listener would otherwise be destroyed first.
		packet.reset();

		REQUIRE(packetBufferReleased);
		REQUIRE(calls == 1);
	}

	SECTION("Packet::SetBufferReleasedListener() when Packet is serialized into another buffer succeeds")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		int calls{ 0 };
		bool packetBufferReleased{ false };
		RTC::Serializable::BufferReleasedListener listener =
		  [&](const RTC::Serializable* serializable, uint8_t* buffer)
		{
			++calls;

			if (serializable->GetBuffer() == rtpCommon::FactoryBuffer && buffer == rtpCommon::FactoryBuffer)
			{
				packetBufferReleased = true;
			}
		};

		REQUIRE(packet);
		packet->SetBufferReleasedListener(std::addressof(listener));
		// The packet moves to another buffer, which releases the factory buffer even though the
		// packet lives on.
		static_cast<RTC::Serializable*>(packet.get())
		  ->Serialize(rtpCommon::SerializeBuffer, rtpCommon::SerializeBufferLength);

		REQUIRE(packetBufferReleased);
		REQUIRE(calls == 1);
		REQUIRE(packet->GetBuffer() == rtpCommon::SerializeBuffer);

		// Serializing into its own buffer only changes the buffer length.
		static_cast<RTC::Serializable*>(packet.get())->Serialize(rtpCommon::SerializeBuffer, 100);
		REQUIRE(calls == 1);
		REQUIRE(packet->GetBufferLength() == 100);

		// Taking the listener away before the packet is destroyed ends the notifications, so the
		// count stays at 1.
		packet->SetBufferReleasedListener(nullptr);
		packet.reset();
		REQUIRE(calls == 1);
	}

	SECTION("Packet::Clone() keeps extensions, ids, capture time and handler")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		const uint8_t value[]{ 1, 2, 3, 4 };
		int destroyed{ 0 };
		auto* handler = new MockPayloadDescriptorHandler(&destroyed);

		// The element takes 2 + 4 bytes, rounded up to 8, so the packet is 12 + 4 + 8 = 24 bytes
		// long.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::TwoBytes, { { Kind(12), 200, 4, value } }));
		packet->SetCaptureMs(1234);
		// The packet takes over the raw pointer; the test never deletes the handler and watches
		// its end through the counter.
		packet->SetPayloadDescriptorHandler(handler);

		// A buffer one byte too short gives no clone and leaks nothing.
		REQUIRE_THROWS_WITH(
		  packet->Clone(rtpCommon::ThrowBuffer, packet->GetLength() - 1),
		  "bufferLength (23 bytes) is lower than current length (24 bytes)");
		// Too short even for the fixed header, so this fails earlier and with another message than
		// the 23 bytes above.
		REQUIRE_THROWS_WITH(
		  packet->Clone(rtpCommon::ThrowBuffer, 11),
		  "length (12 bytes) is larger than internal buffer maximum length (11 bytes)");
		REQUIRE(rtpCommon::ThrowBuffer[0] == 0xEE);
		// A clone that failed must not be announced to the handler either.
		REQUIRE(handler->changedPackets.empty());

		std::unique_ptr<Packet> clone(packet->Clone(rtpCommon::CloneBuffer, packet->GetLength()));
		uint32_t packetId{ 0 };

		// The clone fits a buffer of exactly the packet's length.
		REQUIRE(clone->GetAvailableLength() == 0);
		REQUIRE(clone->HasExtension(200));
		REQUIRE(clone->ReadSolvarienPacketId(packetId));
		REQUIRE(packetId == 0x01020304);
		REQUIRE(clone->GetCaptureMs() == 1234u);
		REQUIRE(clone->IsKeyFrame());
		REQUIRE(clone->GetSpatialLayer() == 2);
		REQUIRE(clone->GetTemporalLayer() == 1);
		// The handler hears of the clone once and not of the original.
		REQUIRE(handler->changedPackets == std::vector<Packet*>{ clone.get() });

		// The handler is shared: it lives until the last packet holding it.
		packet.reset();
		REQUIRE(destroyed == 0);

		bool marker{ false };

		// The results come from the mock: false, with the marker set.
		REQUIRE(!clone->ProcessPayload(nullptr, marker));
		REQUIRE(marker);
		REQUIRE(handler->processedPacket == clone.get());
		REQUIRE(clone->GetPayloadEncoder() != nullptr);
		clone->EncodePayload(nullptr);
		REQUIRE(handler->encodedPacket == clone.get());
		clone->RestorePayload();
		REQUIRE(handler->restoredPacket == clone.get());

		// Replacing the handler releases the previous one.
		int destroyed2{ 0 };

		clone->SetPayloadDescriptorHandler(new MockPayloadDescriptorHandler(&destroyed2));
		// The clone was the last holder of the first handler, so the replacement destroys it at
		// once.
		REQUIRE(destroyed == 1);
		clone.reset();
		REQUIRE(destroyed2 == 1);
	}

	SECTION("packet without payload descriptor handler")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		bool marker{ false };

		packet->SetPayload(SamplePayload.data(), SamplePayload.size());

		// Without a handler a packet is let through and the marker is left alone, and the calls to
		// encode and restore below do nothing to the payload.
		REQUIRE(packet->ProcessPayload(nullptr, marker));
		REQUIRE(!marker);
		REQUIRE(packet->GetPayloadEncoder() == nullptr);
		packet->EncodePayload(nullptr);
		packet->RestorePayload();
		REQUIRE(!packet->IsKeyFrame());
		REQUIRE(packet->GetSpatialLayer() == 0);
		REQUIRE(packet->GetTemporalLayer() == 0);
		REQUIRE(helpers::areBuffersEqual(
		  packet->GetPayload(), packet->GetPayloadLength(), SamplePayload.data(), SamplePayload.size()));
	}

	SECTION("typed extension readers")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));

		// The top bit is the voice flag and the low 7 bits are the level, 42.
		const uint8_t audioLevel[]{ 0x80 | 42 };
		// 0x08 is the camera bit, 0x04 would be the flip bit, and the low two bits count quarter
		// turns: 3 * 90 = 270.
		const uint8_t videoOrientation[]{ 0x08 | 0x03 };
		// Eight bytes of timestamp and eight of signed offset; the second half is -2.
		const uint8_t absCaptureTime[]{ 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE };
		// Two values of 12 bits each, which split the middle byte: 0x123 and 0x456.
		const uint8_t playoutDelay[]{ 0x12, 0x34, 0x56 };
		const uint8_t packetId[]{ 0xDE, 0xAD, 0xBE, 0xEF };
		const uint8_t dependencyDescriptor[]{ 0x80, 0x01, 0x02, 0x03, 0x04 };

		REQUIRE(packet->SetExtensions(
		  Packet::ExtensionsType::TwoBytes,
		  { { Kind(6), 6, 1, audioLevel },
		    { Kind(8), 8, 1, videoOrientation },
		    { Kind(10), 10, 16, absCaptureTime },
		    { Kind(11), 11, 3, playoutDelay },
		    { Kind(12), 12, 4, packetId },
		    { Kind(7), 7, 5, dependencyDescriptor } }));

		uint8_t volume{ 0 };
		bool voice{ false };
		bool camera{ false };
		// Starts as true because the expected result is false; a reader that did not write it
		// would be noticed.
		bool flip{ true };
		uint16_t rotation{ 0 };
		uint64_t timestamp{ 0 };
		int64_t offset{ 0 };
		uint16_t minDelay{ 0 };
		uint16_t maxDelay{ 0 };
		uint32_t id{ 0 };

		REQUIRE(packet->ReadSsrcAudioLevel(volume, voice));
		REQUIRE(volume == 42);
		REQUIRE(voice);
		REQUIRE(packet->ReadVideoOrientation(camera, flip, rotation));
		REQUIRE(camera);
		REQUIRE(!flip);
		REQUIRE(rotation == 270);
		REQUIRE(packet->ReadAbsCaptureTime(timestamp, offset));
		REQUIRE(timestamp == 0x0102030405060708);
		REQUIRE(offset == -2);
		REQUIRE(packet->ReadPlayoutDelay(minDelay, maxDelay));
		REQUIRE(minDelay == 0x123);
		REQUIRE(maxDelay == 0x456);
		REQUIRE(packet->ReadSolvarienPacketId(id));
		REQUIRE(id == 0xDEADBEEF);

		// The dependency descriptor can be rewritten shorter, never longer.
		const uint8_t shorter[]{ 0xC0, 0x01, 0x02 };
		uint8_t len{ 0 };

		REQUIRE(packet->UpdateDependencyDescriptor(shorter, sizeof(shorter)));

		const uint8_t* descriptor = packet->GetExtensionValue(7, len);

		REQUIRE(helpers::areBuffersEqual(descriptor, len, shorter, sizeof(shorter)));
		// The element held 5 bytes at first, but the first rewrite made it 3 long, and from then
		// on that is the limit.
		REQUIRE(!packet->UpdateDependencyDescriptor(dependencyDescriptor, sizeof(dependencyDescriptor)));
		REQUIRE(len == 3);
		// Only the length in the element changes here, from 3 to 2, and the packet must still
		// validate with the byte left behind.
		packet->OnDependencyDescriptorUpdated(shorter, 2);
		REQUIRE(packet->GetExtensionValue(7, len) != nullptr);
		REQUIRE(len == 2);
		REQUIRE(packet->Validate(false));

		// 8-byte abs-capture-time carries no offset.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::OneByte, { { Kind(10), 3, 8, absCaptureTime } }));
		// Set to 99 so that the 0 read next must have been written by the reader.
		offset = 99;
		REQUIRE(packet->ReadAbsCaptureTime(timestamp, offset));
		REQUIRE(offset == 0);

		// Wrong lengths and unset ids are refused, the outputs untouched.
		REQUIRE(packet->SetExtensions(
		  Packet::ExtensionsType::OneByte,
		  { { Kind(4), 4, 2, packetId }, { Kind(5), 5, 3, packetId }, { Kind(6), 6, 2, packetId } }));

		uint32_t absSendTime{ 7 };
		uint16_t wideSeq{ 7 };

		// The first three kinds are present with a wrong length: 2 bytes instead of 3, 3 instead
		// of 2, and 2 instead of 1. The playout delay and the dependency descriptor are not in
		// this list, so they have no id.
		REQUIRE(!packet->ReadAbsSendTime(absSendTime));
		REQUIRE(!packet->UpdateAbsSendTime(1000));
		REQUIRE(!packet->ReadTransportWideCc01(wideSeq));
		REQUIRE(!packet->UpdateTransportWideCc01(1));
		REQUIRE(!packet->ReadSsrcAudioLevel(volume, voice));
		REQUIRE(!packet->ReadPlayoutDelay(minDelay, maxDelay));
		REQUIRE(!packet->UpdateDependencyDescriptor(shorter, 1));
		REQUIRE(absSendTime == 7);
		REQUIRE(wideSeq == 7);
		// The refused updates must not have written anything: three elements of 3 + 4 + 3 bytes
		// and two zeros.
		REQUIRE(std::memcmp(packet->GetBuffer() + 16, "\x41\xDE\xAD\x52\xDE\xAD\xBE\x61\xDE\xAD\x00\x00", 12) == 0);
	}

	SECTION("Packet::UpdateMid() never writes past its element")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		const uint8_t mid[]{ 'a', 'b', 'c' };
		const uint8_t next[]{ 0x42 };
		std::string text;

		REQUIRE(packet->SetExtensions(
		  Packet::ExtensionsType::OneByte, { { Kind(1), 1, 3, mid }, { Kind(6), 2, 1, next } }));

		const std::vector<uint8_t> before(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

		// A 3-byte element followed directly by another one has no room for
		// more, and an empty value cannot be written in the One-Byte form.
		REQUIRE(!packet->UpdateMid("abcd"));
		REQUIRE(!packet->UpdateMid(""));
		RequirePacketBytes(packet.get(), before);
		REQUIRE(packet->UpdateMid("xy"));
		REQUIRE(packet->ReadMid(text));
		REQUIRE(text == "xy");
		// The shorter text left a zero behind it, which still belongs to the element, so three
		// bytes fit again and four do not.
		REQUIRE(packet->UpdateMid("xyz"));
		REQUIRE(!packet->UpdateMid("wxyz"));

		uint8_t len{ 0 };

		// The byte right behind the MID element's header and value belongs to the next element;
		// its value has to survive all the updates.
		REQUIRE(*packet->GetExtensionValue(2, len) == 0x42);

		// A last element gets no more room than the block holds.
		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::TwoBytes, { { Kind(1), 1, 1, mid } }));
		REQUIRE(packet->GetHeaderExtensionValueLength() == 4);
		// The block holds two header bytes, one value byte and one zero, so the element has room
		// for 2 bytes.
		REQUIRE(!packet->UpdateMid("abc"));
		REQUIRE(packet->UpdateMid("ab"));
		// A length of 0 can be written in this form, but such a MID is not reported by the reader.
		REQUIRE(packet->UpdateMid(""));
		REQUIRE(!packet->ReadMid(text));
		REQUIRE(packet->Validate(false));

		// Without a MID id or element nothing is written.
		packet->AssignExtensionIds({});
		REQUIRE(!packet->UpdateMid("a"));
	}

	SECTION("Packet::SetExtensions() refuses a block the length word cannot count")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		std::vector<Packet::Extension> extensions;

		// 1100 elements of 2 + 255 bytes: more than 0xFFFF words.
		for (int i = 0; i < 1100; ++i)
		{
			// The modulo keeps the ids from 1 to 255, so the refusal is not caused by id 0. 1100 *
			// 257 is 282700 bytes, while the word count reaches 0xFFFF * 4 = 262140.
			extensions.emplace_back(Kind(0), static_cast<uint8_t>(1 + (i % 255)), 255, rtpCommon::DataBuffer);
		}

		// Returns false, whereas the unusable value pointer further down throws.
		REQUIRE(!packet->SetExtensions(Packet::ExtensionsType::TwoBytes, extensions));
		REQUIRE(packet->GetLength() == 12);
		REQUIRE(!packet->HasHeaderExtension());

		// A value pointer is required for a non-empty value.
		REQUIRE_THROWS_AS(
		  packet->SetExtensions(Packet::ExtensionsType::TwoBytes, { { Kind(1), 1, 2, nullptr } }),
		  SolvarienTypeError);
		REQUIRE(packet->GetLength() == 12);
	}

	SECTION("Packet::FillBuffer() and Dump()")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));
		const uint8_t mid[]{ 'm', '1' };
		const uint8_t rrid[]{ 'h' };
		const uint8_t wideSeq[]{ 0x01, 0x02 };

		packet->SetPayloadType(96);
		packet->SetSequenceNumber(1000);
		packet->SetTimestamp(2000);
		packet->SetMarker(true);
		packet->SetSsrc(3000);

		REQUIRE(packet->SetExtensions(
		  Packet::ExtensionsType::OneByte,
		  { { Kind(1), 1, 2, mid }, { Kind(3), 3, 1, rrid }, { Kind(5), 5, 2, wideSeq } }));
		packet->SetPayload(SamplePayload.data(), 5);
		// Three bytes of padding, which are not counted in payloadSize but are part of size.
		packet->SetPaddingLength(3);

		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(packet->FillBuffer(builder));

		// The view reads straight from the builder's memory, so the builder has to live as long as
		// the view is used.
		const auto* dump = flatbuffers::GetRoot<FBS::RtpPacket::Dump>(builder.GetBufferPointer());

		REQUIRE(dump->payloadType() == 96);
		REQUIRE(dump->sequenceNumber() == 1000);
		REQUIRE(dump->timestamp() == 2000);
		REQUIRE(dump->marker());
		REQUIRE(dump->ssrc() == 3000);
		REQUIRE(!dump->isKeyFrame());
		REQUIRE(dump->size() == packet->GetLength());
		REQUIRE(dump->payloadSize() == 5);
		REQUIRE(dump->mid()->str() == "m1");
		// Without a RID the repaired RID fills both fields.
		REQUIRE(dump->rid()->str() == "h");
		REQUIRE(dump->rrid()->str() == "h");
		REQUIRE(dump->wideSequenceNumber().has_value());
		REQUIRE(dump->wideSequenceNumber().value() == 0x0102);

		// Absent optional fields stay absent.
		packet->RemoveHeaderExtension();

		flatbuffers::FlatBufferBuilder builder2;

		builder2.Finish(packet->FillBuffer(builder2));

		const auto* dump2 = flatbuffers::GetRoot<FBS::RtpPacket::Dump>(builder2.GetBufferPointer());

		// The ids are still recorded at this point, but no element is left to read, so the fields
		// are missing and not empty.
		REQUIRE(dump2->mid() == nullptr);
		REQUIRE(dump2->rid() == nullptr);
		REQUIRE(!dump2->wideSequenceNumber().has_value());

		REQUIRE(packet->SetExtensions(
		  Packet::ExtensionsType::OneByte, { { Kind(1), 1, 2, mid }, { Kind(5), 5, 2, wideSeq } }));

		// Captures the output at the level of the file descriptor; the text is complete only after
		// Stop().
		helpers::OutputCapture capture(STDOUT_FILENO);

		// One level of indentation gives two spaces before the outer tags and four before the
		// lines within.
		packet->Dump(1);

		const std::string out = capture.Stop();

		REQUIRE_THAT(out, ContainsSubstring("  <RTP::Packet>\n"));
		REQUIRE_THAT(out, ContainsSubstring("    sequence number: 1000\n"));
		REQUIRE_THAT(out, ContainsSubstring("RFC5285 extensions (One-Byte): {id:1, len:2}, {id:5, len:2}\n"));
		REQUIRE_THAT(out, ContainsSubstring("mid: id:1, value:'m1'\n"));
		// 0x0102 is 258 in decimal.
		REQUIRE_THAT(out, ContainsSubstring("transportWideCc01: id:5, value:258\n"));
		REQUIRE_THAT(out, ContainsSubstring("padding length: 3\n"));
		REQUIRE_THAT(out, ContainsSubstring("  </RTP::Packet>\n"));
	}

	SECTION("Packet::GetNextSolvarienPacketId() counts up")
	{
		// Only the distance between two calls is checked, since earlier code may already have
		// drawn numbers.
		const uint32_t first  = Packet::GetNextSolvarienPacketId();
		const uint32_t second = Packet::GetNextSolvarienPacketId();

		REQUIRE(second == first + 1);
	}

	SECTION("parsed packets survive every operation whatever their bytes")
	{
		// Mutations of valid packets, each in a heap buffer of exactly its
		// size: AddressSanitizer reports any access outside the packet.
		const std::vector<std::vector<uint8_t>> seeds{
			{ 0x90, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0xbe, 0xde, 0x00, 0x03,
			  0x10, 0xaa, 0x21, 0xbb, 0xff, 0x00, 0x00, 0x33, 0xff, 0xff, 0xff, 0xff, 0x12, 0x23 },
			{ 0x90, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x10, 0x00, 0x00, 0x04,
			  0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x42, 0x00, 0x03, 0x02, 0x11, 0x22, 0x00, 0x00, 0x04, 0x00 },
			{ 0xb1, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04,
			  0xbe, 0xde, 0x00, 0x01, 0x32, 0x01, 0x02, 0x03, 0x11, 0x22, 0x00, 0x03 },
		};
		// The fixed seed produces the same mutations on each run, so a failure can be repeated.
		std::mt19937 rng(12345);
		RTC::RTP::HeaderExtensionIds ids;

		ids.mid = 1, ids.rid = 2, ids.rrid = 3, ids.absSendTime = 4, ids.transportWideCc01 = 5;
		ids.ssrcAudioLevel = 6, ids.dependencyDescriptor = 7, ids.videoOrientation = 8;
		ids.absCaptureTime = 10, ids.playoutDelay = 11, ids.solvarienPacketId = 12;

		size_t parsed{ 0 };

		for (int i = 0; i < 5000; ++i)
		{
			// The third seed adds a CSRC and padding to the mix, which the other two do not have.
			std::vector<uint8_t> bytes = seeds[rng() % seeds.size()];
			const int mutations        = 1 + static_cast<int>(rng() % 4);

			for (int m = 0; m < mutations; ++m)
			{
				bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
			}

			// Cuts the packet or extends it with zeros: a seed of 30 bytes ends up with 1 to 34.
			// It comes after the mutations, so a changed length byte can meet a packet that is too
			// short for it.
			bytes.resize(1 + rng() % (bytes.size() + 4), 0x00);

			std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);

			std::memcpy(data.get(), bytes.data(), bytes.size());

			std::unique_ptr<Packet> packet(Packet::Parse(data.get(), bytes.size()));

			if (!packet)
			{
				// Refusing the bytes is a valid outcome; the rest of the loop is about what was
				// accepted.
				continue;
			}

			++parsed;
			packet->AssignExtensionIds(ids);

			uint32_t sum{ 0 };

			// The counter is an int because a uint8_t could not reach 256 and the loop would not
			// end.
			for (int id = 0; id < 256; ++id)
			{
				uint8_t len{ 0 };
				const uint8_t* value = packet->GetExtensionValue(static_cast<uint8_t>(id), len);

				for (uint8_t k = 0; value && k < len; ++k)
				{
					// Reading each byte makes a value that reaches out of the packet visible to
					// the memory checker; the sum itself is not compared with anything.
					sum += value[k];
				}
			}

			std::string text;
			uint32_t u32;
			uint16_t u16;
			uint16_t u16b;
			uint8_t u8;
			bool b1;
			bool b2;
			uint64_t u64;
			int64_t i64;
			size_t payloadLength{ 0 };
			const uint8_t* payload = packet->GetPayload(payloadLength);

			for (size_t k = 0; k < payloadLength; ++k)
			{
				sum += payload[k];
			}

			// The results are ignored, because whether a value can be read depends on the
			// mutation. What counts is that the calls stay inside the packet.
			packet->ReadMid(text);
			packet->ReadRid(text);
			packet->ReadAbsSendTime(u32);
			packet->ReadTransportWideCc01(u16);
			packet->ReadSsrcAudioLevel(u8, b1);
			packet->ReadVideoOrientation(b1, b2, u16);
			packet->ReadAbsCaptureTime(u64, i64);
			packet->ReadPlayoutDelay(u16, u16b);
			packet->ReadSolvarienPacketId(u32);
			packet->UpdateMid("12345678");
			packet->UpdateAbsSendTime(1);
			packet->UpdateTransportWideCc01(1);
			(void)sum;

			REQUIRE(packet->Validate(false));

			// Copies and in-place edits of a packet from the network.
			std::unique_ptr<uint8_t[]> copy(new uint8_t[packet->GetLength() + 2]);
			std::unique_ptr<Packet> clone(packet->Clone(copy.get(), packet->GetLength() + 2));

			clone->RtxEncode(1, 2, 3);
			REQUIRE(clone->Validate(false));
			// Must succeed even if the payload was empty before, since encoding has just given it
			// two bytes.
			REQUIRE(clone->RtxDecode(4, 5));
			REQUIRE(clone->Validate(false));
			clone->RemoveHeaderExtension();
			REQUIRE(clone->Validate(false));

			if (packet->HasPayload())
			{
				// Removes the first payload byte, so it needs a payload of at least one byte.
				packet->ShiftPayload(0, -1);
				REQUIRE(packet->Validate(false));
			}
		}

		// The mutations leave enough valid packets to mean something.
		REQUIRE(parsed > 250);
	}
}

SCENARIO("RTP Packet ingress hardening", "[rtp-ingress-hardening]")
{
	rtpCommon::ResetBuffers();

	SECTION("Packet::SetExtensions() with ExtensionsType::Auto accepts a zero length extension")
	{
		// A Two-Bytes block of one word: id 2 with length 0, then two zeros. Four payload bytes
		// follow.
		const uint8_t bytes[]{ 0x90, 0x6F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
			                     0x10, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44 };

		std::memcpy(rtpCommon::FactoryBuffer, bytes, sizeof(bytes));

		// The buffer is larger than the packet, because the new list lets it grow from 24 to 32
		// bytes.
		std::unique_ptr<Packet> packet(
		  Packet::Parse(rtpCommon::FactoryBuffer, sizeof(bytes), rtpCommon::FactoryBufferLength));

		REQUIRE(packet);
		REQUIRE(packet->HasTwoBytesExtensions());

		uint8_t len{ 99 };
		const uint8_t* value = packet->GetExtensionValue(2, len);

		REQUIRE(value != nullptr);
		REQUIRE(len == 0);

		uint8_t copied[16]{};

		// Copies no bytes, but both pointers have to be valid even then; that is why the lookup
		// must not give null for an empty element.
		std::memcpy(copied, value, len);

		const uint8_t mid[]{ 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' };

		REQUIRE(packet->SetExtensions(
		  Packet::ExtensionsType::Auto, { { Kind(1), 1, 8, mid }, { Kind(6), 2, len, copied } }));
		// The MID alone would fit the One-Byte form. The empty element does not, and one such
		// element decides the form for the whole list.
		REQUIRE(packet->HasTwoBytesExtensions());
		REQUIRE(packet->HasExtension(1));
		REQUIRE(packet->HasExtension(2));
		REQUIRE(packet->GetExtensionValue(2, len) != nullptr);
		REQUIRE(len == 0);
		REQUIRE(packet->GetPayloadLength() == 4);
		// 2 + 8 bytes and 2 + 0 bytes fill 3 words exactly, and the payload follows directly.
		RequirePacketBytes(
		  packet.get(),
		  { 0x90, 0x6F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x03,
		    0x01, 0x08, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44 });
	}

	SECTION("Packet::SetExtensions() fails without modifying the packet if it does not fit")
	{
		std::vector<Packet::Extension> extensions{ { Kind(1), 1, 4, rtpCommon::DataBuffer } };
		// One byte too small: 12 for the header, 4 + 8 for the extension and 10 for the payload
		// make 34. The element takes 5 bytes but is rounded up to 8.
		std::unique_ptr<Packet> packet(Packet::Factory(rtpCommon::FactoryBuffer, 33));

		packet->SetPayload(rtpCommon::DataBuffer, 10);

		REQUIRE(!packet->SetExtensions(Packet::ExtensionsType::OneByte, extensions));
		REQUIRE(packet->GetLength() == 22);
		REQUIRE(!packet->HasHeaderExtension());
		REQUIRE(helpers::areBuffersEqual(
		  packet->GetPayload(), packet->GetPayloadLength(), rtpCommon::DataBuffer, 10));

		// The same packet with exactly the room it needs.
		packet.reset(Packet::Factory(rtpCommon::FactoryBuffer, 34));
		packet->SetPayload(rtpCommon::DataBuffer, 10);

		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::OneByte, extensions));
		REQUIRE(packet->GetLength() == 34);
		REQUIRE(packet->HasOneByteExtensions());
		REQUIRE(packet->HasExtension(1));
		RequirePacketBytes(
		  packet.get(),
		  { 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0x00, 0x02, 0x13, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00,
		    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09 });

		extensions.emplace_back(Kind(2), 2, 4, rtpCommon::DataBuffer + 4);

		const std::vector<uint8_t> before(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

		// Two elements of 6 bytes need 12, so the packet would grow to 38. The profile must not be
		// changed to Two-Bytes before that is known, or the old elements would be read in the
		// wrong form.
		REQUIRE(!packet->SetExtensions(Packet::ExtensionsType::TwoBytes, extensions));
		REQUIRE(packet->GetLength() == 34);
		REQUIRE(packet->HasOneByteExtensions());
		REQUIRE(!packet->HasTwoBytesExtensions());
		REQUIRE(packet->HasExtension(1));
		REQUIRE(!packet->HasExtension(2));
		RequirePacketBytes(packet.get(), before);

		uint8_t len{ 0 };
		const uint8_t* value = packet->GetExtensionValue(1, len);

		REQUIRE(helpers::areBuffersEqual(value, len, rtpCommon::DataBuffer, 4));
		REQUIRE(helpers::areBuffersEqual(
		  packet->GetPayload(), packet->GetPayloadLength(), rtpCommon::DataBuffer, 10));
	}

	SECTION("Packet::SetExtensions() does not truncate the payload shift")
	{
		uint8_t* buffer = rtpCommon::FactoryBuffer;
		const uint8_t zeros[4]{};

		// Only parts of the header are written; the timestamp keeps the fill of the buffer. The
		// word count 0x2710 is 10000, so the value has 40000 bytes, and with 16 bytes before it
		// and 8 behind it the packet is 40024 long. The payload is fill as well, 0xAA.
		std::memcpy(buffer, "\x90\x00\x00\x01", 4);
		std::memcpy(buffer + 8, "\x01\x01\x01\x01\xBE\xDE\x27\x10", 8);
		std::memset(buffer + 16, 0, 40000);

		std::unique_ptr<Packet> packet(Packet::Parse(buffer, 40024, rtpCommon::FactoryBufferLength));

		REQUIRE(packet);
		REQUIRE(packet->HasOneByteExtensions());
		REQUIRE(packet->GetPayloadLength() == 8);

		REQUIRE(packet->SetExtensions(
		  Packet::ExtensionsType::OneByte, { { Kind(1), 1, 4, zeros }, { Kind(2), 2, 4, zeros } }));
		// The new block has 5 + 5 bytes, rounded up to 12, so the payload moves forward by 39988.
		// That is more than a signed 16-bit number holds, and a shift cut to that size would land
		// elsewhere.
		REQUIRE(packet->GetLength() == 36);
		REQUIRE(packet->GetPayloadLength() == 8);
		REQUIRE(std::memcmp(packet->GetPayload(), "\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA", 8) == 0);
		REQUIRE(packet->GetPayload() == buffer + 28);

		// And back up again: the payload follows the block.
		std::vector<Packet::Extension> big;

		for (int i = 1; i <= 200; ++i)
		{
			big.emplace_back(Kind(0), static_cast<uint8_t>(i), 198, rtpCommon::DataBuffer);
		}

		REQUIRE(packet->SetExtensions(Packet::ExtensionsType::TwoBytes, big));
		// 200 elements of 2 + 198 bytes; the payload travels the same 39988 bytes in the other
		// direction.
		REQUIRE(packet->GetHeaderExtensionValueLength() == 40000);
		REQUIRE(packet->GetLength() == 40024);
		REQUIRE(std::memcmp(packet->GetPayload(), "\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA", 8) == 0);
		REQUIRE(packet->Validate(false));
	}

	SECTION("Packet::RtxEncode() does not write beyond the new packet length")
	{
		std::unique_ptr<Packet> packet(
		  Packet::Factory(rtpCommon::FactoryBuffer, rtpCommon::FactoryBufferLength));

		packet->SetPayload(SamplePayload.data(), SamplePayload.size());

		const size_t length = packet->GetLength();

		REQUIRE(length == Packet::FixedHeaderMinLength + 10);

		// The first two bytes behind the packet will be taken by the grown payload. The next two
		// are guards with a value of their own, which have to survive.
		rtpCommon::FactoryBuffer[length]     = 0x55;
		rtpCommon::FactoryBuffer[length + 1] = 0x55;
		rtpCommon::FactoryBuffer[length + 2] = 0xEE;
		rtpCommon::FactoryBuffer[length + 3] = 0xEE;

		packet->RtxEncode(111, 999999, 666);

		REQUIRE(packet->GetLength() == length + 2);
		REQUIRE(packet->GetPayloadLength() == 12);
		// The packet now ends at byte 24, so the guards at 24 and 25 show whether the payload was
		// moved with too large a length.
		REQUIRE(rtpCommon::FactoryBuffer[length + 2] == 0xEE);
		REQUIRE(rtpCommon::FactoryBuffer[length + 3] == 0xEE);
		REQUIRE(helpers::areBuffersEqual(packet->GetPayload() + 2, 10, SamplePayload.data(), 10));
		RequirePacketBytes(
		  packet.get(),
		  { 0x80, 0x6F, 0x02, 0x9A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x3F, 0x00, 0x00,
		    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA });
	}
}
