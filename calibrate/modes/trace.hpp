// SPDX-License-Identifier: MIT
// A recorded trace, a CSV file of time,value lines, read into steps that
// ramp from each point to the next.
#ifndef LOADPULSE_CALIBRATE_TRACE_HPP
#define LOADPULSE_CALIBRATE_TRACE_HPP

#include "checked.hpp"
#include "schedule.hpp"

#include <string>

// The text of a trace as steps, played speed times faster; name is what a
// message calls the file.
Checked<Load> trace_of(const std::string &text, const std::string &name, bool of_amount, double speed);
// The same from a file, "-" for standard input; a file that cannot be read
// is said so.
Checked<Load> read_trace(const std::string &path, bool of_amount, double speed);

#endif
