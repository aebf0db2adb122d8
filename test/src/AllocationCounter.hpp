#ifndef SV_TEST_ALLOCATION_COUNTER_HPP
#define SV_TEST_ALLOCATION_COUNTER_HPP

#include <cstdint>

// Counts the heap allocations made by the calling thread between Start() and
// Stop(), in every build:
// - with AddressSanitizer, through the sanitizer's allocation hooks, which see
//   every malloc(), calloc(), realloc() and operator new of the process;
// - otherwise, by replacing the global allocation functions, which see every
//   operator new (malloc() of C libraries is not seen then).
// Allocations made by other threads are not counted.
namespace allocationCounter
{
	void Start();
	// Allocations since Start().
	uint64_t Stop();
} // namespace allocationCounter

#endif
