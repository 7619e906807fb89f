// SPDX-License-Identifier: MIT
#include "args.hpp"

#include "cycle.hpp"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <string>

namespace {

const char usage_text[] =
    "usage: loadpulse-calibrate [INTERVAL_MS PERCENT]\n"
    "       loadpulse-calibrate --exec INTERVAL_MS PERCENT\n"
    "       loadpulse-calibrate --check INTERVAL_MS WORK_FACTOR [SECONDS]\n"
    "       loadpulse-calibrate --run [--workers N|all] [--for DURATION] [--every DURATION]\n"
    "                           [--tolerance POINTS] [--json] INTERVAL_MS LOAD\n"
    "       loadpulse-calibrate --help | --version\n";

const char help_text[] =
    "\n"
    "Prints the loadpulse command that keeps one CPU PERCENT busy in cycles of\n"
    "INTERVAL_MS asleep, measured on this CPU; with no arguments, a table of them.\n"
    "\n"
    "  --exec       calibrate, then become that loadpulse command\n"
    "  --check      run loadpulse INTERVAL_MS WORK_FACTOR for SECONDS (5) and print\n"
    "               the busy share and the period it makes, over whole cycles\n"
    "  --run        calibrate, run the load, measure it each window and hold it to\n"
    "               the share asked, until a signal, the end of --for or of the steps;\n"
    "               LOAD is PERCENT or steps PERCENT@DURATION[,PERCENT@DURATION...]\n"
    "  --workers    N loadpulse processes, each pinned to a CPU of its own; all: one\n"
    "               on every CPU this process may use (default: one, not pinned)\n"
    "  --for        end after DURATION (90, 90s, 5m, 1h), repeating the steps\n"
    "  --every      a report every DURATION (5 s)\n"
    "  --tolerance  how far a window may stray from the share, in points (2)\n"
    "  --json       report one JSON object per worker and window, and a summary\n"
    "  -h, --help   print this and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status of --run: 0 held, 3 not held, 1 a worker ended or the load\n"
    "cannot be had, 2 bad usage.\n";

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

// A share's text alone, for a message that names where it stands.
double share_of(const std::string &text, const char *whole)
{
	if (!is_number(text.c_str(), true))
		usage_error("'%s': the busy share must be a number of percent, 0 or more", whole);
	double value = std::strtod(text.c_str(), nullptr);
	if (value >= 100)
		usage_error("'%s': the busy share must be below 100 percent", whole);
	return value;
}

double duration_of(const std::string &text, const char *whole, const char *what)
{
	constexpr double most_s = 30 * 86400.0;
	std::string number = text;
	double unit = 1;
	if (!number.empty() && std::strchr("smh", number.back()) != nullptr) {
		unit = number.back() == 'h' ? 3600 : number.back() == 'm' ? 60 : 1;
		number.pop_back();
	}
	double value = is_number(number.c_str(), true) ? std::strtod(number.c_str(), nullptr) * unit : 0;
	if (!(value > 0 && value <= most_s))
		usage_error("'%s': the %s must be a number of seconds above 0, with s, m or h if you like,"
		    " at most 30 days", whole, what);
	return value;
}

} // namespace

void usage_error(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vwarnx(format, args);
	va_end(args);
	print_usage(false);
	std::exit(2);
}

void print_usage(bool help)
{
	if (help)
		std::printf("%s%s", usage_text, help_text);
	else
		std::fputs(usage_text, stderr);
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
	return share_of(text, text);
}

double seconds_arg(const char *text)
{
	double value = is_number(text, true) ? std::strtod(text, nullptr) : 0;
	if (!(value > 0 && value <= 86400))
		usage_error("'%s': the seconds must be a number above 0, at most 86400", text);
	return value;
}

double duration_arg(const char *text, const char *what)
{
	return duration_of(text, text, what);
}

std::vector<Step> load_arg(const char *text)
{
	std::string load = text;
	if (load.find('@') == std::string::npos && load.find(',') == std::string::npos)
		return {Step{share_of(load, text), INFINITY}};
	std::vector<Step> steps;
	for (std::string::size_type at = 0;;) {
		std::string::size_type comma = load.find(',', at);
		std::string step = load.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
		std::string::size_type sign = step.find('@');
		if (step.empty())
			usage_error("'%s': a step of the schedule is empty", text);
		if (sign == std::string::npos)
			usage_error("'%s': the step '%s' has no duration (PERCENT@DURATION)", text, step.c_str());
		steps.push_back(Step{share_of(step.substr(0, sign), text),
		    duration_of(step.substr(sign + 1), text, "duration of a step")});
		if (comma == std::string::npos)
			return steps;
		at = comma + 1;
	}
}

int workers_arg(const char *text, int all)
{
	if (std::strcmp(text, "all") == 0)
		return all;
	if (!is_number(text, false) || std::strtoul(text, nullptr, 10) < 1)
		usage_error("'%s': the workers must be a whole number, 1 or more, or all", text);
	return static_cast<int>(whole_number_arg(text, "number of workers", 4096));
}

double tolerance_arg(const char *text)
{
	if (!is_number(text, true))
		usage_error("'%s': the tolerance must be a number of points, 0 or more", text);
	return std::strtod(text, nullptr);
}
