// SPDX-License-Identifier: MIT
// The run's shell: its workers' processes and the marks their windows are
// measured from, the rules' memories each worker carries, the wait's
// signals, and the outputs.  The files of the run each declare their own
// functions over it in their own headers.
#ifndef LOADPULSE_CALIBRATE_STATE_HPP
#define LOADPULSE_CALIBRATE_STATE_HPP

#include "child.hpp"
#include "law.hpp"
#include "limits.hpp"
#include "picture.hpp"
#include "plan.hpp"
#include "report.hpp"
#include "schedule.hpp"
#include "server.hpp"
#include "total.hpp"
#include "verdict.hpp"
#include "worker.hpp"

#include <cmath>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

// Where a worker's window began, and where it was looked at halfway: what
// its windows are measured from, and how early to look for a cycle's end.
struct Marks {
	Sample mark;              // where its window began
	bool at_boundary = false; // whether it fell asleep there
	Sample halfway;           // where it was looked at halfway through the window
	bool looked = false;      // whether that look stands: no restart since
	double margin_s = 0;      // how early to look for the end of a cycle
	double error_s = 0;       // how far off its ends of cycles were, of late
};

// Its loadpulse started again, and how many of those its windows have
// reported; of those, the ones for a correction.
struct Restarts {
	long all = 0;
	long all_reported = 0;
	long corrections = 0;
	long corrections_reported = 0;
};

// Its windows, and the last one's figures, for the metrics.
struct Latest {
	long windows = 0;
	double busy = NAN;
	double steal = NAN;
	double waited = NAN;
	Verdict verdict = Verdict::cannot_tell; // so far, as any window's look takes it
};

struct Worker {
	int index = 0;
	int cpu = -1; // pinned to, or -1
	pid_t pid = -1;
	Proc proc;    // its /proc files, once it runs loadpulse
	std::vector<int> steal_cpus; // the CPUs it may run on, whose steal is its
	double ended_cpu_s = 0;      // CPU seconds of its loadpulses ended, from their wait status
	Marks marks;
	WorkerRules rules; // what the rules keep of it, and its ask
	Restarts restarts;
	Latest latest;
};

// "worker 0 (CPU 3)", as a message names it.
inline std::string worker_name(const Worker &w)
{
	return "worker " + std::to_string(w.index) + " (CPU " + std::to_string(w.cpu) + ")";
}

// The machine's CPU pressure.
inline const std::string node_pressure_file = "/proc/pressure/cpu";

// What the load was laid from, to lay it again where the CPU limit or the
// CPUs change, and what it asks in all.
struct Relay {
	Load load;              // as asked
	bool of_quota = false;  // --of quota: a share of the limit
	double asked_m = 0;     // its largest ask in all, millicores
	std::size_t asked = 0;  // the workers asked, 0: as few as carry it
	std::vector<int> cpus;  // the CPUs this process may use
	bool one_a_cpu = false; // --workers all: as many workers as those CPUs
	bool unpinned = false;  // its one worker goes where the scheduler puts it
	CycleCost cost;         // a CPU's calibrated costs, for a worker added
};

// What the run writes beside its reports: the metrics it serves and their
// file, and the picture; a failed write of each is said once; the result
// served after the end.
struct Outputs {
	Server server;
	bool said_file = false;
	bool said_unread_limit = false; // that the limit's files could not be read, until they can
	Picture picture;
	bool said_svg = false;
	std::string result; // the result's metrics, served once the run has ended
	long result_reads = 0; // scrapes answered with it
};

// What each worker's loadpulse is started with: the program, the signal
// mask we started with, and where its report line goes.
struct Launch {
	std::string program;
	sigset_t mask{};
	int out_fd = -1;
};

// Why the run stops before its windows end: a stop signal, or a worker
// that ended it.
struct Stop {
	int signal = 0;
	std::string worker; // what became of the worker, or empty
};

struct State {
	State(Plan p, std::vector<Step> shares, std::string path, CpuQuota q)
	    : plan(std::move(p)), steps(std::move(shares)), launch{std::move(path)}, limit(std::move(q))
	{
	}

	Plan plan;
	std::vector<Step> steps; // each worker's share of its CPU
	Style style;
	Launch launch;
	std::string pressure_file; // the cgroup's cpu.pressure, or empty
	CpuQuota limit;  // the CPU limit now, and the files it is read from
	Relay relay;
	std::vector<Worker> workers;
	Judge judge;
	Verdict so_far = Verdict::cannot_tell; // at the last window
	sigset_t wakes{}; // what ends a wait: a stop signal, or SIGCHLD
	double start = 0;
	double end_s = INFINITY; // when the windows are to end, on the same clock as start
	double decided_s = NAN;  // with --until, the window's edge its verdict was reached at
	bool said_estimate = false; // and whether the time it would take was said
	Stop stop;
	Outputs out;
};

#endif
