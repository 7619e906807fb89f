// SPDX-License-Identifier: MIT
// The calibrator's command line: the option table, read into the options,
// with the trace it names, or the first thing wrong with it, for main to
// report.
#ifndef LOADPULSE_CALIBRATE_ARGS_HPP
#define LOADPULSE_CALIBRATE_ARGS_HPP

#include "checked.hpp"
#include "plan.hpp"
#include "report.hpp"
#include "schedule.hpp"
#include "server.hpp"
#include "values.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// What a percentage of a total is of: nothing (each worker's own CPU), an
// amount of CPUs, or the cgroup's quota.
enum class Of { none, cpus, quota };

enum class Mode { table, print, exec, check, run, draw };

// What a run demands, as the words give it: its load, and what a share in
// all is of.
struct Demand {
	Load load;                   // its steps, of each worker's CPU, or in all
	Of of = Of::none;
	bool in_all = false;         // the load is asked in all, in millicores or --of, not of each worker's CPU
	double of_m = 0;             // the amount of Of::cpus, in millicores
	std::string trace;           // the file of a trace, "-" for standard input, to read into steps
	double speed = 1;            // how many times faster a trace plays
};

// How a run reports, beside its text on standard output.
struct Reporting {
	bool json = false;
	std::vector<Label> labels;
	Listen metrics;
	std::string metrics_file;
	std::string svg_file;        // run, or draw
};

struct Options {
	Mode mode = Mode::print;
	bool help = false;
	bool version = false;
	std::uint32_t interval_ms = 0;
	double percent = 0;          // print and exec
	std::uint32_t factor = 0;    // check
	double check_s = 5;          // check
	Demand demand;               // run
	bool with_others = false;    // run, --total: the share is the CPU's, or the cgroup's, in all
	Reporting report;            // run, and draw's svg_file
	std::string from;            // draw: the JSON lines of a run, "-" for standard input
	int workers = one_unpinned;  // run
	double for_s = INFINITY;     // run: the whole run; the steps repeat until then
	double every_s = 5;          // run: a window
	double tolerance = 2;        // run: points
	Until until = Until::none;   // run: ends on its verdict, within --for
};

// The whole command line, or the first thing wrong with it.  It reads no
// file: a trace is named in the options, not yet read.
Checked<Options> parse_args(const std::vector<std::string> &words);
// The same with a trace it names read into its load: the options, or what
// is wrong, a usage error where it was the words.
struct CommandLine {
	Options options;
	std::string why_not;
	bool usage = false;
};
CommandLine read_command_line(const std::vector<std::string> &words);

std::string usage_text();
std::string help_text();

#endif
