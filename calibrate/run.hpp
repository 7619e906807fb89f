// SPDX-License-Identifier: MIT
// The run mode's state, shared by its files: run.cpp (the windows and the
// steps), workers.cpp (starting and ending loadpulses), edge.cpp (where a
// window ends), hold.cpp (correcting a factor) and total.cpp (what the
// others use, with --total).
#ifndef LOADPULSE_CALIBRATE_RUN_HPP
#define LOADPULSE_CALIBRATE_RUN_HPP

#include "args.hpp"
#include "child.hpp"
#include "limits.hpp"
#include "model.hpp"
#include "report.hpp"
#include "server.hpp"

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
};

// Why a worker was last said to be one that cannot be held.
enum class Unheld { no, rules, quota, neighbour, cpu };

// What a worker did over the run, for the verdict and the summary.
struct Tally {
	int misses = 0;           // counted windows in a row off its share
	Unheld unheld = Unheld::no; // why "cannot be held" was last said of it
	double raised_from = -1;  // its share when its factor was last raised, until measured again
	int failed_raises = 0;    // raises in a row that moved its share less than half the tolerance
	bool said_over = false;   // whether the others were said to use more than its target
	double others_cpu_s = 0;  // the others' CPU and wall seconds since they last changed, with --total
	double others_wall_s = 0;
	long gaps = 0;            // its counted windows, and their busy - asked, summed and squared
	double gap_sum = 0;
	double gap_squares = 0;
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
	double last_busy = NAN; // its last window's share, for the metrics
	long windows = 0;       // its windows, and its counted ones off the tolerance
	long missed = 0;
};

struct Run {
	Run(const Options &o, std::vector<Step> shares, std::string path, CpuQuota q)
	    : plan(o), steps(std::move(shares)), program(std::move(path)), quota(std::move(q))
	{
	}

	const Options &plan;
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
	bool held = true;
	bool said_spread = false; // whether the spread was warned of
	double window_s = 0;      // the window now being measured
	Server server;            // --metrics
	bool said_file = false;   // whether a failed write of --metrics-file was said
	long counted = 0;
	double worst = 0;
	double worst_gap = -1;
};

// Sleeps until the monotonic time until; false if the run must end.
bool pause_until(Run &run, double until);

// workers.cpp
// Starts the given workers with their factors, ending whatever they ran,
// and marks each at its first sleep; false if the run must end.
bool start_workers(Run &run, const std::vector<Worker *> &which);
void end_worker(Worker &w);
// Notes a worker that ended by itself, as the reason the run ends.
void note_ended_workers(Run &run);

// edge.cpp
// Where each worker's window ends: the first moment after the edge at which
// it falls asleep, so that the window holds whole cycles, even where a cycle
// is longer than the window; or the edge itself where it never sleeps.
struct WindowEnd {
	Sample at;
	bool at_boundary = false; // at a fall asleep
};
// Only the workers which says, where it is not empty.
bool close_windows(Run &run, double edge, std::vector<WindowEnd> &ends, const std::vector<bool> &which = {});
// A worker's predicted period, until a window has measured it.
void reset_edge(Worker &w);

// hold.cpp
// The factor for a worker's share, from its costs, or the nearest that can
// be had, said once.
std::uint32_t checked_factor(Run &run, Worker &w);
// A worker off its share over a span of its cycles gets the factor that the
// span says it needs.  Returns whether its loadpulse must be started again.
bool hold(Run &run, Worker &w, const Measured &span, double waited, long throttled);

// total.cpp
// Notes in a worker's sample what the others have used: on its CPU, or in
// the cgroup with --of quota.
void note_others(Run &run, const Worker &w, Sample &s);
// The others' share over a span, of one CPU, or with --of quota of each
// worker's part of the cgroup.
double others_over(const Run &run, const Sample &from, const Sample &to);
// The others' share to go by: their mean over the spans since they last
// changed, this one's included.
double settled_others(Run &run, Worker &w, double others, double wall_s);
// The worker's own share becomes what the others left of its target over
// the span; where they left none it idles at a factor of 0, said once.
// Returns whether its factor is to be held as hold() holds it.
bool leave_to_others(Run &run, Worker &w, Measured &span, double others);

// metrics.cpp
// The run's metrics now, in Prometheus' text format.
std::string metrics_now(const Run &run);
// What stays of them at the end: the run's result.
std::string metrics_result(const Run &run, const Summary &summary);
// Replaces the metrics file whole with the text; a failure is said once.
void write_metrics_file(Run &run, const std::string &text);

#endif
