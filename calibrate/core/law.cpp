// SPDX-License-Identifier: MIT
// Holding a worker to its share: correcting the mean, not the noise.  A
// window's share wanders, most of all on a VM whose host takes its CPUs'
// time now and then, and a factor fitted to each window that strays would
// add that window's noise to every later one.  So a worker is corrected
// only where the mean of its windows since it started is further off than
// their noise explains, or where one part is off by far more than the
// noise, as when a neighbour comes; each time from the cost model fitted to
// what it measured.  The host's steal is no cost of the work: a part it
// explains restarts nothing, and a lasting share of it is the mean's.
#include "law.hpp"

#include "feasible.hpp"
#include "format.hpp"
#include "stats.hpp"
#include "steal.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Why a worker gets less than asked, as far as the part shows it.
struct Cause {
	Unheld kind;
	std::string text;
};

Cause cause_of(const Part &p, const CpuLimit &quota)
{
	// The cgroup's pressure, where the kernel gives it, beside the cause
	// that made it: the quota's throttling, or another's tasks on the CPU.
	std::string pressure = std::isnan(p.pressure) ? ""
	    : format("; this cgroup's tasks waited to run %.0f%% of the time (its pressure)", p.pressure);
	if (p.throttled > 0)
		return {Unheld::quota, format("this cgroup's CPU quota allows %.0f%% of a CPU and throttled it in %ld"
		    " periods", 100 * quota.share, p.throttled) + pressure};
	if (p.waited > 0.05)
		return {Unheld::neighbour, format("another process runs on CPU %d: it waited %.1f s for it",
		    p.measured.cpu, p.waited) + pressure};
	if (std::string note = steal_note(p.steal); !note.empty())
		return {Unheld::steal, note};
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

// Where a worker's share is off, and what the correction is fitted to.
enum class From {
	none,
	cause,  // a part, for a cause it names that lasts: a neighbour, a quota
	change, // a part, off a second time in a row for no cause it names
	stray,  // the windows since a stray that lasts began
	mean,   // every window in the pool
};

struct Off {
	From from = From::none;
	double busy = NAN; // the share to correct from, and the period it had
	double period = 0;
	bool by_steal = false;
};

// Percent of the pool's wall time the host took.
double usual_steal(const Pool &p)
{
	return p.wall_s > 0 ? 100 * p.stolen_s / p.wall_s : 0;
}

// The costs that fit every window the pool holds, at whatever factor: as
// one span of its cycles, at their mean units of work.
CycleCost pooled(const Law &law)
{
	const Pool &p = law.pool;
	if (p.cycles == 0 || p.wall_s <= 0)
		return law.cost;
	double cycles = static_cast<double>(p.cycles);
	return fitted_to(law.cost, p.units / cycles, p.cpu_s / p.wall_s, p.wall_s / cycles);
}

// A part off by far more than its noise (which grows as the part
// shortens): at once where it names a cause; not where the host took more
// or less of it than usual and that explains it, for steal comes in bursts
// and a factor fitted to one would be wrong for the next part; else once it
// is seen twice in a row.
Off part_off(Law &law, const Part &p, double tolerance)
{
	const Measured &m = p.measured;
	double noise = p.noise * std::sqrt(std::max(1.0, p.window_s / std::max(p.seconds, 1e-3)));
	double bound = std::max(tolerance, 3 * noise);
	if (m.cycles < 2 || std::fabs(m.busy - p.own) <= bound) {
		law.unexplained = 0;
		return {};
	}
	int sign = m.busy > p.own ? 1 : -1;
	// A cause named that stays, at once: the share asked moved, as where
	// others on the CPU came or went; the quota throttled it; a neighbour
	// came, which the worker waits for as long as it runs, far past what it
	// waited since the last change.  A neighbour that comes and goes, as
	// bursts of another's (whose windows waited at most 3 times their mean
	// under stolen.py --mean 12), once the next look sees it too.
	bool asked_anew = !std::isnan(law.aimed) && std::fabs(p.own - law.aimed) > tolerance;
	double waited = 100 * p.waited / std::max(p.seconds, 1e-3);
	const Pool &pool = law.pool;
	double usual_waited = pool.wall_s > 0 ? 100 * pool.waited_s / pool.wall_s : 0;
	bool came = p.waited > 0.05 && waited >= std::max(10.0, 4 * usual_waited);
	bool stays = p.waited > 0.05 && law.unexplained == sign;
	if (asked_anew || p.throttled > 0 || came || stays) {
		// A neighbour corrected for is there at the next look too.
		law.unexplained = came || stays ? sign : 0;
		return {From::cause, m.busy, m.period_s};
	}
	double usual = usual_steal(pool);
	if (std::fabs(unexplained_by_steal(m.busy, p.own, p.steal, usual)) <= bound) {
		law.unexplained = 0;
		return {From::none, NAN, 0, true};
	}
	// Fitted to the part's share and period had the host taken its usual
	// share.
	double ratio = usual_steal_ratio(p.steal, usual);
	double busy = m.busy * ratio;
	double period = m.period_s / ratio;
	if (law.unexplained == sign) {
		law.unexplained = 0;
		return {From::change, busy, period};
	}
	law.unexplained = sign;
	return {};
}

void add(Pool &to, const Pool &from)
{
	to.cycles += from.cycles;
	to.units += from.units;
	to.wall_s += from.wall_s;
	to.cpu_s += from.cpu_s;
	to.stolen_s += from.stolen_s;
	to.waited_s += from.waited_s;
	to.windows += from.windows;
}

// One side's sum with the last window: true once it climbs past what
// chance makes of a load at its ask, whose sum drifts down by the
// tolerance over the noise a window, and so climbs past h with a chance of
// about exp(-2 h tolerance / noise): one in a hundred over the windows it
// has been looked at in.  Sooner than the verdict's, which climbs by less
// for a stray, in units of the windows' wander, and must reach a chance of
// one in a thousand over the run, so that the law corrects the stray before
// the verdict finds it.  A level that wanders within the tolerance is left
// alone: chased, it wanders further.
bool climbs(double &sum, Pool &since, const Pool &latest, double past, double h)
{
	return cumulated(sum, since, past, [&](Pool &p) { add(p, latest); }) && sum > h && since.windows >= 2;
}

// At a window's end, the windows since a stray began, where it lasts; or
// the share every window in the pool calls for at the worker's factor,
// where it is further off than their noise explains.
Off mean_off(Law &law, const Part &p, double tolerance)
{
	const Pool &pool = law.pool;
	if (!p.at_end || pool.windows == 0 || law.factor == 0)
		return {};
	if (law.latest.wall_s > 0) {
		// Of the host's steal, what lasts is the mean's: a stray is what
		// the steal does not explain.
		const Pool &l = law.latest;
		double x = unexplained_by_steal(100 * l.cpu_s / l.wall_s, p.own, 100 * l.stolen_s / l.wall_s, usual_steal(pool));
		double noise = std::max(p.noise, tolerance / 10);
		double h = std::max(3.0, std::log(100.0 * static_cast<double>(pool.windows)) * noise / (2 * tolerance));
		Drift &d = law.drift;
		for (Pool *since : {&d.rising, &d.falling}) {
			bool up = since == &d.rising;
			double &sum = up ? d.above : d.below;
			if (climbs(sum, *since, law.latest, ((up ? x : -x) - tolerance) / noise, h))
				return {From::stray, 100 * since->cpu_s / since->wall_s,
				    since->wall_s / static_cast<double>(since->cycles)};
		}
	}
	CycleCost cost = pooled(law);
	double since = 100 * busy_share(cost, law.factor);
	// A correction from one noisy window would only add that window's
	// noise to the next ones.  Looked at each window, the bound widens
	// with the log of the windows, as the law of the iterated logarithm
	// has it, so that chance alone seldom crosses it however long the
	// worker runs.
	double windows = static_cast<double>(pool.windows);
	double bound = std::sqrt(2 * std::log(std::max(windows, 2.0)) + 6) * std::max(p.noise, p.wander) / std::sqrt(windows);
	if (std::fabs(since - p.own) <= std::max(tolerance / 8, bound))
		return {};
	return {From::mean, since, period_s(cost, law.factor)};
}

// A fitted factor no more than times as large or small as the one it
// corrects.  A fit near where no factor holds the share (a neighbour that
// takes half the CPU, at 40%) swings far for a point's error: one such
// asked 6 times the factor, where 3.7 times held it.
std::uint32_t within(std::uint32_t from, double fit, double times)
{
	if (from == 0)
		return nearest_factor(fit);
	return nearest_factor(std::clamp(fit, from / times, times * from));
}

// A step toward a factor fitted where no cause is named: most of the way,
// for the fit errs as the spans it comes from do, and under a host whose
// steal wanders a whole step would chase it; never more than halving or
// doubling it.
std::uint32_t toward(std::uint32_t from, std::uint32_t fit)
{
	return within(from, from + 0.7 * (static_cast<double>(fit) - from), 2);
}

} // namespace

void begin_step(Law &law)
{
	law.unheld = Unheld::no;
	law.failed_raises = 0;
	law.pool = Pool{};
	law.drift = Drift{};
}

void restart_period(Law &law)
{
	law.period = Period{};
	law.drift = Drift{};
	law.latest = Pool{};
	law.period.period_s = period_s(law.cost, law.factor);
	law.period.drift = 0.05;
}

void learn_window(Law &law, long cycles, double wall_s, double cpu_s, double steal, double waited)
{
	law.latest = Pool{};
	if (cycles == 0)
		return;
	Period &e = law.period;
	e.cycles += cycles;
	e.wall_s += wall_s;
	e.period_s = e.wall_s / static_cast<double>(e.cycles);
	e.drift = 0.003;
	Pool &p = law.latest;
	p.cycles = cycles;
	p.units = static_cast<double>(law.factor) * static_cast<double>(cycles);
	p.wall_s = wall_s;
	p.cpu_s = cpu_s;
	p.stolen_s = std::isnan(steal) ? 0 : steal / 100 * wall_s;
	p.waited_s = std::isnan(waited) ? 0 : waited / 100 * wall_s;
	p.windows = 1;
	add(law.pool, p);
}

Correction aim_at(Law &law, const Plan &plan, const CpuLimit &quota, int worker, int cpu, double percent)
{
	Feasible f = factor_within(law.cost, plan.interval_ms, percent, quota);
	Correction c;
	if (!f.why_not.empty() && law.unheld != Unheld::rules) {
		c.said = format("worker %d on CPU %d cannot be held at %g%%: %s\n", worker, cpu, percent, f.why_not.c_str());
		law.unheld = Unheld::rules;
	}
	c.restart = f.factor != law.factor;
	law.factor = f.factor;
	law.aimed = percent;
	return c;
}

Correction correction_for(Law &law, const Part &p, const Plan &plan, const CpuLimit &quota)
{
	double tolerance = plan.tolerance;
	Off off = part_off(law, p, tolerance);
	if (off.from == From::none && !off.by_steal)
		off = mean_off(law, p, tolerance);
	bool is_off = off.from != From::none;
	double busy = off.busy;
	Correction c;
	c.by_steal = off.by_steal;
	// Raised factors that moved the share by less than half the tolerance
	// toward the ask, twice in a row: the CPU gives no more.  One may fall
	// short where conditions change as it is made.
	if (law.raised_from >= 0 && (is_off || p.at_end)) {
		bool moved = !is_off || busy > p.own || busy - law.raised_from >= tolerance / 2;
		law.failed_raises = moved ? 0 : law.failed_raises + 1;
		if (law.failed_raises >= 2)
			c.said += unheld(law, p, cause_of(p, quota));
		law.raised_from = -1;
	}
	if (!is_off)
		return c;
	CycleCost fitted = fitted_to(law.cost, law.factor, busy / 100, off.period);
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
	law.aimed = p.own;
	bool whole = off.from == From::cause || off.from == From::stray;
	std::uint32_t factor = whole ? within(law.factor, f.factor, 4) : toward(law.factor, f.factor);
	// What the worker did before a change is no guide to what it does after.
	if (off.from != From::mean)
		law.pool = Pool{};
	if (factor == law.factor)
		return c;
	c.said += format("worker %d on CPU %d: busy %.1f%% for %g%% asked: work factor %u becomes %u\n",
	    p.measured.worker, p.measured.cpu, busy, p.own, law.factor, factor);
	if (factor > law.factor)
		law.raised_from = busy;
	law.factor = factor;
	c.restart = true;
	return c;
}
