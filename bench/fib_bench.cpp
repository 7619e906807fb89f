// SPDX-License-Identifier: MIT
// The cost of one iteration of fib_work, against the same recurrence with
// volatile accumulators and with no barrier at all.
#include "fib_work.hpp"
#include "loops.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

template <std::uint32_t (*loop)(std::uint32_t)>
void iterations(benchmark::State &state)
{
	auto count = static_cast<std::uint32_t>(state.range(0));
	for (auto _ : state)
		benchmark::DoNotOptimize(loop(count));
	// Seconds per iteration of the recurrence.
	state.counters["per_iteration"] = benchmark::Counter(static_cast<double>(count),
	    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void counts(benchmark::internal::Benchmark *b)
{
	b->ArgName("count")->RangeMultiplier(10)->Range(1000, 1000000000);
}

BENCHMARK(iterations<fib_work>)->Name("fib_work")->Apply(counts);
BENCHMARK(iterations<fib_bare>)->Name("bare_loop")->Apply(counts);
BENCHMARK(iterations<fib_volatile>)->Name("volatile_loop")->Apply(counts);

} // namespace
