// SPDX-License-Identifier: MIT
// The calibrator's run mode, run by its path: its reports, its workers,
// steps, ramps, traces and loads in all (how it ends: run_end_test.cpp).  Every run passes a wide tolerance where it expects the load
// held: how close it holds is for the benchmark, and a busy machine must not
// fail these.  Each process a test starts is ended by the test.
#include "child.hpp"
#include "label.hpp"
#include "limits.hpp"
#include "runs.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(Run, ReportsJsonLinesAndEndsWhenItsTimeIsUp)
{
	long long start = now_ms();
	Finished r = run({"--run", "--for", "3", "--every", "1", "--json", "--tolerance", "100", "20", "20"});
	// Two counted windows are too few to tell.
	EXPECT_TRUE(exited_with(r.status, 4)) << r.err;
	// Calibration, then three seconds of load; nothing near a timeout.
	EXPECT_LT(now_ms() - start, 20000);
	ASSERT_GE(r.out.size(), 2U) << r.err;
	for (const std::string &line : r.out)
		EXPECT_TRUE(is_json_object(line)) << line;
	std::vector<std::string> spreads;
	for (std::size_t i = 0; i + 1 < r.out.size(); ++i) {
		std::map<std::string, std::string> f = fields_of(r.out[i]);
		for (const char *name : {"t", "worker", "cpu", "pid", "factor", "asked", "asked_from", "asked_to", "tolerance",
		         "busy", "spread", "steal", "waited", "period_ms", "cycles", "restarts", "corrections"})
			EXPECT_EQ(f.count(name), 1U) << name << " in " << r.out[i];
		EXPECT_EQ(f["asked"], "20.00");
		EXPECT_EQ(f["worker"], "0");
		spreads.push_back(f["spread"]);
	}
	// None until two counted windows, the first not counted.
	ASSERT_EQ(spreads.size(), 3U) << seen(r);
	EXPECT_EQ(spreads[0], "null");
	EXPECT_EQ(spreads[1], "null");
	EXPECT_TRUE(std::regex_match(spreads[2], std::regex("[0-9]+\\.[0-9]{2}"))) << spreads[2];
	std::map<std::string, std::string> summary = fields_of(r.out.back());
	EXPECT_EQ(summary["summary"], "true") << r.out.back();
	EXPECT_EQ(summary["held"], "false") << r.out.back();
	EXPECT_EQ(summary["verdict"], "\"cannot tell yet\"") << r.out.back();
	for (const char *name : {"asked", "busy", "worst", "spread", "windows", "within", "mean", "low", "high", "steal"})
		EXPECT_EQ(summary.count(name), 1U) << name << " in " << r.out.back();
	EXPECT_EQ(std::stod(fields_of(r.out[r.out.size() - 2])["t"]), 3.0);
}

TEST(Run, TooShortToCountAWindowSaysSoAndCannotTell)
{
	Finished r = run({"--run", "--for", "1", "20", "20"});
	EXPECT_TRUE(exited_with(r.status, 4)) << r.err;
	ASSERT_FALSE(r.out.empty());
	EXPECT_NE(r.out.back().find("summary: too short to count a window"), std::string::npos) << r.out.back();
	EXPECT_NE(r.err.find("cannot tell yet: too short to count a window"), std::string::npos) << r.err;
}

TEST(Run, ScheduleOfTwoStepsChangesTheFactorOnce)
{
	Finished r = run({"--run", "--json", "--every", "1", "--tolerance", "100", "50", "10@2,40@2"});
	// A counted window a step is too few to tell.
	EXPECT_TRUE(exited_with(r.status, 4)) << r.err;
	std::vector<std::string> factors;
	std::vector<std::string> asked;
	for (std::map<std::string, std::string> &f : windows_of(r.out)) {
		if (factors.empty() || factors.back() != f["factor"])
			factors.push_back(f["factor"]);
		asked.push_back(f["asked"]);
	}
	EXPECT_EQ(factors.size(), 2U) << r.err;
	EXPECT_EQ(asked, (std::vector<std::string>{"10.00", "10.00", "40.00", "40.00"}));
	ASSERT_EQ(factors.size(), 2U);
	EXPECT_LT(std::stol(factors[0]), std::stol(factors[1]));
}

// Each window of a ramp asks the ramp's value at its middle, and gets a
// larger factor than the one before.
TEST(Run, ARampsFactorsRiseWindowByWindow)
{
	Finished r = run({"--run", "--json", "--every", "1", "--tolerance", "100", "100", "20..60@6s"});
	EXPECT_TRUE(exited_with(r.status, 0)) << seen(r);
	std::vector<std::string> asked;
	std::vector<long> factors;
	for (std::map<std::string, std::string> &f : windows_of(r.out)) {
		asked.push_back(f["asked"]);
		factors.push_back(std::stol(f["factor"]));
	}
	EXPECT_EQ(asked, (std::vector<std::string>{"23.33", "30.00", "36.67", "43.33", "50.00", "56.67"}));
	for (std::size_t i = 1; i < factors.size(); ++i)
		EXPECT_GT(factors[i], factors[i - 1]) << "window " << i;
	// Only the first is not counted, and a window that held no whole
	// cycle, as one may where the host steals (10% in one such run).
	std::vector<std::map<std::string, std::string>> windows = windows_of(r.out);
	ASSERT_FALSE(windows.empty()) << seen(r);
	EXPECT_EQ(windows[0]["counted"], "false");
	long counted = 0;
	for (std::size_t i = 1; i < windows.size(); ++i) {
		bool whole = windows[i]["cycles"] != "0";
		EXPECT_EQ(windows[i]["counted"], whole ? "true" : "false") << "window " << i;
		counted += whole;
	}
	EXPECT_EQ(fields_of(r.out.back())["windows"], std::to_string(counted)) << r.out.back();
	EXPECT_GE(counted, 3) << seen(r);
}

struct TraceCase {
	const char *label;
	std::string file;
	std::vector<std::string> options;
	std::vector<std::string> asked; // of each window
};

const TraceCase trace_cases[] = {
	// Five seconds of a trace with a header, from 10% to 40% and back.
	{"with_a_header", "", {"--every", "1"}, {"16.00", "28.00", "40.00", "28.00", "16.00"}},
	// A day in ten seconds, every 2 s: its 02:24, 07:12, 12:00, 16:48 and
	// 21:36, between its hourly points.
	{"the_sample_day", EXAMPLES_DIR "/day.csv", {"--every", "2", "--speed", "8640"},
	    {"15.54", "28.70", "57.70", "62.18", "36.10"}},
};

void PrintTo(const TraceCase &row, std::ostream *os) { print_label(row, os); }

class Trace : public testing::TestWithParam<TraceCase> {};

TEST_P(Trace, IsReplayedPointToPoint)
{
	const TraceCase &c = GetParam();
	std::string file = c.file;
	char made[] = "/tmp/loadpulse-trace-XXXXXX";
	if (file.empty()) {
		int fd = mkstemp(made);
		ASSERT_GE(fd, 0);
		const std::string text = "seconds,percent\n0,10\n2.5,40\n5,10\n";
		ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
		close(fd);
		file = made;
	}
	std::vector<std::string> args{"--run", "--json", "--tolerance", "100"};
	args.insert(args.end(), c.options.begin(), c.options.end());
	args.insert(args.end(), {"100", "@" + file});
	Finished r = run(args, 60000);
	if (c.file.empty())
		unlink(made);
	EXPECT_TRUE(exited_with(r.status, 0)) << seen(r);
	std::vector<std::string> asked;
	for (std::map<std::string, std::string> &f : windows_of(r.out))
		asked.push_back(f["asked"]);
	EXPECT_EQ(asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Traces, Trace, testing::ValuesIn(trace_cases), by_label);

struct WorkersCase {
	const char *label;
	const char *workers;
};

const WorkersCase workers_cases[] = {
	{"three", "3"},
	{"all", "all"},
};

void PrintTo(const WorkersCase &row, std::ostream *os) { print_label(row, os); }

class Workers : public testing::TestWithParam<WorkersCase> {};

TEST_P(Workers, OneOnEachCpuOfTheSetAndNoneLeftAfter)
{
	std::vector<int> cpus = allowed_cpus();
	if (cpus.size() < 3)
		GTEST_SKIP() << "needs three CPUs, and this process may use " << cpus.size();
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	cpus.resize(3);
	Child child(*taskset, on_cpus(cpus, {"--run", "--workers", GetParam().workers, "--for", "4", "--every", "1",
	    "--tolerance", "100", "--json", "100", "10"}));
	std::vector<Worker> workers = reported_workers(child, 3);
	ASSERT_EQ(workers.size(), 3U);
	std::set<std::string> reported;
	for (const Worker &worker : workers) {
		reported.insert(worker.cpu);
		std::istringstream status(file_text("/proc/" + std::to_string(worker.pid) + "/status"));
		std::string allowed;
		for (std::string line; std::getline(status, line);)
			if (line.rfind("Cpus_allowed_list:\t", 0) == 0)
				allowed = line.substr(19);
		EXPECT_EQ(allowed, worker.cpu) << "worker " << worker.pid;
	}
	std::set<std::string> expected;
	for (int cpu : cpus)
		expected.insert(std::to_string(cpu));
	EXPECT_EQ(reported, expected);
	// Three counted windows are too few to tell.
	std::optional<int> status = child.wait(20000);
	EXPECT_TRUE(exited_with(status, 4));
	for (const Worker &worker : workers) {
		bool gone = gone_within(worker.pid, 2000);
		if (!gone)
			kill(worker.pid, SIGKILL);
		EXPECT_TRUE(gone) << "worker " << worker.pid << " outlived the run";
	}
}

INSTANTIATE_TEST_SUITE_P(Count, Workers, testing::ValuesIn(workers_cases), by_label);

// Loads in all, on the first two CPUs this process may use: how many
// workers carry them, and each one's share.
struct TotalCase {
	const char *label;
	std::vector<std::string> load; // options and the load, after the interval
	std::size_t workers;
	const char *each;   // each worker's asked share
	const char *in_all; // the summary's asked_m
};

const TotalCase total_cases[] = {
	{"millicores_over_two_pinned", {"--workers", "2", "600m"}, 2, "30.00", "600"},
	// No one cycle of 20 ms holds 120%: the fewest that do are two.
	{"the_fewest_workers_that_carry_it", {"1200m"}, 2, "60.00", "1200"},
	{"a_share_of_cpus", {"--of", "500m", "80"}, 1, "40.00", "400"},
};

void PrintTo(const TotalCase &row, std::ostream *os) { print_label(row, os); }

class Totals : public testing::TestWithParam<TotalCase> {};

TEST_P(Totals, AreSpreadOverTheWorkersAndReportedInMillicores)
{
	const TotalCase &c = GetParam();
	std::vector<int> cpus = allowed_cpus();
	if (cpus.size() < 2)
		GTEST_SKIP() << "needs two CPUs, and this process may use " << cpus.size();
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	cpus.resize(2);
	std::vector<std::string> args{"--run", "--for", "3", "--every", "1", "--tolerance", "100", "--json", "--label",
	    "node=n-1", "--label", "team=say \"hi\"", "20"};
	args.insert(args.end() - 1, c.load.begin(), c.load.end() - 1);
	args.push_back(c.load.back());
	Finished r = run_to_end(*taskset, on_cpus(cpus, args), 40000);
	ASSERT_TRUE(exited_with(r.status, 4)) << seen(r);
	ASSERT_GE(r.out.size(), 2U) << seen(r);
	std::set<std::string> reported;
	for (const std::string &line : r.out) {
		// The labels given, in order, then the run id it made.
		EXPECT_TRUE(std::regex_search(line, std::regex(R"(,"node":"n-1","team":"say \\"hi\\"","run_id":"[^"]+"\}$)")))
		    << line;
		std::map<std::string, std::string> f = fields_of(line);
		if (f.count("summary") == 0) {
			EXPECT_EQ(f["asked"], c.each) << line;
			reported.insert(f["cpu"]);
		}
	}
	std::map<std::string, std::string> summary = fields_of(r.out.back());
	EXPECT_EQ(summary["workers"], std::to_string(c.workers)) << r.out.back();
	EXPECT_EQ(summary["asked_m"], c.in_all) << r.out.back();
	// Measured, it is near the ask on any machine that gives the CPUs; of
	// three seconds, the host's steal and the other processes' wait, which
	// the run reports, may take or add as much again (seen: 701m of 600m
	// asked, with 30% stolen).
	ASSERT_EQ(summary.count("busy_m"), 1U) << r.out.back();
	auto percent = [&](const char *name) { return summary[name] == "null" ? 0 : std::stod(summary[name]); };
	double taken = (percent("steal") + percent("waited")) / 100 * std::stod(c.in_all);
	EXPECT_NEAR(std::stod(summary["busy_m"]), std::stod(c.in_all), 100 + taken) << r.out.back();
	if (c.workers > 1) {
		EXPECT_EQ(reported, (std::set<std::string>{std::to_string(cpus[0]), std::to_string(cpus[1])}));
	}
}

INSTANTIATE_TEST_SUITE_P(InAll, Totals, testing::ValuesIn(total_cases), by_label);

TEST(Totals, TextReportsShowMillicoresAndTheSummaryTheLabels)
{
	Finished r = run({"--run", "--for", "2", "--every", "1", "--tolerance", "100", "--label", "node=n-1", "20",
	    "200m"});
	ASSERT_TRUE(exited_with(r.status, 4)) << seen(r);
	ASSERT_GE(r.out.size(), 2U) << seen(r);
	EXPECT_TRUE(std::regex_search(r.out.front(), std::regex("asked 20.0%  busy [0-9.]+%  workers 1  asked 200m"
	    "  busy [0-9]+m  worst"))) << r.out.front();
	EXPECT_TRUE(std::regex_search(r.out.back(),
	    std::regex("^summary: .*, asked 200m, busy [0-9]+m, .*, node=n-1, run_id=[^ ,]+$")))
	    << r.out.back();
}

// Another loadpulse on the worker's CPU, some 10% of it on this machine:
// the worker makes up the rest of 80% in all.
TEST(Total, MakesUpWhatTheOthersOnItsCpuLeave)
{
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	int cpu = allowed_cpus().back();
	Child other(*taskset, {"taskset", "-c", std::to_string(cpu), LOADPULSE_PATH, "100", "20000"});
	ASSERT_TRUE(other.out_line(5000).has_value());
	Finished r = run_to_end(*taskset, on_cpus({cpu}, {"--run", "--workers", "1", "--total", "--for", "4", "--every",
	    "2", "--tolerance", "100", "--json", "100", "80"}), 40000);
	EXPECT_TRUE(exited_with(r.status, 4)) << seen(r);
	ASSERT_GE(r.out.size(), 2U) << seen(r);
	for (const std::string &line : r.out) {
		std::map<std::string, std::string> f = fields_of(line);
		ASSERT_EQ(f.count("others"), 1U) << line;
		if (f["counted"] == "true") {
			EXPECT_GT(std::stod(f["others"]), 2) << line;
			EXPECT_EQ(f["asked"], "80.00") << line;
		}
	}
}

} // namespace
