#include "BuildOptions.hpp"
#include "RTC/SCTP/tx/StreamScheduler.hpp"
#include <catch2/catch_test_macros.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using RTC::SCTP::SendQueueInterface;
using RTC::SCTP::StreamScheduler;

namespace
{
	constexpr uint64_t NowMs{ 0 };
	constexpr uint64_t Mtu{ 1000 };

	using DataToSend = SendQueueInterface::DataToSend;

	struct Fragment
	{
		uint32_t mid;
		size_t size;
		bool beginning{ true };
		bool end{ true };
	};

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

		std::optional<DataToSend> Produce(uint64_t /*nowMs*/, uint64_t /*maxSize*/) override
		{
			REQUIRE(!this->fragments.empty());

			auto fragment = this->fragments.front();

			this->fragments.pop_front();

			return MakeData(this->streamId, fragment);
		}
		uint64_t GetBytesToSendInNextMessage() const override
		{
			REQUIRE(!this->sizes.empty());

			const auto size = this->sizes.front();

			this->sizes.pop_front();

			return size;
		}

	private:
		uint16_t streamId;
		std::deque<Fragment> fragments;
		mutable std::deque<uint64_t> sizes;
	};

	// A producer with an endless supply of whole messages of one size.
	class SteadyProducer : public StreamScheduler::StreamProducer
	{
	public:
		SteadyProducer(uint16_t streamId, size_t size) : streamId(streamId), size(size)
		{
		}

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

		SteadyProducer producer;
		std::unique_ptr<StreamScheduler::Stream> stream;
	};

	// The MIDs produced until nothing comes out (at most `limit`).
	std::vector<uint32_t> ProduceAll(StreamScheduler& scheduler, size_t limit = 100)
	{
		std::vector<uint32_t> mids;

		for (size_t i = 0; i < limit; ++i)
		{
			auto data = scheduler.Produce(NowMs, Mtu);

			if (!data)
			{
				break;
			}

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

			if (data)
			{
				++counts[data->data.GetStreamId()];
			}
		}

		return counts;
	}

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
	StreamScheduler scheduler(Mtu);

	SECTION("nothing active produces nothing")
	{
		REQUIRE(!scheduler.Produce(NowMs, Mtu));
		REQUIRE(scheduler.GetActiveStreamsForTesting().empty());
	}

	SECTION("stream properties; creating a stream asks its producer nothing")
	{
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
		ScriptedStream s1(scheduler, 1, 2, Messages(100, { 4, 4, 4 }), { 4, 4, 4, 4, 0 });
		ScriptedStream s2(scheduler, 2, 2, Messages(200, { 4, 4, 4 }), { 4, 4, 4, 0 });

		REQUIRE(ProduceAll(scheduler, 2) == std::vector<uint32_t>{ 100, 200 });
		s1.stream->MakeInactive();
		REQUIRE(ProduceAll(scheduler, 2) == std::vector<uint32_t>{ 201, 202 });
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

		for (int call{ 0 }; call < 3; ++call)
		{
			INFO("call " << call);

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

		SteadyStream s3(scheduler, 3, 1, 4);
		SteadyStream s4(scheduler, 4, 1, 4);

		REQUIRE(GetPacketCounts(scheduler, 15) == std::map<uint16_t, size_t>{ { 1, 5 }, { 3, 5 }, { 4, 5 } });

		s2.stream->MayMakeActive();

		REQUIRE(
		  GetPacketCounts(scheduler, 20) == std::map<uint16_t, size_t>{ { 1, 5 }, { 2, 5 }, { 3, 5 }, { 4, 5 } });
	}
}

SCENARIO("SCTP stream scheduler, weighted fair queuing", "[sctp][streamscheduler]")
{
	StreamScheduler scheduler(Mtu);

	scheduler.EnableMessageInterleaving(true);

	SECTION("equal priorities, different sizes")
	{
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

		const std::vector<Row> rows{
			{ { 4, 4, 4 }, { 4, 4, 4 }, { 4, 4, 4 }, { 300, 301, 200, 302, 100, 201, 202, 101, 102 } },
			{ { 50, 20, 70 }, { 50, 70, 20 }, { 20, 50, 70 }, { 300, 301, 200, 302, 100, 101, 201, 202, 102 } },
		};

		for (const auto& row : rows)
		{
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

			REQUIRE(
			  GetPacketCounts(wfq, 50) == std::map<uint16_t, size_t>{ { 1, 5 }, { 2, 10 }, { 3, 15 }, { 4, 20 } });
		}
		{
			StreamScheduler wfq(Mtu);

			wfq.EnableMessageInterleaving(true);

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

		auto first  = scheduler.Produce(NowMs, Mtu);
		auto second = scheduler.Produce(NowMs, Mtu);

		REQUIRE(first->data.GetStreamId() == 1);
		REQUIRE(second->data.GetStreamId() == 2);
	}
}
