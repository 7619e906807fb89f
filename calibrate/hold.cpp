// SPDX-License-Identifier: MIT
// Holding a worker to its share: correcting the mean, not the noise.  A
// window's share wanders, most of all on a VM whose host takes its CPUs'
// time now and then, and a factor fitted to each window that strays would
// add that window's noise to every later one.  So a worker is corrected
// only where the mean of its windows since it started is further off than
// their noise explains, or where one span is off by far more than the
// noise, as when a neighbour comes; each time from the cost model fitted to
// what it measured.
#include "hold.hpp"

#include "feasible.hpp"
#include "format.hpp"

#include <algorithm>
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

double noise_of(const Plan &plan, const Tally &t)
{
	// Not the windows' standard deviation, which a change, or the window
	// it lands in, swells until it hides the next one.
	// Until it is known, half the tolerance.
	double spread = noise_spread(t.recent);
	return std::max(std::isnan(spread) ? plan.tolerance / 2 : spread, 0.1);
}

bool hold(const State &state, Worker &w, const Measured &span, double span_s, bool at_end, double waited,
    long throttled)
{
	double tolerance = state.plan.tolerance;
	const Edge &e = w.edge;
	double noise = noise_of(state, w);
	// A change far larger than a span's noise, which grows as the span
	// shortens, is corrected at once, from the span: a neighbour that came.
	double span_noise = noise * std::sqrt(std::max(1.0, state.window_s / std::max(span_s, 1e-3)));
	double busy = NAN;
	double period = 0;
	if (span.cycles >= 2 && std::fabs(span.busy - span.asked) > std::max(tolerance, 3 * span_noise)) {
		busy = span.busy;
		period = span.period_s;
	} else if (at_end && e.windows > 0 && e.wall_s > 0) {
		// Else the mean of every window since it started, only where it is
		// further off than its noise explains: a correction from one noisy
		// window would only add that window's noise to the next ones.  Looked
		// at each window, the bound widens with the log of the windows, as
		// the law of the iterated logarithm has it, so that chance alone
		// seldom crosses it however long the worker runs.
		double since = 100 * e.cpu_s / e.wall_s;
		double windows = static_cast<double>(e.windows);
		double bound = std::sqrt(2 * std::log(std::max(windows, 2.0)) + 6) * noise / std::sqrt(windows);
		if (std::fabs(since - span.asked) > std::max(tolerance / 8, bound)) {
			busy = since;
			period = e.period_s;
		}
	}
	bool off = !std::isnan(busy);
	// Raised factors that moved the share by less than half the tolerance
	// toward the ask, twice in a row: the CPU gives no more.  One may fall
	// short where conditions change as it is made.
	if (w.tally.raised_from >= 0 && (off || at_end)) {
		bool moved = !off || busy > span.asked || busy - w.tally.raised_from >= tolerance / 2;
		w.tally.failed_raises = moved ? 0 : w.tally.failed_raises + 1;
		if (w.tally.failed_raises >= 2)
			say_unheld(w, span, cause_of(state, w, waited, throttled));
		w.tally.raised_from = -1;
	}
	if (!off)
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
		if (span.asked - busy > tolerance)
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
