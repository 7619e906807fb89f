// SPDX-License-Identifier: MIT
// The calibrator's rules, in this process, over made-up cycle costs and
// command lines: what can be had and why not, and how the arguments read.
#include "args.hpp"
#include "carry.hpp"
#include "feasible.hpp"
#include "label.hpp"
#include "limits.hpp"
#include "model.hpp"
#include "schedule.hpp"
#include "trace.hpp"
#include "values.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A CPU of its own: 300 ns a unit, a sleep 0.1 ms late that costs 20 us.
CycleCost quiet(std::uint32_t interval_ms)
{
	// In these costs a cycle lasts the sleep, its lateness and the work's wall time, and is busy
	// for the sleep's cost and the work's CPU time. At 100 ms and 100000 units that is 30.02 ms of
	// CPU time in 130.1 ms, 23.1% busy.
	CycleCost c;
	c.asked_sleep_s = asked_sleep_s(interval_ms);
	c.late_s = 100e-6;
	c.sleep_cpu_s = 20e-6;
	c.unit_cpu_s = 300e-9;
	c.unit_wall_s = 300e-9;
	return c;
}

// The same with another process taking some of the CPU's time.
CycleCost shared(std::uint32_t interval_ms, double stretch)
{
	CycleCost c = quiet(interval_ms);
	// Only the wall time stretches; the CPU time a unit needs stays. With a stretch of 2 the work
	// itself is busy half its time, so no factor brings the share to 50%.
	c.unit_wall_s *= stretch;
	return c;
}

TEST(Model, TheFactorForAShareGivesThatShare)
{
	// One interval from each kind of sleep: below a second, exactly one, and above, where 2500 ms
	// sleeps for 2 s.
	for (std::uint32_t interval_ms : {1U, 100U, 1000U, 2500U}) {
		for (double share : {0.05, 0.5, 0.9}) {
			SCOPED_TRACE(std::to_string(interval_ms) + " ms, " + std::to_string(share));
			CycleCost c = quiet(interval_ms);
			// The factor comes back as a real number, not held to max_work_factor: 90% at 1000 ms
			// takes about 9 s of work a cycle, some 30 million units. Rounding and the limit
			// belong to nearest_factor.
			EXPECT_NEAR(busy_share(c, factor_for(c, share)), share, 1e-9);
		}
	}
	// A shared CPU gives no share its other process leaves no room for.
	EXPECT_TRUE(std::isinf(factor_for(shared(100, 2), 0.6)));
}

TEST(Model, SleepsAsLoadpulseSleeps)
{
	EXPECT_EQ(asked_sleep_s(1000), 1.0);
	// Above 1000 ms the sleep is in whole seconds, so 1001 ms sleeps no longer than 1000 ms does.
	EXPECT_EQ(asked_sleep_s(1001), 1.0);
	EXPECT_EQ(asked_sleep_s(2500), 2.0);
	EXPECT_EQ(asked_sleep_s(250), 0.25);
}

TEST(Model, FittedCostsGiveWhatWasMeasured)
{
	CycleCost c = quiet(100);
	// By the quiet costs this factor gives 90 ms of work in a period of 190.1 ms, 47% busy. The
	// measured 40% of 250 ms is 100 ms of CPU time, so the fit has to move both the CPU time and
	// the wall time.
	CycleCost fitted = fitted_to(c, 300000, 0.4, 0.25);
	EXPECT_NEAR(busy_share(fitted, 300000), 0.4, 1e-9);
	EXPECT_NEAR(period_s(fitted, 300000), 0.25, 1e-9);
}

TEST(Model, NearestFactorIsOneThatACycleHolds)
{
	EXPECT_EQ(nearest_factor(12.4), 12U);
	// A half rounds up.
	EXPECT_EQ(nearest_factor(12.5), 13U);
	// Infinity is what factor_for gives for a share that cannot be had, so it must come out as a
	// factor that can still be run.
	EXPECT_EQ(nearest_factor(INFINITY), max_work_factor);
	// The product is a 32-bit one: 4294967 * 1000 stays just below 2^32, and dividing gives the
	// factor back. One unit more would wrap to 704 and divide to 0.
	EXPECT_EQ(max_work_factor * iterations_per_unit / iterations_per_unit, max_work_factor);
}

// A share asked of a cycle cost, and either the factor that gives it or the words that must stand
// in the refusal.
struct FeasibleCase {
	const char *label;
	CycleCost cost;
	std::uint32_t interval_ms;
	double percent;
	double quota; // of one CPU, or negative
	const char *says; // in the reason, or nothing where it can be had
};

// With no work a cycle still costs its 20 us. At 100 ms that is 0.02% busy, near enough to the 0%
// asked; at 1 ms it is 1.8%, too far from 0.1%. The row with a quota of 0.5 asks for more than a
// cycle holds as well, yet it is the quota that must be named.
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

// googletest finds PrintTo by the type of its argument, so it has to stand in the namespace of the
// row's type; without it a failing row would be printed as raw bytes.
void PrintTo(const FeasibleCase &row, std::ostream *os) { print_label(row, os); }

class Feasibility : public testing::TestWithParam<FeasibleCase> {};

TEST_P(Feasibility, GivesTheFactorOrWhyNot)
{
	const FeasibleCase &c = GetParam();
	CpuQuota quota;
	quota.share = c.quota;
	// The cost is the row's own, so the interval given beside it must be the one that cost was
	// made for.
	Feasible f = factor_within(c.cost, c.interval_ms, c.percent, quota);
	if (c.says == nullptr) {
		EXPECT_EQ(f.why_not, "");
		// busy_share and max_miss are fractions, the row's figure is a percentage: hence the two
		// factors of 100. The miss allowed covers the rounding to a whole factor.
		EXPECT_NEAR(100 * busy_share(c.cost, f.factor), c.percent, 100 * max_miss);
	} else {
		// A row holds only the telling part of the reason, so it is searched for and not compared
		// whole.
		EXPECT_NE(f.why_not.find(c.says), std::string::npos) << f.why_not;
		// The nearest that can be had stays at hand: no more than a cycle holds.
		EXPECT_LE(f.factor, max_work_factor);
	}
}

// googletest takes only unique names of letters, digits and underscores for the instances, so a
// new row's label must keep to that.
INSTANTIATE_TEST_SUITE_P(Costs, Feasibility, testing::ValuesIn(feasible_cases), by_label);

TEST(Feasibility, RefusalsOfTheIntervalAndTheQuota)
{
	EXPECT_NE(why_no_sleep(0).find("at an interval of 0 ms loadpulse never sleeps"), std::string::npos);
	EXPECT_EQ(why_no_sleep(1), "");
	// As it is made, a CpuQuota sets no limit: 64 workers at 99% pass.
	CpuQuota none;
	CpuQuota fifth;
	fifth.share = 0.2;
	EXPECT_EQ(why_over_quota(none, 99, 64), "");
	// Asking for exactly the quota is allowed.
	EXPECT_EQ(why_over_quota(fifth, 20, 1), "");
	EXPECT_EQ(why_over_quota(fifth, 25, 1), "25% busy cannot be had: this cgroup's CPU quota allows 20% of a CPU");
	// Each worker alone would fit in the 20%; it is their sum, 2 * 15%, that does not.
	EXPECT_EQ(why_over_quota(fifth, 15, 2),
	    "2 workers at 15% busy need 30% of a CPU, but this cgroup's CPU quota allows 20% of a CPU");
	// The same fifth of a CPU, now as the kernel deals it out: 20 ms of running in each 100 ms.
	// The warning needs these lengths, not the share alone.
	fifth.run_s = 0.02;
	fifth.period_s = 0.1;
	// 10000 units are 3 ms of work, which one quota period holds; the 100000 below are 30 ms,
	// which it does not.
	EXPECT_EQ(throttling_warning(fifth, quiet(100), 10000), "");
	EXPECT_NE(throttling_warning(fifth, quiet(100), 100000).find("each cycle's 30.0 ms of work is longer than the"
	    " 20.0 ms this cgroup may run in each 100.0 ms quota period"), std::string::npos);
}

std::vector<std::string> words_of(const std::string &line)
{
	// The first word stands where argv[0] would, so an empty line still reads as a command without
	// arguments.
	std::vector<std::string> words{"loadpulse-calibrate"};
	for (std::string::size_type at = 0; at < line.size();) {
		// At the last word find gives npos, which min turns into the line's end. For "100 50" the
		// spaces are at 3 and then 6, the end, and at becomes 4 and then 7, which stops the loop.
		// Two spaces in a row would make an empty word, so the rows use one.
		std::string::size_type space = std::min(line.find(' ', at), line.size());
		words.push_back(line.substr(at, space - at));
		at = space + 1;
	}
	return words;
}

// A command line and the options it must give. The steps are filled only for a run, where percent
// stays 0, since the load is then in the steps.
struct LineCase {
	const char *label;
	const char *line;
	Mode mode;
	std::uint32_t interval_ms;
	double percent;
	int workers;
	double every_s;
	std::vector<Step> steps;
};

// Options may be shortened, take their value after a space or an equals sign, and stand before or
// after the arguments. A load without a time lasts for ever, hence INFINITY. Times are compared in
// seconds: 1.5m is 90, 1h is 3600.
const LineCase line_cases[] = {
	{"table", "", Mode::table, 0, 0, one_unpinned, 5, {}},
	{"command", "100 50", Mode::print, 100, 50, one_unpinned, 5, {}},
	{"exec_after_its_arguments", "100 12.5 --exec", Mode::exec, 100, 12.5, one_unpinned, 5, {}},
	{"dashes_end_the_options", "--exec -- 100 50", Mode::exec, 100, 50, one_unpinned, 5, {}},
	{"run_abbreviated_with_equals", "--ru --work=3 --ev 2s 20 30", Mode::run, 20, 0, 3, 2, {{30, INFINITY}}},
	{"run_on_all", "--run --workers all 100 5", Mode::run, 100, 0, all_cpus, 5, {{5, INFINITY}}},
	{"steps", "--run --every 1m 100 20@90,70@1.5m,20@1h", Mode::run, 100, 0, one_unpinned, 60,
	    {{20, 90}, {70, 90}, {20, 3600}}},
};

void PrintTo(const LineCase &row, std::ostream *os) { print_label(row, os); }

class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, ReadsAsMeant)
{
	const LineCase &c = GetParam();
	Checked<Options> parsed = parse_args(words_of(c.line));
	// Stops here on a refusal, so that a value that was never read is not compared.
	ASSERT_EQ(parsed.why_not, "");
	const Options &o = parsed.value;
	EXPECT_EQ(o.mode, c.mode);
	EXPECT_EQ(o.interval_ms, c.interval_ms);
	EXPECT_EQ(o.percent, c.percent);
	EXPECT_EQ(o.workers, c.workers);
	EXPECT_EQ(o.every_s, c.every_s);
	// The loop below indexes both lists by one count, so unequal lengths must end the test here.
	ASSERT_EQ(o.load.steps.size(), c.steps.size());
	for (std::size_t i = 0; i < c.steps.size(); ++i) {
		EXPECT_EQ(o.load.steps[i].value, c.steps[i].value) << i;
		// Exact comparison also serves a step without an end, as infinity equals itself.
		EXPECT_EQ(o.load.steps[i].seconds, c.steps[i].seconds) << i;
	}
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLine, testing::ValuesIn(line_cases), by_label);

// A load in all: in millicores, or a share of an amount, each step turned
// into millicores in all and then into each worker's share.
struct TotalCase {
	const char *label;
	const char *line;
	bool millicores;
	Of of;
	// Checked only for Of::cpus. The amount of a quota is not on the command line, so its row
	// holds NAN, which would equal nothing.
	double of_m;
	// The last must be the largest, since the test takes the number of workers from it.
	std::vector<double> totals_m; // of each step, with a quota of 500m
	std::size_t workers;
	double each; // the first step's share of each worker's CPU
};

// The share of each worker is the first total over the workers the largest needs. For --of 2 with
// 20% and then 120%, the totals are 400m and 2400m; a worker at 100 ms carries at most 928m, so
// there are 3, and the first step gives each 400 / 3 millicores, 13.3% of a CPU.
const TotalCase total_cases[] = {
	{"millicores", "--run 100 250m", true, Of::none, 0, {250}, 1, 25},
	{"millicores_in_steps", "--run 100 200m@60s,1200m@2m", true, Of::none, 0, {200, 1200}, 2, 10},
	{"share_of_millicores", "--run --of 500m 100 80", false, Of::cpus, 500, {400}, 1, 40},
	{"share_of_cpus", "--run --of 1.5 100 150", false, Of::cpus, 1500, {2250}, 3, 75},
	{"share_of_whole_cpus", "--run --of=2 100 20@1m,120@1m", false, Of::cpus, 2000, {400, 2400}, 3, 400 / 30.0},
	{"share_of_the_quota", "--run --of quota 100 80", false, Of::quota, NAN, {400}, 1, 40},
};

void PrintTo(const TotalCase &row, std::ostream *os) { print_label(row, os); }

class Totals : public testing::TestWithParam<TotalCase> {};

TEST_P(Totals, ReadAndSpreadOverTheWorkers)
{
	const TotalCase &c = GetParam();
	Checked<Options> parsed = parse_args(words_of(c.line));
	ASSERT_EQ(parsed.why_not, "");
	const Options &o = parsed.value;
	EXPECT_TRUE(o.in_all);
	EXPECT_EQ(o.load.millicores, c.millicores);
	EXPECT_EQ(o.of, c.of);
	if (c.of == Of::cpus) {
		EXPECT_EQ(o.of_m, c.of_m);
	}
	// 500 plays the cgroup's quota in millicores. For loads already in millicores it changes
	// nothing: 250m stays 250.
	std::vector<Step> totals = totals_of(o.load, c.of == Of::cpus ? o.of_m : 500);
	ASSERT_EQ(totals.size(), c.totals_m.size());
	for (std::size_t i = 0; i < totals.size(); ++i)
		EXPECT_DOUBLE_EQ(totals[i].value, c.totals_m[i]) << i;
	// The 0 leaves the number of workers open, over four CPUs at the interval that every row's
	// line uses.
	Checked<std::size_t> n = workers_for(c.totals_m.back(), 0, {0, 1, 2, 3}, 100, quiet(100));
	ASSERT_EQ(n.why_not, "");
	EXPECT_EQ(n.value, c.workers);
	// One number of workers serves every step, so even a first step that a single worker could
	// carry is shared among all of them.
	EXPECT_DOUBLE_EQ(shares_of(totals, n.value).front().value, c.each);
}

INSTANTIATE_TEST_SUITE_P(Loads, Totals, testing::ValuesIn(total_cases), by_label);

// How many workers carry a total.  A cycle of 1000 ms holds at most 56.3%
// at these costs, one of 100 ms 92.8%; none holds 100%.
struct CarryCase {
	const char *label;
	double total_m;
	std::size_t asked; // 0: not asked
	std::uint32_t interval_ms;
	std::vector<int> cpus;
	std::size_t workers;  // 0: refused
	const char *named;    // what the refusal names
};

// The count is the total over what one worker holds, rounded up: 1500m at 1000 ms is 1500 / 563,
// so 3, while at 100 ms it is 1500 / 928, so 2. Four asked for 2000m take 50% each and fit; two
// asked for 1500m would take 75% each and do not. For 1e300 the count is past any integer type, so
// it must be refused before it is used as one.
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
			// The whole sentence is compared here, figures included, so a change of the costs in
			// quiet changes these rows too.
			EXPECT_EQ(n.why_not, c.named) << c.label;
		} else {
			// An empty named in a refused row means the limit on any run, whatever CPUs this
			// process has.
			EXPECT_NE(n.why_not.find("is more than the 4096 CPUs a run may have"), std::string::npos) << c.label;
		}
	}
}

struct ListenCase {
	const char *text;
	// Empty is not the same as refused: ":9464" gives a port and no address.
	const char *host; // nullptr: refused
	bool v6;
	int port;
};

// An IPv6 address needs its brackets, as in "::1:9464" nothing tells the port from the address.
// Host names are refused, as are a shortened IPv4 address and a port outside 1 to 65535.
const ListenCase listen_cases[] = {
	{":9464", "", false, 9464},
	{"127.0.0.1:80", "127.0.0.1", false, 80},
	{"[::1]:9464", "::1", true, 9464},
	{"[::]:65535", "::", true, 65535},
	{"localhost:9464", nullptr, false, 0},
	{"9464", nullptr, false, 0},
	{":0", nullptr, false, 0},
	{":65536", nullptr, false, 0},
	{"[::1]", nullptr, false, 0},
	{"::1:9464", nullptr, false, 0},
	{"1.2.3:80", nullptr, false, 0},
	{"[]:80", nullptr, false, 0},
	{":", nullptr, false, 0},
};

TEST(CommandLine, MetricsListenAtANumericAddress)
{
	for (const ListenCase &c : listen_cases) {
		Checked<Listen> at = listen_arg(c.text);
		if (c.host == nullptr) {
			EXPECT_NE(at.why_not.find("--metrics listens at ADDRESS:PORT"), std::string::npos) << c.text;
			// After a refusal there is no address to compare.
			continue;
		}
		EXPECT_EQ(at.why_not, "") << c.text;
		EXPECT_EQ(at.value.host, c.host) << c.text;
		EXPECT_EQ(at.value.v6, c.v6) << c.text;
		EXPECT_EQ(at.value.port, c.port) << c.text;
	}
}

TEST(CommandLine, RampsClimbInALineOverTheirStep)
{
	Checked<Options> parsed = parse_args(words_of("--run 100 20..80@10m,80@10m,80..20@10m"));
	ASSERT_EQ(parsed.why_not, "");
	const std::vector<Step> &steps = parsed.value.load.steps;
	ASSERT_EQ(steps.size(), 3U);
	EXPECT_EQ(value_at(steps[0], 0), 20);
	// Halfway through the 600 s of the climb from 20 to 80: 20 + 60 / 2.
	EXPECT_EQ(value_at(steps[0], 300), 50);
	EXPECT_EQ(value_at(steps[0], 600), 80);
	EXPECT_EQ(value_at(steps[1], 300), 80);
	// A ramp may fall as well: a quarter of the way from 80 down to 20 is 80 - 15.
	EXPECT_EQ(value_at(steps[2], 150), 65);
	EXPECT_EQ(largest_value(steps), 80);
	Checked<Options> milli = parse_args(words_of("--run 100 200m..800m@10m"));
	ASSERT_EQ(milli.why_not, "");
	EXPECT_TRUE(milli.value.load.millicores);
	// The unit holds for both ends of a ramp, and its end stays in millicores.
	EXPECT_EQ(milli.value.load.steps[0].to, 800);
}

// Traces: what each file plays, or what is wrong with which line.
struct TraceCase {
	const char *label;
	const char *text;
	// In the order value, seconds, to, joined: a ramp from value to to, where joined says that it
	// carries on from the step before.
	std::vector<Step> steps; // empty: refused
	const char *named;       // what the refusal says
};

// A time past what a double holds, and one that, halved by the speed, is
// closer to the one before than a double can tell apart.
const std::string too_large = "0,10\n1" + std::string(400, '0') + ",20\n";
// This is 5e-324, which reads as the smallest double above 0; half of it rounds to 0, and the step
// would have no length. Both texts are named objects ahead of the table because its rows keep
// pointers into them.
const std::string too_close = "0,10\n0." + std::string(323, '0') + "5,20\n";

// Times count from the first point and are halved by the speed of 2: points at 0, 30 and 90 s make
// steps of 15 and 30 s. An offset is taken off first, so 11:00:30+01:00 comes 30 s after
// 10:00:00Z. Only a first line may be a header; a later one that does not read is refused by its
// number, counted from 1.
const TraceCase trace_cases[] = {
	{"seconds_with_a_header", "time,value\n0,10\n30,40\n90,20\n", {{10, 15, 40}, {40, 30, 20, true}}, ""},
	{"unix_times", "1766052000,10\r\n1766052060,20\r\n", {{10, 30, 20}}, ""},
	{"rfc3339_and_an_offset", "\"Time\",\"Value\"\n2026-12-18T10:00:00Z,5\n2026-12-18T11:00:30+01:00,7.5\n",
	    {{5, 15, 7.5}}, ""},
	{"millicores", "0,200m\n60,800m\n", {{200, 30, 800}}, ""},
	{"blank_lines_between", "0,10\n\n10,20\n", {{10, 5, 20}}, ""},
	{"times_that_do_not_increase", "0,10\n10,20\n10,30\n", {}, "day.csv:3: the time 10 does not come after"},
	{"a_time_too_large", too_large.c_str(), {}, "day.csv:2: the time 1000"},
	{"a_time_too_close", too_close.c_str(), {}, "day.csv:2: the time 0.000"},
	{"a_value_out_of_range", "0,10\n10,150\n", {}, "day.csv:2: '150': the busy share must be below 100"},
	{"not_time_value", "0,10\nhello\n", {}, "day.csv:2: 'hello' is not time,value"},
	{"three_fields", "0,10\n10,20,30\n", {}, "day.csv:2: '10,20,30' is not time,value"},
	{"mixed_units", "0,10\n10,200m\n", {}, "day.csv:2: percent and millicores cannot be mixed"},
	{"empty", "", {}, "day.csv: no time,value lines in it"},
	{"a_header_alone", "time,value\n", {}, "day.csv: no time,value lines in it"},
	{"one_point", "0,10\n", {}, "day.csv: a trace needs two points or more"},
};

TEST(Traces, PlayAsRampsFromPointToPointOrNameTheLine)
{
	for (const TraceCase &c : trace_cases) {
		// The values are plain percentages, not shares of an amount, and the trace plays at twice
		// its speed.
		Checked<Load> load = trace_of(c.text, "day.csv", false, 2);
		if (c.steps.empty()) {
			EXPECT_NE(load.why_not.find(c.named), std::string::npos) << c.label << ": " << load.why_not;
			continue;
		}
		ASSERT_EQ(load.why_not, "") << c.label;
		// Steps lie between points, so there is one fewer than there are points.
		ASSERT_EQ(load.value.steps.size(), c.steps.size()) << c.label;
		for (std::size_t i = 0; i < c.steps.size(); ++i) {
			const Step &got = load.value.steps[i];
			EXPECT_EQ(got.value, c.steps[i].value) << c.label << " " << i;
			EXPECT_DOUBLE_EQ(got.seconds, c.steps[i].seconds) << c.label << " " << i;
			EXPECT_EQ(got.to, c.steps[i].to) << c.label << " " << i;
			EXPECT_EQ(got.joined, c.steps[i].joined) << c.label << " " << i;
		}
	}
	// Of an amount, past 100.
	EXPECT_EQ(trace_of("0,90\n10,150\n", "t", true, 1).why_not, "");
}

TEST(Traces, ASpanOfJoinedStepsIsOneLine)
{
	Checked<Load> load = trace_of("0,10\n10,30\n20,10\n", "t", false, 1);
	ASSERT_EQ(load.why_not, "");
	const std::vector<Step> &steps = load.value.steps;
	// One past the span's last step: steps 0 and 1 are joined, so the end is 2.
	EXPECT_EQ(span_end(steps, 0), 2U);
	EXPECT_EQ(span_seconds(steps, 0, 2), 20);
	EXPECT_EQ(span_value_at(steps, 0, 2, 5), 20);
	// Time counts from the start of the span, not of the step: 15 s is 5 s into the second step,
	// halfway from 30 down to 10.
	EXPECT_EQ(span_value_at(steps, 0, 2, 15), 20);
	// At the joint the first step's end and the second's start are the same value, so either step
	// gives 30.
	EXPECT_EQ(span_value_at(steps, 0, 2, 10), 30);
	EXPECT_TRUE(span_ramps(steps, 0, 2));
}

TEST(CommandLine, LabelsAreKeptInOrder)
{
	Checked<Options> parsed = parse_args(words_of("--run --label node=n-1 --label=index=0 --label note_2=a=b 100 5"));
	ASSERT_EQ(parsed.why_not, "");
	const std::vector<Label> &labels = parsed.value.labels;
	ASSERT_EQ(labels.size(), 3U);
	EXPECT_EQ(labels[0].key + "=" + labels[0].value, "node=n-1");
	// The option ends at its first equals sign; the one after it belongs to the label.
	EXPECT_EQ(labels[1].key + "=" + labels[1].value, "index=0");
	EXPECT_EQ(labels[2].key + "=" + labels[2].value, "note_2=a=b");
}

TEST(CommandLine, CheckTakesItsSeconds)
{
	Checked<Options> parsed = parse_args(words_of("--check 100 5 2.5"));
	ASSERT_EQ(parsed.why_not, "");
	EXPECT_EQ(parsed.value.mode, Mode::check);
	// After --check the second argument is a work factor, not a percentage, and the third is the
	// time in seconds.
	EXPECT_EQ(parsed.value.factor, 5U);
	EXPECT_EQ(parsed.value.check_s, 2.5);
}

TEST(CommandLine, HelpAndVersionStopTheReading)
{
	// The unknown option behind -h is never reached, so it brings no refusal.
	EXPECT_TRUE(parse_args(words_of("-h --bogus")).value.help);
	EXPECT_TRUE(parse_args(words_of("--vers -5")).value.version);
	// What comes before them is read first.
	EXPECT_NE(parse_args(words_of("--bogus --help")).why_not, "");
}

struct DurationCase {
	const char *text;
	// 0 can mark a refusal because a duration of 0 is itself refused.
	double seconds; // 0: refused
};

// The longest time is 720h, 30 days; an hour more is refused. Only a plain decimal with at most
// one of s, m or h right behind it is read, so the exponent in 1e3 and the space in "5 s" are
// refused.
const DurationCase duration_cases[] = {
	{"90", 90}, {"90s", 90}, {"5m", 300}, {"1h", 3600}, {"1.5m", 90}, {"0.25", 0.25}, {"720h", 30 * 86400.0},
	{"0", 0}, {"721h", 0}, {"5d", 0}, {"m", 0}, {"-5", 0}, {"1e3", 0}, {"", 0}, {"5 s", 0},
};

TEST(Durations, ReadAsSecondsOrAreRefused)
{
	for (const DurationCase &c : duration_cases) {
		// The second argument is the name that the refusal gives the value.
		Checked<double> d = duration_arg(c.text, "time to run for");
		if (c.seconds > 0) {
			EXPECT_EQ(d.why_not, "") << c.text;
			EXPECT_EQ(d.value, c.seconds) << c.text;
		} else {
			EXPECT_NE(d.why_not.find("the time to run for must be a number of seconds above 0"), std::string::npos)
			    << c.text;
		}
	}
}

TEST(CpuList, AsTasksetWritesIt)
{
	EXPECT_EQ(cpu_list({0, 1, 2, 3, 8}), "0-3,8");
	EXPECT_EQ(cpu_list({5}), "5");
	// Two neighbours already make a range, as 2-3 does; a CPU with no neighbour stands alone.
	EXPECT_EQ(cpu_list({0, 2, 3, 5, 6, 7}), "0,2-3,5-7");
}

} // namespace
