// SPDX-License-Identifier: MIT
// Holding a worker to its share: correcting the mean, not the noise.  A
// window's share wanders, most of all on a VM whose host takes its CPUs'
// time now and then, and a factor fitted to each window that strays would
// add that window's noise to every later one.  So a worker is corrected
// only where the mean of its windows since it started is further off than
// their noise explains, or where one part is off by far more than the
// noise, as when a neighbour comes; each time from the cost model fitted to
// what it measured.
#include "law.hpp"

#include "feasible.hpp"
#include "format.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Why a worker gets less than asked, as far as the part shows it.
struct Cause {
	Unheld kind;
	std::string text;
};

Cause cause_of(const Part &p, const CpuQuota &quota)
{
	if (p.throttled > 0)
		return {Unheld::quota, format("this cgroup's CPU quota allows %.0f%% of a CPU and throttled it in %ld"
		    " periods", 100 * quota.share, p.throttled)};
	if (p.waited > 0.05)
		return {Unheld::neighbour, format("another process runs on CPU %d: it waited %.1f s for it",
		    p.measured.cpu, p.waited)};
	return {Unheld::cpu, "the CPU gives no more"};
}

// Said once for each cause: a new one is news.
std::string unheld(Law &law, const Part &p, const Cause &cause)
{
	if (law.unheld == cause.kind)
		return "";
	law.unheld = cause.kind;
	return format("worker %d on CPU %d cannot be held at %g%%: it gets %.1f%%; %s\n", p.measured.worker,
	    p.measured.cpu, p.own, p.measured.busy, cause.text.c_str());
}

// The share to correct from, and the period it had: the part's, where a
// change far larger than its noise (which grows as the part shortens) came,
// a neighbour; else at a window's end the mean since the worker started,
// where it is further off than its noise explains.  NaN where neither is
// off.
double off_share(const Law &law, const Part &p, double tolerance, double &period)
{
	const Measured &m = p.measured;
	double part_noise = p.noise * std::sqrt(std::max(1.0, p.window_s / std::max(p.seconds, 1e-3)));
	if (m.cycles >= 2 && std::fabs(m.busy - p.own) > std::max(tolerance, 3 * part_noise)) {
		period = m.period_s;
		return m.busy;
	}
	const Period &e = law.period;
	if (!p.at_end || e.windows == 0 || e.wall_s <= 0)
		return NAN;
	// A correction from one noisy window would only add that window's
	// noise to the next ones.  Looked at each window, the bound widens
	// with the log of the windows, as the law of the iterated logarithm
	// has it, so that chance alone seldom crosses it however long the
	// worker runs.
	double since = 100 * e.cpu_s / e.wall_s;
	double windows = static_cast<double>(e.windows);
	double bound = std::sqrt(2 * std::log(std::max(windows, 2.0)) + 6) * p.noise / std::sqrt(windows);
	if (std::fabs(since - p.own) <= std::max(tolerance / 8, bound))
		return NAN;
	period = e.period_s;
	return since;
}

} // namespace

void restart_period(Law &law)
{
	law.period = Period{};
	law.period.period_s = period_s(law.cost, law.factor);
	law.period.drift = 0.05;
}

void learn_period(Period &p, long cycles, double wall_s, double cpu_s)
{
	if (cycles == 0)
		return;
	p.cycles += cycles;
	p.wall_s += wall_s;
	p.cpu_s += cpu_s;
	p.period_s = p.wall_s / static_cast<double>(p.cycles);
	p.drift = 0.003;
	p.windows++;
}

Correction aim_at(Law &law, const Plan &plan, const CpuQuota &quota, int worker, int cpu, double percent)
{
	Feasible f = factor_within(law.cost, plan.interval_ms, percent, quota);
	Correction c;
	if (!f.why_not.empty() && law.unheld != Unheld::rules) {
		c.said = format("worker %d on CPU %d cannot be held at %g%%: %s\n", worker, cpu, percent, f.why_not.c_str());
		law.unheld = Unheld::rules;
	}
	c.restart = f.factor != law.factor;
	law.factor = f.factor;
	return c;
}

Correction correction_for(Law &law, const Part &p, const Plan &plan, const CpuQuota &quota)
{
	double tolerance = plan.tolerance;
	double period = 0;
	double busy = off_share(law, p, tolerance, period);
	bool off = !std::isnan(busy);
	Correction c;
	// Raised factors that moved the share by less than half the tolerance
	// toward the ask, twice in a row: the CPU gives no more.  One may fall
	// short where conditions change as it is made.
	if (law.raised_from >= 0 && (off || p.at_end)) {
		bool moved = !off || busy > p.own || busy - law.raised_from >= tolerance / 2;
		law.failed_raises = moved ? 0 : law.failed_raises + 1;
		if (law.failed_raises >= 2)
			c.said += unheld(law, p, cause_of(p, quota));
		law.raised_from = -1;
	}
	if (!off)
		return c;
	CycleCost fitted = fitted_to(law.cost, law.factor, busy / 100, period);
	Feasible f = factor_within(fitted, plan.interval_ms, p.own, quota);
	// No factor gives so much, or none in cycles that a window can still
	// measure: the worker keeps the one it has, whose cycles its windows do
	// measure, rather than the most a cycle holds, whose cycles may be longer
	// than a window and never counted.
	bool unmeasured = f.factor > law.factor && period_s(fitted, f.factor) >= p.window_s;
	if ((!f.why_not.empty() || unmeasured) && busy < p.own) {
		// Within the tolerance it is held, if not at its middle.
		if (p.own - busy > tolerance)
			c.said += unheld(law, p, cause_of(p, quota));
		return c;
	}
	law.cost = fitted;
	if (f.factor == law.factor)
		return c;
	c.said += format("worker %d on CPU %d: busy %.1f%% for %g%% asked: work factor %u becomes %u\n",
	    p.measured.worker, p.measured.cpu, busy, p.own, law.factor, f.factor);
	if (f.factor > law.factor)
		law.raised_from = busy;
	law.factor = f.factor;
	c.restart = true;
	return c;
}
