// SPDX-License-Identifier: MIT
// The control law: holding a worker to its share, from what each part of
// a window measured; the factor a part calls for, or why no factor gives
// the share.  It owns each worker's factor, its costs, its period's mean
// and the memory of its raises, and says what it would say in its answer.
#ifndef LOADPULSE_CALIBRATE_LAW_HPP
#define LOADPULSE_CALIBRATE_LAW_HPP

#include "figures.hpp"
#include "model.hpp"
#include "plan.hpp"

#include <cmath>
#include <cstdint>
#include <string>

// Why a worker was last said to be one that cannot be held.
enum class Unheld { no, rules, quota, neighbour, steal, cpu };

// A worker's cycle as measured since its loadpulse started: predicted,
// then the mean of every whole cycle its windows held.
struct Period {
	double period_s = 0; // of its cycle
	double drift = 0;    // how far off the period may be, as a fraction of it
	long cycles = 0;     // whole cycles measured, and their wall time
	double wall_s = 0;
};

// What a worker's step held, at whatever factors: its windows, and the
// steal and the waits they had, which neither a restart nor the law's own
// corrections empty.
struct Pool {
	double wall_s = 0;
	double stolen_s = 0; // of the wall time, the host's
	double waited_s = 0; // and that it waited to run
	long windows = 0;
};

struct Law {
	std::uint32_t factor = 0;
	CycleCost cost; // its unit's CPU time the step's windows'; its wall time what the next window is expected to take
	Period period;
	Pool pool;
	double aimed = NAN;         // the share its factor was chosen for
	int unexplained = 0;        // the sign of a part off for no cause it names, seen once
	Unheld unheld = Unheld::no; // why "cannot be held" was last said of it
	double raised_from = -1;    // its share when its factor was last raised, until measured again
	int failed_raises = 0;      // raises in a row that moved its share less than half the tolerance
	bool loaded = false;        // whether its costs were measured under the load
	long free_from = 1;         // the step's windows before the next correction no cause explains
	double taken = 0;           // of its work's time, what waits and the host's steal took in its last window
	double taken_before = 0;    // in the one before
	double taken_aimed = 0;     // and in the part its factor was last chosen from
};

// What the law decided: whether the worker's loadpulse must start again
// at the law's factor, and the lines to say, each ending in a newline.
struct Correction {
	bool restart = false;
	bool by_steal = false; // the part was off, and its steal explains it
	std::string said;
};

// A part of a window, at its end or halfway, as the law sees it.
struct Part {
	const Measured &measured; // its busy share, period and cycles, and the worker's CPU
	double own = 0;           // the share of its own work asked: with --total, what the others leave
	double seconds = 0;       // how long the part was
	double window_s = 0;      // the window it is part of
	bool at_end = false;      // the window's end, or halfway
	double waited = 0;        // seconds it waited to run, over the part
	long throttled = 0;       // periods the cgroup was throttled in, over the part
	double noise = 0;         // how much its windows wander by chance, in points
	double wander = 0;        // and how far from their middle, a slow wander too
	double steal = 0;         // percent of the part the host took from the worker's CPU
	double pressure = NAN;    // percent of it in which some task of its cgroup waited to run
};

// A new step: nothing said of the worker, nor learned, holds for it.
void begin_step(Law &law);
// A new loadpulse: the period its factor is predicted to have.
void restart_period(Law &law);
// A window's whole cycles at the worker's factor, of wall_s and cpu_s, with
// its steal and wait in percent, taken in: into the period, the mean of
// every cycle since its loadpulse started (a window's own wanders more than
// the mean does), into the step's memory, and into the wall time a unit is
// expected to take.
void learn_window(Law &law, long cycles, double wall_s, double cpu_s, double steal, double waited);
// The factor for a new share, from the worker's costs, or the nearest that
// can be had, with why not said once.
Correction aim_at(Law &law, const Plan &plan, const CpuLimit &quota, int worker, int cpu, double percent);
// A worker looked at over a part of its window: one whose part is off by
// far more than its noise for a cause that lasts, or, at a window's end,
// whose step's costs call for another factor, gets it.
Correction correction_for(Law &law, const Part &part, const Plan &plan, const CpuLimit &quota);

#endif
