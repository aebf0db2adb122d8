/*
 * Checks the order in which StreamScheduler hands out message fragments, first in round robin and
 * then with message interleaving enabled, where size and priority decide. Fake producers feed the
 * scheduler: a scripted one replays a fixed list of fragments and size answers, and a steady one
 * never runs dry. A helper struct ties each producer to its scheduler stream and makes it active,
 * after which the tests call Produce and compare the message ids or per-stream packet counts that
 * come out. The last scenario is table-driven and mixes ordinary calls with calls restricted to
 * streams finishing before a reset.
 */
#include "BuildOptions.hpp"
#include "RTC/SCTP/tx/StreamScheduler.hpp"
#include <catch2/catch_test_macros.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

using RTC::SCTP::SendQueueInterface;
using RTC::SCTP::StreamScheduler;

namespace
{
	// Time plays no part in these tests: every Produce call gets this same value, and the fake
	// producers ignore it.
	constexpr uint64_t NowMs{ 0 };
	constexpr uint64_t Mtu{ 1000 };

	using DataToSend = SendQueueInterface::DataToSend;

	// With both flags left at true, a pair such as { 100, 4 } is a whole 4-byte message. A split
	// message needs beginning set only on its first fragment and end only on its last.
	struct Fragment
	{
		uint32_t mid;
		size_t size;
		bool beginning{ true };
		bool end{ true };
	};

	// Only the stream id and the message id are read back by the tests. The payload is zero-filled
	// and matters only for its length.
	DataToSend MakeData(uint16_t streamId, const Fragment& fragment)
	{
		return DataToSend(
		  0,
		  RTC::SCTP::UserData(
		    streamId,
		    0,
		    fragment.mid,
		    0,
		    42,
		    std::vector<uint8_t>(fragment.size),
		    fragment.beginning,
		    fragment.end,
		    true));
	}

	// Gives exactly the scripted fragments and size answers, in order; asking
	// for more than was scripted fails the check.
	class ScriptedProducer : public StreamScheduler::StreamProducer
	{
	public:
		ScriptedProducer(uint16_t streamId, std::vector<Fragment> fragments, std::vector<uint64_t> sizes)
		  : streamId(streamId), fragments(fragments.begin(), fragments.end()), sizes(sizes.begin(), sizes.end())
		{
		}

		// The size limit is ignored, so a fragment comes out whole at its scripted size and
		// scripts must keep fragments within the MTU themselves.
		std::optional<DataToSend> Produce(uint64_t /*nowMs*/, uint64_t /*maxSize*/) override
		{
			// A failed REQUIRE throws, so an unexpected request ends the test case at once instead
			// of popping from an empty deque.
			REQUIRE(!this->fragments.empty());

			auto fragment = this->fragments.front();

			this->fragments.pop_front();

			return MakeData(this->streamId, fragment);
		}
		// Each call uses up one answer, so the script also pins how often the scheduler asks: once
		// on becoming active and once after each fragment. Three messages of 4 bytes therefore
		// need 4, 4, 4, 0, where the 0 says that nothing is left.
		uint64_t GetBytesToSendInNextMessage() const override
		{
			REQUIRE(!this->sizes.empty());

			const auto size = this->sizes.front();

			this->sizes.pop_front();

			return size;
		}
		bool IsFinishingBeforeReset() const override
		{
			return this->finishing;
		}

	public:
		// Whether the stream says it finishes a started message before its
		// reset.
		bool finishing{ false };

	private:
		uint16_t streamId;
		std::deque<Fragment> fragments;
		// Mutable because the overridden getter is const but still has to consume its answers.
		mutable std::deque<uint64_t> sizes;
	};

	// A producer with an endless supply of whole messages of one size.
	class SteadyProducer : public StreamScheduler::StreamProducer
	{
	public:
		SteadyProducer(uint16_t streamId, size_t size) : streamId(streamId), size(size)
		{
		}

		// Never returns an empty result, so tests using this producer must bound the number of
		// calls, as GetPacketCounts does.
		std::optional<DataToSend> Produce(uint64_t /*nowMs*/, uint64_t /*maxSize*/) override
		{
			return MakeData(this->streamId, { this->nextMid++, this->size });
		}
		uint64_t GetBytesToSendInNextMessage() const override
		{
			return this->size;
		}

	private:
		uint16_t streamId;
		size_t size;
		uint32_t nextMid{ 0 };
	};

	// Needs as its script one size answer for the activation in the constructor, besides those
	// asked for after each fragment.
	struct ScriptedStream
	{
		ScriptedStream(
		  StreamScheduler& scheduler,
		  uint16_t streamId,
		  uint16_t priority,
		  std::vector<Fragment> fragments,
		  std::vector<uint64_t> sizes)
		  : producer(streamId, std::move(fragments), std::move(sizes)),
		    stream(scheduler.CreateStream(producer, streamId, priority))
		{
			this->stream->MayMakeActive();
		}

		// Must stay declared before the stream: members are built in this order, and the stream is
		// created from the producer. Destruction runs in reverse, so the stream goes first.
		ScriptedProducer producer;
		std::unique_ptr<StreamScheduler::Stream> stream;
	};

	struct SteadyStream
	{
		SteadyStream(StreamScheduler& scheduler, uint16_t streamId, uint16_t priority, size_t size)
		  : producer(streamId, size), stream(scheduler.CreateStream(producer, streamId, priority))
		{
			this->stream->MayMakeActive();
		}

		// Declared before the stream for the same reason as in ScriptedStream.
		SteadyProducer producer;
		std::unique_ptr<StreamScheduler::Stream> stream;
	};

	// The MIDs produced until nothing comes out (at most `limit`).
	std::vector<uint32_t> ProduceAll(StreamScheduler& scheduler, size_t limit = 100)
	{
		std::vector<uint32_t> mids;

		// The limit keeps an endless supply from looping forever, and a small one stops midway:
		// with 2, the remaining messages stay queued for later calls.
		for (size_t i = 0; i < limit; ++i)
		{
			auto data = scheduler.Produce(NowMs, Mtu);

			if (!data)
			{
				break;
			}

			// Tests number messages from 100, 200 and 300 on streams 1, 2 and 3, so the message id
			// alone also tells which stream was chosen.
			mids.push_back(data->data.GetMessageId());
		}

		return mids;
	}

	std::map<uint16_t, size_t> GetPacketCounts(StreamScheduler& scheduler, size_t calls)
	{
		std::map<uint16_t, size_t> counts;

		for (size_t i = 0; i < calls; ++i)
		{
			auto data = scheduler.Produce(NowMs, Mtu);

			// A stream that sent nothing gets no entry, so comparing the whole map also proves
			// that no other stream produced.
			if (data)
			{
				++counts[data->data.GetStreamId()];
			}
		}

		return counts;
	}

	// The size answers a producer gives for these fragments: before each
	// fragment what is left of its message, then 0.
	std::vector<uint64_t> Remaining(const std::vector<Fragment>& fragments)
	{
		std::vector<uint64_t> answers;

		for (size_t i = 0; i < fragments.size(); ++i)
		{
			uint64_t left{ 0 };

			// Sums from the current fragment to the end of its own message. A message split into
			// 4, 4 and 4 bytes gives 12, 8, 4, while three whole messages of 4 bytes give 4, 4, 4.
			for (size_t j = i; j < fragments.size(); ++j)
			{
				left += fragments[j].size;

				if (fragments[j].end)
				{
					break;
				}
			}

			answers.push_back(left);
		}

		answers.push_back(0);

		return answers;
	}

	// Builds whole messages with consecutive ids: Messages(100, { 4, 4 }) gives ids 100 and 101.
	std::vector<Fragment> Messages(uint32_t firstMid, std::vector<size_t> sizes)
	{
		std::vector<Fragment> fragments;

		for (auto size : sizes)
		{
			fragments.push_back({ firstMid++, size });
		}

		return fragments;
	}
} // namespace

SCENARIO("SCTP stream scheduler, round robin", "[sctp][streamscheduler]")
{
	// Catch2 runs the scenario again from the top for each section, so every section starts with a
	// fresh scheduler. Interleaving stays off here, which gives round robin.
	StreamScheduler scheduler(Mtu);

	SECTION("nothing active produces nothing")
	{
		REQUIRE(!scheduler.Produce(NowMs, Mtu));
		REQUIRE(scheduler.GetActiveStreamsForTesting().empty());
	}

	SECTION("stream properties; creating a stream asks its producer nothing")
	{
		// With an empty script, any question to the producer would fail its check, which is how
		// this section proves that creation asks nothing.
		ScriptedProducer producer(1, {}, {});
		auto stream = scheduler.CreateStream(producer, 1, 2);

		REQUIRE(stream->GetStreamId() == 1);
		REQUIRE(stream->GetPriority() == 2);
		stream->SetPriority(0);
		REQUIRE(stream->GetPriority() == 0);
		REQUIRE(scheduler.GetActiveStreamsForTesting().empty());
	}

	SECTION("two streams alternate, the lower id first on equal finish times")
	{
		ScriptedStream s1(scheduler, 1, 2, Messages(100, { 4, 4, 4 }), { 4, 4, 4, 0 });
		ScriptedStream s2(scheduler, 2, 2, Messages(200, { 4, 4, 4 }), { 4, 4, 4, 0 });

		REQUIRE(ProduceAll(scheduler) == std::vector<uint32_t>{ 100, 200, 101, 201, 102, 202 });
	}

	SECTION("a stream keeps its turn until the end of its message")
	{
		// Message 101 is split in three. Once its first fragment is out, the other two follow
		// directly, and only then does stream 2 get to send 201.
		ScriptedStream s1(
		  scheduler,
		  1,
		  2,
		  { { 100, 4 }, { 101, 4, true, false }, { 101, 4, false, false }, { 101, 4, false, true }, { 102, 4 } },
		  { 4, 4, 4, 4, 4, 0 });
		ScriptedStream s2(scheduler, 2, 2, Messages(200, { 4, 4, 4 }), { 4, 4, 4, 0 });

		REQUIRE(ProduceAll(scheduler) == std::vector<uint32_t>{ 100, 200, 101, 101, 101, 201, 102, 202 });
	}

	SECTION("paused streams keep their messages and resume where they were")
	{
		// One more size answer than stream 2 has for the same messages, because becoming active
		// again after the pause asks once more.
		ScriptedStream s1(scheduler, 1, 2, Messages(100, { 4, 4, 4 }), { 4, 4, 4, 4, 0 });
		ScriptedStream s2(scheduler, 2, 2, Messages(200, { 4, 4, 4 }), { 4, 4, 4, 0 });

		REQUIRE(ProduceAll(scheduler, 2) == std::vector<uint32_t>{ 100, 200 });
		s1.stream->MakeInactive();
		REQUIRE(ProduceAll(scheduler, 2) == std::vector<uint32_t>{ 201, 202 });
		// Stream 2 has run dry and stream 1 is paused with two messages left, so nothing may come
		// out.
		REQUIRE(!scheduler.Produce(NowMs, Mtu));
		s1.stream->MayMakeActive();
		REQUIRE(ProduceAll(scheduler) == std::vector<uint32_t>{ 101, 102 });
	}

	// Every fragment sent asks the scheduler for a stream, which then walks
	// the active streams: a walk per packet, so an optimised build must run
	// none, while a build with the walks checks the decision that found data
	// and the one that found none alike.
	SECTION("every scheduling decision walks the active streams where walks are built; none runs where not")
	{
		ScriptedStream s1(scheduler, 1, 2, Messages(100, { 4, 4 }), { 4, 4, 0 });

		// Two messages and three calls: calls 0 and 1 find data, call 2 finds none.
		for (int call{ 0 }; call < 3; ++call)
		{
			INFO("call " << call);

			// Read before each call, so the increase is shown for every single decision and not
			// just for the total.
			const uint64_t walks = scheduler.GetConsistencyWalksForTesting();

			REQUIRE(scheduler.Produce(NowMs, Mtu).has_value() == (call < 2));

			if constexpr (BuildOptions::ConsistencyChecks)
			{
				REQUIRE(scheduler.GetConsistencyWalksForTesting() > walks);
			}
			else
			{
				// Built without the walks: none ran at all.
				REQUIRE(scheduler.GetConsistencyWalksForTesting() == 0u);
			}
		}
	}

	SECTION("streams added or resumed join at the present virtual time")
	{
		SteadyStream s1(scheduler, 1, 1, 4);
		SteadyStream s2(scheduler, 2, 1, 4);

		REQUIRE(GetPacketCounts(scheduler, 10) == std::map<uint16_t, size_t>{ { 1, 5 }, { 2, 5 } });

		s2.stream->MakeInactive();

		// Stream 1 has already sent 5 packets. If the new streams started from zero, they would
		// catch up first and the next 15 packets would not split 5, 5, 5.
		SteadyStream s3(scheduler, 3, 1, 4);
		SteadyStream s4(scheduler, 4, 1, 4);

		REQUIRE(GetPacketCounts(scheduler, 15) == std::map<uint16_t, size_t>{ { 1, 5 }, { 3, 5 }, { 4, 5 } });

		// Stream 2 missed a whole round of 5 while paused and must not be paid back for it: the
		// next 20 packets split evenly over four streams.
		s2.stream->MayMakeActive();

		REQUIRE(
		  GetPacketCounts(scheduler, 20) == std::map<uint16_t, size_t>{ { 1, 5 }, { 2, 5 }, { 3, 5 }, { 4, 5 } });
	}
}

SCENARIO("SCTP stream scheduler, weighted fair queuing", "[sctp][streamscheduler]")
{
	StreamScheduler scheduler(Mtu);

	// This switches the scheduler from round robin to weighted fair queuing, so it comes before
	// any stream is created.
	scheduler.EnableMessageInterleaving(true);

	SECTION("equal priorities, different sizes")
	{
		// At equal priority the order follows the running byte totals: 30, 60, 90 for stream 1
		// against 70, 140, 210 for stream 2. Merged, that is 30, 60, 70, 90, 140, 210, hence 100,
		// 101, 200, 102, 201, 202.
		ScriptedStream s1(scheduler, 1, 2, Messages(100, { 30, 30, 30 }), { 30, 30, 30, 0 });
		ScriptedStream s2(scheduler, 2, 2, Messages(200, { 70, 70, 70 }), { 70, 70, 70, 0 });

		REQUIRE(ProduceAll(scheduler) == std::vector<uint32_t>{ 100, 101, 200, 102, 201, 202 });
	}

	SECTION("different priorities, same and different sizes")
	{
		struct Row
		{
			std::vector<size_t> sizes1, sizes2, sizes3;
			std::vector<uint32_t> expected;
		};

		// Finish times grow by size divided by priority. In the first row, 4 bytes cost 0.032 at
		// priority 125, 0.020 at 200 and 0.008 at 500. Stream 3 thus finishes at 0.008, 0.016 and
		// 0.024, stream 2 at 0.020, 0.040 and 0.060, and stream 1 at 0.032, 0.064 and 0.096;
		// sorting these gives the expected ids.
		const std::vector<Row> rows{
			{ { 4, 4, 4 }, { 4, 4, 4 }, { 4, 4, 4 }, { 300, 301, 200, 302, 100, 201, 202, 101, 102 } },
			{ { 50, 20, 70 }, { 50, 70, 20 }, { 20, 50, 70 }, { 300, 301, 200, 302, 100, 101, 201, 202, 102 } },
		};

		for (const auto& row : rows)
		{
			// A scheduler per row, so that no virtual time carries over from the row before.
			StreamScheduler wfq(Mtu);

			wfq.EnableMessageInterleaving(true);

			auto answers = [](const std::vector<size_t>& sizes)
			{
				std::vector<uint64_t> out(sizes.begin(), sizes.end());

				out.push_back(0);

				return out;
			};

			ScriptedStream s1(wfq, 1, 125, Messages(100, row.sizes1), answers(row.sizes1));
			ScriptedStream s2(wfq, 2, 200, Messages(200, row.sizes2), answers(row.sizes2));
			ScriptedStream s3(wfq, 3, 500, Messages(300, row.sizes3), answers(row.sizes3));

			REQUIRE(ProduceAll(wfq) == row.expected);
		}
	}

	SECTION("bytes are shared in proportion to priority")
	{
		{
			StreamScheduler wfq(Mtu);

			wfq.EnableMessageInterleaving(true);

			// Equal sizes, so packets follow priority: 100 to 200 splits 15 packets into 5 and 10.
			SteadyStream s1(wfq, 1, 100, 4);
			SteadyStream s2(wfq, 2, 200, 4);

			REQUIRE(GetPacketCounts(wfq, 15) == std::map<uint16_t, size_t>{ { 1, 5 }, { 2, 10 } });
		}
		{
			StreamScheduler wfq(Mtu);

			wfq.EnableMessageInterleaving(true);

			SteadyStream s1(wfq, 1, 100, 4);
			SteadyStream s2(wfq, 2, 200, 4);
			SteadyStream s3(wfq, 3, 300, 4);
			SteadyStream s4(wfq, 4, 400, 4);

			// Priorities of 1 to 2 to 3 to 4 make ten shares, so 50 packets give 5 per share.
			REQUIRE(
			  GetPacketCounts(wfq, 50) == std::map<uint16_t, size_t>{ { 1, 5 }, { 2, 10 }, { 3, 15 }, { 4, 20 } });
		}
		{
			StreamScheduler wfq(Mtu);

			wfq.EnableMessageInterleaving(true);

			// Size counts as well as priority: a packet costs 8 / 100 = 0.08 on stream 1 and 4 /
			// 400 = 0.01 on stream 2. Stream 2 sends eight packets for each one of stream 1, so 90
			// packets split into 10 and 80.
			SteadyStream s1(wfq, 1, 100, 8);
			SteadyStream s2(wfq, 2, 400, 4);

			REQUIRE(GetPacketCounts(wfq, 90) == std::map<uint16_t, size_t>{ { 1, 10 }, { 2, 80 } });
		}
	}

	SECTION("the first scheduling decision of a large message costs at most one full fragment")
	{
		// A 100 kB message on stream 1 competes with 968-byte messages on
		// stream 2 at equal priority: capped, both start at the same finish
		// time and the lower id goes first; uncapped, stream 2 would send
		// many messages first.
		ScriptedStream s1(scheduler, 1, 1, { { 100, 968, true, false } }, { 100000, 100000 - 968 });
		ScriptedStream s2(scheduler, 2, 1, Messages(200, { 968, 968 }), { 968, 968, 0 });

		// Just two calls, because stream 1 has a single fragment scripted and would fail its check
		// if chosen again.
		auto first  = scheduler.Produce(NowMs, Mtu);
		auto second = scheduler.Produce(NowMs, Mtu);

		REQUIRE(first->data.GetStreamId() == 1);
		REQUIRE(second->data.GetStreamId() == 2);
	}
}

SCENARIO("SCTP stream scheduler, producing only from streams finishing before their reset", "[sctp][streamscheduler]")
{
	// While new data is held for a stream reset, only a stream finishing a
	// started message before its reset may produce; the others keep their
	// place and virtual time, and go on in their order afterwards.
	struct Call
	{
		bool onlyFinishing;
		// Empty when the call must produce nothing.
		std::optional<uint32_t> mid;
	};

	struct Row
	{
		const char* what;
		bool interleaving;
		std::vector<Fragment> fragments1, fragments2, fragments3;
		// Ids of the streams whose producers report that they finish before their reset.
		std::set<uint16_t> finishing;
		std::vector<Call> calls;
		// What unfiltered calls produce afterwards.
		std::vector<uint32_t> rest;
	};

	// Short names that keep the call tables readable: F restricts a call to finishing streams, U
	// leaves it unfiltered.
	constexpr bool F{ true };
	constexpr bool U{ false };

	// In the last row, finish times follow the byte totals, as priorities are equal. After 100
	// goes out at 30, the filtered call takes 300 at 100, past 101 at 60 and 200 at 70. A second
	// filtered call finds nothing, as stream 3 is empty. The unfiltered rest then runs 101, 200,
	// 102, 201, 202, as if 300 had never been there.
	const std::vector<Row> rows{
		{ "round robin: the finishing stream goes past the others, which keep their order",
		  false,
		  Messages(100, { 4, 4 }),
		  Messages(200, { 4, 4 }),
		  Messages(300, { 4, 4 }),
		  { 3 },
		  { { U, 100 }, { F, 300 }, { U, 200 } },
		  { 101, 201, 301 } },
		{ "round robin: with no stream finishing nothing goes and nothing moves",
		  false,
		  Messages(100, { 4, 4 }),
		  Messages(200, { 4, 4 }),
		  Messages(300, { 4, 4 }),
		  {},
		  { { F, std::nullopt }, { F, std::nullopt } },
		  { 100, 200, 300, 101, 201, 301 } },
		{ "round robin: a started message of a stream not finishing holds everything",
		  false,
		  { { 101, 4, true, false }, { 101, 4, false, true } },
		  Messages(200, { 4 }),
		  Messages(300, { 4 }),
		  { 2 },
		  { { U, 101 }, { F, std::nullopt }, { U, 101 }, { F, 200 }, { F, std::nullopt } },
		  { 300 } },
		{ "round robin: a started message of a finishing stream goes on to its end before another finishing one",
		  false,
		  Messages(100, { 4, 4 }),
		  { { 200, 4, true, false }, { 200, 4, false, false }, { 200, 4, false, true } },
		  Messages(300, { 4 }),
		  { 2, 3 },
		  { { U, 100 }, { U, 200 }, { F, 200 }, { F, 200 }, { F, 300 }, { F, std::nullopt } },
		  { 101 } },
		{ "interleaving: a started message of a stream not finishing holds nothing",
		  true,
		  { { 100, 4, true, false }, { 100, 4, false, true } },
		  Messages(200, { 12 }),
		  Messages(300, { 12 }),
		  { 2 },
		  { { U, 100 }, { F, 200 }, { F, std::nullopt } },
		  { 100, 300 } },
		{ "interleaving: the finishing stream goes past earlier finish times, which stay",
		  true,
		  Messages(100, { 30, 30, 30 }),
		  Messages(200, { 70, 70, 70 }),
		  Messages(300, { 100 }),
		  { 3 },
		  { { U, 100 }, { F, 300 }, { F, std::nullopt } },
		  { 101, 200, 102, 201, 202 } },
	};

	for (const auto& row : rows)
	{
		INFO(row.what);

		StreamScheduler scheduler(Mtu);

		scheduler.EnableMessageInterleaving(row.interleaving);

		// All three streams share one priority, so only turns, sizes and the finishing flags
		// decide the order.
		ScriptedStream s1(scheduler, 1, 2, row.fragments1, Remaining(row.fragments1));
		ScriptedStream s2(scheduler, 2, 2, row.fragments2, Remaining(row.fragments2));
		ScriptedStream s3(scheduler, 3, 2, row.fragments3, Remaining(row.fragments3));

		// Set after the streams are active but before the first Produce call; the flags then stay
		// fixed for the whole row.
		s1.producer.finishing = row.finishing.contains(1);
		s2.producer.finishing = row.finishing.contains(2);
		s3.producer.finishing = row.finishing.contains(3);

		for (size_t i = 0; i < row.calls.size(); ++i)
		{
			const auto& call = row.calls[i];

			INFO("call " << i << (call.onlyFinishing ? " (finishing only)" : ""));

			const auto data = scheduler.Produce(NowMs, Mtu, call.onlyFinishing);

			// Every row is checked, also after one fails.
			CHECK(data.has_value() == call.mid.has_value());

			// Message ids are compared only when both sides have one; a mismatch in presence was
			// already reported by the check above.
			if (data && call.mid)
			{
				CHECK(data->data.GetMessageId() == call.mid.value());
			}
		}

		// Draining what is left shows that the filtered calls neither lost nor reordered messages
		// of the streams they passed over.
		CHECK(ProduceAll(scheduler) == row.rest);
	}
}
