// SPDX-License-Identifier: MIT
// The clocks, in seconds.
#ifndef LOADPULSE_CALIBRATE_CLOCK_HPP
#define LOADPULSE_CALIBRATE_CLOCK_HPP

#include <ctime>

inline double clock_s(clockid_t clock)
{
	timespec ts{};
	clock_gettime(clock, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds, 0 or more, as a timeout for the calls that take a timespec.
inline timespec timespec_of(double seconds)
{
	auto whole = static_cast<time_t>(seconds);
	return {whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
}

inline double monotonic_s()
{
	return clock_s(CLOCK_MONOTONIC);
}

// Seconds since the epoch.
inline double realtime_s()
{
	return clock_s(CLOCK_REALTIME);
}

#endif
