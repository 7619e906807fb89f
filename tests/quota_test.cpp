// SPDX-License-Identifier: MIT
// The built program in a cgroup of its own with a CPU quota: the README's
// quota recipe, checked.  Needs the right to make cgroups (root, as in CI);
// skipped with a message elsewhere.
#include "cgroup.hpp"
#include "child.hpp"
#include "label.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string program = LOADPULSE_PATH;
const std::string calibrator = CALIBRATE_PATH;

bool write_text(const std::string &path, const std::string &text)
{
	FILE *f = std::fopen(path.c_str(), "w");
	if (f == nullptr)
		return false;
	bool written = std::fputs(text.c_str(), f) >= 0;
	return std::fclose(f) == 0 && written;
}

// A cgroup made for one test and removed after it, once it is empty.
struct Cgroup {
	std::string dir;     // empty where it could not be made
	std::string why_not; // why not, to skip the test on
	bool v2 = false;
	std::string accounting; // v1's cpuacct cgroup beside it, where one was made
	std::string usage;      // the file that counts its CPU time

	explicit Cgroup(const std::string &name)
	{
		std::string root = cpu_cgroup_root(v2);
		if (root.empty()) {
			why_not = "no CPU controller under /sys/fs/cgroup";
			return;
		}
		std::string path = root + "/loadpulse-test-" + std::to_string(getpid()) + "-" + name;
		if (mkdir(path.c_str(), 0755) != 0) {
			why_not = "cannot make a cgroup in " + root + ": " + std::strerror(errno);
			return;
		}
		dir = path;
		// v1 may count CPU time in a tree of its own, where the process
		// must be too for its time to be read.
		usage = v2 ? dir + "/cpu.stat" : dir + "/cpuacct.usage";
		std::string account = "/sys/fs/cgroup/cpuacct" + path.substr(root.size());
		if (!v2 && access(usage.c_str(), R_OK) != 0 && mkdir(account.c_str(), 0755) == 0) {
			accounting = account;
			usage = account + "/cpuacct.usage";
		}
	}
	~Cgroup()
	{
		for (const std::string &d : {dir, accounting})
			if (!d.empty())
				remove_when_empty(d);
	}

	// A process that has just ended may keep its cgroup busy for a moment:
	// one removed at once was once left behind.
	static void remove_when_empty(const std::string &d)
	{
		for (int tries = 0; rmdir(d.c_str()) != 0 && errno == EBUSY && tries < 50; ++tries)
			sleep_ms(100);
	}

	// The shell words that move the shell into the cgroup.
	std::string enter() const
	{
		std::string words = "echo $$ > " + dir + "/cgroup.procs";
		return accounting.empty() ? words : words + " && echo $$ > " + accounting + "/cgroup.procs";
	}

	// Its processes' CPU time over wall time across ms milliseconds, in
	// CPUs, those that ended in it included.
	double cpu_over(int ms) const
	{
		auto used_s = [&] {
			std::string text = file_text(usage);
			std::string::size_type at = text.find("usage_usec ");
			return at != std::string::npos ? std::atof(text.c_str() + at + 11) * 1e-6 : std::atof(text.c_str()) * 1e-9;
		};
		long long start = now_ms();
		double before = used_s();
		sleep_ms(ms);
		return (used_s() - before) / (static_cast<double>(now_ms() - start) * 1e-3);
	}
	Cgroup(const Cgroup &) = delete;
	Cgroup &operator=(const Cgroup &) = delete;

	// A quota of share of one CPU in periods of 100 ms; none where share is
	// negative.
	bool set_quota(double share) const
	{
		if (share < 0)
			return v2 ? write_text(dir + "/cpu.max", "max 100000") : write_text(dir + "/cpu.cfs_quota_us", "-1");
		constexpr long period_us = 100000;
		std::string quota_us = std::to_string(static_cast<long>(share * period_us));
		return v2 ? write_text(dir + "/cpu.max", quota_us + " " + std::to_string(period_us))
			  : write_text(dir + "/cpu.cfs_period_us", std::to_string(period_us)) &&
			write_text(dir + "/cpu.cfs_quota_us", quota_us);
	}
};

struct QuotaCase {
	const char *label;
	double quota; // of one CPU
};

const QuotaCase quota_cases[] = {
	{"a_fifth", 0.2},
	{"a_half", 0.5},
};

void PrintTo(const QuotaCase &row, std::ostream *os) { print_label(row, os); }

class Quota : public testing::TestWithParam<QuotaCase> {};

TEST_P(Quota, HoldsABusyPatternToItsShare)
{
	const QuotaCase &c = GetParam();
	Cgroup cgroup(c.label);
	if (cgroup.dir.empty())
		GTEST_SKIP() << cgroup.why_not;
	ASSERT_TRUE(cgroup.set_quota(c.quota)) << "cannot set the quota in " << cgroup.dir;

	// Busy all the time but for a 1 ms sleep a cycle: all the quota allows.
	Child child(program, {program, "1", "1000000"});
	ASSERT_TRUE(write_text(cgroup.dir + "/cgroup.procs", std::to_string(child.pid())));
	ASSERT_TRUE(child.out_line(5000).has_value());
	EXPECT_NEAR(cpu_share(child.pid(), 2000), c.quota, 0.03);
	EXPECT_GT(throttled_periods(cgroup.dir), 0);
}

INSTANTIATE_TEST_SUITE_P(Cgroups, Quota, testing::ValuesIn(quota_cases), by_label);

struct CalibratorCase {
	const char *label;
	std::vector<std::string> args;
	int status;
	const char *says;             // on standard error
	const char *prints = nullptr; // on standard output, where it matters
};

// Under a quota of a fifth of a CPU, in periods of 100 ms.
const CalibratorCase calibrator_cases[] = {
	{"share_over_the_quota", {"100", "50"}, 1, "cannot be had: this cgroup's CPU quota allows 20% of a CPU"},
	{"workers_over_the_quota", {"--run", "--workers", "2", "100", "15"}, 1,
	    "2 workers at 15% busy need 30% of a CPU, but this cgroup's CPU quota allows 20% of a CPU"},
	// 10% of a cycle that sleeps a second is some 111 ms of work, in periods
	// that may run 20 ms.  Not 15%, three quarters of the quota: where
	// others' bursts took the CPU besides (stolen.py --mean 6), the work
	// took 6 times its CPU time, not the quota's 5, and 14.6% at most fit.
	{"burst_longer_than_the_run_time", {"1000", "10"}, 0, "than the 20.0 ms this cgroup may run in each 100.0 ms"
	    " quota period: throttling will cut it"},
	{"within_the_quota", {"100", "10"}, 0, "this cgroup's CPU quota allows 20% of a CPU: 20.0 ms of every 100.0 ms"},
	// A load in all: 80% of the quota's 200m is one worker at 16%, whose
	// 9.5 ms of work in a cycle of 50 ms fits the 20 ms of a period.
	{"share_of_the_quota", {"--run", "--of", "quota", "--for", "2", "--every", "1", "--tolerance", "100", "--json",
	    "50", "80"}, 4, "1 worker:", "\"asked_m\":160,"},
	{"total_over_the_quota", {"--run", "100", "300m"}, 1, "300m in all cannot be had: this cgroup's CPU quota"
	    " allows 200m"},
	// The table reads it as every mode does.
	{"table", {}, 0, "this cgroup's CPU quota allows 20% of a CPU: 20.0 ms of every 100.0 ms"},
};

void PrintTo(const CalibratorCase &row, std::ostream *os) { print_label(row, os); }

class CalibratorQuota : public testing::TestWithParam<CalibratorCase> {};

TEST_P(CalibratorQuota, IsNamedAsTheCause)
{
	const CalibratorCase &c = GetParam();
	Cgroup cgroup(c.label);
	if (cgroup.dir.empty())
		GTEST_SKIP() << cgroup.why_not;
	ASSERT_TRUE(cgroup.set_quota(0.2)) << "cannot set the quota in " << cgroup.dir;
	// In the cgroup before it reads its quota.
	std::string command = "echo $$ > " + cgroup.dir + "/cgroup.procs && exec " + calibrator;
	for (const std::string &arg : c.args)
		command += " " + arg;
	Finished r = run_to_end("/bin/sh", {"sh", "-c", command}, 20000);
	EXPECT_TRUE(exited_with(r.status, c.status)) << seen(r);
	EXPECT_NE(r.err.find(c.says), std::string::npos) << seen(r);
	if (c.prints != nullptr) {
		ASSERT_FALSE(r.out.empty()) << seen(r);
		EXPECT_NE(r.out.back().find(c.prints), std::string::npos) << seen(r);
	}
}

INSTANTIATE_TEST_SUITE_P(Cgroups, CalibratorQuota, testing::ValuesIn(calibrator_cases), by_label);

// The quota changed under a run, from one CPU, once three windows have
// come: the change said and reported as a line of its own, a load of the
// quota laid again at its new ask, and the cgroup's CPU time, measured from
// outside, at that ask a window and a half after.  A tolerance of 6: with
// others' bursts on the CPU (stolen.py --mean 6), 12 windows at 500m
// spread 4.2 points, whose interval proved 4.3.
struct ChangeCase {
	const char *label;
	std::vector<std::string> args;
	double to;           // the new quota, of one CPU; negative: none
	int status;
	const char *says;    // on standard error
	const char *line;    // the change's own line
	double before = NAN; // the cgroup's CPUs before the change and after, where it matters
	double after = NAN;
};

const ChangeCase change_cases[] = {
	{"a_load_of_the_quota_lowered", {"--of", "quota", "--tolerance", "6", "100", "50"}, 0.4, 0,
	    "the CPU limit went from 1000m to 400m: the load, 50% of it, asks 200m",
	    "\"limit\":true,\"from_m\":1000,\"to_m\":400,\"asked_m\":200", 0.5, 0.2},
	{"a_load_of_the_quota_raised", {"--of", "quota", "--tolerance", "6", "100", "20"}, 2, 0,
	    "the CPU limit went from 1000m to 2000m: the load, 20% of it, asks 400m",
	    "\"limit\":true,\"from_m\":1000,\"to_m\":2000,\"asked_m\":400", 0.2, 0.4},
	{"a_fixed_load_over_the_new_quota", {"100", "300m"}, 0.2, 3,
	    "the CPU limit went from 1000m to 200m, less than the 300m asked: the load cannot be held",
	    "\"limit\":true,\"from_m\":1000,\"to_m\":200,\"asked_m\":300"},
	{"the_quota_removed", {"--of", "quota", "--tolerance", "6", "100", "50"}, -1, 0,
	    "the CPU limit of 1000m was removed: the load keeps its last ask, 500m",
	    "\"limit\":true,\"from_m\":1000,\"to_m\":null,\"asked_m\":500", 0.5, 0.5},
};

void PrintTo(const ChangeCase &row, std::ostream *os) { print_label(row, os); }

class QuotaChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(QuotaChange, IsFollowedAndReported)
{
	const ChangeCase &c = GetParam();
	Cgroup cgroup(c.label);
	if (cgroup.dir.empty())
		GTEST_SKIP() << cgroup.why_not;
	ASSERT_TRUE(cgroup.set_quota(1)) << "cannot set the quota in " << cgroup.dir;
	std::string command = cgroup.enter() + " && exec " + calibrator + " --run --every 1 --for 14 --json";
	for (const std::string &arg : c.args)
		command += " " + arg;
	Child child("/bin/sh", {"sh", "-c", command});
	for (int k = 0; k < 3; ++k)
		ASSERT_TRUE(child.out_line(15000).has_value()) << seen(child.finish(0));
	double before = std::isnan(c.before) ? NAN : cgroup.cpu_over(2000);
	ASSERT_TRUE(cgroup.set_quota(c.to)) << "cannot change the quota in " << cgroup.dir;
	sleep_ms(1500);
	double after = std::isnan(c.after) ? NAN : cgroup.cpu_over(3000);
	Finished r = child.finish(30000);
	// A held load proves it where the host leaves the CPU alone: under 8
	// to 10% steal, 12 windows of a second could not (+3.0 and +5.6 points
	// off, as the steal came and went), and say so.
	double stolen = 0;
	for (const std::string &line : r.out) {
		std::smatch steal;
		if (std::regex_search(line, steal, std::regex("\"steal\":([0-9.]+)")))
			stolen = std::max(stolen, std::stod(steal[1]));
	}
	if (c.status == 0 && stolen > 5)
		EXPECT_TRUE(exited_with(r.status, 0) || exited_with(r.status, 4)) << seen(r);
	else
		EXPECT_TRUE(exited_with(r.status, c.status)) << seen(r);
	EXPECT_NE(r.err.find(c.says), std::string::npos) << seen(r);
	bool reported = false;
	for (const std::string &line : r.out)
		reported = reported || line.find(c.line) != std::string::npos;
	EXPECT_TRUE(reported) << seen(r);
	// A fifth of the ask each way: what a quota's throttling and a busy
	// machine do to a few seconds of it.
	if (!std::isnan(c.before)) {
		EXPECT_NEAR(before, c.before, c.before / 5) << seen(r);
		EXPECT_NEAR(after, c.after, c.after / 5) << seen(r);
	}
}

INSTANTIATE_TEST_SUITE_P(Cgroups, QuotaChange, testing::ValuesIn(change_cases), by_label);

} // namespace
