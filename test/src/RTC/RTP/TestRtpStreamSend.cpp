/*
 * Checks how an RTP send stream accepts, stores, resends and reports packets, driving it with
 * handmade buffers, NACK packets and a fake clock. Packets are parsed from local buffers and
 * passed to one or more streams together with a shared holder, which is filled with a copy once a
 * stream has stored the packet. A NACK then makes the stream look up its stored entries and hand
 * each resent packet to a recording listener, whose records are compared with what was sent.
 * Catch2 runs the scenario body again from the top for each section, so changes to the clock, the
 * parameters or the buffers in one section don't reach the next.
 */
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "Utils.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using RTC::RTP::RtpStreamSend;

SCENARIO("RtpStreamSend", "[rtp][rtcp][nack][rtpstream][rtpstreamsend]")
{
	// Records what the stream asks to be resent in two forms. The pointer leads to the stored
	// packet, which is back in its stored state when the test looks at it, while the byte snapshot
	// keeps the packet as it was at the moment of the call.
	class TestRtpStreamListener : public RtpStreamSend::Listener
	{
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}

		void OnRtpStreamRetransmitRtpPacket(RtpStreamSend* /*rtpStream*/, RTC::RTP::Packet* packet) override
		{
			// Both vectors grow in the same call, so index i in one and index i in the other
			// describe the same retransmission.
			this->retransmittedPackets.push_back(packet);
			// The packet as it goes out: the stream restores it right after.
			this->sentBytes.emplace_back(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
		}

	public:
		// Not owned: the pointers lead into the stream's storage, so they are read only while the
		// stream is alive and still holds the packets.
		std::vector<RTC::RTP::Packet*> retransmittedPackets;
		std::vector<std::vector<uint8_t>> sentBytes;
	};

	// Captured by reference in the clock below, so a test moves time simply by assigning to it.
	// Sections that never touch it run entirely at 1000 ms.
	uint64_t nowMs{ 1000u };
	size_t clockReads{ 0u };
	mocks::MockShared shared(
	  [&nowMs, &clockReads]()
	  {
		  ++clockReads;

		  return nowMs;
	  });

	RTC::RTP::RtpStream::Params params;

	params.ssrc           = 1111;
	params.clockRate      = 90000;
	params.useNack        = true;
	params.mimeType.type  = RTC::RtpCodecMimeType::Type::VIDEO;
	params.spatialLayers  = 1;
	params.temporalLayers = 1;

	const std::string mid;

	// V=2, PT=123, seq 21006, timestamp 1533790901, SSRC 2.
	const uint8_t header[] = { 0x80, 0x7b, 0x52, 0x0e, 0x5b, 0x6b, 0xca, 0xb5, 0x00, 0x00, 0x00, 0x02 };

	// Exactly one RTP header and no payload. It needs no initializer because the copy below fills
	// all 12 bytes; the 1500-byte buffers are zeroed since the copy leaves 1488 bytes of payload
	// untouched.
	uint8_t rtpBuffer1[12];
	uint8_t rtpBuffer2[1500]{};
	uint8_t rtpBuffer3[1500]{};
	uint8_t rtpBuffer4[1500]{};
	uint8_t rtpBuffer5[1500]{};

	std::memcpy(rtpBuffer1, header, sizeof(header));
	std::memcpy(rtpBuffer2, header, sizeof(header));
	std::memcpy(rtpBuffer3, header, sizeof(header));
	std::memcpy(rtpBuffer4, header, sizeof(header));
	std::memcpy(rtpBuffer5, header, sizeof(header));

	// Turns a buffer into a packet with the wanted sequence number and timestamp, so identical
	// header bytes can serve for different packets. The SSRC is left as it is in the buffer; it is
	// set when the packet is sent.
	auto createRtpPacket = [](uint8_t* buffer, size_t length, uint16_t seq, uint32_t timestamp)
	{
		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, length));

		// Stops the section if parsing failed, before the null pointer would be used by the
		// setters.
		REQUIRE(packet);

		packet->SetPayloadType(123);
		packet->SetSequenceNumber(seq);
		packet->SetTimestamp(timestamp);

		return packet;
	};

	// Each stream gets the packet with its own SSRC; the first stream that
	// stores it makes the one shared copy the others refer to.
	auto sendToStreams =
	  [](const std::vector<std::pair<RtpStreamSend*, uint32_t>>& streams, RTC::RTP::Packet* packet)
	{
		// A fresh holder for each call: streams named in one call share a copy, while two separate
		// calls give two independent copies, even for the same packet object.
		RTC::RTP::SharedPacket sharedPacket;

		for (const auto& [stream, ssrc] : streams)
		{
			// Put back right after the stream has seen the packet, and so before the copy is made.
			// With a packet of SSRC 2 sent to stream 1111, the shared copy therefore holds SSRC 2,
			// and the stream has to write its own SSRC when it resends.
			const uint32_t origSsrc = packet->GetSsrc();

			packet->SetSsrc(ssrc);

			// The stream gets the holder while it may still be empty. An entry stored now sees the
			// copy assigned afterwards, because both refer to the same slot.
			const auto result = stream->ReceivePacket(packet, sharedPacket);

			packet->SetSsrc(origSsrc);

			// Without the second condition, a second storing stream would replace the copy the
			// first one already refers to. If no stream stores the packet, as when NACK is off, no
			// copy is made at all.
			if (result == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED && !sharedPacket.HasPacket())
			{
				sharedPacket.Assign(packet);
			}
		}
	};

	// Compares only fields that must match between the stored copy and the packet sent. The SSRC
	// is left out because the copy may be shared by streams with different ones.
	auto checkRtxPacket = [](const RTC::RTP::Packet* rtxPacket, const RTC::RTP::Packet* origPacket)
	{
		REQUIRE(rtxPacket);
		REQUIRE(rtxPacket->GetSequenceNumber() == origPacket->GetSequenceNumber());
		REQUIRE(rtxPacket->GetTimestamp() == origPacket->GetTimestamp());
		REQUIRE(rtxPacket->HasMarker() == origPacket->HasMarker());
	};

	// Parses the AV1 dependency descriptor and attaches the handler that later decides about
	// forwarding. The template structure is passed by reference because it outlives the call: one
	// packet fills it and later packets need it to be parsed. Extension ids must have been
	// assigned to the packet before.
	auto attachAv1Descriptor =
	  [](
	    RTC::RTP::Packet* packet,
	    std::unique_ptr<RTC::RTP::Codecs::TemplateDependencyStructure>& templateDependencyStructure)
	{
		std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor> dependencyDescriptor;

		packet->ReadDependencyDescriptor(dependencyDescriptor, templateDependencyStructure);

		REQUIRE(dependencyDescriptor);

		auto* payloadDescriptor = RTC::RTP::Codecs::AV1::Parse(dependencyDescriptor);

		REQUIRE(payloadDescriptor);

		// The handler is handed over as a raw pointer and is not deleted here; the packet uses it
		// when its payload is processed.
		packet->SetPayloadDescriptorHandler(new RTC::RTP::Codecs::AV1::PayloadDescriptorHandler(payloadDescriptor));
	};

	// Builds a NACK with a single item. The item asks for packetId itself, and bit i of the
	// bitmask asks for packetId + i + 1, so 21006 with 0b1111 requests 21006 to 21010, and a
	// bitmask of 0 requests one packet.
	auto createNackPacket = [](uint16_t packetId, uint16_t lostPacketBitmask)
	{
		auto nackPacket = std::make_unique<RTC::RTCP::FeedbackRtpNackPacket>(0, 1111);
		// Handed to the NACK packet as a raw pointer, so it must not be deleted here.
		auto* nackItem  = new RTC::RTCP::FeedbackRtpNackItem(packetId, lostPacketBitmask);

		nackPacket->AddItem(nackItem);

		REQUIRE(nackItem->GetPacketId() == packetId);
		REQUIRE(nackItem->GetLostPacketBitmask() == lostPacketBitmask);

		return nackPacket;
	};

	SECTION("a sent packet reads the clock once, with and without a retransmission buffer")
	{
		for (const bool useNack : { true, false })
		{
			INFO("useNack " << useNack);

			// Must be set before the stream is constructed, since that is when the parameters are
			// handed over.
			params.useNack = useNack;

			TestRtpStreamListener testRtpStreamListener;
			std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

			// Each packet a new frame: its timestamp is the highest yet, so
			// both the stream's newest-packet time and its counter need the
			// time; one reading serves both.
			for (uint16_t i{ 0u }; i < 3u; ++i)
			{
				// With a payload: a header-only packet is left out of the rate.
				auto packet = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 21006 + i, 1533790901 + (3000u * i));

				// The step of 33 ms goes with the 3000 timestamp units between frames, which are
				// 33.3 ms at 90 kHz. The clock is not set back for the second round, so time keeps
				// rising from 1099 to 1132 ms.
				nowMs += 33u;
				// Zeroed right before sending, so that readings made while the stream was
				// constructed or by the previous packet don't count.
				clockReads = 0u;

				sendToStreams({ { stream.get(), params.ssrc } }, packet.get());

				REQUIRE(clockReads == 1u);
			}

			// Holds in both rounds: packets are counted whether or not they are stored.
			REQUIRE(stream->GetPacketCount() == 3u);
			// The counter got the reading: a time outside its window would
			// leave the rate at 0.
			REQUIRE(stream->GetBitrate(nowMs) > 0u);
		}
	}

	SECTION("receive NACK and get retransmitted packets")
	{
		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1533790901);
		auto packet2 = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 21007, 1533790901);
		auto packet3 = createRtpPacket(rtpBuffer3, sizeof(rtpBuffer3), 21008, 1533793871);
		auto packet4 = createRtpPacket(rtpBuffer4, sizeof(rtpBuffer4), 21009, 1533793871);
		auto packet5 = createRtpPacket(rtpBuffer5, sizeof(rtpBuffer5), 21010, 1533796931);

		// Two packets with the marker and three without, so the marker comparison later covers
		// both values.
		packet2->SetMarker(true);
		packet5->SetMarker(true);

		TestRtpStreamListener testRtpStreamListener;
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

		// One packet out of order, two duplicates.
		for (auto* packet :
		     { packet1.get(), packet3.get(), packet2.get(), packet3.get(), packet4.get(), packet5.get(), packet5.get() })
		{
			// Seven sends in the order 21006, 21008, 21007, 21008, 21009, 21010, 21010, which
			// makes five distinct packets.
			sendToStreams({ { stream.get(), params.ssrc } }, packet);
		}

		auto nackPacket = createNackPacket(21006, 0b0000000000001111);

		stream->ReceiveNack(nackPacket.get());

		// Five requested, five resent, in the order of the NACK item and not in the order of
		// sending: 21007 comes before 21008 although it was sent after it.
		REQUIRE(testRtpStreamListener.retransmittedPackets.size() == 5);

		const auto retransmitted = std::move(testRtpStreamListener.retransmittedPackets);

		// A moved-from vector is valid but its content is unspecified, so it is cleared before it
		// could be used again.
		testRtpStreamListener.retransmittedPackets.clear();

		checkRtxPacket(retransmitted[0], packet1.get());
		checkRtxPacket(retransmitted[1], packet2.get());
		checkRtxPacket(retransmitted[2], packet3.get());
		checkRtxPacket(retransmitted[3], packet4.get());
		checkRtxPacket(retransmitted[4], packet5.get());

		// One NACK packet arrived, asking for five RTP packets: the first counter counts messages,
		// the second the packets requested in them.
		REQUIRE(stream->GetNackCount() == 1);
		REQUIRE(stream->GetNackPacketCount() == 5);
		REQUIRE(stream->GetPacketsRetransmitted() == 5);
		// Equal to the retransmitted count because each packet was resent for the first time; a
		// second resend of the same packet would raise only the retransmitted count.
		REQUIRE(stream->GetPacketsRepaired() == 5);
		// Duplicates are neither stored nor counted.
		REQUIRE(stream->GetPacketCount() == 5);
	}

	SECTION("receive NACK and get zero retransmitted packets if NACK is not in use")
	{
		for (auto type : { RTC::RtpCodecMimeType::Type::VIDEO, RTC::RtpCodecMimeType::Type::AUDIO })
		{
			INFO("media type " << static_cast<int>(type));

			auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1533790901);
			auto packet2 = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 21007, 1533790901);
			auto packet3 = createRtpPacket(rtpBuffer3, sizeof(rtpBuffer3), 21008, 1533793871);
			auto packet4 = createRtpPacket(rtpBuffer4, sizeof(rtpBuffer4), 21009, 1533793871);
			auto packet5 = createRtpPacket(rtpBuffer5, sizeof(rtpBuffer5), 21010, 1533796931);

			params.mimeType.type = type;
			params.useNack       = false;

			TestRtpStreamListener testRtpStreamListener;
			std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

			// Without NACK there is no buffer, so callers must check the pointer before using it.
			REQUIRE(stream->GetRetransmissionBuffer() == nullptr);

			for (auto* packet :
			     { packet1.get(), packet3.get(), packet2.get(), packet3.get(), packet4.get(), packet5.get(), packet5.get() })
			{
				sendToStreams({ { stream.get(), params.ssrc } }, packet);
			}

			auto nackPacket = createNackPacket(21006, 0b0000000000001111);

			stream->ReceiveNack(nackPacket.get());

			REQUIRE(testRtpStreamListener.retransmittedPackets.empty());
			// The request is still counted.
			REQUIRE(stream->GetNackCount() == 1);
			// Counted from the request itself, one id plus four bits, and not from what was
			// resent, which is nothing here.
			REQUIRE(stream->GetNackPacketCount() == 5);
		}
	}

	SECTION("receive NACK in different RtpStreamSend instances and get retransmitted packets")
	{
		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1533790901);
		auto packet2 = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 21007, 1533790901);

		TestRtpStreamListener testRtpStreamListener1;
		TestRtpStreamListener testRtpStreamListener2;
		std::unique_ptr<RtpStreamSend> stream1(new RtpStreamSend(&testRtpStreamListener1, &shared, params, mid));

		// Changed only after stream1 was constructed, so the two streams differ in their SSRC and
		// nothing else.
		params.ssrc = 2222;

		std::unique_ptr<RtpStreamSend> stream2(new RtpStreamSend(&testRtpStreamListener2, &shared, params, mid));

		// Both streams in one call, so stream1 triggers the copy and stream2 stores a reference to
		// the same one.
		sendToStreams({ { stream1.get(), 1111 }, { stream2.get(), 2222 } }, packet1.get());
		sendToStreams({ { stream1.get(), 1111 }, { stream2.get(), 2222 } }, packet2.get());

		auto nackPacket = createNackPacket(21006, 0b0000000000000001);

		stream1->ReceiveNack(nackPacket.get());

		REQUIRE(testRtpStreamListener1.retransmittedPackets.size() == 2);
		checkRtxPacket(testRtpStreamListener1.retransmittedPackets[0], packet1.get());
		checkRtxPacket(testRtpStreamListener1.retransmittedPackets[1], packet2.get());

		// Each stream sends its own SSRC, from the one shared copy.
		for (const auto& bytes : testRtpStreamListener1.sentBytes)
		{
			// The SSRC is at byte 8 of the RTP header. It is read from the recorded bytes because
			// the stored packet no longer shows 1111 by now.
			REQUIRE(Utils::Byte::Get4Bytes(bytes.data(), 8) == 1111);
		}

		// The media SSRC of the NACK is not compared.
		stream2->ReceiveNack(nackPacket.get());

		// The clock has not moved since stream1 resent these same packets, yet stream2 resends
		// them too: suppression of repeated requests is kept per stream and not in the shared
		// copy.
		REQUIRE(testRtpStreamListener2.retransmittedPackets.size() == 2);
		checkRtxPacket(testRtpStreamListener2.retransmittedPackets[0], packet1.get());
		checkRtxPacket(testRtpStreamListener2.retransmittedPackets[1], packet2.get());

		for (const auto& bytes : testRtpStreamListener2.sentBytes)
		{
			REQUIRE(Utils::Byte::Get4Bytes(bytes.data(), 8) == 2222);
		}

		// Same stored copy, restored after each retransmission to the header
		// it was stored with.
		REQUIRE(testRtpStreamListener1.retransmittedPackets[0] == testRtpStreamListener2.retransmittedPackets[0]);
		// Both sides are 2, the SSRC from the buffer, as the copy was made after the packet's own
		// SSRC had been put back. A result of 1111 or 2222 would mean a stream left its rewrite in
		// the shared copy.
		REQUIRE(testRtpStreamListener1.retransmittedPackets[0]->GetSsrc() == packet1->GetSsrc());
	}

	SECTION("retransmitted packets are correctly encoded [VP8]")
	{
		// RTP header, then X=1; I=1, L=1, T=1; 15-bit picture id k; TL0PICIDX
		// 231 + k; TID 1, Y=0; start of the VP8 payload.
		auto makeVp8Buffer = [&header](uint8_t* buffer, uint8_t k)
		{
			// The cast is required, since 0xe7 + k is an int and a braced list rejects the
			// narrowing. For k = 1 the byte is 232.
			const uint8_t descriptor[] = { 0x80, 0xe0, 0x80, k, static_cast<uint8_t>(0xe7 + k), 0x40, 0x7a, 0xd8 };

			std::memcpy(buffer, header, sizeof(header));
			std::memcpy(buffer + sizeof(header), descriptor, sizeof(descriptor));
		};

		// 12 bytes of header plus the 8 bytes of descriptor and payload start.
		uint8_t vp8Buffer1[20];
		uint8_t vp8Buffer2[20];
		uint8_t vp8Buffer3[20];

		makeVp8Buffer(vp8Buffer1, 1);
		makeVp8Buffer(vp8Buffer2, 2);
		makeVp8Buffer(vp8Buffer3, 3);

		auto packet1 = createRtpPacket(vp8Buffer1, sizeof(vp8Buffer1), 1, 1);
		auto packet2 = createRtpPacket(vp8Buffer2, sizeof(vp8Buffer2), 2, 1);
		auto packet3 = createRtpPacket(vp8Buffer3, sizeof(vp8Buffer3), 3, 1);

		TestRtpStreamListener testRtpStreamListener1;
		TestRtpStreamListener testRtpStreamListener2;
		std::unique_ptr<RtpStreamSend> stream1(new RtpStreamSend(&testRtpStreamListener1, &shared, params, mid));

		params.ssrc = 2222;

		std::unique_ptr<RtpStreamSend> stream2(new RtpStreamSend(&testRtpStreamListener2, &shared, params, mid));

		RTC::RTP::Codecs::EncodingContext::Params contextParams;

		contextParams.spatialLayers  = 0;
		contextParams.temporalLayers = 3;
		contextParams.ksvc           = false;

		// This consumer accepts temporal layers up to 3, so it gets all three packets and its
		// picture ids stay as they were: 1, 2, 3.
		RTC::RTP::Codecs::VP8::EncodingContext context1(contextParams);

		context1.SetTargetSpatialLayer(-1);
		context1.SetTargetTemporalLayer(3);
		context1.SetCurrentSpatialLayer(-1);
		context1.SetCurrentTemporalLayer(3);

		// This consumer starts with temporal layer 0 only, while the packets are of layer 1, which
		// is what creates the gap tested below.
		RTC::RTP::Codecs::VP8::EncodingContext context2(contextParams);

		context2.SetTargetSpatialLayer(-1);
		context2.SetTargetTemporalLayer(0);
		context2.SetCurrentSpatialLayer(-1);
		context2.SetCurrentTemporalLayer(0);

		bool marker{ false };
		bool forwarded{ false };

		auto* payloadDescriptor1 =
		  RTC::RTP::Codecs::VP8::Parse(packet1->GetPayload(), packet1->GetPayloadLength());

		REQUIRE(payloadDescriptor1);
		REQUIRE(payloadDescriptor1->pictureId == 1);

		// The parsed descriptor goes to the handler and the handler to the packet, both as raw
		// pointers that this test doesn't delete.
		auto* handler1 = new RTC::RTP::Codecs::VP8::PayloadDescriptorHandler(payloadDescriptor1);

		packet1->SetPayloadDescriptorHandler(handler1);

		// The same handler is run once per consumer context. Each run decides whether that
		// consumer gets the packet and may rewrite the payload for it, so a packet has to be sent
		// to a consumer's stream before it is processed for the next one.
		forwarded = handler1->Process(&context1, packet1.get(), marker);

		REQUIRE(forwarded);

		auto* payloadDescriptor2 =
		  RTC::RTP::Codecs::VP8::Parse(packet2->GetPayload(), packet2->GetPayloadLength());

		REQUIRE(payloadDescriptor2);
		REQUIRE(payloadDescriptor2->pictureId == 2);

		auto* handler2 = new RTC::RTP::Codecs::VP8::PayloadDescriptorHandler(payloadDescriptor2);

		packet2->SetPayloadDescriptorHandler(handler2);

		forwarded = handler2->Process(&context1, packet2.get(), marker);

		REQUIRE(forwarded);

		// Temporal layer 1 is above context2's target: picture id 2 is dropped
		// for that consumer.
		forwarded = handler2->Process(&context2, packet2.get(), marker);

		REQUIRE(!forwarded);

		auto* payloadDescriptor3 =
		  RTC::RTP::Codecs::VP8::Parse(packet3->GetPayload(), packet3->GetPayloadLength());

		REQUIRE(payloadDescriptor3);
		REQUIRE(payloadDescriptor3->pictureId == 3);

		auto* handler3 = new RTC::RTP::Codecs::VP8::PayloadDescriptorHandler(payloadDescriptor3);

		packet3->SetPayloadDescriptorHandler(handler3);

		forwarded = handler3->Process(&context1, packet3.get(), marker);

		REQUIRE(forwarded);

		// Sent before packet3 is processed for context2. The copy made in this call keeps picture
		// id 3, whatever happens to packet3 afterwards.
		sendToStreams({ { stream1.get(), 1111 } }, packet3.get());

		// Raised after picture 2 was dropped, so packet3 gets through and the missing picture has
		// to be closed up in the numbering.
		context2.SetTargetTemporalLayer(3);
		context2.SetCurrentTemporalLayer(3);

		// Rewritten gap-free for context2: picture id 3 becomes 2.
		forwarded = handler3->Process(&context2, packet3.get(), marker);

		REQUIRE(forwarded);

		// A separate call and so a separate copy, made while the payload carries the value written
		// for context2.
		sendToStreams({ { stream2.get(), 2222 } }, packet3.get());

		auto nackPacket = createNackPacket(3, 0);

		stream1->ReceiveNack(nackPacket.get());

		REQUIRE(testRtpStreamListener1.retransmittedPackets.size() == 1);

		auto* rtxPacket1 = testRtpStreamListener1.retransmittedPackets[0];
		// Owned by the test here, since this descriptor is not passed on to a handler.
		std::unique_ptr<RTC::RTP::Codecs::VP8::PayloadDescriptor> payloadDescriptor4(
		  RTC::RTP::Codecs::VP8::Parse(rtxPacket1->GetPayload(), rtxPacket1->GetPayloadLength()));

		REQUIRE(payloadDescriptor4);
		REQUIRE(payloadDescriptor4->pictureId == 3);

		stream2->ReceiveNack(nackPacket.get());

		REQUIRE(testRtpStreamListener2.retransmittedPackets.size() == 1);

		// Read from the packet as it was handed to the listener: right after
		// the call the stream restores the shared copy.
		const auto& sentBytes = testRtpStreamListener2.sentBytes[0];
		// These packets have a bare 12-byte header without extensions, so the VP8 payload starts
		// at byte 12 of what was sent.
		std::unique_ptr<RTC::RTP::Codecs::VP8::PayloadDescriptor> payloadDescriptor5(
		  RTC::RTP::Codecs::VP8::Parse(sentBytes.data() + 12, sentBytes.size() - 12));

		REQUIRE(payloadDescriptor5);
		REQUIRE(payloadDescriptor5->pictureId == 2);

		// And stream1's copy, sent first, carried stream1's value.
		const auto& sentBytes1 = testRtpStreamListener1.sentBytes[0];
		std::unique_ptr<RTC::RTP::Codecs::VP8::PayloadDescriptor> payloadDescriptor6(
		  RTC::RTP::Codecs::VP8::Parse(sentBytes1.data() + 12, sentBytes1.size() - 12));

		REQUIRE(payloadDescriptor6);
		REQUIRE(payloadDescriptor6->pictureId == 3);
	}

	SECTION("retransmitted packets are correctly encoded [AV1]")
	{
		// clang-format off
		uint8_t bufferA[] =
		{
			0x90, 0x2d, 0x56, 0xa5, 0x8d, 0x76, 0xf5, 0x02,
			0xdd, 0xd5, 0x4c, 0xb9, 0xbe, 0xde, 0x00, 0x07,
			0x22, 0x89, 0xdf, 0xfe, 0x31, 0x00, 0x07, 0x40,
			0x31, 0xce, 0x80, 0x00, 0x01, 0x80, 0x01, 0x1e,
			0xa8, 0x51, 0x41, 0x01, 0x0c, 0x13, 0xfc, 0x0b,
			0x3c, 0x00, 0x00, 0x00
		};
		uint8_t bufferB[] =
		{
			0x90, 0xad, 0x56, 0xa9, 0x8d, 0x77, 0x02, 0xb8,
			0xdd, 0xd5, 0x4c, 0xb9, 0xbe, 0xde, 0x00, 0x04,
			0x22, 0x8a, 0x07, 0xab, 0x31, 0x00, 0x18, 0x40,
			0x31, 0xc2, 0xc2, 0x00, 0x02, 0x00, 0x00, 0x00
		};
		uint8_t bufferC[] =
		{
			0x90, 0xad, 0x56, 0xa8, 0x8d, 0x76, 0xf5, 0x02,
			0xdd, 0xd5, 0x4c, 0xb9, 0xbe, 0xde, 0x00, 0x04,
			0x22, 0x8a, 0x03, 0xe5, 0xd0, 0x00, 0x31, 0x00,
			0x17, 0xc2, 0x40, 0x00, 0x01, 0x40, 0x31, 0x00
		};
		// clang-format on

		auto packetA = createRtpPacket(bufferA, sizeof(bufferA), 1, 1);
		auto packetB = createRtpPacket(bufferB, sizeof(bufferB), 2, 1);
		auto packetC = createRtpPacket(bufferC, sizeof(bufferC), 3, 1);

		RTC::RTP::HeaderExtensionIds extensionIds{};

		// Tells the packets which extension id carries the dependency descriptor. It has to be
		// assigned to each packet before its descriptor is read.
		extensionIds.dependencyDescriptor = 12;

		packetA->AssignExtensionIds(extensionIds);
		packetB->AssignExtensionIds(extensionIds);
		packetC->AssignExtensionIds(extensionIds);

		TestRtpStreamListener testRtpStreamListener1;
		TestRtpStreamListener testRtpStreamListener2;
		std::unique_ptr<RtpStreamSend> stream1(new RtpStreamSend(&testRtpStreamListener1, &shared, params, mid));

		params.ssrc = 2222;

		std::unique_ptr<RtpStreamSend> stream2(new RtpStreamSend(&testRtpStreamListener2, &shared, params, mid));

		RTC::RTP::Codecs::EncodingContext::Params contextParams;

		contextParams.spatialLayers  = 1;
		contextParams.temporalLayers = 2;
		contextParams.ksvc           = false;

		// Limited to temporal layer 0, so packet B is refused and packet C accepted.
		RTC::RTP::Codecs::AV1::EncodingContext context1(contextParams);

		context1.SetTargetSpatialLayer(0);
		context1.SetTargetTemporalLayer(0);
		context1.SetCurrentSpatialLayer(0);
		context1.SetCurrentTemporalLayer(0);

		// Aims at temporal layer 1 but is currently at 0. Forwarding packet B is what moves the
		// current layer up to 1.
		RTC::RTP::Codecs::AV1::EncodingContext context2(contextParams);

		context2.SetTargetSpatialLayer(0);
		context2.SetTargetTemporalLayer(1);
		context2.SetCurrentSpatialLayer(0);
		context2.SetCurrentTemporalLayer(0);

		// Shared by all descriptor reads in this section, including those from the resent packets
		// at the end.
		std::unique_ptr<RTC::RTP::Codecs::TemplateDependencyStructure> templateDependencyStructure;
		bool marker{ false };
		bool forwarded{ false };

		// Packet A carries the template structure.
		attachAv1Descriptor(packetA.get(), templateDependencyStructure);
		// Must come after packet A, whose structure is needed to make sense of this descriptor.
		attachAv1Descriptor(packetB.get(), templateDependencyStructure);

		forwarded = packetB->ProcessPayload(&context1, marker);

		REQUIRE(!forwarded);

		forwarded = packetB->ProcessPayload(&context2, marker);

		REQUIRE(forwarded);
		REQUIRE(context2.GetCurrentSpatialLayer() == 0);
		REQUIRE(context2.GetCurrentTemporalLayer() == 1);

		attachAv1Descriptor(packetC.get(), templateDependencyStructure);

		forwarded = packetC->ProcessPayload(&context1, marker);

		REQUIRE(forwarded);
		REQUIRE(context1.GetCurrentSpatialLayer() == 0);
		REQUIRE(context1.GetCurrentTemporalLayer() == 0);

		// The streams are called by hand here instead of through the helper, because packetC has
		// to be processed for the second consumer between the two calls while both streams still
		// share one copy.
		RTC::RTP::SharedPacket sharedPacket;

		packetC->SetSsrc(1111);

		auto result = stream1->ReceivePacket(packetC.get(), sharedPacket);

		REQUIRE(result == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		// Filled after stream1 has stored the packet and before the processing for context2, so
		// the copy reflects what was sent to stream1.
		sharedPacket.Assign(packetC.get());

		forwarded = packetC->ProcessPayload(&context2, marker);

		REQUIRE(forwarded);
		REQUIRE(context2.GetCurrentSpatialLayer() == 0);
		REQUIRE(context2.GetCurrentTemporalLayer() == 1);

		packetC->SetSsrc(2222);

		// The holder is already full, so stream2 refers to the copy made for stream1 although
		// packetC has been processed again and has another SSRC since.
		result = stream2->ReceivePacket(packetC.get(), sharedPacket);

		REQUIRE(result == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		auto nackPacket = createNackPacket(3, 0);

		stream1->ReceiveNack(nackPacket.get());

		REQUIRE(testRtpStreamListener1.retransmittedPackets.size() == 1);

		std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor> dependencyDescriptor4;

		// Checks that the stored packet still has a parsable descriptor after the retransmission,
		// using the structure learned from packet A.
		testRtpStreamListener1.retransmittedPackets[0]->ReadDependencyDescriptor(
		  dependencyDescriptor4, templateDependencyStructure);

		REQUIRE(dependencyDescriptor4);

		stream2->ReceiveNack(nackPacket.get());

		REQUIRE(testRtpStreamListener2.retransmittedPackets.size() == 1);

		std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor> dependencyDescriptor5;

		testRtpStreamListener2.retransmittedPackets[0]->ReadDependencyDescriptor(
		  dependencyDescriptor5, templateDependencyStructure);

		REQUIRE(dependencyDescriptor5);
	}

	// The clock stays at 1000 ms throughout, so a packet's age comes from RTP timestamps: 179999
	// units divided by 90 per ms is 1999 ms behind the newest packet, which is still within the
	// limit.
	SECTION("packets get retransmitted as long as they don't exceed MaxRetransmissionDelayForVideoMs")
	{
		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1533790901);
		// 1999 ms later at 90 kHz.
		auto packet2 = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 21007, 1533970900);

		TestRtpStreamListener testRtpStreamListener;
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

		sendToStreams({ { stream.get(), 1111 } }, packet1.get());
		sendToStreams({ { stream.get(), 1111 } }, packet2.get());

		auto nackPacket = createNackPacket(21006, 0b0000000000000001);

		stream->ReceiveNack(nackPacket.get());

		REQUIRE(testRtpStreamListener.retransmittedPackets.size() == 2);
		checkRtxPacket(testRtpStreamListener.retransmittedPackets[0], packet1.get());
		checkRtxPacket(testRtpStreamListener.retransmittedPackets[1], packet2.get());
	}

	SECTION("packets don't get retransmitted if MaxRetransmissionDelayForVideoMs is exceeded")
	{
		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1533790901);
		// 2001 ms after packet1.
		auto packet2 = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 21007, 1533971001);
		// 4000 ms after packet1, 1998 ms after packet2.
		auto packet3 = createRtpPacket(rtpBuffer3, sizeof(rtpBuffer3), 21008, 1534150901);

		TestRtpStreamListener testRtpStreamListener;
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

		sendToStreams({ { stream.get(), 1111 } }, packet1.get());
		sendToStreams({ { stream.get(), 1111 } }, packet2.get());
		sendToStreams({ { stream.get(), 1111 } }, packet3.get());

		auto nackPacket = createNackPacket(21006, 0b0000000000000001);

		stream->ReceiveNack(nackPacket.get());

		// Both packets are requested, but age is measured against the newest timestamp, that of
		// packet3. Packet1 is 360000 / 90 = 4000 ms behind and is refused; packet2 is 179900 / 90
		// = 1998 ms behind and is resent.
		REQUIRE(testRtpStreamListener.retransmittedPackets.size() == 1);
		checkRtxPacket(testRtpStreamListener.retransmittedPackets[0], packet2.get());
	}

	SECTION("packets get removed from the retransmission buffer if seq number of the stream is reset")
	{
		// Timestamps keep rising by one across the four packets, so only the sequence numbers
		// jump.
		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 50001, 1000001);
		auto packet2 = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 50002, 1000002);
		// A jump of 9999 back: the send stream's numbers are its consumer's
		// own, so it re-syncs at once.
		auto packet3 = createRtpPacket(rtpBuffer3, sizeof(rtpBuffer3), 40003, 1000003);
		auto packet4 = createRtpPacket(rtpBuffer4, sizeof(rtpBuffer4), 40004, 1000004);

		TestRtpStreamListener testRtpStreamListener;
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

		sendToStreams({ { stream.get(), 1111 } }, packet1.get());
		sendToStreams({ { stream.get(), 1111 } }, packet2.get());
		sendToStreams({ { stream.get(), 1111 } }, packet3.get());
		sendToStreams({ { stream.get(), 1111 } }, packet4.get());

		// Only 40003 and 40004 remain: the jump emptied the buffer of 50001 and 50002 before the
		// new run was stored.
		REQUIRE(stream->GetRetransmissionBuffer()->GetSize() == 2);

		RTC::RTCP::FeedbackRtpNackPacket nackPacket(0, 1111);

		nackPacket.AddItem(new RTC::RTCP::FeedbackRtpNackItem(50001, 0b0000000000000001));

		stream->ReceiveNack(&nackPacket);

		// The old numbers are no longer found, and asking for them is harmless: the NACK simply
		// yields nothing.
		REQUIRE(testRtpStreamListener.retransmittedPackets.empty());

		// Both packets of the new run are stored.
		auto nackPacket2 = createNackPacket(40003, 0b0000000000000001);

		stream->ReceiveNack(nackPacket2.get());

		REQUIRE(testRtpStreamListener.retransmittedPackets.size() == 2);
		checkRtxPacket(testRtpStreamListener.retransmittedPackets[0], packet3.get());
		checkRtxPacket(testRtpStreamListener.retransmittedPackets[1], packet4.get());
	}

	SECTION("duplicated packets are discarded")
	{
		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 50001, 1000001);

		// Taken from the packet itself, so it can be given to the stream directly without the
		// helper that rewrites the SSRC.
		params.ssrc = packet1->GetSsrc();

		TestRtpStreamListener testRtpStreamListener;
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

		// Never filled.
		const RTC::RTP::SharedPacket sharedPacket;

		auto result = stream->ReceivePacket(packet1.get(), sharedPacket);

		// Accepted as stored although the holder is empty: filling it is the caller's job, after
		// this result.
		REQUIRE(result == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		// The same sequence number again, so it is refused and leaves the packet count at 1.
		result = stream->ReceivePacket(packet1.get(), sharedPacket);

		REQUIRE(result == RtpStreamSend::ReceivePacketResult::DISCARDED);
		REQUIRE(stream->GetPacketCount() == 1);
	}

	SECTION("Sender Report RTP timestamp is based on the capture instant when known")
	{
		constexpr uint32_t PacketTs{ 1533790901u };

		// Reports don't depend on the retransmission buffer, so it is left out.
		params.useNack = false;

		struct Case
		{
			std::optional<uint64_t> captureMs;
			// With a clock rate of 90000, a report 1000 ms after arrival adds 90000 units, and one
			// 1500 ms after capture adds 135000. The product is formed before dividing, which
			// keeps it exact, and 1500 * 90000 still fits in 32 bits.
			uint32_t expectedRtpTs;
		};

		// Packets sent at 1000 ms; reports asked for at 2000 ms.
		// clang-format off
		const std::vector<Case> cases =
		{
			// From the arrival: 1000 ms of clock.
			{ std::nullopt, PacketTs + params.clockRate },
			// From the capture instant: 1500 ms.
			{ 500, PacketTs + ((1500 * params.clockRate) / 1000) },
			// A capture instant after the report's time adds nothing.
			{ 4000, PacketTs },
		};
		// clang-format on

		for (const auto& testCase : cases)
		{
			TestRtpStreamListener testRtpStreamListener;
			// A new stream for each case, so neither the sent packet nor the last report of the
			// previous case can influence the result.
			RtpStreamSend stream(&testRtpStreamListener, &shared, params, mid);
			auto packet = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, PacketTs);

			if (testCase.captureMs.has_value())
			{
				packet->SetCaptureMs(testCase.captureMs.value());
			}

			sendToStreams({ { &stream, 1111 } }, packet.get());

			// The caller owns the returned report, hence the smart pointer.
			std::unique_ptr<RTC::RTCP::SenderReport> report(stream.GetRtcpSenderReport(2000));

			REQUIRE(report);
			REQUIRE(report->GetRtpTs() == testCase.expectedRtpTs);
			REQUIRE(stream.GetLastSenderReport().has_value());
			REQUIRE(stream.GetLastSenderReport()->rtpTs == testCase.expectedRtpTs);
			// The time passed in by the caller, not that of the clock, which still stands at 1000
			// ms.
			REQUIRE(stream.GetLastSenderReport()->timeMs == 2000);
		}
	}

	SECTION("no Sender Report is generated once the stream has stopped sending")
	{
		params.useNack = false;

		TestRtpStreamListener testRtpStreamListener;
		RtpStreamSend stream(&testRtpStreamListener, &shared, params, mid);

		// Nothing sent yet.
		REQUIRE(std::unique_ptr<RTC::RTCP::SenderReport>(stream.GetRtcpSenderReport(1000)) == nullptr);

		auto packet = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1533790901);

		sendToStreams({ { &stream, 1111 } }, packet.get());

		// The packet went out at 1000 ms, so this is exactly 2000 ms later and still yields a
		// report. One millisecond more and the stream counts as stopped.
		std::unique_ptr<RTC::RTCP::SenderReport> report(stream.GetRtcpSenderReport(3000));

		REQUIRE(report);

		std::unique_ptr<RTC::RTCP::SenderReport> staleReport(stream.GetRtcpSenderReport(3001));

		REQUIRE_FALSE(staleReport);
	}

	SECTION("retransmissions are RTX encoded when RTX is set and the stored packet is restored")
	{
		// X=1 and P=1; a One-Byte MID element "producer" (id 1, 8 bytes), a
		// 4-byte payload and 3 bytes of padding.
		// clang-format off
		uint8_t buffer[] =
		{
			0xb0, 0x7b, 0x52, 0x0e, 0x5b, 0x6b, 0xca, 0xb5,
			0x00, 0x00, 0x04, 0x57, 0xbe, 0xde, 0x00, 0x03,
			0x17, 'p', 'r', 'o', 'd', 'u', 'c', 'e',
			'r', 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,
			0x00, 0x00, 0x03
		};
		// clang-format on

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, sizeof(buffer)));

		REQUIRE(packet);

		RTC::RTP::HeaderExtensionIds extensionIds{};

		// Matches the id of the MID element in the buffer, so the stream can find the value and
		// replace it.
		extensionIds.mid = 1;

		packet->AssignExtensionIds(extensionIds);
		packet->SetMarker(true);

		REQUIRE(packet->GetPaddingLength() == 3);

		params.payloadType = 123;

		TestRtpStreamListener testRtpStreamListener;
		// The stream's own MID is shorter than the "producer" in the packet, so resending changes
		// the length of the value and restoring has to bring back the longer one.
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, "m1"));

		// RTX packets go out with payload type 96 and SSRC 3333, with their own sequence numbers.
		stream->SetRtx(96, 3333);

		REQUIRE(stream->HasRtx());

		// Snapshot from before the SSRC and sequence number are changed for sending; the expected
		// stored bytes are derived from it below.
		const std::vector<uint8_t> origBytes(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());

		// The consumer hands over its own rewritten packet: SSRC 1111, seq
		// 21006 and 21007, stored through a shared copy.
		packet->SetSsrc(1111);
		sendToStreams({ { stream.get(), 1111 } }, packet.get());
		packet->SetSequenceNumber(21007);
		// The same packet object under a new number. As this is a second call, it gets a copy of
		// its own, and the first one keeps 21006.
		sendToStreams({ { stream.get(), 1111 } }, packet.get());
		packet->SetSequenceNumber(21006);

		auto nackPacket = createNackPacket(21006, 0b0000000000000001);

		stream->ReceiveNack(nackPacket.get());

		REQUIRE(testRtpStreamListener.sentBytes.size() == 2);

		// The first RTX sequence number is not assumed, only that the second follows it.
		uint16_t prevRtxSeq{ 0u };

		for (size_t idx{ 0u }; idx < 2u; ++idx)
		{
			INFO("retransmission " << idx);

			auto& bytes = testRtpStreamListener.sentBytes[idx];
			std::unique_ptr<RTC::RTP::Packet> rtxPacket(RTC::RTP::Packet::Parse(bytes.data(), bytes.size()));

			REQUIRE(rtxPacket);

			// The packet was parsed anew from bytes and knows no extension ids yet; without this
			// the MID could not be read.
			rtxPacket->AssignExtensionIds(extensionIds);

			REQUIRE(rtxPacket->GetSsrc() == 3333);
			REQUIRE(rtxPacket->GetPayloadType() == 96);
			REQUIRE(rtxPacket->HasMarker());
			REQUIRE(rtxPacket->GetTimestamp() == 1533790901);
			// Original sequence number in front of the original payload.
			REQUIRE(rtxPacket->GetPayloadLength() == 6);
			REQUIRE(Utils::Byte::Get2Bytes(rtxPacket->GetPayload(), 0) == 21006 + idx);
			// The original payload starts at 28: 12 bytes of header, 4 of extension header and 12
			// of extension data. In the RTX packet it comes after the two bytes of the original
			// sequence number.
			REQUIRE(std::memcmp(rtxPacket->GetPayload() + 2, buffer + 28, 4) == 0);

			std::string sentMid;

			REQUIRE(rtxPacket->ReadMid(sentMid));
			REQUIRE(sentMid == "m1");

			if (idx != 0u)
			{
				// The cast makes the expected value wrap from 65535 to 0, as RTP sequence numbers
				// do.
				REQUIRE(rtxPacket->GetSequenceNumber() == static_cast<uint16_t>(prevRtxSeq + 1u));
			}

			prevRtxSeq = rtxPacket->GetSequenceNumber();
		}

		// Each stored copy is back to the packet as sent: header, MID,
		// payload and padding.
		for (size_t idx{ 0u }; idx < 2u; ++idx)
		{
			INFO("stored copy " << idx);

			auto* storedPacket = testRtpStreamListener.retransmittedPackets[idx];
			// A fresh copy in each round, since the lines below overwrite parts of it.
			std::vector<uint8_t> expectedBytes = origBytes;

			// Header offsets: sequence number at byte 2, SSRC at byte 8, marker in the top bit of
			// byte 1.
			Utils::Byte::Set2Bytes(expectedBytes.data(), 2, static_cast<uint16_t>(21006 + idx));
			Utils::Byte::Set4Bytes(expectedBytes.data(), 8, 1111);
			expectedBytes[1] |= 0x80;

			REQUIRE(
			  std::vector<uint8_t>(storedPacket->GetBuffer(), storedPacket->GetBuffer() + storedPacket->GetLength()) ==
			  expectedBytes);
		}
	}

	SECTION("a repeated NACK within the RTT is suppressed and only the first retransmission repairs")
	{
		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1533790901);

		TestRtpStreamListener testRtpStreamListener;
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

		sendToStreams({ { stream.get(), 1111 } }, packet1.get());

		auto nackPacket = createNackPacket(21006, 0);

		struct Step
		{
			// Value given to the fake clock before the NACK; the other three fields are running
			// totals after it, not increases.
			uint64_t nowMs;
			size_t retransmittedPackets;
			uint64_t packetsRetransmitted;
			uint64_t packetsRepaired;
		};

		// No RTT known: 100 ms.
		// clang-format off
		const std::vector<Step> steps =
		{
			{ 1000, 1, 1, 1 },
			{ 1050, 1, 1, 1 },
			{ 1100, 1, 1, 1 },
			{ 1101, 2, 2, 1 },
			{ 1201, 2, 2, 1 },
			{ 1202, 3, 3, 1 },
		};
		// clang-format on

		for (const auto& step : steps)
		{
			INFO("at " << step.nowMs << " ms");

			nowMs = step.nowMs;

			// A request is suppressed while no more than 100 ms have passed since the last actual
			// resend. At 1100 the gap is exactly 100 and nothing is sent, at 1101 it is 101 and
			// the packet goes out. Suppressed requests don't restart the wait, or the one at 1050
			// would have delayed the resend at 1101.
			stream->ReceiveNack(nackPacket.get());

			REQUIRE(testRtpStreamListener.retransmittedPackets.size() == step.retransmittedPackets);
			REQUIRE(stream->GetPacketsRetransmitted() == step.packetsRetransmitted);
			REQUIRE(stream->GetPacketsRepaired() == step.packetsRepaired);
		}

		REQUIRE(stream->GetRetransmissionBuffer()->Get(21006)->sentTimes == 3);
		// All six NACKs are counted, including the three that were suppressed.
		REQUIRE(stream->GetNackCount() == steps.size());

		// However often it is asked for, the packet is repaired once.
		for (size_t i{ 0u }; i < 300u; ++i)
		{
			// One more than the suppression time, so each of these 300 requests leads to a resend,
			// giving 303 with the three before.
			nowMs += 101u;

			stream->ReceiveNack(nackPacket.get());
		}

		REQUIRE(stream->GetPacketsRetransmitted() == 303);
		REQUIRE(stream->GetPacketsRepaired() == 1);
		// The count stops at 255. An 8-bit count that wrapped would show 47 after 303 resends, and
		// having passed through 0 it would make an old packet look as if it were resent for the
		// first time.
		REQUIRE(stream->GetRetransmissionBuffer()->Get(21006)->sentTimes == 255);
	}

	SECTION("a NACK for an entry without a stored packet is skipped")
	{
		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1533790901);
		auto packet2 = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 21007, 1533790901);
		auto packet3 = createRtpPacket(rtpBuffer3, sizeof(rtpBuffer3), 21008, 1533790901);

		// Set by hand because these two packets go straight to the stream, without the helper.
		packet1->SetSsrc(1111);
		packet2->SetSsrc(1111);

		TestRtpStreamListener testRtpStreamListener;
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

		// Stored, but its holder is never filled.
		const RTC::RTP::SharedPacket emptySharedPacket;

		REQUIRE(
		  stream->ReceivePacket(packet1.get(), emptySharedPacket) ==
		  RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		// Stored and filled, then emptied through another holder of the slot.
		RTC::RTP::SharedPacket sharedPacket;

		REQUIRE(
		  stream->ReceivePacket(packet2.get(), sharedPacket) ==
		  RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		sharedPacket.Assign(packet2.get());
		// The stream's entry for 21007 stays in the buffer but now refers to an empty slot.
		sharedPacket.Reset();

		// A regular one.
		sendToStreams({ { stream.get(), 1111 } }, packet3.get());

		// Requests 21006, 21007 and 21008, that is, the never filled entry, the emptied one and
		// the regular one. The good one comes last, which shows that the first two are skipped
		// without ending the loop.
		auto nackPacket = createNackPacket(21006, 0b0000000000000011);

		// Remote input: never an abort.
		REQUIRE_NOTHROW(stream->ReceiveNack(nackPacket.get()));

		REQUIRE(testRtpStreamListener.retransmittedPackets.size() == 1);
		checkRtxPacket(testRtpStreamListener.retransmittedPackets[0], packet3.get());
		REQUIRE(stream->GetPacketsRetransmitted() == 1);
		// Skipped entries are not marked as resent.
		REQUIRE(stream->GetRetransmissionBuffer()->Get(21006)->sentTimes == 0);
	}

	SECTION("a stream with clock rate 0 stores, retransmits and reports")
	{
		// Timestamps can't be turned into milliseconds with this rate, so neither the age check
		// nor the report may divide by it.
		params.clockRate = 0;

		TestRtpStreamListener testRtpStreamListener;
		std::unique_ptr<RtpStreamSend> stream(new RtpStreamSend(&testRtpStreamListener, &shared, params, mid));

		auto packet1 = createRtpPacket(rtpBuffer1, sizeof(rtpBuffer1), 21006, 1000);
		// Far ahead of 1000 but by less than half the 32-bit range, so it still counts as newer
		// and not as a wrapped older timestamp.
		auto packet2 = createRtpPacket(rtpBuffer2, sizeof(rtpBuffer2), 21007, 0x60000000);

		sendToStreams({ { stream.get(), 1111 } }, packet1.get());
		sendToStreams({ { stream.get(), 1111 } }, packet2.get());

		auto nackPacket = createNackPacket(21006, 0b0000000000000001);

		stream->ReceiveNack(nackPacket.get());

		// Despite the huge timestamp distance packet1 is resent: with no clock rate there is no
		// age by which to refuse it.
		REQUIRE(testRtpStreamListener.retransmittedPackets.size() == 2);

		std::unique_ptr<RTC::RTCP::SenderReport> report(stream->GetRtcpSenderReport(2000));

		REQUIRE(report);
		// The 1000 ms since sending add nothing at rate 0, so the report carries the newest
		// packet's timestamp unchanged.
		REQUIRE(report->GetRtpTs() == 0x60000000);
	}
}
