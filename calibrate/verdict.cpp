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

#include "format.hpp"
#include "hold.hpp"
#include "steal.hpp"

#include <algorithm>
#include <cmath>
#include <err.h>

namespace {

// A chance of one in a thousand of a false "not held", over the whole run.
constexpr double false_out = 0.001;

bool misses(const Measured &m, const Plan &plan)
{
	// Others that use more than the ask leave the worker nothing to do.
	return std::fabs(with_others(m) - m.asked) > plan.tolerance || (plan.total && m.others > m.asked);
}

// One side of the cumulative sum: its sum and the windows since it last
// stood at 0; true where the windows since then lie wholly past the
// tolerance.
bool strays(double &sum, Series &since, double past, double x, double threshold, Interval &found)
{
	sum = std::max(0.0, sum + past);
	if (sum == 0) {
		since = Series{};
		return false;
	}
	add(since, x);
	if (sum <= threshold)
		return false;
	found = interval_of(since, 0.05);
	return found.batches >= 2;
}

void look_for_stray(State &state, Stretch &s, double noise, double x)
{
	double tolerance = state.plan.tolerance;
	if (s.series.n < 3 || !(tolerance > 0))
		return;
	// The span's own spread, which a stray swells until it hides itself,
	// no larger than twice the noise of the recent windows, which a stray
	// moves little; that noise alone, as it firms up, would find strays in
	// a centred load now and then.
	double spread = std::min(spread_of(s.series), 2 * noise);
	spread = std::max({spread, tolerance / 10, 0.05});
	// A centred load's sum drifts down by tolerance / spread a window: it
	// climbs past h with a chance of about exp(-2 h tolerance / spread), so
	// that h grows with the log of the windows judged.
	double windows = static_cast<double>(std::max(1L, state.counted));
	double threshold = std::max(4.0, std::log(windows / false_out) * spread / (2 * tolerance));
	Interval found;
	if (strays(s.above, s.rising, (x - tolerance) / spread, x, threshold, found) && found.low > tolerance) {
		s.strayed = true;
		s.stray = found;
	}
	if (strays(s.below, s.falling, (-x - tolerance) / spread, x, threshold, found) && found.high < -tolerance) {
		s.strayed = true;
		s.stray = found;
	}
	state.strayed = state.strayed || s.strayed;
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
}

} // namespace

void begin_span(State &state)
{
	for (Worker &w : state.workers)
		w.tally.spans.emplace_back();
}

void judge_window(State &state, Worker &w, const Measured &m)
{
	double x = with_others(m) - m.asked;
	state.counted++;
	if (std::fabs(x) > state.worst_gap) {
		state.worst_gap = std::fabs(x);
		state.worst = with_others(m);
	}
	add(w.tally.gaps, x);
	std::vector<double> &recent = w.tally.recent;
	recent.push_back(x);
	if (recent.size() > 32)
		recent.erase(recent.begin());
	w.missed_total += misses(m, state.plan);
	if (!std::isnan(m.steal)) {
		w.tally.steal += m.steal;
		w.tally.waited += m.waited;
		w.tally.noted++;
	}
	add(w.tally.spans.back().series, x);
	look_for_stray(state, w.tally.spans.back(), noise_of(state.plan, w.tally), x);
	double spread = spread_of(w.tally);
	if (state.said_spread || !(spread > state.plan.tolerance / 2))
		return;
	state.said_spread = true;
	double steal = w.tally.noted > 0 ? w.tally.steal / static_cast<double>(w.tally.noted) : NAN;
	if (std::string note = steal_note(steal); !note.empty())
		warnx("worker %d's windows spread %.1f points from the share asked: %s; a longer run makes the"
		    " verdict surer", w.index, spread, note.c_str());
	else
		warnx("worker %d's windows spread %.1f points from the share asked, more than half the tolerance of %g:"
		    " a longer run makes the verdict surer", w.index, spread, state.plan.tolerance);
}

double spread_of(const Tally &t)
{
	return spread_of(t.gaps);
}

Summary summary_of(const State &state, double seconds)
{
	Summary s;
	s.seconds = seconds;
	s.workers = static_cast<int>(state.workers.size());
	long within = 0;
	double steal = 0;
	double waited = 0;
	long noted = 0;
	std::size_t tests = 0;
	for (const Worker &w : state.workers) {
		const Tally &t = w.tally;
		if (t.wall_s > 0) {
			s.busy += 100 * t.busy_s / t.wall_s;
			s.asked += 100 * t.asked_s / t.wall_s;
		}
		if (double spread = spread_of(t); !std::isnan(spread) && (std::isnan(s.spread) || spread > s.spread))
			s.spread = spread;
		within += t.gaps.n - w.missed_total;
		steal += t.steal;
		waited += t.waited;
		noted += t.noted;
		for (const Stretch &span : t.spans)
			tests += span.series.n > 0;
	}
	s.busy /= s.workers;
	s.asked /= s.workers;
	if (state.plan.total) {
		s.others = 0;
		for (const Worker &w : state.workers)
			if (w.tally.wall_s > 0)
				s.others += 100 * w.tally.others_s / w.tally.wall_s / s.workers;
	}
	s.worst = state.worst;
	s.windows = state.counted;
	if (s.windows > 0)
		s.within = 100 * static_cast<double>(within) / static_cast<double>(s.windows);
	if (noted > 0) {
		s.steal = steal / static_cast<double>(noted);
		s.waited = waited / static_cast<double>(noted);
	}

	double tolerance = state.plan.tolerance;
	bool out = false;
	bool held = tests > 0;
	double furthest = -1;
	for (const Worker &w : state.workers) {
		for (const Stretch &span : w.tally.spans) {
			if (span.series.n == 0)
				continue;
			if (span.strayed && !out) {
				decide(s, span.stray, w.index);
				out = true;
			}
			Interval in = interval_of(span.series, 0.05);
			Interval strict = interval_of(span.series, false_out / static_cast<double>(tests));
			if (!out && strict.batches >= 2 && (strict.low > tolerance || strict.high < -tolerance)) {
				decide(s, in, w.index);
				out = true;
			}
			held = held && in.batches >= 2 && in.low > -tolerance && in.high < tolerance;
			if (!out && reach(in) > furthest) {
				furthest = reach(in);
				decide(s, in, w.index);
			}
		}
	}
	s.verdict = out ? Verdict::not_held : held ? Verdict::held : Verdict::cannot_tell;
	return s;
}

std::string verdict_note(const Summary &s, const State &state)
{
	double tolerance = state.plan.tolerance;
	std::string steal = steal_note(s.steal);
	steal = steal.empty() ? "" : "; " + steal;
	if (s.windows == 0)
		return "cannot tell yet: too short to count a window" + steal;
	if (s.verdict == Verdict::held)
		return "";
	std::string who = format("worker %d's %ld windows", s.worker, s.decided);
	if (s.verdict == Verdict::not_held)
		return format("not held: %s were %+.1f points off the share asked, 90%% interval %+.1f to %+.1f, past the"
		    " tolerance of %g", who.c_str(), s.mean, s.low, s.high, tolerance);
	if (std::isnan(s.low))
		return format("cannot tell yet: %s were %+.1f points off the share asked, too few for an interval: four"
		    " counted windows or more prove it%s", who.c_str(), s.mean, steal.c_str());
	std::string longer = "no run at this mean proves it";
	double half = s.high - s.mean;
	if (std::fabs(s.mean) < tolerance) {
		// The interval narrows with the square root of the windows.
		double windows = static_cast<double>(s.decided) * std::pow(half / (tolerance - std::fabs(s.mean)), 2);
		longer = format("at this spread about %.0f s of windows prove it", windows * state.plan.every_s);
	}
	return format("cannot tell yet: %s were %+.1f points off the share asked, 90%% interval %+.1f to %+.1f, which"
	    " proves a tolerance of %.1f, not %g; %s%s", who.c_str(), s.mean, s.low, s.high,
	    std::max(std::fabs(s.low), std::fabs(s.high)), tolerance, longer.c_str(), steal.c_str());
}

std::string span_note(const State &state)
{
	double furthest = -1;
	std::string note;
	for (const Worker &w : state.workers) {
		if (w.tally.spans.empty() || w.tally.spans.back().series.n == 0)
			continue;
		Interval in = interval_of(w.tally.spans.back().series, 0.05);
		if (reach(in) <= furthest)
			continue;
		furthest = reach(in);
		note = std::isnan(in.low) ? format("the step's windows: worker %d's %ld were %+.1f points off the share asked",
		                                w.index, in.n, in.mean)
		                          : format("the step's windows: worker %d's %ld were %+.1f points off the share asked,"
		                                " 90%% interval %+.1f to %+.1f", w.index, in.n, in.mean, in.low, in.high);
	}
	return note;
}

int status_of(Verdict v)
{
	return v == Verdict::held ? 0 : v == Verdict::not_held ? 3 : 4;
}
