// SPDX-License-Identifier: MIT
// --total: the share asked is what a worker's CPU does in all, or with
// --of quota what the cgroup does, and the worker makes up what the other
// processes there leave.
#include "total.hpp"

#include "hold.hpp"

#include <algorithm>
#include <cmath>
#include <err.h>

void note_others(const State &state, const Worker &w, Sample &s)
{
	if (!state.plan.total)
		return;
	if (!state.plan.of_cgroup) {
		s.others = cpu_busy_s(w.cpu) - s.cpu;
		return;
	}
	// The workers' own time, at about the same moment as the cgroup's.
	double workers_s = 0;
	for (const Worker &other : state.workers) {
		Sample now;
		workers_s += other.ended_cpu_s;
		if (&other == &w)
			workers_s += s.cpu;
		else if (other.proc.pid >= 0 && times_of(other.proc, now))
			workers_s += now.cpu;
	}
	s.others = cgroup_usage_s(state.quota) - workers_s;
}

double others_over(const State &state, const Sample &from, const Sample &to)
{
	double wall = to.wall - from.wall;
	if (wall <= 0)
		return 0;
	double share = 100 * (to.others - from.others) / wall;
	if (state.plan.of_cgroup)
		share /= static_cast<double>(state.workers.size());
	// Ticks of /proc/stat may make it a little below nothing.
	return std::max(0.0, share);
}

double settled_others(const State &state, Worker &w, double others, double wall_s)
{
	Tally &t = w.tally;
	// A span catches the others' cycles part way through, and the others'
	// cycles stretch and shrink with the worker's own, which they wait for:
	// within twice the tolerance of their mean, or three times the noise of
	// the windows, they stray by chance, and chasing that would only make
	// the worker stray too.  Further off, they have changed.
	double chance = std::max(2 * state.plan.tolerance, 3 * noise_of(state, w));
	if (t.others_wall_s > 0 && std::fabs(others - 100 * t.others_cpu_s / t.others_wall_s) > chance) {
		t.others_cpu_s = 0;
		t.others_wall_s = 0;
	}
	t.others_cpu_s += others / 100 * wall_s;
	t.others_wall_s += wall_s;
	return 100 * t.others_cpu_s / t.others_wall_s;
}

bool leave_to_others(const State &state, Worker &w, Measured &span, double others)
{
	double own = w.target - others;
	if (own > 0) {
		w.percent = own;
		span.asked = own;
		w.tally.said_over = false;
		return true;
	}
	if (!w.tally.said_over)
		warnx("worker %d: the others %s use %.1f%%, more than the %g%% asked in all: it idles at its least work",
		    w.index, state.plan.of_cgroup ? "in this cgroup" : ("on CPU " + std::to_string(w.cpu)).c_str(), others,
		    w.target);
	w.tally.said_over = true;
	w.percent = 0;
	span.asked = 0;
	return false;
}
