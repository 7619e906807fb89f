// SPDX-License-Identifier: MIT
#ifndef LOADPULSE_FIB_WORK_HPP
#define LOADPULSE_FIB_WORK_HPP

#include <cstdint>

// Runs the Fibonacci recurrence count times and returns the final term
// modulo 2^32; every iteration is carried out, whatever the optimiser sees.
std::uint32_t fib_work(std::uint32_t count);

#endif
