// SPDX-License-Identifier: MIT
// The built program, run by its path and always ended by the test.
#include "child.hpp"
#include "label.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the built binary as a child process and judges it from outside: by its line on standard
// output, its state and settings under /proc, its wait status and the system calls it makes.
// Tables of cases drive the parameterized tests, and each row carries the label that names it.
// Tests of the sleeps preload a probe that writes a line per sleep call on standard error, which
// next_call reads back as name, argument and CPU time. Tests wait for the report line before they
// look at phases or send signals, since it shows that the program has started.
const std::string program = LOADPULSE_PATH;
const std::string probe_env = std::string("LD_PRELOAD=") + SLEEP_PROBE_PATH;

// The name becomes argv[0], apart from the path that is executed, so a test can give the program a
// name that is not its path.
std::vector<std::string> with_name(const std::string &name, const std::vector<std::string> &args)
{
	std::vector<std::string> argv{name};
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

// ---- the report line ------------------------------------------------------

struct LineCase {
	const char *label;
	std::vector<std::string> args;
	const char *rest; // the line after the program name
	const char *name = nullptr; // argv[0]; the program's path when null
};

// Both arguments are clamped to the signed 32-bit range, then the interval is printed as unsigned
// and the work factor as signed. So -5 prints as 2^32 - 5 = 4294967291 ms, and -99999999999 is
// first clamped to -2147483648 and then prints as 2147483648 ms, while the same text as a work
// factor prints as -2147483648.
const LineCase line_cases[] = {
	{"defaults", {}, " - sleep 500 ms ; work 0 x 1000 iterations"},
	{"both", {"250", "4"}, " - sleep 250 ms ; work 4 x 1000 iterations"},
	{"interval_only", {"1000"}, " - sleep 1000 ms ; work 0 x 1000 iterations"},
	{"zeros", {"0", "0"}, " - sleep 0 ms ; work 0 x 1000 iterations"},
	{"leading_blanks", {"  \t7", " 3"}, " - sleep 7 ms ; work 3 x 1000 iterations"},
	{"trailing_junk", {"2abc", "5 x"}, " - sleep 2 ms ; work 5 x 1000 iterations"},
	{"no_digits", {"abc", "-"}, " - sleep 0 ms ; work 0 x 1000 iterations"},
	{"empty", {"", ""}, " - sleep 0 ms ; work 0 x 1000 iterations"},
	{"hex_stops_at_x", {"0x10", "0x10"}, " - sleep 0 ms ; work 0 x 1000 iterations"},
	{"leading_zero_is_decimal", {"010", "010"}, " - sleep 10 ms ; work 10 x 1000 iterations"},
	{"plus_sign", {"+5", "+6"}, " - sleep 5 ms ; work 6 x 1000 iterations"},
	{"negative_interval_is_unsigned", {"-5"}, " - sleep 4294967291 ms ; work 0 x 1000 iterations"},
	{"negative_work", {"100", "-1"}, " - sleep 100 ms ; work -1 x 1000 iterations"},
	{"int32_max", {"2147483647", "2147483647"}, " - sleep 2147483647 ms ; work 2147483647 x 1000 iterations"},
	{"just_past_int32", {"2147483648", "-2147483649"}, " - sleep 2147483647 ms ; work -2147483648 x 1000 iterations"},
	{"past_32_bits", {"4294967296", "4294967296"}, " - sleep 2147483647 ms ; work 2147483647 x 1000 iterations"},
	{"far_above", {"99999999999", "99999999999"}, " - sleep 2147483647 ms ; work 2147483647 x 1000 iterations"},
	{"far_below", {"-99999999999", "-99999999999"}, " - sleep 2147483648 ms ; work -2147483648 x 1000 iterations"},
	{"past_long", {"99999999999999999999999", "-99999999999999999999999"},
	    " - sleep 2147483647 ms ; work -2147483648 x 1000 iterations"},
	{"extra_arguments", {"20", "3", "junk", "99"}, " - sleep 20 ms ; work 3 x 1000 iterations"},
	{"name_is_data", {"1", "2"}, " - sleep 1 ms ; work 2 x 1000 iterations", "my load %s %n %d%%"},
	{"name_is_any_text", {}, " - sleep 500 ms ; work 0 x 1000 iterations", "./relative/loadpulse"},
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the row's type. Without it a failure would show the row as raw bytes.
void PrintTo(const LineCase &row, std::ostream *os) { print_label(row, os); }

class ReportLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReportLine, IsPrintedOnceAndFlushed)
{
	const LineCase &c = GetParam();
	std::string name = c.name != nullptr ? c.name : program;
	Child child(program, with_name(name, c.args));
	ASSERT_TRUE(child.started());
	// Read through a pipe while the program runs: the line must be flushed.
	EXPECT_EQ(child.out_line(5000), name + c.rest);
	// No status to collect means the program is still running: its cycle has no end of its own.
	EXPECT_FALSE(child.wait(0).has_value()) << "the program ended by itself";
}

// The labels become parts of test names, which GoogleTest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arguments, ReportLine, testing::ValuesIn(line_cases), by_label);

// With no sleep and no work the cycles follow each other as fast as they can, so output written
// per cycle would show well within the 300 ms.
TEST(ReportLineOnly, NothingMoreIsWritten)
{
	Child child(program, {program, "0", "0"});
	ASSERT_TRUE(child.out_line(5000).has_value());
	EXPECT_TRUE(child.out_silent(300));
	EXPECT_FALSE(child.err_line(0).has_value());
}

TEST(ReportLineOnly, EmptyArgumentVector)
{
	Child child = Child::without_argv(program);
	ASSERT_TRUE(child.started());
	std::optional<std::string> line = child.out_line(5000);
	ASSERT_TRUE(line.has_value());
	// Older kernels pass no name at all, newer ones an empty one.
	const std::string rest = " - sleep 500 ms ; work 0 x 1000 iterations";
	// With no argv[0] the program falls back on the name loadpulse; with an empty one the line
	// starts straight at the blank before the dash.
	EXPECT_TRUE(*line == "loadpulse" + rest || *line == rest) << *line;
	EXPECT_FALSE(child.wait(200).has_value());
}

// ---- the sleeps and the work between them ---------------------------------

// Waits until the program is in a phase: S asleep, R at work.
bool reaches(const Child &child, char phase)
{
	// The state is sampled every 5 ms for up to 5 s, so a phase shorter than that can be missed.
	// The signal cases therefore use phases that last far longer.
	for (long long deadline = now_ms() + 5000; now_ms() < deadline; sleep_ms(5))
		if (child.state() == phase)
			return true;
	return false;
}

struct Call {
	std::string name;
	unsigned long argument = 0;
	long long cpu_ns = 0;
};

// Gives nothing both when no line comes in time and when a line does not have all three fields, so
// a stray message on standard error fails the caller's check.
std::optional<Call> next_call(Child &child, int timeout_ms)
{
	std::optional<std::string> line = child.err_line(timeout_ms);
	if (!line)
		return std::nullopt;
	// The width of 15 in the format leaves the last byte for the terminating null.
	char name[16];
	Call call;
	if (std::sscanf(line->c_str(), "%15s %lu %lld", name, &call.argument, &call.cpu_ns) != 3)
		return std::nullopt;
	call.name = name;
	return call;
}

// A static program loads no library, so the probe cannot stand in for its
// sleeps; the tests that need it are skipped there.
#ifdef LOADPULSE_STATIC
#define NEEDS_PRELOAD() GTEST_SKIP() << "a static program cannot have its sleeps preloaded"
#else
// GTEST_SKIP returns from the function it stands in, so this belongs in the body of a test, ahead
// of the first probed child, and not in a helper that returns a value.
#define NEEDS_PRELOAD() static_cast<void>(0)
#endif

// The count bounds the run: after that many sleep calls the program is expected to end with status
// 0, which the Sleep tests check.
Child probed(const std::vector<std::string> &args, int calls)
{
	return Child(program, with_name(program, args),
	    {probe_env, preload_asan_env(), "SLEEP_PROBE_CALLS=" + std::to_string(calls)});
}

struct SleepCase {
	const char *label;
	std::vector<std::string> args;
	const char *call;
	unsigned long argument;
};

// Up to 1000 ms the program calls usleep with the interval times 1000; above that it calls sleep
// with whole seconds, the rest dropped, so 1999 ms sleeps 1 s. The unsigned reading holds here
// too: -5 is 4294967291 ms, which gives 4294967 s, and the low clamp of 2147483648 ms gives
// 2147483 s.
const SleepCase sleep_cases[] = {
	{"default", {}, "usleep", 500000},
	{"zero", {"0"}, "usleep", 0},
	{"one_ms", {"1"}, "usleep", 1000},
	{"one_second_is_microseconds", {"1000"}, "usleep", 1000000},
	{"first_whole_second", {"1001"}, "sleep", 1},
	{"remainder_dropped", {"1999"}, "sleep", 1},
	{"two_and_a_half", {"2500"}, "sleep", 2},
	{"negative_is_unsigned", {"-5"}, "sleep", 4294967},
	{"clamped_high", {"99999999999"}, "sleep", 2147483},
	{"clamped_low", {"-99999999999"}, "sleep", 2147483},
};

void PrintTo(const SleepCase &row, std::ostream *os) { print_label(row, os); }

class Sleep : public testing::TestWithParam<SleepCase> {};

// Four calls in a row must have the same name and argument, so a choice that drifted from cycle to
// cycle would fail.
TEST_P(Sleep, IsSettledOnceForTheRun)
{
	const SleepCase &c = GetParam();
	constexpr int calls = 4;
	NEEDS_PRELOAD();
	Child child = probed(c.args, calls);
	ASSERT_TRUE(child.out_line(5000).has_value());
	for (int i = 0; i < calls; ++i) {
		SCOPED_TRACE(i);
		std::optional<Call> call = next_call(child, 5000);
		ASSERT_TRUE(call.has_value());
		EXPECT_EQ(call->name, c.call);
		EXPECT_EQ(call->argument, c.argument);
	}
	std::optional<int> status = child.wait(5000);
	ASSERT_TRUE(status.has_value());
	EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

INSTANTIATE_TEST_SUITE_P(Intervals, Sleep, testing::ValuesIn(sleep_cases), by_label);

TEST(DutyCycle, SleepsFirstThenWorksBetweenSleeps)
{
	// 3 * 10^8 iterations a cycle: a tenth of a second or more of CPU time.
	NEEDS_PRELOAD();
	Child child = probed({"0", "300000"}, 3);
	ASSERT_TRUE(child.out_line(5000).has_value());
	std::optional<Call> first = next_call(child, 5000);
	std::optional<Call> second = next_call(child, 30000);
	std::optional<Call> third = next_call(child, 30000);
	// Guards the dereferences below: a call that did not come in time is empty.
	ASSERT_TRUE(first && second && third);
	long long work1 = second->cpu_ns - first->cpu_ns;
	long long work2 = third->cpu_ns - second->cpu_ns;
	// Before the first sleep there was only start-up, no work phase.
	EXPECT_LT(first->cpu_ns, work1 / 2);
	EXPECT_LT(first->cpu_ns, work2 / 2);
}

// The CPU time of one work phase: between a run's first two sleeps.
long long work_phase_ns(const std::vector<std::string> &args)
{
	// Two calls enclose exactly one work phase. A result of -1 stands for a call or report line
	// that did not come.
	Child child = probed(args, 2);
	if (!child.out_line(5000))
		return -1;
	std::optional<Call> first = next_call(child, 5000);
	std::optional<Call> second = next_call(child, 60000);
	return first && second ? second->cpu_ns - first->cpu_ns : -1;
}

TEST(DutyCycle, NegativeWorkFactorIsALongWorkPhase)
{
	// -1 x 1000 wraps to 2^32 - 1000 iterations, 14.3 times the 3 * 10^8
	// of a factor of 300000: so in CPU time on the same CPU, whatever its
	// speed, and wherever the phase is shortened or skipped, less.
	NEEDS_PRELOAD();
	long long wrapped = work_phase_ns({"0", "-1"});
	long long known = work_phase_ns({"0", "300000"});
	// Rules out the -1 of a failed run before it is used as the yardstick; a failed wrapped run
	// then fails the comparison by itself.
	ASSERT_GT(known, 0);
	// Seven is about half the expected ratio of 14.3, which leaves room for noise in the CPU time.
	EXPECT_GT(wrapped, 7 * known) << wrapped << " ns against " << known << " ns";
}

TEST(DutyCycle, SleepsWithTheLeastTimerSlack)
{
	// The default slack of 50 us would make a 1 ms cycle 5% long.
	Child child(program, {program, "1", "0"});
	ASSERT_TRUE(child.out_line(5000).has_value());
	// The slack may be set after the report line is written, so it is read only once the program
	// is asleep.
	ASSERT_TRUE(reaches(child, 'S'));
	EXPECT_EQ(child.proc("timerslack_ns"), "1\n");
}

std::vector<std::string> lines_of(const std::string &file)
{
	std::vector<std::string> lines;
	std::string text = file_text(file);
	for (std::string::size_type start = 0; start < text.size();) {
		// A last line without a newline is kept: for "a\nb" the second search finds nothing, the
		// end becomes the text's size, 3, and start moves to 4, which ends the loop. A final
		// newline adds no empty line.
		std::string::size_type end = std::min(text.find('\n', start), text.size());
		lines.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return lines;
}

TEST(DutyCycle, MakesOneSystemCallPerCycle)
{
	std::optional<std::string> strace = on_path("strace");
	if (!strace)
		GTEST_SKIP() << "strace is not installed";
	char log[] = "/tmp/loadpulse-strace-XXXXXX";
	// mkstemp only reserves the name here; strace opens the file itself.
	int fd = mkstemp(log);
	ASSERT_GE(fd, 0);
	close(fd);

	Child tracer(*strace, {"strace", "-qq", "-o", log, program, "1", "1"});
	ASSERT_TRUE(tracer.out_line(5000).has_value());
	// The signal has to go to the traced program and not to strace, which must live on to finish
	// its log.
	pid_t pid = first_child_of(tracer.pid());
	ASSERT_GT(pid, 0);
	sleep_ms(500);
	// strace reaps the program and then ends by itself.
	kill(pid, SIGKILL);
	EXPECT_TRUE(tracer.wait(5000).has_value());

	std::vector<std::string> lines = lines_of(log);
	unlink(log);
	// Calls before the report line belong to loading and start-up, so the count begins after it.
	auto report = std::find_if(lines.begin(), lines.end(),
	    [](const std::string &line) { return line.rfind("write(1, ", 0) == 0; });
	ASSERT_NE(report, lines.end());
	auto killed = std::find_if(report, lines.end(),
	    [](const std::string &line) { return line.rfind("+++", 0) == 0; });
	ASSERT_NE(killed, lines.end());
	// The kill cuts the last call short, at a moment strace may no longer
	// be able to read which call it was: it writes question marks then.
	if (killed - report > 1 && (killed - 1)->rfind("?\?\?(", 0) == 0)
		--killed;
	long sleeps = 0;
	for (auto line = report + 1; line != killed; ++line) {
		bool sleep = line->rfind("clock_nanosleep(", 0) == 0;
		// Setting the timer slack is allowed only before the first sleep; later it would be a
		// second call in a cycle.
		bool setup = line->rfind("prctl(PR_SET_TIMERSLACK", 0) == 0 && sleeps == 0;
		EXPECT_TRUE(sleep || setup) << *line;
		sleeps += sleep;
	}
	// A 1 ms cycle, even slowed down by tracing.
	EXPECT_GT(sleeps, 50);
}

// ---- recipes from the manual -----------------------------------------------

TEST(Recipe, TimeoutBoundsARun)
{
	std::optional<std::string> timeout = on_path("timeout");
	if (!timeout)
		GTEST_SKIP() << "timeout is not installed";
	Child child(*timeout, {"timeout", "0.3", program, "100", "5"});
	ASSERT_TRUE(child.out_line(5000).has_value());
	std::optional<int> status = child.wait(5000);
	ASSERT_TRUE(status.has_value());
	// timeout exits with 124 when it had to end the command because the time was up.
	EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 124) << *status;
}

TEST(Recipe, TasksetPinsItToOneCpu)
{
	std::optional<std::string> taskset = on_path("taskset");
	if (!taskset)
		GTEST_SKIP() << "taskset is not installed";
	Child child(*taskset, {"taskset", "-c", "0", program, "100", "5"});
	EXPECT_EQ(child.out_line(5000), program + " - sleep 100 ms ; work 5 x 1000 iterations");
	// taskset replaces itself with the program, so the child's pid is the program's own. The
	// newlines on both sides make the list match whole: "0-3" would not pass for "0".
	EXPECT_NE(child.proc("status").find("\nCpus_allowed_list:\t0\n"), std::string::npos);
}

// ---- signals --------------------------------------------------------------

struct SignalCase {
	const char *label;
	std::vector<std::string> args;
	char phase; // the /proc state to wait for: S asleep, R at work
	int signo;
};

// The phases are long enough to be caught: 100000 ms is a sleep of 100 s, and a factor of 2000000
// is 2 * 10^9 iterations. The interval of 1000 ms covers the usleep path.
const SignalCase signal_cases[] = {
	{"term_in_sleep", {"100000", "0"}, 'S', SIGTERM},
	{"int_in_sleep", {"100000", "0"}, 'S', SIGINT},
	{"term_in_microsecond_sleep", {"1000", "0"}, 'S', SIGTERM},
	{"term_in_work", {"0", "2000000"}, 'R', SIGTERM},
	{"int_in_work", {"0", "2000000"}, 'R', SIGINT},
};

void PrintTo(const SignalCase &row, std::ostream *os) { print_label(row, os); }

class EndingSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, EndsItByTheDefaultAction)
{
	const SignalCase &c = GetParam();
	Child child(program, with_name(program, c.args));
	ASSERT_TRUE(child.out_line(5000).has_value());
	ASSERT_TRUE(reaches(child, c.phase));
	ASSERT_TRUE(child.signal(c.signo));
	// Two seconds are far less than the 100 s sleep, so an end within them comes from the signal
	// and not from a sleep running out.
	std::optional<int> status = child.wait(2000);
	ASSERT_TRUE(status.has_value()) << "still running after the signal";
	// Death by the signal is asked for, not just an end: a handler that called exit would fail
	// here.
	EXPECT_TRUE(WIFSIGNALED(*status));
	EXPECT_EQ(WTERMSIG(*status), c.signo);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::ValuesIn(signal_cases), by_label);

struct PhaseCase {
	const char *label;
	std::vector<std::string> args;
	char phase;
};

const PhaseCase phase_cases[] = {
	{"in_sleep", {"100000", "0"}, 'S'},
	{"in_work", {"0", "2000000"}, 'R'},
};

void PrintTo(const PhaseCase &row, std::ostream *os) { print_label(row, os); }

class HarmlessSignals : public testing::TestWithParam<PhaseCase> {};

TEST_P(HarmlessSignals, StopContinueAndWinchLeaveItRunning)
{
	const PhaseCase &c = GetParam();
	Child child(program, with_name(program, c.args));
	ASSERT_TRUE(child.out_line(5000).has_value());
	ASSERT_TRUE(reaches(child, c.phase));

	ASSERT_TRUE(child.signal(SIGSTOP));
	// WUNTRACED makes wait report a stop as well as an end. The stop is collected before SIGCONT
	// is sent, so that the two changes of state are seen one by one.
	std::optional<int> stopped = child.wait(2000, WUNTRACED);
	ASSERT_TRUE(stopped.has_value());
	EXPECT_TRUE(WIFSTOPPED(*stopped));

	ASSERT_TRUE(child.signal(SIGCONT));
	std::optional<int> continued = child.wait(2000, WCONTINUED);
	ASSERT_TRUE(continued.has_value());
	EXPECT_TRUE(WIFCONTINUED(*continued));

	ASSERT_TRUE(child.signal(SIGWINCH));
	// Without flags wait reports only an end, so an empty result means the program lived through
	// SIGWINCH.
	EXPECT_FALSE(child.wait(300).has_value()) << "ended by a harmless signal";
	// Being alive is not enough: the program must also be seen back in its phase, which a process
	// left stopped would not be.
	EXPECT_TRUE(reaches(child, c.phase));
}

INSTANTIATE_TEST_SUITE_P(Signals, HarmlessSignals, testing::ValuesIn(phase_cases), by_label);

} // namespace
