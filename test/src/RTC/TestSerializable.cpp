/*
 * Exercises buffer ownership, length checks and listeners of the serializable base class through a
 * minimal subclass. The two stack buffers are filled with different bytes, 0x11 and 0x22, so a
 * copied, zeroed or untouched byte can be told apart. Buffers given up are recorded by address in
 * a vector that the listener fills.
 */
#include "RTC/Serializable.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	// The smallest wire object: a length-prefixed blob.
	class Blob : public RTC::Serializable
	{
	public:
		Blob(uint8_t* buffer, size_t bufferLength) : RTC::Serializable(buffer, bufferLength)
		{
			// Starts at one byte because a length of 0 is refused.
			SetLength(1);
		}

		void Dump(int /*indentation*/) const override
		{
		}
		Blob* Clone(uint8_t* buffer, size_t bufferLength) const override
		{
			// The caller owns the returned blob. If CloneInto throws, nothing is deleted here:
			// freeing the target is left to it.
			auto* blob = new Blob(buffer, bufferLength);

			CloneInto(blob);

			return blob;
		}
	};
} // namespace

SCENARIO("Serializable", "[serializable]")
{
	uint8_t buffer1[16];
	uint8_t buffer2[16];

	std::memset(buffer1, 0x11, sizeof(buffer1));
	std::memset(buffer2, 0x22, sizeof(buffer2));

	Blob blob(buffer1, sizeof(buffer1));
	std::vector<const uint8_t*> released;
	RTC::Serializable::BufferReleasedListener listener =
	  [&released](const RTC::Serializable* /*serializable*/, uint8_t* buffer) { released.push_back(buffer); };

	SECTION("lengths are validated")
	{
		REQUIRE_THROWS_AS(blob.SetLength(17), SolvarienTypeError);
		REQUIRE_THROWS_AS(blob.SetLength(0), SolvarienTypeError);
		REQUIRE_NOTHROW(blob.SetLength(16));
		REQUIRE(blob.GetAvailableLength() == 0);
		// The buffer may not become shorter than the content, 16 bytes at this point; an exact fit
		// is accepted, as with 4 and 4 below.
		REQUIRE_THROWS_AS(blob.SetBufferLength(15), SolvarienTypeError);
		REQUIRE_NOTHROW(blob.SetLength(4));
		REQUIRE_NOTHROW(blob.SetBufferLength(4));
		REQUIRE(blob.GetBufferLength() == 4);
		REQUIRE(blob.GetLength() == 4);
	}

	SECTION("FillPadding zeroes the last bytes")
	{
		blob.SetLength(8);

		REQUIRE_THROWS_AS(blob.FillPadding(9), SolvarienTypeError);
		REQUIRE_NOTHROW(blob.FillPadding(0));
		REQUIRE(buffer1[7] == 0x11);

		// With a length of 8 this clears bytes 5 to 7; byte 4 before them and byte 8 past the
		// content keep 0x11.
		blob.FillPadding(3);

		REQUIRE(buffer1[4] == 0x11);
		REQUIRE(buffer1[5] == 0);
		REQUIRE(buffer1[7] == 0);
		REQUIRE(buffer1[8] == 0x11);
	}

	SECTION("buffer hand-over calls the released listener once per buffer given up")
	{
		blob.SetLength(4);
		blob.SetBufferReleasedListener(&listener);

		// Setting the buffer already in use gives nothing up, so the listener stays silent.
		blob.SetBuffer(buffer1);
		REQUIRE(released.empty());

		REQUIRE_THROWS_AS(blob.Serialize(buffer2, 3), SolvarienTypeError);
		REQUIRE(blob.GetBuffer() == buffer1);

		blob.Serialize(buffer2, 8);

		REQUIRE(released == std::vector<const uint8_t*>{ buffer1 });
		REQUIRE(blob.GetBuffer() == buffer2);
		REQUIRE(blob.GetBufferLength() == 8);
		// Four content bytes were copied; the fifth still has the fill of buffer2.
		REQUIRE(std::memcmp(buffer2, "\x11\x11\x11\x11\x22", 5) == 0);

		// Overlapping move within one buffer.
		blob.Serialize(buffer2 + 1, 8);
		// Bytes 0 to 3 moved to 1 to 4 and byte 0 kept its old value, hence five times 0x11.
		REQUIRE(std::memcmp(buffer2, "\x11\x11\x11\x11\x11\x22", 6) == 0);

		blob.SetBuffer(buffer1);
		REQUIRE(released.size() == 3);
		REQUIRE(released.back() == buffer2 + 1);

		// The listener is declared after the blob and so destroyed before it. Without this reset
		// the blob's destructor would call a listener that is gone.
		blob.SetBufferReleasedListener(nullptr);
	}

	SECTION("destruction releases the current buffer")
	{
		{
			Blob other(buffer2, sizeof(buffer2));

			other.SetBufferReleasedListener(&listener);
		}

		REQUIRE(released == std::vector<const uint8_t*>{ buffer2 });
	}

	SECTION("CloneInto refuses a short target and frees it")
	{
		blob.SetLength(5);

		REQUIRE_THROWS_AS(blob.Clone(buffer2, 4), SolvarienTypeError);

		std::unique_ptr<Blob> clone(blob.Clone(buffer2, 5));

		REQUIRE(clone->GetLength() == 5);
		REQUIRE(std::memcmp(buffer2, buffer1, 5) == 0);
	}

	SECTION("Consolidate runs the consolidated listener")
	{
		REQUIRE_THROWS_AS(blob.Consolidate(), SolvarienError);

		int calls{ 0 };

		blob.SetConsolidatedListener([&calls]() { ++calls; });
		blob.Consolidate();
		blob.Consolidate();

		REQUIRE(calls == 2);
	}
}
