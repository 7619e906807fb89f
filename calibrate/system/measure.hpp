// SPDX-License-Identifier: MIT
// Cycles of loadpulse run in this process, with the same sleeps and the
// same fib_work, and measured: what a cycle costs on this CPU, and the
// factor for a share solved from it.
#ifndef LOADPULSE_CALIBRATE_MEASURE_HPP
#define LOADPULSE_CALIBRATE_MEASURE_HPP

#include "model.hpp"

#include <cstdint>
#include <vector>

// The cost of a unit of work alone, from a few milliseconds of it.
CycleCost quick_cost(std::uint32_t interval_ms);
// Runs cycles of the interval and the factor for about budget_s, and measures
// them; guess says how long the work will take.
CycleCost measure_cycles(std::uint32_t interval_ms, std::uint32_t factor,
    const CycleCost &guess, double budget_s);

// One calibration, from start to answer, stays under three seconds.
constexpr double calibration_budget_s = 2.2;

struct Calibration {
	CycleCost cost;     // as measured with the factor the share needs
	double seconds = 0; // how long it took
};

// Measures and corrects the factor for a busy share, within budget_s.
Calibration calibrate(std::uint32_t interval_ms, double share, double budget_s);
// The same on each CPU of a list at once (a negative one: wherever the
// scheduler puts it), at most together of them at a time.
std::vector<Calibration> calibrate_on(const std::vector<int> &cpus, std::uint32_t interval_ms,
    double share, double budget_s, int together);

#endif
