// SPDX-License-Identifier: MIT
// Each way to run both programs, once, on the build at hand: what another
// compiler, link-time optimisation or static linking could break outright.
// The shapes of their output only; every run is ended by the test.
#include "child.hpp"
#include "label.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string calibrator = CALIBRATE_PATH;
const std::string loadpulse = LOADPULSE_PATH;

struct SmokeCase {
	const char *label;
	const std::string *program;
	std::vector<std::string> args;
	const char *line; // a regular expression for a line on standard output
	bool ends;        // by itself, with status 0; else it runs until ended
};

const SmokeCase smoke_cases[] = {
	{"loadpulse", &loadpulse, {"250", "4"}, ".*/loadpulse - sleep 250 ms ; work 4 x 1000 iterations", false},
	{"table", &calibrator, {}, "10 ms +[0-9]+ .*", true},
	{"command", &calibrator, {"20", "10"}, ".*loadpulse 20 [0-9]+", true},
	{"exec", &calibrator, {"--exec", "20", "10"}, ".*/loadpulse - sleep 20 ms ; work [0-9]+ x 1000 iterations", false},
	{"check", &calibrator, {"--check", "20", "0", "1"}, "busy [0-9.]+% period [0-9.]+ ms over [0-9]+ cycles .*", true},
	{"run", &calibrator, {"--run", "--for", "5", "--every", "1", "--tolerance", "100", "20", "10"},
	    "summary: held, .*", true},
};

void PrintTo(const SmokeCase &row, std::ostream *os) { print_label(row, os); }

class Smoke : public testing::TestWithParam<SmokeCase> {};

TEST_P(Smoke, RunsAndSaysWhatItShould)
{
	const SmokeCase &c = GetParam();
	std::vector<std::string> argv{*c.program};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	Child child(*c.program, argv);
	ASSERT_TRUE(child.started());
	std::vector<std::string> out;
	bool seen = false;
	while (!seen) {
		std::optional<std::string> line = child.out_line(20000);
		if (!line)
			break;
		out.push_back(*line);
		seen = std::regex_match(*line, std::regex(c.line));
	}
	std::string err;
	while (std::optional<std::string> line = child.err_line(c.ends ? 2000 : 0))
		err += *line + "\n";
	EXPECT_TRUE(seen) << "standard output:\n" << testing::PrintToString(out) << "\nstandard error:\n" << err;
	if (c.ends)
		EXPECT_TRUE(exited_with(child.wait(10000), 0)) << err;
	else
		EXPECT_FALSE(child.wait(100).has_value()) << "it ended by itself\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Modes, Smoke, testing::ValuesIn(smoke_cases), by_label);

} // namespace
