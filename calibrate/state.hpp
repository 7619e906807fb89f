// SPDX-License-Identifier: MIT
// The run mode's state: its plan, its workers and what each has done, and
// what the run has seen.  The files of the run each declare their own
// functions over it in their own headers.
#ifndef LOADPULSE_CALIBRATE_STATE_HPP
#define LOADPULSE_CALIBRATE_STATE_HPP

#include "child.hpp"
#include "limits.hpp"
#include "model.hpp"
#include "picture.hpp"
#include "report.hpp"
#include "schedule.hpp"
#include "server.hpp"
#include "stats.hpp"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Where a worker's window began, and what its cycles have been since it
// started: the base for finding where the next window ends.
struct Edge {
	Sample mark;              // where its window began
	bool at_boundary = false; // whether it fell asleep there
	double period_s = 0;      // of its cycle: predicted, then the mean of all measured
	double margin_s = 0;      // how early to look for the end of a cycle
	double drift = 0;         // how far off the period may be, as a fraction of it
	double error_s = 0;       // how far off its ends of cycles were, of late
	Sample look;              // where it was looked at halfway through the window
	bool looked = false;      // whether that look stands: no restart since
	long cycles = 0;          // whole cycles measured since it started
	double wall_s = 0;        // and their wall and CPU time
	double cpu_s = 0;
	long windows = 0;         // windows with whole cycles since it started
};

// Why a worker was last said to be one that cannot be held.
enum class Unheld { no, rules, quota, neighbour, cpu };

// A worker's counted windows of one span of steps, busy - asked: what the
// verdict judges.  A cumulative sum looks for a stray that lasts: of how
// far past the tolerance each window is, in units of the windows' spread,
// and the windows since it last stood at 0.
struct Stretch {
	Series series;
	double above = 0; // the sums for a stray above the tolerance and below it
	double below = 0;
	Series rising;    // the windows since each last stood at 0
	Series falling;
	bool strayed = false; // a stray found, whose own interval lies wholly outside
	Interval stray;
};

// What a worker did over the run, for the verdict and the summary.
struct Tally {
	Unheld unheld = Unheld::no; // why "cannot be held" was last said of it
	double raised_from = -1;  // its share when its factor was last raised, until measured again
	int failed_raises = 0;    // raises in a row that moved its share less than half the tolerance
	bool said_over = false;   // whether the others were said to use more than its target
	double others_cpu_s = 0;  // the others' CPU and wall seconds since they last changed, with --total
	double others_wall_s = 0;
	Series gaps;              // its counted windows' busy - asked, over the run
	std::vector<double> recent; // the same of its last counted windows, oldest first
	std::vector<Stretch> spans; // the same a span of steps, the one now last
	double steal = 0;         // the steal and waits of its windows, percent, summed, and how many
	double waited = 0;
	long noted = 0;
	double busy_s = 0;        // CPU seconds, asked seconds and wall seconds measured
	double asked_s = 0;
	double others_s = 0;      // and with --total, the others' CPU seconds
	double wall_s = 0;
};

struct Worker {
	int index = 0;
	int cpu = -1; // pinned to, or -1
	pid_t pid = -1;
	Proc proc; // its /proc files, once it runs loadpulse
	std::uint32_t factor = 0;
	double target = 0;  // the share asked: of its own work, or with --total in all
	double percent = 0; // asked of its own work now
	CycleCost cost;
	Edge edge;
	Tally tally;
	double ended_cpu_s = 0; // CPU seconds of its loadpulses ended, from their wait status
	long restarts = 0;      // its loadpulse started again, and how many of those its windows have reported
	long restarts_reported = 0;
	long corrections = 0;   // of those, the ones for a correction, and how many its windows have reported
	long corrections_reported = 0;
	double last_busy = NAN; // its last window's share, for the metrics
	long windows = 0;       // its windows, and its counted ones off the tolerance
	long missed_total = 0;
	double last_steal = NAN; // its last window's steal and wait, for the metrics
	double last_waited = NAN;
	std::vector<int> steal_cpus; // the CPUs it may run on, whose steal is its
};

// "worker 0 (CPU 3)", as a message names it.
inline std::string worker_name(const Worker &w)
{
	return "worker " + std::to_string(w.index) + " (CPU " + std::to_string(w.cpu) + ")";
}

// What the run was asked, as its files need it.
struct Plan {
	std::uint32_t interval_ms = 0;
	double every_s = 5;       // a window
	double for_s = INFINITY;  // the whole run
	double tolerance = 2;     // points
	bool total = false;       // the share is the CPU's, or the cgroup's, in all
	bool of_cgroup = false;   // with total: the cgroup's
	std::string metrics_file; // or empty
	std::string svg_file;     // or empty
};

struct State {
	State(Plan p, std::vector<Step> shares, std::string path, CpuQuota q)
	    : plan(std::move(p)), steps(std::move(shares)), program(std::move(path)), quota(std::move(q))
	{
	}

	Plan plan;
	std::vector<Step> steps; // each worker's share of its CPU
	Style style;
	std::string program;
	CpuQuota quota;
	std::vector<Worker> workers;
	sigset_t mask{};   // the signal mask we started with, for the workers
	sigset_t waited{}; // what ends a wait: a stop signal, or SIGCHLD
	int out_fd = -1;   // where the workers' report lines go
	double start = 0;
	int stop_signal = 0;
	std::string ended; // why a worker ended the run, or empty
	bool strayed = false;     // whether a worker strayed for good: not held, whatever comes
	bool said_spread = false; // whether the spread, or the steal, was warned of
	double window_s = 0;      // the window now being measured
	double asked_from = NAN;  // and what the steps ask at its start and its end
	double asked_to = NAN;
	Server server;            // --metrics
	bool said_file = false;   // whether a failed write of --metrics-file was said
	Picture picture;          // --svg
	bool said_svg = false;    // whether a failed write of it was said
	long counted = 0;
	double worst = 0;
	double worst_gap = -1;
};

#endif
