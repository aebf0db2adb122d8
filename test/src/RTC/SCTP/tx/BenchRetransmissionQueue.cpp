// Time of the sender's bursts, per packet: what the transmission control
// block asks of the retransmission queue for each packet it builds (a due
// FORWARD-TSN, then the chunks that fit), with much data outstanding.
// Meant for an optimised build without sanitizers:
//   build-rel/solvarien-worker-test "[sctp-burst-bench]"
// SV_BENCH_ROUNDS (default 20) rounds; SV_BENCH_CHUNKS (default 2000) chunks
// outstanding. Each line gives ns per packet, min / median / max over the
// rounds, for:
// - "retransmit": every chunk outstanding marked lost by T3-rtx, then sent
//   again, packet by packet;
// - "new data": the same number of chunks taken from the send queue;
// - "retransmit, expired": as the first, the chunks' lifetime ended before
//   they go again (each is abandoned with its message instead).

#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/SCTP/IdleBackoffTimerListener.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using RTC::SCTP::RetransmissionQueue;
using RTC::SCTP::UserData;
using DataToSend = RTC::SCTP::SendQueueInterface::DataToSend;

namespace
{
	constexpr uint32_t InitialTsn{ 10u };
	// Large enough that the windows never limit a burst.
	constexpr uint32_t Arwnd{ 0x7FFFFFFFu };
	constexpr uint64_t PacketSpace{ 1188u };
	constexpr size_t PayloadLength{ 1100u };

	size_t EnvSize(const char* name, size_t fallback)
	{
		const char* value = std::getenv(name);

		return value && *value ? static_cast<size_t>(std::strtoull(value, nullptr, 10)) : fallback;
	}

	// Hands out whole single-chunk messages, each with the same lifetime,
	// and discards nothing (every message is sent whole).
	class BenchSendQueue : public RTC::SCTP::SendQueueInterface
	{
	public:
		void EnableMessageInterleaving(bool /*enabled*/) override
		{
		}
		std::optional<DataToSend> Produce(uint64_t /*nowMs*/, uint64_t maxSize) override
		{
			if (this->left == 0u || maxSize < PayloadLength)
			{
				return std::nullopt;
			}

			--this->left;

			const auto id = this->nextMessageId++;
			DataToSend data(
			  id, UserData(1, static_cast<uint16_t>(id), id, 0, 51, std::vector<uint8_t>(PayloadLength), true, true, false));

			data.expiresAtMs = this->expiresAtMs;

			return data;
		}
		std::optional<DataToSend> ProduceFromStreamsFinishingBeforeReset(uint64_t /*nowMs*/, uint64_t /*maxSize*/) override
		{
			return std::nullopt;
		}
		bool Discard(uint16_t /*streamId*/, uint32_t /*outgoingMessageId*/) override
		{
			return false;
		}
		void PrepareResetStream(uint16_t /*streamId*/) override
		{
		}
		bool HasStreamsReadyToBeReset() const override
		{
			return false;
		}
		bool HasStreamsFinishingBeforeReset() const override
		{
			return false;
		}
		std::vector<uint16_t> GetStreamsReadyToBeReset() override
		{
			return {};
		}
		void CommitResetStreams() override
		{
		}
		void RollbackResetStreams() override
		{
		}
		void Reset() override
		{
		}
		uint64_t GetStreamBufferedAmount(uint16_t /*streamId*/) const override
		{
			return 0u;
		}
		uint64_t GetTotalBufferedAmount() const override
		{
			return 0u;
		}
		uint64_t GetStreamBufferedAmountLowThreshold(uint16_t /*streamId*/) const override
		{
			return 0u;
		}
		void SetStreamBufferedAmountLowThreshold(uint16_t /*streamId*/, uint64_t /*bytes*/) override
		{
		}

		size_t left{ 0u };
		uint32_t nextMessageId{ 0u };
		uint64_t expiresAtMs{ RTC::SCTP::Types::ExpiresAtMsInfinite };
	};

	class NullListener : public RetransmissionQueue::Listener
	{
	public:
		void OnRetransmissionQueueNewRttMs(uint64_t /*rttMs*/) override
		{
		}
		void OnRetransmissionQueueClearRetransmissionCounter() override
		{
		}
	};

	struct Bench
	{
		Bench()
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

			timerOptions.listener              = &this->timerListener;
			timerOptions.label                 = "sctp-t3-rtx";
			timerOptions.baseTimeoutMs         = 500;
			timerOptions.useExponentialBackoff = true;
			this->t3RtxTimer.reset(this->shared.CreateBackoffTimer(timerOptions));

			this->queue = std::make_unique<RetransmissionQueue>(
			  &this->listener,
			  this->associationListener,
			  InitialTsn,
			  Arwnd,
			  this->sendQueue,
			  this->t3RtxTimer.get(),
			  this->options,
			  /*partialReliability*/ true,
			  /*messageInterleaving*/ false);

			this->queue->SetCwndForTesting(UINT32_MAX);
		}

		// One message per chunk, each with a lifetime that ends at expiresAtMs.
		void QueueMessages(size_t count, uint64_t expiresAtMs)
		{
			this->sendQueue.left        = count;
			this->sendQueue.expiresAtMs = expiresAtMs;
		}

		// As the block does per packet: is a FORWARD-TSN due, then the chunks.
		// Returns the packets that carried something.
		size_t Burst()
		{
			size_t packets{ 0u };

			while (true)
			{
				const bool forwardTsn = this->queue->ShouldSendForwardTsn(this->nowMs);
				const auto chunks     = this->queue->GetChunksToSend(this->nowMs, PacketSpace);

				if (chunks.empty() && !forwardTsn)
				{
					return packets;
				}

				// An abandoned message stays until acked: one FORWARD-TSN a
				// burst is what the block sends.
				if (chunks.empty())
				{
					return packets + 1u;
				}

				++packets;
			}
		}

		uint64_t nowMs{ 10000u };
		RTC::SCTP::SctpOptions options;
		NullListener listener;
		mocks::RTC::SCTP::IdleBackoffTimerListener timerListener;
		mocks::RTC::SCTP::MockAssociationListener associationListener;
		BenchSendQueue sendQueue;
		mocks::MockShared shared{ [this]() { return this->nowMs; } };
		std::unique_ptr<BackoffTimerHandleInterface> t3RtxTimer;
		std::unique_ptr<RetransmissionQueue> queue;
	};

	enum class Kind
	{
		RETRANSMIT,
		NEW_DATA,
		RETRANSMIT_EXPIRED
	};

	// ns per packet of the timed burst, and its packet count.
	std::pair<double, size_t> RunOnce(Kind kind, size_t chunks)
	{
		Bench bench;
		const uint64_t expiresAtMs = bench.nowMs + 1000u;

		bench.QueueMessages(chunks, expiresAtMs);

		const auto timed = [&bench]()
		{
			const auto start  = std::chrono::steady_clock::now();
			const size_t sent = bench.Burst();
			const auto end    = std::chrono::steady_clock::now();
			const auto ns     = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();

			return std::make_pair(sent ? static_cast<double>(ns) / static_cast<double>(sent) : 0.0, sent);
		};

		if (kind == Kind::NEW_DATA)
		{
			return timed();
		}

		REQUIRE(bench.Burst() == chunks);

		bench.queue->HandleT3RtxTimerExpiry();
		bench.queue->SetCwndForTesting(UINT32_MAX);

		if (kind == Kind::RETRANSMIT_EXPIRED)
		{
			bench.nowMs = expiresAtMs;
		}

		return timed();
	}
} // namespace

SCENARIO("SCTP retransmission queue: burst times with much data outstanding", "[.][sctp-burst-bench]")
{
	const size_t rounds = std::max<size_t>(EnvSize("SV_BENCH_ROUNDS", 20u), 1u);
	const size_t chunks = std::max<size_t>(EnvSize("SV_BENCH_CHUNKS", 2000u), 1u);

	std::printf("%zu chunks of %zu bytes outstanding, %zu rounds; ns per packet min / median / max\n", chunks, PayloadLength, rounds);

	for (const auto& [kind, name] : { std::make_pair(Kind::RETRANSMIT, "retransmit"),
	                                  std::make_pair(Kind::NEW_DATA, "new data"),
	                                  std::make_pair(Kind::RETRANSMIT_EXPIRED, "retransmit, expired") })
	{
		std::vector<double> figures;
		size_t packets{ 0u };

		for (size_t round{ 0u }; round < rounds; ++round)
		{
			const auto [ns, sent] = RunOnce(kind, chunks);

			figures.push_back(ns);
			packets = sent;
		}

		std::sort(figures.begin(), figures.end());

		std::printf(
		  "burst: %-20s %6zu packets %9.1f %9.1f %9.1f\n",
		  name,
		  packets,
		  figures.front(),
		  figures[figures.size() / 2u],
		  figures.back());
	}

	SUCCEED();
}
