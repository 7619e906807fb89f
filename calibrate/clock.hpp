// SPDX-License-Identifier: MIT
// The clocks, in seconds.
#ifndef LOADPULSE_CALIBRATE_CLOCK_HPP
#define LOADPULSE_CALIBRATE_CLOCK_HPP

#include <ctime>

// Reads POSIX clocks as seconds in a double; monotonic_s suits intervals, since setting the wall
// time does not move it.
inline double clock_s(clockid_t clock)
{
	timespec ts{};
	clock_gettime(clock, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double monotonic_s()
{
	return clock_s(CLOCK_MONOTONIC);
}

#endif
