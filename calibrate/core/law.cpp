// SPDX-License-Identifier: MIT
// Holding a worker to its share: correcting the mean, not the noise.  A
// window's share wanders, most of all on a VM whose host takes its CPUs'
// time now and then, and a factor fitted to each window would add that
// window's noise to every later one.  So the law keeps what the step
// measured, across its own corrections: the CPU time a unit of work costs,
// which neither a neighbour nor the host's steal changes, the mean of the
// step's windows (past six, a sixth from each, as the CPU's speed
// wanders); and the wall time a unit takes, which they do change, as the
// recent windows had it, so that a wait or a steal that ends is forgotten
// in a few windows.  A worker is corrected where those costs call for
// another factor by more than chance explains, and at once where one part
// is off by far more than the noise for a cause it names, as when a
// neighbour comes.  A correction no cause explains waits for ever more
// windows, so that chance alone seldom restarts a worker.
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
	costs,  // the step's costs, at a window's end
};

struct Off {
	From from = From::none;
	double busy = NAN; // the share to correct from, and the period it had
	double period = 0;
	bool by_steal = false;
	CycleCost cost{}; // the costs it calls for, where the step's
};

// Percent of the pool's wall time the host took.
double usual_steal(const Pool &p)
{
	return p.wall_s > 0 ? 100 * p.stolen_s / p.wall_s : 0;
}

// Whether a correction that no cause explains may be made now: once the
// step has run four times as many windows as at the last, so that chance
// alone restarts a worker a few times an hour at most.
bool unexplained_allowed(Law &law)
{
	long windows = law.pool.windows;
	if (windows < law.free_from)
		return false;
	law.free_from = 4 * std::max(windows, 1L);
	return true;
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

// The share of a span's work time that its waits and the host's steal
// took: the host steals a CPU's time only while it has work to run.
double taken_of(double cpu_s, double waited_s, double stolen_s)
{
	double work = cpu_s + waited_s + stolen_s;
	return work > 0 ? (waited_s + stolen_s) / work : 0;
}

double taken_in(const Part &p)
{
	return taken_of(p.measured.busy / 100 * p.seconds, p.waited, std::isnan(p.steal) ? 0 : p.steal / 100 * p.seconds);
}

// Whether a wait or the host's steal took a tenth or more of the part's
// work time, or of the window's before it, or moved by as much since the
// factor was chosen: a cause named, for which the law corrects as often as
// it comes and goes.
bool taken_named(const Law &law, const Part &p)
{
	double taken = taken_in(p);
	double before = p.at_end ? law.taken_before : law.taken;
	return std::max(taken, before) >= 0.1 || std::fabs(taken - law.taken_aimed) >= 0.1;
}

// The wall time a unit is expected to take after a part, from the part's
// and what the windows before it had: half from each, so that a wait or a
// steal that ends fades within a few windows, and one part's bursts move
// the next factor by half their share.
double expected_unit_wall(const CycleCost &cost, double factor, double period)
{
	double unit_wall = (period - cost.asked_sleep_s - cost.late_s) / factor;
	return std::max(cost.unit_cpu_s, (unit_wall + cost.unit_wall_s) / 2);
}

// The share the costs give at the worker's factor, at a window's end, or
// halfway where a cause named comes and goes, where it is further from the
// ask than chance makes of them; where no cause is named, only once the
// step has run four times as many windows as at the last such correction.
Off costs_off(Law &law, const Part &p, double tolerance)
{
	const Pool &pool = law.pool;
	bool named = taken_named(law, p);
	if (pool.windows == 0 || law.factor == 0 || (!p.at_end && !named) || p.measured.cycles < 2)
		return {};
	CycleCost cost = law.cost;
	if (!p.at_end)
		cost.unit_wall_s = expected_unit_wall(cost, law.factor, p.measured.period_s);
	double busy = 100 * busy_share(cost, law.factor);
	// Chance: a tenth of a point; where a cause is named, half the windows'
	// noise, which the wall time expected carries; else twice what the
	// CPU time's mean has of their noise or their slow wander, whichever is
	// larger: a sixth from each window holds as much as 11 of them.
	double off = std::fabs(busy - p.own);
	double windows = std::min(static_cast<double>(pool.windows), 11.0);
	double chance = named ? p.noise / 2 : 2 * std::max(p.noise, p.wander) / std::sqrt(windows);
	if (off <= std::max(tolerance / 20, chance))
		return {};
	if (!named && !unexplained_allowed(law))
		return {};
	return {From::costs, busy, period_s(cost, law.factor), false, cost};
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
	law.free_from = 1;
}

void restart_period(Law &law)
{
	law.period = Period{};
	law.period.period_s = period_s(law.cost, law.factor);
	law.period.drift = 0.05;
}

void learn_window(Law &law, long cycles, double wall_s, double cpu_s, double steal, double waited)
{
	if (cycles == 0 || law.factor == 0)
		return;
	Period &e = law.period;
	e.cycles += cycles;
	e.wall_s += wall_s;
	e.period_s = e.wall_s / static_cast<double>(e.cycles);
	e.drift = 0.003;
	double stolen_s = std::isnan(steal) ? 0 : steal / 100 * wall_s;
	double waited_s = std::isnan(waited) ? 0 : waited / 100 * wall_s;
	Pool &pool = law.pool;
	pool.wall_s += wall_s;
	pool.stolen_s += stolen_s;
	pool.waited_s += waited_s;
	pool.windows++;
	law.taken_before = law.taken;
	law.taken = taken_of(cpu_s, waited_s, stolen_s);
	// The CPU time of a unit under the load, which may differ from that of
	// a calibration made before it: the mean of the step's windows, at
	// whatever factors, and past six of them a sixth from each, since the
	// host's other guests make it wander, or move by several points at once
	// where one of them starts.
	double cpu = cpu_s - static_cast<double>(cycles) * law.cost.sleep_cpu_s;
	if (cpu > 0) {
		double units = static_cast<double>(law.factor) * static_cast<double>(cycles);
		double weight = std::max(1.0 / static_cast<double>(pool.windows), 1.0 / 6);
		law.cost.unit_cpu_s += weight * (cpu / units - law.cost.unit_cpu_s);
		law.loaded = true;
	}
	law.cost.unit_wall_s = expected_unit_wall(law.cost, law.factor, wall_s / static_cast<double>(cycles));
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
	Correction c;
	c.by_steal = off.by_steal;
	if (off.from == From::none)
		off = costs_off(law, p, tolerance);
	bool is_off = off.from != From::none;
	double busy = off.busy;
	// Raised factors that moved a share short by more than the tolerance
	// by less than half of it toward the ask, twice in a row: the CPU gives
	// no more.  One may fall short where conditions change as it is made.
	if (law.raised_from >= 0 && (is_off || p.at_end)) {
		bool moved = !is_off || busy > p.own - tolerance || busy - law.raised_from >= tolerance / 2;
		law.failed_raises = moved ? 0 : law.failed_raises + 1;
		if (law.failed_raises >= 2)
			c.said += unheld(law, p, cause_of(p, quota));
		law.raised_from = -1;
	}
	if (!is_off)
		return c;
	// A part's fit takes its wall time; its CPU time the step's, where
	// nothing but a change that no cause explains made it another.
	CycleCost fitted = off.cost;
	if (off.from != From::costs) {
		fitted = fitted_to(law.cost, law.factor, busy / 100, off.period);
		if (off.from != From::change && law.loaded)
			fitted.unit_cpu_s = std::min(law.cost.unit_cpu_s, fitted.unit_wall_s);
	}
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
	if (off.from == From::change)
		law.pool = Pool{};
	law.cost = fitted;
	law.aimed = p.own;
	law.taken_aimed = taken_in(p);
	// The step's costs move by little at a time: a quarter more or a fifth
	// less, so that a burst that ends as the factor is raised for it
	// overshoots by little.
	std::uint32_t factor = off.from == From::change ? toward(law.factor, f.factor)
	    : within(law.factor, f.factor, off.from == From::costs ? 1.25 : 4);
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
