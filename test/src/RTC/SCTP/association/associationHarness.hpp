#ifndef SV_TEST_RTC_SCTP_ASSOCIATION_HARNESS_HPP
#define SV_TEST_RTC_SCTP_ASSOCIATION_HARNESS_HPP

#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/association/Association.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "Utils.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

// Two associations talk through their listeners' packet queues; the checks
// move packets, the clock and the timers by hand.
namespace associationHarness
{
	inline constexpr std::array<const char*, 9> SctpTimerLabels{
		"sctp-t1-init",     "sctp-t1-cookie",          "sctp-t2-shutdown",       "sctp-t3-rtx",
		"sctp-delayed-ack", "sctp-heartbeat-interval", "sctp-heartbeat-timeout", "sctp-re-config",
		"sctp-forward-tsn"
	};

	// Refers to itself (clock, listener, shared): neither copied nor moved.
	struct AssociationUnderTest
	{
		explicit AssociationUnderTest(const RTC::SCTP::SctpOptions& options = {})
		  : AssociationUnderTest(options, std::make_unique<mocks::RTC::SCTP::MockAssociationListener>())
		{
		}
		// With a listener of the check's own kind (one that also records
		// something the mock does not, say).
		AssociationUnderTest(
		  const RTC::SCTP::SctpOptions& options, std::unique_ptr<mocks::RTC::SCTP::MockAssociationListener> listener)
		  : sctpOptions(options),
		    ownedListener(std::move(listener)),
		    listener(*this->ownedListener),
		    shared([this]() { return this->nowMs; }),
		    association(this->sctpOptions, &this->listener, &this->shared, true, false)
		{
		}

		AssociationUnderTest(const AssociationUnderTest&)            = delete;
		AssociationUnderTest& operator=(const AssociationUnderTest&) = delete;

		uint64_t nowMs{ 1000000u };
		RTC::SCTP::SctpOptions sctpOptions;

	private:
		std::unique_ptr<mocks::RTC::SCTP::MockAssociationListener> ownedListener;

	public:
		mocks::RTC::SCTP::MockAssociationListener& listener;
		mocks::MockShared shared;
		RTC::SCTP::Association association;
	};

	// Fires the due timers of one side until none is due.
	inline void runTimers(AssociationUnderTest& side)
	{
		bool fired{ true };

		while (fired)
		{
			fired = false;

			for (const auto* label : SctpTimerLabels)
			{
				auto* timer = side.shared.GetBackoffTimer(label);

				if (!timer || !timer->IsRunning())
				{
					continue;
				}

				if (timer->EvaluateHasExpired())
				{
					fired = true;
				}
			}
		}
	}

	inline void advance(AssociationUnderTest& a, AssociationUnderTest& z, uint64_t ms)
	{
		a.nowMs += ms;
		z.nowMs += ms;
		runTimers(a);
		runTimers(z);
	}

	inline std::unique_ptr<RTC::SCTP::Packet> parsePacket(const std::vector<uint8_t>& bytes)
	{
		return std::unique_ptr<RTC::SCTP::Packet>(RTC::SCTP::Packet::Parse(bytes.data(), bytes.size()));
	}

	template<typename T>
	bool packetHasSingleChunkOfType(const std::vector<uint8_t>& bytes)
	{
		const auto packet = parsePacket(bytes);

		return packet && packet->GetChunksCount() == 1 && typeid(*packet->GetChunkAt(0)) == typeid(T);
	}

	template<typename T>
	bool packetHasChunkOfType(const std::vector<uint8_t>& bytes)
	{
		const auto packet = parsePacket(bytes);

		return packet && packet->GetFirstChunkOfType<T>() != nullptr;
	}

	// The side's block; the check fails if it has none.
	const RTC::SCTP::TransmissionControlBlock& tcbOf(const AssociationUnderTest& side);

	// A packet built with the codec under this verification tag, its
	// checksum written.
	std::vector<uint8_t> buildPacket(uint32_t tag, const std::function<void(RTC::SCTP::Packet*)>& fill);

	// A packet to `to` (under its own tag) with an Outgoing SSN Reset Request
	// of its peer. Our associations ask only once the peer acknowledged all
	// they sent, so one never gets its request deferred: a check of how `to`
	// defers a peer's reset builds the request itself, with a Sender's Last
	// Assigned TSN that `to` has not received. The peer's first request
	// carries its initial TSN as number.
	std::vector<uint8_t> peerResetRequestPacket(
	  const AssociationUnderTest& to,
	  uint32_t requestNumber,
	  uint32_t senderLastAssignedTsn,
	  std::initializer_list<uint16_t> streamIds);

	bool packetHasDataChunk(const std::vector<uint8_t>& bytes);

	// Calls onChunk with each DATA or I-DATA chunk of the packet, in order.
	void forEachDataChunk(
	  const std::vector<uint8_t>& bytes, const std::function<void(const RTC::SCTP::AnyDataChunk& chunk)>& onChunk);

	// FORWARD-TSN or I-FORWARD-TSN.
	bool packetHasForwardTsnChunk(const std::vector<uint8_t>& bytes);

	// Two associations joined by a link with a fixed one-way delay, on
	// simulated time moved one millisecond at a time. Packets of either side
	// may be lost by a rule the check gives.
	class DelayedLink
	{
	public:
		using DropFn    = std::function<bool(const std::vector<uint8_t>& packet)>;
		using RewriteFn = std::function<void(std::vector<uint8_t>& packet)>;

	public:
		DelayedLink(AssociationUnderTest& a, AssociationUnderTest& z, uint64_t delayMs)
		  : a(a), z(z), delayMs(delayMs)
		{
		}

	public:
		// Takes effect for packets sent from now on.
		void SetDelayMs(uint64_t delayMs)
		{
			this->delayMs = delayMs;
		}
		void SetDropFromA(DropFn dropFromA)
		{
			this->dropFromA = std::move(dropFromA);
		}
		void SetDropFromZ(DropFn dropFromZ)
		{
			this->dropFromZ = std::move(dropFromZ);
		}
		// Called with each packet of z that is not lost, as it goes on the
		// link: the check may change its bytes (a peer that answers otherwise
		// than ours does), and then writes its checksum again (see
		// rewriteChecksum()), as a receives it only with a valid one.
		void SetRewriteFromZ(RewriteFn rewriteFromZ)
		{
			this->rewriteFromZ = std::move(rewriteFromZ);
		}
		// Packets of z reach a only at whole multiples of periodMs of a's clock
		// (their delay passed), those due meanwhile all at once: the bursts in
		// which a busy path or receiver hands SACKs over. 0 (the default) turns
		// it off. Takes effect for packets sent from now on.
		void SetArrivalPeriodToA(uint64_t periodMs)
		{
			this->arrivalPeriodToAMs = periodMs;
		}
		// Called with each packet just before a takes it in.
		void SetOnDeliverToA(std::function<void(const std::vector<uint8_t>& packet)> onDeliverToA)
		{
			this->onDeliverToA = std::move(onDeliverToA);
		}
		// Moves the clocks by 1 ms, fires due timers and delivers the packets
		// whose delay has passed.
		void Step();
		// Moves one side's clock forward at once and fires its due timers: a
		// host that was suspended for that long. What it sends then leaves
		// with the next step. The delay of each packet runs on its receiver's
		// clock, so the link keeps its delay both ways after the jump.
		void JumpClockOf(AssociationUnderTest& side, uint64_t ms);
		// Steps until done() is true (checked after each step) or maxMs have
		// passed; true when done() became true.
		bool RunUntil(const std::function<bool()>& done, uint64_t maxMs);

	private:
		void CollectSentPackets();

	private:
		AssociationUnderTest& a;
		AssociationUnderTest& z;
		uint64_t delayMs;
		uint64_t arrivalPeriodToAMs{ 0u };
		DropFn dropFromA;
		DropFn dropFromZ;
		RewriteFn rewriteFromZ;
		std::function<void(const std::vector<uint8_t>& packet)> onDeliverToA;
		// (arrival time, packet).
		std::deque<std::pair<uint64_t, std::vector<uint8_t>>> aToZ;
		std::deque<std::pair<uint64_t, std::vector<uint8_t>>> zToA;
	};

	std::vector<uint32_t> getReceivedMessagePpids(AssociationUnderTest& side);

	// Whether the owner of `side` heard the End of every one of these ids.
	bool allEnded(const AssociationUnderTest& side, std::initializer_list<uint64_t> lifecycleIds);

	RTC::SCTP::Types::SendMessageStatus sendMessage(
	  AssociationUnderTest& side,
	  uint16_t streamId,
	  uint32_t ppid,
	  std::vector<uint8_t> payload,
	  const RTC::SCTP::SendMessageOptions& options = {});

	void deliverFirstSentPacket(AssociationUnderTest& from, AssociationUnderTest& to);

	// What the side sent so far is lost on the way.
	void dropSentPackets(AssociationUnderTest& side);

	void exchangeMessages(AssociationUnderTest& a, AssociationUnderTest& z);

	void connectAssociations(AssociationUnderTest& a, AssociationUnderTest& z);

	// Runs the handshake packet by packet; returns a's own verification tag.
	uint32_t connectAndGetVerificationTag(AssociationUnderTest& a, AssociationUnderTest& z);

	// a connects to z up to its COOKIE ECHO, which is taken from a's output
	// and returned (the check delivers it, drops it or plays it again).
	std::vector<uint8_t> connectUntilCookieEcho(AssociationUnderTest& a, AssociationUnderTest& z);

	// Raw chunk bytes: an INIT (a_rwnd 100000, initial TSN 1), and a DATA
	// chunk (B and E set, TSN 1, stream 1, PPID 51) of 4 bytes.
	std::vector<uint8_t> rawInitChunk(uint32_t initiateTag, uint16_t outboundStreams, uint16_t inboundStreams);
	std::vector<uint8_t> rawDataChunk();

	// A packet from raw chunk bytes, with a correct CRC-32C (or 0).
	std::vector<uint8_t> makeRawPacket(
	  uint32_t verificationTag, std::initializer_list<std::vector<uint8_t>> chunks, bool writeChecksum = true);

	// The same bytes with a new checksum.
	void rewriteChecksum(std::vector<uint8_t>& bytes);
} // namespace associationHarness

#endif
