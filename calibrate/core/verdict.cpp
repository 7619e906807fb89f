// SPDX-License-Identifier: MIT
// Each worker's counted windows of a span of steps are one sample of its
// mean miss, busy - asked.  The load was held where, for every worker and
// span, the 90% interval of that mean lies inside the tolerance: two
// one-sided tests at 5%, which a correct load passes more surely the longer
// it runs.  It was not held where an interval lies wholly outside at a
// level that shares one in a thousand among all the tests, or where a
// stray that lasts was found: a cumulative sum past the tolerance, over a
// threshold that grows with the log of the windows so that a longer run
// finds no more false ones, whose own windows' interval then lies wholly
// outside.  Neither: the windows do not prove it yet.
#include "verdict.hpp"

#include "anytime.hpp"
#include "stray.hpp"
#include "until.hpp"
#include "format.hpp"
#include "steal.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

bool misses(const Measured &m, const Plan &plan)
{
	// Others that use more than the ask leave the worker nothing to do.
	return std::fabs(with_others(m) - m.asked) > plan.tolerance || (plan.with_others && m.others > m.asked);
}

// The mean steal of a worker's windows that knew it, percent; NaN where none.
double steal_of(const Account &a)
{
	return mean_of(a.steal);
}

// A window's busy - asked, had the host taken no more or less of it than
// it took of the worker's windows so far: a stray that steal explains is
// the host's, which the law leaves to the mean, not the load's.  A
// neighbour's is the load's: the law corrects it.
double x_without_steal(const Account &a, const Measured &m)
{
	return unexplained_by_steal(with_others(m), m.asked, m.steal, steal_of(a));
}

// How far an interval is from proving the tolerance: the larger of its
// ends' distances from 0, infinite where there is no interval.
double reach(const Interval &in)
{
	return in.batches >= 2 ? std::max(std::fabs(in.low), std::fabs(in.high)) : INFINITY;
}

void decide(Summary &s, const Interval &in, int worker)
{
	s.mean = in.mean;
	s.low = in.low;
	s.high = in.high;
	s.worker = worker;
	s.decided = in.n;
	s.error = in.error;
}

// The summary's figures: the workers' means over the run, the worst
// window, the share within the tolerance, the steal and the wait.
Summary means_of(const Judge &judge, const Plan &plan, double seconds)
{
	Summary s;
	s.seconds = seconds;
	s.workers = static_cast<int>(judge.accounts.size());
	long within = 0;
	Known steal, waited, pressure, node_pressure;
	for (const Account &a : judge.accounts) {
		if (a.wall_s > 0) {
			s.busy += 100 * a.busy_s / a.wall_s;
			s.asked += 100 * a.asked_s / a.wall_s;
		}
		if (double spread = spread_of(a); !std::isnan(spread) && (std::isnan(s.spread) || spread > s.spread))
			s.spread = spread;
		within += a.gaps.n - a.missed;
		take_known(steal, a.steal);
		take_known(waited, a.waited);
		take_known(pressure, a.pressure);
		take_known(node_pressure, a.node_pressure);
	}
	s.busy /= s.workers;
	s.asked /= s.workers;
	if (plan.with_others) {
		s.others = 0;
		for (const Account &a : judge.accounts)
			if (a.wall_s > 0)
				s.others += 100 * a.others_s / a.wall_s / s.workers;
	}
	s.worst = judge.worst;
	s.windows = judge.counted;
	if (s.windows > 0)
		s.within = 100 * static_cast<double>(within) / static_cast<double>(s.windows);
	s.steal = mean_of(steal);
	s.waited = mean_of(waited);
	s.pressure = mean_of(pressure);
	s.node_pressure = mean_of(node_pressure);
	return s;
}

// A span's bounds: the one that proves the tolerance, and the strict one
// that a load off for real lies wholly outside.
struct Bounds {
	Interval in;
	Interval strict;
};

// The spans a verdict tests: those that counted a window.
std::size_t tests_of(const Judge &judge)
{
	std::size_t tests = 0;
	for (const Account &a : judge.accounts)
		for (const SpanWindows &span : a.spans)
			tests += span.series.n > 0;
	return tests;
}

// The bounds of a look fixed in advance, at the run's end: the 90%
// interval, and one that shares the chance of a false "not held" among
// the tests.
auto fixed_bounds(const Judge &judge)
{
	double tests = static_cast<double>(tests_of(judge));
	return [tests](const Series &series, std::size_t) {
		return Bounds{interval_of(series, 0.05), interval_of(series, false_out / tests)};
	};
}

// The bounds that hold at every window: 5% a worker and span, which the
// verdict needs of each since "held" asks it of them all; and the chance
// of a false "not held" shared among the workers, and among the spans as
// 1/(k(k + 1)) of it for the k-th, which sums to 1 however many come.
auto anytime_bounds(const Judge &judge)
{
	double workers = static_cast<double>(judge.accounts.size());
	return [workers](const Series &series, std::size_t span) {
		double k = static_cast<double>(span + 1);
		return Bounds{anytime_interval(series, held_level), anytime_interval(series, false_out / (workers * k * (k + 1)))};
	};
}

// The verdict over the spans of workers first to last, from their bounds,
// and the interval that decided it.
template <class Bound>
void decide_by(Summary &s, const Judge &judge, std::size_t first, std::size_t last, double tolerance, Bound bounds)
{
	std::size_t judged = 0;
	bool out = false;
	bool held = true;
	std::size_t judged_out = 0;
	double furthest = -1;
	double furthest_out = -1;
	std::pair<Interval, int> short_one{{}, -1};
	for (std::size_t worker = first; worker < last; ++worker) {
		int index = static_cast<int>(worker);
		const std::vector<SpanWindows> &spans = judge.accounts[worker].spans;
		for (std::size_t k = 0; k < spans.size(); ++k) {
			const SpanWindows &span = spans[k];
			if (span.series.n == 0)
				continue;
			judged++;
			if (span.strayed && !out) {
				decide(s, span.stray, index);
				out = true;
			}
			Bounds b = bounds(span.series, k);
			const Interval &in = b.in;
			if (!out && b.strict.batches >= 2 && (b.strict.low > tolerance || b.strict.high < -tolerance)) {
				decide(s, in, index);
				out = true;
			}
			// A span begun or ended by a change of limit whose mean is
			// within the tolerance, too short to prove it, tells nothing:
			// the spans that can be judged decide, and it is named only
			// where none can.  So a resize late in a run does not by itself
			// leave it unable to tell; one whose windows fall far off does.
			bool proves = in.batches >= 2 && in.low > -tolerance && in.high < tolerance;
			if (span.by_limit && !proves && std::fabs(in.mean) <= tolerance) {
				judged_out++;
				if (!out && furthest < 0 && reach(in) > furthest_out) {
					furthest_out = reach(in);
					short_one = {in, index};
				}
				continue;
			}
			held = held && proves;
			if (!out && reach(in) > furthest) {
				furthest = reach(in);
				decide(s, in, index);
			}
		}
	}
	if (!out && furthest < 0 && short_one.second >= 0)
		decide(s, short_one.first, short_one.second);
	held = held && judged > 0 && judged_out < judged;
	s.verdict = out ? Verdict::not_held : held ? Verdict::held : Verdict::cannot_tell;
}

// The spread's warning, for the first worker whose windows spread more
// than half the tolerance.
std::string spread_words(const Account &a, int worker, double tolerance)
{
	double spread = spread_of(a);
	double steal = steal_of(a);
	if (std::string note = steal_note(steal); !note.empty())
		return format("worker %d's windows spread %.1f points from the share asked: %s; a longer run makes the"
		    " verdict surer\n", worker, spread, note.c_str());
	return format("worker %d's windows spread %.1f points from the share asked, more than half the tolerance of %g:"
	    " a longer run makes the verdict surer\n", worker, spread, tolerance);
}

} // namespace

Judge judge_of(std::size_t workers)
{
	Judge judge;
	judge.accounts.resize(workers);
	begin_span(judge);
	return judge;
}

void begin_span(Judge &judge, bool by_limit)
{
	for (Account &a : judge.accounts) {
		if (by_limit && !a.spans.empty())
			a.spans.back().by_limit = true;
		a.spans.emplace_back();
		a.spans.back().by_limit = by_limit;
	}
}

void book(Account &a, const Measured &m, double target, double wall_s)
{
	a.busy_s += m.busy / 100 * wall_s;
	a.asked_s += target / 100 * wall_s;
	if (!std::isnan(m.others))
		a.others_s += m.others / 100 * wall_s;
	a.wall_s += wall_s;
}

std::string judge_window(Judge &judge, const Measured &m, const Plan &plan)
{
	Account &a = judge.accounts[static_cast<std::size_t>(m.worker)];
	double x = with_others(m) - m.asked;
	judge.counted++;
	if (std::fabs(x) > judge.worst_gap) {
		judge.worst_gap = std::fabs(x);
		judge.worst = with_others(m);
	}
	add(a.gaps, x);
	a.recent.push_back(x);
	if (a.recent.size() > 32)
		a.recent.erase(a.recent.begin());
	a.missed += misses(m, plan);
	add_known(a.steal, m.steal);
	add_known(a.waited, m.waited);
	add_known(a.pressure, m.pressure);
	add_known(a.node_pressure, m.node_pressure);
	add(a.spans.back().series, x);
	look_for_stray(judge, a.spans.back(), plan.tolerance, noise_of(a, plan), wander_of(a, plan), x_without_steal(a, m));
	if (judge.said_spread || !(spread_of(a) > plan.tolerance / 2))
		return "";
	judge.said_spread = true;
	return spread_words(a, m.worker, plan.tolerance);
}

double noise_of(const Account &a, const Plan &plan)
{
	// Not the windows' standard deviation, which a change, or the window
	// it lands in, swells until it hides the next one.
	// Until it is known, half the tolerance.
	double spread = noise_spread(a.recent);
	return std::max(std::isnan(spread) ? plan.tolerance / 2 : spread, 0.1);
}

double wander_of(const Account &a, const Plan &plan)
{
	double wander = middle_spread(a.recent);
	double noise = noise_of(a, plan);
	return std::isnan(wander) ? noise : std::max(wander, noise);
}

double spread_of(const Account &a)
{
	return spread_of(a.gaps);
}

Summary summary_of(const Judge &judge, const Plan &plan, double seconds, Look look)
{
	Summary s = means_of(judge, plan, seconds);
	std::size_t workers = judge.accounts.size();
	if (look == Look::fixed)
		decide_by(s, judge, 0, workers, plan.tolerance, fixed_bounds(judge));
	else
		decide_by(s, judge, 0, workers, plan.tolerance, anytime_bounds(judge));
	if (s.worker >= 0)
		s.worker_steal = steal_of(judge.accounts[static_cast<std::size_t>(s.worker)]);
	return s;
}

Verdict worker_verdict(const Judge &judge, int worker, const Plan &plan)
{
	Summary s;
	auto w = static_cast<std::size_t>(worker);
	decide_by(s, judge, w, w + 1, plan.tolerance, anytime_bounds(judge));
	return s.verdict;
}

std::string verdict_note(const Summary &s, const Plan &plan)
{
	double tolerance = plan.tolerance;
	std::string steal = std::isnan(s.steal) ? "" : format("; the host took %.1f%% of the CPUs' time (steal)", s.steal);
	if (!steal.empty() && !std::isnan(s.worker_steal))
		steal += format(", %.1f%% of worker %d's", s.worker_steal, s.worker);
	if (s.windows == 0)
		return "cannot tell yet: too short to count a window" + steal;
	if (s.verdict == Verdict::held)
		return "";
	std::string who = format("worker %d's %ld windows", s.worker, s.decided);
	if (s.verdict == Verdict::not_held)
		return format("not held: %s were %+.1f points off the share asked, 90%% interval %+.1f to %+.1f, past the"
		    " tolerance of %g%s", who.c_str(), s.mean, s.low, s.high, tolerance, steal.c_str());
	if (std::isnan(s.low))
		return format("cannot tell yet: %s were %+.1f points off the share asked, too few for an interval: four"
		    " counted windows or more prove it%s", who.c_str(), s.mean, steal.c_str());
	if (plan.until != Until::none)
		return format("cannot tell yet: %s were %+.1f points off the share asked, between %+.1f and %+.1f by the"
		    " bound at every window, which proves a tolerance of %.1f, not %g; %s%s", who.c_str(), s.mean, s.low,
		    s.high, std::max(std::fabs(s.low), std::fabs(s.high)), tolerance, proof_words(s, plan).c_str(),
		    steal.c_str());
	std::string longer = "no run at this mean proves it";
	double half = s.high - s.mean;
	if (std::fabs(s.mean) < tolerance) {
		// The interval narrows with the square root of the windows.
		double windows = static_cast<double>(s.decided) * std::pow(half / (tolerance - std::fabs(s.mean)), 2);
		longer = format("at this spread about %.0f s of windows prove it", windows * plan.every_s);
	}
	return format("cannot tell yet: %s were %+.1f points off the share asked, 90%% interval %+.1f to %+.1f, which"
	    " proves a tolerance of %.1f, not %g; %s%s", who.c_str(), s.mean, s.low, s.high,
	    std::max(std::fabs(s.low), std::fabs(s.high)), tolerance, longer.c_str(), steal.c_str());
}

std::string span_note(const Judge &judge)
{
	double furthest = -1;
	std::string note;
	for (std::size_t worker = 0; worker < judge.accounts.size(); ++worker) {
		const Account &a = judge.accounts[worker];
		if (a.spans.empty() || a.spans.back().series.n == 0)
			continue;
		Interval in = interval_of(a.spans.back().series, 0.05);
		if (reach(in) <= furthest)
			continue;
		furthest = reach(in);
		note = std::isnan(in.low) ? format("the step's windows: worker %d's %ld were %+.1f points off the share asked",
		                                static_cast<int>(worker), in.n, in.mean)
		                          : format("the step's windows: worker %d's %ld were %+.1f points off the share asked,"
		                                " 90%% interval %+.1f to %+.1f", static_cast<int>(worker), in.n, in.mean, in.low,
		                                in.high);
	}
	return note;
}

int status_of(Verdict v)
{
	return v == Verdict::held ? 0 : v == Verdict::not_held ? 3 : 4;
}
