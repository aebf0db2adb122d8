/*
 * Checks a pool that hands out memory blocks by size class and keeps a limited number of freed
 * ones spare for each thread. The sections follow blocks through raw calls, through a class that
 * uses the pool for new and delete, and through a standard allocator. A block has to be given back
 * with a size of the same class it was taken with, which is why each raw call to free repeats the
 * size.
 */
#include "RTC/RTP/BlockPool.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace BlockPool = RTC::RTP::BlockPool;

namespace
{
	struct Pooled
	{
		SV_BLOCK_POOL_ALLOCATED

		explicit Pooled(int value) : value(value)
		{
		}

		int value;
		char payload[100];
	};
} // namespace

TEST_CASE("BlockPool", "[rtp][blockpool]")
{
	SECTION("a block given back serves the next object of its size class")
	{
		// Whatever earlier checks left spare in this thread is taken first, so
		// that the list has room for the blocks given back below.
		std::vector<void*> held256;
		std::vector<Pooled*> held128;

		for (size_t i{ 0u }; i < BlockPool::MaxSpareBlocks; ++i)
		{
			held256.push_back(BlockPool::Allocate(256u));
			held128.push_back(new Pooled(0));
		}

		// The list now has room, so the block freed next is the first one handed out again.
		void* first = BlockPool::Allocate(200u);

		BlockPool::Free(first, 200u);

		// 200 and 250 bytes share the 256-byte class.
		void* second = BlockPool::Allocate(250u);

		REQUIRE(second == first);

		BlockPool::Free(second, 250u);

		auto* object = new Pooled(7);
		auto* other  = new Pooled(8);

		REQUIRE(object != other);

		// The other object is still alive, so the address that comes back below can only be the
		// one freed here.
		delete object;

		auto* reused = new Pooled(9);

		REQUIRE(static_cast<void*>(reused) == static_cast<void*>(object));
		REQUIRE(reused->value == 9);

		delete reused;
		delete other;

		for (size_t i{ 0u }; i < BlockPool::MaxSpareBlocks; ++i)
		{
			BlockPool::Free(held256[i], 256u);
			delete held128[i];
		}
	}

	SECTION("blocks held at once are distinct, also beyond the spare limit")
	{
		const size_t count = BlockPool::MaxSpareBlocks + 50u;

		// The first round frees 50 blocks more than can be kept spare; the second then mixes spare
		// blocks with fresh ones, and none may be handed out twice.
		for (size_t round{ 0u }; round < 2u; ++round)
		{
			std::vector<void*> blocks;
			std::set<void*> distinct;

			for (size_t i{ 0u }; i < count; ++i)
			{
				auto* block = static_cast<uint8_t*>(BlockPool::Allocate(64u));

				// The whole object is usable.
				std::memset(block, static_cast<int>(i), 64u);

				blocks.push_back(block);
				distinct.insert(block);
			}

			REQUIRE(distinct.size() == count);

			for (void* block : blocks)
			{
				BlockPool::Free(block, 64u);
			}
		}
	}

	SECTION("objects beyond the largest class, empty ones and null go to the heap")
	{
		void* empty = BlockPool::Allocate(0u);

		REQUIRE(empty != nullptr);

		BlockPool::Free(empty, 0u);

		void* large = BlockPool::Allocate(BlockPool::MaxPooledSize + 1u);

		// Touches the full size, one byte more than the largest class.
		std::memset(large, 0xAB, BlockPool::MaxPooledSize + 1u);

		BlockPool::Free(large, BlockPool::MaxPooledSize + 1u);
		BlockPool::Free(nullptr, 64u);
	}

	SECTION("a block taken in one thread may be given back in another")
	{
		std::vector<Pooled*> objects;

		std::thread producer(
		  [&objects]()
		  {
			  for (int i{ 0 }; i < 10; ++i)
			  {
				  objects.push_back(new Pooled(i));
			  }

			  // A spare block left in this thread's list at its exit.
			  delete new Pooled(-1);
		  });

		// Joining before the vector is read makes the producer's writes visible here. Its thread
		// has ended by the time its blocks are freed in another one.
		producer.join();

		for (size_t i{ 0u }; i < objects.size(); ++i)
		{
			REQUIRE(objects[i]->value == static_cast<int>(i));
		}

		std::thread consumer(
		  [&objects]()
		  {
			  for (auto* object : objects)
			  {
				  delete object;
			  }
		  });

		consumer.join();
	}

	SECTION("shared pointers and containers through the allocator")
	{
		// The object and its reference counts share one allocation made through the pool's
		// allocator.
		auto shared = std::allocate_shared<Pooled>(BlockPool::Allocator<Pooled>(), 5);

		REQUIRE(shared->value == 5);

		std::vector<int, BlockPool::Allocator<int>> values;

		// Grows from pooled blocks to a heap allocation.
		for (int i{ 0 }; i < 1000; ++i)
		{
			values.push_back(i);
		}

		REQUIRE(values[999] == 999);
	}
}
