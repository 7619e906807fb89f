// SPDX-License-Identifier: MIT
// The calibrator's arguments, checked: each bad one is a usage error that
// names it, with the usage on standard error and exit status 2.
#ifndef LOADPULSE_CALIBRATE_ARGS_HPP
#define LOADPULSE_CALIBRATE_ARGS_HPP

#include <cstdint>
#include <vector>

struct Step {
	double percent = 0; // of one CPU
	double seconds = 0; // how long it is held
};

[[noreturn]] __attribute__((format(printf, 1, 2))) void usage_error(const char *format, ...);
void print_usage(bool help);

std::uint32_t interval_arg(const char *text);
std::uint32_t factor_arg(const char *text);
double percent_arg(const char *text);
double seconds_arg(const char *text);
// A number of seconds above 0 with an optional s, m or h: "90", "90s", "5m", "1h".
double duration_arg(const char *text, const char *what);
// A share, "50", or a schedule of steps, "20@60s,70@120s"; a share alone is
// one step of no set length.
std::vector<Step> load_arg(const char *text);
// 1 or more, or "all" for the count of CPUs given.
int workers_arg(const char *text, int all);
double tolerance_arg(const char *text);

#endif
