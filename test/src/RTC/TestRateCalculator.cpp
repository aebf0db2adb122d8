/*
 * Checks a sliding-window rate meter and an RTP packet counter by feeding them bytes at chosen
 * instants and comparing exact results. Table rows go through one lambda that replays them at
 * three time bases on the same calculator, so rows have to be in time order. The counter scenario
 * parses two handwritten packets and moves the window through a clock variable that the mock reads
 * by reference. Totals are checked apart from rates, because they outlive the window.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/RateCalculator.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

SCENARIO("RateCalculator", "[rate-calculator]")
{
	// One sample and the rate read right after it at the same instant, so rate already includes
	// the row's own size.
	struct TestRateCalculatorData
	{
		uint64_t offset;
		uint32_t size;
		uint32_t rate;
	};

	const uint64_t nowMs{ 12345678u };

	// The same rows must give the same rates at an ordinary time base, at 0
	// and across the top of the 64-bit clock.
	auto validate =
	  [](RTC::RateCalculator& rate, uint64_t timeBaseMs, const std::vector<TestRateCalculatorData>& input)
	{
		for (const auto& item : input)
		{
			rate.Update(item.size, timeBaseMs + item.offset);

			REQUIRE(rate.GetRate(timeBaseMs + item.offset) == item.rate);
		}

		// Needed before going back to time 0: samples older than the oldest bucket are dropped, so
		// the second pass would otherwise be ignored.
		rate.Reset();

		for (const auto& item : input)
		{
			rate.Update(item.size, 0u + item.offset);

			REQUIRE(rate.GetRate(0u + item.offset) == item.rate);
		}

		rate.Reset();

		for (const auto& item : input)
		{
			// The sum wraps for offsets above 100: offset 999 gives instant 898, numerically
			// smaller than the sample before it although it is later.
			rate.Update(item.size, std::numeric_limits<uint64_t>::max() - 100u + item.offset);

			REQUIRE(rate.GetRate(std::numeric_limits<uint64_t>::max() - 100u + item.offset) == item.rate);
		}
	};

	SECTION("receive single item per 1000 ms")
	{
		RTC::RateCalculator rate(1000u, 8000.0f, 100u);

		validate(rate, nowMs, { { 0u, 5u, 40u } });
	}

	SECTION("receive multiple items per 1000 ms")
	{
		RTC::RateCalculator rate(1000u, 8000.0f, 100u);

		validate(rate, nowMs, { { 0u, 5u, 40u }, { 100u, 2u, 56u }, { 300u, 2u, 72u }, { 999u, 4u, 104u } });
	}

	SECTION("receive item every 1000 ms")
	{
		RTC::RateCalculator rate(1000u, 8000.0f, 100u);

		// A sample exactly 1000 ms old is already outside the window, hence 40 each time and not
		// 80.
		validate(rate, nowMs, { { 0u, 5u, 40u }, { 1000u, 5u, 40u }, { 2000u, 5u, 40u } });
	}

	SECTION("slide")
	{
		// Buckets of 1 ms. At 1001 the 5 bytes from 0 are gone, leaving 2 + 1 = 3 bytes, or 24; at
		// 2000 the 2 bytes from 999 are gone too.
		RTC::RateCalculator rate(1000u, 8000.0f, 1000u);

		validate(
		  rate,
		  nowMs,
		  { { 0u, 5u, 40u }, { 999u, 2u, 56u }, { 1001u, 1u, 24u }, { 1001u, 1u, 32u }, { 2000u, 1u, 24u } });

		REQUIRE(rate.GetRate(nowMs + 3001u) == 0u);
	}

	SECTION("slide with 100 items")
	{
		// Buckets of 10 ms. At 2000 the samples from 1001 leave together with the one from 999, so
		// 1 byte remains and the rate is 8, not the 24 of 1 ms buckets.
		RTC::RateCalculator rate(1000u, 8000.0f, 100u);

		validate(
		  rate,
		  nowMs,
		  { { 0u, 5u, 40u }, { 999u, 2u, 56u }, { 1001u, 1u, 24u }, { 1001u, 1u, 32u }, { 2000u, 1u, 8u } });

		REQUIRE(rate.GetRate(nowMs + 3001u) == 0u);
	}

	SECTION("wrap")
	{
		// Five buckets of 200 ms and ten samples: from the sixth on, each new byte replaces an
		// expired one and the rate stays at 5 * 8 = 40.
		RTC::RateCalculator rate(1000u, 8000.0f, 5u);

		validate(
		  rate,
		  nowMs,
		  { { 1000u, 1u, 8u },
		    { 1200u, 1u, 16u },
		    { 1400u, 1u, 24u },
		    { 1600u, 1u, 32u },
		    { 1800u, 1u, 40u },
		    { 2000u, 1u, 40u },
		    { 2200u, 1u, 40u },
		    { 2400u, 1u, 40u },
		    { 2600u, 1u, 40u },
		    { 2800u, 1u, 40u } });
	}

	SECTION("buffer overflow should not crash")
	{
		// Four samples fall in one window that has three buckets; the expected 32 still counts all
		// four bytes.
		RTC::RateCalculator rate(1000u, 8000.0f, 3u);

		validate(rate, nowMs, { { 0u, 1u, 8u }, { 333u, 1u, 16u }, { 666u, 1u, 24u }, { 999u, 1u, 32u } });
	}

	SECTION("samples older than the oldest bucket are dropped, and Reset keeps the byte total")
	{
		RTC::RateCalculator rate(1000u, 8000.0f, 100u);

		rate.Update(10u, nowMs);
		rate.Update(10u, nowMs + 500u);
		// Before the window's oldest bucket: neither counted nor in the total.
		rate.Update(1000u, nowMs - 1u);

		REQUIRE(rate.GetRate(nowMs + 500u) == 160u);
		REQUIRE(rate.GetBytes() == 20u);

		// A rate asked for an instant before the newest sample removes nothing.
		REQUIRE(rate.GetRate(nowMs + 100u) == 160u);

		rate.Reset();

		REQUIRE(rate.GetRate(nowMs + 500u) == 0u);
		REQUIRE(rate.GetBytes() == 20u);

		// After a reset the old instants are accepted again.
		rate.Update(1u, nowMs - 1u);

		REQUIRE(rate.GetRate(nowMs - 1u) == 8u);
	}

	SECTION("a cached rate is dropped by the next sample at the same instant")
	{
		RTC::RateCalculator rate(1000u, 8000.0f, 100u);

		rate.Update(1u, nowMs);

		REQUIRE(rate.GetRate(nowMs) == 8u);

		rate.Update(1u, nowMs);

		REQUIRE(rate.GetRate(nowMs) == 16u);
	}
}

SCENARIO("RtpDataCounter", "[rate-calculator]")
{
	uint64_t clockMs{ 1000u };
	mocks::MockShared shared([&clockMs]() { return clockMs; });

	// 12-byte header and 4 payload bytes.
	uint8_t mediaBytes[] = { 0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
		                       0x11, 0x22, 0x33, 0x44 };
	// P bit set: 4 bytes of padding and no payload.
	uint8_t paddingBytes[] = { 0xA0, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
		                         0x00, 0x00, 0x00, 0x04 };

	std::unique_ptr<RTC::RTP::Packet> media(RTC::RTP::Packet::Parse(mediaBytes, sizeof(mediaBytes)));
	std::unique_ptr<RTC::RTP::Packet> padding(RTC::RTP::Packet::Parse(paddingBytes, sizeof(paddingBytes)));

	REQUIRE(media);
	REQUIRE(padding);
	REQUIRE(padding->GetPayloadLength() == 0u);

	SECTION("padding-only packets count as packets but not in the rate or the bytes")
	{
		RTC::RtpDataCounter counter(std::addressof(shared), /*ignorePaddingOnlyPackets*/ true, 2500u);

		counter.Update(media.get());
		counter.Update(padding.get());

		REQUIRE(counter.GetPacketCount() == 2u);
		REQUIRE(counter.GetBytes() == 16u);
		// 16 bytes in a 2500 ms window: 16 * 8000 / 2500 = 51.2.
		REQUIRE(counter.GetBitrate(clockMs) == 51u);
	}

	SECTION("a counter that keeps padding counts every byte")
	{
		RTC::RtpDataCounter counter(std::addressof(shared), /*ignorePaddingOnlyPackets*/ false, 1000u);

		counter.Update(media.get());
		counter.Update(padding.get());

		REQUIRE(counter.GetPacketCount() == 2u);
		REQUIRE(counter.GetBytes() == 32u);
		// Both packets are 16 bytes long: 32 * 8000 / 1000 = 256.
		REQUIRE(counter.GetBitrate(clockMs) == 256u);

		// The window follows the shared clock.
		clockMs += 1000u;

		REQUIRE(counter.GetBitrate(clockMs) == 0u);
		REQUIRE(counter.GetBytes() == 32u);
	}
}
