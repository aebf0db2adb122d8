// Data-channel throughput of a whole worker process, run by
// scripts/bench-worker.sh on an optimised build (hidden from the normal run).
//
// The worker has two plain transports with SCTP (data-channel associations):
// a data producer on the first and a data consumer of it on the second, both
// on stream 1, ordered and reliable. The far end of each transport is an SCTP
// end played by usrsctp in this process (peers::UsrsctpUdpEnd: usrsctp in
// memory, its packets carried as UDP datagrams on 127.0.0.1). One end sends
// the messages as fast as its send buffer and the transfer window take them,
// the other counts what arrives; a run ends when every byte has arrived.
//
// The worker forwards without back-pressure: its inbound association
// acknowledges a message as soon as it arrives, and when the data consumer's
// association cannot take it (its queued and unacknowledged bytes at the
// send-buffer limit) the message is dropped and the data consumer reports
// "sctpsendbufferfull". A sender that merely fills its own usrsctp buffer
// overruns that limit whenever the outbound side falls behind (a loss there
// halves its window), and the run then waits for bytes that will never come.
// So, as an application must through a forwarding server, the sender keeps at
// most `WindowBytes` sent and not yet received; the worker's buffer is set
// explicitly and the window kept well below it (what the worker counts also
// includes chunk headers and data in flight). A run in which the worker still
// refused a message is reported as such and left out of the figures.
//
// Cases: 1 KiB messages (32 MiB in all) and 64 KiB messages (128 MiB). A
// line per case and worker build gives MB/s, the worker's CPU seconds per GB
// and the share of one core it used, min/median/max over the rounds, and the
// ratios of each build's MB/s and CPU seconds per GB to the first build's in
// the same round (the transfer is bound by the round trip, so work the worker
// saves per packet shows in its CPU per GB first).
// Environment: SV_BENCH_ROUNDS (default 5); SV_BENCH_CASE runs only the cases
// whose name contains it; SV_BENCH_LAUNCHERS="name=path,name=path" runs the
// same rounds against the launchers of other builds (default: this build's
// launcher, named "this"); within a round the builds take turns in an order
// that rotates from round to round.
// SV_BENCH_LOSS_PERMILLE (default none) puts a relay between the worker's
// outbound transport and the receiving end that drops that many in a
// thousand of the worker's datagrams carrying DATA or I-DATA, chosen by a
// pseudo-random sequence seeded with SV_BENCH_LOSS_SEED (default 1) plus the
// round's index: in one round every build meets the same pattern (the n-th
// such datagram shares its fate). The relay also counts the chunk bytes the
// worker sent again for a TSN it had sent before, and the line then gives
// those retransmitted bytes per delivered payload byte.
// SV_BENCH_DELAY_MS (default none) has that relay hold every datagram that
// many milliseconds in each direction and pass it on in order, on this
// process's monotonic clock.
// SV_BENCH_CLOSE_EVERY_MS="n" or "n,m,..." (default none) runs every case
// also with closes: beside the bulk channel, a data consumer of a second,
// idle data producer lives on the outbound transport and is closed and made
// anew every n ms for the whole transfer, so that the worker's outbound
// association resets one of its outgoing streams every n ms while the bulk
// channel flows (streams 2 to 9 in turn, so that a close seldom meets its
// own stream's reset still in flight, which would take that close in; the
// worker may put several closed streams in one request). Each round runs
// every case without closes too, as the reference, through the same relay
// (the worker's send buffer doubled when there is a delay, see
// DelayedWorkerSendBufferBytes). The relay counts the RE-CONFIG chunks and
// reset requests the worker sends and the receiver's answers, a "run:" line
// per run gives them beside that run's MB/s, and a run with closes in which
// the worker sent no reset request or the receiver performed none, or in
// which either side reset the bulk stream, fails the bench. The line of a
// case with closes then also gives each build's MB/s over its own MB/s
// without closes in the same round.
// SV_BENCH_TOTAL_MIB sends that many MiB per run in place of the cases'
// sizes (for a quick try of the bench itself).
//
// Transports bind 127.0.0.1 in the port window 25000-25099; the usrsctp ends'
// and the relay's sockets take ports the kernel picks.

#include "BenchCommon.hpp"
#include "RTC/RouterRequestBodies.hpp"
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include "Utils.hpp"
#include "WorkerHostRequests.hpp"
#include "WorkerProcessHost.hpp"
#include "peers/UsrsctpUdpEnd.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace
{
	using benchCommon::EnvSize;
	using benchCommon::SpreadOf;
	using benchCommon::WorkerCpuUs;

	using Method   = FBS::Request::Method;
	using Clock    = std::chrono::steady_clock;

	constexpr uint16_t StreamId{ 1u };
	// WebRTC binary message.
	constexpr uint32_t Ppid{ 53u };
	constexpr uint64_t SetupTimeoutMs{ 5000u };
	constexpr uint32_t SocketBufferBytes{ 4u * 1024u * 1024u };
	// The data consumer's send buffer in the worker (the worker's default,
	// given explicitly because the window depends on it).
	constexpr uint32_t WorkerSendBufferBytes{ 2000000u };
	// Bytes sent and not yet received at most: whatever of them sits in the
	// worker's outbound association stays below its send buffer.
	constexpr uint64_t WindowBytes{ WorkerSendBufferBytes / 4u * 3u };
	// With a delay on the path the worker also holds what the receiver got
	// in the last d ms, not yet acknowledged to it; the sender, which sees
	// each arrival at once, sends at most a window per d ms, so that is at
	// most another window: the buffer is doubled then.
	constexpr uint32_t DelayedWorkerSendBufferBytes{ 2u * WorkerSendBufferBytes };
	// No single message may take longer to be queued, nor the last bytes to
	// arrive after the last message was queued.
	constexpr uint64_t StallTimeoutMs{ 30000u };
	// The idle data producer's stream on the inbound transport, and the
	// streams its cycled data consumers take in turn on the outbound one
	// (below the 16 streams the usrsctp ends offer).
	constexpr uint16_t IdleStreamId{ 2u };
	constexpr uint16_t FirstCycledStreamId{ 2u };
	constexpr uint16_t CycledStreams{ 8u };

	struct Case
	{
		std::string name;
		size_t messageBytes;
		size_t totalBytes;
	};

	struct Launcher
	{
		std::string name;
		std::string path;
	};

	// What the relay saw of stream resets on its path.
	struct ResetCounts
	{
		// RE-CONFIG chunks the worker sent, and the distinct Outgoing SSN
		// Reset Requests in them (a retransmitted request keeps its number).
		uint64_t reconfigChunks{ 0u };
		uint64_t resetRequests{ 0u };
		// The worker's requests that named the bulk stream.
		uint64_t requestsNamingBulk{ 0u };
		// The receiver's Re-configuration Responses, by distinct number:
		// "Success - Performed", and any other result.
		uint64_t responsesPerformed{ 0u };
		uint64_t responsesOther{ 0u };
		// The results of those others (RFC 6525 section 4.4), each once.
		std::vector<uint32_t> otherResults;
		// Outgoing SSN Reset Requests of the receiver's own.
		uint64_t receiverRequests{ 0u };
	};

	// The UDP path from the worker's outbound transport to the receiving end
	// and back, on one socket of 127.0.0.1 in a thread of its own: what the
	// receiver sends goes on unchanged; of the worker's datagrams with DATA or
	// I-DATA, those the seeded sequence picks are dropped (see the
	// environment above). With a delay every datagram is held that long, in
	// each direction, and passed on in the order it came.
	class PathRelay
	{
	public:
		PathRelay(uint64_t lossPermille, uint64_t seed, uint64_t delayMs)
		  : lossPermille(lossPermille), delay(std::chrono::milliseconds(delayMs)), random(seed)
		{
			this->fd = ::socket(AF_INET, SOCK_DGRAM, 0);

			if (this->fd < 0)
			{
				throw std::runtime_error("relay socket");
			}

			const int bufferBytes = static_cast<int>(SocketBufferBytes);

			::setsockopt(this->fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
			::setsockopt(this->fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));

			sockaddr_in addr{};

			addr.sin_family      = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

			socklen_t addrLen = sizeof(addr);

			if (
			  ::bind(this->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
			  ::getsockname(this->fd, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0)
			{
				::close(this->fd);

				throw std::runtime_error("relay bind");
			}

			this->port   = ntohs(addr.sin_port);
			this->thread = std::thread([this]() { Run(); });
		}

		~PathRelay()
		{
			this->stopping.store(true);
			this->thread.join();
			::close(this->fd);
		}

		PathRelay(const PathRelay&)            = delete;
		PathRelay& operator=(const PathRelay&) = delete;

	public:
		uint16_t Port() const
		{
			return this->port;
		}
		// Before either side sends.
		void SetPorts(uint16_t workerPort, uint16_t receiverPort)
		{
			this->workerPort.store(workerPort);
			this->receiverPort.store(receiverPort);
		}
		uint64_t RetransmittedBytes() const
		{
			return this->retransmittedBytes.load();
		}
		uint64_t DroppedDatagrams() const
		{
			return this->droppedDatagrams.load();
		}
		ResetCounts Resets() const
		{
			const std::lock_guard<std::mutex> lock(this->resetsMutex);

			return this->resets;
		}

	private:
		struct Held
		{
			Clock::time_point due;
			uint16_t toPort;
			std::vector<uint8_t> bytes;
		};

	private:
		void Run()
		{
			std::vector<uint8_t> buffer(65536u);
			// Bounded so that a stop is seen.
			constexpr std::chrono::nanoseconds MaxWait{ std::chrono::milliseconds(20) };

			while (!this->stopping.load())
			{
				// Every datagram is held equally long, so the first held is the
				// first due.
				auto wait = MaxWait;

				if (!this->held.empty())
				{
					wait = std::clamp(
					  std::chrono::duration_cast<std::chrono::nanoseconds>(this->held.front().due - Clock::now()),
					  std::chrono::nanoseconds::zero(),
					  MaxWait);
				}

				const timespec timeout{ 0, static_cast<long>(wait.count()) };
				pollfd pfd{ this->fd, POLLIN, 0 };

				if (::ppoll(&pfd, 1, &timeout, nullptr) > 0)
				{
					ReadAll(buffer);
				}

				ForwardDue();
			}
		}

		void ReadAll(std::vector<uint8_t>& buffer)
		{
			while (true)
			{
				sockaddr_in from{};
				socklen_t fromLen = sizeof(from);
				const auto length = ::recvfrom(
				  this->fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);

				if (length <= 0)
				{
					break;
				}

				const uint16_t fromPort = ntohs(from.sin_port);
				uint16_t toPort;

				if (fromPort == this->workerPort.load())
				{
					if (InspectWorkerPacket(buffer.data(), static_cast<size_t>(length)))
					{
						continue;
					}

					toPort = this->receiverPort.load();
				}
				else if (fromPort == this->receiverPort.load())
				{
					InspectReceiverPacket(buffer.data(), static_cast<size_t>(length));

					toPort = this->workerPort.load();
				}
				else
				{
					continue;
				}

				if (this->delay.count() == 0)
				{
					Send(toPort, buffer.data(), static_cast<size_t>(length));
				}
				else
				{
					this->held.push_back(
					  { Clock::now() + this->delay, toPort, std::vector<uint8_t>(buffer.data(), buffer.data() + length) });
				}
			}
		}

		void ForwardDue()
		{
			const auto now = Clock::now();

			while (!this->held.empty() && this->held.front().due <= now)
			{
				const auto& datagram = this->held.front();

				Send(datagram.toPort, datagram.bytes.data(), datagram.bytes.size());
				this->held.pop_front();
			}
		}

		void Send(uint16_t toPort, const uint8_t* data, size_t length) const
		{
			sockaddr_in to{};

			to.sin_family      = AF_INET;
			to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			to.sin_port        = htons(toPort);

			::sendto(this->fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
		}

		// Calls `visit(type, offset, length, paddedLength)` for each chunk of an
		// SCTP packet (the wire as it is: the worker's own parser is not trusted
		// here).
		template<typename Visit>
		static void ForEachChunk(const uint8_t* packet, size_t length, Visit&& visit)
		{
			constexpr size_t CommonHeaderLength{ 12u };

			for (size_t offset{ CommonHeaderLength }; offset + 4u <= length;)
			{
				const size_t chunkLen = Utils::Byte::Get2Bytes(packet, offset + 2u);
				const size_t padded   = (chunkLen + 3u) & ~size_t{ 3u };

				if (chunkLen < 4u || offset + chunkLen > length)
				{
					break;
				}

				visit(packet[offset], offset, chunkLen, padded);

				offset += padded;
			}
		}

		// Calls `visit(type, offset, length)` for each parameter of the
		// RE-CONFIG chunk at `chunkOffset`.
		template<typename Visit>
		static void ForEachReConfigParameter(
		  const uint8_t* packet, size_t chunkOffset, size_t chunkLen, Visit&& visit)
		{
			const size_t end = chunkOffset + chunkLen;

			for (size_t offset{ chunkOffset + 4u }; offset + 4u <= end;)
			{
				const uint16_t type   = Utils::Byte::Get2Bytes(packet, offset);
				const size_t paramLen = Utils::Byte::Get2Bytes(packet, offset + 2u);

				if (paramLen < 4u || offset + paramLen > end)
				{
					break;
				}

				visit(type, offset, paramLen);

				offset += (paramLen + 3u) & ~size_t{ 3u };
			}
		}

		// Counts the DATA and I-DATA chunks of an SCTP packet whose TSN was
		// seen before, and the RE-CONFIG chunks; true when the packet is to be
		// dropped.
		bool InspectWorkerPacket(const uint8_t* packet, size_t length)
		{
			bool carriesData{ false };

			ForEachChunk(
			  packet,
			  length,
			  [&](uint8_t type, size_t offset, size_t chunkLen, size_t padded)
			  {
				  // DATA (0) and I-DATA (64): the TSN follows the chunk header.
				  if ((type == 0u || type == 64u) && chunkLen >= 8u)
				  {
					  const uint32_t tsn = Utils::Byte::Get4Bytes(packet, offset + 4u);

					  carriesData = true;

					  if (!this->sentTsns.insert(tsn).second)
					  {
						  this->retransmittedBytes.fetch_add(padded);
					  }
				  }
				  else if (type == ReConfigType)
				  {
					  CountWorkerReConfig(packet, offset, chunkLen);
				  }
			  });

			if (!carriesData || this->random() % 1000u >= this->lossPermille)
			{
				return false;
			}

			this->droppedDatagrams.fetch_add(1u);

			return true;
		}

		void InspectReceiverPacket(const uint8_t* packet, size_t length)
		{
			ForEachChunk(
			  packet,
			  length,
			  [&](uint8_t type, size_t offset, size_t chunkLen, size_t /*padded*/)
			  {
				  if (type != ReConfigType)
				  {
					  return;
				  }

				  ForEachReConfigParameter(
				    packet,
				    offset,
				    chunkLen,
				    [&](uint16_t paramType, size_t paramOffset, size_t paramLen)
				    {
					    const std::lock_guard<std::mutex> lock(this->resetsMutex);

					    if (paramType == OutgoingResetRequestType)
					    {
						    ++this->resets.receiverRequests;
					    }
					    else if (paramType == ResponseType && paramLen >= 12u)
					    {
						    const uint32_t seq    = Utils::Byte::Get4Bytes(packet, paramOffset + 4u);
						    const uint32_t result = Utils::Byte::Get4Bytes(packet, paramOffset + 8u);

						    if (result != PerformedResult)
						    {
							    auto& others = this->resets.otherResults;

							    ++this->resets.responsesOther;

							    if (std::find(others.begin(), others.end(), result) == others.end())
							    {
								    others.push_back(result);
							    }
						    }
						    else if (this->performedSeqs.insert(seq).second)
						    {
							    ++this->resets.responsesPerformed;
						    }
					    }
				    });
			  });
		}

		void CountWorkerReConfig(const uint8_t* packet, size_t chunkOffset, size_t chunkLen)
		{
			const std::lock_guard<std::mutex> lock(this->resetsMutex);

			++this->resets.reconfigChunks;

			ForEachReConfigParameter(
			  packet,
			  chunkOffset,
			  chunkLen,
			  [&](uint16_t paramType, size_t paramOffset, size_t paramLen)
			  {
				  // Request and response sequence numbers and the last TSN,
				  // then the stream ids.
				  if (paramType != OutgoingResetRequestType || paramLen < 16u)
				  {
					  return;
				  }

				  const uint32_t seq = Utils::Byte::Get4Bytes(packet, paramOffset + 4u);

				  if (!this->requestSeqs.insert(seq).second)
				  {
					  return;
				  }

				  ++this->resets.resetRequests;

				  // No stream listed means every stream.
				  bool namesBulk{ paramLen == 16u };

				  for (size_t at{ paramOffset + 16u }; at + 2u <= paramOffset + paramLen; at += 2u)
				  {
					  namesBulk = namesBulk || Utils::Byte::Get2Bytes(packet, at) == StreamId;
				  }

				  if (namesBulk)
				  {
					  ++this->resets.requestsNamingBulk;
				  }
			  });
		}

	private:
		static constexpr uint8_t ReConfigType{ 130u };
		static constexpr uint16_t OutgoingResetRequestType{ 13u };
		static constexpr uint16_t ResponseType{ 16u };
		static constexpr uint32_t PerformedResult{ 1u };

		const uint64_t lossPermille;
		const std::chrono::nanoseconds delay;
		std::mt19937_64 random;
		int fd{ -1 };
		uint16_t port{ 0u };
		std::atomic<uint16_t> workerPort{ 0u };
		std::atomic<uint16_t> receiverPort{ 0u };
		std::atomic<bool> stopping{ false };
		std::atomic<uint64_t> retransmittedBytes{ 0u };
		std::atomic<uint64_t> droppedDatagrams{ 0u };
		mutable std::mutex resetsMutex;
		ResetCounts resets;
		// Relay thread only.
		std::unordered_set<uint32_t> sentTsns;
		std::unordered_set<uint32_t> requestSeqs;
		std::unordered_set<uint32_t> performedSeqs;
		std::deque<Held> held;
		std::thread thread;
	};

	dataChannelTest::DataSpec ReliableStream(uint16_t streamId = StreamId)
	{
		dataChannelTest::DataSpec spec;

		spec.stream = dataChannelTest::StreamSpec{ streamId, true, std::nullopt, std::nullopt };

		return spec;
	}

	// Beside the bulk channel, a data consumer of the idle data producer on
	// the outbound transport, closed and made anew every `everyMs` from a
	// thread of its own, on a fixed schedule of the monotonic clock (a tick
	// the requests made late is skipped, not made up for). The host is this
	// thread's alone from the start to Stop().
	class ConsumerCycler
	{
	public:
		ConsumerCycler(workerTest::ProcessHost& host, uint64_t everyMs)
		  : host(host), every(std::chrono::milliseconds(everyMs))
		{
			if (!Create(0u))
			{
				throw std::runtime_error("the first cycled data consumer was refused");
			}

			this->thread = std::thread([this]() { Run(); });
		}

		~ConsumerCycler()
		{
			Stop();
		}

		ConsumerCycler(const ConsumerCycler&)            = delete;
		ConsumerCycler& operator=(const ConsumerCycler&) = delete;

	public:
		void Stop()
		{
			{
				const std::lock_guard<std::mutex> lock(this->mutex);

				this->stopping = true;
			}

			this->changed.notify_all();

			if (this->thread.joinable())
			{
				this->thread.join();
			}
		}
		// After Stop().
		size_t Closes() const
		{
			return this->closes;
		}
		// After Stop(): empty unless a request failed.
		const std::string& Error() const
		{
			return this->error;
		}

	private:
		static std::string IdOf(size_t k)
		{
			return "cycled-" + std::to_string(k);
		}

		bool Create(size_t k)
		{
			const auto streamId  = static_cast<uint16_t>(FirstCycledStreamId + k % CycledStreams);
			const auto id        = IdOf(k);
			const auto* response = this->host.Request(
			  Method::TRANSPORT_CONSUME_DATA,
			  "out",
			  FBS::Request::Body::Transport_ConsumeDataRequest,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  {
				  return dataChannelTest::WriteConsumeDataRequest(builder, id, "idle", ReliableStream(streamId)).Union();
			  });

			return response && response->accepted();
		}

		bool Close(size_t k)
		{
			const auto id        = IdOf(k);
			const auto* response = this->host.Request(
			  Method::TRANSPORT_CLOSE_DATACONSUMER,
			  "out",
			  FBS::Request::Body::Transport_CloseDataConsumerRequest,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, id.c_str()).Union(); });

			return response && response->accepted();
		}

		void Run()
		{
			auto next = Clock::now() + this->every;
			std::unique_lock<std::mutex> lock(this->mutex);

			while (!this->changed.wait_until(lock, next, [this]() { return this->stopping; }))
			{
				lock.unlock();

				std::string failure;

				try
				{
					if (!Close(this->closes))
					{
						failure = "closing " + IdOf(this->closes) + " was refused or not answered";
					}
					else if (!Create(this->closes + 1u))
					{
						failure = "creating " + IdOf(this->closes + 1u) + " was refused or not answered";
					}
				}
				catch (const std::exception& exception)
				{
					failure = exception.what();
				}

				lock.lock();

				if (!failure.empty())
				{
					this->error = failure;

					return;
				}

				++this->closes;

				const auto now = Clock::now();

				do
				{
					next += this->every;
				} while (next <= now);
			}
		}

	private:
		workerTest::ProcessHost& host;
		const std::chrono::milliseconds every;
		std::mutex mutex;
		std::condition_variable changed;
		bool stopping{ false };
		size_t closes{ 0u };
		std::string error;
		std::thread thread;
	};

	// The bench's environment, read once.
	struct Options
	{
		uint64_t lossPermille{ 0u };
		uint64_t lossSeed{ 1u };
		uint64_t delayMs{ 0u };
		// The close periods each case runs with, the first 0 (no closes);
		// only that one unless closes were asked for.
		std::vector<uint64_t> closeEveryMs{ 0u };
		// Bytes per run in place of the case's, when given.
		size_t totalBytes{ 0u };

		bool ClosesAsked() const
		{
			return this->closeEveryMs.size() > 1u;
		}
		bool NeedsRelay() const
		{
			return this->lossPermille > 0u || this->delayMs > 0u || ClosesAsked();
		}
	};

	Options ReadOptions()
	{
		Options options;

		options.lossPermille = EnvSize("SV_BENCH_LOSS_PERMILLE", 0u);
		options.lossSeed     = EnvSize("SV_BENCH_LOSS_SEED", 1u);
		options.delayMs      = EnvSize("SV_BENCH_DELAY_MS", 0u);
		options.totalBytes   = EnvSize("SV_BENCH_TOTAL_MIB", 0u) * 1024u * 1024u;

		const char* value = std::getenv("SV_BENCH_CLOSE_EVERY_MS");
		const std::string list(value != nullptr ? value : "");
		size_t start{ 0u };

		while (!list.empty() && start <= list.size())
		{
			const size_t end       = std::min(list.find(',', start), list.size());
			const std::string item = list.substr(start, end - start);
			char* rest{ nullptr };
			const auto period = std::strtoull(item.c_str(), &rest, 10);

			INFO("SV_BENCH_CLOSE_EVERY_MS: \"" << item << "\" is not a period in ms");
			REQUIRE((!item.empty() && *rest == '\0'));

			// 0, the reference, is there anyway.
			if (std::find(options.closeEveryMs.begin(), options.closeEveryMs.end(), period) == options.closeEveryMs.end())
			{
				options.closeEveryMs.push_back(period);
			}

			start = end + 1u;
		}

		return options;
	}

	struct Result
	{
		double megabytesPerSecond;
		double cpuSecondsPerGigabyte;
		double coreShare;
		// The last bytes did not arrive within StallTimeoutMs, or the worker
		// refused a message: reported, kept out of the figures.
		bool stalled{ false };
		bool refused{ false };
		// Chunk bytes the worker sent again per payload byte delivered (with
		// a lossy relay only).
		double retransmittedPerDelivered{ 0.0 };
		// With closes: the data consumers closed, what the relay saw of the
		// resets, and the streams the receiving end reset.
		size_t closes{ 0u };
		ResetCounts resets{};
		uint64_t streamsResetAtReceiver{ 0u };

		bool Counts() const
		{
			return !this->stalled && !this->refused;
		}
	};

	std::vector<Launcher> Launchers()
	{
		const char* value = std::getenv("SV_BENCH_LAUNCHERS");

		if (value == nullptr || *value == '\0')
		{
			return { { "this", SV_WORKER_LAUNCHER } };
		}

		std::vector<Launcher> launchers;
		std::string list(value);
		size_t start{ 0u };

		while (start <= list.size())
		{
			const size_t end    = std::min(list.find(',', start), list.size());
			const auto entry    = list.substr(start, end - start);
			const size_t equals = entry.find('=');

			REQUIRE(equals != std::string::npos);

			launchers.push_back({ entry.substr(0u, equals), entry.substr(equals + 1u) });
			start = end + 1u;
		}

		return launchers;
	}

	const FBS::Response::Response* CreateSctpPlain(
	  workerTest::ProcessHost& host, const std::string& id, uint32_t sendBufferBytes)
	{
		return host.Request(
		  Method::ROUTER_CREATE_PLAINTRANSPORT,
		  "r",
		  FBS::Request::Body::Router_CreatePlainTransportRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  FBS::Transport::OptionsBuilder base(builder);

			  base.add_enableSctp(true);
			  base.add_isDataChannel(true);
			  base.add_maxSendMessageSize(262144u);
			  base.add_maxReceiveMessageSize(262144u);
			  base.add_maxSendBufferSize(sendBufferBytes);
			  base.add_perStreamSendQueueLimit(sendBufferBytes);

			  const auto baseOffset = base.Finish();
			  // Socket buffers as the README advises for bursts: with the
			  // system's default a window of usrsctp's bursts overflows them.
			  const auto listen =
			    routerTest::ListenInfo(builder, routerTest::MinPort, routerTest::MaxPort, SocketBufferBytes);

			  FBS::PlainTransport::PlainTransportOptionsBuilder options(builder);

			  options.add_base(baseOffset);
			  options.add_listen_info(listen);
			  options.add_rtcp_mux(true);

			  const auto optionsOffset = options.Finish();

			  return FBS::Router::CreateCreatePlainTransportRequestDirect(builder, id.c_str(), optionsOffset).Union();
		  });
	}

	Result RunOnce(const Case& c, const Launcher& launcher, size_t round, const Options& options, uint64_t closeEveryMs)
	{
		workerTest::ProcessHost host({ "--logLevel=none" }, launcher.path);

		REQUIRE(host.WaitNotification(FBS::Notification::Event::WORKER_RUNNING));
		REQUIRE(workerTest::CreateRouter(host, "r")->accepted());

		const size_t buffer = EnvSize("SV_BENCH_SCTP_BUFFER_KIB", 1024u) * 1024u;
		peers::UsrsctpUdpEnd sender(buffer);
		peers::UsrsctpUdpEnd receiver(buffer);
		std::unique_ptr<PathRelay> relay;

		if (options.NeedsRelay())
		{
			relay = std::make_unique<PathRelay>(options.lossPermille, options.lossSeed + round, options.delayMs);
		}

		uint16_t ports[2];
		peers::UsrsctpUdpEnd* ends[2] = { &sender, &receiver };
		const char* ids[2]            = { "in", "out" };

		for (size_t i{ 0u }; i < 2u; ++i)
		{
			const auto* created = CreateSctpPlain(
			  host, ids[i], options.delayMs > 0u ? DelayedWorkerSendBufferBytes : WorkerSendBufferBytes);

			REQUIRE(created->accepted());

			ports[i] = kindTest::LocalPort(created->body_as_PlainTransport_DumpResponse()->tuple());
			ends[i]->SetRemoteUdpPort(ports[i]);
		}

		// The receiver's datagrams and the worker's toward it go through the
		// relay.
		if (relay)
		{
			relay->SetPorts(ports[1], receiver.UdpPort());
			receiver.SetRemoteUdpPort(relay->Port());
		}

		REQUIRE(
		  host
		    .Request(
		      Method::TRANSPORT_PRODUCE_DATA,
		      "in",
		      FBS::Request::Body::Transport_ProduceDataRequest,
		      [](flatbuffers::FlatBufferBuilder& builder)
		      { return dataChannelTest::WriteProduceDataRequest(builder, "dp", ReliableStream()).Union(); })
		    ->accepted());
		REQUIRE(
		  host
		    .Request(
		      Method::TRANSPORT_CONSUME_DATA,
		      "out",
		      FBS::Request::Body::Transport_ConsumeDataRequest,
		      [](flatbuffers::FlatBufferBuilder& builder)
		      { return dataChannelTest::WriteConsumeDataRequest(builder, "dc", "dp", ReliableStream()).Union(); })
		    ->accepted());

		// The producer of the cycled data consumers: nothing is sent on it, so
		// that only the bulk channel's bytes arrive and a close has nothing of
		// its own to drain.
		if (closeEveryMs > 0u)
		{
			REQUIRE(
			  host
			    .Request(
			      Method::TRANSPORT_PRODUCE_DATA,
			      "in",
			      FBS::Request::Body::Transport_ProduceDataRequest,
			      [](flatbuffers::FlatBufferBuilder& builder)
			      { return dataChannelTest::WriteProduceDataRequest(builder, "idle", ReliableStream(IdleStreamId)).Union(); })
			    ->accepted());
		}

		// Connecting makes the worker initiate both associations.
		for (size_t i{ 0u }; i < 2u; ++i)
		{
			const uint16_t remotePort = relay && ends[i] == &receiver ? relay->Port() : ends[i]->UdpPort();

			REQUIRE(workerTest::ConnectPlain(host, ids[i], remotePort)->accepted());
		}

		REQUIRE(sender.WaitUp(SetupTimeoutMs));
		REQUIRE(receiver.WaitUp(SetupTimeoutMs));

		const size_t totalBytes  = options.totalBytes > 0u ? options.totalBytes : c.totalBytes;
		const std::vector<uint8_t> message(c.messageBytes, 0x5Au);
		const size_t messages    = totalBytes / c.messageBytes;
		const uint64_t total     = static_cast<uint64_t>(messages) * c.messageBytes;
		const uint64_t cpuBefore = WorkerCpuUs(host);
		const auto start         = Clock::now();
		// From here to its Stop() the host is the cycler's.
		std::unique_ptr<ConsumerCycler> cycler;

		if (closeEveryMs > 0u)
		{
			cycler = std::make_unique<ConsumerCycler>(host, closeEveryMs);
		}

		uint64_t sent{ 0u };
		bool arrived{ true };

		for (size_t m{ 0u }; m < messages && arrived; ++m)
		{
			sent += c.messageBytes;

			// Wait for room in the window, as long as a last message may take.
			arrived = sent <= WindowBytes || receiver.WaitReceivedBytes(sent - WindowBytes, StallTimeoutMs);

			if (arrived)
			{
				INFO(launcher.name << ": message " << m << " of " << messages << ", " << receiver.ReceivedBytes() << " bytes arrived");
				REQUIRE(sender.Send(StreamId, Ppid, message, StallTimeoutMs));
			}
		}

		arrived = arrived && receiver.WaitReceivedBytes(total, StallTimeoutMs);

		const double wall = std::chrono::duration<double>(Clock::now() - start).count();
		size_t closes{ 0u };

		if (cycler)
		{
			cycler->Stop();

			INFO("cycled data consumers: " << cycler->Error());
			REQUIRE(cycler->Error().empty());

			closes = cycler->Closes();
		}

		// Asked after the transfer, so every refusal the worker reported has
		// been read before the answer.
		const auto* stats = host.Request(Method::DATACONSUMER_GET_STATS, "dc");

		REQUIRE(stats);

		const size_t refusals =
		  host.CountNotifications(FBS::Notification::Event::DATACONSUMER_SCTP_SENDBUFFER_FULL);
		char closesText[48]{ "" };

		if (options.ClosesAsked())
		{
			std::snprintf(
			  closesText, sizeof(closesText), " closes-every-ms=%llu", static_cast<unsigned long long>(closeEveryMs));
		}

		if (!arrived || refusals > 0u)
		{
			std::printf(
			  "%s: case=%s worker=%s %llu of %llu bytes arrived; the data consumer's send buffer was full %zu "
			  "times%s\n",
			  refusals > 0u ? "refused" : "stall",
			  c.name.c_str(),
			  launcher.name.c_str(),
			  static_cast<unsigned long long>(receiver.ReceivedBytes()),
			  static_cast<unsigned long long>(total),
			  refusals,
			  closesText);
			std::fflush(stdout);

			return { 0.0, 0.0, 0.0, refusals == 0u, refusals > 0u };
		}

		const uint64_t cpuUs = WorkerCpuUs(host) - cpuBefore;

		REQUIRE(receiver.ReceivedMessages() == messages);

		host.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
		REQUIRE(host.Wait() == 0);

		const double megabytes = static_cast<double>(total) / 1e6;
		Result result{ megabytes / wall, (static_cast<double>(cpuUs) / 1e6) / (megabytes / 1e3), cpuUs / 1e6 / wall };

		if (relay)
		{
			// Nothing lost would be no test of the repair.
			if (options.lossPermille > 0u)
			{
				REQUIRE(relay->DroppedDatagrams() > 0u);
			}

			result.retransmittedPerDelivered = static_cast<double>(relay->RetransmittedBytes()) / static_cast<double>(total);
			result.resets                    = relay->Resets();
		}

		result.closes                 = closes;
		result.streamsResetAtReceiver = receiver.IncomingStreamResets();

		if (options.ClosesAsked())
		{
			const auto& resets = result.resets;
			std::string otherResults;

			for (const auto other : resets.otherResults)
			{
				otherResults += (otherResults.empty() ? " (results " : ",") + std::to_string(other);
			}

			if (!otherResults.empty())
			{
				otherResults += ")";
			}

			std::printf(
			  "run: case=%s worker=%s round=%zu closes-every-ms=%llu delay-ms=%llu MB/s=%.1f closes=%zu "
			  "reconfig-chunks-sent=%llu reset-requests-sent=%llu responses-performed=%llu responses-other=%llu%s "
			  "streams-reset-at-receiver=%llu\n",
			  c.name.c_str(),
			  launcher.name.c_str(),
			  round,
			  static_cast<unsigned long long>(closeEveryMs),
			  static_cast<unsigned long long>(options.delayMs),
			  result.megabytesPerSecond,
			  closes,
			  static_cast<unsigned long long>(resets.reconfigChunks),
			  static_cast<unsigned long long>(resets.resetRequests),
			  static_cast<unsigned long long>(resets.responsesPerformed),
			  static_cast<unsigned long long>(resets.responsesOther),
			  otherResults.c_str(),
			  static_cast<unsigned long long>(result.streamsResetAtReceiver));
			std::fflush(stdout);
		}

		// The bulk stream is never reset, by either side.
		REQUIRE(result.resets.requestsNamingBulk == 0u);
		REQUIRE(result.resets.receiverRequests == 0u);
		REQUIRE(receiver.IncomingStreamResetsOf(StreamId) == 0u);

		if (closeEveryMs > 0u)
		{
			// A run in which no stream was reset measured nothing.
			INFO("closes every " << closeEveryMs << " ms during a transfer of " << wall << " s");
			REQUIRE(closes > 0u);
			REQUIRE(result.resets.resetRequests > 0u);
			REQUIRE(result.resets.responsesPerformed > 0u);
		}
		else
		{
			REQUIRE(result.resets.reconfigChunks == 0u);
		}

		return result;
	}

	// The figures of one case with one close period.
	struct Row
	{
		std::vector<std::vector<double>> rate, cpu, share, ratio, cpuRatio, rtx, closeRatio, requests;
		std::vector<size_t> stalls, refused;

		explicit Row(size_t n)
		  : rate(n), cpu(n), share(n), ratio(n), cpuRatio(n), rtx(n), closeRatio(n), requests(n), stalls(n, 0u),
		    refused(n, 0u)
		{
		}
	};

	void RunCase(const Case& c, const std::vector<Launcher>& launchers, const Options& options)
	{
		const char* only = std::getenv("SV_BENCH_CASE");

		if (only != nullptr && c.name.find(only) == std::string::npos)
		{
			return;
		}

		const size_t rounds  = EnvSize("SV_BENCH_ROUNDS", 5u);
		const size_t n       = launchers.size();
		const size_t periods = options.closeEveryMs.size();
		std::vector<Row> rows(periods, Row(n));

		for (size_t r{ 0u }; r < rounds; ++r)
		{
			// results[p][l]: close period p, build l.
			std::vector<std::vector<Result>> results(periods, std::vector<Result>(n));

			// Periods and builds take turns in orders that rotate each round.
			for (size_t q{ 0u }; q < periods; ++q)
			{
				const size_t p = (r + q) % periods;

				for (size_t k{ 0u }; k < n; ++k)
				{
					const size_t l = (r + k) % n;

					results[p][l] = RunOnce(c, launchers[l], r, options, options.closeEveryMs[p]);
				}
			}

			for (size_t p{ 0u }; p < periods; ++p)
			{
				auto& row = rows[p];

				for (size_t l{ 0u }; l < n; ++l)
				{
					const auto& result = results[p][l];

					if (!result.Counts())
					{
						++(result.stalled ? row.stalls : row.refused)[l];

						continue;
					}

					row.rate[l].push_back(result.megabytesPerSecond);
					row.cpu[l].push_back(result.cpuSecondsPerGigabyte);
					row.share[l].push_back(result.coreShare);
					row.rtx[l].push_back(result.retransmittedPerDelivered);
					row.requests[l].push_back(static_cast<double>(result.resets.resetRequests));
					if (results[p][0].Counts())
					{
						row.ratio[l].push_back(result.megabytesPerSecond / results[p][0].megabytesPerSecond);
						row.cpuRatio[l].push_back(result.cpuSecondsPerGigabyte / results[p][0].cpuSecondsPerGigabyte);
					}
					if (results[0][l].Counts())
					{
						row.closeRatio[l].push_back(result.megabytesPerSecond / results[0][l].megabytesPerSecond);
					}
				}
			}
		}

		const size_t totalBytes = options.totalBytes > 0u ? options.totalBytes : c.totalBytes;

		for (size_t p{ 0u }; p < periods; ++p)
		{
			const auto& row = rows[p];

			for (size_t l{ 0u }; l < n; ++l)
			{
				REQUIRE(!row.rate[l].empty());
				REQUIRE(!row.ratio[l].empty());

				const auto r  = SpreadOf(row.rate[l]);
				const auto cp = SpreadOf(row.cpu[l]);
				const auto sh = SpreadOf(row.share[l]);
				const auto ra = SpreadOf(row.ratio[l]);
				const auto cr = SpreadOf(row.cpuRatio[l]);
				const auto rt = SpreadOf(row.rtx[l]);
				char lossText[160]{ "" };
				char pathText[320]{ "" };

				if (options.lossPermille > 0u)
				{
					std::snprintf(
					  lossText,
					  sizeof(lossText),
					  " | loss toward the receiver %.1f%% | retransmitted bytes per delivered byte %.4f/%.4f/%.4f",
					  static_cast<double>(options.lossPermille) / 10.0,
					  rt.min,
					  rt.median,
					  rt.max);
				}

				int used{ 0 };

				if (options.delayMs > 0u)
				{
					used += std::snprintf(
					  pathText,
					  sizeof(pathText),
					  " | delay each way %llu ms",
					  static_cast<unsigned long long>(options.delayMs));
				}

				if (options.ClosesAsked() && options.closeEveryMs[p] == 0u)
				{
					std::snprintf(pathText + used, sizeof(pathText) - used, " | no closes (the reference)");
				}
				else if (options.ClosesAsked())
				{
					const auto rq = SpreadOf(row.requests[l]);

					if (row.closeRatio[l].empty())
					{
						std::snprintf(
						  pathText + used,
						  sizeof(pathText) - used,
						  " | closes every %llu ms | reset requests per run %.0f/%.0f/%.0f | MB/s over without closes "
						  "(no round with both)",
						  static_cast<unsigned long long>(options.closeEveryMs[p]),
						  rq.min,
						  rq.median,
						  rq.max);
					}
					else
					{
						const auto cl = SpreadOf(row.closeRatio[l]);

						std::snprintf(
						  pathText + used,
						  sizeof(pathText) - used,
						  " | closes every %llu ms | reset requests per run %.0f/%.0f/%.0f | MB/s over without closes "
						  "%.2f/%.2f/%.2f",
						  static_cast<unsigned long long>(options.closeEveryMs[p]),
						  rq.min,
						  rq.median,
						  rq.max,
						  cl.min,
						  cl.median,
						  cl.max);
					}
				}

				std::printf(
				  "case=%s worker=%s message=%zu bytes=%zu rounds=%zu | MB/s (min/median/max) %.1f/%.1f/%.1f | worker "
				  "CPU-s/GB "
				  "%.2f/%.2f/%.2f | worker core share %.2f/%.2f/%.2f | MB/s ratio to %s %.2f/%.2f/%.2f | CPU-s/GB ratio "
				  "%.3f/%.3f/%.3f | stalled runs %zu | runs with a message refused by the worker %zu%s%s\n",
				  c.name.c_str(),
				  launchers[l].name.c_str(),
				  c.messageBytes,
				  totalBytes,
				  rounds,
				  r.min,
				  r.median,
				  r.max,
				  cp.min,
				  cp.median,
				  cp.max,
				  sh.min,
				  sh.median,
				  sh.max,
				  launchers[0].name.c_str(),
				  ra.min,
				  ra.median,
				  ra.max,
				  cr.min,
				  cr.median,
				  cr.max,
				  row.stalls[l],
				  row.refused[l],
				  lossText,
				  pathText);
			}
		}

		std::fflush(stdout);
	}
} // namespace

TEST_CASE("Worker process data channels between two usrsctp ends", "[.][workerbench]")
{
	const std::vector<Case> cases{
		{ "datachannel-1k", 1024u, 32u * 1024u * 1024u },
		{ "datachannel-64k", 65536u, 128u * 1024u * 1024u },
	};
	const auto launchers = Launchers();
	const auto options   = ReadOptions();

	for (const auto& c : cases)
	{
		RunCase(c, launchers, options);
	}
}
