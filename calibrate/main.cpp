// SPDX-License-Identifier: MIT
// loadpulse-calibrate: the work factor that gives loadpulse a chosen busy
// share of a CPU at an interval, measured on this CPU; or that factor run
// at once, or a running pattern measured from outside.
#include "cycle.hpp"
#include "watch.hpp"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <getopt.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// One calibration, from start to answer, stays under three seconds.
constexpr double budget_s = 2.2;
constexpr double default_check_s = 5;
// How far the predicted share may miss the one asked for.
constexpr double max_miss = 0.015;

const char usage_text[] =
    "usage: loadpulse-calibrate [INTERVAL_MS PERCENT]\n"
    "       loadpulse-calibrate --exec INTERVAL_MS PERCENT\n"
    "       loadpulse-calibrate --check INTERVAL_MS WORK_FACTOR [SECONDS]\n"
    "       loadpulse-calibrate --help | --version\n";

const char help_text[] =
    "\n"
    "Prints the loadpulse command that keeps one CPU PERCENT busy in cycles of\n"
    "INTERVAL_MS asleep, measured on this CPU; with no arguments, a table of them.\n"
    "\n"
    "  --exec    calibrate, then become that loadpulse command\n"
    "  --check   run loadpulse INTERVAL_MS WORK_FACTOR for SECONDS (5) and print\n"
    "            the busy share and the period it makes, over whole cycles\n"
    "  --help    print this and exit\n"
    "  --version print the version and exit\n";

[[noreturn]] __attribute__((format(printf, 1, 2))) void usage_error(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vwarnx(format, args);
	va_end(args);
	std::fputs(usage_text, stderr);
	std::exit(2);
}

// Digits only, or with one decimal point among them where allowed: no sign,
// no blanks, no exponent, no hexadecimal.
bool is_number(const char *text, bool decimals)
{
	int digits = 0;
	int points = 0;
	for (const char *c = text; *c != '\0'; ++c) {
		if (*c >= '0' && *c <= '9')
			digits++;
		else if (*c == '.' && decimals)
			points++;
		else
			return false;
	}
	return digits > 0 && points <= 1;
}

std::uint32_t whole_number_arg(const char *text, const char *what, unsigned long most)
{
	if (!is_number(text, false))
		usage_error("'%s': the %s must be a whole number, 0 or more", text, what);
	errno = 0;
	unsigned long value = std::strtoul(text, nullptr, 10);
	if (errno == ERANGE || value > most)
		usage_error("'%s': the %s must be at most %lu", text, what, most);
	return static_cast<std::uint32_t>(value);
}

std::uint32_t interval_arg(const char *text)
{
	return whole_number_arg(text, "interval in milliseconds", INT32_MAX);
}

std::uint32_t factor_arg(const char *text)
{
	// Beyond this the count wraps modulo 2^32 and the work is not what was asked.
	return whole_number_arg(text, "work factor", max_work_factor);
}

double percent_arg(const char *text)
{
	if (!is_number(text, true))
		usage_error("'%s': the busy share must be a number of percent, 0 or more", text);
	double value = std::strtod(text, nullptr);
	if (value >= 100)
		usage_error("'%s': the busy share must be below 100 percent", text);
	return value;
}

double seconds_arg(const char *text)
{
	double value = is_number(text, true) ? std::strtod(text, nullptr) : 0;
	if (!(value > 0 && value <= 86400))
		usage_error("'%s': the seconds must be a number above 0, at most 86400", text);
	return value;
}

// The loadpulse installed beside this program, else the first on PATH.
std::string loadpulse_path()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n > 0) {
		self[n] = '\0';
		std::string beside = self;
		beside = beside.substr(0, beside.rfind('/') + 1) + "loadpulse";
		if (access(beside.c_str(), X_OK) == 0)
			return beside;
	}
	return "loadpulse";
}

void describe(const CycleCost &cost, double factor, double seconds)
{
	warnx("a unit of work costs %.1f ns of CPU time and %.1f ns of wall time",
	    cost.unit_cpu_s * 1e9, cost.unit_wall_s * 1e9);
	warnx("a sleep of %g ms lasts %.3f ms longer and costs %.1f us of CPU time",
	    cost.asked_sleep_s * 1e3, cost.late_s * 1e3, cost.sleep_cpu_s * 1e6);
	warnx("predicted: busy %.1f%% +/- %.1f, period %.1f ms, from %d cycles in %.1f s%s",
	    100 * busy_share(cost, factor), 100 * cost.share_error, period_s(cost, factor) * 1e3,
	    cost.cycles, seconds,
	    cost.shortened ? " (shortened to fit: they slept and worked less than asked)" : "");
}

// The factor for the share, or exit status 1 where no cycle can hold it.
std::uint32_t calibrated_factor(std::uint32_t interval_ms, double percent)
{
	if (percent == 0) {
		warnx("no busy share: no work");
		return 0;
	}
	Calibration c = calibrate(interval_ms, percent / 100, budget_s);
	if (c.wanted_factor > max_work_factor) {
		warnx("%g%% busy at %u ms needs more work than one cycle can hold (a work factor above %u);"
		     " at most %.1f%% fits at that interval",
		    percent, interval_ms, max_work_factor, 100 * busy_share(c.cost, max_work_factor));
		std::exit(1);
	}
	// A cycle too short to be that idle, or a CPU too busy to give that much.
	double got = busy_share(c.cost, c.factor);
	if (got > percent / 100 + max_miss) {
		warnx("%g%% busy cannot be had at %u ms: with no work at all a cycle is %.1f%% busy;"
		     " ask for more, or a longer interval", percent, interval_ms, 100 * busy_share(c.cost, 0));
		std::exit(1);
	}
	if (got < percent / 100 - max_miss) {
		warnx("%g%% busy cannot be had at %u ms: this CPU gives at most %.1f%% now",
		    percent, interval_ms, 100 * got);
		std::exit(1);
	}
	describe(c.cost, c.factor, c.seconds);
	return c.factor;
}

int print_table()
{
	constexpr std::uint32_t intervals[] = {10, 100, 1000};
	constexpr double shares[] = {10, 25, 50, 75, 90};
	// One look at a short cycle, half busy, serves every row.
	CycleCost cost = quick_cost(10);
	cost = measure_cycles(10, static_cast<std::uint32_t>(factor_for(cost, 0.5)), cost, 1.0);
	warnx("a unit of work costs %.1f ns of CPU time; a sleep lasts %.3f ms longer than asked",
	    cost.unit_cpu_s * 1e9, cost.late_s * 1e3);

	std::printf("work factor for a busy share of one CPU, measured now on this one:\n\n%-10s", "interval");
	for (double share : shares)
		std::printf(" %7.0f%% busy", share);
	std::printf("\n");
	for (std::uint32_t interval_ms : intervals) {
		std::printf("%-10s", (std::to_string(interval_ms) + " ms").c_str());
		for (double share : shares) {
			double factor = factor_for(at_interval(cost, interval_ms), share / 100);
			if (factor > max_work_factor)
				std::printf(" %12s", "(too long)");
			else
				std::printf(" %12u", nearest_factor(factor));
		}
		std::printf("\n");
	}
	std::printf("\n(too long): more work than one cycle can hold.\n");
	return 0;
}

int check(const char *interval_text, const char *factor_text, double seconds)
{
	std::uint32_t interval_ms = interval_arg(interval_text);
	std::uint32_t factor = factor_arg(factor_text);
	CycleCost cost = quick_cost(interval_ms);
	cost = measure_cycles(interval_ms, factor, cost, 0.3);
	double predicted = busy_share(cost, factor);

	Watched w = watch_load(loadpulse_path(), interval_text, factor_text, seconds);
	if (!w.error.empty()) {
		warnx("%s", w.error.c_str());
		return 1;
	}
	std::printf("busy %.1f%% period %.1f ms over %ld cycles (predicted %.1f%%)\n",
	    100 * w.busy, w.period_s * 1e3, w.cycles, 100 * predicted);
	return 0;
}

} // namespace

int main(int argc, char *argv[])
{
	enum { print, exec, check_load } mode = print;
	const option options[] = {
		{"exec", no_argument, nullptr, 'e'},
		{"check", no_argument, nullptr, 'c'},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0},
	};
	for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
		switch (opt) {
		case 'e':
			mode = exec;
			break;
		case 'c':
			mode = check_load;
			break;
		case 'h':
			std::printf("%s%s", usage_text, help_text);
			return 0;
		case 'V':
			std::printf("loadpulse-calibrate %s\n", LOADPULSE_VERSION);
			return 0;
		default:
			std::fputs(usage_text, stderr);
			return 2;
		}
	}
	char **args = argv + optind;
	int count = argc - optind;
	int most = mode == check_load ? 3 : 2;
	if (count > most)
		usage_error("too many arguments, from '%s' on", args[most]);
	if (mode == print && count == 0)
		return print_table();
	if (count < 2)
		usage_error("an interval and a %s are needed", mode == check_load ? "work factor" : "busy share");

	// Our sleeps must end as loadpulse's do.
	prctl(PR_SET_TIMERSLACK, 1UL);
	if (mode == check_load)
		return check(args[0], args[1], count == 3 ? seconds_arg(args[2]) : default_check_s);

	std::uint32_t interval_ms = interval_arg(args[0]);
	double percent = percent_arg(args[1]);
	std::uint32_t factor = calibrated_factor(interval_ms, percent);
	if (mode == print) {
		std::printf("loadpulse %u %u\n", interval_ms, factor);
		return 0;
	}
	std::string program = loadpulse_path();
	std::string interval_text = std::to_string(interval_ms);
	std::string factor_text = std::to_string(factor);
	warnx("running %s %s %s", program.c_str(), interval_text.c_str(), factor_text.c_str());
	std::fflush(nullptr);
	const char *exec_argv[] = {program.c_str(), interval_text.c_str(), factor_text.c_str(), nullptr};
	execvp(exec_argv[0], const_cast<char *const *>(exec_argv));
	warn("cannot run %s", program.c_str());
	return 1;
}
