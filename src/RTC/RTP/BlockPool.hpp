#ifndef SV_RTC_RTP_BLOCK_POOL_HPP
#define SV_RTC_RTP_BLOCK_POOL_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// Memory for the small objects that the media path creates and destroys for
// (nearly) every packet: the packet objects, their codec handlers, the stored
// copies and the retransmission-buffer entries of every consumer, and the
// RTCP packets, reports and lists that every report interval builds and
// every received RTCP datagram is parsed into. Thousands
// of them move through the retransmission buffers at any time, and the heap
// allocator then often takes its slow paths; a per-thread list of spare
// blocks makes taking and giving back a block a few instructions.
//
// - A block may be given back by another thread than the one that took it:
//   it joins that thread's list.
// - At most MaxSpareBlocks are kept per size; the ones beyond are freed, and
//   all are freed when the thread ends. Blocks given back after that (by
//   thread-local objects destroyed later) are freed directly.
// - With AddressSanitizer a spare block (and the slack behind an object in
//   its block) is poisoned, so that a use after release or an overflow is
//   still reported, and giving back a spare block again ends the process.

namespace RTC::RTP::BlockPool
{
	// Spare blocks kept per size and thread at most.
	constexpr size_t MaxSpareBlocks{ 256u };
	// Objects up to this size are served from the lists, in blocks of a
	// multiple of SizeStep bytes; larger ones go to the heap directly.
	constexpr size_t SizeStep{ 64u };
	constexpr size_t MaxPooledSize{ 512u };

	namespace Detail
	{
		// Blocks of every size and thread taken from the heap and not given
		// back to it yet: in use or spare.
		inline std::atomic<int64_t> heapBlocks{ 0 };

		inline void Poison(void* ptr, size_t size)
		{
#if defined(__SANITIZE_ADDRESS__)
			ASAN_POISON_MEMORY_REGION(ptr, size);
#else
			(void)ptr;
			(void)size;
#endif
		}

		inline void Unpoison(void* ptr, size_t size)
		{
#if defined(__SANITIZE_ADDRESS__)
			ASAN_UNPOISON_MEMORY_REGION(ptr, size);
#else
			(void)ptr;
			(void)size;
#endif
		}

		// A block given back must be in use: a poisoned first byte means it is
		// already spare (or was never taken from a list).
		inline void CheckInUse(void* ptr)
		{
#if defined(__SANITIZE_ADDRESS__)
			if (__asan_address_is_poisoned(ptr))
			{
				std::fprintf(stderr, "BlockPool: block %p given back twice\n", ptr);
				std::abort();
			}
#else
			(void)ptr;
#endif
		}

		// The spare blocks of one size in this thread.
		template<size_t BlockSize>
		class SpareList
		{
		public:
			enum class State : uint8_t
			{
				UNBORN,
				ALIVE,
				DEAD
			};

		public:
			SpareList()
			{
				GetState() = State::ALIVE;
			}
			~SpareList()
			{
				GetState() = State::DEAD;

				while (this->count != 0u)
				{
					DeleteBlock(this->blocks[--this->count]);
				}
			}

			SpareList(const SpareList&)            = delete;
			SpareList& operator=(const SpareList&) = delete;

		public:
			// Whether this thread's list exists yet or still. Trivially
			// destructible, so it can be read while the thread's other
			// thread-local objects are being destroyed, the list among them.
			static State& GetState()
			{
				static thread_local State state{ State::UNBORN };

				return state;
			}
			static SpareList& Get()
			{
				static thread_local SpareList list;

				return list;
			}

		public:
			void* Take(size_t size)
			{
				if (this->count == 0u)
				{
					return NewBlock(size);
				}

				void* block = this->blocks[--this->count];

				Unpoison(block, size);

				return block;
			}
			void Give(void* block)
			{
				if (this->count == MaxSpareBlocks)
				{
					DeleteBlock(block);

					return;
				}

				Poison(block, BlockSize);

				this->blocks[this->count++] = block;
			}
			static void* NewBlock(size_t size)
			{
				void* block = ::operator new(BlockSize);

				heapBlocks.fetch_add(1, std::memory_order_relaxed);

				// Only the object's bytes are usable.
				Poison(static_cast<char*>(block) + size, BlockSize - size);

				return block;
			}
			static void DeleteBlock(void* block)
			{
				heapBlocks.fetch_sub(1, std::memory_order_relaxed);

				Unpoison(block, BlockSize);
				::operator delete(block);
			}

		private:
			void* blocks[MaxSpareBlocks];
			size_t count{ 0u };
		};
	} // namespace Detail

	// Blocks the pool holds from the heap (in use or spare, all threads). Under
	// steady traffic it must stop growing once the retransmission windows are
	// full.
	inline int64_t CountHeapBlocks()
	{
		return Detail::heapBlocks.load(std::memory_order_relaxed);
	}

	// A block of BlockSize bytes for an object of `size` bytes (at most
	// BlockSize) from this thread's spare list of that block size.
	template<size_t BlockSize>
	void* TakeBlock(size_t size)
	{
		using List = Detail::SpareList<BlockSize>;

		// After the thread's list is gone, blocks come from the heap.
		if (List::GetState() == List::State::DEAD)
		{
			return List::NewBlock(size);
		}

		return List::Get().Take(size);
	}

	// Gives back a block taken with TakeBlock() of the same block size.
	template<size_t BlockSize>
	void GiveBlock(void* block)
	{
		using List = Detail::SpareList<BlockSize>;

		Detail::CheckInUse(block);

		if (List::GetState() != List::State::ALIVE)
		{
			List::DeleteBlock(block);

			return;
		}

		List::Get().Give(block);
	}

	// Memory for an object of `size` bytes (aligned for any fundamental
	// type, as operator new gives). Must be given back with Free() and the
	// same size.
	inline void* Allocate(size_t size)
	{
		switch ((size + SizeStep - 1u) / SizeStep)
		{
			// clang-format off
			// Nothing to pool in an empty object (and an empty block could not
			// be told in use from spare).
			case 0: return ::operator new(size);
			case 1: return TakeBlock<1u * SizeStep>(size);
			case 2: return TakeBlock<2u * SizeStep>(size);
			case 3: return TakeBlock<3u * SizeStep>(size);
			case 4: return TakeBlock<4u * SizeStep>(size);
			case 5: return TakeBlock<5u * SizeStep>(size);
			case 6: return TakeBlock<6u * SizeStep>(size);
			case 7: return TakeBlock<7u * SizeStep>(size);
			case 8: return TakeBlock<8u * SizeStep>(size);
			default: return ::operator new(size);
			// clang-format on
		}
	}

	inline void Free(void* ptr, size_t size)
	{
		if (!ptr)
		{
			return;
		}

		switch ((size + SizeStep - 1u) / SizeStep)
		{
			// clang-format off
			case 0: ::operator delete(ptr); break;
			case 1: GiveBlock<1u * SizeStep>(ptr); break;
			case 2: GiveBlock<2u * SizeStep>(ptr); break;
			case 3: GiveBlock<3u * SizeStep>(ptr); break;
			case 4: GiveBlock<4u * SizeStep>(ptr); break;
			case 5: GiveBlock<5u * SizeStep>(ptr); break;
			case 6: GiveBlock<6u * SizeStep>(ptr); break;
			case 7: GiveBlock<7u * SizeStep>(ptr); break;
			case 8: GiveBlock<8u * SizeStep>(ptr); break;
			default: ::operator delete(ptr); break;
			// clang-format on
		}
	}

	static_assert(MaxPooledSize == 8u * SizeStep, "Allocate() and Free() serve 8 sizes");

	// Allocator for standard containers and shared pointers whose nodes or
	// control blocks are made per packet.
	template<typename T>
	class Allocator
	{
	public:
		using value_type = T;

	public:
		Allocator() noexcept = default;
		template<typename U>
		// NOLINTNEXTLINE(google-explicit-constructor)
		Allocator(const Allocator<U>& /*other*/) noexcept
		{
		}

	public:
		T* allocate(size_t n)
		{
			if (n > static_cast<size_t>(-1) / sizeof(T))
			{
				throw std::bad_array_new_length();
			}

			return static_cast<T*>(BlockPool::Allocate(n * sizeof(T)));
		}
		void deallocate(T* ptr, size_t n) noexcept
		{
			BlockPool::Free(ptr, n * sizeof(T));
		}
		template<typename U>
		bool operator==(const Allocator<U>& /*other*/) const noexcept
		{
			return true;
		}
	};

	// A vector whose storage comes from the block pool (while it fits in the
	// largest block).
	template<typename T>
	using Vector = std::vector<T, Allocator<T>>;
} // namespace RTC::RTP::BlockPool

// Class-specific allocation functions that take the class's objects (and
// those of its subclasses, whose size the sized delete receives) from the
// block pool. Placed in a class body.
#define SV_BLOCK_POOL_ALLOCATED                                                                     \
	static void* operator new(std::size_t size)                                                       \
	{                                                                                                 \
		return ::RTC::RTP::BlockPool::Allocate(size);                                                   \
	}                                                                                                 \
	static void operator delete(void* ptr, std::size_t size)                                          \
	{                                                                                                 \
		::RTC::RTP::BlockPool::Free(ptr, size);                                                         \
	}

#endif
