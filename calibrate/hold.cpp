// SPDX-License-Identifier: MIT
// Holding a worker to its share: the factor a window calls for, from the
// cost model fitted to what it measured, or why no factor gives the share.
#include "feasible.hpp"
#include "format.hpp"
#include "run.hpp"

#include <cmath>
#include <err.h>

namespace {

std::string cause_of(const Run &run, const Worker &w, double waited, long throttled)
{
	if (throttled > 0)
		return format("this cgroup's CPU quota allows %.0f%% of a CPU and throttled it in %ld periods",
		    100 * run.quota.share, throttled);
	if (waited > 0.05)
		return format("another process runs on CPU %d: it waited %.1f s for it", cpu_of(w.pid), waited);
	return "the CPU gives no more";
}

void say_unheld(Worker &w, const Measured &m, const std::string &cause)
{
	if (w.tally.said_unheld)
		return;
	warnx("worker %d on CPU %d cannot be held at %g%%: it gets %.1f%%; %s", w.index, m.cpu, m.asked, m.busy,
	    cause.c_str());
	w.tally.said_unheld = true;
}

} // namespace

std::uint32_t checked_factor(Run &run, Worker &w)
{
	Feasible f = factor_within(w.cost, run.plan.interval_ms, w.percent, run.quota);
	if (!f.why_not.empty() && !w.tally.said_unheld) {
		warnx("worker %d on CPU %d cannot be held at %g%%: %s", w.index, w.cpu, w.percent, f.why_not.c_str());
		w.tally.said_unheld = true;
	}
	return f.factor;
}

bool hold(Run &run, Worker &w, const Measured &m, double waited, long throttled)
{
	double asked = m.asked / 100;
	double busy = m.busy / 100;
	if (m.cycles < 2 || std::fabs(m.busy - m.asked) <= run.plan.tolerance)
		return false;
	// A window that agrees with the worker's mean since it started strays
	// by chance, and the mean, of more cycles, is the better guide; one that
	// does not has seen conditions change.
	const Edge &e = w.edge;
	double since = e.cpu_s / e.wall_s;
	double period = m.period_s;
	if (e.cycles > m.cycles && std::fabs(100 * since - m.busy) <= run.plan.tolerance) {
		if (std::fabs(100 * since - m.asked) <= run.plan.tolerance)
			return false;
		busy = since;
		period = e.period_s;
	}
	CycleCost fitted = fitted_to(w.cost, w.factor, busy, period);
	Feasible f = factor_within(fitted, run.plan.interval_ms, m.asked, run.quota);
	bool no_more = busy < asked && (!f.why_not.empty() || w.tally.misses >= 2);
	if (no_more)
		say_unheld(w, m, cause_of(run, w, waited, throttled));
	// No factor gives so much: the worker keeps the one it has, whose cycles
	// its windows still measure, rather than the most a cycle holds, whose
	// cycles may be longer than a window and never counted.
	if (!f.why_not.empty() && busy < asked)
		return false;
	w.cost = fitted;
	if (f.factor == w.factor)
		return false;
	warnx("worker %d on CPU %d: busy %.1f%% for %g%% asked: work factor %u becomes %u", w.index, m.cpu, m.busy,
	    m.asked, w.factor, f.factor);
	w.factor = f.factor;
	return true;
}
