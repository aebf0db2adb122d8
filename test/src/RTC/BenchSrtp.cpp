// Cost of SRTP per packet: protect and unprotect through RTC::SrtpSession for
// each suite at 200 and 1200 bytes, beside the bare OpenSSL work the same
// protection needs (AES-CTR plus HMAC-SHA1, or AES-GCM) and beside libsrtp's
// own crypto. Hidden: run with "[benchmark]" on an optimised build without
// sanitizers.
//
// Without AddressSanitizer the file also counts the C heap allocations
// (malloc, calloc, realloc: OpenSSL and libsrtp allocate there) made while a
// flag is set, for a check that protecting and unprotecting allocate nothing.

// The bare HMAC below keeps precomputed SHA-1 pad states, as the session's
// authentication type does.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "RTC/SrtpCrypto.hpp"
#include "RTC/SrtpSession.hpp"
#include "RTC/SrtpTestHelpers.hpp"
#include "Utils.hpp"
#include <catch2/benchmark/catch_benchmark.hpp>
#include <catch2/catch_test_macros.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <srtp2/srtp.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SV_BENCH_SRTP_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SV_BENCH_SRTP_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef SV_BENCH_SRTP_COUNT_ALLOCATIONS
#define SV_BENCH_SRTP_COUNT_ALLOCATIONS 1
#endif

#if SV_BENCH_SRTP_COUNT_ALLOCATIONS
extern "C"
{
	void* __libc_malloc(size_t size);
	void* __libc_calloc(size_t count, size_t size);
	void* __libc_realloc(void* ptr, size_t size);
}

namespace
{
	// One thread measures at a time: plain counters will do.
	bool countingCAllocations{ false };
	uint64_t cAllocationCount{ 0u };
} // namespace

// The process's allocation functions, counting while asked to and passing
// everything to the C library's allocator (whose free() stays in place).
extern "C" void* malloc(size_t size)
{
	if (countingCAllocations)
	{
		++cAllocationCount;
	}

	return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
	if (countingCAllocations)
	{
		++cAllocationCount;
	}

	return __libc_calloc(count, size);
}

extern "C" void* realloc(void* ptr, size_t size)
{
	if (countingCAllocations)
	{
		++cAllocationCount;
	}

	return __libc_realloc(ptr, size);
}
#endif

using RTC::SrtpSession;

namespace
{
	using Suite = srtptest::SuiteRow;

	const auto& Suites = srtptest::SuiteRows;

	void MakeRtp(uint8_t* packet, size_t length, uint16_t seq)
	{
		srtptest::WriteRtp(packet, 0x01020304u, seq, length);
	}

	// The OpenSSL work of protecting one packet, without libsrtp: IV set,
	// payload encrypted in place, tag computed (HMAC over the packet and the
	// rollover counter, or the GCM tag over the header as AAD).
	class BareCrypto
	{
	public:
		explicit BareCrypto(const Suite& suite) : suite(suite)
		{
			uint8_t key[32];

			Utils::Crypto::WriteRandomBytes(key, sizeof(key));

			this->ctx = EVP_CIPHER_CTX_new();
			this->cipher = EVP_CIPHER_fetch(
			  nullptr,
			  suite.gcm ? (suite.aesKeyLength == 32u ? "AES-256-GCM" : "AES-128-GCM") : "AES-128-CTR",
			  nullptr);

			EVP_CipherInit_ex(this->ctx, this->cipher, nullptr, key, nullptr, 1);

			uint8_t pad[64];

			std::memset(pad, 0x36, sizeof(pad));

			for (size_t i{ 0u }; i < 20u; ++i)
			{
				pad[i] ^= key[i];
			}

			SHA1_Init(&this->inner);
			SHA1_Update(&this->inner, pad, sizeof(pad));

			for (auto& byte : pad)
			{
				byte ^= 0x36 ^ 0x5C;
			}

			SHA1_Init(&this->outer);
			SHA1_Update(&this->outer, pad, sizeof(pad));
		}

		~BareCrypto()
		{
			EVP_CIPHER_CTX_free(this->ctx);
			EVP_CIPHER_free(this->cipher);
		}

		size_t Protect(uint8_t* packet, size_t length)
		{
			uint8_t iv[16]{};
			int outLength{ 0 };

			std::memcpy(iv + 4, packet + 8, 4);
			std::memcpy(iv + 10, packet + 2, 2);

			if (this->suite.gcm)
			{
				EVP_CipherInit_ex(this->ctx, nullptr, nullptr, nullptr, iv, 1);
				EVP_CipherUpdate(this->ctx, nullptr, &outLength, packet, 12);
				EVP_CipherUpdate(this->ctx, packet + 12, &outLength, packet + 12, static_cast<int>(length - 12u));
				EVP_CipherFinal_ex(this->ctx, packet + length, &outLength);
				EVP_CIPHER_CTX_ctrl(this->ctx, EVP_CTRL_GCM_GET_TAG, 16, packet + length);

				return length + 16u;
			}

			EVP_CipherInit_ex(this->ctx, nullptr, nullptr, nullptr, iv, 1);
			EVP_CipherUpdate(this->ctx, packet + 12, &outLength, packet + 12, static_cast<int>(length - 12u));

			const uint8_t roc[4]{};
			uint8_t digest[20];
			SHA_CTX work = this->inner;

			SHA1_Update(&work, packet, length);
			SHA1_Update(&work, roc, sizeof(roc));
			SHA1_Final(digest, &work);

			work = this->outer;

			SHA1_Update(&work, digest, sizeof(digest));
			SHA1_Final(digest, &work);

			std::memcpy(packet + length, digest, this->suite.rtpOverhead);

			return length + this->suite.rtpOverhead;
		}

	private:
		const Suite& suite;
		EVP_CIPHER_CTX* ctx{ nullptr };
		EVP_CIPHER* cipher{ nullptr };
		SHA_CTX inner;
		SHA_CTX outer;
	};

	// A protecting and an unprotecting session of one suite and key.
	struct SessionPair
	{
		SessionPair(const Suite& suite)
		{
			key.resize(SrtpSession::GetKeyLength(suite.suite));
			Utils::Crypto::WriteRandomBytes(key.data(), key.size());

			outbound = std::make_unique<SrtpSession>(SrtpSession::Type::OUTBOUND, suite.suite, key.data(), key.size());
			inbound  = std::make_unique<SrtpSession>(SrtpSession::Type::INBOUND, suite.suite, key.data(), key.size());
		}

		// Protects packet `seq` of the given length; gives the protected length.
		size_t Protect(uint8_t* plain, size_t length, uint16_t seq)
		{
			MakeRtp(plain, length, seq);

			const uint8_t* data = plain;
			size_t len          = length;

			outbound->EncryptRtp(&data, &len);

			return len;
		}

		std::vector<uint8_t> key;
		std::unique_ptr<SrtpSession> outbound;
		std::unique_ptr<SrtpSession> inbound;
	};

	// Sessions made while libsrtp has its own crypto back; ours are
	// installed again before returning. (Sessions keep the types they were
	// made with.)
	std::unique_ptr<SessionPair> MakeUnreplacedSessionPair(const Suite& suite)
	{
		srtp_shutdown();
		REQUIRE(srtp_init() == srtp_err_status_ok);

		std::unique_ptr<SessionPair> pair;

		try
		{
			pair = std::make_unique<SessionPair>(suite);
		}
		catch (...)
		{
			RTC::SrtpCrypto::Install();

			throw;
		}

		RTC::SrtpCrypto::Install();

		return pair;
	}

	void BenchmarkSessions(SessionPair& pair, const std::string& label, size_t length)
	{
		alignas(8) uint8_t plain[1500];
		uint16_t seq{ 0u };

		BENCHMARK(label + " protect " + std::to_string(length))
		{
			return pair.Protect(plain, length, ++seq);
		};

		BENCHMARK_ADVANCED(label + " unprotect " + std::to_string(length))(Catch::Benchmark::Chronometer meter)
		{
			// Fresh packets for every run: the replay window refuses a second
			// sight of one.
			std::vector<std::vector<uint8_t>> packets(static_cast<size_t>(meter.runs()));

			for (auto& packet : packets)
			{
				const size_t len = pair.Protect(plain, length, ++seq);

				packet.assign(RTC::EncryptBuffer, RTC::EncryptBuffer + len);
			}

			meter.measure(
			  [&](int i)
			  {
				  auto& packet = packets[static_cast<size_t>(i)];
				  size_t len   = packet.size();

				  return pair.inbound->DecryptSrtp(packet.data(), &len);
			  });
		};
	}
	// Many streams per session, as an SFU carries them: 100 streams each
	// forwarded to 10 consumers, every consumer on its own transport (its own
	// outbound session and key). Packets go round-robin over the streams and
	// each is protected once per consumer, so every protect finds another
	// stream's state than the one before and the state of 1000 streams
	// competes for the cache, as in a running worker. A timed run is one
	// round, a packet per stream and consumer (the clock costs too much to
	// read around each packet); the unprotect side is one transport
	// receiving the 100 streams.
	constexpr uint32_t ManySsrcs{ 100u };
	constexpr uint32_t ManyConsumers{ 10u };
	constexpr uint32_t FirstSsrc{ 0x10000000u };

	void BenchmarkManySsrcs(const Suite& suite, size_t length)
	{
		const std::string label = std::to_string(length) + " x" + std::to_string(ManySsrcs) + " SSRCs";
		std::vector<std::unique_ptr<BareCrypto>> bares;
		std::vector<std::unique_ptr<SessionPair>> pairs;
		alignas(8) uint8_t plain[1500];
		uint32_t bareRound{ 0u };
		uint32_t round{ 0u };

		for (uint32_t i{ 0u }; i < ManyConsumers; ++i)
		{
			bares.push_back(std::make_unique<BareCrypto>(suite));
			pairs.push_back(std::make_unique<SessionPair>(suite));
		}

		// The bare crypto over the same packets, a key per consumer: it has
		// no per-SSRC state.
		BENCHMARK(std::string(suite.name) + " bare OpenSSL " + label + " x10 consumers (round of 1000)")
		{
			const auto seq = static_cast<uint16_t>(++bareRound);
			size_t total{ 0u };

			for (uint32_t i{ 0u }; i < ManySsrcs; ++i)
			{
				for (auto& bare : bares)
				{
					srtptest::WriteRtp(plain, FirstSsrc + i, seq, length);
					total += bare->Protect(plain, length);
				}
			}

			return total;
		};

		// Protects a round through the given sessions; with `out` keeps the
		// protected packets.
		const auto protectRound = [&](size_t sessions, std::vector<std::vector<uint8_t>>* out)
		{
			const auto seq = static_cast<uint16_t>(++round);
			size_t total{ 0u };

			for (uint32_t i{ 0u }; i < ManySsrcs; ++i)
			{
				for (size_t j{ 0u }; j < sessions; ++j)
				{
					srtptest::WriteRtp(plain, FirstSsrc + i, seq, length);

					const uint8_t* data = plain;
					size_t len          = length;

					pairs[j]->outbound->EncryptRtp(&data, &len);
					total += len;

					if (out)
					{
						out->emplace_back(data, data + len);
					}
				}
			}

			return total;
		};

		// Every SSRC has its stream in every session before timing starts.
		{
			std::vector<std::vector<uint8_t>> first;

			protectRound(ManyConsumers, &first);

			for (size_t n{ 0u }; n < first.size(); ++n)
			{
				size_t len = first[n].size();

				REQUIRE(pairs[n % ManyConsumers]->inbound->DecryptSrtp(first[n].data(), &len));
			}
		}

		BENCHMARK(std::string(suite.name) + " session protect " + label + " x10 consumers (round of 1000)")
		{
			return protectRound(ManyConsumers, nullptr);
		};

		BENCHMARK_ADVANCED(std::string(suite.name) + " session unprotect " + label + " (round of 100)")
		(Catch::Benchmark::Chronometer meter)
		{
			// Fresh packets for every run: the replay window refuses a second
			// sight of one.
			std::vector<std::vector<uint8_t>> packets;

			packets.reserve(static_cast<size_t>(meter.runs()) * ManySsrcs);

			for (int run{ 0 }; run < meter.runs(); ++run)
			{
				protectRound(1u, &packets);
			}

			meter.measure(
			  [&](int run)
			  {
				  size_t accepted{ 0u };

				  for (uint32_t i{ 0u }; i < ManySsrcs; ++i)
				  {
					  auto& packet = packets[static_cast<size_t>(run) * ManySsrcs + i];
					  size_t len   = packet.size();

					  accepted += pairs[0]->inbound->DecryptSrtp(packet.data(), &len) ? 1u : 0u;
				  }

				  return accepted;
			  });
		};
	}
} // namespace

TEST_CASE("SRTP benchmark", "[.][benchmark]")
{
	for (const auto& suite : Suites)
	{
		for (const size_t length : { size_t{ 200u }, size_t{ 1200u } })
		{
			DYNAMIC_SECTION(suite.name << " " << length)
			{
				BareCrypto bare(suite);
				alignas(8) uint8_t packet[1500];
				uint16_t seq{ 0u };

				BENCHMARK(std::string(suite.name) + " bare OpenSSL " + std::to_string(length))
				{
					MakeRtp(packet, length, ++seq);

					return bare.Protect(packet, length);
				};

				// Through the session, with the OpenSSL-backed types.
				const size_t liveBefore = RTC::SrtpCrypto::GetLiveContexts();
				SessionPair ours(suite);

				REQUIRE(RTC::SrtpCrypto::GetLiveContexts() > liveBefore);

				BenchmarkSessions(ours, std::string(suite.name) + " session", length);

				// Through the session, with libsrtp's own crypto.
				auto theirs = MakeUnreplacedSessionPair(suite);

				BenchmarkSessions(*theirs, std::string(suite.name) + " libsrtp crypto", length);
			}
		}
	}
}

TEST_CASE("SRTP benchmark with many SSRCs", "[.][benchmark]")
{
	for (const auto& suite : Suites)
	{
		for (const size_t length : { size_t{ 200u }, size_t{ 1200u } })
		{
			DYNAMIC_SECTION(suite.name << " " << length)
			{
				BenchmarkManySsrcs(suite, length);
			}
		}
	}
}

#if SV_BENCH_SRTP_COUNT_ALLOCATIONS
namespace
{
	double AllocationsPerProtect(SessionPair& pair)
	{
		alignas(8) uint8_t plain[1500];

		pair.Protect(plain, 1200u, 1u);

		cAllocationCount     = 0u;
		countingCAllocations = true;

		for (uint16_t seq{ 2u }; seq < 1002u; ++seq)
		{
			pair.Protect(plain, 1200u, seq);
		}

		countingCAllocations = false;

		return static_cast<double>(cAllocationCount) / 1000.0;
	}
} // namespace

TEST_CASE("SRTP allocations", "[.][benchmark]")
{
	for (const auto& suite : Suites)
	{
		SessionPair ours(suite);
		auto theirs = MakeUnreplacedSessionPair(suite);

		WARN(
		  suite.name << ": heap allocations per 1200-byte protect: session " << AllocationsPerProtect(ours)
		             << ", with libsrtp's own crypto " << AllocationsPerProtect(*theirs));
	}
}

// Not built under AddressSanitizer, whose allocator cannot be replaced.
TEST_CASE("SRTP protect and unprotect make no heap allocation per packet", "[srtp]")
{
	for (const auto& suite : Suites)
	{
		CAPTURE(suite.name);

		SessionPair pair(suite);
		alignas(8) uint8_t plain[1500];
		std::vector<std::vector<uint8_t>> packets;

		// The first packet makes the stream of its SSRC in both sessions.
		for (uint16_t seq{ 1u }; seq <= 101u; ++seq)
		{
			const size_t len = pair.Protect(plain, 1200u, seq);

			packets.emplace_back(RTC::EncryptBuffer, RTC::EncryptBuffer + len);
		}

		size_t firstLen = packets[0].size();

		REQUIRE(pair.inbound->DecryptSrtp(packets[0].data(), &firstLen));

		cAllocationCount     = 0u;
		countingCAllocations = true;

		size_t unprotected{ 0u };

		for (uint16_t seq{ 102u }; seq < 1102u; ++seq)
		{
			pair.Protect(plain, 1200u, seq);
		}

		for (size_t i{ 1u }; i < packets.size(); ++i)
		{
			size_t len = packets[i].size();

			unprotected += pair.inbound->DecryptSrtp(packets[i].data(), &len) ? 1u : 0u;
		}

		countingCAllocations = false;

		REQUIRE(unprotected == 100u);
		REQUIRE(cAllocationCount == 0u);

		// Over many SSRCs, once each has its stream.
		alignas(8) uint8_t many[1500];

		for (uint32_t i{ 0u }; i < ManySsrcs; ++i)
		{
			srtptest::WriteRtp(many, FirstSsrc + i, 1u, 200u);

			const uint8_t* data = many;
			size_t len          = 200u;

			REQUIRE(pair.outbound->EncryptRtp(&data, &len));
		}

		cAllocationCount     = 0u;
		countingCAllocations = true;

		for (uint16_t seq{ 2u }; seq < 12u; ++seq)
		{
			for (uint32_t i{ 0u }; i < ManySsrcs; ++i)
			{
				srtptest::WriteRtp(many, FirstSsrc + i, seq, 200u);

				const uint8_t* data = many;
				size_t len          = 200u;

				pair.outbound->EncryptRtp(&data, &len);
			}
		}

		countingCAllocations = false;

		REQUIRE(cAllocationCount == 0u);
	}
}
#endif
