// SPDX-License-Identifier: MIT
// What one duty cycle of loadpulse costs, and the algebra of it: the busy
// share and the period a work factor gives, and the factor for a share.
#ifndef LOADPULSE_CALIBRATE_MODEL_HPP
#define LOADPULSE_CALIBRATE_MODEL_HPP

#include "cycle.hpp"

#include <cstdint>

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

// The sleep that loadpulse settles on for an interval.
double asked_sleep_s(std::uint32_t interval_ms);

double busy_share(const CycleCost &cost, double factor);
double period_s(const CycleCost &cost, double factor);
// The factor, not rounded, for a busy share; infinite where no work is enough.
double factor_for(const CycleCost &cost, double share);
// The nearest factor to a wanted one that one cycle can hold.
std::uint32_t nearest_factor(double wanted);
// The same costs for another interval.
CycleCost at_interval(CycleCost cost, std::uint32_t interval_ms);
// The same costs on a CPU of its own, where the work takes no longer than
// its CPU time.
CycleCost on_own_cpu(CycleCost cost);
// How many times longer the work took than its CPU time: 1 on a CPU of its
// own.
double stretch_of(const CycleCost &cost);
// The costs a load measured from outside shows: the work's costs made to
// fit the busy share and the period it had with that factor, or with that
// many units of work a cycle on average where its cycles ran at several.
CycleCost fitted_to(CycleCost cost, double factor, double busy, double period_s);

#endif
