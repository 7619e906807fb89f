// SPDX-License-Identifier: MIT
// The rules of a share, in this process, over made-up cycle costs: the
// model's algebra, what can be had and why not, how many workers carry a
// load in all, how a run's load is laid on the CPUs, and what a change of
// the CPU limit calls for.
#include "args.hpp"
#include "carry.hpp"
#include "costs.hpp"
#include "feasible.hpp"
#include "label.hpp"
#include "layout.hpp"
#include "limit.hpp"
#include "limits.hpp"
#include "model.hpp"
#include "placement.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A round trip: the factor that factor_for gives goes back through busy_share and must return the
// share to within 1e-9. The range is wider than a run could use: a cycle of 1000 ms holds at most
// 56.3% at these costs, yet 0.9 is tried there, so factor_for must not clamp at max_work_factor. A
// share above the ceiling that a shared CPU leaves, 0.6 where half is taken, has no factor at all
// and gives infinity.
TEST(Model, TheFactorForAShareGivesThatShare)
{
	for (std::uint32_t interval_ms : {1U, 100U, 1000U, 2500U}) {
		for (double share : {0.05, 0.5, 0.9}) {
			SCOPED_TRACE(std::to_string(interval_ms) + " ms, " + std::to_string(share));
			CycleCost c = quiet(interval_ms);
			EXPECT_NEAR(busy_share(c, factor_for(c, share)), share, 1e-9);
		}
	}
	// A shared CPU gives no share its other process leaves no room for.
	EXPECT_TRUE(std::isinf(factor_for(shared(100, 2), 0.6)));
}

// From 1000 ms up only the whole seconds count, so 2500 ms sleeps 2 s and 1001 ms sleeps 1 s;
// below that the fraction is kept.
TEST(Model, SleepsAsLoadpulseSleeps)
{
	EXPECT_EQ(asked_sleep_s(1000), 1.0);
	EXPECT_EQ(asked_sleep_s(1001), 1.0);
	EXPECT_EQ(asked_sleep_s(2500), 2.0);
	EXPECT_EQ(asked_sleep_s(250), 0.25);
}

TEST(Model, FittedCostsGiveWhatWasMeasured)
{
	CycleCost c = quiet(100);
	CycleCost fitted = fitted_to(c, 300000, 0.4, 0.25);
	EXPECT_NEAR(busy_share(fitted, 300000), 0.4, 1e-9);
	EXPECT_NEAR(period_s(fitted, 300000), 0.25, 1e-9);
}

// Halves round up, and the infinity that factor_for gives for a share out of reach becomes the
// largest factor.
TEST(Model, NearestFactorIsOneThatACycleHolds)
{
	EXPECT_EQ(nearest_factor(12.4), 12U);
	EXPECT_EQ(nearest_factor(12.5), 13U);
	EXPECT_EQ(nearest_factor(INFINITY), max_work_factor);
	// Were the product to wrap, dividing it again would give a smaller number than
	// max_work_factor.
	EXPECT_EQ(max_work_factor * iterations_per_unit / iterations_per_unit, max_work_factor);
}

// Units differ between the fields: percent is out of 100 while quota is a fraction, so a quota of
// 0.2 allows 20 percent.
struct FeasibleCase {
	const char *label;
	CycleCost cost;
	std::uint32_t interval_ms;
	double percent;
	double quota; // of one CPU, or negative
	const char *says; // in the reason, or nothing where it can be had
};

// The refusals each have a different cause. 80% is asked where another process leaves about 50%;
// 0.1% is less than the 1.8% an idle cycle of 1 ms already costs. At 1000 ms, 90% is more than a
// cycle holds with or without a quota, but once a quota of 0.5 is set the reason must name it.
const FeasibleCase feasible_cases[] = {
	{"half_of_a_quiet_cpu", quiet(100), 100, 50, -1, nullptr},
	{"nothing_asked", quiet(100), 100, 0, -1, nullptr},
	{"within_a_quota", quiet(100), 100, 15, 0.2, nullptr},
	{"more_than_a_second_of_work", quiet(1000), 1000, 90, -1,
	    "90% busy at 1000 ms needs more work than one cycle can hold (a work factor above 4294967); at most"},
	{"another_process_takes_half", shared(100, 2), 100, 80, -1,
	    "fits at that interval: another process runs on this CPU (the work took 100% longer than its CPU time)"},
	{"a_quota_as_the_cause", quiet(1000), 1000, 90, 0.5, ": this cgroup's CPU quota allows 50% of a CPU"},
	{"less_than_a_cycle_costs_idle", quiet(1), 1, 0.1, -1,
	    "0.1% busy cannot be had at 1 ms: with no work at all a cycle is 1.8% busy; ask for more, or a longer interval"},
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// row type; elsewhere it would be ignored without an error.
void PrintTo(const FeasibleCase &row, std::ostream *os) { print_label(row, os); }

class Feasibility : public testing::TestWithParam<FeasibleCase> {};

TEST_P(Feasibility, GivesTheFactorOrWhyNot)
{
	const FeasibleCase &c = GetParam();
	CpuLimit quota;
	quota.share = c.quota;
	Feasible f = factor_within(c.cost, c.interval_ms, c.percent, quota);
	if (c.says == nullptr) {
		EXPECT_EQ(f.why_not, "");
		// max_miss is a fraction of a CPU, and is scaled by 100 to compare percentages.
		EXPECT_NEAR(100 * busy_share(c.cost, f.factor), c.percent, 100 * max_miss);
	} else {
		// Only a part of the reason is matched, so a row can stop before the figures that follow,
		// as the one ending in "at most" does.
		EXPECT_NE(f.why_not.find(c.says), std::string::npos) << f.why_not;
		// The nearest that can be had stays at hand: no more than a cycle holds.
		EXPECT_LE(f.factor, max_work_factor);
	}
}

// The labels become part of the test names, so within a table they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Costs, Feasibility, testing::ValuesIn(feasible_cases), by_label);

// A plain test can share its name with the fixture above because the parameterised tests are
// registered under the prefix Costs/.
TEST(Feasibility, RefusalsOfTheIntervalAndTheQuota)
{
	EXPECT_NE(why_no_sleep(0).find("at an interval of 0 ms loadpulse never sleeps"), std::string::npos);
	EXPECT_EQ(why_no_sleep(1), "");
	CpuLimit none;
	CpuLimit fifth;
	fifth.share = 0.2;
	// A default CpuLimit means no quota, so even 64 workers at 99% pass.
	EXPECT_EQ(why_over_quota(none, 99, 64), "");
	// Asking for exactly the quota is allowed. The sum over the workers is what counts: 15% alone
	// would fit in 20%, but two workers need 30%.
	EXPECT_EQ(why_over_quota(fifth, 20, 1), "");
	EXPECT_EQ(why_over_quota(fifth, 25, 1), "25% busy cannot be had: this cgroup's CPU quota allows 20% of a CPU");
	EXPECT_EQ(why_over_quota(fifth, 15, 2),
	    "2 workers at 15% busy need 30% of a CPU, but this cgroup's CPU quota allows 20% of a CPU");
	// The same 20% as a run time and a period, 20 ms in each 100 ms, which the warning needs: a
	// share that fits the quota can still have a single burst of work too long for one period.
	// Factor 100000 is 30.0 ms of work and warns; a tenth of that factor does not.
	fifth.run_s = 0.02;
	fifth.period_s = 0.1;
	EXPECT_EQ(throttling_warning(fifth, quiet(100), 10000), "");
	EXPECT_NE(throttling_warning(fifth, quiet(100), 100000).find("each cycle's 30.0 ms of work is longer than the"
	    " 20.0 ms this cgroup may run in each 100.0 ms quota period"), std::string::npos);
}

// How many workers carry a total.  A cycle of 1000 ms holds at most 56.3%
// at these costs, one of 100 ms 92.8%; none holds 100%.
struct CarryCase {
	const char *label;
	// In millicores: 1500 is one and a half CPUs.
	double total_m;
	std::size_t asked; // 0: not asked
	std::uint32_t interval_ms;
	std::vector<int> cpus;
	std::size_t workers;  // 0: refused
	const char *named;    // what the refusal names
};

// The count is the total over the most one worker can carry, rounded up, and at least 1. At 1000
// ms, 1500m / 563m is 2.7, so 3 workers; at 100 ms, 1500m / 928m is 1.6, so 2. 3000m at 1000 ms
// comes to 5.3, so 6, which two CPUs cannot take. The total of 1e300 would give a count that no
// std::size_t can hold, so it has to be refused before any conversion.
const CarryCase carry_cases[] = {
	{"nothing_on_one", 0, 0, 1000, {0}, 1, ""},
	{"a_quarter_on_one", 250, 0, 1000, {0, 1}, 1, ""},
	{"fewest_that_carry", 1500, 0, 1000, {0, 1, 2, 3}, 3, ""},
	{"fewer_at_a_shorter_interval", 1500, 0, 100, {0, 1, 2, 3}, 2, ""},
	{"a_whole_cpu_takes_two", 1000, 0, 100, {0, 1}, 2, ""},
	{"the_asked_ones", 2000, 4, 1000, {0, 1, 2, 3}, 4, ""},
	{"too_few_asked", 1500, 2, 1000, {0, 1, 2, 3}, 0, "2 workers cannot carry 1500m at 1000 ms: each would need"
	    " 75.0% of a CPU, and a cycle of 1000 ms holds at most 56.3%; 3 workers can"},
	{"more_than_the_cpus", 3000, 0, 1000, {0, 1}, 0, "3000m at 1000 ms needs 6 workers, each at most 56.3% of"
	    " a CPU, but this process may run on 2 CPUs: 0-1"},
	{"more_than_any_run_has", 1e300, 0, 100, {0, 1}, 0, ""},
};

TEST(Carry, TheFewestWorkersOrTheAskedOnesOrWhyNot)
{
	for (const CarryCase &c : carry_cases) {
		Checked<std::size_t> n = workers_for(c.total_m, c.asked, c.cpus, c.interval_ms, quiet(c.interval_ms));
		if (c.workers > 0) {
			EXPECT_EQ(n.why_not, "") << c.label;
			EXPECT_EQ(n.value, c.workers) << c.label;
		} else if (*c.named != 0) {
			// A refusal that the row spells out is compared whole, figures included; a row with an
			// empty string is checked below for the bound on CPUs alone.
			EXPECT_EQ(n.why_not, c.named) << c.label;
		} else {
			EXPECT_NE(n.why_not.find("is more than the 4096 CPUs a run may have"), std::string::npos) << c.label;
		}
	}
}

// A run's load laid on CPUs 0 to 3 under a quota (of CPUs, or none), at
// the made-up costs: its workers' CPUs, the share they are calibrated at
// and how many at once; or the reason it cannot be laid.
struct LayoutCase {
	const char *label;
	// What follows --run on the command line, so each row goes through the real option parser.
	std::vector<std::string> words;
	double quota;
	// A CPU of -1 is a worker left unpinned.
	std::vector<int> cpus;  // empty: refused
	double calibrated_at;
	int together;
	const char *why;
};

// How many are calibrated at once follows the whole CPUs in the quota: 2.5 gives 2, though five
// workers at 50% would fit in it. A share of the quota is turned into an amount first: 50% of 2
// CPUs is 1000m, more than the 92.8% one worker can carry at 100 ms, so two workers at 50%. The
// steps 0 and 60 are calibrated at 60, the highest of them.
const LayoutCase layout_cases[] = {
	{"one_unpinned", {"100", "50"}, -1, {-1}, 50, 1, ""},
	{"one_pinned", {"--workers", "1", "100", "50"}, -1, {0}, 50, 1, ""},
	{"all_of_them", {"--workers", "all", "100", "50"}, -1, {0, 1, 2, 3}, 50, 4, ""},
	{"as_many_at_once_as_the_quota_holds", {"--workers", "all", "100", "50"}, 2.5, {0, 1, 2, 3}, 50, 2, ""},
	{"a_first_step_of_nothing_is_calibrated_at_the_most", {"100", "0@10s,60@10s"}, -1, {-1}, 60, 1, ""},
	{"millicores_on_the_fewest", {"100", "1500m"}, -1, {0, 1}, 75, 2, ""},
	{"a_share_of_the_quota", {"--of", "quota", "100", "50"}, 2, {0, 1}, 50, 2, ""},
	{"no_sleep", {"0", "50"}, -1, {}, 0, 0, "at an interval of 0 ms loadpulse never sleeps"},
	{"of_a_quota_there_is_not", {"--of", "quota", "100", "50"}, -1, {}, 0, 0,
	    "--of quota: this process's cgroup sets no CPU quota"},
	{"millicores_past_the_quota", {"100", "1500m"}, 1, {}, 0, 0,
	    "1500m in all cannot be had: this cgroup's CPU quota allows 1000m"},
	{"more_workers_than_cpus", {"--workers", "5", "100", "50"}, -1, {}, 0, 0,
	    "5 workers asked for, but this process may run on 4 CPUs: 0-3"},
	{"more_than_the_quota", {"--workers", "all", "100", "50"}, 1.5, {}, 0, 0,
	    "4 workers at 50% busy need 200% of a CPU, but this cgroup's CPU quota allows 150% of a CPU"},
	{"too_few_for_millicores", {"--workers", "1", "100", "1500m"}, -1, {}, 0, 0,
	    "1 worker cannot carry 1500m"},
};

void PrintTo(const LayoutCase &row, std::ostream *os) { print_label(row, os); }

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, LayTheLoadOrSayWhyNot)
{
	const LayoutCase &c = GetParam();
	std::vector<std::string> words{"loadpulse-calibrate", "--run"};
	words.insert(words.end(), c.words.begin(), c.words.end());
	Checked<Options> o = parse_args(words);
	// Rows that expect a refusal must parse too: the reason has to come from layout_of, not from
	// the options.
	ASSERT_EQ(o.why_not, "");
	CpuLimit quota;
	quota.share = c.quota;
	// The costs are those of a 100 ms cycle, the interval in every row but no_sleep, which is
	// refused for its interval of 0.
	Checked<Layout> l = layout_of(o.value, quota, {0, 1, 2, 3}, quiet(100));
	if (c.cpus.empty()) {
		EXPECT_NE(l.why_not.find(c.why), std::string::npos) << l.why_not;
		return;
	}
	ASSERT_EQ(l.why_not, "");
	EXPECT_EQ(l.value.cpus, c.cpus);
	// Laying a load out keeps its steps one for one, even where amounts become shares of a worker.
	EXPECT_EQ(l.value.steps.size(), o.value.demand.load.steps.size());
	EXPECT_DOUBLE_EQ(l.value.calibrated_at, c.calibrated_at);
	EXPECT_EQ(l.value.together, c.together);
}

INSTANTIATE_TEST_SUITE_P(Loads, Layouts, testing::ValuesIn(layout_cases), by_label);

struct LimitCase {
	const char *label;
	double from_m; // NaN: none
	double to_m;
	// What the load asked before the change, in millicores.
	double asked_m;
	double of_limit; // percent, or NaN for a load of its own
	double of_m;     // what a load of the limit is now a share of, NaN where it keeps its ask
	const char *said; // whole, or nullptr where no change is said
};

// Limits are compared as they would be printed: 1000 and 1000.3 both read 1000m, so nothing is
// said. A load of the limit is worked out anew, 50% of 400m being 200m, and keeps its last ask
// when the limit goes. A load of its own never changes its ask; the message only tells whether the
// new limit holds it, and says so on a rise only if the old limit was too low.
const LimitCase limit_cases[] = {
	{"unchanged", 1000, 1000, 500, 50, NAN, nullptr},
	{"rounded_the_same", 1000, 1000.3, 500, 50, NAN, nullptr},
	{"none_still", NAN, NAN, 500, NAN, NAN, nullptr},
	{"of_the_limit_lowered", 1000, 400, 500, 50, 400,
	    "at 12.0 s: the CPU limit went from 1000m to 400m: the load, 50% of it, asks 200m\n"},
	{"of_the_limit_set_anew", NAN, 2000, 0, 25, 2000,
	    "at 12.0 s: a CPU limit of 2000m was set: the load, 25% of it, asks 500m\n"},
	{"of_the_limit_removed", 1000, NAN, 500, 50, NAN,
	    "at 12.0 s: the CPU limit of 1000m was removed: the load keeps its last ask, 500m\n"},
	{"below_a_load_of_its_own", 1000, 200, 300, NAN, NAN,
	    "at 12.0 s: the CPU limit went from 1000m to 200m, less than the 300m asked: the load cannot be held\n"},
	{"raised_back_over_it", 200, 1000, 300, NAN, NAN,
	    "at 12.0 s: the CPU limit went from 200m to 1000m, which holds the 300m asked\n"},
	{"above_it_both_times", 2000, 1000, 300, NAN, NAN, "at 12.0 s: the CPU limit went from 2000m to 1000m\n"},
	{"removed_under_it", 200, NAN, 300, NAN, NAN, "at 12.0 s: the CPU limit of 200m was removed\n"},
};

void PrintTo(const LimitCase &row, std::ostream *os) { print_label(row, os); }

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, AChangeIsSaidAndALoadOfTheLimitFollowsIt)
{
	const LimitCase &c = GetParam();
	// The 12 is the time in seconds that each message opens with.
	LimitChange change = limit_change(c.from_m, c.to_m, c.asked_m, c.of_limit, 12);
	EXPECT_EQ(change.changed, c.said != nullptr);
	EXPECT_EQ(change.said, c.said == nullptr ? "" : c.said);
	// NaN compares unequal even to itself, so a row that expects it needs a check of its own.
	if (std::isnan(c.of_m))
		EXPECT_TRUE(std::isnan(change.of_m)) << change.of_m;
	else
		EXPECT_DOUBLE_EQ(change.of_m, c.of_m);
}

INSTANTIATE_TEST_SUITE_P(Changes, Limits, testing::ValuesIn(limit_cases), by_label);

// Workers are known by their index in the vector, and from and to are the run's allowed CPUs
// before and after. Only workers that go on and change CPU are listed in moved: one that starts or
// ends is in the text alone.
struct PlacementCase {
	const char *label;
	std::vector<int> workers; // each one's CPU
	std::vector<int> from;
	std::vector<int> to;
	std::size_t count;
	std::vector<int> cpus;    // each one's CPU after
	std::vector<std::size_t> moved;
	const char *said;
};

// A worker whose CPU stays allowed keeps it, unless it shares it and another is free. The rest
// take a free CPU, or else the one with the fewest workers, the lowest on a tie: from 4-7 to 4-5,
// worker 2 joins CPU 4, which leaves CPU 5 the emptier for worker 3. In fewer_end, worker 2 gives
// up CPU 2 before worker 1 is placed there, though the text tells the move first.
const PlacementCase placement_cases[] = {
	{"kept", {0, 1}, {0, 1, 2}, {0, 1}, 2, {0, 1}, {}, "at 12.0 s: the run's CPUs went from 0-2 to 0-1\n"},
	{"moved_to_a_free_cpu", {0, 1}, {0, 1, 2}, {0, 2}, 2, {0, 2}, {1},
	    "at 12.0 s: the run's CPUs went from 0-2 to 0,2\n"
	    "at 12.0 s: worker 1 moves from CPU 1 to CPU 2\n"},
	{"shares_where_none_is_free", {0, 1, 2}, {0, 1, 2}, {0, 2}, 3, {0, 0, 2}, {1},
	    "at 12.0 s: the run's CPUs went from 0-2 to 0,2\n"
	    "at 12.0 s: worker 1 moves from CPU 1 to CPU 0\n"
	    "at 12.0 s: no CPU of the run's is free: worker 1 shares CPU 0 with worker 0\n"},
	// Not every worker on the CPU that kept its worker: shared evenly.
	{"shares_evenly", {4, 5, 6, 7}, {4, 5, 6, 7}, {4, 5}, 4, {4, 5, 4, 5}, {2, 3},
	    "at 12.0 s: the run's CPUs went from 4-7 to 4-5\n"
	    "at 12.0 s: worker 2 moves from CPU 6 to CPU 4\n"
	    "at 12.0 s: no CPU of the run's is free: worker 2 shares CPU 4 with worker 0\n"
	    "at 12.0 s: worker 3 moves from CPU 7 to CPU 5\n"
	    "at 12.0 s: no CPU of the run's is free: worker 3 shares CPU 5 with worker 1\n"},
	{"fewer_end", {0, 1, 2}, {0, 1, 2}, {0, 2}, 2, {0, 2}, {1},
	    "at 12.0 s: the run's CPUs went from 0-2 to 0,2\n"
	    "at 12.0 s: worker 1 moves from CPU 1 to CPU 2\n"
	    "at 12.0 s: worker 2 on CPU 2 ends\n"},
	{"more_start_on_free_cpus", {3}, {3}, {1, 3, 5}, 3, {3, 1, 5}, {},
	    "at 12.0 s: the run's CPUs went from 3 to 1,3,5\n"
	    "at 12.0 s: worker 1 starts on CPU 1\n"
	    "at 12.0 s: worker 2 starts on CPU 5\n"},
	// Two workers that shared a CPU part where the CPUs allow it.
	{"sharers_part", {0, 0}, {0}, {0, 1}, 2, {0, 1}, {1},
	    "at 12.0 s: the run's CPUs went from 0 to 0-1\n"
	    "at 12.0 s: worker 1 moves from CPU 0 to CPU 1\n"},
	{"the_same_cpus_and_count", {0, 1}, {0, 1}, {0, 1}, 2, {0, 1}, {}, ""},
};

void PrintTo(const PlacementCase &row, std::ostream *os) { print_label(row, os); }

class Placements : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placements, KeepMoveShareOrEnd)
{
	const PlacementCase &c = GetParam();
	Placement p = placed_on(c.workers, c.from, c.to, c.count, 12);
	EXPECT_EQ(p.cpus, c.cpus);
	EXPECT_EQ(p.moved, c.moved);
	// The text is compared whole, so the order of its lines is fixed too: the change of CPUs
	// first, then each worker by index.
	EXPECT_EQ(p.said, c.said);
}

INSTANTIATE_TEST_SUITE_P(Cpus, Placements, testing::ValuesIn(placement_cases), by_label);

} // namespace
