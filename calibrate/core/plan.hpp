// SPDX-License-Identifier: MIT
// What a run was asked: its interval, its windows, its length, its
// tolerance, whether the share is in all with the others, and its files.
#ifndef LOADPULSE_CALIBRATE_PLAN_HPP
#define LOADPULSE_CALIBRATE_PLAN_HPP

#include <cmath>
#include <cstdint>
#include <string>

// --until: the run ends on its verdict, held or either, or at --for alone.
enum class Until { none, held, decided };

struct Plan {
	std::uint32_t interval_ms = 0;
	double every_s = 5;       // a window
	double for_s = INFINITY;  // the whole run
	double tolerance = 2;     // points
	bool with_others = false; // --total: the share is the CPU's, or the cgroup's, in all
	bool of_quota = false;   // with it: the cgroup's
	std::string metrics_file; // or empty
	std::string svg_file;     // or empty
	Until until = Until::none;
};

#endif
