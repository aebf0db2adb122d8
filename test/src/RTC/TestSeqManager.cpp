#include "RTC/SeqManager.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <vector>

namespace
{
	// One row of a table: the input given to the manager and the output
	// expected for it (before any initial output is added). A sync row syncs
	// the manager with input - 1 first; a drop row drops its input and is not
	// compared. maxInput, when not -1, is what GetMaxInput() must give after
	// the row.
	struct TestSeqManagerInput
	{
		uint32_t input;
		uint32_t output;
		bool sync{ false };
		bool drop{ false };
		int64_t maxInput{ -1 };
	};

	using Rows = std::vector<TestSeqManagerInput>;

	TestSeqManagerInput In(uint32_t input, uint32_t output)
	{
		return { input, output };
	}

	TestSeqManagerInput Sync(uint32_t input, uint32_t output)
	{
		return { input, output, true };
	}

	TestSeqManagerInput Drop(uint32_t input)
	{
		return { input, 0u, false, true };
	}

	struct Mismatch
	{
		size_t row{ 0 };
		int64_t produced{ 0 };
		int64_t expected{ 0 };
		const char* what{ "" };

		bool Ok() const
		{
			return this->produced == this->expected;
		}
	};

	// Runs the rows through a fresh manager built with `initialOutput`. Every
	// expected output is shifted by the initial output within the range of the
	// instance. A row whose input the manager refuses (it was dropped) is
	// compared with the latest output produced, as the variable keeps it.
	template<typename T, uint8_t N>
	Mismatch validate(const Rows& rows, T initialOutput)
	{
		using Manager = RTC::SeqManager<T, N>;

		Manager seqManager(initialOutput);
		T output{ 0 };

		for (size_t i = 0; i < rows.size(); ++i)
		{
			const auto& row = rows[i];
			const auto input = static_cast<T>(row.input);

			if (row.sync)
			{
				seqManager.Sync(static_cast<T>(input - 1));
			}

			if (row.drop)
			{
				seqManager.Drop(input);

				continue;
			}

			seqManager.Input(input, output);

			const auto expected = static_cast<T>((row.output + initialOutput) & Manager::MaxValue);

			if (output != expected)
			{
				return { i, output, expected, "output" };
			}

			if (row.maxInput != -1 && row.maxInput != static_cast<int64_t>(seqManager.GetMaxInput()))
			{
				return { i, static_cast<int64_t>(seqManager.GetMaxInput()), row.maxInput, "maxInput" };
			}
		}

		return {};
	}

	template<typename T, uint8_t N>
	void run(const Rows& rows, T initialOutput)
	{
		const auto result = validate<T, N>(rows, initialOutput);

		INFO(
		  "instance bits:" << (N == 0 ? sizeof(T) * 8 : N) << " initial output:" << +initialOutput
		                   << " row:" << result.row << " " << result.what);
		REQUIRE(result.produced == result.expected);
	}

	// Each table runs twice per instance: with the default initial output and
	// with a second one, which must shift every output and nothing else.
	template<typename T, uint8_t N>
	void runWith(const Rows& rows, T twinInitialOutput)
	{
		run<T, N>(rows, 0);
		run<T, N>(rows, twinInitialOutput);
	}

	Rows dropEightThen(uint32_t first, uint32_t last)
	{
		Rows rows{ In(1, 1) };

		for (uint32_t i = 2; i <= 9; ++i)
		{
			rows.push_back(Drop(i));
		}

		for (uint32_t i = first; i <= last; ++i)
		{
			rows.push_back(In(i, i - 8));
		}

		return rows;
	}

	Rows rollOvers(uint32_t top)
	{
		Rows rows;

		rows.reserve(3 * top + 1);
		rows.push_back({ 0, 1, true, false, 0 });

		for (int pass = 0; pass < 3; ++pass)
		{
			for (uint32_t j = 1; j <= top; ++j)
			{
				rows.push_back({ j, j + 1, false, false, j });
			}
		}

		return rows;
	}
} // namespace

SCENARIO("SeqManager", "[seqmanager]")
{
	SECTION("wrap-around comparison")
	{
		REQUIRE(RTC::SeqManager<uint16_t>::IsSeqHigherThan(0, 65000) == true);
		REQUIRE(RTC::SeqManager<uint16_t>::IsSeqLowerThan(65000, 0) == true);
		REQUIRE(RTC::SeqManager<uint16_t, 15>::IsSeqHigherThan(0, 32500) == true);
		REQUIRE(RTC::SeqManager<uint16_t, 15>::IsSeqHigherThan(32500, 0) == false);
		// Only the low N bits count.
		REQUIRE(RTC::SeqManager<uint16_t, 15>::IsSeqHigherThan(32769, 0) == true);
		REQUIRE(RTC::SeqManager<uint16_t, 15>::IsSeqHigherThan(32768, 0) == false);

		// Equal values are neither higher nor lower.
		REQUIRE(RTC::SeqManager<uint16_t>::IsSeqHigherThan(7, 7) == false);
		REQUIRE(RTC::SeqManager<uint16_t>::IsSeqLowerThan(7, 7) == false);

		// At exactly half the range plus one the numerically smaller value is
		// the higher one.
		REQUIRE(RTC::SeqManager<uint8_t>::IsSeqHigherThan(0, 128) == true);
		REQUIRE(RTC::SeqManager<uint8_t>::IsSeqHigherThan(128, 0) == false);
		REQUIRE(RTC::SeqManager<uint8_t>::IsSeqHigherThan(127, 0) == true);
		REQUIRE(RTC::SeqManager<uint8_t, 3>::IsSeqHigherThan(0, 4) == true);
		REQUIRE(RTC::SeqManager<uint8_t, 3>::IsSeqHigherThan(3, 0) == true);

		RTC::SeqManager<uint16_t>::SeqLowerThan lower;
		RTC::SeqManager<uint16_t>::SeqHigherThan higher;

		REQUIRE(lower(65535, 0));
		REQUIRE(higher(0, 65535));
		REQUIRE(!lower(0, 65535));
	}

	SECTION("receive ordered numbers, no sync, no drop")
	{
		const Rows rows{ In(0, 0), In(1, 1), In(2, 2), In(3, 3), In(4, 4),   In(5, 5),
			               In(6, 6), In(7, 7), In(8, 8), In(9, 9), In(10, 10), In(11, 11) };

		runWith<uint16_t, 0>(rows, 1000);
		runWith<uint16_t, 15>(rows, 1000);
	}

	SECTION("receive ordered numbers, sync, no drop")
	{
		const Rows rows{ In(0, 0),    In(1, 1),  In(2, 2),  Sync(80, 3),
			               In(81, 4),   In(82, 5), In(83, 6), In(84, 7) };

		runWith<uint16_t, 0>(rows, 2000);
		runWith<uint16_t, 15>(rows, 2000);
		run<uint16_t, 0>(rows, 1);
		run<uint16_t, 15>(rows, 1);
	}

	SECTION("inputs older than the first one after a sync are refused while wrap-around order tells")
	{
		RTC::SeqManager<uint16_t> seqManager;
		uint16_t output{ 0u };

		for (uint16_t input{ 100u }; input <= 110u; ++input)
		{
			REQUIRE(seqManager.Input(input, output));
		}

		// A switch: the new sequence starts at 200, one number left free.
		seqManager.Sync(198u, 200u, 1500u);

		REQUIRE(seqManager.Input(200u, output));
		REQUIRE(output == 112u);
		// Late packets of before the sync: their outputs were handed out.
		REQUIRE_FALSE(seqManager.Input(199u, output));
		REQUIRE_FALSE(seqManager.Input(105u, output));
		REQUIRE(output == 112u);
		REQUIRE(seqManager.Input(201u, output));
		REQUIRE(output == 113u);

		// Still refused far past the sync, up to half the range.
		REQUIRE(seqManager.Input(30000u, output));
		REQUIRE_FALSE(seqManager.Input(150u, output));
		REQUIRE(seqManager.Input(32966u, output));
		REQUIRE_FALSE(seqManager.Input(199u, output));

		// Half the range past the first input, 150 reads as a newer number.
		REQUIRE(seqManager.Input(33100u, output));
		REQUIRE(seqManager.Input(150u, output));
		REQUIRE(output == static_cast<uint16_t>(150u - 200u + 112u));

		// Further behind the first input than a late one can be: a restart of
		// the numbering, which goes on.
		RTC::SeqManager<uint16_t> restarted;

		REQUIRE(restarted.Input(100u, output));
		restarted.Sync(199u, 200u, 1500u);
		REQUIRE(restarted.Input(200u, output));
		REQUIRE_FALSE(restarted.Input(static_cast<uint16_t>(200u - 1500u), output));
		REQUIRE(restarted.Input(static_cast<uint16_t>(200u - 1501u), output));
	}

	SECTION("receive ordered numbers, sync, drop")
	{
		const Rows rows{ In(0, 0), In(1, 1), In(2, 2), In(3, 3), Sync(4, 4),  In(5, 5),   In(6, 6),
			               Sync(7, 7), Drop(8),  In(9, 8), Drop(11), In(10, 9), In(12, 10) };

		runWith<uint16_t, 0>(rows, 3000);
		runWith<uint16_t, 15>(rows, 3000);
	}

	SECTION("receive ordered wrapped numbers")
	{
		const Rows rows{ In(65533, 65533), In(65534, 65534), In(65535, 65535), In(0, 0), In(1, 1) };

		runWith<uint16_t, 0>(rows, 1000);
	}

	SECTION("receive sequence numbers with a big jump")
	{
		const Rows rows{ In(0, 0), In(1, 1), In(1000, 1000), In(1001, 1001) };

		// 32000 pushes the 15-bit outputs past the top of their range.
		runWith<uint16_t, 0>(rows, 32000);
		runWith<uint16_t, 15>(rows, 32000);
	}

	SECTION("receive out of order numbers with a big jump")
	{
		const Rows rows{ In(4, 4), In(3, 3), In(65535, 65535) };

		runWith<uint16_t, 0>(rows, 1000);
	}

	SECTION("receive mixed numbers with a big jump, drop before jump")
	{
		const Rows rows{ In(0, 0), Drop(1), In(100, 99), In(100, 99), Drop(103), In(101, 100) };

		runWith<uint16_t, 0>(rows, 1000);
		runWith<uint16_t, 15>(rows, 1000);
	}

	SECTION("receive mixed numbers with a big jump, drop after jump")
	{
		const Rows rows{ In(0, 0), In(1, 1), Drop(100), Drop(103), In(101, 100) };

		runWith<uint16_t, 0>(rows, 2000);
		runWith<uint16_t, 15>(rows, 2000);
	}

	SECTION("drop, receive numbers newer and older than the one dropped")
	{
		const Rows rows{ In(0, 0), Drop(2), In(3, 2), In(4, 3), In(1, 1) };

		runWith<uint16_t, 0>(rows, 2000);
		runWith<uint16_t, 15>(rows, 2000);
	}

	SECTION("receive mixed numbers, sync, drop")
	{
		Rows rows{ In(0, 0),         In(1, 1),         In(2, 2),         In(3, 3),    In(7, 7),
			         Drop(6),          In(8, 8),         In(10, 10),       In(9, 9),    In(11, 11),
			         Sync(0, 12),      In(2, 14),        In(3, 15),        In(4, 16),   In(5, 17),
			         In(6, 18),        In(7, 19),        In(8, 20),        In(9, 21),   In(10, 22),
			         Drop(9),          Sync(61, 23),     In(62, 24),       In(63, 25),  In(64, 26),
			         In(65, 27),       Sync(11, 28),     In(12, 29),       In(13, 30),  In(14, 31),
			         In(15, 32),       Sync(1, 33),      In(2, 34),        In(3, 35),   In(4, 36),
			         In(5, 37),        Sync(65533, 38),  In(65534, 39),    In(65535, 40), Sync(0, 41),
			         In(1, 42),        Drop(3),          In(4, 44),        In(5, 45),   In(6, 46),
			         In(7, 47) };

		REQUIRE(rows.size() == 46);

		runWith<uint16_t, 0>(rows, 10000);

		// Same table in the 15-bit range, with the sync near the top of that
		// range: only the low 15 bits of 32768 and 32769 count.
		rows[36] = Sync(32767, 38);
		rows[37] = In(32768, 39);
		rows[38] = In(32769, 40);

		runWith<uint16_t, 15>(rows, 100);
	}

	SECTION("drop many inputs at the beginning")
	{
		const auto rows = dropEightThen(120, 139);

		runWith<uint16_t, 0>(rows, 1000);
		runWith<uint16_t, 15>(rows, 1000);
		// In 8 bits the eight drops fall more than half a range behind while
		// the inputs go from 130 to 137; the outputs go on unchanged.
		runWith<uint8_t, 0>(rows, 200);
	}

	SECTION("drop many inputs at the beginning, high values")
	{
		runWith<uint16_t, 0>(dropEightThen(32768, 32780), 200);
		runWith<uint16_t, 15>(dropEightThen(16384, 16396), 100);
	}

	SECTION("sync and drop some input near max-value")
	{
		const Rows rows{ Sync(65530, 1), In(65531, 2), In(65532, 3), Drop(65533), Drop(65534),
			               In(65535, 4),   In(0, 5),     In(1, 6),     In(2, 7),     In(3, 8) };

		runWith<uint16_t, 0>(rows, 200);

		Rows rows15{ Sync(32762, 1), In(32763, 2), In(32764, 3), Drop(32765), Drop(32766),
			           In(32767, 4),   In(0, 5),     In(1, 6),     In(2, 7),     In(3, 8) };

		for (auto& row : rows15)
		{
			row.maxInput = row.input;
		}

		runWith<uint16_t, 15>(rows15, 100);
	}

	SECTION("should update all values during multiple roll overs")
	{
		runWith<uint16_t, 0>(rollOvers(65534), 100);
		// The first sync is with 65535, which the 15-bit manager reads as 32767.
		runWith<uint16_t, 15>(rollOvers(32766), 100);
	}

	SECTION("should produce same output for same old input before drop (15 bits range)")
	{
		const Rows rows{ Sync(10, 1), In(11, 2), In(12, 3), In(13, 4), Drop(14), In(15, 5), In(12, 3) };

		runWith<uint16_t, 15>(rows, 10000);
	}

	SECTION("should properly clean previous cycle drops")
	{
		const Rows rows{ In(1, 1), Drop(2), In(3, 2), In(4, 3), In(5, 4), In(6, 5),
			               In(7, 6), In(0, 7),  In(1, 0), In(2, 1), In(3, 2) };

		runWith<uint8_t, 3>(rows, 2);
	}

	SECTION("dropped inputs to be removed going out of range")
	{
		// Rows that give Input a number still among the dropped ones expect the
		// previous output of the run.
		const Rows rows1{ In(36964, 36964), Drop(25923),      In(25701, 25701), Drop(17170),
			                In(25923, 25923), Drop(4728),       In(17170, 17170), Drop(30738),
			                In(4728, 4728),   Drop(4806),       In(30738, 30738), Drop(50886),
			                In(4806, 4805),   Drop(50774),      In(50886, 4805),  Drop(22136),
			                In(50774, 50773), Drop(30910),      In(22136, 50773), Drop(48862),
			                In(30910, 30909), Drop(56832),      In(48862, 48861), Drop(2),
			                In(56832, 48861), Drop(530),        In(2, 48861) };

		REQUIRE(rows1.size() == 27);

		runWith<uint16_t, 0>(rows1, 10000);

		const Rows rows2{ In(36960, 36960), Drop(3328), In(24589, 24588), Drop(120),
			                In(3328, 24588),  Drop(30848), In(120, 120) };

		runWith<uint16_t, 0>(rows2, 100);

		const Rows rows3{ In(36964, 36964), Drop(65396), In(25855, 25854) };

		runWith<uint16_t, 0>(rows3, 1000);
	}

	SECTION("receive dropped inputs out of order")
	{
		// 1 is dropped after 2 while the newest input (2) was itself dropped and
		// 1 is newer than the newest forwarded input (0): both drops count.
		run<uint16_t, 0>({ In(0, 0), Drop(2), Drop(1), In(3, 1) }, 0);

		// Late drops older than the newest forwarded input have no effect.
		run<uint16_t, 0>(
		  { In(0, 0), In(1, 1), In(2, 2), In(4, 4), In(5, 5), Drop(6), Drop(7), Drop(8), Drop(3),
		    Drop(9), In(10, 6) },
		  0);
		run<uint16_t, 0>(
		  { In(1, 1), In(2, 2), In(3, 3), In(4, 4), Drop(5), Drop(6), Drop(7), Drop(8), Drop(0),
		    In(9, 5) },
		  0);

		Rows rows;

		for (uint32_t i = 1; i <= 19; ++i)
		{
			rows.push_back(In(i, i));
		}
		for (uint32_t i = 21; i <= 26; ++i)
		{
			rows.push_back(In(i, i));
		}
		for (uint32_t i : { 27, 28, 29 })
		{
			rows.push_back(Drop(i));
		}
		rows.push_back(In(20, 20));
		for (uint32_t i : { 30, 31, 32, 33, 34, 35, 36, 38, 39, 40, 41, 42, 44, 45, 46 })
		{
			rows.push_back(Drop(i));
		}
		for (uint32_t i : { 47, 48, 49, 51, 52, 53, 54 })
		{
			rows.push_back(In(i, i - 18));
		}
		for (uint32_t i : { 55, 56, 57, 58, 59, 37, 60, 61, 62, 63, 64, 43 })
		{
			rows.push_back(Drop(i));
		}
		rows.push_back(In(50, 32));

		REQUIRE(rows.size() == 64);

		run<uint16_t, 0>(rows, 0);
	}

	SECTION("outputs stay consecutive while every other input is dropped for many cycles")
	{
		// Exercises the dropped list on a long run: stale entries leave from
		// its front while new ones join at its back.
		RTC::SeqManager<uint16_t> seqManager(500);
		uint16_t output{ 0 };
		uint16_t expected{ 500 };

		for (uint32_t i = 0; i < 4 * 65536; ++i)
		{
			const auto input = static_cast<uint16_t>(i);

			if (i % 2 == 1)
			{
				seqManager.Drop(input);

				continue;
			}

			if (!seqManager.Input(input, output) || output != expected)
			{
				FAIL("input " << i << " gave " << output << " instead of " << expected);
			}

			++expected;
		}

		// The last input, 65535, was dropped; Drop moves the max input too.
		REQUIRE(seqManager.GetMaxInput() == 65535);
	}

	SECTION("a refused input leaves the output variable untouched")
	{
		RTC::SeqManager<uint16_t> seqManager;
		uint16_t output{ 0 };

		REQUIRE(seqManager.Input(1, output));
		seqManager.Drop(2);

		output = 777;

		REQUIRE(!seqManager.Input(2, output));
		REQUIRE(output == 777);
		REQUIRE(seqManager.Input(3, output));
		REQUIRE(output == 2);
	}

	SECTION("drop before the first input counts")
	{
		RTC::SeqManager<uint16_t> seqManager(10);
		uint16_t output{ 0 };

		seqManager.Drop(5);

		REQUIRE(seqManager.Input(6, output));
		REQUIRE(output == 15);
	}

	SECTION("sync before any input and after pending drops")
	{
		RTC::SeqManager<uint16_t> seqManager(1000);
		uint16_t output{ 0 };

		seqManager.Sync(99);

		REQUIRE(seqManager.Input(100, output));
		REQUIRE(output == 1001);

		seqManager.Drop(101);
		seqManager.Drop(102);
		seqManager.Sync(5000);

		REQUIRE(seqManager.Input(5001, output));
		REQUIRE(output == 1002);
	}

	SECTION("narrow ranges never hand out values above MaxValue")
	{
		RTC::SeqManager<uint8_t, 3> seqManager3(6);
		RTC::SeqManager<uint16_t, 15> seqManager15(32760);
		uint8_t output3{ 0 };
		uint16_t output15{ 0 };

		for (uint32_t i = 0; i < 40; ++i)
		{
			if (i % 5 == 2)
			{
				seqManager3.Drop(static_cast<uint8_t>(i & 0x07));
				seqManager15.Drop(static_cast<uint16_t>(i));

				continue;
			}

			seqManager3.Input(static_cast<uint8_t>(i & 0x07), output3);
			seqManager15.Input(static_cast<uint16_t>(i), output15);

			REQUIRE(output3 <= 7);
			REQUIRE(seqManager3.GetMaxOutput() <= 7);
			REQUIRE(output15 <= 32767);
			REQUIRE(seqManager15.GetMaxOutput() <= 32767);
		}
	}

	SECTION("GetMaxOutput() returns the real max output (with initial output)")
	{
		RTC::SeqManager<uint16_t> seqManager(1000);
		uint16_t output{ 0 };

		seqManager.Input(100, output);

		REQUIRE(output == 1100);
		REQUIRE(seqManager.GetMaxOutput() == 1100);

		seqManager.Input(101, output);

		REQUIRE(output == 1101);
		REQUIRE(seqManager.GetMaxOutput() == 1101);
	}

	SECTION("max output does not move back for an older mapped input")
	{
		// 16-bit: 0x0D00 is numerically more than half a range below 0x9060,
		// so it counts as newer.
		RTC::SeqManager<uint16_t> seqManager;
		uint16_t output{ 0 };

		REQUIRE(seqManager.Input(0x9060, output));
		REQUIRE(output == 0x9060);

		seqManager.Drop(0x0D00);

		REQUIRE(seqManager.Input(0x600D, output));
		REQUIRE(output == 0x600C);
		REQUIRE(seqManager.GetMaxOutput() == 0x9060);

		seqManager.Drop(0x0078);

		REQUIRE(!seqManager.Input(0x0D00, output));

		seqManager.Drop(0x7880);

		REQUIRE(seqManager.Input(0x0078, output));
		REQUIRE(output == 0x0078);
	}
}
