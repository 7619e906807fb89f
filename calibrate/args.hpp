// SPDX-License-Identifier: MIT
// The calibrator's command line: the option table and every rule for an
// argument.  Each returns what it read, or why it cannot: a usage error,
// for main to report.
#ifndef LOADPULSE_CALIBRATE_ARGS_HPP
#define LOADPULSE_CALIBRATE_ARGS_HPP

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

template <class T>
struct Checked {
	T value{};
	std::string why_not; // empty where value was read
};

struct Step {
	double value = 0;   // percent of one CPU a worker, of --of in all, or millicores in all
	double seconds = 0; // how long it is held
	double to = NAN;    // where it ramps: its value at its end, climbing in a line from value
	bool joined = false; // it goes on from the step before, as a trace's lines do, with no new first window
};

// A step's value a time into it: a ramp's on its line.
double value_at(const Step &step, double since_s);
// A span of steps: one, and those joined to it.  Its end (one past its
// last step), its length, and its value a time into it.
std::size_t span_end(const std::vector<Step> &steps, std::size_t first);
double span_seconds(const std::vector<Step> &steps, std::size_t first, std::size_t end);
double span_value_at(const std::vector<Step> &steps, std::size_t first, std::size_t end, double since_s);
// Whether its value moves within a window.
bool span_ramps(const std::vector<Step> &steps, std::size_t first, std::size_t end);
// The largest value of the steps, a ramp's ends included.
double largest_value(const std::vector<Step> &steps);

// What a percentage of a total is of: nothing (each worker's own CPU), an
// amount of CPUs, or the cgroup's quota.
enum class Of { none, cpus, quota };

struct Label {
	std::string key;
	std::string value;
};

// Where --metrics listens: a numeric address, or every one.
struct Listen {
	std::string host; // "1.2.3.4" or "::1", empty for every address
	bool v6 = false;
	int port = 0;     // 0: not asked
};

enum class Mode { table, print, exec, check, run };

// Workers: one, not pinned, unless a count is given; all_cpus for "all".
constexpr int one_unpinned = 0;
constexpr int all_cpus = -1;

struct Options {
	Mode mode = Mode::print;
	bool help = false;
	bool version = false;
	std::uint32_t interval_ms = 0;
	double percent = 0;          // print and exec
	std::uint32_t factor = 0;    // check
	double check_s = 5;          // check
	std::vector<Step> steps;     // run
	bool millicores = false;     // run: the steps are millicores in all
	Of of = Of::none;            // run
	double of_m = 0;             // run: the amount of Of::cpus, in millicores
	std::vector<Label> labels;   // run
	bool total = false;          // run: the share is the CPU's, or the cgroup's, in all
	std::string trace;           // run: the file of a trace, "-" for standard input, to read into steps
	double speed = 1;            // run: how many times faster a trace plays
	Listen metrics;              // run
	std::string metrics_file;    // run
	int workers = one_unpinned;  // run
	double for_s = INFINITY;     // run: the whole run; the steps repeat until then
	double every_s = 5;          // run: a window
	double tolerance = 2;        // run: points
	bool json = false;           // run
};

// The whole command line, or the first thing wrong with it.
Checked<Options> parse_args(const std::vector<std::string> &words);

std::string usage_text();
std::string help_text();

Checked<std::uint32_t> interval_arg(const std::string &text);
Checked<std::uint32_t> factor_arg(const std::string &text);
Checked<double> percent_arg(const std::string &text);
Checked<double> seconds_arg(const std::string &text);
// A number of seconds above 0 with an optional s, m or h: "90", "90s", "5m", "1h".
Checked<double> duration_arg(const std::string &text, const char *what);
// A load: a share, "50", millicores, "250m", or a schedule of steps of
// either, "20@60s,70@120s"; a share alone is one step of no set length.
// A share is below 100 unless it is of an amount (of_amount).
struct Load {
	std::vector<Step> steps;
	bool millicores = false;
};
Checked<Load> load_arg(const std::string &text, bool of_amount = false);
// A value of a load, whole millicores or a share, which may be 100 or more
// where it is of an amount (of_amount); whole names it in a message.
Checked<double> load_value(const std::string &text, const std::string &whole, bool of_amount);
// A recorded trace, the text of a CSV file of time,value lines, as steps
// that ramp from each point to the next, played speed times faster; name
// is what a message calls the file.
Checked<Load> trace_of(const std::string &text, const std::string &name, bool of_amount, double speed);
// The same from a file, "-" for standard input; a file that cannot be read
// is said so.
Checked<Load> read_trace(const std::string &path, bool of_amount, double speed);
// A Kubernetes CPU quantity, "500m", "2", "1.5", in millicores, or "quota".
Checked<double> of_arg(const std::string &text);
// ADDRESS:PORT: a numeric IPv4 address, [IPv6], or nothing for every one.
Checked<Listen> listen_arg(const std::string &text);
// KEY=VALUE, KEY of [a-z_][a-z0-9_]* and not a field of the reports.
Checked<Label> label_arg(const std::string &text);
// 1 or more, or "all".
Checked<int> workers_arg(const std::string &text);
Checked<double> tolerance_arg(const std::string &text);

#endif
