// SPDX-License-Identifier: MIT
// What one duty cycle of loadpulse costs on this CPU, found by running the
// same sleeps and the same work in this process.
#ifndef LOADPULSE_CALIBRATE_CYCLE_HPP
#define LOADPULSE_CALIBRATE_CYCLE_HPP

#include <cstdint>
#include <vector>

// The largest work factor whose iteration count does not wrap modulo 2^32.
constexpr std::uint32_t max_work_factor = UINT32_MAX / 1000;

struct CycleCost {
	double asked_sleep_s = 0; // what loadpulse asks the kernel to sleep
	double late_s = 0;        // how much longer each sleep really lasts
	double sleep_cpu_s = 0;   // CPU time of one sleep: the call and the wake-up
	double unit_cpu_s = 0;    // CPU time of one unit of work
	double unit_wall_s = 0;   // wall time of one unit, any preemption included
	int cycles = 0;           // the cycles these figures come from
	bool shortened = false;   // whether those cycles slept or worked less than asked
	double share_error = 0;   // standard error of the busy share they predict
};

// The sleep that loadpulse settles on for an interval: microseconds up to
// 1000 ms, whole seconds above, the remainder dropped.
double asked_sleep_s(std::uint32_t interval_ms);

double busy_share(const CycleCost &cost, double factor);
double period_s(const CycleCost &cost, double factor);
// The factor, not rounded, for a busy share; infinite where no work is enough.
double factor_for(const CycleCost &cost, double share);
// The nearest factor to a wanted one that one cycle can hold.
std::uint32_t nearest_factor(double wanted);
// The same costs for another interval.
CycleCost at_interval(CycleCost cost, std::uint32_t interval_ms);

// The cost of a unit of work alone, from a few milliseconds of it.
CycleCost quick_cost(std::uint32_t interval_ms);
// Runs cycles of the interval and the factor for about budget_s, and measures
// them; guess says how long the work will take.
CycleCost measure_cycles(std::uint32_t interval_ms, std::uint32_t factor,
    const CycleCost &guess, double budget_s);

struct Calibration {
	double wanted_factor = 0; // what the share needs, before any limit
	std::uint32_t factor = 0; // the nearest factor that one cycle can hold
	CycleCost cost;           // as measured with that factor
	double seconds = 0;       // how long it took
};

// Measures and corrects the factor for a busy share, within budget_s.
Calibration calibrate(std::uint32_t interval_ms, double share, double budget_s);
// The same on each CPU of a list at once (a negative one: wherever the
// scheduler puts it), at most together of them at a time.
std::vector<Calibration> calibrate_on(const std::vector<int> &cpus, std::uint32_t interval_ms,
    double share, double budget_s, int together);

// The costs a load measured from outside shows: the work's costs made to
// fit the busy share and the period it had with that factor.
CycleCost fitted_to(CycleCost cost, std::uint32_t factor, double busy, double period_s);

double monotonic_s();

#endif
