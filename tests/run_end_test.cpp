// SPDX-License-Identifier: MIT
// How the calibrator's run mode ends, run by its path: by each signal with
// every worker gone, by a worker killed from outside or broken, by a load
// the CPU cannot give, or held through a neighbour; and with no /dev/null,
// before it starts.  Each process a test starts is ended by the test.
#include "cgroup.hpp"
#include "child.hpp"
#include "label.hpp"
#include "limits.hpp"
#include "runs.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class RunEnds : public testing::TestWithParam<int> {};

TEST_P(RunEnds, WithEveryWorkerAndTheSummary)
{
	int signo = GetParam();
	std::size_t count = std::min<std::size_t>(2, allowed_cpus().size());
	Child child(calibrator, {"loadpulse-calibrate", "--run", "--workers", std::to_string(count), "--every", "1",
	    "--tolerance", "100", "--json", "100", "10"});
	// A window reported first, so that the summary has a run to speak of.
	std::vector<Worker> workers = reported_workers(child, count);
	ASSERT_EQ(workers.size(), count);
	ASSERT_TRUE(child.signal(signo));
	std::optional<int> status = child.wait(5000);
	ASSERT_TRUE(status.has_value());
	EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signo) << *status;
	for (const Worker &worker : workers) {
		bool gone = gone_within(worker.pid, 5000);
		if (!gone)
			kill(worker.pid, SIGKILL);
		EXPECT_TRUE(gone) << "worker " << worker.pid << " outlived the calibrator";
	}
	if (signo == SIGKILL)
		return;
	std::string last;
	while (std::optional<std::string> line = child.out_line(1000))
		last = *line;
	EXPECT_EQ(fields_of(last)["summary"], "true") << last;
}

INSTANTIATE_TEST_SUITE_P(Signals, RunEnds, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
    [](const testing::TestParamInfo<int> &row) { return std::string(sigabbrev_np(row.param)); });

TEST(Run, AWorkerKilledFromOutsideEndsTheRun)
{
	Child child(calibrator, {"loadpulse-calibrate", "--run", "--every", "1", "--tolerance", "100", "--json", "100",
	    "10"});
	std::vector<Worker> workers = reported_workers(child, 1);
	ASSERT_EQ(workers.size(), 1U);
	kill(workers[0].pid, SIGKILL);
	std::optional<int> status = child.wait(5000);
	EXPECT_TRUE(exited_with(status, 1));
	std::string err;
	while (std::optional<std::string> line = child.err_line(500))
		err += *line + "\n";
	EXPECT_NE(err.find("worker 0"), std::string::npos) << err;
}

// A run on the CPU that a busy loop joins, delay_ms after the run's first
// window line, which its output keeps; as it finished.
Finished run_joined(int cpu, const std::vector<std::string> &args, int delay_ms, int timeout_ms)
{
	Child child(*taskset, on_cpus({cpu}, args));
	std::optional<std::string> first = child.out_line(15000);
	if (!first)
		return child.finish(0);
	sleep_ms(delay_ms);
	Child neighbour(*taskset, {"taskset", "-c", std::to_string(cpu), "sh", "-c", "while :; do :; done"});
	EXPECT_TRUE(neighbour.started());
	Finished f = child.finish(timeout_ms);
	f.out.insert(f.out.begin(), *first);
	return f;
}

// A busy loop on the worker's CPU leaves it half the CPU at most.  At 20 ms
// a cycle is some 100 ms, so that every window of a second counts whole
// cycles, however much more the machine slows it.  Five counted windows
// some 45 points short prove it, where nothing else takes the CPU: in runs
// whose windows the host took 12 to 43% of, they spread 5 points and could
// not, as in 5 of 10 runs of the tier under stolen.py --mean 6, so that
// such a run is tried again.
TEST(Run, ALoadTheCpuCannotGiveIsNotHeld)
{
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	int cpu = allowed_cpus().back();
	std::string taken;
	// The neighbour comes once the worker runs, so that the calibration is not its to see.
	Finished r = tried_untaken([&] {
		return run_joined(cpu, {"--run", "--workers", "1", "--for", "6", "--every", "1", "--json", "20", "80"}, 0,
		    20000);
	}, 5, 2, taken);
	if (!taken.empty())
		GTEST_SKIP() << taken;
	EXPECT_TRUE(exited_with(r.status, 3)) << seen(r);
	EXPECT_NE(r.err.find("cannot be held at 80%"), std::string::npos) << seen(r);
	EXPECT_NE(r.err.find("another process runs on CPU " + std::to_string(cpu)), std::string::npos) << seen(r);
}

// --until ends the run on its verdict, well before --for, and says so in
// its summary: a quiet load held at a tolerance wide enough that the
// taker's bursts of the slow tier do not keep it unproven (a spread of 1.7
// proves 5 points in some eight windows); a load the CPU cannot give
// beside a busy loop, not held.
struct UntilCase {
	const char *label;
	std::vector<std::string> args;
	bool beside_a_loop;
	int status;
};

const UntilCase until_cases[] = {
	{"held", {"--until", "held", "--for", "120", "--tolerance", "5", "100", "30"}, false, 0},
	{"decided_held", {"--until", "decided", "--for", "120", "--tolerance", "5", "100", "30"}, false, 0},
	{"not_held_beside_a_loop", {"--until", "held", "--for", "60", "--every", "1", "20", "80"}, true, 3},
};

void PrintTo(const UntilCase &row, std::ostream *os) { print_label(row, os); }

class Until : public testing::TestWithParam<UntilCase> {};

TEST_P(Until, EndsTheRunOnItsVerdict)
{
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	const UntilCase &c = GetParam();
	int cpu = allowed_cpus().back();
	std::vector<std::string> args{"--run", "--workers", "1", "--json"};
	args.insert(args.end(), c.args.begin(), c.args.end());
	std::string taken;
	Finished r = c.beside_a_loop ? tried_untaken([&] { return run_joined(cpu, args, 0, 90000); }, 5, 2, taken)
	                             : run_to_end(*taskset, on_cpus({cpu}, args), 150000);
	if (!taken.empty())
		GTEST_SKIP() << taken;
	EXPECT_TRUE(exited_with(r.status, c.status)) << seen(r);
	ASSERT_FALSE(r.out.empty()) << seen(r);
	std::map<std::string, std::string> summary = fields_of(r.out.back());
	ASSERT_EQ(summary.count("decided_at"), 1U) << seen(r);
	EXPECT_LT(std::stod(summary["decided_at"]), std::stod(c.args[3])) << seen(r);
	EXPECT_EQ(summary["t"], summary["decided_at"]) << seen(r);
	EXPECT_NE(r.err.find("which ends the run"), std::string::npos) << seen(r);
}

INSTANTIATE_TEST_SUITE_P(Run, Until, testing::ValuesIn(until_cases), by_label);

// At a tolerance of 0 no stray is looked for, so that a load far below its
// ask is found not held by its windows' interval alone, some eight counted
// windows in: from then on the metrics' held gauge reads 0, and no read of
// a run that exits 3 says it held to the end.
TEST(Run, TheHeldGaugeReadsNotHeldOnceTheWindowsFindIt)
{
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	int cpu = allowed_cpus().back();
	std::string path = testing::TempDir() + "held-" + std::to_string(getpid()) + ".prom";
	std::remove(path.c_str());
	Child child(*taskset, on_cpus({cpu}, {"--run", "--workers", "1", "--for", "16", "--every", "1", "--tolerance",
	    "0", "--metrics-file", path, "20", "80"}));
	std::optional<std::string> first = child.out_line(15000);
	ASSERT_TRUE(first.has_value()) << seen(child.finish(0));
	Child neighbour(*taskset, {"taskset", "-c", std::to_string(cpu), "sh", "-c", "while :; do :; done"});
	ASSERT_TRUE(neighbour.started());
	// The gauge at each window, as the file was when its line came.
	std::vector<std::string> held;
	while (std::optional<std::string> line = child.out_line(15000)) {
		std::smatch value;
		std::string text = file_text(path);
		if (std::regex_search(text, value, std::regex("\nloadpulse_held\\{[^}]*\\} ([0-9]+)\n")))
			held.push_back(value[1]);
	}
	Finished r = child.finish(20000);
	std::remove(path.c_str());
	EXPECT_TRUE(exited_with(r.status, 3)) << seen(r);
	ASSERT_FALSE(held.empty()) << seen(r);
	EXPECT_EQ(held.back(), "0") << seen(r);
	EXPECT_EQ(held.front(), "1") << seen(r);
}

// A busy loop joins the worker's CPU a quarter into a window: that window
// falls short, and the next holds, corrected from the cycles after the
// change rather than from the window's mean, which the change mixes.  The
// first line comes at most a cycle after the window's edge and the look
// halfway at most a cycle after its middle, so a loop half a second after
// the line comes before the look, and the second half is all after it; a
// second after, it came about as the look did, and the correction fell
// short by chance.  At 40% the loop takes some 11 points, well past the 6.4
// that a change over half a window must show early in a run.  The fit is
// near where no factor holds the share, and the correction after the
// window short stopped some 1.5 points below the ask in 4 of 8 runs, which
// the mean's rule then mends: 24 seconds, so that the window short is one
// of eleven in the verdict and the mended windows outnumber the rest.  At
// 16 seconds 2 of 16 runs side by side could not tell that they held (7
// windows, -1.8 points, 90% interval to -3.2); at 24 none of 24.  A wide
// tolerance, for a machine that other work keeps busy.  The host's
// steal stretches the work's wall time as the loop does: 5% of a window
// takes some 2 points of a 40% share, inside the tolerance, but this test
// failed in runs whose windows it took 5 to 47% of, so that such a run is
// tried again; and so is one where others' bursts take the CPU besides:
// the worker then needs 80% of what the loop leaves it, so that a burst's
// 5% moves the factor it needs by a fifth, and under stolen.py --mean 6
// only 2 of 8 runs could tell that they held; one that could not had its
// worker wait at most 4.6 points longer than it ran.  Without others it
// waited at most a point longer (0.9 in three quiet runs, 1.0 beside the
// 80% test's loop): two are the most a try may have.
TEST(Run, ANeighbourMidWindowIsCorrectedAndTheLoadHeld)
{
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	int cpu = allowed_cpus().back();
	std::string taken;
	Finished r = tried_untaken([&] {
		return run_joined(cpu, {"--run", "--workers", "1", "--for", "24", "--every", "2", "--tolerance", "3",
		    "--json", "100", "40"}, 500, 40000);
	}, 5, 2, taken);
	if (!taken.empty())
		GTEST_SKIP() << taken;
	EXPECT_TRUE(exited_with(r.status, 0)) << seen(r);
	std::vector<double> busy;
	for (std::map<std::string, std::string> &f : windows_of(r.out))
		busy.push_back(std::stod(f["busy"]));
	ASSERT_GE(busy.size(), 3U) << seen(r);
	ASSERT_LT(busy[1], 37) << "the neighbour took nothing\n" << seen(r);
	EXPECT_NEAR(busy[2], 40, 3) << seen(r);
	EXPECT_TRUE(std::regex_search(r.err, std::regex("work factor [0-9]+ becomes [0-9]+"))) << seen(r);
	EXPECT_EQ(r.err.find("cannot be held"), std::string::npos) << seen(r);
}

// The run in a cgroup of the unified tree of the test's own: a busy loop
// from outside it that joins the worker's CPU after the first window makes
// the worker wait, which its cgroup's pressure counts, some 30 points more
// than in the first window (under 5% there on a quiet CPU, 9.4% under
// stolen.py --mean 6); and the windows' pressure, the cgroup's and the
// machine's, is what the kernel's files say over them, read by the test
// around them.
TEST(Run, PressureIsTheKernelsAndALoopRaisesIt)
{
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	std::string tree = access("/sys/fs/cgroup/unified/cgroup.procs", F_OK) == 0 ? "/sys/fs/cgroup/unified"
	    : access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0                ? "/sys/fs/cgroup"
	                                                                           : "";
	std::string dir = tree + "/loadpulse-test-" + std::to_string(getpid()) + "-pressure";
	if (tree.empty() || access("/proc/pressure/cpu", R_OK) != 0 || mkdir(dir.c_str(), 0755) != 0)
		GTEST_SKIP() << "needs pressure files and a unified cgroup tree to make a cgroup in, as root";
	int cpu = allowed_cpus().back();
	std::string files[] = {dir + "/cpu.pressure", "/proc/pressure/cpu"};
	Child child(*taskset, {"taskset", "-c", std::to_string(cpu), "sh", "-c", "echo $$ > " + dir +
	    "/cgroup.procs && exec " + calibrator + " --run --workers 1 --for 8 --every 1 --json 100 30"});
	std::optional<std::string> first = child.out_line(15000);
	long long from_ms = now_ms();
	double from[] = {some_s(files[0]), some_s(files[1])};
	Finished r;
	if (first) {
		Child neighbour(*taskset, {"taskset", "-c", std::to_string(cpu), "sh", "-c", "while :; do :; done"});
		EXPECT_TRUE(neighbour.started());
		r = child.finish(20000);
	} else {
		r = child.finish(0);
	}
	double wall_s = static_cast<double>(now_ms() - from_ms) * 1e-3;
	double to[] = {some_s(files[0]), some_s(files[1])};
	for (int tries = 0; rmdir(dir.c_str()) != 0 && errno == EBUSY && tries < 50; ++tries)
		sleep_ms(100);
	ASSERT_TRUE(first.has_value()) << seen(r);
	EXPECT_TRUE(r.status.has_value()) << seen(r);
	std::map<std::string, std::string> before = fields_of(*first);
	ASSERT_NE(before["pressure"], "null") << *first;
	double alone = std::stod(before["pressure"]);
	const char *names[] = {"pressure", "node_pressure"};
	for (int k = 0; k < 2; ++k) {
		double sum = 0;
		long n = 0;
		for (std::map<std::string, std::string> &f : windows_of(r.out))
			if (f[names[k]] != "null") {
				sum += std::stod(f[names[k]]);
				n++;
			}
		ASSERT_GT(n, 3) << seen(r);
		double kernel = 100 * (to[k] - from[k]) / wall_s;
		// The windows' span and the test's differ by a window's ends: they
		// were 0.5 to 1.8 points apart in three runs beside the tier's.
		EXPECT_NEAR(sum / static_cast<double>(n), kernel, 8) << names[k] << "\n" << seen(r);
		// The worker at 30% waits about as long as it runs: some 30 points.
		if (k == 0) {
			EXPECT_GT(sum / static_cast<double>(n), alone + 15) << seen(r);
		}
	}
}

// A worker restarted for a neighbour at the end of the last window it is
// corrected in, 8 s into a 10-s run, the neighbour gone at once: its new
// cycles are far shorter than its costs, fitted with the neighbour there,
// predict, which once sent the last window's end several seconds past the
// run's.  The run ends within two seconds of --for, plus a cycle (under
// 0.6 s at 35% with 100 ms asleep: its factor some doubled), every try.
// At 35%, not 40%: with others' bursts besides the loop (stolen.py --mean
// 6) the factor 40% needed had cycles longer than a window, and the law
// said the load could not be held rather than restart it.  The restart is
// the premise, and a burst of others' may hide the neighbour (no restart
// came in 2 of 10 runs of the tier under the taker with the host's steal
// on top): such a try is tried again, as the neighbour tests' are; one
// with no restart where nothing else took the CPU fails.
TEST(Run, EndsOnTimeWithAWorkerRestartedAtTheEnd)
{
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	int cpu = allowed_cpus().back();
	std::string taken;
	for (int tries = 0; tries < 3; ++tries) {
		Child child(*taskset, on_cpus({cpu}, {"--run", "--workers", "1", "--for", "10", "--every", "2",
		    "--tolerance", "3", "--json", "100", "35"}));
		std::optional<std::string> started;
		while ((started = child.err_line(15000)) && started->find(" worker: ") == std::string::npos) {
		}
		ASSERT_TRUE(started.has_value()) << seen(child.finish(0));
		auto start = std::chrono::steady_clock::now();
		std::vector<std::string> first;
		for (int k = 0; k < 3; ++k) {
			std::optional<std::string> line = child.out_line(15000);
			ASSERT_TRUE(line.has_value()) << seen(child.finish(0));
			first.push_back(*line);
		}
		{
			Child neighbour(*taskset, {"taskset", "-c", std::to_string(cpu), "sh", "-c", "while :; do :; done"});
			ASSERT_TRUE(neighbour.started());
			sleep_ms(2300);
		}
		Finished r = child.finish(30000);
		double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		r.out.insert(r.out.begin(), first.begin(), first.end());
		EXPECT_TRUE(r.status.has_value()) << seen(r);
		EXPECT_LT(took, 10 + 2 + 0.6) << seen(r);
		if (std::regex_search(r.err, std::regex("work factor [0-9]+ becomes [0-9]+")))
			return;
		Taken t = most_taken(r.out);
		ASSERT_TRUE(t.steal > 5 || t.wait > 2) << "no restart, and nothing but the neighbour took the CPU\n"
						       << seen(r);
		taken += said(t);
	}
	GTEST_SKIP() << taken << "no try had a CPU to the worker and its neighbour";
}

// Where the workers' report lines would go to /dev/null and it cannot be
// opened, the run does not start, rather than let them into its own
// reports.  A read-only file mounted over it, in a mount namespace of the
// test's own (root).
TEST(Run, NoDevNullNoRun)
{
	std::optional<std::string> unshare = on_path("unshare");
	if (!unshare || geteuid() != 0)
		GTEST_SKIP() << "needs unshare, as root";
	char file[] = "/tmp/loadpulse-no-null-XXXXXX";
	int fd = mkstemp(file);
	ASSERT_GE(fd, 0);
	close(fd);
	Finished r = run_to_end(*unshare, {"unshare", "--mount", "sh", "-c", std::string("mount --bind ") + file +
	    " /dev/null && mount -o remount,bind,ro /dev/null && exec " + calibrator + " --run --for 5 --json 20 10"},
	    20000);
	unlink(file);
	if (r.err.find("mount") != std::string::npos && r.err.find("loadpulse-calibrate") == std::string::npos)
		GTEST_SKIP() << "cannot mount here: " << r.err;
	EXPECT_TRUE(exited_with(r.status, 1)) << seen(r);
	EXPECT_NE(r.err.find("cannot open /dev/null"), std::string::npos) << seen(r);
	for (const std::string &line : r.out)
		EXPECT_EQ(line.find("loadpulse -"), std::string::npos) << line;
}

// A worker that cannot run is named, with what became of it.
struct BrokenCase {
	const char *label;
	const char *script; // what stands in for loadpulse
	const char *says;
};

const BrokenCase broken_cases[] = {
	{"exits_at_once", "exit 5", "worker 0 (CPU -1) exited with status 5"},
	{"never_sleeps", "kill -STOP $$", "loadpulse did not start within 10 s"},
};

void PrintTo(const BrokenCase &row, std::ostream *os) { print_label(row, os); }

class BrokenWorker : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenWorker, EndsTheRunSayingWhichAndWhy)
{
	const BrokenCase &c = GetParam();
	// The calibrator runs the loadpulse beside it.
	char dir[] = "/tmp/loadpulse-broken-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string copy = std::string(dir) + "/loadpulse-calibrate";
	std::string fake = std::string(dir) + "/loadpulse";
	ASSERT_EQ(std::system(("cp " + calibrator + " " + copy).c_str()), 0);
	FILE *f = std::fopen(fake.c_str(), "w");
	ASSERT_NE(f, nullptr);
	std::fprintf(f, "#!/bin/sh\n%s\n", c.script);
	std::fclose(f);
	chmod(fake.c_str(), 0755);
	Finished r = run_to_end(copy, {copy, "--run", "--for", "20", "--every", "1", "20", "10"}, 30000);
	unlink(fake.c_str());
	unlink(copy.c_str());
	rmdir(dir);
	EXPECT_TRUE(exited_with(r.status, 1)) << seen(r);
	EXPECT_NE(r.err.find("worker 0 (CPU -1)"), std::string::npos) << seen(r);
	EXPECT_NE(r.err.find(c.says), std::string::npos) << seen(r);
	EXPECT_EQ(r.err.find("status 0"), std::string::npos) << seen(r);
}

INSTANTIATE_TEST_SUITE_P(Scripts, BrokenWorker, testing::ValuesIn(broken_cases), by_label);

} // namespace
