// SPDX-License-Identifier: MIT
// The built calibrator, run by its path and always ended by the test.
#include "child.hpp"
#include "label.hpp"
#include "limits.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the built calibrator as a separate process and judges it from outside, by exit status,
// standard output and standard error. Tables of command lines feed parameterized tests: malformed
// arguments must end with status 2 and a usage text, while well-formed requests that cannot be met
// must end with status 1 and an explanation. Further tests write trace files, occupy a port, or
// start a long-lived calibrator to see how it becomes or controls loadpulse. The first group goes
// through run() and looks at a finished process; the last works on a live Child, so there the
// order of waiting, signalling and checking matters.
const std::string calibrator = CALIBRATE_PATH;
const std::string loadpulse = LOADPULSE_PATH;

// Runs the calibrator to its end, with all it wrote.
Finished run(const std::vector<std::string> &args)
{
	return run_calibrator(calibrator, args, 10000);
}

// One command line that must be refused as a usage error. The arguments leave out the program's
// own name, unlike those handed to Child further down, which begin with it.
struct BadCase {
	const char *label;
	std::vector<std::string> args;
	const char *named; // what the message must name
};

// Most expected texts keep the quotes around the argument, so a match on '5' cannot be satisfied
// by a message about '-5'. Several rows sit just past a numeric limit: 2147483648 is one more than
// a signed 32-bit integer holds, and the factor 4294968, counted in thousands of iterations, makes
// 4294968000, which would wrap to 704 in 32 bits. A 1 with 400 zeros is beyond the largest double,
// about 1.8e308. In check_too_many the last argument is the one named, since the three before it
// are all accepted.
const BadCase bad_cases[] = {
	{"interval_not_a_number", {"abc", "50"}, "'abc'"},
	{"interval_trailing_text", {"5x", "50"}, "'5x'"},
	{"interval_empty", {"", "50"}, "''"},
	{"interval_decimal", {"100.5", "50"}, "'100.5'"},
	{"interval_hexadecimal", {"0x10", "50"}, "'0x10'"},
	{"interval_too_large", {"2147483648", "50"}, "'2147483648'"},
	{"interval_negative_after_dashes", {"--", "-5", "50"}, "'-5'"},
	{"interval_negative", {"-5", "50"}, "'-5'"},
	{"percent_negative_after_options", {"--exec", "100", "-5"}, "'-5'"},
	{"percent_negative_decimal", {"100", "-.5"}, "'-.5'"},
	{"percent_not_a_number", {"100", "abc"}, "'abc'"},
	{"percent_trailing_text", {"100", "5x"}, "'5x'"},
	{"percent_empty", {"100", ""}, "''"},
	{"percent_exponent", {"100", "1e1"}, "'1e1'"},
	{"percent_two_points", {"100", "1.2.3"}, "'1.2.3'"},
	{"percent_nan", {"100", "nan"}, "'nan'"},
	{"percent_negative", {"--", "100", "-1"}, "'-1'"},
	{"percent_hundred", {"100", "100"}, "'100'"},
	{"percent_above_hundred", {"100", "150"}, "'150'"},
	{"one_number", {"100"}, "a busy share are needed"},
	{"check_one_number", {"--check", "100"}, "a work factor are needed"},
	{"too_many", {"100", "50", "7"}, "'7'"},
	{"unknown_option", {"--bogus", "100", "50"}, "'--bogus'"},
	{"exec_without_numbers", {"--exec"}, "interval"},
	{"exec_too_many", {"--exec", "100", "50", "7"}, "'7'"},
	{"check_factor_not_a_number", {"--check", "100", "abc"}, "'abc'"},
	{"check_factor_wraps", {"--check", "100", "4294968"}, "'4294968'"},
	{"check_seconds_zero", {"--check", "100", "5", "0"}, "'0'"},
	{"check_seconds_text", {"--check", "100", "5", "2s"}, "'2s'"},
	{"check_too_many", {"--check", "100", "5", "1", "2"}, "'2'"},
	{"check_factor_negative", {"100", "--check", "-5"}, "'-5'"},
	{"exec_and_check", {"--exec", "--check", "100", "5"}, "--exec and --check"},
	{"run_and_exec", {"--run", "--exec", "100", "5"}, "--run and --exec"},
	{"check_and_run", {"--check", "100", "5", "--run"}, "--check and --run"},
	{"run_option_without_run", {"--workers", "2", "100", "50"}, "--workers is an option of --run"},
	{"json_without_run", {"--exec", "--json", "100", "50"}, "--json is an option of --run"},
	{"run_without_load", {"--run", "100"}, "a load are needed"},
	{"workers_zero", {"--run", "--workers", "0", "100", "50"}, "'0'"},
	{"workers_negative", {"--run", "--workers", "-1", "100", "50"}, "'-1'"},
	{"workers_text", {"--run", "--workers=x", "100", "50"}, "'x'"},
	{"for_zero", {"--run", "--for", "0", "100", "50"}, "'0'"},
	{"for_unknown_unit", {"--run", "--for", "5x", "100", "50"}, "'5x'"},
	{"for_over_thirty_days", {"--run", "--for", "31d", "100", "50"}, "'31d'"},
	{"every_zero", {"--run", "--every", "0", "100", "50"}, "'0'"},
	{"until_neither", {"--run", "--for", "60", "--until", "proven", "100", "50"}, "'proven'"},
	{"until_without_for", {"--run", "--until", "held", "100", "50"}, "--until needs --for"},
	{"until_without_run", {"--until", "held", "100", "50"}, "--until is an option of --run"},
	{"tolerance_negative", {"--run", "--tolerance", "-1", "100", "50"}, "'-1'"},
	{"steps_empty_step", {"--run", "100", "20@5s,,30@5s"}, "is empty"},
	{"steps_trailing_comma", {"--run", "100", "20@5s,"}, "is empty"},
	{"step_over_hundred", {"--run", "100", "20@5s,150@5s"}, "below 100 percent"},
	{"step_without_duration", {"--run", "100", "20@5s,30"}, "'30' has no duration"},
	{"step_zero_duration", {"--run", "100", "20@0"}, "'20@0'"},
	{"step_share_text", {"--run", "100", "x@5s"}, "'x@5s'"},
	{"run_share_negative", {"--run", "100", "-20"}, "'-20'"},
	// Loads in all, --of and --label.
	{"millicores_fraction", {"--run", "100", "0.5m"}, "'0.5m': millicores must be a whole number"},
	{"millicores_negative", {"--run", "100", "-5m"}, "'-5m'"},
	{"millicores_alone", {"--run", "100", "m"}, "'m'"},
	{"millicores_twice", {"--run", "100", "5mm"}, "'5mm'"},
	{"millicores_and_percent", {"--run", "100", "200m@5s,30@5s"}, "percent and millicores cannot be mixed"},
	{"millicores_without_run", {"100", "250m"}, "'250m': a load in millicores is one of --run"},
	{"of_zero", {"--run", "--of", "0", "100", "50"}, "'0': --of takes an amount of CPUs"},
	{"of_negative", {"--run", "--of", "-1", "100", "50"}, "'-1'"},
	{"of_text", {"--run", "--of", "x", "100", "50"}, "'x'"},
	{"of_below_a_millicore", {"--run", "--of", "0.0005", "100", "50"}, "'0.0005'"},
	{"of_with_millicores", {"--run", "--of", "500m", "100", "250m"}, "--of is for a load in percent"},
	{"of_a_share_past_a_double", {"--run", "--of", "2", "100", "1" + std::string(400, '0')}, "too large a share"},
	{"of_without_run", {"--of", "500m", "100", "50"}, "--of is an option of --run"},
	{"label_without_value", {"--run", "--label", "novalue", "100", "50"}, "'novalue': a label is KEY=VALUE"},
	{"label_without_key", {"--run", "--label", "=v", "100", "50"}, "'=v'"},
	{"label_key_upper_case", {"--run", "--label", "Node=a", "100", "50"}, "'Node=a'"},
	{"label_key_twice", {"--run", "--label", "k=a", "--label", "k=b", "100", "50"}, "the label k is given twice"},
	{"label_of_a_field", {"--run", "--label", "busy=1", "100", "50"}, "busy is a field of the reports"},
	{"label_of_the_summary", {"--run", "--label", "worker_steal=x", "100", "50"},
	    "worker_steal is a field of the reports"},
	{"label_of_a_limit_line", {"--run", "--label", "from_m=x", "100", "50"}, "from_m is a field of the reports"},
	// Prometheus's own names, and those the metrics set themselves: each
	// would break or muddle every series it went on.
	{"label_metric_name", {"--run", "--label", "__name__=x", "100", "50"}, "__name__ begins with __"},
	{"label_reserved", {"--run", "--label", "__meta=x", "100", "50"}, "__meta begins with __"},
	{"label_le", {"--run", "--label", "le=x", "100", "50"}, "le is the bucket of Prometheus's histograms"},
	{"label_quantile", {"--run", "--label", "quantile=x", "100", "50"}, "quantile is the quantile"},
	{"label_job", {"--run", "--label", "job=x", "100", "50"}, "job is set by Prometheus"},
	{"label_instance", {"--run", "--label", "instance=x", "100", "50"}, "instance is set by Prometheus"},
	{"label_version", {"--run", "--label", "version=x", "100", "50"}, "version is set by the metrics themselves"},
	{"label_worker", {"--run", "--label", "worker=x", "100", "50"}, "worker is a field of the reports"},
	{"label_without_run", {"--label", "k=v", "100", "50"}, "--label is an option of --run"},
	// Prometheus refuses a whole scrape for one value that is not UTF-8.
	{"label_not_utf8", {"--run", "--label", "node=n\xff", "100", "50"}, "a label's value is UTF-8 text"},
	{"label_utf8_cut_short", {"--run", "--label", "city=Z\xc3", "100", "50"}, "a label's value is UTF-8 text"},
	{"label_utf8_overlong", {"--run", "--label", "k=\xc0\xaf", "100", "50"}, "a label's value is UTF-8 text"},
	{"label_utf8_surrogate", {"--run", "--label", "k=\xed\xa0\x80", "100", "50"}, "a label's value is UTF-8 text"},
	{"run_id_empty", {"--run", "--label", "run_id=", "100", "50"}, "'run_id=': a run id is not empty"},
	{"total_unpinned", {"--run", "--total", "100", "60"}, "--total needs workers pinned to their CPUs"},
	{"total_of_cpus", {"--run", "--workers", "1", "--total", "--of", "500m", "100", "60"}, "not of --of CPUS"},
	{"total_without_run", {"--total", "100", "60"}, "--total is an option of --run"},
	{"metrics_at_a_name", {"--run", "--metrics", "localhost:9464", "100", "50"}, "'localhost:9464': --metrics"
	    " listens at ADDRESS:PORT"},
	{"metrics_without_run", {"--metrics", ":9464", "100", "50"}, "--metrics is an option of --run"},
	{"svg_without_run", {"--svg", "run.svg", "100", "50"}, "--svg is an option of --run, or draws --from"},
	{"from_without_svg", {"--from", "run.jsonl"}, "--from is for --svg"},
	{"from_with_run", {"--svg", "run.svg", "--from", "run.jsonl", "--run", "100", "50"},
	    "--from draws runs recorded: --run is for a run of its own"},
	{"from_with_a_run_option", {"--svg", "run.svg", "--json", "--from", "run.jsonl"},
	    "--from draws runs recorded: --json is for a run of its own"},
	{"from_with_arguments", {"--svg", "run.svg", "--from", "run.jsonl", "100", "50"},
	    "'100': --svg --from takes no arguments"},
	{"svg_of_no_path", {"--svg=", "--run", "100", "50"}, "--svg needs a path"},
	{"metrics_file_unnamed", {"--run", "--metrics-file=", "100", "50"}, "the metrics file must be named"},
	{"ramp_without_duration", {"--run", "100", "20..80"}, "a ramp needs a duration"},
	{"ramp_of_mixed_units", {"--run", "100", "20..80m@1m"}, "percent and millicores cannot be mixed"},
	{"ramp_over_hundred", {"--run", "100", "20..180@1m"}, "below 100 percent"},
	{"speed_without_trace", {"--run", "--speed", "10", "100", "50"}, "--speed is for a trace"},
	{"speed_zero", {"--run", "--speed", "0", "100", "@-"}, "'0': the speed must be a number above 0"},
	// The options' syntax.
	{"abbreviation_ambiguous", {"--e", "100", "50"}, "'--e' could be --exec or --every"},
	{"abbreviation_checks_its_value", {"--run", "--work", "0", "100", "50"}, "'0'"},
	{"equals_value_checked", {"--run", "--every=0", "100", "50"}, "'0'"},
	{"option_after_arguments", {"--run", "100", "50", "--for", "0"}, "'0'"},
	{"option_without_its_value", {"--run", "100", "50", "--for"}, "--for needs a value"},
	{"flag_with_a_value", {"--run", "--json=yes", "100", "50"}, "--json takes no value"},
	{"option_after_dashes_is_an_argument", {"--", "--run", "50"}, "'--run'"},
	{"short_option_unknown", {"-x", "100", "50"}, "'-x': no such option (the options are long, but -h)"},
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of BadCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const BadCase &row, std::ostream *os) { print_label(row, os); }

class BadInput : public testing::TestWithParam<BadCase> {};

// A refusal has to show four things at once: status 2, silence on standard output, the culprit
// named on standard error, and the usage text there too. Checking the name as well as the status
// catches a row that is refused for some other reason than the intended one.
TEST_P(BadInput, IsAUsageError)
{
	const BadCase &c = GetParam();
	Finished r = run(c.args);
	EXPECT_TRUE(exited_with(r.status, 2)) << r.err;
	// The streamed message is evaluated only when the expectation fails, that is, when there is a
	// first line, so front() is not called on an empty result.
	EXPECT_TRUE(r.out.empty()) << r.out.front();
	EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
}

// GoogleTest requires the names that by_label yields to be unique within the suite and made of
// letters, digits and underscores. Keep to that when adding a row.
INSTANTIATE_TEST_SUITE_P(Arguments, BadInput, testing::ValuesIn(bad_cases), by_label);


TEST(Options, VersionAndHelp)
{
	Finished version = run({"--version"});
	EXPECT_TRUE(exited_with(version.status, 0));
	// An ASSERT rather than an EXPECT, because the next line indexes the output and must not run
	// when there is none.
	ASSERT_EQ(version.out.size(), 1U);
	// regex_match has to consume the whole line, so anything after the third number, such as a
	// suffix, fails the test.
	EXPECT_TRUE(std::regex_match(version.out[0], std::regex("loadpulse-calibrate [0-9]+\\.[0-9]+\\.[0-9]+")));
	// Help is given where it is asked, whatever follows it.
	for (const char *help : {"-h", "--help", "--he"}) {
		// Both trailing arguments are errors on their own, as the table of bad cases shows. Status
		// 0 and an empty standard error therefore prove that help wins before they are judged. The
		// spelling --he checks that an abbreviation gets the same treatment.
		Finished r = run({help, "--bogus", "-5"});
		EXPECT_TRUE(exited_with(r.status, 0)) << help;
		ASSERT_FALSE(r.out.empty()) << help;
		// Searching backwards from position 0 can match only at the very start, so this tests for
		// a prefix without scanning the line.
		EXPECT_EQ(r.out[0].rfind("usage: ", 0), 0U) << help;
		EXPECT_TRUE(r.err.empty()) << r.err;
	}
}


// A request whose syntax is right but which cannot be carried out. It is kept apart from BadCase
// because the expected status is 1 rather than 2, and because the message holds numbers that
// depend on the machine and build, which only a pattern can match.
struct UnreachableCase {
	const char *label;
	std::vector<std::string> args;
	const char *says; // a regular expression for what the message says of it
};

// In the two rows about totals, the bar in the pattern splits the whole joined string, so either
// the message about CPUs and workers or the one about the cgroup's quota passes. The amounts are
// picked to be out of reach: 4096000m is 4096 whole CPUs, and 990m on one worker is the 99.0% that
// the pattern expects. A row that a large machine could satisfy would start a real load instead of
// being refused.
const UnreachableCase unreachable_cases[] = {
	// 99% of a cycle that sleeps a second needs 99 s of work, more than a
	// cycle holds in any build, a debug one too.
	{"more_than_a_cycle_holds", {"1000", "99"}, "at most [0-9.]+% fits"},
	// With no sleep there is no idle time to share out, not even for 0%.
	{"no_sleep_no_idle_time", {"0", "50"}, "never sleeps: it keeps a CPU 100% busy"},
	{"no_sleep_no_work", {"0", "0"}, "never sleeps"},
	{"no_sleep_run", {"--run", "0", "10"}, "never sleeps"},
	{"more_workers_than_cpus", {"--run", "--workers", "4096", "100", "10"}, "may run on [0-9]+ CPUs?: [0-9]"},
	// A cgroup's quota, where the tests run in one, comes first.
	{"total_more_than_the_cpus", {"--run", "100", "4096000m"},
	    "4096000m at 100 ms needs [0-9]+ workers, each at most [0-9.]+% of a CPU, but this process may run on"
	    "|in all cannot be had: this cgroup's CPU quota"},
	// 99% of a cycle that sleeps a second is 99 s of work.
	{"total_more_than_its_workers_carry", {"--run", "--workers", "1", "1000", "990m"},
	    "1 worker cannot carry 990m at 1000 ms: each would need 99.0% of a CPU, and a cycle of 1000 ms holds at"
	    " most [0-9.]+%; [0-9]+ workers can|in all cannot be had: this cgroup's CPU quota"},
};

void PrintTo(const UnreachableCase &row, std::ostream *os) { print_label(row, os); }

class Unreachable : public testing::TestWithParam<UnreachableCase> {};

// Unlike the usage errors, no usage text is asked for here. regex_search accepts the pattern
// anywhere in standard error, so a row needs to give only the telling part of the message.
TEST_P(Unreachable, ShareIsRefusedWithWhatCanBeHad)
{
	const UnreachableCase &c = GetParam();
	Finished r = run(c.args);
	EXPECT_TRUE(exited_with(r.status, 1)) << r.err;
	EXPECT_TRUE(r.out.empty()) << r.out.front();
	EXPECT_TRUE(std::regex_search(r.err, std::regex(c.says))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Shares, Unreachable, testing::ValuesIn(unreachable_cases), by_label);

// A trace file that cannot be played: exit 2, the line and what is wrong
// with it named, nothing on standard output.
TEST(BadTrace, NamesTheLineAndIsExit2)
{
	struct Case {
		const char *text; // nullptr: a file that is not there
		const char *named;
	};
	const Case cases[] = {
		{"0,10\n10,20\n5,30\n", ":3: the time 5 does not come after the one before"},
		{"0,10\n10,100\n", ":2: '100': the busy share must be below 100 percent"},
		{"time,value\n0,10\n10\n", ":3: '10' is not time,value"},
		{"", ": no time,value lines in it"},
		{nullptr, ": cannot be read: No such file or directory"},
	};
	for (const Case &c : cases) {
		// mkstemp overwrites the six X's in place, so this must be a writable array, and it is
		// declared inside the loop so that each row starts from a fresh template.
		char file[] = "/tmp/loadpulse-trace-XXXXXX";
		int fd = mkstemp(file);
		ASSERT_GE(fd, 0);
		if (c.text != nullptr) {
			// For the empty text this writes zero bytes and expects zero back, leaving an existing
			// file with nothing in it, which is a different case from the missing file below.
			ASSERT_EQ(write(fd, c.text, std::strlen(c.text)), static_cast<ssize_t>(std::strlen(c.text)));
		}
		close(fd);
		// Creating the file and then removing it yields a name that was just unique and now leads
		// nowhere, which is what the row without text needs.
		if (c.text == nullptr)
			unlink(file);
		Finished r = run({"--run", "100", std::string("@") + file});
		// Removed before the expectations, so a failing one leaves no file behind. For the missing
		// file this call merely fails, and its result is not looked at.
		unlink(file);
		EXPECT_TRUE(exited_with(r.status, 2)) << r.err;
		EXPECT_TRUE(r.out.empty()) << r.out.front();
		// Joining the path and the text demands that they stand side by side in the message, so a
		// right line number attached to another name does not pass.
		EXPECT_NE(r.err.find(std::string(file) + c.named), std::string::npos) << r.err;
	}
}

// The port is held by a listening socket of the test itself, which makes the clash certain. Being
// a plain TEST, this belongs to the suite Unreachable, while the parameterized tests above are
// registered as Shares/Unreachable, so their different fixture classes do not collide.
TEST(Unreachable, AnAddressInUse)
{
	// Close-on-exec keeps the calibrator from inheriting the listening socket when it is started.
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// The braces zero the structure, and port 0 asks the kernel for a free one. That avoids a
	// fixed number which something else on the machine might hold.
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t size = sizeof a;
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
	ASSERT_EQ(listen(fd, 1), 0);
	// Only now is the port known: getsockname overwrites the address with the one the kernel
	// chose, in network byte order, hence ntohs below.
	ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size), 0);
	std::string at = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
	Finished r = run({"--run", "--metrics", at, "100", "20"});
	// The socket has to stay open until the calibrator has finished, or the port would be free and
	// the load would start.
	close(fd);
	EXPECT_TRUE(exited_with(r.status, 1)) << r.err;
	EXPECT_TRUE(r.out.empty()) << r.out.front();
	EXPECT_NE(r.err.find("cannot listen at " + at + ": Address already in use"), std::string::npos) << r.err;
}

TEST(Unreachable, AShareOfNoQuota)
{
	// Under a real quota the request could be met and the refusal would not come, so the test is
	// skipped there rather than failed.
	if (cpu_quota().share >= 0)
		GTEST_SKIP() << "this process runs under a CPU quota";
	Finished r = run({"--run", "--of", "quota", "100", "50"});
	EXPECT_TRUE(exited_with(r.status, 1)) << r.err;
	EXPECT_TRUE(r.out.empty()) << r.out.front();
	EXPECT_NE(r.err.find("--of quota: this process's cgroup sets no CPU quota"), std::string::npos) << r.err;
}

// Checks that --exec replaces the calibrator instead of starting a child: the process the test
// started must itself turn into loadpulse. A share of 10% with 20 ms of sleep means about 2.2 ms
// of work per cycle, since 2.2 / 22.2 is a tenth. The factor for it varies with the CPU, so the
// pattern only insists that it is not zero.
TEST(Exec, BecomesLoadpulseInTheSameProcess)
{
	Child child(calibrator, {"loadpulse-calibrate", "--exec", "20", "10"});
	ASSERT_TRUE(child.started());
	// Waiting for the first line comes before the look at /proc, because until loadpulse has
	// printed, the process may still be the calibrator.
	std::optional<std::string> line = child.out_line(10000);
	ASSERT_TRUE(line.has_value());
	// The loadpulse beside it in the build tree, and the factor it found.
	EXPECT_TRUE(std::regex_match(*line, std::regex(loadpulse + " - sleep 20 ms ; work [1-9][0-9]* x 1000 iterations")))
	    << *line;
	char exe[4096];
	// readlink adds no terminating zero, so the string below is built from the returned length.
	ssize_t n = readlink(("/proc/" + std::to_string(child.pid()) + "/exe").c_str(), exe, sizeof exe - 1);
	ASSERT_GT(n, 0);
	EXPECT_EQ(std::string(exe, static_cast<std::size_t>(n)), loadpulse);
	// No status after 200 ms means that the load is still running, not that it printed its line
	// and quit.
	EXPECT_FALSE(child.wait(200).has_value());
}


// The loadpulse that a checking calibrator has started, once it has.
pid_t load_of(const Child &calibrator_child)
{
	// Polls every 10 ms for up to 5 s. Having a child is not enough, because a forked process
	// still runs the calibrator's program until its exec, so the program is compared too.
	for (long long deadline = now_ms() + 5000; now_ms() < deadline; sleep_ms(10)) {
		pid_t pid = first_child_of(calibrator_child.pid());
		if (pid > 0 && runs_program(pid, loadpulse))
			return pid;
	}
	// Callers must check for this before using the result as a process id: kill with -1 would
	// signal every process it may reach.
	return -1;
}

class CheckEnds : public testing::TestWithParam<int> {};

// The check is asked to last 60 s, far beyond the 5 s waits below, so an end seen within them
// comes from the signal and not from the check running out. The signal goes to the calibrator
// alone, and loadpulse has to follow it. SIGKILL is the hardest of the three: it cannot be caught,
// so no handler in the calibrator can do the stopping.
TEST_P(CheckEnds, TheLoadWithTheCalibrator)
{
	int signo = GetParam();
	Child child(calibrator, {"loadpulse-calibrate", "--check", "100", "0", "60"});
	// The load's id must be taken while the calibrator lives, since afterwards it can no longer be
	// found as its child.
	pid_t load = load_of(child);
	ASSERT_GT(load, 0);
	ASSERT_TRUE(child.signal(signo));
	std::optional<int> status = child.wait(5000);
	ASSERT_TRUE(status.has_value());
	// Death by the signal itself is required. A calibrator that caught it and exited with a code
	// such as 130 would fail here.
	EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signo) << *status;
	// A load that outlives the calibrator is killed before the failure is reported, so that it
	// does not go on using the CPU during later tests.
	bool gone = gone_within(load, 5000);
	if (!gone)
		kill(load, SIGKILL);
	EXPECT_TRUE(gone) << "loadpulse " << load << " outlived the calibrator";
}

// sigabbrev_np gives the name without its prefix, INT for SIGINT, which makes a valid test name.
INSTANTIATE_TEST_SUITE_P(Signals, CheckEnds, testing::Values(SIGINT, SIGTERM, SIGKILL),
    [](const testing::TestParamInfo<int> &row) { return std::string(sigabbrev_np(row.param)); });

} // namespace
