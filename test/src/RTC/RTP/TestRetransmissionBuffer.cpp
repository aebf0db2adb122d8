/*
 * Drives an RTP retransmission buffer through scripted insertions and checks which entries, holes
 * and lookups remain. A test subclass opens the inherited slot container, builds a minimal packet
 * for each pair of sequence number and timestamp, and compares the slots with an expected list. A
 * table covers ordering, gaps, age limits and wrap-around on a fresh buffer per row. Separate
 * sections cover return values, clearing, a refused size, a clock rate of 0 and the cap on the
 * slot count. Slots run from oldest to newest, and a null slot stands for a sequence number that
 * was skipped or refused.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RetransmissionBuffer.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using Catch::Matchers::ContainsSubstring;
using helpers::AbortText;

SCENARIO("RTP RetransmissionBuffer", "[rtp][rtx]")
{
	// Exposes the slots, oldest first, and builds the packets it inserts.
	class RtpMyRetransmissionBuffer : public RTC::RTP::RetransmissionBuffer
	{
	public:
		// Expected state of one slot. For a hole only isPresent is compared, so the zeros written
		// into the other two fields of such rows mean nothing.
		struct VerificationItem
		{
			bool isPresent;
			uint16_t sequenceNumber;
			uint32_t timestamp;
		};

	public:
		using RTC::RTP::RetransmissionBuffer::RetransmissionBuffer;

	public:
		// Hides the inherited Insert so that a test needs just two numbers. The packet and its
		// bytes live on the stack of this call, while the checks read the entries afterwards, so
		// an entry must carry its own sequence number and timestamp. The empty SharedPacket is
		// enough because no check here looks at stored packet data.
		bool Insert(uint16_t seq, uint32_t timestamp)
		{
			// V=2, PT=123, seq 21006, a timestamp, SSRC 2; both overwritten.
			uint8_t rtpBuffer[] = { 0x80, 0x7b, 0x52, 0x0e, 0x5b, 0x6b, 0xca, 0xb5, 0x00, 0x00, 0x00, 0x02 };

			std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(rtpBuffer, sizeof(rtpBuffer)));

			REQUIRE(packet);

			packet->SetSequenceNumber(seq);
			packet->SetTimestamp(timestamp);

			const RTC::RTP::SharedPacket sharedPacket;

			return RTC::RTP::RetransmissionBuffer::Insert(packet.get(), sharedPacket);
		}

		// Compares slot by slot, then cross-checks Get() against the same slots. A non-empty
		// buffer must start with a stored entry, because the front slot is dereferenced to find
		// the first sequence number.
		void AssertBuffer(std::vector<VerificationItem> verificationBuffer)
		{
			// Checked before the loop so that a size mismatch is reported as such and at(idx)
			// stays in range for both containers.
			REQUIRE(verificationBuffer.size() == this->buffer.size());

			for (size_t idx{ 0u }; idx < verificationBuffer.size(); ++idx)
			{
				const auto& verificationItem = verificationBuffer.at(idx);
				const auto* item             = this->buffer.at(idx);

				// The double negation turns the slot pointer into a bool, so a null slot matches
				// isPresent == false.
				REQUIRE(verificationItem.isPresent == !!item);

				if (item)
				{
					REQUIRE(verificationItem.sequenceNumber == item->sequenceNumber);
					REQUIRE(verificationItem.timestamp == item->timestamp);
				}
			}

			// Lookups agree with the slots after every change: a slot's number
			// finds its entry or, for a hole, nothing; the numbers just outside
			// the window find nothing.
			if (this->buffer.empty())
			{
				REQUIRE(Get(verificationBuffer.empty() ? 0u : verificationBuffer.front().sequenceNumber) == nullptr);

				return;
			}

			const uint16_t first = this->buffer.front()->sequenceNumber;

			for (size_t idx{ 0u }; idx < this->buffer.size(); ++idx)
			{
				// The cast keeps the sum in 16 bits: with first = 65534, idx 2 gives 65536, which
				// becomes 0. For a hole both sides are null.
				REQUIRE(Get(static_cast<uint16_t>(first + idx)) == this->buffer[idx]);
			}

			// Wraps as well: when the first number is 0, the one before it is 65535.
			REQUIRE(Get(static_cast<uint16_t>(first - 1u)) == nullptr);

			if (this->buffer.size() < MaxItemsLimit)
			{
				REQUIRE(Get(static_cast<uint16_t>(first + this->buffer.size())) == nullptr);
			}
		}

		// Every stored entry is found by its own sequence number.
		void AssertLookups()
		{
			// Works without an expected list, which also suits the slot count section, where the
			// window from 30000 to 60000 spans 30001 slots.
			for (const auto* item : this->buffer)
			{
				if (item)
				{
					REQUIRE(Get(item->sequenceNumber) == item);
				}
			}
		}
	};

	using Item = RtpMyRetransmissionBuffer::VerificationItem;

	// At 90000 Hz one ms is 90 ticks, so 2000 ms are 180000 ticks. With a newest timestamp of
	// 1000000003, the oldest one that is exactly in time is 999820003; 999819914 is 180089 ticks
	// away (2000.99 ms) and 999819913 is 180090 ticks away (2001 ms).
	constexpr uint32_t MaxRetransmissionDelayMs{ 2000u };
	constexpr uint32_t ClockRate{ 90000u };

	struct Insertion
	{
		uint16_t seq;
		uint32_t timestamp;
	};

	// One row of the table: the insertions go in order into a new buffer of maxItems slots, and
	// the state after the last one is compared with expected. Intermediate states are not checked.
	struct Case
	{
		const char* name;
		uint16_t maxItems;
		// May contain packets that the buffer refuses. In the blank slots row, 40003 carries a
		// lower timestamp than 40002 and the second 40002 is a duplicate, so neither adds an
		// entry.
		std::vector<Insertion> insertions;
		// Oldest first, with holes written out. Numbers 40000 to 40008 with only the even ones
		// stored give nine slots, four of them holes.
		std::vector<Item> expected;
	};

	// clang-format off
	const std::vector<Case> cases =
	{
		{
			"proper packets received in order", 4,
			{ { 10001, 1000000000 }, { 10002, 1000000000 }, { 10003, 1000000200 }, { 10004, 1000000200 } },
			{ { true, 10001, 1000000000 }, { true, 10002, 1000000000 }, { true, 10003, 1000000200 }, { true, 10004, 1000000200 } }
		},
		{
			"proper packets received out of order", 4,
			{ { 20004, 2000000200 }, { 20001, 2000000000 }, { 20003, 2000000200 }, { 20002, 2000000000 } },
			{ { true, 20001, 2000000000 }, { true, 20002, 2000000000 }, { true, 20003, 2000000200 }, { true, 20004, 2000000200 } }
		},
		{
			"packet with too new sequence number produces buffer emptying", 4,
			{ { 30001, 0xb2d05e00 }, { 30002, 0xb2d05e00 }, { 30003, 0xb2d05ec8 }, { 40000, 0xb2d069b8 } },
			{ { true, 40000, 0xb2d069b8 } }
		},
		{
			"blank slots are properly created", 10,
			{ { 40002, 0xee6b2802 }, { 40003, 0xee6b2801 }, { 40004, 0xee6b2804 }, { 40002, 0xee6b2802 },
			  { 40008, 0xee6b2808 }, { 40006, 0xee6b2806 }, { 40000, 0xee6b2800 } },
			{ { true, 40000, 0xee6b2800 }, { false, 0, 0 }, { true, 40002, 0xee6b2802 }, { false, 0, 0 },
			  { true, 40004, 0xee6b2804 }, { false, 0, 0 }, { true, 40006, 0xee6b2806 }, { false, 0, 0 },
			  { true, 40008, 0xee6b2808 } }
		},
		{
			"packet with too old sequence number is discarded", 4,
			{ { 10001, 1000000001 }, { 10002, 1000000002 }, { 10003, 1000000003 }, { 40000, 1000000000 } },
			{ { true, 10001, 1000000001 }, { true, 10002, 1000000002 }, { true, 10003, 1000000003 } }
		},
		{
			"packet with too old timestamp is discarded", 4,
			{ { 10001, 1000000001 }, { 10002, 1000000002 }, { 10003, 1000000003 }, { 10000, 999819903 } },
			{ { true, 10001, 1000000001 }, { true, 10002, 1000000002 }, { true, 10003, 1000000003 } }
		},
		{
			// 2000 ms of RTP time exactly is still within the window.
			"packet with an age of exactly the maximum delay is stored", 4,
			{ { 10001, 1000000001 }, { 10002, 1000000002 }, { 10003, 1000000003 }, { 10000, 999820003 } },
			{ { true, 10000, 999820003 }, { true, 10001, 1000000001 }, { true, 10002, 1000000002 }, { true, 10003, 1000000003 } }
		},
		{
			// Ages count in whole ms, rounded down: 2000.99 ms is 2000 ms, while
			// 2001 ms is too old.
			"packet with an age just under one ms more than the maximum delay is stored", 10,
			{ { 10001, 1000000001 }, { 10002, 1000000002 }, { 10003, 1000000003 }, { 10000, 999819914 }, { 9999, 999819913 } },
			{ { true, 10000, 999819914 }, { true, 10001, 1000000001 }, { true, 10002, 1000000002 }, { true, 10003, 1000000003 } }
		},
		{
			"packet with very newest timestamp is inserted as newest item despite its seq is old", 4,
			{ { 24816, 1024930187 }, { 24980, 1025106407 }, { 18365, 1026593387 } },
			{ { true, 18365, 1026593387 } }
		},
		{
			"packet with lower seq than newest packet in the buffer and higher timestamp forces buffer emptying", 4,
			{ { 33331, 1000000001 }, { 33332, 1000000002 }, { 33330, 1000000003 } },
			{ { true, 33330, 1000000003 } }
		},
		{
			"hole filled with a timestamp below the nearest older entry is discarded", 10,
			{ { 50000, 1000 }, { 50003, 1003 }, { 50001, 999 } },
			{ { true, 50000, 1000 }, { false, 0, 0 }, { false, 0, 0 }, { true, 50003, 1003 } }
		},
		{
			"hole filled with a timestamp above the nearest newer entry is discarded", 10,
			{ { 50000, 1000 }, { 50003, 1003 }, { 50005, 1005 }, { 50002, 1004 } },
			{ { true, 50000, 1000 }, { false, 0, 0 }, { false, 0, 0 }, { true, 50003, 1003 }, { false, 0, 0 },
			  { true, 50005, 1005 } }
		},
		{
			// 60005 and its hole need two more slots: entries go from the front,
			// each with the holes behind it, until two slots are free.
			"full buffer drops the oldest entries to make room for a gap", 4,
			{ { 60000, 1 }, { 60001, 2 }, { 60003, 3 }, { 60005, 4 } },
			{ { true, 60003, 3 }, { false, 0, 0 }, { true, 60005, 4 } }
		},
		{
			"sequence numbers wrap around", 4,
			{ { 65534, 1 }, { 65535, 2 }, { 1, 3 }, { 0, 3 } },
			{ { true, 65534, 1 }, { true, 65535, 2 }, { true, 0, 3 }, { true, 1, 3 } }
		},
	};
	// clang-format on

	SECTION("insertion table")
	{
		for (const auto& testCase : cases)
		{
			// Scoped to one loop pass, so a failed check prints the name of the row it belongs to.
			INFO(testCase.name);

			RtpMyRetransmissionBuffer retransmissionBuffer(
			  testCase.maxItems, MaxRetransmissionDelayMs, ClockRate);

			for (const auto& insertion : testCase.insertions)
			{
				// The result is ignored on purpose, since some rows insert packets that must be
				// refused; their absence from the final slots is the check.
				retransmissionBuffer.Insert(insertion.seq, insertion.timestamp);
			}

			retransmissionBuffer.AssertBuffer(testCase.expected);
			retransmissionBuffer.AssertLookups();
		}
	}

	SECTION("insertion results and lookups")
	{
		RtpMyRetransmissionBuffer retransmissionBuffer(10, MaxRetransmissionDelayMs, ClockRate);

		// A lookup in a buffer that never held anything must give null rather than touch a front
		// slot.
		REQUIRE(retransmissionBuffer.Get(40002) == nullptr);
		REQUIRE(retransmissionBuffer.Insert(40002, 2));
		// Higher seq, lower timestamp.
		REQUIRE(!retransmissionBuffer.Insert(40003, 1));
		// Skips 40003, whose insertion was just refused, so the window is 40002 to 40004 with a
		// hole in the middle.
		REQUIRE(retransmissionBuffer.Insert(40004, 4));
		// Duplicate.
		REQUIRE(!retransmissionBuffer.Insert(40002, 2));
		REQUIRE(retransmissionBuffer.Get(40002) != nullptr);
		// A hole.
		REQUIRE(retransmissionBuffer.Get(40003) == nullptr);
		// Outside the stored window, either side.
		REQUIRE(retransmissionBuffer.Get(40001) == nullptr);
		REQUIRE(retransmissionBuffer.Get(40005) == nullptr);

		retransmissionBuffer.Clear();

		REQUIRE(retransmissionBuffer.GetSize() == 0);
		REQUIRE(retransmissionBuffer.Get(40002) == nullptr);
	}

	SECTION("fuzzer generated packets")
	{
		// The jump from 12645 to 33998 is 21353 numbers, more than the 2500 slots, and the
		// timestamps lie 1399390185 ticks apart, about 15548779 ms. That is still below half the
		// 32-bit range, so the second packet counts as newer.
		RtpMyRetransmissionBuffer retransmissionBuffer(2500, MaxRetransmissionDelayMs, ClockRate);

		REQUIRE_NOTHROW(retransmissionBuffer.Insert(12645, 828702743));
		// Far more than 2000 ms newer: the old entry ages out.
		REQUIRE_NOTHROW(retransmissionBuffer.Insert(33998, 0x84ce0000));
		// The same packet once more: it must neither throw nor take a second slot, which the
		// single expected entry below confirms.
		REQUIRE_NOTHROW(retransmissionBuffer.Insert(33998, 0x84ce0000));

		retransmissionBuffer.AssertBuffer({ { true, 33998, 0x84ce0000 } });
	}

	SECTION("maxItems 0 is refused")
	{
		// The constructor itself is expected to abort, so it runs inside the lambda given to
		// AbortText, and the message is searched in the text that comes back.
		REQUIRE_THAT(
		  AbortText([&]() { RtpMyRetransmissionBuffer retransmissionBuffer(0, MaxRetransmissionDelayMs, ClockRate); }),
		  ContainsSubstring("maxItems must be greater than 0"));
	}

	SECTION("clock rate 0 keeps the slot limit and no age limit")
	{
		// A host may declare a clock rate of 0: ages cannot be told then, so
		// only the slot count bounds the buffer (and nothing divides by 0).
		RtpMyRetransmissionBuffer retransmissionBuffer(4, MaxRetransmissionDelayMs, 0);

		REQUIRE(retransmissionBuffer.Insert(100, 0));
		// 0x40000000 ticks would be more than three hours at 90000 Hz, so with an age limit in
		// force the entry at timestamp 0 would be dropped here.
		REQUIRE(retransmissionBuffer.Insert(101, 0x40000000));
		REQUIRE(retransmissionBuffer.Insert(102, 0x70000000));
		// Older than everything stored, by far: stored in front.
		REQUIRE(retransmissionBuffer.Insert(99, 0));
		// Numbers 99 to 103 need five slots and there are four, so 99 leaves from the front.
		REQUIRE(retransmissionBuffer.Insert(103, 0x70000001));

		retransmissionBuffer.AssertBuffer({ { true, 100, 0 },
		                                    { true, 101, 0x40000000 },
		                                    { true, 102, 0x70000000 },
		                                    { true, 103, 0x70000001 } });

		// Capturing has to start before Dump() and stop before the text is checked, so that later
		// test output does not end up in it.
		helpers::OutputCapture capture(STDOUT_FILENO);

		retransmissionBuffer.Dump();

		const std::string dump = capture.Stop();

		REQUIRE_THAT(dump, ContainsSubstring("buffer [size:4, maxSize:4]"));
		REQUIRE_THAT(dump, ContainsSubstring("buffer window: 0ms"));
	}

	SECTION("slot count stays within half the sequence range")
	{
		// A wider buffer would hold sequence numbers more than 32767 apart,
		// whose wrap-around order is undefined: stored entries could no longer
		// be found. The slot count is capped instead.
		RtpMyRetransmissionBuffer retransmissionBuffer(65535, MaxRetransmissionDelayMs, ClockRate);

		REQUIRE(retransmissionBuffer.GetMaxItems() == RTC::RTP::RetransmissionBuffer::MaxItemsLimit);

		REQUIRE(retransmissionBuffer.Insert(0, 1000));
		REQUIRE(retransmissionBuffer.Insert(30000, 1000));
		// From 0 to 60000 would take 60001 slots, so 0 goes together with the holes behind it.
		// With wrap-around 60000 lies 30000 ahead of 30000 but 5536 behind 0, so 0 and 60000
		// cannot be ordered in one window. The equal timestamps keep age out of the picture.
		REQUIRE(retransmissionBuffer.Insert(60000, 1000));

		REQUIRE(retransmissionBuffer.GetSize() <= RTC::RTP::RetransmissionBuffer::MaxItemsLimit);
		REQUIRE(retransmissionBuffer.Get(0) == nullptr);
		REQUIRE(retransmissionBuffer.Get(30000) != nullptr);
		REQUIRE(retransmissionBuffer.Get(60000) != nullptr);
		retransmissionBuffer.AssertLookups();
	}
}
