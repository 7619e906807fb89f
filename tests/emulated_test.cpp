// SPDX-License-Identifier: MIT
// The aarch64 build, run on this machine under qemu's user-mode emulator
// and always ended by the test.
#include "child.hpp"
#include "label.hpp"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string program = LOADPULSE_ARM64_PATH;
const std::string emulator = QEMU_AARCH64_PATH;

// Where the cross build or the emulator is missing there is nothing to run,
// which only CI must not take lightly.
#define NEEDS_EMULATION()                                                                    \
	do {                                                                                     \
		if (access(program.c_str(), X_OK) != 0 || access(emulator.c_str(), X_OK) != 0) {  \
			if (std::getenv("CI") != nullptr)                                                \
				FAIL() << "no " << program << " or no " << emulator;                         \
			GTEST_SKIP() << "build the static-arm64 preset and install qemu-user-static";  \
		}                                                                                    \
	} while (0)

// The emulator is what gets executed; its second argument is the program to load, which sees that
// path as its own argv[0]. That is why the expected report lines begin with the program's path.
Child emulated(const std::vector<std::string> &args)
{
	std::vector<std::string> argv{"qemu-aarch64-static", program};
	argv.insert(argv.end(), args.begin(), args.end());
	return Child(emulator, argv);
}

// The rest is what follows the program's path in the report line, kept apart because the path
// depends on the build.
struct LineCase {
	const char *label;
	std::vector<std::string> args;
	const char *rest;
};

// The numbers pin down parsing at 32 bits: -5 read as unsigned is 4294967296 - 5 = 4294967291,
// while values outside the signed range stop at its ends, 2147483647 and -2147483648.
const LineCase line_cases[] = {
	{"defaults", {}, " - sleep 500 ms ; work 0 x 1000 iterations"},
	{"both", {"250", "4"}, " - sleep 250 ms ; work 4 x 1000 iterations"},
	{"trailing_junk", {"2abc", "5 x"}, " - sleep 2 ms ; work 5 x 1000 iterations"},
	{"negative_interval_is_unsigned", {"-5", "-1"}, " - sleep 4294967291 ms ; work -1 x 1000 iterations"},
	{"past_32_bits", {"4294967296", "-99999999999"}, " - sleep 2147483647 ms ; work -2147483648 x 1000 iterations"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase.
void PrintTo(const LineCase &row, std::ostream *os) { print_label(row, os); }

class EmulatedReportLine : public testing::TestWithParam<LineCase> {};

TEST_P(EmulatedReportLine, IsTheSameAsOnThisMachine)
{
	// This has to stand in the test body itself, before anything is started: its skip and failure
	// work by returning from the enclosing function.
	NEEDS_EMULATION();
	const LineCase &c = GetParam();
	Child child = emulated(c.args);
	EXPECT_EQ(child.out_line(10000), program + c.rest);
	EXPECT_FALSE(child.wait(0).has_value()) << "the program ended by itself";
}

INSTANTIATE_TEST_SUITE_P(Arguments, EmulatedReportLine, testing::ValuesIn(line_cases), by_label);

TEST(Emulated, WorksAndEndsBySignal)
{
	NEEDS_EMULATION();
	// 10^9 iterations a cycle, emulated: all user time, none of it asleep.
	Child child = emulated({"0", "1000000"});
	// Waiting for the report line first keeps the emulator's startup out of the measurement below.
	ASSERT_TRUE(child.out_line(10000).has_value());
	double wall = 0;
	EXPECT_GT(child.cpu_use_over(1000, wall).user, 0.25 * wall);

	ASSERT_TRUE(child.signal(SIGTERM));
	std::optional<int> status = child.wait(5000);
	// The status may be read only once it is known to exist, and its signal number means something
	// only if a signal ended the process.
	ASSERT_TRUE(status.has_value());
	EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

} // namespace
