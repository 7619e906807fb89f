// SPDX-License-Identifier: MIT
// Every rule for the value of an argument or an option: each returns what
// it read, or why it cannot.
#ifndef LOADPULSE_CALIBRATE_VALUES_HPP
#define LOADPULSE_CALIBRATE_VALUES_HPP

#include "checked.hpp"
#include "report.hpp"
#include "schedule.hpp"
#include "server.hpp"

#include <cstdint>
#include <string>

// Workers: one, not pinned, unless a count is given; all_cpus for "all".
constexpr int one_unpinned = 0;
constexpr int all_cpus = -1;

Checked<std::uint32_t> interval_arg(const std::string &text);
Checked<std::uint32_t> factor_arg(const std::string &text);
Checked<double> percent_arg(const std::string &text);
Checked<double> seconds_arg(const std::string &text);
// A number of seconds above 0 with an optional s, m or h: "90", "90s", "5m", "1h".
Checked<double> duration_arg(const std::string &text, const char *what);
// How many times faster a trace plays.
Checked<double> speed_arg(const std::string &text);
// A load: a share, "50", millicores, "250m", or a schedule of steps of
// either, "20@60s,70@120s"; a share alone is one step of no set length.
// A share is below 100 unless it is of an amount (of_amount).
Checked<Load> load_arg(const std::string &text, bool of_amount = false);
// Whether a load's value is in millicores: "250m", not "25".
inline bool in_millicores(const std::string &value)
{
	return !value.empty() && value.back() == 'm';
}
// A value of a load, whole millicores or a share, which may be 100 or more
// where it is of an amount (of_amount); whole names it in a message.
Checked<double> load_value(const std::string &text, const std::string &whole, bool of_amount);
// A Kubernetes CPU quantity, "500m", "2", "1.5", in millicores, or "quota"
// as NaN.
Checked<double> of_arg(const std::string &text);
// ADDRESS:PORT: a numeric IPv4 address, [IPv6], or nothing for every one.
Checked<Listen> listen_arg(const std::string &text);
// KEY=VALUE, KEY of [a-z_][a-z0-9_]* and not a field of the reports.
Checked<Label> label_arg(const std::string &text);
// 1 or more, or "all".
Checked<int> workers_arg(const std::string &text);
Checked<double> tolerance_arg(const std::string &text);

#endif
