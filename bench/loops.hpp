// SPDX-License-Identifier: MIT
#ifndef LOADPULSE_BENCH_LOOPS_HPP
#define LOADPULSE_BENCH_LOOPS_HPP

#include <cstdint>

// The recurrence of fib_work, in another translation unit and without its
// barrier: once with volatile accumulators, once bare.
std::uint32_t fib_volatile(std::uint32_t count);
std::uint32_t fib_bare(std::uint32_t count);

#endif
