// SPDX-License-Identifier: MIT
// The kernel's files read from made-up text, in this process: what each
// reader takes from a real file's shape, and what it refuses.
#include "kernel.hpp"
#include "request.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// Feeds short literal texts to the readers and compares what they give back, so the results don't
// depend on the machine's own cgroups or load. Cgroup paths, quotas and request heads are tables:
// a row type, an array of rows and a parameterized suite that runs once a row. The other formats
// keep their cases inside one test. Where a reader fills its caller's variables, the quota and
// pressure tests set these to 0 first, and a refused row expects that 0 still there.
struct CgroupCase {
	const char *label;
	const char *text;
	const char *path;
	bool v2;
};

// The path is what follows the second colon, so /a:b keeps its own. A v1 line that lists cpu wins
// over the "0::" line, but a controller is matched by its whole name: cpuset must not pass for
// cpu. Text with no usable line gives an empty path with v2 true.
const CgroupCase cgroup_cases[] = {
	{"v2", "0::/user.slice/session-1.scope\n", "/user.slice/session-1.scope", true},
	{"hybrid_takes_v1s_cpu", "12:cpu,cpuacct:/docker/abc\n0::/docker/abc\n", "/docker/abc", false},
	{"a_colon_in_the_path", "0::/a:b\n", "/a:b", true},
	{"cpuset_is_not_cpu", "3:cpuset:/x\n0::/y\n", "/y", true},
	{"neither", "garbage\n\n:", "", true},
};

class Cgroups : public testing::TestWithParam<CgroupCase> {};

TEST_P(Cgroups, GiveThePathOfTheCpuController)
{
	CgroupPath found = cgroup_in(GetParam().text);
	EXPECT_EQ(found.path, GetParam().path);
	EXPECT_EQ(found.v2, GetParam().v2);
}

// GoogleTest builds test names from these labels, so each must be unique in its table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Text, Cgroups, testing::ValuesIn(cgroup_cases),
    [](const testing::TestParamInfo<CgroupCase> &i) { return std::string(i.param.label); });

TEST(Mounts, UndoTheKernelsEscapesAndFindTheController)
{
	// The kernel writes a space in a path as \040, octal for 32, so that blanks still part the
	// fields: /my\040pod must come back as "/my pod". The sysfs line is there to be passed over.
	const std::string text =
	    "24 30 0:22 / /sys rw - sysfs sysfs rw\n"
	    "35 24 0:30 /my\\040pod /sys/fs/cgroup\\040here rw,nosuid - cgroup2 cgroup2 rw\n"
	    "36 24 0:31 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
	Mount m;
	ASSERT_TRUE(mount_in(text, true, "cpu", m));
	EXPECT_EQ(m.root, "/my pod");
	EXPECT_EQ(m.point, "/sys/fs/cgroup here");
	ASSERT_TRUE(mount_in(text, false, "cpuacct", m));
	EXPECT_EQ(m.point, "/sys/fs/cgroup/cpu,cpuacct");
	// No v1 mount here carries memory, and the cgroup2 line must not stand in for one.
	EXPECT_FALSE(mount_in(text, false, "memory", m));
	// Only three fields come before the dash, while root and mount point are the fourth and fifth.
	EXPECT_FALSE(mount_in("1 2 3 - cgroup2 x rw\n", true, "cpu", m));
}

struct QuotaCase {
	const char *label;
	const char *max;     // v2's cpu.max, or v1's quota, where period is set
	const char *period;  // v1's, or nullptr for v2
	bool set;
	// In a row that is refused, 0 means left as the caller set it.
	long quota_us;
	long period_us;
};

// A quota of 50000 in a period of 100000 is half a CPU's time. The overflowing row has 20 digits,
// where the largest 64-bit long, 9223372036854775807, has 19. "max" and -1 are valid files, yet
// are refused here as they set no quota; unlimited_in tells them from broken text.
const QuotaCase quota_cases[] = {
	{"v2", "50000 100000\n", nullptr, true, 50000, 100000},
	{"v2_none", "max 100000\n", nullptr, false, 0, 0},
	{"v2_a_sign", "-5 100000\n", nullptr, false, 0, 0},
	{"v2_no_period", "50000\n", nullptr, false, 0, 0},
	{"v2_zero_period", "50000 0\n", nullptr, false, 0, 0},
	{"v2_overflows", "99999999999999999999 100000\n", nullptr, false, 0, 0},
	{"v2_trailing_words", "50000 100000 more\n", nullptr, false, 0, 0},
	{"v1", "25000\n", "100000\n", true, 25000, 100000},
	{"v1_none", "-1\n", "100000\n", false, 0, 0},
	{"v1_empty", "", "100000\n", false, 0, 0},
	{"v1_not_a_number", "25000x\n", "100000\n", false, 0, 0},
};

class Quotas : public testing::TestWithParam<QuotaCase> {};

TEST_P(Quotas, ReadOrRefused)
{
	const QuotaCase &c = GetParam();
	long quota = 0;
	long period = 0;
	bool set = c.period == nullptr ? cpu_max_in(c.max, quota, period) : cfs_in(c.max, c.period, quota, period);
	EXPECT_EQ(set, c.set);
	EXPECT_EQ(quota, c.quota_us);
	EXPECT_EQ(period, c.period_us);
}

INSTANTIATE_TEST_SUITE_P(Text, Quotas, testing::ValuesIn(quota_cases),
    [](const testing::TestParamInfo<QuotaCase> &i) { return std::string(i.param.label); });

// A cgroup that says it sets no quota, told apart from a file that cannot
// be read as one.
TEST(Quotas, NoneIsSaidAsTheKernelSaysIt)
{
	// The whole text must fit: v2's "max" needs a period above 0 after it, and v1 takes -1 alone,
	// so -2 is neither a quota nor none. The final newline may be absent. An empty text is not
	// taken as unlimited in either version.
	struct {
		const char *text;
		bool v2;
		bool none;
	} cases[] = {
		{"max 100000\n", true, true},
		{"max 100000", true, true},
		{"50000 100000\n", true, false},
		{"max\n", true, false},
		{"max 0\n", true, false},
		{"", true, false},
		{"-1\n", false, true},
		{"-1", false, true},
		{"25000\n", false, false},
		{"-2\n", false, false},
		{"", false, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(unlimited_in(c.text, c.v2), c.none) << "\"" << c.text << "\" v2 " << c.v2;
}

// Pressure's "some" total, in microseconds, wherever its line is.
TEST(Pressure, IsTheSomeLinesTotal)
{
	// The first total, 3528848638, is past 2147483647, so a signed 32-bit count would not hold it.
	// The second case puts "full" first, with a total of its own, to catch a reader that takes
	// whichever total comes first.
	struct {
		const char *text;
		bool read;
		unsigned long long total;
	} cases[] = {
		{"some avg10=1.00 avg60=0.50 avg300=0.10 total=3528848638\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
		    true, 3528848638ULL},
		{"full avg10=0.00 avg60=0.00 avg300=0.00 total=9\nsome avg10=0.00 avg60=0.00 avg300=0.00 total=12\n", true, 12},
		{"some avg10=0.00 avg60=0.00 avg300=0.00 total=12", true, 12},
		{"some avg10=0.00 avg60=0.00 avg300=0.00\n", false, 0},
		{"some avg10=0.00 total=12x\n", false, 0},
		{"some total=99999999999999999999999\n", false, 0},
		{"full avg10=0.00 total=3\n", false, 0},
		{"", false, 0},
	};
	for (const auto &c : cases) {
		// Set anew for each case, so that a total from the case before can't pass for this one's.
		unsigned long long total = 0;
		EXPECT_EQ(pressure_in(c.text, total), c.read) << c.text;
		EXPECT_EQ(total, c.total) << c.text;
	}
	EXPECT_EQ(unified_path_in("4:memory:/a\n0::/system.slice/x.service\n"), "/system.slice/x.service");
	EXPECT_EQ(unified_path_in("0::/\n"), "/");
	// "0::" stands inside the second line, after "1", and must count only at a line's start.
	EXPECT_EQ(unified_path_in("1:cpu:/\n10:0::/no\n"), "");
}

TEST(CgroupCounters, AreReadOrNegative)
{
	// usage_usec is in microseconds, so 1500000 is 1.5 s; a bare number, as v1 gives, is in
	// nanoseconds, so 3000000000 is 3 s.
	EXPECT_DOUBLE_EQ(usage_in("usage_usec 1500000\nuser_usec 1\n"), 1.5);
	EXPECT_DOUBLE_EQ(usage_in("nr_periods 3\nusage_usec 2000000\n"), 2);
	EXPECT_DOUBLE_EQ(usage_in("3000000000\n"), 3);
	// A key is at a line's start, the first line's or after a blank one.
	EXPECT_DOUBLE_EQ(usage_in("\nusage_usec 4000000\n"), 4);
	// inf and nan are numbers to strtod, and a negative time would look like the -1 that means
	// unread; all of them must end as exactly -1.
	for (const char *bad : {"", "inf\n", "nan\n", "-5\n", "usage_usec -1\n", "xusage_usec 5\n"})
		EXPECT_EQ(usage_in(bad), -1) << bad;
	EXPECT_EQ(throttled_in("nr_periods 9\nnr_throttled 4\n"), 4);
	// The key asked for is only the beginning of this one, so it must be matched whole.
	EXPECT_EQ(throttled_in("nr_throttled_usec 4\n"), -1);
}

TEST(ProcStat, GivesACpusTicksOnlyFromAWholeLine)
{
	// The first line sums all CPUs and must not be taken for CPU 0. Of cpu0's ten numbers the
	// first eight are kept, so t[7] is 80; cpu1 has three, too few, and cpu2 has no line.
	const std::string text = "cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 10 20 30 40 50 60 70 80 0 0\ncpu1 1 2 3\n";
	unsigned long long t[8] = {};
	ASSERT_TRUE(cpu_ticks_in(text, 0, t));
	EXPECT_EQ(t[0], 10U);
	EXPECT_EQ(t[7], 80U);
	EXPECT_FALSE(cpu_ticks_in(text, 1, t));
	EXPECT_FALSE(cpu_ticks_in(text, 2, t));
	EXPECT_FALSE(cpu_ticks_in("cpu0 -1 2 3 4 5 6 7 8\n", 0, t));
}

TEST(ProcessFiles, ReadPastACommandOfSpacesAndParentheses)
{
	// pid (comm) state, then fields 4 to 52; utime 14, stime 15, processor 39.
	std::string tail;
	// Every other field is 1, so a reader off by one field gets 1 and not 700, 300 or 5.
	for (int field = 4; field <= 52; ++field)
		tail.append(" ").append(std::to_string(field == 14 ? 700 : field == 15 ? 300 : field == 39 ? 5 : 1));
	unsigned long long user = 0;
	unsigned long long system = 0;
	// The command here is "a) b (c": only the last parenthesis ends it, and counting blanks from
	// the line's start would land on the wrong fields.
	std::string odd = std::string("42 (a) b (c) S").append(tail);
	ASSERT_TRUE(stat_times_in(odd, user, system));
	EXPECT_EQ(user, 700U);
	EXPECT_EQ(system, 300U);
	EXPECT_EQ(last_cpu_in(odd), 5);
	// The state is given only for a command named loadpulse; this line has a state, S, but another
	// name.
	EXPECT_EQ(loadpulse_state_in(odd), '\0');
	EXPECT_EQ(loadpulse_state_in(std::string("42 (loadpulse) S").append(tail)), 'S');
	EXPECT_EQ(loadpulse_state_in("42 (loadpulse) "), '\0');
	EXPECT_EQ(last_cpu_in("42 (loadpulse) S 1 2"), -1);
	// The number is beyond an int's 2147483647 and must give -1, not a wrapped CPU number.
	EXPECT_EQ(last_cpu_in(std::string("42 (x) S").append(36 * 2, ' ').append(" 99999999999")), -1);

	unsigned long long run = 0;
	unsigned long long wait = 0;
	// The third number is not asked for, but the second must be there.
	ASSERT_TRUE(schedstat_in("123 456 7\n", run, wait));
	EXPECT_EQ(run, 123U);
	EXPECT_EQ(wait, 456U);
	EXPECT_FALSE(schedstat_in("123\n", run, wait));

	unsigned long long switches = 0;
	ASSERT_TRUE(switches_in("Name:\tloadpulse\nvoluntary_ctxt_switches:\t17\nnonvoluntary_ctxt_switches:\t2\n", switches));
	EXPECT_EQ(switches, 17U);
	// This key ends in the very text of the one sought, so a search that ignores line starts would
	// read 2 here.
	EXPECT_FALSE(switches_in("nonvoluntary_ctxt_switches:\t2\n", switches));
}

// The request is a std::string, not a literal, because some rows are built to exceed most_request.
struct RequestCase {
	const char *label;
	std::string request;
	Reply reply;
};

// Size comes before content: the long whole head would otherwise be a valid scrape, and the
// unended one, 5 bytes over most_request, is refused rather than waited for. The path must be
// /metrics exactly or be followed by a query, so /metricsx is not found.
const RequestCase request_cases[] = {
	{"scrape", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", Reply::metrics},
	{"scrape_with_a_query", "GET /metrics?name[]=x HTTP/1.0\r\n\r\n", Reply::metrics},
	{"half_a_head", "GET /metrics HTTP/1.1\r\nHost:", Reply::more},
	{"another_path", "GET /metricsx HTTP/1.1\r\n\r\n", Reply::not_found},
	{"another_method", "HEAD /metrics HTTP/1.1\r\n\r\n", Reply::not_allowed},
	{"no_version", "GET /metrics\r\n\r\n", Reply::bad_request},
	{"no_target", "GET\r\n\r\n", Reply::bad_request},
	{"a_long_unended_head", "GET /" + std::string(most_request, 'a'), Reply::too_large},
	{"a_long_whole_head", "GET /metrics HTTP/1.1\r\nX: " + std::string(most_request, 'a') + "\r\n\r\n", Reply::too_large},
};

class Requests : public testing::TestWithParam<RequestCase> {};

TEST_P(Requests, CallForTheirReply)
{
	EXPECT_EQ(reply_to(GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Heads, Requests, testing::ValuesIn(request_cases),
    [](const testing::TestParamInfo<RequestCase> &i) { return std::string(i.param.label); });

} // namespace
