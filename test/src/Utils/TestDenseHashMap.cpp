/*
 * Checks the insertion order, lookups and erasure of DenseHashMap and DenseHashSet, first on small
 * cases and then against reference containers. Entries are iterated in the order they were added,
 * except that erasing one moves the last entry into its place. The random test keeps a
 * std::unordered_map for the contents and a vector for that order, and applies each operation to
 * all three. A benchmark at the end compares lookup times with the standard map, after checking
 * that both find the same entries.
 */
#include "Utils/DenseHashMap.hpp"
#include <catch2/benchmark/catch_benchmark.hpp>
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
	// Copies the keys in iteration order, which is what the order checks compare, since lookups
	// alone would not show a misplaced entry.
	template<typename Map>
	std::vector<typename Map::key_type> keysInOrder(const Map& map)
	{
		std::vector<typename Map::key_type> keys;

		for (const auto& entry : map)
		{
			keys.push_back(entry.first);
		}

		return keys;
	}
} // namespace

SCENARIO("DenseHashMap keeps insertion order and fills erased slots with the last entry", "[utils][densemap]")
{
	Utils::DenseHashMap<std::string, int> map;

	map.emplace("a", 1);
	map.emplace("b", 2);
	map.emplace("c", 3);
	map.emplace("d", 4);

	REQUIRE(keysInOrder(map) == std::vector<std::string>{ "a", "b", "c", "d" });
	// Emplacing a key that is present reports false and leaves the old value, 2, in place.
	REQUIRE_FALSE(map.emplace("b", 20).second);
	REQUIRE(map.at("b") == 2);

	REQUIRE(map.erase("b") == 1u);
	// The last entry, "d", fills slot 1 where "b" was, so "c" keeps its place and "d" now comes
	// before it.
	REQUIRE(keysInOrder(map) == std::vector<std::string>{ "a", "d", "c" });
	REQUIRE(map.erase("b") == 0u);
	REQUIRE(map.find("b") == map.end());
	REQUIRE(map.at("d") == 4);

	map["e"] = 5;
	REQUIRE(keysInOrder(map) == std::vector<std::string>{ "a", "d", "c", "e" });

	// The returned iterator points at the same slot, which now holds the moved entry "e". A loop
	// that erases while iterating must look at that entry before it advances, or it skips one.
	auto it = map.erase(map.find("a"));
	REQUIRE(it->first == "e");
	REQUIRE(keysInOrder(map) == std::vector<std::string>{ "e", "d", "c" });
}

SCENARIO("DenseHashMap stays consistent under many inserts and erases", "[utils][densemap]")
{
	Utils::DenseHashMap<uint32_t, uint32_t> map;

	// Keys with equal low bits collide in a naive table; erase half of them
	// and check every remaining key is still found through its probe chain.
	for (uint32_t i = 0; i < 5000; ++i)
	{
		// The shift leaves the low 12 bits of each key zero. The largest key, 4999 << 12, is
		// 20,475,904 and fits in 32 bits, so the keys stay distinct.
		map.emplace(i << 12, i);
	}
	for (uint32_t i = 0; i < 5000; i += 2)
	{
		REQUIRE(map.erase(i << 12) == 1u);
	}

	REQUIRE(map.size() == 2500u);

	for (uint32_t i = 0; i < 5000; ++i)
	{
		auto it = map.find(i << 12);

		if (i % 2 == 0)
		{
			REQUIRE(it == map.end());
		}
		else
		{
			REQUIRE(it != map.end());
			// Checking the value as well catches an entry that was moved by an erase while the
			// index still led to its old place.
			REQUIRE(it->second == i);
		}
	}
}

SCENARIO("DenseHashMap matches a reference map and order model under random operations", "[utils][densemap]")
{
	// Keys drawn from a small space with equal low bits: long probe chains,
	// many hits on erase and re-insert.
	std::mt19937 random(12345);
	// With only 64 keys over 20,000 steps, the same key is inserted, overwritten and erased many
	// times. The fixed seed keeps the run repeatable on a given standard library.
	std::uniform_int_distribution<uint32_t> keyDistribution(0, 63);
	std::uniform_int_distribution<int> opDistribution(0, 9);

	Utils::DenseHashMap<uint32_t, uint32_t> map;
	std::unordered_map<uint32_t, uint32_t> reference;
	// Expected iteration order: appended on insert, an erased entry replaced
	// by the last one.
	std::vector<uint32_t> order;

	for (int step = 0; step < 20000; ++step)
	{
		const uint32_t key = keyDistribution(random) << 16;
		// Values 0 to 3 emplace, 4 and 5 assign, 6 to 8 erase, and 9 clears the map on steps
		// divisible by 97, which comes to about 20 clears in a run.
		const int op       = opDistribution(random);

		if (op < 4)
		{
			const bool inserted = map.emplace(key, static_cast<uint32_t>(step)).second;

			REQUIRE(inserted == reference.emplace(key, static_cast<uint32_t>(step)).second);

			if (inserted)
			{
				order.push_back(key);
			}
		}
		else if (op < 6)
		{
			map[key]       = static_cast<uint32_t>(step);
			// Asks the reference before it is updated on the next line; afterwards the key would
			// always be found and a new one would be missing from the order.
			const bool had = reference.count(key) != 0;

			reference[key] = static_cast<uint32_t>(step);

			if (!had)
			{
				order.push_back(key);
			}
		}
		else if (op < 9)
		{
			// Found before the erase, because the position is needed afterwards to apply the same
			// move to the order model.
			const auto it = std::find(order.begin(), order.end(), key);
			size_t erased{ 0 };

			// Both forms: by key, and by iterator for present keys.
			if (op == 8 && it != order.end())
			{
				map.erase(map.find(key));
				erased = 1;
			}
			else
			{
				erased = map.erase(key);
			}

			REQUIRE(erased == reference.erase(key));

			if (it != order.end())
			{
				*it = order.back();
				// If the erased key was itself the last one, the assignment above changes nothing
				// and this alone removes it.
				order.pop_back();
			}
		}
		else if (step % 97 == 0)
		{
			map.clear();
			reference.clear();
			order.clear();
		}

		REQUIRE(map.size() == reference.size());
	}

	std::vector<uint32_t> iterated;

	for (const auto& [key, value] : map)
	{
		iterated.push_back(key);
		REQUIRE(reference.at(key) == value);
	}

	REQUIRE(iterated == order);

	// Goes over the whole key space, so keys that are absent are checked too, which the loop over
	// the map cannot do.
	for (uint32_t k = 0; k < 64; ++k)
	{
		REQUIRE(map.contains(k << 16) == (reference.count(k << 16) == 1));
	}
}

SCENARIO("DenseHashSet and copies", "[utils][densemap]")
{
	Utils::DenseHashSet<std::string> set{ "x", "y", "z" };

	REQUIRE(set.size() == 3);
	REQUIRE_FALSE(set.insert("y").second);
	REQUIRE(set.erase("x") == 1u);

	// After this, changes to either set must not show in the other: "w" goes into the copy, which
	// then has 3 entries while the original keeps 2.
	auto copy = set;

	copy.insert("w");
	REQUIRE(set.size() == 2);
	REQUIRE(copy.size() == 3);
	REQUIRE(copy.contains("z"));
	REQUIRE_FALSE(set.contains("w"));

	auto moved = std::move(copy);

	REQUIRE(moved.contains("w"));
	// Inserting after the move shows that the new owner is fully usable and not just readable; the
	// source is not touched again.
	moved.insert("v");
	REQUIRE(moved.size() == 4);
}

// The "[.]" tag hides this case from a default run, so it has to be selected by name or tag.
TEST_CASE("DenseHashMap lookups against std::unordered_map", "[.][benchmark]")
{
	constexpr size_t Count{ 1000 };

	std::vector<uint32_t> intKeys;
	std::vector<std::string> stringKeys;
	std::mt19937 random(42);

	for (size_t i = 0; i < Count; ++i)
	{
		// SSRC-like integers and id-like strings (36 characters).
		intKeys.push_back(static_cast<uint32_t>(random()));

		// 8 + 4 + 4 + 4 + 12 hex digits and 4 dashes make 36 characters, plus the terminating NUL.
		char id[37];

		std::snprintf(
		  id, sizeof(id), "%08x-%04x-%04x-%04x-%012x", static_cast<unsigned>(random()),
		  static_cast<unsigned>(random() & 0xFFFF), static_cast<unsigned>(random() & 0xFFFF),
		  static_cast<unsigned>(random() & 0xFFFF), static_cast<unsigned>(random()));
		stringKeys.emplace_back(id);
	}

	Utils::DenseHashMap<uint32_t, uint64_t> denseInt;
	std::unordered_map<uint32_t, uint64_t> stdInt;
	Utils::DenseHashMap<std::string, uint64_t> denseString;
	std::unordered_map<std::string, uint64_t> stdString;

	for (size_t i = 0; i < Count; ++i)
	{
		// If a random key came up twice, emplace() would keep the first index in both kinds of
		// map, so their sums would still agree.
		denseInt.emplace(intKeys[i], i);
		stdInt.emplace(intKeys[i], i);
		denseString.emplace(stringKeys[i], i);
		stdString.emplace(stringKeys[i], i);
	}

	// Half of the lookups miss.
	std::vector<uint32_t> intProbes;
	std::vector<std::string> stringProbes;

	for (size_t i = 0; i < Count; ++i)
	{
		intProbes.push_back(i % 2 == 0 ? intKeys[i] : static_cast<uint32_t>(random()));
		// The suffix makes a probe that shares all 36 characters of a stored id but is not equal
		// to it.
		stringProbes.push_back(i % 2 == 0 ? stringKeys[i] : stringKeys[i] + "-missing");
	}

	// Adding up the stored indices gives a result that depends on each hit. With distinct ids, the
	// string probes hit the even indices and give 0 + 2 + ... + 998 = 249,500.
	const auto lookupAll = [](const auto& map, const auto& probes)
	{
		uint64_t sum{ 0 };

		for (const auto& probe : probes)
		{
			const auto it = map.find(probe);

			if (it != map.end())
			{
				sum += it->second;
			}
		}

		return sum;
	};

	REQUIRE(lookupAll(denseInt, intProbes) == lookupAll(stdInt, intProbes));
	REQUIRE(lookupAll(denseString, stringProbes) == lookupAll(stdString, stringProbes));

	BENCHMARK("DenseHashMap<uint32_t> 1000 lookups")
	{
		// Returning the sum keeps the compiler from dropping the lookups as unused work.
		return lookupAll(denseInt, intProbes);
	};
	BENCHMARK("std::unordered_map<uint32_t> 1000 lookups")
	{
		return lookupAll(stdInt, intProbes);
	};
	BENCHMARK("DenseHashMap<std::string> 1000 lookups")
	{
		return lookupAll(denseString, stringProbes);
	};
	BENCHMARK("std::unordered_map<std::string> 1000 lookups")
	{
		return lookupAll(stdString, stringProbes);
	};
}
