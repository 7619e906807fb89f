// SPDX-License-Identifier: MIT
// The figures of a run: a worker's sample of the kernel's counters, the
// CPU limit, what it measured over a window, the verdict and the summary
// that reports it, and the labels that every report carries.  Values alone: the readers
// fill them, the rules judge them, the writers print them.
#ifndef LOADPULSE_CALIBRATE_FIGURES_HPP
#define LOADPULSE_CALIBRATE_FIGURES_HPP

#include <cmath>
#include <cstdint>
#include <string>
#include <sys/types.h>

// A worker's counters at one moment.
struct Sample {
	double wall = 0;    // monotonic time of the reading
	double cpu = 0;     // seconds of CPU time, user and system
	double waited = 0;  // seconds spent runnable but waiting for a CPU
	long switches = -1; // voluntary context switches: one a sleep
	double others = 0;  // with --total, seconds of CPU time the others had used
	double steal = 0;   // seconds the host took from the CPUs it may run on, summed over them
	double pressure = -1;      // seconds some task of its cgroup waited to run, negative where unknown
	double node_pressure = -1; // and some task of the machine's
};

// A cgroup's CPU limit as the rules take it: the smallest quota that it
// or an ancestor sets.
struct CpuLimit {
	double share = -1; // of one CPU; negative where there is none
	double run_s = 0;  // what the cgroup may run in each period
	double period_s = 0;
};

// KEY=VALUE of --label, on every JSON object and the summary.
struct Label {
	std::string key;
	std::string value;
};

// The verdict: the load held, it did not, or the windows do not yet prove
// either.
enum class Verdict { held, not_held, cannot_tell };

// One worker over one window: a report row, written whole as a JSON line
// and read back whole.
struct Measured {
	// Which worker, where, and at what factor.
	int worker = 0;
	int cpu = -1;
	pid_t pid = -1;
	std::uint32_t factor = 0;
	// What was asked, percent: over the window, and at its start and end,
	// its steps as they are (NaN where unknown).
	double asked = 0;
	double asked_from = NAN;
	double asked_to = NAN;
	// What it measured, percent: its share, with --total the others' on
	// its CPU or their part of the cgroup's, and the spread of its counted
	// windows so far (NaN before two).
	double busy = 0;
	double others = NAN;
	double spread = NAN;
	// What else the kernel counted over the window, percent: the host's
	// steal of its CPUs, its wait to run, the time some task of its cgroup
	// or of the machine waited; and the cgroup's CPU limit at its end, in
	// millicores.  NaN where unknown, or no limit is set.
	double steal = NAN;
	double waited = NAN;
	double pressure = NAN;
	double node_pressure = NAN;
	double limit_m = NAN;
	// Its whole cycles (a period of 0 where it held none), its loadpulse
	// started again since its last window and for a correction, and
	// whether the verdict counts it.
	double period_s = 0;
	long cycles = 0;
	long restarts = 0;
	long corrections = 0;
	bool counted = false;
	// Its verdict so far, as a look at any window takes it.
	Verdict verdict = Verdict::cannot_tell;
};

// The run's summary: a report row, written whole as a JSON line and read
// back whole.
struct Summary {
	// How long, how many workers, and their means over the run, percent:
	// the ask and the share of one worker, with --total the others'.
	double seconds = 0;
	int workers = 0;
	double asked = 0;
	double busy = 0;
	double others = NAN;
	// The counted windows, all workers together: how many, the share
	// furthest from its ask, the largest worker's spread (NaN where none
	// has two), and the percent within the tolerance.
	long windows = 0;
	double worst = 0;
	double spread = NAN;
	double within = NAN;
	// The verdict, and the interval that decided it: of the worker and
	// span furthest from proving the tolerance, or of the stray found,
	// over so many windows.
	Verdict verdict = Verdict::cannot_tell;
	double mean = NAN;
	double low = NAN;
	double high = NAN;
	int worker = -1;
	long decided = 0;
	double error = NAN; // its mean's standard error
	// The windows' means, percent: steal and wait, the deciding worker's
	// steal, the pressure of the cgroup and the machine; the CPU limit at
	// the end, millicores.  NaN where unknown, or no limit is set.
	double steal = NAN;
	double waited = NAN;
	double worker_steal = NAN;
	double pressure = NAN;
	double node_pressure = NAN;
	double limit_m = NAN;
	// With --until, the seconds of load at which its verdict ended the run;
	// NaN where it did not.
	double decided_s = NAN;
};

// What a worker's share comes to in all: its own, and with --total the
// others'.
inline double with_others(const Measured &m)
{
	return std::isnan(m.others) ? m.busy : m.busy + m.others;
}

const char *verdict_name(Verdict v);
// As its gauge has it: held 1, cannot tell yet 0, not held -1.
double verdict_number(Verdict v);

#endif
