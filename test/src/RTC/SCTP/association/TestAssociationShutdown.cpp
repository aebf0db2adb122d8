// Graceful shutdown while our data is still owed to the peer. The peer is
// played by hand-made SACK and SHUTDOWN chunks, so that each check decides
// exactly what is acknowledged and when.

#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace associationHarness;
using AssociationState = RTC::SCTP::Types::AssociationState;
using ChunkType        = RTC::SCTP::Chunk::ChunkType;
using ErrorKind        = RTC::SCTP::Types::ErrorKind;
using State            = RTC::SCTP::Association::State;

namespace
{
	std::vector<uint8_t> rawShutdownChunk(uint32_t cumulativeTsnAck)
	{
		std::vector<uint8_t> chunk(8, 0u);

		chunk[0] = 7u;
		Utils::Byte::Set2Bytes(chunk.data(), 2, 8);
		Utils::Byte::Set4Bytes(chunk.data(), 4, cumulativeTsnAck);

		return chunk;
	}

	std::vector<uint8_t> rawShutdownAckChunk()
	{
		return { 8u, 0u, 0u, 4u };
	}

	// Gap blocks as (start, end) offsets from the cumulative TSN ack.
	std::vector<uint8_t> rawSackChunk(
	  uint32_t cumulativeTsnAck,
	  const std::vector<std::pair<uint16_t, uint16_t>>& gaps = {},
	  uint32_t advertisedReceiverWindow                       = 1000000u)
	{
		std::vector<uint8_t> chunk(16 + 4 * gaps.size(), 0u);

		chunk[0] = 3u;
		Utils::Byte::Set2Bytes(chunk.data(), 2, static_cast<uint16_t>(chunk.size()));
		Utils::Byte::Set4Bytes(chunk.data(), 4, cumulativeTsnAck);
		Utils::Byte::Set4Bytes(chunk.data(), 8, advertisedReceiverWindow);
		Utils::Byte::Set2Bytes(chunk.data(), 12, static_cast<uint16_t>(gaps.size()));

		for (size_t i{ 0 }; i < gaps.size(); ++i)
		{
			Utils::Byte::Set2Bytes(chunk.data(), 16 + 4 * i, gaps[i].first);
			Utils::Byte::Set2Bytes(chunk.data(), 18 + 4 * i, gaps[i].second);
		}

		return chunk;
	}

	// What one side sent, chunk by chunk in sending order.
	struct Sent
	{
		std::vector<ChunkType> types;
		// TSNs of the DATA and I-DATA chunks.
		std::vector<uint32_t> tsns;
		uint64_t payloadBytes{ 0u };
		bool sawEnd{ false };
		// The last Outgoing SSN Reset Request.
		struct ResetRequest
		{
			uint32_t number;
			uint32_t senderLastAssignedTsn;
		};
		std::optional<ResetRequest> resetRequest;

		bool Has(ChunkType type) const
		{
			return std::find(this->types.begin(), this->types.end(), type) != this->types.end();
		}
		bool HasData() const
		{
			return !this->tsns.empty();
		}
		// DATA or I-DATA after a SHUTDOWN or SHUTDOWN ACK of the same side.
		bool HasDataAfterShutdown() const
		{
			bool shutdownSeen{ false };

			for (const auto type : this->types)
			{
				if (type == ChunkType::SHUTDOWN || type == ChunkType::SHUTDOWN_ACK)
				{
					shutdownSeen = true;
				}
				else if ((type == ChunkType::DATA || type == ChunkType::I_DATA) && shutdownSeen)
				{
					return true;
				}
			}

			return false;
		}
	};

	Sent drain(AssociationUnderTest& side)
	{
		Sent sent;

		while (side.listener.HasSentPackets())
		{
			const auto bytes  = side.listener.ConsumeFirstSentPacket();
			const auto packet = parsePacket(bytes);

			REQUIRE(packet);

			for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
			{
				sent.types.push_back((*it)->GetType());

				if (const auto* data = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(*it))
				{
					sent.tsns.push_back(data->GetTsn());
					sent.payloadBytes += data->GetUserDataPayloadLength();
					sent.sawEnd = sent.sawEnd || data->GetE();
				}
				else if (const auto* reConfig = dynamic_cast<const RTC::SCTP::ReConfigChunk*>(*it))
				{
					if (
					  const auto* request =
					    reConfig->GetFirstParameterOfType<RTC::SCTP::OutgoingSsnResetRequestParameter>())
					{
						sent.resetRequest = Sent::ResetRequest{ request->GetReconfigurationRequestSequenceNumber(),
							                                      request->GetSenderLastAssignedTsn() };
					}
				}
			}
		}

		return sent;
	}

	// Appends what `more` sent to `all`.
	void append(Sent& all, const Sent& more)
	{
		all.types.insert(all.types.end(), more.types.begin(), more.types.end());
		all.tsns.insert(all.tsns.end(), more.tsns.begin(), more.tsns.end());
		all.payloadBytes += more.payloadBytes;
		all.sawEnd = all.sawEnd || more.sawEnd;

		if (more.resetRequest.has_value())
		{
			all.resetRequest = more.resetRequest;
		}
	}

	// `a` connected to a peer that is then played by hand: the returned tag
	// is the one packets to `a` carry.
	uint32_t connectToHandPlayedPeer(AssociationUnderTest& a)
	{
		AssociationUnderTest z;

		const uint32_t tag = connectAndGetVerificationTag(a, z);

		drain(a);

		return tag;
	}

	void receive(AssociationUnderTest& side, uint32_t tag, const std::vector<uint8_t>& chunk)
	{
		const auto packet = makeRawPacket(tag, { chunk });

		side.association.ReceiveSctpData(packet.data(), packet.size());
	}

	void sendPayload(AssociationUnderTest& side, size_t size, const RTC::SCTP::SendMessageOptions& options = {})
	{
		REQUIRE(
		  side.association.SendMessage(RTC::SCTP::Message(1, 51, std::vector<uint8_t>(size, 0x42)), options) ==
		  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
	}

	// Message `index` of a check: PPID 100 + index, lifecycle id index + 1,
	// its payload filled with the index, so that each arrival tells which
	// message it is and that it arrived whole.
	void sendTrackedMessage(AssociationUnderTest& side, uint32_t index, size_t size)
	{
		RTC::SCTP::SendMessageOptions options;

		options.lifecycleId = index + 1u;

		REQUIRE(
		  side.association.SendMessage(
		    RTC::SCTP::Message(1, 100u + index, std::vector<uint8_t>(size, static_cast<uint8_t>(index))), options) ==
		  RTC::SCTP::Types::SendMessageStatus::SUCCESS);
	}

	// How often each tracked message reached `side`'s owner (by index).
	std::vector<size_t> takeTrackedArrivals(AssociationUnderTest& side, size_t count, size_t size)
	{
		std::vector<size_t> arrivals(count, 0u);

		while (const auto message = side.listener.ConsumeFirstReceivedMessage())
		{
			const uint32_t ppid = message->GetPayloadProtocolId();

			REQUIRE(ppid >= 100u);
			REQUIRE(ppid - 100u < count);
			REQUIRE(message->GetPayloadLength() == size);

			const uint32_t index = ppid - 100u;

			const auto payload = message->GetPayload();

			REQUIRE(std::all_of(
			  payload.begin(), payload.end(), [index](uint8_t byte) { return byte == static_cast<uint8_t>(index); }));

			++arrivals[index];
		}

		return arrivals;
	}

	// The fate `side`'s owner was told of a tracked message: its events end
	// with exactly one End, nothing after it, and hold either a Delivered or
	// an Expired (maybe delivered), never both, nor one twice.
	enum class Told
	{
		DELIVERED,
		GIVEN_UP
	};

	Told requireOneEnd(const AssociationUnderTest& side, uint64_t lifecycleId)
	{
		using Kind = mocks::RTC::SCTP::MockAssociationListener::LifecycleEventKind;

		const auto kinds = side.listener.GetLifecycleEventsOf(lifecycleId);

		INFO("lifecycle id " << lifecycleId << ", " << kinds.size() << " events");

		REQUIRE(!kinds.empty());
		REQUIRE(kinds.back() == Kind::END);
		REQUIRE(std::count(kinds.begin(), kinds.end(), Kind::END) == 1);

		const auto delivered = std::count(kinds.begin(), kinds.end(), Kind::DELIVERED);
		const auto givenUp   = std::count(kinds.begin(), kinds.end(), Kind::EXPIRED_MAYBE_DELIVERED);

		REQUIRE(std::count(kinds.begin(), kinds.end(), Kind::EXPIRED) == 0);
		REQUIRE(delivered + givenUp == 1);

		return delivered == 1 ? Told::DELIVERED : Told::GIVEN_UP;
	}

	// Whether every packet `a` sends before a COOKIE ACK has reached it is a
	// COOKIE ECHO packet (the COOKIE ECHO first, DATA possibly behind it).
	class BeforeCookieAckWatch
	{
	public:
		explicit BeforeCookieAckWatch(DelayedLink& link)
		{
			link.SetOnDeliverToA(
			  [this](const std::vector<uint8_t>& packet)
			  {
				  if (packetHasChunkOfType<RTC::SCTP::CookieAckChunk>(packet))
				  {
					  this->cookieAckReached = true;
				  }
			  });
		}

	public:
		// For the link's drop rule of a: call with every packet a sends.
		void Sent(const std::vector<uint8_t>& bytes)
		{
			if (this->cookieAckReached)
			{
				return;
			}

			const auto packet = parsePacket(bytes);

			++this->packetsBeforeCookieAck;

			if (
			  !packet || packet->GetChunksCount() == 0u ||
			  typeid(*packet->GetChunkAt(0)) != typeid(RTC::SCTP::CookieEchoChunk))
			{
				++this->otherPacketsBeforeCookieAck;
			}
		}

	public:
		bool cookieAckReached{ false };
		size_t packetsBeforeCookieAck{ 0u };
		size_t otherPacketsBeforeCookieAck{ 0u };
	};
} // namespace

SCENARIO("SCTP Association: a received SHUTDOWN acknowledges our data", "[sctp][association]")
{
	// A peer in SHUTDOWN-SENT answers our DATA with SHUTDOWNs only: their
	// Cumulative TSN Ack is all the acknowledgement we get.
	const bool withBadAcks = GENERATE(false, true);

	INFO(std::string(withBadAcks ? "with an old and a too high Cumulative TSN Ack on the way" : "in order"));

	AssociationUnderTest a;
	const uint32_t tag = connectToHandPlayedPeer(a);

	// Several fragments on one stream: a first burst goes out, the rest waits.
	constexpr size_t MessageSize{ 30000u };

	sendPayload(a, MessageSize);

	Sent all = drain(a);

	REQUIRE(all.tsns.size() >= 2u);
	REQUIRE(!all.sawEnd);

	const uint32_t firstTsn = all.tsns.front();

	// The peer has the first two fragments when it starts shutting down.
	receive(a, tag, rawShutdownChunk(firstTsn + 1));

	REQUIRE(a.association.GetState() == State::SHUTDOWN_RECEIVED);

	uint32_t acked = firstTsn + 1;
	Sent sent      = drain(a);

	// The freed window carries the rest of the message on; nothing acked is
	// sent again.
	REQUIRE(sent.HasData());
	REQUIRE(*std::min_element(sent.tsns.begin(), sent.tsns.end()) > all.tsns.back());
	REQUIRE(!sent.Has(ChunkType::SHUTDOWN_ACK));
	append(all, sent);

	if (withBadAcks)
	{
		receive(a, tag, rawShutdownChunk(firstTsn));

		sent = drain(a);
		REQUIRE(std::none_of(sent.tsns.begin(), sent.tsns.end(), [&](uint32_t tsn) { return tsn <= acked; }));
		append(all, sent);

		// All sent, and more: a peer that says so acknowledges nothing.
		receive(a, tag, rawShutdownChunk(*std::max_element(all.tsns.begin(), all.tsns.end()) + 5));

		sent = drain(a);
		REQUIRE(!sent.Has(ChunkType::SHUTDOWN_ACK));
		append(all, sent);

		// The data after the last real ack is still outstanding: T3-rtx
		// sends the oldest of it again.
		a.nowMs += a.sctpOptions.initialRtoMs;
		runTimers(a);

		sent = drain(a);
		REQUIRE(sent.HasData());
		REQUIRE(sent.tsns.front() == acked + 1);
		append(all, sent);
	}

	// The peer goes on acknowledging with SHUTDOWNs until the whole message
	// is there; only then does the SHUTDOWN ACK go out.
	bool shutdownAckSent{ false };

	for (size_t i{ 0 }; i < 100u && !shutdownAckSent; ++i)
	{
		acked = *std::max_element(all.tsns.begin(), all.tsns.end());
		receive(a, tag, rawShutdownChunk(acked));

		sent = drain(a);
		REQUIRE(std::none_of(sent.tsns.begin(), sent.tsns.end(), [&](uint32_t tsn) { return tsn <= acked; }));
		shutdownAckSent = sent.Has(ChunkType::SHUTDOWN_ACK);
		append(all, sent);
	}

	REQUIRE(shutdownAckSent);
	REQUIRE(!all.HasDataAfterShutdown());
	REQUIRE(all.sawEnd);
	REQUIRE(a.association.GetState() == State::SHUTDOWN_ACK_SENT);

	// The TSNs sent are one unbroken run: the fragments went out in order and
	// only T3-rtx sent any of them again.
	std::vector<uint32_t> unique = all.tsns;

	std::sort(unique.begin(), unique.end());
	unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

	REQUIRE(unique.back() - unique.front() + 1 == unique.size());

	receive(a, tag, { 14u, 0u, 0u, 4u });

	REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
	REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
}

SCENARIO(
  "SCTP Association: SHUTDOWN and SHUTDOWN ACK wait until nothing is owed to the peer", "[sctp][association]")
{
	enum class Owed
	{
		LOST_CHUNK,
		ABANDONED_CHUNK,
		QUEUED_MESSAGE
	};

	const auto owed      = GENERATE(Owed::LOST_CHUNK, Owed::ABANDONED_CHUNK, Owed::QUEUED_MESSAGE);
	const bool oursStart = GENERATE(true, false);

	INFO(
	  std::string(
	    owed == Owed::LOST_CHUNK        ? "a chunk to retransmit"
	    : owed == Owed::ABANDONED_CHUNK ? "an abandoned chunk owed its FORWARD-TSN"
	                                    : "a message still queued") +
	  (oursStart ? ", we shut down" : ", the peer shuts down"));

	AssociationUnderTest a;
	const uint32_t tag = connectToHandPlayedPeer(a);

	if (owed == Owed::QUEUED_MESSAGE)
	{
		sendPayload(a, 30000u);
	}
	else
	{
		// Four messages of one chunk each; the first may be abandoned at its
		// first loss.
		RTC::SCTP::SendMessageOptions limited;

		limited.maxRetransmissions = 0;

		sendPayload(a, 100u, owed == Owed::ABANDONED_CHUNK ? limited : RTC::SCTP::SendMessageOptions{});

		for (size_t i{ 0 }; i < 3u; ++i)
		{
			sendPayload(a, 100u);
		}
	}

	Sent all = drain(a);

	REQUIRE(all.tsns.size() >= 4u);

	const uint32_t firstTsn = all.tsns.front();
	const auto shutdownType = oursStart ? ChunkType::SHUTDOWN : ChunkType::SHUTDOWN_ACK;

	if (oursStart)
	{
		a.association.Shutdown();

		REQUIRE(a.association.GetState() == State::SHUTDOWN_PENDING);
	}
	else
	{
		// The peer has nothing yet.
		receive(a, tag, rawShutdownChunk(firstTsn - 1));

		REQUIRE(a.association.GetState() == State::SHUTDOWN_RECEIVED);
	}

	append(all, drain(a));

	Sent sent;

	if (owed == Owed::QUEUED_MESSAGE)
	{
		// Everything in flight arrives: nothing is in flight any more, but the
		// rest of the message is still to be sent.
		receive(a, tag, rawSackChunk(all.tsns.back()));

		sent = drain(a);

		REQUIRE(sent.HasData());
	}
	else
	{
		// The first chunk is lost: three SACKs report it missing while the
		// others arrive, the last one leaving nothing in flight.
		for (const uint16_t end : { 2, 3, 4 })
		{
			receive(a, tag, rawSackChunk(firstTsn - 1, { { 2, end } }));
			append(sent, drain(a));
		}

		if (owed == Owed::LOST_CHUNK)
		{
			REQUIRE(sent.tsns == std::vector<uint32_t>{ firstTsn });
		}
		else
		{
			REQUIRE(!sent.HasData());
			REQUIRE((sent.Has(ChunkType::FORWARD_TSN) || sent.Has(ChunkType::I_FORWARD_TSN)));
		}
	}

	REQUIRE(!sent.Has(shutdownType));
	append(all, sent);

	// From here the peer acknowledges everything it is sent, until the
	// shutdown step comes.
	bool shutdownSent{ false };

	for (size_t i{ 0 }; i < 100u && !shutdownSent; ++i)
	{
		const uint32_t acked = *std::max_element(all.tsns.begin(), all.tsns.end());

		receive(a, tag, oursStart ? rawSackChunk(acked) : rawShutdownChunk(acked));

		sent = drain(a);
		REQUIRE(
		  std::none_of(sent.tsns.begin(), sent.tsns.end(), [acked](uint32_t tsn) { return tsn <= acked; }));
		shutdownSent = sent.Has(shutdownType);
		append(all, sent);
	}

	REQUIRE(shutdownSent);
	REQUIRE(!all.HasDataAfterShutdown());

	if (owed == Owed::QUEUED_MESSAGE)
	{
		REQUIRE(all.payloadBytes == 30000u);
	}

	// The peer completes the shutdown.
	if (oursStart)
	{
		receive(a, tag, rawShutdownAckChunk());

		REQUIRE(drain(a).Has(ChunkType::SHUTDOWN_COMPLETE));

		// The SHUTDOWN COMPLETE was lost: the peer's repeated SHUTDOWN ACK is
		// answered although the association is gone, with the T bit and the
		// tag it came with.
		receive(a, tag, rawShutdownAckChunk());

		const auto reply = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::ShutdownCompleteChunk>(reply));
		REQUIRE(parsePacket(reply)->GetVerificationTag() == tag);
		REQUIRE(static_cast<const RTC::SCTP::ShutdownCompleteChunk*>(parsePacket(reply)->GetChunkAt(0))->GetT());
	}
	else
	{
		receive(a, tag, { 14u, 0u, 0u, 4u });
	}

	REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
	REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
}

SCENARIO("SCTP Association: shutting down with data queued between two associations", "[sctp][association]")
{
	// Either side shuts down while a large message of ours is partly sent,
	// over a link that loses every tenth packet of it: the message arrives
	// whole before both ends close.
	const bool oursStart = GENERATE(true, false);
	// Which packet of every ten is lost: where the losses fall decides when
	// the sender finds nothing in flight.
	const size_t lostOfTen = GENERATE(3u, 6u);

	INFO(
	  std::string(oursStart ? "the sender shuts down" : "the receiver shuts down") + ", losing packet " +
	  std::to_string(lostOfTen) + " of every ten");

	AssociationUnderTest a;
	AssociationUnderTest z;

	connectAssociations(a, z);

	DelayedLink link(a, z, 20u);
	Sent fromA;
	size_t dataPackets{ 0u };

	link.SetDropFromA(
	  [&](const std::vector<uint8_t>& bytes)
	  {
		  const auto packet = parsePacket(bytes);
		  bool hasData{ false };

		  for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
		  {
			  fromA.types.push_back((*it)->GetType());
			  hasData = hasData || dynamic_cast<const RTC::SCTP::AnyDataChunk*>(*it) != nullptr;
		  }

		  return hasData && ++dataPackets % 10 == lostOfTen;
	  });

	sendPayload(a, 50000u);

	if (oursStart)
	{
		a.association.Shutdown();
	}
	else
	{
		z.association.Shutdown();
	}

	REQUIRE(link.RunUntil(
	  [&]()
	  {
		  return a.association.GetAssociationState() == AssociationState::CLOSED &&
		         z.association.GetAssociationState() == AssociationState::CLOSED;
	  },
	  20000u));

	REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
	REQUIRE(z.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
	REQUIRE(!fromA.HasDataAfterShutdown());

	const auto message = z.listener.ConsumeFirstReceivedMessage();

	REQUIRE(message.has_value());
	REQUIRE(message->GetPayloadLength() == 50000u);
}

SCENARIO(
  "SCTP Association: a queued message that expires during the shutdown does not hold it", "[sctp][association]")
{
	AssociationUnderTest a;
	const uint32_t tag = connectToHandPlayedPeer(a);

	sendPayload(a, 100u);

	const uint32_t tsn = drain(a).tsns.at(0);

	// The peer's window closes: the next message waits in the queue, and
	// expires there.
	receive(a, tag, rawSackChunk(tsn - 1, {}, 0u));

	RTC::SCTP::SendMessageOptions shortLived;

	shortLived.lifetimeMs = 10u;

	sendPayload(a, 100u, shortLived);
	a.association.Shutdown();

	REQUIRE(!drain(a).HasData());
	REQUIRE(a.association.GetState() == State::SHUTDOWN_PENDING);

	a.nowMs += 50u;

	// Nothing is left to send once the first message is acknowledged: no
	// further SACK will come, so the SHUTDOWN goes now.
	receive(a, tag, rawSackChunk(tsn, {}, 0u));

	const auto sent = drain(a);

	REQUIRE(!sent.HasData());
	REQUIRE(sent.Has(ChunkType::SHUTDOWN));
	REQUIRE(a.association.GetState() == State::SHUTDOWN_SENT);
}

SCENARIO(
  "SCTP Association: a message a stream reset releases after its lifetime does not hold the shutdown",
  "[sctp][association]")
{
	// A message queued on a stream being reset waits for the peer's answer.
	// When it expires meanwhile, the answer releases nothing: nothing is sent,
	// so no SACK comes to run the shutdown step, and it must run on the
	// answer itself.
	const bool oursStart = GENERATE(true, false);

	INFO(std::string(oursStart ? "we shut down" : "the peer shuts down"));

	AssociationUnderTest a;
	const uint32_t tag = connectToHandPlayedPeer(a);

	sendPayload(a, 100u);

	const uint16_t streams[]{ 1 };

	REQUIRE(a.association.ResetStreams(streams) == RTC::SCTP::Types::ResetStreamsStatus::PERFORMED);

	// The stream has nothing left to send, but its message is not
	// acknowledged yet: the request waits for that. The message left before
	// the reset was asked, so it goes again at once to ask for that ack (and
	// nothing else does).
	const auto first = drain(a);

	REQUIRE(first.tsns.size() == 2u);
	REQUIRE(first.tsns[0] == first.tsns[1]);
	REQUIRE(!first.resetRequest.has_value());

	const uint32_t tsn = first.tsns.front();

	// Held on the paused stream until the reset is answered.
	RTC::SCTP::SendMessageOptions shortLived;

	shortLived.lifetimeMs = 10u;

	sendPayload(a, 100u, shortLived);

	if (oursStart)
	{
		a.association.Shutdown();
		receive(a, tag, rawSackChunk(tsn));

		REQUIRE(a.association.GetState() == State::SHUTDOWN_PENDING);
	}
	else
	{
		receive(a, tag, rawShutdownChunk(tsn));

		REQUIRE(a.association.GetState() == State::SHUTDOWN_RECEIVED);
	}

	// The ack lets the request go, naming the acknowledged TSN. Nothing is in
	// flight; the held message keeps the shutdown step back.
	const auto second = drain(a);

	REQUIRE(!second.HasData());
	REQUIRE(second.resetRequest.has_value());
	REQUIRE(second.resetRequest->senderLastAssignedTsn == tsn);

	const uint32_t requestNumber = second.resetRequest->number;

	a.nowMs += 50u;

	// The peer performed the reset: the stream is released, its message has
	// expired, and nothing is left to send.
	std::vector<uint8_t> response(16, 0u);

	response[0] = static_cast<uint8_t>(ChunkType::RE_CONFIG);
	Utils::Byte::Set2Bytes(response.data(), 2, 16);
	Utils::Byte::Set2Bytes(response.data(), 4, 16);
	Utils::Byte::Set2Bytes(response.data(), 6, 12);
	Utils::Byte::Set4Bytes(response.data(), 8, requestNumber);
	Utils::Byte::Set4Bytes(
	  response.data(), 12, static_cast<uint32_t>(RTC::SCTP::ReconfigurationResponseParameter::Result::SUCCESS_PERFORMED));

	receive(a, tag, response);

	REQUIRE(a.listener.HasStreamsResetPerformedForStreamId(1));

	const auto sent = drain(a);

	REQUIRE(!sent.HasData());
	REQUIRE(sent.Has(oursStart ? ChunkType::SHUTDOWN : ChunkType::SHUTDOWN_ACK));
	REQUIRE(a.association.GetState() == (oursStart ? State::SHUTDOWN_SENT : State::SHUTDOWN_ACK_SENT));

	// And the shutdown completes.
	if (oursStart)
	{
		receive(a, tag, rawShutdownAckChunk());
	}
	else
	{
		receive(a, tag, { 14u, 0u, 0u, 4u });
	}

	REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
	REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
}

SCENARIO(
  "SCTP Association: a COOKIE ECHO seen again during a shutdown keeps the shutdown", "[sctp][association]")
{
	// z answered a's set-up; a's COOKIE ECHO comes again (a T1-cookie retry
	// or a duplicate that a link held back) while z shuts down with its own
	// message still unacknowledged.
	AssociationUnderTest a;
	AssociationUnderTest z;

	const auto cookieEcho = connectUntilCookieEcho(a, z);

	z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());
	deliverFirstSentPacket(z, a);

	REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
	REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);

	// z's message is lost once.
	sendMessage(z, 1, 51, std::vector<uint8_t>(100u, 1u));

	REQUIRE(packetHasDataChunk(z.listener.ConsumeFirstSentPacket()));

	const bool ownShutdown = GENERATE(true, false);
	const State shutdownState{ ownShutdown ? State::SHUTDOWN_PENDING : State::SHUTDOWN_RECEIVED };

	INFO((ownShutdown ? "z shuts down" : "a shuts down"));

	if (ownShutdown)
	{
		z.association.Shutdown();
	}
	else
	{
		a.association.Shutdown();
		deliverFirstSentPacket(a, z);
	}

	REQUIRE(z.association.GetState() == shutdownState);

	z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

	// Acknowledged, and nothing else changes: no second "connected", no
	// SHUTDOWN while the message is owed.
	const auto answer = z.listener.ConsumeFirstSentPacket();

	REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::CookieAckChunk>(answer));
	REQUIRE(z.listener.ConsumeFirstSentPacket().empty());
	REQUIRE(z.association.GetState() == shutdownState);
	REQUIRE(z.listener.GetConnectedEvents() == 1u);
	REQUIRE(!z.listener.HasRestarted());

	a.association.ReceiveSctpData(answer.data(), answer.size());

	// The retransmission gets through, and the shutdown completes.
	advance(a, z, z.association.GetTransmissionControlBlock()->GetCurrentRtoMs());
	exchangeMessages(a, z);

	REQUIRE(getReceivedMessagePpids(a) == std::vector<uint32_t>{ 51 });
	REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
	REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
	REQUIRE(a.listener.IsClosed());
	REQUIRE(z.listener.IsClosed());
	REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
	REQUIRE(z.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
	REQUIRE(z.listener.GetConnectedEvents() == 1u);
}

SCENARIO(
  "SCTP Association: a COOKIE ECHO replayed after the close does not bring the association back",
  "[sctp][association]")
{
	// A copy of the peer's COOKIE ECHO, with the DATA bundled with it,
	// delayed on the link past the end of the association (a duplicating,
	// reordering link does that), arrives well within the cookie's life.
	enum class Ending
	{
		PEER_SHUTS_DOWN,
		WE_SHUT_DOWN,
		WE_CLOSE
	};

	const auto ending = GENERATE(Ending::PEER_SHUTS_DOWN, Ending::WE_SHUT_DOWN, Ending::WE_CLOSE);

	INFO(std::string(
	  ending == Ending::PEER_SHUTS_DOWN ? "the peer shuts down"
	  : ending == Ending::WE_SHUT_DOWN  ? "we shut down"
	                                    : "we close"));

	AssociationUnderTest a;
	AssociationUnderTest z;

	// Queued before the handshake: it leaves with the COOKIE ECHO.
	sendPayload(a, 100u);

	const auto cookieEcho = connectUntilCookieEcho(a, z);
	REQUIRE(packetHasDataChunk(cookieEcho));

	z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());
	exchangeMessages(a, z);

	REQUIRE(a.association.GetAssociationState() == AssociationState::CONNECTED);
	REQUIRE(z.association.GetAssociationState() == AssociationState::CONNECTED);
	REQUIRE(z.listener.ConsumeFirstReceivedMessage().has_value());

	switch (ending)
	{
		case Ending::PEER_SHUTS_DOWN:
		{
			a.association.Shutdown();

			break;
		}

		case Ending::WE_SHUT_DOWN:
		{
			z.association.Shutdown();

			break;
		}

		case Ending::WE_CLOSE:
		{
			z.association.Close();

			break;
		}
	}

	exchangeMessages(a, z);

	REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
	REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);

	const size_t connectedEvents = z.listener.GetConnectedEvents();

	advance(a, z, 100u);
	z.association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

	// Nothing comes back: no state, no event, no second delivery of the
	// message, no COOKIE ACK to a peer that has closed.
	REQUIRE(z.association.GetState() == State::CLOSED);
	REQUIRE(z.listener.GetConnectedEvents() == connectedEvents);
	REQUIRE(!z.listener.ConsumeFirstReceivedMessage().has_value());
	REQUIRE(!z.listener.HasSentPackets());
}

SCENARIO("SCTP Association: a shutdown asked for before the COOKIE ACK waits for the handshake", "[sctp][association]")
{
	// a's owner shuts down while a's COOKIE ECHO is unanswered. Until the
	// COOKIE ACK z may have no association: a SHUTDOWN (or DATA alone) would
	// reach it out of the blue, or overtake the COOKIE ECHO, and draw an
	// ABORT. So only the COOKIE ECHO (with DATA behind it) may leave a,
	// T1-cookie repeats it, and the shutdown starts once the handshake has
	// ended; every message queued before it still arrives, once.
	enum class Fate
	{
		LOST,
		OVERTAKEN,
	};

	struct Variant
	{
		const char* name;
		Fate fate;
		size_t messages;
	};

	const Variant variants[]{
		{ "the COOKIE ECHO is lost", Fate::LOST, 0u },
		{ "the COOKIE ECHO and the DATA behind it are lost", Fate::LOST, 3u },
		{ "a SHUTDOWN would overtake the COOKIE ECHO", Fate::OVERTAKEN, 0u },
		{ "DATA alone would overtake the COOKIE ECHO and the DATA behind it", Fate::OVERTAKEN, 3u },
	};

	constexpr uint64_t DelayMs{ 10u };
	constexpr size_t MessageSize{ 1000u };
	// Held back this long (past one RTO, before T1-cookie repeats it), the
	// first COOKIE ECHO reaches z after whatever a sends meanwhile.
	constexpr uint64_t OvertakenByMs{ 700u };

	for (const auto& variant : variants)
	{
		DYNAMIC_SECTION(variant.name)
		{
			AssociationUnderTest a;
			AssociationUnderTest z;

			// Queued before the handshake: the first rides behind the COOKIE ECHO.
			for (uint32_t i{ 0u }; i < variant.messages; ++i)
			{
				sendTrackedMessage(a, i, MessageSize);
			}

			a.association.Connect();
			deliverFirstSentPacket(a, z);
			deliverFirstSentPacket(z, a);

			// The COOKIE ECHO waits in a's output.
			a.association.Shutdown();

			REQUIRE(a.association.GetState() == State::COOKIE_ECHOED);
			REQUIRE(a.association.GetAssociationState() == AssociationState::SHUTTING_DOWN);
			REQUIRE(
			  a.association.SendMessage(RTC::SCTP::Message(1, 51, std::vector<uint8_t>(10, 0x42)), {}) ==
			  RTC::SCTP::Types::SendMessageStatus::ERROR_SHUTTING_DOWN);

			DelayedLink link(a, z, DelayMs);
			BeforeCookieAckWatch watch(link);
			std::vector<uint8_t> heldCookieEcho;
			bool firstSent{ false };

			link.SetDropFromA(
			  [&](const std::vector<uint8_t>& packet)
			  {
				  watch.Sent(packet);

				  if (!firstSent)
				  {
					  firstSent = true;

					  REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(packet));
					  REQUIRE(packetHasDataChunk(packet) == (variant.messages > 0u));

					  if (variant.fate == Fate::OVERTAKEN)
					  {
						  heldCookieEcho = packet;
					  }

					  return true;
				  }

				  return false;
			  });

			const uint64_t startMs{ a.nowMs };

			if (variant.fate == Fate::OVERTAKEN)
			{
				for (uint64_t ms{ 0u }; ms < OvertakenByMs; ++ms)
				{
					link.Step();
				}

				REQUIRE(!heldCookieEcho.empty());

				z.association.ReceiveSctpData(heldCookieEcho.data(), heldCookieEcho.size());
			}

			// T1-cookie's first repeat, then a few round trips and one RTO of
			// slack for the shutdown.
			REQUIRE(link.RunUntil(
			  [&]()
			  {
				  return a.association.GetAssociationState() == AssociationState::CLOSED &&
				         z.association.GetAssociationState() == AssociationState::CLOSED;
			  },
			  a.sctpOptions.t1CookieTimeoutMs + 2u * a.sctpOptions.initialRtoMs));

			INFO("closed " << (a.nowMs - startMs) << " ms after the shutdown was asked for");

			REQUIRE(watch.cookieAckReached);
			REQUIRE(watch.otherPacketsBeforeCookieAck == 0u);
			REQUIRE(!a.listener.HasFailed());
			REQUIRE(!z.listener.HasFailed());
			REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
			REQUIRE(z.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
			REQUIRE(!a.listener.HasRestarted());
			REQUIRE(!z.listener.HasRestarted());
			REQUIRE(
			  takeTrackedArrivals(z, variant.messages, MessageSize) == std::vector<size_t>(variant.messages, 1u));
		}
	}
}

SCENARIO(
  "SCTP Association: the peer's INIT after a shutdown asked for before our COOKIE ECHO was answered is no restart",
  "[sctp][association]")
{
	// Our COOKIE ECHO, and the message bundled with it, is lost; the owner
	// then shuts down; the peer, which never had the association, connects
	// on its own. Its INIT is the other half of the same set-up: the message
	// in flight in our block must still arrive, and nobody restarted.
	AssociationUnderTest a;
	AssociationUnderTest z;

	sendPayload(a, 100u);

	const auto cookieEcho = connectUntilCookieEcho(a, z);
	REQUIRE(packetHasDataChunk(cookieEcho));
	REQUIRE(!a.listener.HasSentPackets());

	a.association.Shutdown();

	REQUIRE(a.association.GetState() == State::COOKIE_ECHOED);

	z.association.Connect();

	DelayedLink link(a, z, 10u);

	REQUIRE(link.RunUntil(
	  [&]()
	  {
		  return a.association.GetAssociationState() == AssociationState::CLOSED &&
		         z.association.GetAssociationState() == AssociationState::CLOSED;
	  },
	  60000u));

	CHECK(!a.listener.HasRestarted());
	REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
	REQUIRE(z.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);

	const auto message = z.listener.ConsumeFirstReceivedMessage();

	REQUIRE(message.has_value());
	REQUIRE(message->GetPayloadLength() == 100u);
}

SCENARIO(
  "SCTP Association: a peer restart after a shutdown asked for before our COOKIE ECHO was answered",
  "[sctp][association]")
{
	// a's COOKIE ECHO carries its first DATA and reaches z; a's owner shuts
	// down before the COOKIE ACK. Until z restarts (a new endpoint on the same
	// ports connects), a's DATA after that packet is lost, and so is all, or
	// some, of what z sends. z's INIT is a restart when z's COOKIE ACK has
	// reached a (a is then established and shutting down), and a collision
	// while a still waits for it (RFC 9260 section 5.2). Either way the
	// shutdown completes within a few RTOs without giving up, and each of a's
	// messages either reaches the new z once, or was acknowledged by the old
	// one (and never reaches the new one), or is reported given up.
	enum class Reaching
	{
		COOKIE_ACK_AND_SACK,
		COOKIE_ACK,
		SACK,
		// z has a message of its own queued: it rides with the COOKIE ACK,
		// which is lost, and its retransmission alone reaches a.
		DATA,
		NOTHING
	};

	struct Variant
	{
		const char* name;
		Reaching reaching;
	};

	struct Shape
	{
		const char* name;
		size_t count;
		size_t size;
	};

	const Shape shapes[]{
		{ "one message of several fragments", 1u, 30000u },
		{ "four small messages", 4u, 1000u },
	};

	const Variant variants[]{
		{ "z's COOKIE ACK and SACK reach a", Reaching::COOKIE_ACK_AND_SACK },
		{ "only z's COOKIE ACK reaches a", Reaching::COOKIE_ACK },
		{ "only z's SACK reaches a", Reaching::SACK },
		{ "only z's DATA reaches a", Reaching::DATA },
		{ "all z sends is lost", Reaching::NOTHING },
	};

	constexpr uint64_t DelayMs{ 10u };
	// After z's delayed SACK and its first T3-rtx expiry.
	constexpr uint64_t RestartAfterMs{ 700u };

	for (const auto& shape : shapes)
	{
		for (const auto& variant : variants)
		{
			DYNAMIC_SECTION(shape.name << ", " << variant.name)
			{
				const bool cookieAckReachesA = variant.reaching == Reaching::COOKIE_ACK_AND_SACK ||
				                               variant.reaching == Reaching::COOKIE_ACK;

				AssociationUnderTest a;
				auto z = std::make_unique<AssociationUnderTest>();

				for (uint32_t i{ 0u }; i < shape.count; ++i)
				{
					sendTrackedMessage(a, i, shape.size);
				}

				if (variant.reaching == Reaching::DATA)
				{
					sendPayload(*z, 100u);
				}

				a.association.Connect();
				deliverFirstSentPacket(a, *z);
				deliverFirstSentPacket(*z, a);

				// The COOKIE ECHO with the first DATA waits in a's output.
				a.association.Shutdown();

				REQUIRE(a.association.GetState() == State::COOKIE_ECHOED);

				std::vector<size_t> arrivalsAtOldZ;

				{
					DelayedLink link(a, *z, DelayMs);
					BeforeCookieAckWatch watch(link);
					bool cookieEchoSent{ false };

					link.SetDropFromA(
					  [&](const std::vector<uint8_t>& packet)
					  {
						  watch.Sent(packet);

						  if (!cookieEchoSent && packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(packet))
						  {
							  REQUIRE(packetHasDataChunk(packet));

							  cookieEchoSent = true;

							  return false;
						  }

						  return packetHasDataChunk(packet);
					  });

					size_t cookieAcksReaching{ 0u };
					size_t sacksReaching{ 0u };
					size_t dataReaching{ 0u };

					link.SetDropFromZ(
					  [&](const std::vector<uint8_t>& packet)
					  {
						  const bool hasCookieAck = packetHasChunkOfType<RTC::SCTP::CookieAckChunk>(packet);
						  const bool hasSack      = packetHasChunkOfType<RTC::SCTP::SackChunk>(packet);
						  const bool drop =
						    variant.reaching == Reaching::NOTHING ||
						    (hasCookieAck &&
						     (variant.reaching == Reaching::SACK || variant.reaching == Reaching::DATA)) ||
						    (hasSack &&
						     (variant.reaching == Reaching::COOKIE_ACK || variant.reaching == Reaching::DATA));

						  if (!drop)
						  {
							  cookieAcksReaching += hasCookieAck ? 1u : 0u;
							  sacksReaching += hasSack ? 1u : 0u;
							  dataReaching += packetHasDataChunk(packet) ? 1u : 0u;
						  }

						  return drop;
					  });

					for (uint64_t ms{ 0u }; ms < RestartAfterMs; ++ms)
					{
						link.Step();
					}

					REQUIRE(cookieEchoSent);
					REQUIRE((cookieAcksReaching > 0u) == cookieAckReachesA);
					REQUIRE(
					  (sacksReaching > 0u) ==
					  (variant.reaching == Reaching::COOKIE_ACK_AND_SACK || variant.reaching == Reaching::SACK));
					REQUIRE((dataReaching > 0u) == (variant.reaching == Reaching::DATA));
					REQUIRE(z->association.GetAssociationState() == AssociationState::CONNECTED);
					REQUIRE(
					  a.association.GetState() == (cookieAckReachesA ? State::SHUTDOWN_PENDING : State::COOKIE_ECHOED));
					REQUIRE(watch.otherPacketsBeforeCookieAck == 0u);

					arrivalsAtOldZ = takeTrackedArrivals(*z, shape.count, shape.size);
				}

				// The old z is gone with what was on the link; the new one connects.
				z = std::make_unique<AssociationUnderTest>();
				z->nowMs = a.nowMs;
				z->association.Connect();

				DelayedLink link(a, *z, DelayMs);
				const uint64_t restartMs{ a.nowMs };

				REQUIRE(link.RunUntil(
				  [&]()
				  {
					  return a.association.GetAssociationState() == AssociationState::CLOSED &&
					         z->association.GetAssociationState() == AssociationState::CLOSED;
				  },
				  4u * a.sctpOptions.initialRtoMs));

				INFO("closed " << (a.nowMs - restartMs) << " ms after the restart");

				REQUIRE(!a.listener.HasFailed());
				REQUIRE(!z->listener.HasFailed());
				REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
				REQUIRE(z->listener.GetClosedErrorKind() == ErrorKind::SUCCESS);

				// A peer whose COOKIE ACK reached a restarted the association; one
				// whose COOKIE ACK did not may never have had it as far as a
				// knows, and its INIT was the other half of the same set-up.
				REQUIRE(a.listener.HasRestarted() == cookieAckReachesA);

				const auto arrivals = takeTrackedArrivals(*z, shape.count, shape.size);

				for (uint32_t i{ 0u }; i < shape.count; ++i)
				{
					INFO("message " << i << ": at the old z " << arrivalsAtOldZ[i] << ", at the new z " << arrivals[i]);

					const bool acknowledged = requireOneEnd(a, i + 1u) == Told::DELIVERED;

					if (arrivals[i] > 0u)
					{
						// Reached the new z: once, and reported delivered.
						REQUIRE(arrivals[i] == 1u);
						REQUIRE(acknowledged);
					}
					else if (acknowledged)
					{
						// The old z took it, so none is delivered again to the new one.
						REQUIRE(arrivalsAtOldZ[i] == 1u);
					}
				}
			}
		}
	}
}

SCENARIO(
  "SCTP Association: a peer that took our first DATA and restarted during our handshake gets our TSNs afresh",
  "[sctp][association]")
{
	// a's COOKIE ECHO carries messages 0 and 1 (TSNs T and T+1). z answers
	// with a COOKIE ACK and a SACK of T+1, then restarts at once, and its new
	// INIT overtakes that answer: it meets a in COOKIE_ECHOED, a collision
	// answered with a's own tag and initial TSN T (RFC 9260 section 5.2.1).
	// Then the old answer arrives: a is established, T and T+1 acknowledged
	// by the instance that vanished. The new z's COOKIE ECHO carries a's tag
	// and a peer tag a has not seen (section 5.2.4, action B): a's TSNs must
	// start over at T for it, or its cumulative ack stays behind them for
	// good.
	constexpr size_t MessageSize{ 100u };
	constexpr size_t Messages{ 4u };

	AssociationUnderTest a;
	auto z = std::make_unique<AssociationUnderTest>();

	sendTrackedMessage(a, 0u, MessageSize);
	sendTrackedMessage(a, 1u, MessageSize);

	const auto cookieEcho = connectUntilCookieEcho(a, *z);

	REQUIRE(drain(a).types.empty());

	{
		const auto packet = parsePacket(cookieEcho);

		REQUIRE(packet);
		REQUIRE(packet->GetChunksCount() == 3u);
	}

	z->association.ReceiveSctpData(cookieEcho.data(), cookieEcho.size());

	// The old z's answer, held on the way: its COOKIE ACK, and a SACK of
	// both (at the latest when its delayed-ack timer fires).
	std::vector<std::vector<uint8_t>> oldAnswer;
	bool sackHeld{ false };

	for (size_t round{ 0u }; round < 10u && !sackHeld; ++round)
	{
		while (z->listener.HasSentPackets())
		{
			oldAnswer.push_back(z->listener.ConsumeFirstSentPacket());
			sackHeld = sackHeld || packetHasChunkOfType<RTC::SCTP::SackChunk>(oldAnswer.back());
		}

		if (!sackHeld)
		{
			z->nowMs += 100u;
			runTimers(*z);
		}
	}

	REQUIRE(sackHeld);
	REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieAckChunk>(oldAnswer.front()));
	REQUIRE(takeTrackedArrivals(*z, Messages, MessageSize) == std::vector<size_t>{ 1u, 1u, 0u, 0u });

	// z restarts: the new instance's INIT reaches a first.
	z            = std::make_unique<AssociationUnderTest>();
	z->nowMs     = a.nowMs;
	z->association.Connect();
	deliverFirstSentPacket(*z, a);

	REQUIRE(a.association.GetState() == State::COOKIE_ECHOED);
	REQUIRE(a.listener.HasSentPackets());

	const auto initAck = a.listener.ConsumeFirstSentPacket();

	// Then the old instance's answer.
	for (const auto& packet : oldAnswer)
	{
		a.association.ReceiveSctpData(packet.data(), packet.size());
	}

	REQUIRE(a.association.GetState() == State::ESTABLISHED);
	REQUIRE(a.listener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(1u));
	REQUIRE(a.listener.HasOnAssociationLifecycleMessageDeliveredBeenCalledWithLifecycleId(2u));

	// Handed out under the old peer's tag: it may reach the new z (from a
	// block made anew) or be reported given up.
	sendTrackedMessage(a, 2u, MessageSize);
	drain(a);

	z->association.ReceiveSctpData(initAck.data(), initAck.size());
	deliverFirstSentPacket(*z, a);

	REQUIRE(a.association.GetState() == State::ESTABLISHED);

	// Sent once the new peer is known.
	sendTrackedMessage(a, 3u, MessageSize);

	DelayedLink link(a, *z, 10u);

	for (uint64_t ms{ 0u }; ms < 4u * a.sctpOptions.initialRtoMs; ++ms)
	{
		link.Step();
	}

	a.association.Shutdown();

	REQUIRE(link.RunUntil(
	  [&]()
	  {
		  return a.association.GetAssociationState() == AssociationState::CLOSED &&
		         z->association.GetAssociationState() == AssociationState::CLOSED;
	  },
	  4u * a.sctpOptions.initialRtoMs));

	REQUIRE(a.listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
	REQUIRE(z->listener.GetClosedErrorKind() == ErrorKind::SUCCESS);
	// A collision as far as the tags tell: nobody reports a restart.
	REQUIRE(!a.listener.HasRestarted());
	REQUIRE(!z->listener.HasRestarted());

	const auto arrivals = takeTrackedArrivals(*z, Messages, MessageSize);

	// What the old z acknowledged never reaches the new one.
	REQUIRE(arrivals[0] == 0u);
	REQUIRE(arrivals[1] == 0u);
	REQUIRE(arrivals[3] == 1u);

	REQUIRE(requireOneEnd(a, 1u) == Told::DELIVERED);
	REQUIRE(requireOneEnd(a, 2u) == Told::DELIVERED);
	REQUIRE(requireOneEnd(a, 4u) == Told::DELIVERED);

	// The one in flight: once at the new z, or reported given up.
	REQUIRE(arrivals[2] <= 1u);
	REQUIRE((requireOneEnd(a, 3u) == Told::DELIVERED) == (arrivals[2] == 1u));
}

SCENARIO(
  "SCTP Association: a peer's stream reset answered IN_PROGRESS is performed once the data before it is in",
  "[sctp][association]")
{
	// z's reset of stream 0 reaches a while z's DATA X on stream 0 is lost:
	// a answers IN_PROGRESS. (z itself asks only once X is acknowledged, so
	// the request, as z would number it, is built by hand; z never retries
	// it, as if each retry were lost.) Then z's message L on stream 2 (no
	// retransmission) is lost and M, behind it on the same ordered stream,
	// arrives. X comes again, L is abandoned and skipped by a FORWARD-TSN
	// beyond the reset point, and a shuts down. M, which a acknowledged,
	// must reach a's owner: it waited on nothing but L.
	AssociationUnderTest a;
	AssociationUnderTest z;

	connectAssociations(a, z);

	sendPayload(z, 100u);

	const uint32_t x = tcbOf(z).GetRetransmissionQueue().GetNextTsn().Wrap();

	REQUIRE(z.association.SendMessage(
	          RTC::SCTP::Message(0, 51, std::vector<uint8_t>(100, 0x58)), {}) ==
	        RTC::SCTP::Types::SendMessageStatus::SUCCESS);

	// Only X (stream 0) is lost; the first message (stream 1) arrives.
	deliverFirstSentPacket(z, a);
	dropSentPackets(z);
	dropSentPackets(a);

	const auto request = peerResetRequestPacket(a, tcbOf(z).GetLocalInitialTsn(), x, { 0 });

	a.association.ReceiveSctpData(request.data(), request.size());

	const auto answerBytes = a.listener.ConsumeFirstSentPacket();
	const auto answer      = parsePacket(answerBytes);

	REQUIRE(answer);
	REQUIRE(answer->GetFirstChunkOfType<RTC::SCTP::ReConfigChunk>());

	const auto* response = answer->GetFirstChunkOfType<RTC::SCTP::ReConfigChunk>()
	                         ->GetFirstParameterOfType<RTC::SCTP::ReconfigurationResponseParameter>();

	REQUIRE(response);
	REQUIRE(response->GetResult() == RTC::SCTP::ReconfigurationResponseParameter::Result::IN_PROGRESS);

	exchangeMessages(a, z);

	RTC::SCTP::SendMessageOptions noRetransmission;

	noRetransmission.maxRetransmissions = 0;

	REQUIRE(z.association.SendMessage(
	          RTC::SCTP::Message(2, 52, std::vector<uint8_t>(100, 0x4c)), noRetransmission) ==
	        RTC::SCTP::Types::SendMessageStatus::SUCCESS);
	dropSentPackets(z);
	REQUIRE(z.association.SendMessage(
	          RTC::SCTP::Message(2, 53, std::vector<uint8_t>(100, 0x4d)), {}) ==
	        RTC::SCTP::Types::SendMessageStatus::SUCCESS);
	exchangeMessages(a, z);

	REQUIRE(a.listener.ConsumeFirstReceivedMessage().has_value());
	REQUIRE(!a.listener.ConsumeFirstReceivedMessage().has_value());
	REQUIRE(!a.listener.HasInboundStreamsResetForStreamId(0));

	// T3-rtx: X again, L abandoned.
	advance(a, z, z.sctpOptions.initialRtoMs);
	exchangeMessages(a, z);

	a.association.Shutdown();
	exchangeMessages(a, z);

	REQUIRE(a.association.GetAssociationState() == AssociationState::CLOSED);
	REQUIRE(z.association.GetAssociationState() == AssociationState::CLOSED);
	CHECK(a.listener.HasInboundStreamsResetForStreamId(0));

	std::vector<uint32_t> ppids = getReceivedMessagePpids(a);

	std::sort(ppids.begin(), ppids.end());

	// X and M; L was skipped.
	REQUIRE(ppids == std::vector<uint32_t>{ 51, 53 });
}
