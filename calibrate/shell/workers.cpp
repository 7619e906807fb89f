// SPDX-License-Identifier: MIT
#include "workers.hpp"

#include "clock.hpp"
#include "edge.hpp"
#include "format.hpp"
#include "host.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// How long a new loadpulse may take to reach its first sleep.
constexpr double start_timeout_s = 10;

} // namespace

Worker new_worker(int index, int cpu, const CycleCost &cost, const std::vector<int> &cpus)
{
	Worker w;
	w.index = index;
	w.cpu = cpu;
	w.rules.law.cost = cost;
	// A pinned worker can lose time only on its own CPU. An unpinned one may run on any of those
	// given, so the steal of all of them is its.
	w.steal_cpus = cpu >= 0 ? std::vector<int>{cpu} : cpus;
	return w;
}

// The CPU time of the ended process is kept, so that the worker's counter carries on across a
// restart. With no process running, only the /proc files are closed.
void end_worker(Worker &w)
{
	close_proc(w.proc);
	if (w.pid > 0)
		w.ended_cpu_s += end_child(w.pid);
	w.pid = -1;
}

Starting start_workers(State &state, const std::vector<std::size_t> &which)
{
	std::string interval = std::to_string(state.plan.interval_ms);
	const Launch &l = state.launch;
	Starting starting;
	for (std::size_t i : which) {
		Worker &w = state.workers[i];
		// A first start finds no pid, so only a process that is replaced counts as a restart.
		if (w.pid > 0)
			w.restarts.all++;
		end_worker(w);
		w.pid = start_child(l.program, interval, std::to_string(w.rules.law.factor), w.cpu, l.mask, l.out_fd);
		// The empty Starting has nothing left to poll, and the reason noted makes going_on false.
		// Workers started earlier in this loop keep their pids and still have to be ended.
		if (w.pid < 0) {
			state.stop.worker = format("cannot start %s for %s: %s", l.program.c_str(), worker_name(w).c_str(),
			    std::strerror(errno));
			return Starting{};
		}
		// poll_started passes over a worker whose at_boundary is set, so the old process's marks
		// must go or the new one would not be marked.
		reset_marks(w);
	}
	starting.which = which;
	starting.left = which.size();
	double now = monotonic_s();
	starting.at = now + poll_s;
	starting.deadline = now + start_timeout_s;
	return starting;
}

double next_poll(const Starting &starting)
{
	return starting.left > 0 ? starting.at : INFINITY;
}

void poll_started(State &state, Starting &starting, double now)
{
	if (starting.left == 0 || now < starting.at)
		return;
	for (std::size_t i : starting.which) {
		Worker &w = state.workers[i];
		if (w.marks.at_boundary || state_in_loadpulse(w.pid) != 'S')
			continue;
		if (w.proc.pid < 0)
			w.proc = open_proc(w.pid);
		// A failed sample leaves the worker unmarked, to be tried again at the next poll.
		if (!sample_of(w.proc, w.marks.mark))
			continue;
		add_host(state, w, w.marks.mark);
		w.marks.at_boundary = true;
		starting.left--;
	}
	// The clock is read again because the round itself took time. A round that marks the last
	// worker succeeds even when it ends past the deadline.
	double after = monotonic_s();
	starting.at = after + poll_s;
	if (starting.left == 0 || after <= starting.deadline)
		return;
	for (std::size_t i : starting.which)
		if (!state.workers[i].marks.at_boundary) {
			state.stop.worker = format("%s: %s did not start within %g s", worker_name(state.workers[i]).c_str(),
			    state.launch.program.c_str(), start_timeout_s);
			break;
		}
}
