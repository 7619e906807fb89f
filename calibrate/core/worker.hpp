// SPDX-License-Identifier: MIT
// One worker's window as the rules take it, in the order the run asks
// them: a share asked, a look halfway, and the window's end, where it is
// judged, booked and learned from, then corrected.  The shell and the
// in-process tests call these, so that both ask the rules alike.
#ifndef LOADPULSE_CALIBRATE_WORKER_HPP
#define LOADPULSE_CALIBRATE_WORKER_HPP

#include "figures.hpp"
#include "law.hpp"
#include "plan.hpp"
#include "total.hpp"
#include "verdict.hpp"

#include <cmath>
#include <cstddef>
#include <string>

// What the rules keep of one worker, and what it is asked.
struct WorkerRules {
	Law law;
	Others others;
	double target = 0;  // the share asked: of its own work, or with --total in all
	double own = 0;     // asked of its own work now
};

// A part of a worker's window, between two of its samples: its figures,
// with --total the others' share among them, and what the kernel counted
// over it.
struct Span {
	Measured measured;
	double seconds = 0;
	double waited_s = 0;   // it waited to run
	double steal = 0;      // percent the host took from its CPUs
	double pressure = NAN; // percent in which some task of its cgroup waited to run
};

// How a worker's window corrects it: whether it does at all, the
// window's length, and the periods the cgroup was throttled in over it.
struct Correcting {
	bool on = false;
	double window_s = 0;
	long throttled = 0;
};

// What the rules decided of the worker: whether its loadpulse starts
// again at the law's factor, and the lines to say, each ending in a newline.
struct Decision {
	bool restart = false;
	bool by_steal = false; // a part was off, and its steal explains it
	std::string said;
};

// A new span of steps begins, by a change of the CPU limit or not: each
// worker's windows are judged apart from here.  Returns the last span's
// note, a line ending in a newline, or empty.
std::string span_begun(Judge &judge, bool by_limit);
// A new share asked of the worker: a new step's, where nothing said of it
// nor learned holds any more, or a ramp's next; with --total the others'
// part of its last target stays theirs.
Decision worker_asked(WorkerRules &w, double share, bool new_step, int index, int cpu, const Plan &plan,
    const CpuLimit &limit);
// Whether a worker is looked at halfway through a window that corrects
// it: where its half holds a few cycles, at the period it has shown.
bool looks_halfway(const WorkerRules &w, const Correcting &how);
// Halfway through a window: the worker corrected from its first part, and
// that part booked where it starts again.
Decision worker_halfway(Judge &judge, std::size_t index, WorkerRules &w, const Span &part, const Correcting &how,
    const Plan &plan, const CpuLimit &limit);
// The window's end: judged where it counts, with the worker's spread so
// far; booked; its whole cycles learned, over wall_s and cpu_s; then,
// where the window corrects, corrected from part.
Decision worker_window(Judge &judge, std::size_t index, WorkerRules &w, Measured &window, double wall_s,
    double cpu_s, const Span &part, const Correcting &how, const Plan &plan, const CpuLimit &limit);

#endif
