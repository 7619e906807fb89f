// SPDX-License-Identifier: MIT
// The figures of a run: a worker's sample of the kernel's counters, what
// it measured over a window, the verdict and the summary that reports it,
// and the labels that every report carries.  Values alone: the readers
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

// KEY=VALUE of --label, on every JSON object and the summary.
struct Label {
	std::string key;
	std::string value;
};

// One worker over one window.
struct Measured {
	int worker = 0;
	int cpu = -1;
	pid_t pid = -1;
	std::uint32_t factor = 0;
	double asked = 0;    // percent
	double asked_from = NAN; // what the load asks at the window's start and its end: its steps as they are
	double asked_to = NAN;
	double busy = 0;     // percent
	double others = NAN; // with --total, the share of the others on its CPU, or its part of the cgroup's
	double spread = NAN; // of the worker's counted windows so far, in points; NaN before two
	double steal = NAN;  // percent of the window the host took from its CPUs
	double waited = NAN; // percent of the window it waited to run
	double limit_m = NAN; // the cgroup's CPU limit at its end, millicores; NaN where none is set
	double pressure = NAN;      // percent of the window some task of its cgroup waited to run
	double node_pressure = NAN; // and some task of the machine
	double period_s = 0; // 0 where the window held no whole cycle
	long cycles = 0;
	long restarts = 0;   // its loadpulse started again since its last window
	long corrections = 0; // and of those, for a correction
	bool counted = false;
};

// The verdict: the load held, it did not, or the windows do not yet prove
// either.
enum class Verdict { held, not_held, cannot_tell };

struct Summary {
	double seconds = 0; // since the load started
	int workers = 0;
	double asked = 0;   // percent, the mean of one worker over the run
	double busy = 0;
	double others = NAN; // with --total, the mean share of the others
	double worst = 0;   // the counted window furthest from its share
	double spread = NAN; // the largest worker's spread, NaN where none has two counted windows
	long windows = 0;   // counted, all workers together
	Verdict verdict = Verdict::cannot_tell;
	// The interval that decided: of the worker and span furthest from
	// proving the tolerance, or of the stray found.
	double mean = NAN;
	double low = NAN;
	double high = NAN;
	int worker = -1;    // whose interval it is, and over how many windows
	long decided = 0;
	double within = NAN; // the share of counted windows within the tolerance, percent
	double steal = NAN;  // the mean steal and wait of the windows, percent
	double waited = NAN;
	double worker_steal = NAN; // the mean steal of the deciding worker's windows
	double limit_m = NAN;      // the cgroup's CPU limit at the end, millicores; NaN where none is set
	double pressure = NAN;     // the windows' mean pressure, of the cgroup and of the machine, percent
	double node_pressure = NAN;
};

// What a worker's share comes to in all: its own, and with --total the
// others'.
inline double with_others(const Measured &m)
{
	return std::isnan(m.others) ? m.busy : m.busy + m.others;
}

const char *verdict_name(Verdict v);

#endif
