#include "RTC/SCTP/rx/InterleavedReassemblyStreams.hpp"
#include "RTC/SCTP/rx/TraditionalReassemblyStreams.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/catch_test_macros.hpp>
#include <span>
#include <type_traits>
#include <vector>

using RTC::SCTP::AnyForwardTsnChunk;
using RTC::SCTP::InterleavedReassemblyStreams;
using RTC::SCTP::TraditionalReassemblyStreams;
using RTC::SCTP::UserData;
using UnwrappedTsn = RTC::SCTP::Types::UnwrappedTsn;

namespace
{
	constexpr uint16_t StreamId{ 1 };
	constexpr uint32_t Ppid{ 53 };

	// One fragment in terms both kinds understand: `n` is the SSN (DATA) or
	// the MID (I-DATA); `fsn` is used by I-DATA only (DATA orders by TSN).
	struct Fragment
	{
		uint32_t tsn;
		uint32_t n;
		uint32_t fsn;
		std::vector<uint8_t> payload;
		bool beginning;
		bool end;
	};

	struct Delivered
	{
		std::vector<uint32_t> tsns;
		std::vector<uint8_t> payload;
	};

	// Drives one kind of reassembly streams with fragments written once for
	// both kinds.
	template<typename Streams>
	class Harness
	{
	public:
		static constexpr bool Interleaved{ std::is_same_v<Streams, InterleavedReassemblyStreams> };

	public:
		Harness()
		  : streams(
		      [this](std::span<const UnwrappedTsn> tsns, RTC::SCTP::Message message)
		      {
			      Delivered delivered;

			      for (const auto tsn : tsns)
			      {
				      delivered.tsns.push_back(tsn.Wrap());
			      }

			      REQUIRE(message.GetStreamId() == StreamId);
			      REQUIRE(message.GetPayloadProtocolId() == Ppid);
			      delivered.payload.assign(message.GetPayload().begin(), message.GetPayload().end());
			      this->delivered.push_back(std::move(delivered));
		      })
		{
		}

	public:
		int32_t Add(const Fragment& fragment, bool unordered)
		{
			auto tsn = this->tsnUnwrapper.Unwrap(fragment.tsn);
			auto payload = fragment.payload;

			if constexpr (Interleaved)
			{
				return this->streams.AddData(
				  tsn,
				  UserData(
				    StreamId,
				    0,
				    fragment.n,
				    fragment.beginning ? 0 : fragment.fsn,
				    fragment.beginning ? Ppid : 0,
				    std::move(payload),
				    fragment.beginning,
				    fragment.end,
				    unordered));
			}
			else
			{
				return this->streams.AddData(
				  tsn,
				  UserData(
				    StreamId,
				    static_cast<uint16_t>(fragment.n),
				    0,
				    0,
				    Ppid,
				    std::move(payload),
				    fragment.beginning,
				    fragment.end,
				    unordered));
			}
		}
		std::vector<int32_t> AddAll(const std::vector<Fragment>& fragments, bool unordered)
		{
			std::vector<int32_t> changes;

			for (const auto& fragment : fragments)
			{
				changes.push_back(Add(fragment, unordered));
			}

			return changes;
		}
		// Skips stream 1 up to `n`. DATA: FORWARD-TSN lists ordered streams
		// only, unordered data goes by the new cumulative TSN.
		uint64_t ForwardTsn(uint32_t newCumulativeTsn, std::optional<uint32_t> n, bool unordered)
		{
			std::vector<AnyForwardTsnChunk::SkippedStream> skipped;

			if (n.has_value() && (Interleaved || !unordered))
			{
				if constexpr (Interleaved)
				{
					skipped.emplace_back(unordered, StreamId, n.value());
				}
				else
				{
					skipped.emplace_back(StreamId, static_cast<uint16_t>(n.value()));
				}
			}

			return this->streams.HandleForwardTsn(this->tsnUnwrapper.Unwrap(newCumulativeTsn), skipped);
		}

		// Resets the streams at the sender's last assigned TSN; returns the
		// bytes released.
		uint64_t Reset(std::span<const uint16_t> streamIds, uint32_t senderLastAssignedTsn)
		{
			return this->streams.ResetStreams(this->tsnUnwrapper.Unwrap(senderLastAssignedTsn), streamIds);
		}

	public:
		std::vector<Delivered> delivered;

	private:
		UnwrappedTsn::Unwrapper tsnUnwrapper;
		Streams streams;
	};

	// One message in four fragments at TSNs 1-4: {01}, {02 03 04}, {05 06}, {07}.
	const std::vector<Fragment> FourFragments{
		{ 1, 0, 0, { 1 }, true, false },
		{ 2, 0, 1, { 2, 3, 4 }, false, false },
		{ 3, 0, 2, { 5, 6 }, false, false },
		{ 4, 0, 3, { 7 }, false, true },
	};

	// Message 0 with its second fragment (TSN 2) missing, message 1 whole at
	// TSN 5, message 2 at TSNs 6 and 7.
	const std::vector<Fragment> ComplexOrdered{
		{ 1, 0, 0, { 1 }, true, false },  { 3, 0, 2, { 5, 6 }, false, false }, { 4, 0, 3, { 7 }, false, true },
		{ 5, 1, 0, { 8 }, true, true },   { 6, 2, 0, { 9, 10 }, true, false }, { 7, 2, 1, { 11 }, false, true },
	};
	const Fragment ComplexOrderedLate{ 2, 0, 1, { 2, 3, 4 }, false, false };

	const std::vector<Fragment> ThreeQueued{
		{ 1, 0, 0, { 1 }, true, false },
		{ 2, 0, 1, { 2, 3, 4 }, false, false },
		{ 3, 0, 2, { 5, 6 }, false, false },
	};
} // namespace

TEMPLATE_TEST_CASE(
  "SCTP reassembly streams", "[sctp][reassemblystreams]", TraditionalReassemblyStreams, InterleavedReassemblyStreams)
{
	Harness<TestType> harness;

	SECTION("a message in four fragments, unordered and ordered")
	{
		for (const bool unordered : { true, false })
		{
			Harness<TestType> h;

			REQUIRE(h.AddAll(FourFragments, unordered) == std::vector<int32_t>{ 1, 3, 2, -6 });
			REQUIRE(h.delivered.size() == 1);
			REQUIRE(h.delivered[0].tsns == std::vector<uint32_t>{ 1, 2, 3, 4 });
			REQUIRE(h.delivered[0].payload == std::vector<uint8_t>{ 1, 2, 3, 4, 5, 6, 7 });
		}
	}

	SECTION("ordered messages wait for a missing fragment, then come out in order")
	{
		REQUIRE(harness.AddAll(ComplexOrdered, false) == std::vector<int32_t>{ 1, 2, 1, 1, 2, 1 });
		REQUIRE(harness.delivered.empty());
		REQUIRE(harness.Add(ComplexOrderedLate, false) == -8);
		REQUIRE(harness.delivered.size() == 3);
		REQUIRE(harness.delivered[0].payload == std::vector<uint8_t>{ 1, 2, 3, 4, 5, 6, 7 });
		REQUIRE(harness.delivered[1].payload == std::vector<uint8_t>{ 8 });
		REQUIRE(harness.delivered[2].tsns == std::vector<uint32_t>{ 6, 7 });
	}

	SECTION("a duplicate fragment changes nothing")
	{
		REQUIRE(harness.AddAll(ThreeQueued, false) == std::vector<int32_t>{ 1, 3, 2 });
		REQUIRE(harness.Add(ThreeQueued[1], false) == 0);
		REQUIRE(harness.Add(ThreeQueued[1], true) == 3);
		REQUIRE(harness.Add(ThreeQueued[1], true) == 0);
	}

	SECTION("forward TSN drops queued unordered and ordered fragments")
	{
		for (const bool unordered : { true, false })
		{
			Harness<TestType> h;

			h.AddAll(ThreeQueued, unordered);
			REQUIRE(h.ForwardTsn(3, 0, unordered) == 6);
			REQUIRE(h.delivered.empty());
		}
	}

	SECTION("forward TSN past every queued ordered message releases all its bytes")
	{
		harness.AddAll(ComplexOrdered, false);
		REQUIRE(harness.ForwardTsn(8, 2, false) == 8);
		REQUIRE(harness.delivered.empty());
	}

	SECTION("forward TSN over the incomplete message delivers the ones waiting behind it")
	{
		harness.AddAll(ComplexOrdered, false);
		REQUIRE(harness.ForwardTsn(4, 0, false) == 8);
		REQUIRE(harness.delivered.size() == 2);
		REQUIRE(harness.delivered[0].payload == std::vector<uint8_t>{ 8 });
		REQUIRE(harness.delivered[1].payload == std::vector<uint8_t>{ 9, 10, 11 });
	}

	SECTION("forward TSN on an empty stream moves the next expected number")
	{
		REQUIRE(harness.ForwardTsn(1, 0, false) == 0);
		REQUIRE(harness.Add({ 2, 1, 0, { 2, 3, 4 }, true, true }, false) == 0);
		REQUIRE(harness.delivered.size() == 1);
	}

	SECTION("whole unordered messages are delivered at once in arrival order")
	{
		const std::vector<Fragment> messages{
			{ 1, 0, 0, { 1 }, true, true },
			{ 3, 1, 0, { 2 }, true, true },
			{ 2, 2, 0, { 3 }, true, true },
			{ 4, 3, 0, { 4 }, true, true },
		};

		REQUIRE(harness.AddAll(messages, true) == std::vector<int32_t>{ 0, 0, 0, 0 });
		REQUIRE(harness.delivered.size() == 4);
		REQUIRE(harness.delivered[1].tsns == std::vector<uint32_t>{ 3 });
		REQUIRE(harness.delivered[2].tsns == std::vector<uint32_t>{ 2 });
	}

	SECTION("whole ordered messages: next one at once, a later one waits for the gap")
	{
		REQUIRE(harness.Add({ 1, 0, 0, { 1 }, true, true }, false) == 0);
		REQUIRE(harness.Add({ 3, 2, 0, { 3 }, true, true }, false) == 1);
		REQUIRE(harness.delivered.size() == 1);
		REQUIRE(harness.Add({ 2, 1, 0, { 2 }, true, true }, false) == -1);
		REQUIRE(harness.delivered.size() == 3);
		REQUIRE(harness.delivered[1].payload == std::vector<uint8_t>{ 2 });
		REQUIRE(harness.delivered[2].payload == std::vector<uint8_t>{ 3 });
	}

	SECTION("a stream reset restarts the numbering at 0")
	{
		REQUIRE(harness.Add({ 1, 0, 0, { 1 }, true, true }, false) == 0);
		REQUIRE(harness.Add({ 2, 1, 0, { 2 }, true, true }, false) == 0);

		const uint16_t ids[]{ StreamId };

		REQUIRE(harness.Reset(ids, 2) == 0);
		REQUIRE(harness.Add({ 3, 0, 0, { 3 }, true, true }, false) == 0);
		REQUIRE(harness.delivered.size() == 3);

		// An empty list resets every stream.
		REQUIRE(harness.Reset({}, 3) == 0);
		REQUIRE(harness.Add({ 4, 0, 0, { 4 }, true, true }, false) == 0);
		REQUIRE(harness.delivered.size() == 4);
	}
}

// A (I-)FORWARD-TSN can skip a message while its cumulative TSN stays below
// fragments of that message already sent, which then arrive after the skip.
// With I-DATA the fragments of messages on different streams share the TSN
// space: data of another stream, not yet acknowledged, sits between them.
// With DATA a message's fragments take consecutive TSNs, but the cumulative
// TSN moves over abandoned chunks only: a later fragment the peer
// acknowledged in a gap block stops it, and those after that one can still
// be on the wire. DATA names no unordered message in a FORWARD-TSN: the
// fragments that go on from its new cumulative TSN without a beginning are
// the skipped message's.
TEMPLATE_TEST_CASE(
  "SCTP reassembly streams: late fragments of a skipped message",
  "[sctp][reassemblystreams]",
  TraditionalReassemblyStreams,
  InterleavedReassemblyStreams)
{
	const bool unordered = GENERATE(false, true);
	const bool endFirst  = GENERATE(false, true);

	CAPTURE(unordered, endFirst);

	Harness<TestType> harness;
	const uint16_t ids[]{ StreamId };
	// Queued bytes, as the streams report their changes.
	int64_t queued{ 0 };

	// Message 0 whole at TSN 1; message 1 begins at TSN 2 (lost) and goes on
	// at TSNs 4 and 5. TSN 3 carries another stream's data (I-DATA) or the
	// message's second fragment, acknowledged before the skip (DATA).
	queued += harness.Add({ 1, 0, 0, { 1 }, true, true }, unordered);

	if constexpr (!Harness<TestType>::Interleaved)
	{
		queued += harness.Add({ 3, 1, 0, { 0xa0 }, false, false }, unordered);
		REQUIRE(queued == 1);
	}

	// The skip drops what is kept of message 1.
	queued -= static_cast<int64_t>(harness.ForwardTsn(2, 1, unordered));
	REQUIRE(queued == 0);

	// The rest of message 1 comes after the skip, in either order: nothing of
	// it is kept.
	const Fragment middle{ 4, 1, 1, { 0xa1, 0xa2 }, false, false };
	const Fragment end{ 5, 1, 2, { 0xa3 }, false, true };

	queued += harness.Add(endFirst ? end : middle, unordered);
	queued += harness.Add(endFirst ? middle : end, unordered);
	REQUIRE(queued == 0);
	REQUIRE(harness.delivered.size() == 1);

	// After a reset SSNs or MIDs start at 0 again: the new message 1 is made
	// of its own fragments only.
	REQUIRE(harness.Reset(ids, 5) == 0);
	REQUIRE(harness.Add({ 6, 0, 0, { 2 }, true, true }, unordered) == 0);
	REQUIRE(harness.Add({ 7, 1, 0, { 3 }, true, false }, unordered) == 1);
	REQUIRE(harness.delivered.size() == 2);
	REQUIRE(harness.Add({ 8, 1, 1, { 4 }, false, true }, unordered) == -1);
	REQUIRE(harness.delivered.size() == 3);
	REQUIRE(harness.delivered[2].tsns == std::vector<uint32_t>{ 7, 8 });
	REQUIRE(harness.delivered[2].payload == std::vector<uint8_t>{ 3, 4 });
}

// Once a reset is performed every TSN up to the sender's last assigned one
// has been received or skipped: a fragment at or below it can never complete,
// and kept, it would join a message of the restarted numbering.
TEMPLATE_TEST_CASE(
  "SCTP reassembly streams: a reset drops what the stream holds from before the reset point",
  "[sctp][reassemblystreams]",
  TraditionalReassemblyStreams,
  InterleavedReassemblyStreams)
{
	const bool unordered  = GENERATE(false, true);
	const bool allStreams = GENERATE(false, true);

	CAPTURE(unordered, allStreams);

	Harness<TestType> harness;
	const uint16_t ids[]{ StreamId };

	// The beginning of message 0, whose rest was abandoned.
	REQUIRE(harness.Add({ 1, 0, 0, { 1, 2 }, true, false }, unordered) == 2);
	REQUIRE(harness.Reset(allStreams ? std::span<const uint16_t>{} : ids, 3) == 2);

	// Message 0 of the new numbering.
	REQUIRE(harness.Add({ 4, 0, 0, { 4 }, true, false }, unordered) == 1);
	REQUIRE(harness.Add({ 5, 0, 1, { 5 }, false, true }, unordered) == -1);
	REQUIRE(harness.delivered.size() == 1);
	REQUIRE(harness.delivered[0].tsns == std::vector<uint32_t>{ 4, 5 });
	REQUIRE(harness.delivered[0].payload == std::vector<uint8_t>{ 4, 5 });
}
