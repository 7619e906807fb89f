// SPDX-License-Identifier: MIT
// The built program in a cgroup of its own with a CPU quota: the README's
// quota recipe, checked.  Needs the right to make cgroups (root, as in CI);
// skipped with a message elsewhere.
#include "cgroup.hpp"
#include "child.hpp"
#include "label.hpp"
#include "limits.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const std::string program = LOADPULSE_PATH;
const std::string calibrator = CALIBRATE_PATH;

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
	// CPUs, those that ended in it included; and what others had of the
	// CPUs they may use, the host's steal among it.
	Used cpu_over(int ms) const
	{
		return used_over([this] { return usage_s(usage); }, allowed_cpus(), ms);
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
	// Others on its CPUs, the host's steal among them, leave it less than
	// the quota: 46.5% under a half, in a run of the tier where the host
	// stole 4 to 7% and stolen.py --mean 6 took its bursts too.
	Used used = used_over([&child] { return process_cpu_s(child.pid()); }, allowed_cpus(), 2000);
	EXPECT_LE(used.cpus, c.quota + 0.03);
	EXPECT_GE(used.cpus, c.quota - 0.03 - used.others) << used.others << " of a CPU to others";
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
	Used before = std::isnan(c.before) ? Used{} : cgroup.cpu_over(2000);
	ASSERT_TRUE(cgroup.set_quota(c.to)) << "cannot change the quota in " << cgroup.dir;
	sleep_ms(1500);
	Used after = std::isnan(c.after) ? Used{} : cgroup.cpu_over(3000);
	Finished r = child.finish(30000);
	// A held load proves it where nothing else takes the CPU: under 8 to
	// 10% steal, 12 windows of a second could not (+3.0 and +5.6 points
	// off, as the steal came and went), and under others' bursts
	// (stolen.py --mean 6) the first span's three windows were 7.5 points
	// over, after a correction fitted to a burst; so it may say so.
	bool taken = others_took(r.out);
	if (c.status == 0 && taken)
		EXPECT_TRUE(exited_with(r.status, 0) || exited_with(r.status, 4)) << seen(r);
	else
		EXPECT_TRUE(exited_with(r.status, c.status)) << seen(r);
	EXPECT_NE(r.err.find(c.says), std::string::npos) << seen(r);
	bool reported = false;
	for (const std::string &line : r.out)
		reported = reported || line.find(c.line) != std::string::npos;
	EXPECT_TRUE(reported) << seen(r);
	// A fifth of the ask each way, what a quota's throttling and a busy
	// machine do to a few seconds of it, and what others had of its CPUs
	// besides.  Where they took it, half: less while they take it, as 279m
	// for 500m where the host stole 4 to 7% and stolen.py --mean 6 took its
	// bursts too; more once a factor raised for them outlasts them, as 244m
	// for 200m under the bursts alone.
	if (!std::isnan(c.before)) {
		for (auto [over, share] : {std::pair{before, c.before}, std::pair{after, c.after}})
			EXPECT_NEAR(over.cpus, share, (taken ? share / 2 : share / 5) + over.others)
			    << over.others << " of a CPU to others\n" << seen(r);
	}
}

INSTANTIATE_TEST_SUITE_P(Cgroups, QuotaChange, testing::ValuesIn(change_cases), by_label);

// A quota that throttles counts as the cgroup's pressure: its tasks are
// ready to run but may not.  A run at 10% on the first of the test's CPUs,
// in a cgroup of half a CPU, and from its second window a busy loop in the
// same cgroup on the second CPU, which spends the quota: the worker is
// throttled with it, and its windows' pressure, the cgroup's cpu.pressure
// (in the unified tree, where the quota is v1's), rises far past the
// first window's and is what the kernel's file says over them.  By hand,
// a busy loop alone under a fifth of a CPU had 80% of its time counted.
TEST(Throttled, RaisesTheCgroupsPressure)
{
	std::vector<int> cpus = allowed_cpus();
	if (cpus.size() < 2)
		GTEST_SKIP() << "needs two CPUs";
	Cgroup cgroup("throttled");
	if (cgroup.dir.empty())
		GTEST_SKIP() << cgroup.why_not;
	ASSERT_TRUE(cgroup.set_quota(0.5));
	std::string unified = cgroup.v2 ? cgroup.dir : "/sys/fs/cgroup/unified" + cgroup.dir.substr(cgroup.dir.rfind('/'));
	if (!cgroup.v2 && mkdir(unified.c_str(), 0755) != 0)
		GTEST_SKIP() << "needs a unified cgroup tree to make a cgroup in: " << std::strerror(errno);
	std::string file = unified + "/cpu.pressure";
	std::string enter = cgroup.enter() + (cgroup.v2 ? "" : " && echo $$ > " + unified + "/cgroup.procs");
	Child child("/bin/sh", {"sh", "-c", enter + " && exec taskset -c " + std::to_string(cpus[0]) + " " +
	    calibrator + " --run --workers 1 --for 6 --every 1 --tolerance 100 --json 100 10"});
	std::optional<std::string> first = child.out_line(15000);
	long long from_ms = now_ms();
	double from = some_s(file);
	Finished r;
	if (first) {
		Child loop("/bin/sh", {"sh", "-c", enter + " && exec taskset -c " + std::to_string(cpus[1]) + " " + program +
		    " 1 1000000"});
		r = child.finish(20000);
	} else {
		r = child.finish(0);
	}
	double wall_s = static_cast<double>(now_ms() - from_ms) * 1e-3;
	double to = some_s(file);
	if (!cgroup.v2)
		Cgroup::remove_when_empty(unified);
	ASSERT_TRUE(first.has_value()) << seen(r);
	ASSERT_GE(from, 0) << "no " << file;
	std::smatch alone;
	ASSERT_TRUE(std::regex_search(*first, alone, std::regex("\"pressure\":([0-9.]+)"))) << *first;
	double sum = 0;
	int n = 0;
	for (const std::string &line : r.out)
		if (std::smatch value; std::regex_search(line, value, std::regex("\"worker\":0,.*\"pressure\":([0-9.]+)"))) {
			sum += std::stod(value[1]);
			n++;
		}
	ASSERT_GT(n, 3) << seen(r);
	// The windows' span and the test's differ by a window's ends.
	EXPECT_NEAR(sum / n, 100 * (to - from) / wall_s, 8) << seen(r);
	EXPECT_GT(sum / n, std::stod(alone[1]) + 20) << seen(r);
}

// A cpuset cgroup made for one test, on cgroup v1 or v2, and removed after
// it once it is empty.
struct Cpuset {
	std::string dir;
	std::string why_not;

	explicit Cpuset(const std::string &name, const std::vector<int> &cpus)
	{
		bool v2 = file_text("/sys/fs/cgroup/cgroup.controllers").find("cpuset") != std::string::npos;
		std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpuset";
		if (!v2 && access((root + "/cpuset.cpus").c_str(), F_OK) != 0) {
			why_not = "no cpuset controller under /sys/fs/cgroup";
			return;
		}
		if (v2)
			write_text(root + "/cgroup.subtree_control", "+cpuset");
		std::string path = root + "/loadpulse-test-" + std::to_string(getpid()) + "-" + name;
		if (mkdir(path.c_str(), 0755) != 0) {
			why_not = "cannot make a cgroup in " + root + ": " + std::strerror(errno);
			return;
		}
		dir = path;
		// v1 takes no task into a cpuset without memory nodes of its own.
		if (!v2 && !write_text(dir + "/cpuset.mems", file_text(root + "/cpuset.mems")))
			why_not = "cannot give " + dir + " the memory nodes of " + root;
		else if (!set(cpus))
			why_not = "cannot set the CPUs of " + dir;
	}
	~Cpuset()
	{
		if (!dir.empty())
			Cgroup::remove_when_empty(dir);
	}
	Cpuset(const Cpuset &) = delete;
	Cpuset &operator=(const Cpuset &) = delete;

	bool set(const std::vector<int> &cpus) const
	{
		std::string list;
		for (int cpu : cpus)
			list += (list.empty() ? "" : ",") + std::to_string(cpu);
		return write_text(dir + "/cpuset.cpus", list);
	}
};

// The CPUs a process may run on, as the kernel lists them.
std::string mask_of(pid_t pid)
{
	std::string text = file_text("/proc/" + std::to_string(pid) + "/status");
	std::smatch list;
	return std::regex_search(text, list, std::regex("Cpus_allowed_list:\\s*(\\S+)")) ? list[1].str() : "";
}

// The cpuset of a run on the test's CPUs, a, b and c where it has three,
// made the first's alone, or all but the first, once three windows have
// come: the change said, the workers on a CPU kept, each pinned to one
// (the kernel widens the mask of one whose CPU went to the whole cpuset),
// and the CPUs that went left to their other load: none of the run's
// processes runs there for a second after.  Others' load there is no
// measure of it: under stolen.py --mean 6 the CPU that went was 11 to 31%
// busy after the move.  {a} and {b} in what a case says stand for the
// first two CPUs.
struct CpusetCase {
	const char *label;
	std::vector<std::string> args;
	bool first_alone;              // the CPUs kept: the first alone, or all but it
	int status;
	std::vector<std::string> says; // on standard error
	std::size_t workers;           // after, each on the first CPU kept
};

const CpusetCase cpuset_cases[] = {
	{"a_pinned_worker_moved", {"--workers", "1", "100", "30"}, false, 0,
	    {"the run's CPUs went from ", "worker 0 moves from CPU {a} to CPU {b}"}, 1},
	{"workers_share_the_cpu_left", {"--workers", "2", "100", "20"}, true, 0,
	    {"worker 1 moves from CPU {b} to CPU {a}", "no CPU of the run's is free: worker 1 shares CPU {a} with worker 0"},
	    2},
	{"all_follows_the_count", {"--workers", "all", "100", "30"}, true, 0, {"worker 1 on CPU {b} ends"}, 1},
	{"a_load_in_all_the_cpu_left_cannot_carry", {"100", "1500m"}, true, 3,
	    {"the 1 CPU left cannot carry the 1500m asked a worker a CPU: workers share"}, 2},
};

// The CPU a process last ran on, or -1.
int last_cpu(pid_t pid)
{
	std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
	std::string::size_type end = stat.rfind(')');
	if (end == std::string::npos)
		return -1;
	std::istringstream fields(stat.substr(end + 2));
	std::string field;
	// The processor is the 39th field; the text after the name starts at the 3rd.
	for (int k = 3; k <= 39 && fields >> field; ++k) {
	}
	return fields ? std::atoi(field.c_str()) : -1;
}

void PrintTo(const CpusetCase &row, std::ostream *os) { print_label(row, os); }

class CpusetChange : public testing::TestWithParam<CpusetCase> {};

TEST_P(CpusetChange, IsFollowed)
{
	const CpusetCase &c = GetParam();
	std::vector<int> cpus = allowed_cpus();
	if (cpus.size() < 2)
		GTEST_SKIP() << "needs two CPUs";
	cpus.resize(std::min<std::size_t>(cpus.size(), 3));
	Cpuset cpuset(c.label, cpus);
	if (!cpuset.why_not.empty())
		GTEST_SKIP() << cpuset.why_not;
	std::string command = "echo $$ > " + cpuset.dir + "/cgroup.procs && exec " + calibrator +
	    " --run --every 1 --for 10 --tolerance 6 --json";
	for (const std::string &arg : c.args)
		command += " " + arg;
	Child child("/bin/sh", {"sh", "-c", command});
	for (int k = 0; k < 3; ++k)
		ASSERT_TRUE(child.out_line(15000).has_value()) << seen(child.finish(0));
	std::vector<int> kept(cpus.begin() + (c.first_alone ? 0 : 1), c.first_alone ? cpus.begin() + 1 : cpus.end());
	std::vector<int> gone(c.first_alone ? cpus.begin() + 1 : cpus.begin(), c.first_alone ? cpus.end() : cpus.begin() + 1);
	ASSERT_TRUE(cpuset.set(kept));
	sleep_ms(1500);
	std::vector<std::string> masks;
	for (pid_t pid : children_of(child.pid()))
		masks.push_back(mask_of(pid));
	std::vector<int> ran_on_gone;
	for (int k = 0; k < 20; ++k, sleep_ms(50))
		for (pid_t pid : children_of(child.pid()))
			if (int cpu = last_cpu(pid); std::find(gone.begin(), gone.end(), cpu) != gone.end())
				ran_on_gone.push_back(cpu);
	ran_on_gone.erase(std::unique(ran_on_gone.begin(), ran_on_gone.end()), ran_on_gone.end());
	Finished r = child.finish(30000);
	if (c.status == 0 && others_took(r.out))
		EXPECT_TRUE(exited_with(r.status, 0) || exited_with(r.status, 4)) << seen(r);
	else
		EXPECT_TRUE(exited_with(r.status, c.status)) << seen(r);
	for (std::string says : c.says) {
		for (auto [name, cpu] : {std::pair{std::string("{a}"), cpus[0]}, std::pair{std::string("{b}"), cpus[1]}})
			for (std::string::size_type at; (at = says.find(name)) != std::string::npos;)
				says.replace(at, name.size(), std::to_string(cpu));
		EXPECT_NE(r.err.find(says), std::string::npos) << says << "\n" << seen(r);
	}
	EXPECT_EQ(masks, std::vector<std::string>(c.workers, std::to_string(kept.front()))) << seen(r);
	EXPECT_EQ(ran_on_gone, std::vector<int>{}) << seen(r);
}

INSTANTIATE_TEST_SUITE_P(Cgroups, CpusetChange, testing::ValuesIn(cpuset_cases), by_label);

} // namespace
