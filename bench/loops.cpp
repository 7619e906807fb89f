// SPDX-License-Identifier: MIT
#include "loops.hpp"

std::uint32_t fib_volatile(std::uint32_t count)
{
	volatile std::uint32_t current = 1;
	volatile std::uint32_t previous = 0;

	while (count != 0) {
		std::uint32_t remembered = current;
		current = current + previous;
		previous = remembered;
		count--;
	}
	return current;
}

// The caller uses the result, so the compiler must keep the loop, but it is
// free to reshape it: this is the dependency chain at its barest.
std::uint32_t fib_bare(std::uint32_t count)
{
	std::uint32_t current = 1;
	std::uint32_t previous = 0;

	while (count != 0) {
		std::uint32_t remembered = current;
		current += previous;
		previous = remembered;
		count--;
	}
	return current;
}
