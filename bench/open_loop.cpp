// Prints what one work unit costs on this machine, and the work factors that
// give a chosen busy share at a few intervals.
#include "fib_work.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

double cpu_seconds()
{
	timespec ts{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

int main()
{
	constexpr std::uint32_t sample = 100000000;
	constexpr double units_per_sample = sample / 1000.0;
	// The largest factor whose count does not wrap modulo 2^32.
	constexpr long max_factor = UINT32_MAX / 1000;

	// The least of a few runs: anything more is another process's doing.
	double best = 1e9;
	for (int run = 0; run < 5; ++run) {
		double start = cpu_seconds();
		volatile std::uint32_t sink = fib_work(sample);
		(void)sink;
		double spent = cpu_seconds() - start;
		if (spent < best)
			best = spent;
	}
	double unit_s = best / units_per_sample;

	std::printf("one work unit (1000 iterations): %.1f ns of CPU time\n", unit_s * 1e9);
	std::printf("largest work factor before the count wraps: %ld (%.2f s of work)\n",
	    max_factor, static_cast<double>(max_factor) * unit_s);
	std::printf("\nwork factor for a busy share of work / (interval + work):\n\n");
	std::printf("%-13s %12s %12s %12s\n", "interval", "10% busy", "50% busy", "90% busy");
	for (int interval_ms : {10, 100, 1000}) {
		std::printf("%-13s", (std::to_string(interval_ms) + " ms").c_str());
		for (double share : {0.10, 0.50, 0.90}) {
			double work_s = share / (1.0 - share) * interval_ms / 1000.0;
			long factor = static_cast<long>(work_s / unit_s + 0.5);
			if (factor > max_factor)
				std::printf(" %12s", "(too long)");
			else
				std::printf(" %12ld", factor);
		}
		std::printf("\n");
	}
	std::printf("\n(too long): more work than one cycle can hold.\n"
	    "Measured now, on this CPU; frequency scaling and other load change it.\n");
}
