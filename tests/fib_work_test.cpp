// SPDX-License-Identifier: MIT
#include "fib_work.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

// F(n) and F(n+1) modulo 2^32 by fast doubling, independent of the loop.
struct FibPair {
	std::uint32_t f;
	std::uint32_t next;
};

FibPair fib_doubling(std::uint64_t n)
{
	if (n == 0)
		return {0, 1};
	FibPair half = fib_doubling(n / 2);
	std::uint32_t a = half.f;
	std::uint32_t b = half.next;
	std::uint32_t even = a * (2 * b - a);
	std::uint32_t odd = a * a + b * b;
	return n % 2 == 0 ? FibPair{even, odd} : FibPair{odd, even + odd};
}

struct Row {
	std::uint32_t count;
	std::uint32_t result;
};

constexpr Row rows[] = {
	{0, 1},
	{1, 1},
	{2, 2},
	{3, 3},
	{4, 5},
	{5, 8},
	{10, 89},
	{46, 2971215073U},
	{47, 512559680U}, // the first sum to wrap modulo 2^32
};

TEST(FibWork, ReturnsTermCountPlusOne)
{
	for (const Row &row : rows) {
		SCOPED_TRACE(row.count);
		EXPECT_EQ(fib_work(row.count), row.result);
		EXPECT_EQ(fib_doubling(row.count + 1ULL).f, row.result);
	}
}

TEST(FibWork, MatchesDoublingWellPastTheWrap)
{
	for (std::uint32_t count : {1000U, 65537U, 10000019U}) {
		SCOPED_TRACE(count);
		EXPECT_EQ(fib_work(count), fib_doubling(count + 1ULL).f);
	}
}

// What the program hands on for a work factor of -1: a count that any
// signed or narrower loop counter would get wrong.
TEST(FibWork, RunsTheFullUnsignedCount)
{
	constexpr std::uint32_t count = 4294966296U;
	EXPECT_EQ(fib_work(count), fib_doubling(count + 1ULL).f);
}

} // namespace
