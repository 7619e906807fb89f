// SPDX-License-Identifier: MIT
// What share of a CPU the programs make, run by their paths: loadpulse's
// work really done, the calibrator's factors and its table, and --check's
// measure of a busy and an idle pattern.  Each needs the CPUs it runs on
// to itself, and asserts only what a busy machine cannot spoil by far.
#include "child.hpp"
#include "label.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string calibrator = CALIBRATE_PATH;
const std::string loadpulse = LOADPULSE_PATH;

// Runs the calibrator to its end, with all it wrote.
Finished run(const std::vector<std::string> &args)
{
	return run_calibrator(calibrator, args, 10000);
}

TEST(DutyCycle, WorkIsReallyDone)
{
	// 10^9 iterations a cycle.  A deleted loop would leave the program
	// nothing but zero-length sleeps: no user time at all.
	Child child(loadpulse, {loadpulse, "0", "1000000"});
	ASSERT_TRUE(child.out_line(5000).has_value());
	double wall = 0;
	CpuTimes used = child.cpu_use_over(1000, wall);
	double user = used.user;
	double system = used.system;
	// Most of the wall time on an idle CPU; the margin leaves room for a
	// machine that other work keeps busy.
	EXPECT_GT(user, 0.25 * wall) << "user " << user << " s of " << wall << " s";
	EXPECT_GT(user, 0.9 * (user + system)) << "user " << user << " s, system " << system << " s";
}

std::string escaped(const std::string &text)
{
	return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

std::string directory_of(const std::string &path)
{
	return path.substr(0, path.rfind('/'));
}

struct CommandCase {
	const char *label;
	std::vector<std::string> args;
	const char *line; // a regular expression for the one line printed, after the program
};

const CommandCase command_cases[] = {
	// Shares that a CPU shared with two other busy processes still gives.
	{"a_quarter", {"100", "25"}, " 100 [1-9][0-9]*"},
	{"decimals", {"10", "12.5"}, " 10 [1-9][0-9]*"},
	{"long_interval", {"2500", "10"}, " 2500 [1-9][0-9]*"},
	{"no_share_no_work", {"100", "0"}, " 100 0"},
	{"zero_point_zero", {"20", "0.0"}, " 20 0"},
};

void PrintTo(const CommandCase &row, std::ostream *os) { print_label(row, os); }

class Command : public testing::TestWithParam<CommandCase> {};

// The line runs as printed: by its name where PATH finds that very
// loadpulse, else by its path.
TEST_P(Command, IsOneLineThatRunsAsPrinted)
{
	const CommandCase &c = GetParam();
	std::vector<std::string> argv{"loadpulse-calibrate"};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	const char *path = std::getenv("PATH");
	std::string rest = path != nullptr ? path : "/usr/bin:/bin";
	struct Where {
		std::string path;
		std::string program;
	} wheres[] = {
		{"PATH=" + directory_of(loadpulse) + ":" + rest, "loadpulse"},
		{"PATH=/nonexistent:" + rest, escaped(loadpulse)},
	};
	for (const Where &where : wheres) {
		SCOPED_TRACE(where.path);
		long long start = now_ms();
		Finished r = run_to_end(calibrator, argv, 10000, {where.path});
		EXPECT_TRUE(exited_with(r.status, 0)) << seen(r);
		ASSERT_EQ(r.out.size(), 1U) << seen(r);
		EXPECT_TRUE(std::regex_match(r.out[0], std::regex(where.program + c.line))) << r.out[0];
		// Well within what a user waits for, on any machine.
		EXPECT_LT(now_ms() - start, 8000);
	}
}

INSTANTIATE_TEST_SUITE_P(Shares, Command, testing::ValuesIn(command_cases), by_label);

TEST(Command, MoreWorkForMoreShare)
{
	Finished low = run({"20", "10"});
	Finished high = run({"20", "40"});
	ASSERT_EQ(low.out.size(), 1U) << seen(low);
	ASSERT_EQ(high.out.size(), 1U) << seen(high);
	long low_factor = std::atol(low.out[0].substr(low.out[0].rfind(' ')).c_str());
	long high_factor = std::atol(high.out[0].substr(high.out[0].rfind(' ')).c_str());
	// Work over sleep goes from 1/9 to 4/6, six times as much on a CPU of its
	// own, and more where another process stretches the work: anything near
	// that shows the share and not the interval set it, however much the
	// host takes of the CPU in one calibration and not in the other.
	EXPECT_GT(high_factor, 3 * low_factor) << low.out[0] << " / " << high.out[0];
}

// Others took four fifths of the CPU for the first 0.3 s, as a burst of
// the host's or of another process's does: the clock runs five times as
// fast, so that the first round's work seems to take five times its CPU
// time, and 25% out of reach.  The longer rounds after see the CPU as it
// is, and give the factor they see.
TEST(Command, ABurstInTheFirstLookIsNotTheAnswer)
{
#ifdef LOADPULSE_STATIC
	GTEST_SKIP() << "a static calibrator takes no preloaded clock";
#else
	Finished plain = run({"100", "25"});
	Finished burst = run_to_end(calibrator, {"loadpulse-calibrate", "100", "25"}, 10000,
	    {std::string("LD_PRELOAD=") + CLOCK_PROBE_PATH, "CLOCK_PROBE_FAST=5", "CLOCK_PROBE_MS=300", preload_asan_env()});
	ASSERT_EQ(plain.out.size(), 1U) << seen(plain);
	EXPECT_TRUE(exited_with(burst.status, 0)) << seen(burst);
	ASSERT_EQ(burst.out.size(), 1U) << seen(burst);
	long plain_factor = std::atol(plain.out[0].substr(plain.out[0].rfind(' ')).c_str());
	long burst_factor = std::atol(burst.out[0].substr(burst.out[0].rfind(' ')).c_str());
	// Work over sleep of 1/3, which the burst made 5/3 in wall time: a
	// factor within half and twice the other's is the CPU's, not the burst's.
	EXPECT_GT(burst_factor, plain_factor / 2) << plain.out[0] << " / " << burst.out[0];
	EXPECT_LT(burst_factor, plain_factor * 2) << plain.out[0] << " / " << burst.out[0];
#endif
}

// The cells of the table's row for an interval ("10 ms"): factors or "(too long)".
std::vector<std::string> cells_of(const std::vector<std::string> &lines, const std::string &interval)
{
	const std::regex cell("[0-9]+|\\(too long\\)");
	for (const std::string &line : lines) {
		if (line.rfind(interval + " ", 0) != 0)
			continue;
		std::string rest = line.substr(interval.size());
		std::vector<std::string> cells;
		for (std::sregex_iterator it(rest.begin(), rest.end(), cell), end; it != end; ++it)
			cells.push_back(it->str());
		return cells;
	}
	return {};
}

TEST(Table, HasARowAnIntervalAndMarksWhatCannotFit)
{
	Finished r = run({});
	EXPECT_TRUE(exited_with(r.status, 0)) << seen(r);
	const std::string too_long = "(too long)";
	for (const char *interval : {"10 ms", "100 ms", "1000 ms"}) {
		SCOPED_TRACE(interval);
		std::vector<std::string> cells = cells_of(r.out, interval);
		ASSERT_EQ(cells.size(), 5U);
		// More work for more share, until a cycle can hold no more.
		for (std::size_t i = 1; i < cells.size(); ++i) {
			if (cells[i - 1] == too_long) {
				EXPECT_EQ(cells[i], too_long);
			} else if (cells[i] != too_long) {
				EXPECT_LT(std::stol(cells[i - 1]), std::stol(cells[i]));
			}
		}
	}
	// Which cells fit depends on the CPU's speed, but 90% of 10 ms is 90 ms
	// of work, which any CPU fits, and 90% of a second nine seconds, which
	// none does.
	EXPECT_NE(cells_of(r.out, "10 ms").back(), too_long);
	EXPECT_EQ(cells_of(r.out, "1000 ms").back(), too_long);
}

struct CheckCase {
	const char *label;
	std::vector<std::string> args;
	double least; // busy percent
	double most;
	const char *line; // what follows the share
};

const char *over_cycles = " period ([0-9]+\\.[0-9]) ms over ([1-9][0-9]*) cycles \\(predicted [0-9.]+%\\)";

const CheckCase check_cases[] = {
	{"idle", {"50", "0", "1.5"}, 0, 1, over_cycles},
	// Busy all the time, but for what the other processes on its CPU take:
	// on two CPUs, where the other tests run beside it, two more at most,
	// and the host's steal besides: a quarter at least.  (Beside one, 48.3%
	// was seen.)
	{"busy", {"1", "1000000", "2"}, 25, 100, over_cycles},
	// No sleep to cut cycles at: the share of the whole window.
	{"never_sleeps", {"0", "1000", "1"}, 25, 100,
	    " over [0-9.]+ s, with no sleep to cut cycles at \\(predicted [0-9.]+%\\)"},
};

void PrintTo(const CheckCase &row, std::ostream *os) { print_label(row, os); }

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, MeasuresTheBusyShareOverWholeCycles)
{
	const CheckCase &c = GetParam();
	std::vector<std::string> args{"--check"};
	args.insert(args.end(), c.args.begin(), c.args.end());
	Finished r = run(args);
	EXPECT_TRUE(exited_with(r.status, 0)) << seen(r);
	ASSERT_EQ(r.out.size(), 1U) << seen(r);
	std::smatch m;
	ASSERT_TRUE(std::regex_match(r.out[0], m, std::regex(std::string("busy ([0-9]+\\.[0-9])%") + c.line)))
	    << r.out[0];
	double busy = std::stod(m[1]);
	EXPECT_GE(busy, c.least);
	EXPECT_LE(busy, c.most);
}

INSTANTIATE_TEST_SUITE_P(Patterns, Check, testing::ValuesIn(check_cases), by_label);

} // namespace
