// SPDX-License-Identifier: MIT
// A run's workers: each a loadpulse started on its CPU and marked at its
// first sleep, ended when the run ends or its factor changes.
#include "clock.hpp"
#include "format.hpp"
#include "run.hpp"

#include <cerrno>
#include <cstring>
#include <sys/wait.h>

namespace {

// How long a new loadpulse may take to reach its first sleep.
constexpr double start_timeout_s = 10;
constexpr double poll_s = 0.001;

std::string name_of(const Worker &w)
{
	return format("worker %d (CPU %d)", w.index, w.cpu);
}

} // namespace

void note_ended_workers(Run &run)
{
	for (Worker &w : run.workers) {
		int status = 0;
		rusage usage{};
		if (!run.ended.empty() || w.pid <= 0 || wait4(w.pid, &status, WNOHANG, &usage) != w.pid)
			continue;
		w.ended_cpu_s += cpu_seconds(usage);
		w.pid = -1;
		if (WIFSIGNALED(status))
			run.ended = name_of(w) + " was ended by " + strsignal(WTERMSIG(status));
		else
			run.ended = name_of(w) + format(" exited with status %d", WEXITSTATUS(status));
	}
}

void end_worker(Worker &w)
{
	close_proc(w.proc);
	if (w.pid > 0)
		w.ended_cpu_s += end_child(w.pid);
	w.pid = -1;
}

bool start_workers(Run &run, const std::vector<Worker *> &which)
{
	std::string interval = std::to_string(run.plan.interval_ms);
	for (Worker *w : which) {
		end_worker(*w);
		w->pid = start_child(run.program, interval, std::to_string(w->factor), w->cpu, run.mask, run.out_fd);
		if (w->pid < 0) {
			run.ended = format("cannot start %s for %s: %s", run.program.c_str(), name_of(*w).c_str(),
			    std::strerror(errno));
			return false;
		}
		reset_edge(*w);
	}
	double deadline = monotonic_s() + start_timeout_s;
	for (std::size_t left = which.size(); left > 0;) {
		if (!pause_until(run, monotonic_s() + poll_s))
			return false;
		for (Worker *w : which) {
			if (w->edge.at_boundary || state_in_loadpulse(w->pid) != 'S')
				continue;
			if (w->proc.pid < 0)
				w->proc = open_proc(w->pid);
			if (!sample_of(w->proc, w->edge.mark))
				continue;
			note_others(run, *w, w->edge.mark);
			w->edge.at_boundary = true;
			left--;
		}
		if (left > 0 && monotonic_s() > deadline) {
			for (Worker *w : which)
				if (!w->edge.at_boundary) {
					run.ended = format("%s: %s did not start within %g s", name_of(*w).c_str(),
					    run.program.c_str(), start_timeout_s);
					break;
				}
			return false;
		}
	}
	return true;
}
