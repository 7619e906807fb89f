// SPDX-License-Identifier: MIT
// Holding a worker to its share: the factor a window calls for, from the
// cost model fitted to what it measured, or why no factor gives the share.
#include "hold.hpp"

#include "feasible.hpp"
#include "format.hpp"

#include <cmath>
#include <err.h>

namespace {

// Why a worker gets less than asked, as far as the window shows it.
struct Cause {
	Unheld kind;
	std::string text;
};

Cause cause_of(const State &state, const Worker &w, double waited, long throttled)
{
	if (throttled > 0)
		return {Unheld::quota, format("this cgroup's CPU quota allows %.0f%% of a CPU and throttled it in %ld"
		    " periods", 100 * state.quota.share, throttled)};
	if (waited > 0.05)
		return {Unheld::neighbour, format("another process runs on CPU %d: it waited %.1f s for it", cpu_of(w.pid),
		    waited)};
	return {Unheld::cpu, "the CPU gives no more"};
}

// Said once for each cause: a new one is news.
void say_unheld(Worker &w, const Measured &m, const Cause &cause)
{
	if (w.tally.unheld == cause.kind)
		return;
	warnx("worker %d on CPU %d cannot be held at %g%%: it gets %.1f%%; %s", w.index, m.cpu, m.asked, m.busy,
	    cause.text.c_str());
	w.tally.unheld = cause.kind;
}

} // namespace

std::uint32_t checked_factor(const State &state, Worker &w)
{
	Feasible f = factor_within(w.cost, state.plan.interval_ms, w.percent, state.quota);
	if (!f.why_not.empty() && w.tally.unheld != Unheld::rules) {
		warnx("worker %d on CPU %d cannot be held at %g%%: %s", w.index, w.cpu, w.percent, f.why_not.c_str());
		w.tally.unheld = Unheld::rules;
	}
	return f.factor;
}

bool hold(const State &state, Worker &w, const Measured &span, double waited, long throttled)
{
	double tolerance = state.plan.tolerance;
	const Edge &e = w.edge;
	// Its mean since it started, before this span: of more cycles, where
	// they saw the same conditions.
	double since = e.wall_s > 0 ? 100 * e.cpu_s / e.wall_s : 0;
	double busy = span.busy;
	double period = span.period_s;
	if (span.cycles < 2) {
		// Too few cycles to go by alone: with the mean, where there is one.
		if (span.cycles == 0 || e.cycles == 0)
			return false;
		double wall = e.wall_s + span.period_s;
		busy = 100 * (e.cpu_s + span.busy / 100 * span.period_s) / wall;
		period = wall / static_cast<double>(e.cycles + 1);
	} else if (e.cycles >= 2 && std::fabs(since - busy) <= tolerance) {
		// A span that agrees with the mean strays by chance, and the mean
		// is the better guide; one that does not has seen conditions change.
		busy = since;
		period = e.period_s;
	}
	bool off = std::fabs(busy - span.asked) > tolerance;
	// Raised factors that moved the share by less than half the tolerance
	// toward the ask, twice in a row: the CPU gives no more.  One may fall
	// short where conditions change as it is made.
	if (w.tally.raised_from >= 0) {
		bool moved = !off || busy > span.asked || busy - w.tally.raised_from >= tolerance / 2;
		w.tally.failed_raises = moved ? 0 : w.tally.failed_raises + 1;
		if (w.tally.failed_raises >= 2)
			say_unheld(w, span, cause_of(state, w, waited, throttled));
	}
	w.tally.raised_from = -1;
	// Within the tolerance, but off by more than half of it over all its
	// cycles since it started, a window's worth or more: brought back
	// toward the share before its windows stray out of it by chance.
	bool drifting = !off && e.cycles >= std::max(span.cycles, 2L) && std::fabs(since - span.asked) > tolerance / 2;
	if (drifting) {
		busy = since;
		period = e.period_s;
	}
	if (!off && !drifting)
		return false;
	CycleCost fitted = fitted_to(w.cost, w.factor, busy / 100, period);
	Feasible f = factor_within(fitted, state.plan.interval_ms, span.asked, state.quota);
	// No factor gives so much, or none in cycles that a window can still
	// measure: the worker keeps the one it has, whose cycles its windows do
	// measure, rather than the most a cycle holds, whose cycles may be longer
	// than a window and never counted.
	bool unmeasured = f.factor > w.factor && period_s(fitted, f.factor) >= state.window_s;
	if ((!f.why_not.empty() || unmeasured) && busy < span.asked) {
		// Within the tolerance it is held, if not at its middle.
		if (!drifting)
			say_unheld(w, span, cause_of(state, w, waited, throttled));
		return false;
	}
	w.cost = fitted;
	if (f.factor == w.factor)
		return false;
	warnx("worker %d on CPU %d: busy %.1f%% for %g%% asked: work factor %u becomes %u", w.index, span.cpu, busy,
	    span.asked, w.factor, f.factor);
	if (f.factor > w.factor)
		w.tally.raised_from = busy;
	w.factor = f.factor;
	return true;
}
