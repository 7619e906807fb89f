// SPDX-License-Identifier: MIT
// A load asked in all, in millicores or as a share of an amount of CPUs:
// what each step asks in all, how many workers carry it, and each one's
// share of its CPU.  Each rule returns its answer and ends nothing.
#ifndef LOADPULSE_CALIBRATE_CARRY_HPP
#define LOADPULSE_CALIBRATE_CARRY_HPP

#include "checked.hpp"
#include "model.hpp"
#include "schedule.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// As many CPUs as there may be workers, in millicores.
constexpr double most_millicores = 4096 * 1000.0;

// Each step in millicores in all: as written, or its share of of_m.
std::vector<Step> totals_of(const Load &load, double of_m);
// A share of one CPU a worker as millicores in all.
inline double millicores(double percent, std::size_t workers)
{
	return 10 * percent * static_cast<double>(workers);
}
// Each step as the share of one CPU each of the workers carries.
std::vector<Step> shares_of(const std::vector<Step> &totals, std::size_t workers);
// Each step in millicores in all, from the share each of the workers carries.
std::vector<Step> totals_from(const std::vector<Step> &shares, std::size_t workers);
// The largest share of a CPU that one worker can carry, at a cycle's costs
// on a CPU of its own.
double most_carried(const CycleCost &cost);
// How many workers carry most_m millicores: the asked ones (0: not asked),
// or the fewest that can; cpus names the CPUs this process may use.
Checked<std::size_t> workers_for(double most_m, std::size_t asked, const std::vector<int> &cpus,
    std::uint32_t interval_ms, const CycleCost &cost);

// A load in all laid on workers: each step in millicores in all, the
// largest, how many workers carry it (the asked ones, or the fewest that
// can) and each one's steps; or why they cannot.
struct Carried {
	std::vector<Step> totals;
	double most_m = 0;
	Checked<std::size_t> workers;
	std::vector<Step> shares; // where they can
};
Carried carried_by(const Load &load, double of_m, std::size_t asked, const std::vector<int> &cpus,
    std::uint32_t interval_ms, const CycleCost &cost);

#endif
