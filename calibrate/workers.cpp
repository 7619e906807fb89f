// SPDX-License-Identifier: MIT
// A run's workers: each a loadpulse started on its CPU and marked at its
// first sleep, ended when the run ends or its factor changes.
#include "workers.hpp"

#include "clock.hpp"
#include "edge.hpp"
#include "format.hpp"
#include "steal.hpp"
#include "wait.hpp"

#include <cerrno>
#include <cstring>

namespace {

// How long a new loadpulse may take to reach its first sleep.
constexpr double start_timeout_s = 10;
constexpr double poll_s = 0.001;

} // namespace

void end_worker(Worker &w)
{
	close_proc(w.proc);
	if (w.pid > 0)
		w.ended_cpu_s += end_child(w.pid);
	w.pid = -1;
}

bool start_workers(State &state, const std::vector<Worker *> &which)
{
	std::string interval = std::to_string(state.plan.interval_ms);
	for (Worker *w : which) {
		if (w->pid > 0)
			w->restarts++;
		end_worker(*w);
		w->pid = start_child(state.program, interval, std::to_string(w->factor), w->cpu, state.mask, state.out_fd);
		if (w->pid < 0) {
			state.ended = format("cannot start %s for %s: %s", state.program.c_str(), worker_name(*w).c_str(),
			    std::strerror(errno));
			return false;
		}
		reset_edge(*w);
	}
	double deadline = monotonic_s() + start_timeout_s;
	for (std::size_t left = which.size(); left > 0;) {
		if (!pause_until(state, monotonic_s() + poll_s))
			return false;
		for (Worker *w : which) {
			if (w->edge.at_boundary || state_in_loadpulse(w->pid) != 'S')
				continue;
			if (w->proc.pid < 0)
				w->proc = open_proc(w->pid);
			if (!sample_of(w->proc, w->edge.mark))
				continue;
			note_host(state, *w, w->edge.mark);
			w->edge.at_boundary = true;
			left--;
		}
		if (left > 0 && monotonic_s() > deadline) {
			for (Worker *w : which)
				if (!w->edge.at_boundary) {
					state.ended = format("%s: %s did not start within %g s", worker_name(*w).c_str(),
					    state.program.c_str(), start_timeout_s);
					break;
				}
			return false;
		}
	}
	return true;
}
