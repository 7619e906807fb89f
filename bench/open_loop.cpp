// SPDX-License-Identifier: MIT
// The open-loop rule that loadpulse-calibrate replaced, kept as the baseline
// of bench/accuracy.sh: the work factor for a busy share at an interval, from
// the fastest of five runs of fib_work alone.
// Usage: open_loop INTERVAL_MS PERCENT
#include "cycle.hpp"
#include "fib_work.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double cpu_seconds()
{
	timespec ts{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char *argv[])
{
	if (argc != 3) {
		std::fputs("usage: open_loop INTERVAL_MS PERCENT\n", stderr);
		return 2;
	}
	double interval_s = std::strtod(argv[1], nullptr) / 1000.0;
	double share = std::strtod(argv[2], nullptr) / 100.0;
	constexpr std::uint32_t sample = 100000000;
	constexpr double units_per_sample = static_cast<double>(sample) / iterations_per_unit;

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
	double work_s = share / (1.0 - share) * interval_s;
	std::printf("%ld\n", static_cast<long>(work_s / unit_s + 0.5));
}
