// SPDX-License-Identifier: MIT
// The built program in a cgroup of its own with a CPU quota: the README's
// quota recipe, checked.  Needs the right to make cgroups (root, as in CI);
// skipped with a message elsewhere.
#include "cgroup.hpp"
#include "child.hpp"
#include "label.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string program = LOADPULSE_PATH;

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
	std::string dir;
	explicit Cgroup(std::string path) : dir(std::move(path)) {}
	~Cgroup() { rmdir(dir.c_str()); }
	Cgroup(const Cgroup &) = delete;
	Cgroup &operator=(const Cgroup &) = delete;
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
	bool v2 = false;
	std::string root = cpu_cgroup_root(v2);
	if (root.empty())
		GTEST_SKIP() << "no CPU controller under /sys/fs/cgroup";
	std::string dir = root + "/loadpulse-test-" + std::to_string(getpid()) + "-" + c.label;
	if (mkdir(dir.c_str(), 0755) != 0)
		GTEST_SKIP() << "cannot make a cgroup in " << root << ": " << std::strerror(errno);
	Cgroup cgroup(dir);

	constexpr long period_us = 100000;
	std::string quota_us = std::to_string(static_cast<long>(c.quota * period_us));
	bool set = v2 ? write_text(dir + "/cpu.max", quota_us + " " + std::to_string(period_us))
		      : write_text(dir + "/cpu.cfs_period_us", std::to_string(period_us)) &&
		    write_text(dir + "/cpu.cfs_quota_us", quota_us);
	ASSERT_TRUE(set) << "cannot set the quota in " << dir;

	// Busy all the time but for a 1 ms sleep a cycle: all the quota allows.
	Child child(program, {program, "1", "1000000"});
	ASSERT_TRUE(write_text(dir + "/cgroup.procs", std::to_string(child.pid())));
	ASSERT_TRUE(child.out_line(5000).has_value());
	EXPECT_NEAR(cpu_share(child.pid(), 2000), c.quota, 0.03);
	EXPECT_GT(throttled_periods(dir), 0);
}

INSTANTIATE_TEST_SUITE_P(Cgroups, Quota, testing::ValuesIn(quota_cases), by_label);

} // namespace
