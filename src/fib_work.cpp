// SPDX-License-Identifier: MIT
#include "fib_work.hpp"

// Kept out of line and uncloned, even under link-time optimisation, so that
// profilers and debuggers see the busy time as fib_work.
#if __has_cpp_attribute(gnu::noipa)
#define OUT_OF_LINE [[gnu::noipa]]
#else
#define OUT_OF_LINE [[gnu::noinline]]
#endif

OUT_OF_LINE std::uint32_t fib_work(std::uint32_t count)
{
	std::uint32_t current = 1;
	std::uint32_t previous = 0;

	// Unrolled, the accumulators trade registers instead of moving, so each
	// step costs one add: the latency limit of this recurrence.
#pragma GCC unroll 4
	while (count != 0) {
		std::uint32_t remembered = current;
		current += previous;
		previous = remembered;
		// The caller discards the result, so without this the optimiser may
		// delete the loop.  The empty asm claims to read and rewrite both
		// accumulators in registers: each step must be done, and nothing
		// touches memory.
		__asm__ __volatile__("" : "+r"(current), "+r"(previous));
		count--;
	}
	return current;
}
