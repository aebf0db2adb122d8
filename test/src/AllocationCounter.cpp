#include "AllocationCounter.hpp"
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define SV_TEST_ASAN_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SV_TEST_ASAN_HOOKS 1
#endif
#endif

namespace
{
	// Trivial thread-locals: reading them from inside the allocator allocates
	// nothing.
	thread_local bool counting{ false };
	thread_local uint64_t count{ 0u };

	inline void Count()
	{
		if (counting)
		{
			++count;
		}
	}
} // namespace

#if defined(SV_TEST_ASAN_HOOKS)
#include <sanitizer/common_interface_defs.h>

// Declared by <sanitizer/allocator_interface.h>, which not every toolchain
// ships; the runtime has it whenever AddressSanitizer is linked in.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
  void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));

namespace
{
	// SV_TRACE_ALLOCATIONS set in the environment prints where each counted
	// allocation comes from.
	const bool traceAllocations = std::getenv("SV_TRACE_ALLOCATIONS") != nullptr;

	void MallocHook(const volatile void* /*ptr*/, size_t size)
	{
		if (counting && traceAllocations)
		{
			counting = false;
			std::fprintf(stderr, "counted allocation of %zu bytes:\n", size);
			__sanitizer_print_stack_trace();
			counting = true;
		}

		Count();
	}

	void FreeHook(const volatile void* /*ptr*/)
	{
	}

	// Installed once, before any check runs.
	const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
} // namespace
#else
namespace
{
	void* CountedAlloc(std::size_t size)
	{
		Count();

		if (void* ptr = std::malloc(size != 0u ? size : 1u))
		{
			return ptr;
		}

		throw std::bad_alloc();
	}

	void* CountedAlignedAlloc(std::size_t size, std::align_val_t alignment)
	{
		Count();

		auto align = static_cast<std::size_t>(alignment);

		if (align < sizeof(void*))
		{
			align = sizeof(void*);
		}

		void* ptr{ nullptr };

		if (posix_memalign(&ptr, align, size != 0u ? size : 1u) != 0)
		{
			throw std::bad_alloc();
		}

		return ptr;
	}
} // namespace

// NOLINTBEGIN(misc-new-delete-overloads)
void* operator new(std::size_t size)
{
	return CountedAlloc(size);
}
void* operator new[](std::size_t size)
{
	return CountedAlloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
	try
	{
		return CountedAlloc(size);
	}
	catch (...)
	{
		return nullptr;
	}
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
	try
	{
		return CountedAlloc(size);
	}
	catch (...)
	{
		return nullptr;
	}
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
	return CountedAlignedAlloc(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
	return CountedAlignedAlloc(size, alignment);
}
void operator delete(void* ptr) noexcept
{
	std::free(ptr);
}
void operator delete[](void* ptr) noexcept
{
	std::free(ptr);
}
void operator delete(void* ptr, std::size_t /*size*/) noexcept
{
	std::free(ptr);
}
void operator delete[](void* ptr, std::size_t /*size*/) noexcept
{
	std::free(ptr);
}
void operator delete(void* ptr, std::align_val_t /*alignment*/) noexcept
{
	std::free(ptr);
}
void operator delete[](void* ptr, std::align_val_t /*alignment*/) noexcept
{
	std::free(ptr);
}
void operator delete(void* ptr, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept
{
	std::free(ptr);
}
void operator delete[](void* ptr, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept
{
	std::free(ptr);
}
// NOLINTEND(misc-new-delete-overloads)
#endif

namespace allocationCounter
{
	void Start()
	{
#if defined(SV_TEST_ASAN_HOOKS)
		// Referenced so that the hooks' installer is kept.
		(void)hooksInstalled;
#endif
		count    = 0u;
		counting = true;
	}

	uint64_t Stop()
	{
		counting = false;

		return count;
	}
} // namespace allocationCounter
