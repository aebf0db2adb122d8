#include "Utils/DenseHashMap.hpp"
#include <catch2/catch_test_macros.hpp>
#include <string>
#include <vector>

namespace
{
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
	REQUIRE_FALSE(map.emplace("b", 20).second);
	REQUIRE(map.at("b") == 2);

	REQUIRE(map.erase("b") == 1u);
	REQUIRE(keysInOrder(map) == std::vector<std::string>{ "a", "d", "c" });
	REQUIRE(map.erase("b") == 0u);
	REQUIRE(map.find("b") == map.end());
	REQUIRE(map.at("d") == 4);

	map["e"] = 5;
	REQUIRE(keysInOrder(map) == std::vector<std::string>{ "a", "d", "c", "e" });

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
			REQUIRE(it->second == i);
		}
	}
}
