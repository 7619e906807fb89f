// SPDX-License-Identifier: MIT
// loadpulse run as a child and measured from outside, over whole cycles.
#ifndef LOADPULSE_CALIBRATE_WATCH_HPP
#define LOADPULSE_CALIBRATE_WATCH_HPP

#include <string>

struct Watched {
	double busy = 0;     // CPU time over wall time, 0 to 1
	double period_s = 0; // wall time of one cycle
	long cycles = 0;     // whole cycles measured, none where it never sleeps
	double seconds = 0;  // the window measured, where there were no cycles
	std::string error;   // why nothing was measured, or empty
};

// Runs program (by path, or looked up on PATH) with the two arguments for
// seconds and measures it between moments at which it falls asleep, or
// over the whole window at an interval of 0, which never sleeps.  The
// child is ended on every path: at the end, on SIGINT, SIGTERM or SIGHUP
// (after which this process ends by the same signal), and by the kernel if
// this process dies.
Watched watch_load(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor, double seconds);

#endif
