/*
 * Drives SCTP associations with packets that a well-behaved peer would not send, and checks that
 * they answer within bounds and keep or leave their state as expected. The small helpers append
 * chunks to a packet under construction; the scenarios wrap them into bytes, hand these to
 * ReceiveSctpData and read the outcome from the mock listener. Nothing moves by itself: a packet
 * stays queued in the listener until the test delivers or consumes it, and timers run when the
 * test advances simulated time. Consuming a packet without delivering it therefore stands for its
 * loss. The second scenario applies the same method to local limits, a throwing listener and
 * checksum options.
 */
#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/association/StateCookie.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "SolvarienError.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <functional>
#include <string>

using namespace associationHarness;
using AssociationState = RTC::SCTP::Types::AssociationState;
using ErrorKind        = RTC::SCTP::Types::ErrorKind;
using SendStatus       = RTC::SCTP::Types::SendMessageStatus;
using State            = RTC::SCTP::Association::State;

namespace
{
	// A cookie of this system's format that nobody issued.
	std::vector<uint8_t> forgedCookie(uint32_t localTag, uint32_t remoteTag, uint64_t tieTag = 0)
	{
		// The buffer gets its full length first, because Write fills it through a plain pointer
		// and size.
		std::vector<uint8_t> cookie(RTC::SCTP::StateCookie::StateCookieLength);
		RTC::SCTP::Capabilities capabilities;

		capabilities.maxOutboundStreams = 10;
		capabilities.maxInboundStreams  = 10;

		// Local tag comes before remote tag. The callers here leave tieTag at its default of 0.
		RTC::SCTP::StateCookie::Write(
		  cookie.data(), cookie.size(), localTag, remoteTag, 1000, 2000, 100000, tieTag, capabilities, 0, nullptr, 0);

		return cookie;
	}

	// Appends to the packet, so the order of the helper calls is the order of the chunks: an
	// addAbort() after this one lands behind the cookie.
	void addCookieEcho(RTC::SCTP::Packet* packet, const std::vector<uint8_t>& cookie)
	{
		auto* chunk = packet->BuildChunkInPlace<RTC::SCTP::CookieEchoChunk>();

		// An empty vector skips SetCookie, which leaves a COOKIE ECHO chunk with no cookie in it.
		if (!cookie.empty())
		{
			chunk->SetCookie(cookie.data(), cookie.size());
		}

		chunk->Consolidate();
	}

	// The ABORT carries no error cause and its T bit is not set, so it counts under the receiver's
	// own tag.
	void addAbort(RTC::SCTP::Packet* packet)
	{
		packet->BuildChunkInPlace<RTC::SCTP::AbortAssociationChunk>()->Consolidate();
	}

	// The caller picks TSN, stream and PPID; the payload is a fixed three bytes. The PPID is what
	// would identify the message if it were delivered.
	void addData(RTC::SCTP::Packet* packet, uint32_t tsn, uint16_t streamId, uint32_t ppid)
	{
		auto* chunk = packet->BuildChunkInPlace<RTC::SCTP::DataChunk>();

		chunk->SetTsn(tsn);
		chunk->SetUserData(RTC::SCTP::UserData(streamId, 0, 0, 0, ppid, { 1, 2, 3 }, true, true, true));
		chunk->Consolidate();
	}

	// A listener whose events throw, as an owner with a bug could.
	class ThrowingListener : public mocks::RTC::SCTP::MockAssociationListener
	{
	public:
		// Replaces the mock's own handler without calling it; the other events keep the mock's
		// behaviour, so packets and the connected state are still recorded.
		void OnAssociationConnecting() override
		{
			// Counted before the throw, since nothing after the throw would run.
			++this->throws;

			SV_THROW_ERROR("listener failure");
		}

		size_t throws{ 0 };
	};
} // namespace

// Catch2 runs the body afresh for each section, and the sections build their own associations, so
// no state passes from one to another.
SCENARIO("SCTP Association: hostile peer", "[sctp][association][hostile]")
{
	SECTION("crafted packets leave the association running and in the expected state")
	{
		// The packet is made by a function, not stored as bytes, because the tags it needs exist
		// only after the handshake.
		struct Case
		{
			const char* name;
			// Builds the packet from a's own tag and the tag a sends with.
			std::function<std::vector<uint8_t>(uint32_t localTag, uint32_t remoteTag)> make;
			// What the listener must report. SUCCESS skips that check; it does not demand that no
			// error was reported.
			ErrorKind errorKind;
		};

		const std::vector<Case> cases{
			{ "unparsable COOKIE ECHO followed by ABORT",
			  [](uint32_t localTag, uint32_t /*remoteTag*/)
			  {
				  return buildPacket(
				    localTag,
				    [](RTC::SCTP::Packet* packet)
				    {
					    // The packet has a's correct tag, so the ABORT behind the cookie would
					    // count on its own. That a stays connected shows that processing stops at
					    // the cookie that fails to parse.
					    addCookieEcho(packet, std::vector<uint8_t>(48, 0xAB));
					    addAbort(packet);
				    });
			  },
			  ErrorKind::PARSE_FAILED },
			{ "empty COOKIE ECHO followed by ABORT",
			  [](uint32_t localTag, uint32_t /*remoteTag*/)
			  {
				  return buildPacket(
				    localTag,
				    [](RTC::SCTP::Packet* packet)
				    {
					    // The same stop is expected when there is no cookie at all, again with an
					    // ABORT behind it that carries the right tag.
					    addCookieEcho(packet, {});
					    addAbort(packet);
				    });
			  },
			  ErrorKind::PARSE_FAILED },
			// A well-formed cookie nobody issued, with another tag: the block is
			// kept, but what follows does not belong to it.
			{ "forged COOKIE ECHO with another tag followed by ABORT",
			  [](uint32_t /*localTag*/, uint32_t remoteTag)
			  {
				  // The cookie agrees with the packet's tag, 0x11111111, but its remote tag is one
				  // above the tag a really sends with, so it cannot describe the existing
				  // association.
				  const auto cookie = forgedCookie(0x11111111, remoteTag + 1);

				  return buildPacket(
				    0x11111111,
				    [&](RTC::SCTP::Packet* packet)
				    {
					    addCookieEcho(packet, cookie);
					    addAbort(packet);
				    });
			  },
			  ErrorKind::SUCCESS },
			{ "forged COOKIE ECHO with another tag followed by DATA",
			  [](uint32_t /*localTag*/, uint32_t remoteTag)
			  {
				  const auto cookie = forgedCookie(0x11111111, remoteTag + 1);

				  return buildPacket(
				    0x11111111,
				    [&](RTC::SCTP::Packet* packet)
				    {
					    addCookieEcho(packet, cookie);
					    // If this chunk were taken as part of the association, a message with PPID
					    // 666 could reach the listener; the loop below requires that none does.
					    addData(packet, 2001, 1, 666);
				    });
			  },
			  ErrorKind::SUCCESS },
			{ "INIT with zero streams",
			  [](uint32_t /*localTag*/, uint32_t /*remoteTag*/)
			  {
				  // An INIT travels with verification tag 0, so a's own tag is not needed here.
				  return buildPacket(
				    0,
				    [](RTC::SCTP::Packet* packet)
				    {
					    auto* init = packet->BuildChunkInPlace<RTC::SCTP::InitChunk>();

					    init->SetInitiateTag(0x22222222);
					    init->SetAdvertisedReceiverWindowCredit(100000);
					    // The zero is the one invalid field; the other values are usable, so the
					    // refusal can come from nothing else.
					    init->SetNumberOfOutboundStreams(0);
					    init->SetNumberOfInboundStreams(10);
					    init->SetInitialTsn(1);
					    init->Consolidate();
				    });
			  },
			  ErrorKind::PROTOCOL_VIOLATION },
			{ "HEARTBEAT with parameters larger than a packet of ours",
			  [](uint32_t localTag, uint32_t /*remoteTag*/)
			  {
				  return buildPacket(
				    localTag,
				    [](RTC::SCTP::Packet* packet)
				    {
					    auto* request = packet->BuildChunkInPlace<RTC::SCTP::HeartbeatRequestChunk>();
					    auto* info    = request->BuildParameterInPlace<RTC::SCTP::HeartbeatInfoParameter>();
					    // A HEARTBEAT ACK normally echoes the info it was sent. Echoing these 4000
					    // bytes would break the size check on replies below.
					    const std::vector<uint8_t> bytes(4000, 0x5A);

					    info->SetInfo(bytes.data(), static_cast<uint16_t>(bytes.size()));
					    info->Consolidate();
					    request->Consolidate();
				    });
			  },
			  ErrorKind::SUCCESS },
			{ "unknown chunk to report, larger than a packet of ours",
			  [](uint32_t localTag, uint32_t /*remoteTag*/)
			  {
				  std::vector<uint8_t> chunk(3000, 0x00);

				  chunk[0] = 0x7F; // stop and report
				  // The length field at offset 2 counts the chunk header too, hence the whole
				  // 3000. That is a multiple of four, so no padding has to follow.
				  Utils::Byte::Set2Bytes(chunk.data(), 2, static_cast<uint16_t>(chunk.size()));

				  return makeRawPacket(localTag, { chunk });
			  },
			  ErrorKind::PARSE_FAILED },
		};

		// Every case gets a newly connected pair, so a state change caused by one packet cannot
		// hide or cause a failure in the next case.
		for (const auto& c : cases)
		{
			INFO(c.name);

			AssociationUnderTest a;
			AssociationUnderTest z;

			connectAssociations(a, z);

			// Read after the handshake, since the control block that holds both tags must exist.
			const uint32_t localTag  = tcbOf(a).GetLocalVerificationTag();
			const uint32_t remoteTag = tcbOf(a).GetRemoteVerificationTag();
			const auto packet        = c.make(localTag, remoteTag);

			REQUIRE_NOTHROW(a.association.ReceiveSctpData(packet.data(), packet.size()));

			REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
			REQUIRE(!a.listener.IsClosed());
			// Nothing in the crafted packets may surface as a message to the application.
			REQUIRE(!a.listener.ConsumeFirstReceivedMessage().has_value());

			if (c.errorKind != ErrorKind::SUCCESS)
			{
				REQUIRE(a.listener.HasErrored());
				REQUIRE(a.listener.GetErroredErrorKind() == c.errorKind);
			}

			// Every answer fits into a packet of ours.
			while (a.listener.HasSentPackets())
			{
				const auto reply = a.listener.ConsumeFirstSentPacket();

				// The mask rounds the MTU down to a multiple of four, as SCTP packets are padded
				// to that: an MTU of 1190 would allow 1188 bytes.
				REQUIRE(reply.size() <= (a.sctpOptions.mtu & ~size_t{ 3 }));
				REQUIRE(parsePacket(reply));
			}

			// And the association still carries messages both ways.
			sendMessage(a, 1, 51, { 1 });
			// The replies were drained by the loop above, so z sees ordinary traffic from here on
			// and knows nothing of the crafted packet.
			sendMessage(z, 1, 53, { 1 });
			exchangeMessages(a, z);

			REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 51 });
			REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 53 });
		}
	}

	SECTION("the oversized HEARTBEAT is answered without its parameters")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		const auto packet = buildPacket(
		  tcbOf(a).GetLocalVerificationTag(),
		  [](RTC::SCTP::Packet* p)
		  {
			  auto* request = p->BuildChunkInPlace<RTC::SCTP::HeartbeatRequestChunk>();
			  auto* info    = request->BuildParameterInPlace<RTC::SCTP::HeartbeatInfoParameter>();
			  // The request comes to 1220 bytes: 12 for the common header, 4 for the chunk header,
			  // 4 for the parameter header and 1200 of info. A full echo would need as many.
			  const std::vector<uint8_t> bytes(1200, 0x5A);

			  info->SetInfo(bytes.data(), static_cast<uint16_t>(bytes.size()));
			  info->Consolidate();
			  request->Consolidate();
		  });

		a.association.ReceiveSctpData(packet.data(), packet.size());

		const auto reply = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::HeartbeatAckChunk>(reply));
		REQUIRE(!parsePacket(reply)->GetChunkAt(0)->HasParameters());
	}

	SECTION("an unknown chunk larger than a packet is reported cut to fit")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		std::vector<uint8_t> chunk(3000, 0x00);

		chunk[0] = 0xFF; // skip and report
		// Written by hand because makeRawPacket is given finished chunk bytes, here with a type
		// that has no chunk class to build it.
		Utils::Byte::Set2Bytes(chunk.data(), 2, static_cast<uint16_t>(chunk.size()));

		const auto packet = makeRawPacket(tcbOf(a).GetLocalVerificationTag(), { chunk });

		a.association.ReceiveSctpData(packet.data(), packet.size());

		const auto reply  = a.listener.ConsumeFirstSentPacket();
		// The parsed packet is a view on the bytes of reply, so reply must live as long as parsed
		// and cause are in use.
		const auto parsed = parsePacket(reply);

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::OperationErrorChunk>(reply));

		const auto* cause =
		  parsed->GetChunkAt(0)->GetFirstErrorCauseOfCode<RTC::SCTP::UnrecognizedChunkTypeErrorCause>();

		REQUIRE(cause);
		// The lower bound rules out a report cut down to little more than the chunk header; the
		// size check below sets the upper one.
		REQUIRE(cause->GetUnrecognizedChunkLength() > 1000u);
		REQUIRE(cause->GetUnrecognizedChunk()[0] == 0xFF);
		REQUIRE(reply.size() <= (a.sctpOptions.mtu & ~size_t{ 3 }));
	}

	SECTION("an INIT with zero streams closes an association that has no block yet")
	{
		AssociationUnderTest a;

		const auto packet = buildPacket(
		  0,
		  [](RTC::SCTP::Packet* p)
		  {
			  auto* init = p->BuildChunkInPlace<RTC::SCTP::InitChunk>();

			  init->SetInitiateTag(0x22222222);
			  init->SetNumberOfOutboundStreams(10);
			  // The inbound count is the zero this time; the case table above has the outbound
			  // one.
			  init->SetNumberOfInboundStreams(0);
			  init->Consolidate();
		  });

		a.association.Connect();
		// Takes a's own INIT out of the queue. Otherwise the next packet consumed would be that
		// INIT and not the ABORT.
		a.listener.ConsumeFirstSentPacket();
		a.association.ReceiveSctpData(packet.data(), packet.size());

		const auto abort = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::AbortAssociationChunk>(abort));
		// The answer to an INIT: its Initiate Tag, T bit clear.
		REQUIRE(parsePacket(abort)->GetVerificationTag() == 0x22222222);
		REQUIRE(!parsePacket(abort)->GetFirstChunkOfType<RTC::SCTP::AbortAssociationChunk>()->GetT());
		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		// The association was never connected, so its end is reported as a failure to connect and
		// not as a close.
		REQUIRE(a.listener.HasFailed());
		REQUIRE(a.listener.GetFailedErrorKind() == ErrorKind::PROTOCOL_VIOLATION);
	}

	SECTION("the ABORT refusing an INIT with zero streams makes its sender fail")
	{
		for (const bool zeroOutbound : { true, false })
		{
			INFO(std::string(zeroOutbound ? "zero outbound streams" : "zero inbound streams"));

			AssociationUnderTest a;
			AssociationUnderTest z;

			// Only z connects; a stays passive and merely answers the INIT it is handed.
			z.association.Connect();

			auto init = z.listener.ConsumeFirstSentPacket();

			{
				// The inner scope ends the parsed view before the checksum of the same bytes is
				// rewritten.
				const auto packet = parsePacket(init);
				// The parsed chunk is a view on the bytes: its setters write them.
				auto* chunk = const_cast<RTC::SCTP::InitChunk*>(packet->GetFirstChunkOfType<RTC::SCTP::InitChunk>());

				REQUIRE(chunk);

				if (zeroOutbound)
				{
					chunk->SetNumberOfOutboundStreams(0);
				}
				else
				{
					chunk->SetNumberOfInboundStreams(0);
				}
			}

			// The checksum covers the changed stream count. Left as it was, a would drop the
			// packet as damaged and send no ABORT.
			rewriteChecksum(init);
			a.association.ReceiveSctpData(init.data(), init.size());

			REQUIRE(a.listener.HasSentPackets());

			deliverFirstSentPacket(a, z);

			REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
			REQUIRE(z.listener.HasFailed());
			REQUIRE(z.listener.GetFailedErrorKind() == ErrorKind::PEER_REPORTED);
			// Both directions must give a message that names the refused value, so that the owner
			// of z can tell why it failed.
			REQUIRE(z.listener.GetFailedErrorMessage().find("invalid value 0") != std::string::npos);
		}
	}

	SECTION("an ABORT answering our INIT fails the association, a blind one changes nothing")
	{
		// Tags relative to the block-less COOKIE_WAIT side (own: the Initiate
		// Tag of its INIT) or, after the INIT-ACK, to its block.
		enum class Tag
		{
			OWN,
			// Used only in cases with initAckReceived set; before that a does not know the peer's
			// tag.
			PEER,
			OTHER
		};

		struct Case
		{
			const char* name;
			// False leaves a in COOKIE_WAIT without a control block; true delivers z's INIT-ACK
			// first, which takes a to COOKIE_ECHOED.
			bool initAckReceived;
			Tag tag;
			// By RFC 9260 an ABORT counts with the receiver's own tag and T clear, or with the
			// peer's tag and T set. In COOKIE_WAIT there is no peer tag yet, so T set cannot
			// match.
			bool tBit;
			bool fails;
		};

		const std::vector<Case> cases{
			{ "COOKIE_WAIT, our Initiate Tag, T clear", false, Tag::OWN, false, true },
			{ "COOKIE_WAIT, our Initiate Tag, T set", false, Tag::OWN, true, false },
			{ "COOKIE_WAIT, made-up tag, T clear", false, Tag::OTHER, false, false },
			{ "COOKIE_WAIT, made-up tag, T set", false, Tag::OTHER, true, false },
			{ "COOKIE_ECHOED, our tag, T clear", true, Tag::OWN, false, true },
			{ "COOKIE_ECHOED, peer's tag, T set", true, Tag::PEER, true, true },
			{ "COOKIE_ECHOED, our tag, T set", true, Tag::OWN, true, false },
			{ "COOKIE_ECHOED, made-up tag, T clear", true, Tag::OTHER, false, false },
		};

		for (const auto& c : cases)
		{
			INFO(c.name);

			AssociationUnderTest a;
			AssociationUnderTest z;

			a.association.Connect();

			const auto init     = a.listener.ConsumeFirstSentPacket();
			// Taken from the INIT itself, since a has no control block to ask in COOKIE_WAIT.
			const uint32_t own  = parsePacket(init)->GetFirstChunkOfType<RTC::SCTP::InitChunk>()->GetInitiateTag();
			uint32_t peer       = 0;

			if (c.initAckReceived)
			{
				z.association.ReceiveSctpData(init.data(), init.size());
				deliverFirstSentPacket(z, a);

				REQUIRE(a.association.GetState() == State::COOKIE_ECHOED);

				peer = tcbOf(a).GetRemoteVerificationTag();

				REQUIRE(tcbOf(a).GetLocalVerificationTag() == own);
				// The COOKIE ECHO.
				a.listener.ConsumeFirstSentPacket();
			}

			// XOR with a constant other than zero always changes the value, so the made-up tag
			// cannot equal own.
			const uint32_t tag = c.tag == Tag::OWN ? own : c.tag == Tag::PEER ? peer : own ^ 0x5A5A5A5Au;
			const uint8_t flags = c.tBit ? 0x01 : 0x00;
			// One User-Initiated Abort cause, as a peer refusing us sends.
			const auto abort =
			  makeRawPacket(tag, { { 0x06, flags, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0x08, 'n', 'o', 'p', 'e' } });

			a.association.ReceiveSctpData(abort.data(), abort.size());

			if (c.fails)
			{
				REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
				REQUIRE(a.listener.HasFailed());
				REQUIRE(a.listener.GetFailedErrorKind() == ErrorKind::PEER_REPORTED);
				// Failing also releases the control block, even when the INIT-ACK had already
				// created one.
				REQUIRE(!a.association.GetTransmissionControlBlock());
			}
			else
			{
				// CONNECTING is the public state for both COOKIE_WAIT and COOKIE_ECHOED, so one
				// check serves all ignored cases.
				REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTING);
				REQUIRE(!a.listener.HasFailed());
				REQUIRE(!a.listener.IsClosed());
			}

			// An ABORT gets no answer, whether it was accepted or ignored. Earlier packets were
			// consumed above, so anything queued here would be a reply to it.
			REQUIRE(!a.listener.HasSentPackets());

			// A failed side sends nothing more; one still connecting repeats its
			// INIT or COOKIE ECHO when its timer runs out.
			a.nowMs += 1000;
			runTimers(a);

			REQUIRE(a.listener.HasSentPackets() == !c.fails);
		}
	}

	SECTION("a COOKIE ECHO while shutting down leaves the state as it is")
	{
		// Picks which end starts the shutdown and so which state a is in: SHUTDOWN_SENT when a
		// starts it, SHUTDOWN_ACK_SENT when z does.
		for (const bool ackSent : { false, true })
		{
			AssociationUnderTest a;
			AssociationUnderTest z;

			// z connects, a answers: keep z's COOKIE ECHO to replay it.
			z.association.Connect();
			deliverFirstSentPacket(z, a);
			deliverFirstSentPacket(a, z);

			// Consumed rather than passed on with deliverFirstSentPacket, so that the same bytes
			// can be given to a twice.
			const auto cookieEcho = z.listener.ConsumeFirstSentPacket();

			a.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());
			exchangeMessages(a, z);

			REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);

			if (ackSent)
			{
				z.association.Shutdown();
				deliverFirstSentPacket(z, a);
				REQUIRE(a.association.GetState() == State::SHUTDOWN_ACK_SENT);
			}
			else
			{
				a.association.Shutdown();
				REQUIRE(a.association.GetState() == State::SHUTDOWN_SENT);
			}

			// Loses a's SHUTDOWN or SHUTDOWN ACK. This leaves the COOKIE ACK as the next packet to
			// consume, and makes the end of the shutdown depend on a retransmission.
			a.listener.ConsumeFirstSentPacket();

			REQUIRE_NOTHROW(a.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size()));
			REQUIRE(a.association.GetState() == (ackSent ? State::SHUTDOWN_ACK_SENT : State::SHUTDOWN_SENT));
			REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieAckChunk>(a.listener.ConsumeFirstSentPacket()));

			// The shutdown still completes through the T2-shutdown timer.
			advance(a, z, a.sctpOptions.initialRtoMs);
			exchangeMessages(a, z);

			REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
			REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
		}
	}

	SECTION("FORWARD-TSNs during a deferred stream reset stay bounded")
	{
		RTC::SCTP::SctpOptions options;

		// Set on a alone, the side that has to hold data back while its reset waits.
		options.maxReceiverWindowSize = 8000;

		AssociationUnderTest a(options);
		AssociationUnderTest z;

		connectAssociations(a, z);

		// z's DATA is lost, then z's reset of the stream arrives (built by
		// hand: z itself would wait for that DATA to be acknowledged): a must
		// wait for that DATA before resetting, and holds what comes meanwhile.
		const uint32_t lostTsn = tcbOf(z).GetRetransmissionQueue().GetNextTsn().Wrap();

		// lostTsn was read before this call: the next TSN is the one this single small message
		// takes. Consuming the packet afterwards loses it.
		sendMessage(z, 1, 53, { 1, 2, 3 });
		z.listener.ConsumeFirstSentPacket();

		// RFC 6525 numbers requests from the sender's initial TSN, so this is z's first one. It
		// names lostTsn as the last TSN sent, which a has not received yet.
		const auto request = peerResetRequestPacket(a, tcbOf(z).GetLocalInitialTsn(), lostTsn, { 1 });

		a.association.ReceiveSctpData(request.data(), request.size());

		REQUIRE(!a.listener.HasInboundStreamsResetForStreamId(1));

		for (uint32_t i{ 0 }; i < 100; ++i)
		{
			const auto packet = buildPacket(
			  tcbOf(a).GetLocalVerificationTag(),
			  [&](RTC::SCTP::Packet* p)
			  {
				  auto* forwardTsn = p->BuildChunkInPlace<RTC::SCTP::ForwardTsnChunk>();

				  // With i from 0 to 99 the new cumulative TSN runs from lostTsn + 1 to lostTsn +
				  // 100, so even the first one passes the lost DATA.
				  forwardTsn->SetNewCumulativeTsn(lostTsn + 1 + i);

				  // Fifty streams of 4 bytes plus 8 bytes of header and TSN make a chunk of 208
				  // bytes. A hundred of them come to 20800, far above the window of 8000, were
				  // they all kept.
				  for (uint16_t s{ 0 }; s < 50; ++s)
				  {
					  forwardTsn->AddSkippedStream({ s, static_cast<uint16_t>(i) });
				  }

				  forwardTsn->Consolidate();
			  });

			REQUIRE_NOTHROW(a.association.ReceiveSctpData(packet.data(), packet.size()));
		}

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);

		// The first FORWARD-TSN skips the lost DATA, so nothing before the
		// reset is missing any more: the reset is performed at once and
		// nothing is held back, then or later.
		const auto& reassemblyQueue = tcbOf(a).GetReassemblyQueue();
		const uint32_t cumulativeTsn = tcbOf(a).GetDataTracker().GetLastCumulativeAckedTsn();

		REQUIRE(reassemblyQueue.GetQueuedBytes() <= reassemblyQueue.GetMaxLengthBytes());
		REQUIRE(a.listener.HasInboundStreamsResetForStreamId(1));
		REQUIRE(cumulativeTsn == lostTsn + 100u);

		// The lost DATA arrives at last: the reset completes and the stream works.
		advance(a, z, z.sctpOptions.initialRtoMs);
		exchangeMessages(a, z);
		// The second wait is twice as long to cover a retransmission timer that has backed off
		// once.
		advance(a, z, 2 * z.sctpOptions.initialRtoMs);
		exchangeMessages(a, z);

		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		REQUIRE(a.listener.HasInboundStreamsResetForStreamId(1));
	}

	SECTION("a re-configuration response with an unknown result ends the request")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		connectAssociations(a, z);

		const uint16_t streams[]{ 1 };

		// PERFORMED here means that the request was taken and sent; the peer's verdict arrives
		// later through the listener.
		REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

		// z performs the request, but its answer is replaced by one with a
		// result nobody knows.
		deliverFirstSentPacket(a, z);
		z.listener.ConsumeFirstSentPacket();

		// A side's first request carries its initial TSN as number, and this is a's first. A
		// response with another number would not end it.
		const uint32_t requestNumber = tcbOf(a).GetLocalInitialTsn();
		const auto packet            = buildPacket(
      tcbOf(a).GetLocalVerificationTag(),
      [&](RTC::SCTP::Packet* p)
      {
        auto* reConfig = p->BuildChunkInPlace<RTC::SCTP::ReConfigChunk>();
        auto* response = reConfig->BuildParameterInPlace<RTC::SCTP::ReconfigurationResponseParameter>();

        response->SetReconfigurationResponseSequenceNumber(requestNumber);
        response->SetResult(static_cast<RTC::SCTP::ReconfigurationResponseParameter::Result>(99));
        response->Consolidate();
        reConfig->Consolidate();
      });

		REQUIRE_NOTHROW(a.association.ReceiveSctpData(packet.data(), packet.size()));
		REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
		// An unknown result counts as a failure for a, although z did carry out the reset.
		REQUIRE(a.listener.HasStreamsResetFailedForStreamId(1));

		// Later resets still work.
		REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);
		exchangeMessages(a, z);

		REQUIRE(a.listener.HasStreamsResetPerformedForStreamId(1));
		REQUIRE(z.listener.HasInboundStreamsResetForStreamId(1));
	}
}

SCENARIO("SCTP Association: sound behaviour where peers or owners push limits", "[sctp][association][hostile]")
{
	SECTION("an INIT-ACK whose cookie cannot be echoed in one packet is refused")
	{
		AssociationUnderTest a;

		a.association.Connect();

		const auto initBytes  = a.listener.ConsumeFirstSentPacket();
		const auto init       = parsePacket(initBytes);
		// The cast relies on the INIT being the first chunk of the packet that Connect() sends.
		const uint32_t ourTag = static_cast<const RTC::SCTP::InitChunk*>(init->GetChunkAt(0))->GetInitiateTag();
		const auto packet     = buildPacket(
      ourTag,
      [](RTC::SCTP::Packet* p)
      {
        auto* initAck = p->BuildChunkInPlace<RTC::SCTP::InitAckChunk>();

        initAck->SetInitiateTag(0x33333333);
        initAck->SetAdvertisedReceiverWindowCredit(100000);
        initAck->SetNumberOfOutboundStreams(10);
        initAck->SetNumberOfInboundStreams(10);
        initAck->SetInitialTsn(1);

        auto* cookie = initAck->BuildParameterInPlace<RTC::SCTP::StateCookieParameter>();
        // The fields above are valid, so the cookie alone is at fault: echoing it would take 12 +
        // 4 + 1300 = 1316 bytes.
        const std::vector<uint8_t> bytes(1300, 0x42);

        cookie->SetCookie(bytes.data(), static_cast<uint16_t>(bytes.size()));
        cookie->Consolidate();
        initAck->Consolidate();
      });

		REQUIRE_NOTHROW(a.association.ReceiveSctpData(packet.data(), packet.size()));
		REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
		REQUIRE(a.listener.HasFailed());
		REQUIRE(a.listener.GetFailedErrorKind() == ErrorKind::PROTOCOL_VIOLATION);
		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::AbortAssociationChunk>(a.listener.ConsumeFirstSentPacket()));
	}

	SECTION("complete messages behind a dropped oversize one are delivered in the same call")
	{
		RTC::SCTP::SctpOptions options;

		// The limit holds for z, the receiver. a keeps its defaults and so may send the 200-byte
		// message.
		options.maxReceiveMessageSize = 100;

		AssociationUnderTest a;
		AssociationUnderTest z(options);

		connectAssociations(a, z);

		// The first message is lost; the next two wait for it.
		sendMessage(a, 1, 1, std::vector<uint8_t>(10, 1));
		a.listener.ConsumeFirstSentPacket();

		std::vector<RTC::SCTP::Message> messages;

		messages.emplace_back(1, 2, std::vector<uint8_t>(200, 2));
		messages.emplace_back(1, 3, std::vector<uint8_t>(10, 3));
		// Sent in one call so that both small messages share a packet; the single delivery below
		// then brings z the two of them.
		a.association.SendManyMessages(messages, {});
		deliverFirstSentPacket(a, z);

		REQUIRE(getReceivedMessagePpids(z).empty());

		// The retransmission of the first completes all three.
		a.nowMs += a.sctpOptions.initialRtoMs;
		runTimers(a);

		std::vector<uint8_t> retransmission;

		while (a.listener.HasSentPackets())
		{
			auto bytes = a.listener.ConsumeFirstSentPacket();

			if (packetHasDataChunk(bytes))
			{
				// A timer run may queue packets without DATA as well, so the loop keeps the one
				// that carries it and drains the rest.
				retransmission = std::move(bytes);
			}
		}

		REQUIRE(!retransmission.empty());

		z.association.ReceiveSctpData(retransmission.data(), retransmission.size());

		// Message 2 has 200 bytes against a limit of 100 and is dropped. It must not hold up
		// message 3, which has to come out of the same ReceiveSctpData call.
		REQUIRE(getReceivedMessagePpids(z) == std::vector<uint32_t>{ 1, 3 });
		// The dropped message is counted as received too, hence 3 and not 2.
		REQUIRE(z.association.MakeMetrics()->rxMessagesCount == 3);
	}

	SECTION("bytes in flight count against the send buffer")
	{
		RTC::SCTP::SctpOptions options;

		options.maxSendBufferSize = 5000;

		AssociationUnderTest a(options);
		AssociationUnderTest z;

		connectAssociations(a, z);

		size_t accepted{ 0 };

		// The congestion window lets all of them leave at once: nothing stays
		// queued, yet the peer has acknowledged nothing.
		for (uint32_t i{ 0 }; i < 10; ++i)
		{
			if (sendMessage(a, 1, i, std::vector<uint8_t>(1000, 1)) == SendStatus::SUCCESS)
			{
				++accepted;
			}
		}

		// Zero here shows that the refusals come from bytes in flight, since no message is waiting
		// in the queue.
		REQUIRE(a.association.GetTotalBufferedAmount() == 0u);
		// Messages 0 to 4 fill the 5000 bytes; from i = 5 on, another 1000 would exceed the limit
		// and the call is refused.
		REQUIRE(accepted == 5);
		REQUIRE(a.listener.GetErroredErrorKind() == ErrorKind::RESOURCE_EXHAUSTION);

		// Once acknowledged, the room is back.
		exchangeMessages(a, z);

		REQUIRE(sendMessage(a, 1, 99, std::vector<uint8_t>(1000, 1)) == SendStatus::SUCCESS);
	}

	SECTION("a listener that throws does not stop the other events")
	{
		RTC::SCTP::SctpOptions options;
		ThrowingListener listener;
		uint64_t nowMs{ 1000 };
		mocks::MockShared shared([&nowMs]() { return nowMs; });
		// Built by hand because the association needs the throwing listener. Listener, clock and
		// shared object are declared first, so they outlive the association that points to them.
		RTC::SCTP::Association association(options, &listener, &shared, true, false);
		AssociationUnderTest z;

		REQUIRE_NOTHROW(association.Connect());
		REQUIRE(listener.throws == 1);

		// The rest of the handshake, by hand.
		auto init = listener.ConsumeFirstSentPacket();

		z.association.ReceiveSctpData(init.data(), init.size());

		auto initAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE_NOTHROW(association.ReceiveSctpData(initAck.data(), initAck.size()));
		// The INIT-ACK leads to a second connecting event. Its exception must not keep the COOKIE
		// ECHO, consumed next, from being sent.
		REQUIRE(listener.throws == 2);

		auto cookieEcho = listener.ConsumeFirstSentPacket();

		z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

		auto cookieAck = z.listener.ConsumeFirstSentPacket();

		association.ReceiveSctpData(cookieAck.data(), cookieAck.size());

		REQUIRE(listener.IsConnected());
	}

	SECTION("authenticated cookies turn zero checksums off")
	{
		RTC::SCTP::SctpOptions options;

		options.requireAuthenticatedCookie = true;
		// Both options are set on purpose: the one requiring authenticated cookies has to win over
		// the offer of zero checksums.
		options.zeroChecksumAlternateErrorDetectionMethod =
		  static_cast<uint32_t>(RTC::SCTP::ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::SCTP_OVER_DTLS);

		AssociationUnderTest a(options);
		AssociationUnderTest z(options);

		a.association.Connect();

		const auto init = a.listener.ConsumeFirstSentPacket();

		// Without this parameter in the INIT, the peer is not told that it may leave checksums
		// out.
		REQUIRE(!parsePacket(init)->GetChunkAt(0)->GetFirstParameterOfType<RTC::SCTP::ZeroChecksumAcceptableParameter>());

		z.association.ReceiveSctpData(init.data(), init.size());

		auto initAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(parsePacket(initAck)->GetChecksum() != 0u);

		// A packet without checksum is refused.
		Utils::Byte::Set4Bytes(initAck.data(), 8, 0u);
		// Bytes 8 to 11 hold the checksum, behind two ports of 2 bytes and the 4-byte tag. They
		// are now zero; the rest of the INIT-ACK is as z sent it.
		a.association.ReceiveSctpData(initAck.data(), initAck.size());

		// The refused packet is reported as an error but does not end the attempt: a still waits
		// for a valid INIT-ACK.
		REQUIRE(a.association.GetState() == State::COOKIE_WAIT);
		REQUIRE(a.listener.GetErroredErrorKind() == ErrorKind::PARSE_FAILED);
	}
}
