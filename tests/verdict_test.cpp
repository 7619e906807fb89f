// SPDX-License-Identifier: MIT
// The run's statistics, its verdict and its control law, in this process,
// over made-up series of windows: white noise, a step, a slow drift, a
// steal burst and a biased load; and the verdict's false "not held" over
// many centred, noisy runs, which must not grow with their length.
#include "label.hpp"
#include "law.hpp"
#include "stats.hpp"
#include "until.hpp"
#include "verdict.hpp"
#include "worker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Stats, StudentsTMatchesItsTables)
{
	struct Row {
		double p, df, t;
	};
	for (Row r : {Row{0.05, 1, 6.314}, Row{0.05, 2, 2.920}, Row{0.025, 10, 2.228}, Row{0.005, 5, 4.032},
	         Row{0.05, 1000, 1.646}})
		EXPECT_NEAR(t_above(r.p, r.df), r.t, 0.002) << r.p << " " << r.df;
}

TEST(Stats, ASeriesKeepsItsMeanAndStaysSmall)
{
	Series s;
	for (int i = 0; i < 100000; ++i)
		add(s, i % 2 == 0 ? 1.0 : 3.0);
	Interval in = interval_of(s, 0.05);
	EXPECT_DOUBLE_EQ(in.mean, 2.0);
	EXPECT_NEAR(in.low, 2.0, 1e-9);
	EXPECT_NEAR(in.high, 2.0, 1e-9);
	EXPECT_LE(s.sums.size(), 1024U);
	EXPECT_NEAR(spread_of(s), 1.0, 1e-3);
	// Fewer than four windows give no interval.
	Series few;
	for (double x : {1.0, 2.0, 3.0})
		add(few, x);
	EXPECT_TRUE(std::isnan(interval_of(few, 0.05).low));
}

// A run's workers, each with its windows' account, for the verdict to
// judge.
struct Judging {
	Plan plan;
	Judge judge;

	Judging(int workers, double tolerance) : judge(judge_of(static_cast<std::size_t>(workers)))
	{
		plan.tolerance = tolerance;
		plan.every_s = 5;
	}
};

// Each worker's windows: busy - asked of window k.
Verdict judged(Judging &run, const std::function<double(int worker, long k)> &gap, long windows)
{
	for (long k = 0; k < windows; ++k)
		for (std::size_t w = 0; w < run.judge.accounts.size(); ++w) {
			Measured m;
			m.worker = static_cast<int>(w);
			m.asked = 50;
			m.busy = 50 + gap(m.worker, k);
			m.counted = true;
			judge_window(run.judge, m, run.plan);
		}
	return summary_of(run.judge, run.plan, static_cast<double>(windows) * 5).verdict;
}

// One worker's windows in spans, each some windows at an offset from the
// ask with normal noise of that spread, a span begun (by a change of limit
// where said) before each but the first; returns the windows in all.
long judged_spans(Judging &run, const std::vector<std::pair<long, double>> &spans, bool by_limit, double noise,
    unsigned seed)
{
	std::mt19937 random(seed);
	std::normal_distribution<double> normal;
	long windows = 0;
	for (std::size_t i = 0; i < spans.size(); ++i) {
		if (i > 0)
			begin_span(run.judge, by_limit);
		double offset = spans[i].second;
		judged(run, [&](int, long) { return offset + noise * normal(random); }, spans[i].first);
		windows += spans[i].first;
	}
	return windows;
}

struct SeriesCase {
	const char *label;
	long windows;
	std::function<double(long k, double noise)> gap; // noise: a standard normal draw
	Verdict verdict;
};

const SeriesCase series_cases[] = {
	{"white_noise", 60, [](long, double z) { return 1.0 * z; }, Verdict::held},
	{"too_noisy_to_tell_yet", 12, [](long, double z) { return 4.0 * z; }, Verdict::cannot_tell},
	{"biased", 60, [](long, double z) { return 3.5 + 1.0 * z; }, Verdict::not_held},
	{"step_that_lasts", 60, [](long k, double z) { return (k < 30 ? 0.0 : 6.0) + 0.8 * z; }, Verdict::not_held},
	{"slow_drift_within", 120, [](long k, double z) { return static_cast<double>(k) / 120 + 0.8 * z; },
	    Verdict::held},
	{"steal_burst", 60, [](long k, double z) { return (k == 20 || k == 21 ? -6.0 : 0.0) + 0.8 * z; },
	    Verdict::held},
};

void PrintTo(const SeriesCase &row, std::ostream *os) { print_label(row, os); }

class Series_ : public testing::TestWithParam<SeriesCase> {};

TEST_P(Series_, IsJudgedOnItsMean)
{
	const SeriesCase &c = GetParam();
	std::mt19937 random(42);
	std::normal_distribution<double> normal;
	Judging run(1, 2);
	Verdict v = judged(run, [&](int, long k) { return c.gap(k, normal(random)); }, c.windows);
	EXPECT_EQ(static_cast<int>(v), static_cast<int>(c.verdict));
}

INSTANTIATE_TEST_SUITE_P(Made, Series_, testing::ValuesIn(series_cases), by_label);

// A run's windows in spans: how many each, and how far off, cut by a
// change of the CPU limit or by a step of its schedule.
struct SpanCase {
	const char *label;
	std::vector<std::pair<long, double>> spans; // windows, and their offset from the ask
	bool by_limit;
	Verdict verdict;
};

const SpanCase span_cases[] = {
	{"resized_near_the_end", {{40, 0}, {2, 0.5}}, true, Verdict::held},
	{"stepped_near_the_end", {{40, 0}, {2, 0.5}}, false, Verdict::cannot_tell},
	{"resized_soon_after_the_start", {{3, 0.5}, {40, 0}}, true, Verdict::held},
	{"resized_twice_in_quick_succession", {{20, 0}, {2, 0}, {20, 0}}, true, Verdict::held},
	{"every_span_too_short", {{3, 0}, {3, 0}}, true, Verdict::cannot_tell},
	{"resized_then_far_off", {{40, 0}, {3, 8}}, true, Verdict::cannot_tell},
	{"resized_then_off_for_long", {{20, 0}, {30, 5}}, true, Verdict::not_held},
};

void PrintTo(const SpanCase &row, std::ostream *os) { print_label(row, os); }

class Spans : public testing::TestWithParam<SpanCase> {};

TEST_P(Spans, AShortSpanOfAResizeTellsNothing)
{
	const SpanCase &c = GetParam();
	Judging run(1, 2);
	long windows = judged_spans(run, c.spans, c.by_limit, 0.5, 7);
	Summary s = summary_of(run.judge, run.plan, static_cast<double>(windows) * 5);
	EXPECT_EQ(static_cast<int>(s.verdict), static_cast<int>(c.verdict)) << verdict_note(s, run.plan);
	EXPECT_EQ(s.worker, 0) << verdict_note(s, run.plan);
}

INSTANTIATE_TEST_SUITE_P(Resized, Spans, testing::ValuesIn(span_cases), by_label);

// A correct load, noisy as under steal, is never found not held, however
// long it runs and however many workers it has.  Each length and count of
// workers is its own case, some two million windows, so that one case
// stays well inside its time under the sanitizers.
struct CentredCase {
	long windows;
	int workers;
};

void PrintTo(const CentredCase &c, std::ostream *os) { *os << c.windows << " windows, " << c.workers << " workers"; }

class Centred : public testing::TestWithParam<CentredCase> {};

TEST_P(Centred, RunsAreNeverNotHeldHoweverLong)
{
	CentredCase c = GetParam();
	std::mt19937 random(static_cast<unsigned>(7 + c.windows + c.workers));
	std::normal_distribution<double> normal;
	long runs = std::clamp(2000000L / (c.windows * c.workers), 3L, 300L);
	long out = 0;
	for (long r = 0; r < runs; ++r) {
		Judging run(c.workers, 2);
		out += judged(run, [&](int, long) { return 1.3 * normal(random); }, c.windows) == Verdict::not_held;
	}
	EXPECT_EQ(out, 0) << runs << " runs";
}

std::vector<CentredCase> centred_cases()
{
	std::vector<CentredCase> cases;
	for (long windows : {10L, 100L, 1000L, 10000L})
		for (int workers : {1, 8, 64})
			cases.push_back({windows, workers});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Verdict, Centred, testing::ValuesIn(centred_cases()),
    [](const testing::TestParamInfo<CentredCase> &c) {
	    return std::to_string(c.param.windows) + "_windows_" + std::to_string(c.param.workers) + "_workers";
    });

// The verdict read at every window, as the gauge, the lines and --until
// read it: a centred load is never found not held at any window, and one
// at the tolerance's edge or past it is found held at some window in at
// most 5% of runs, for windows as correlated from one to the next as
// those under steal.  Read so, the 90% interval of a look fixed in advance
// says "held" at the edge in about a third of the runs.
struct AnytimeCase {
	const char *label;
	double offset;      // the load's mean, busy - asked, against a tolerance of 2
	double correlation; // of a window's noise with the one before
	long windows;
	int workers;
	Verdict never; // a verdict no window may show, but in at most `most` of the runs
	double most;
};

const AnytimeCase anytime_cases[] = {
	{"centred", 0, 0.3, 60, 4, Verdict::not_held, 0},
	{"centred_and_correlated", 0, 0.45, 200, 1, Verdict::not_held, 0},
	{"at_the_edge", 2, 0.3, 100, 1, Verdict::held, 0.05},
	{"at_the_edge_correlated", 2, 0.45, 100, 1, Verdict::held, 0.05},
	{"past_the_edge", 2.5, 0.3, 60, 1, Verdict::held, 0.05},
};

void PrintTo(const AnytimeCase &row, std::ostream *os) { print_label(row, os); }

class Anytime : public testing::TestWithParam<AnytimeCase> {};

TEST_P(Anytime, HoldsAtEveryWindow)
{
	const AnytimeCase &c = GetParam();
	std::mt19937 random(5);
	std::normal_distribution<double> normal;
	const int runs = 300;
	int seen = 0;
	for (int r = 0; r < runs; ++r) {
		Judging run(c.workers, 2);
		std::vector<double> noise(static_cast<std::size_t>(c.workers), 0.0);
		bool shown = false;
		for (long k = 0; k < c.windows && !shown; ++k) {
			judged(run, [&](int w, long) {
				double &e = noise[static_cast<std::size_t>(w)];
				e = c.correlation * e + std::sqrt(1 - c.correlation * c.correlation) * 1.7 * normal(random);
				return c.offset + e;
			}, 1);
			shown = summary_of(run.judge, run.plan, 0, Look::any).verdict == c.never;
		}
		seen += shown;
	}
	EXPECT_LE(seen, c.most * runs) << seen << " of " << runs << " runs said " << verdict_name(c.never);
}

INSTANTIATE_TEST_SUITE_P(Verdict, Anytime, testing::ValuesIn(anytime_cases), by_label);

// Whether a run asked to end on its verdict ends at a window: held at the
// schedule's last step, not held at any, and with --until held, a step that
// ended undecided; never without --until.
struct EndCase {
	const char *label;
	Until until;
	std::vector<std::pair<long, double>> spans; // windows, and their offset from the ask
	bool last_step;
	bool ends;
};

const EndCase end_cases[] = {
	{"held_at_the_last_step", Until::held, {{30, 0}}, true, true},
	{"held_before_the_last_step", Until::held, {{30, 0}}, false, false},
	{"decided_held_at_the_last_step", Until::decided, {{30, 0}}, true, true},
	{"not_held_at_a_step_before_the_last", Until::held, {{30, 8}}, false, true},
	{"decided_not_held", Until::decided, {{30, 8}}, false, true},
	{"held_after_a_step_that_ended_undecided", Until::held, {{3, 0}, {30, 0}}, false, true},
	{"decided_after_a_step_that_ended_undecided", Until::decided, {{3, 0}, {30, 0}}, false, false},
	{"held_without_until", Until::none, {{30, 0}}, true, false},
};

void PrintTo(const EndCase &row, std::ostream *os) { print_label(row, os); }

class EndsOnVerdict : public testing::TestWithParam<EndCase> {};

TEST_P(EndsOnVerdict, AsTheManualSays)
{
	const EndCase &c = GetParam();
	Judging run(1, 2);
	run.plan.until = c.until;
	judged_spans(run, c.spans, false, 0.3, 3);
	Verdict v = summary_of(run.judge, run.plan, 0, Look::any).verdict;
	EXPECT_EQ(ends_on_verdict(run.judge, run.plan, v, c.last_step), c.ends) << verdict_name(v);
}

INSTANTIATE_TEST_SUITE_P(Verdict, EndsOnVerdict, testing::ValuesIn(end_cases), by_label);

// A longer correct run only makes the verdict surer.
TEST(Verdict, ALongerCentredRunHoldsMoreOften)
{
	std::mt19937 random(11);
	std::normal_distribution<double> normal;
	long held_short = 0;
	long held_long = 0;
	for (int r = 0; r < 100; ++r) {
		Judging a(12, 2);
		held_short += judged(a, [&](int, long) { return 1.3 * normal(random); }, 12) == Verdict::held;
		Judging b(12, 2);
		held_long += judged(b, [&](int, long) { return 1.3 * normal(random); }, 60) == Verdict::held;
	}
	EXPECT_GT(held_long, held_short);
	EXPECT_GE(held_long, 95);
}

// A worker on a made-up CPU whose wall time for a unit of work moves: the
// control law over its windows, as the run calls it.  Counts the restarts.
struct Control {
	Judging run{1, 2};
	WorkerRules worker;
	CycleCost truth;

	Control()
	{
		truth.asked_sleep_s = 0.1;
		truth.late_s = 100e-6;
		truth.sleep_cpu_s = 20e-6;
		truth.unit_cpu_s = truth.unit_wall_s = 300e-9;
		run.plan.interval_ms = 100;
		worker.law.cost = truth;
		worker_asked(worker, 50, false, 0, 0, run.plan, CpuLimit{});
		worker.law.factor = 333000;
		restart_period(worker.law);
	}

	// One window at the CPU's present cost, its share off by noise points.
	bool window(double noise)
	{
		Law &law = worker.law;
		Measured m;
		m.asked = 50;
		m.busy = 100 * busy_share(truth, law.factor) + noise;
		m.period_s = period_s(truth, law.factor);
		m.cycles = static_cast<long>(5 / m.period_s);
		m.counted = true;
		// From a sleep to a sleep, as the run measures a window.
		double wall = static_cast<double>(m.cycles) * m.period_s;
		// A unit that takes longer than its CPU time waited for a neighbour.
		double waited = static_cast<double>(m.cycles) * law.factor * (truth.unit_wall_s - truth.unit_cpu_s);
		Span part{m, wall, waited, m.steal, NAN};
		if (!worker_window(run.judge, 0, worker, m, wall, wall * m.busy / 100, part, Correcting{true, 5, 0},
		        run.plan, CpuLimit{}).restart)
			return false;
		restart_period(law);
		return true;
	}
};

struct ControlCase {
	const char *label;
	double stretch_at_20; // of the unit's wall time, from the 20th window on
	double noise;         // the windows' spread, in points
	int most_restarts;
	int fewest_restarts;
};

const ControlCase control_cases[] = {
	// Noise alone, as under a host that takes a fifth of the time: no chase,
	// at most the corrections that no cause explains allowed in five minutes
	// (after the first window, the fourth and the sixteenth).
	{"white_noise", 1, 1.3, 2, 0},
	{"steal_noise", 1, 2.7, 2, 0},
	// A neighbour that takes a third of the CPU: corrected at once.
	{"a_neighbour_comes", 1.6, 0.8, 3, 1},
};

void PrintTo(const ControlCase &row, std::ostream *os) { print_label(row, os); }

class ControlLaw : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlLaw, CorrectsTheMeanNotTheNoise)
{
	const ControlCase &c = GetParam();
	std::mt19937 random(3);
	std::normal_distribution<double> normal;
	Control control;
	int restarts = 0;
	double after = 0;
	for (int k = 0; k < 60; ++k) {
		if (k == 20)
			control.truth.unit_wall_s *= c.stretch_at_20;
		restarts += control.window(c.noise * normal(random));
		if (k >= 40)
			after += 100 * busy_share(control.truth, control.worker.law.factor) / 20;
	}
	EXPECT_LE(restarts, c.most_restarts);
	EXPECT_GE(restarts, c.fewest_restarts);
	// Its share, free of the noise, ends near the ask.
	EXPECT_NEAR(after, 50, 2);
}

INSTANTIATE_TEST_SUITE_P(Windows, ControlLaw, testing::ValuesIn(control_cases), by_label);

} // namespace
