// SPDX-License-Identifier: MIT
// The table: the factor for each of a few shares at a few intervals, from
// one measurement of a short cycle.
#include "feasible.hpp"
#include "measure.hpp"
#include "modes.hpp"

#include <cstdio>
#include <err.h>
#include <string>

int print_table()
{
	constexpr std::uint32_t intervals[] = {10, 100, 1000};
	constexpr double shares[] = {10, 25, 50, 75, 90};
	// One look at a short cycle, half busy, serves every row.
	CycleCost cost = quick_cost(10);
	cost = measure_cycles(10, static_cast<std::uint32_t>(factor_for(cost, 0.5)), cost, 1.0);
	warnx("a unit of work costs %.1f ns of CPU time; a sleep lasts %.3f ms longer than asked",
	    cost.unit_cpu_s * 1e9, cost.late_s * 1e3);
	// The factors are the CPU's: what another process takes of it now is
	// for --run to make up.
	if (shared_cpu(cost))
		warnx("%s: the table is for the CPU given to the load", sharing_text(cost, "this CPU").c_str());
	cost = on_own_cpu(cost);

	std::printf("work factor for a busy share of one CPU, measured now on this one:\n\n%-10s", "interval");
	for (double share : shares)
		std::printf(" %7.0f%% busy", share);
	std::printf("\n");
	for (std::uint32_t interval_ms : intervals) {
		std::printf("%-10s", (std::to_string(interval_ms) + " ms").c_str());
		for (double share : shares) {
			double factor = factor_for(at_interval(cost, interval_ms), share / 100);
			if (factor > max_work_factor)
				std::printf(" %12s", "(too long)");
			else
				std::printf(" %12u", nearest_factor(factor));
		}
		std::printf("\n");
	}
	std::printf("\n(too long): more work than one cycle can hold.\n");
	return 0;
}
