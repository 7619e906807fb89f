// SPDX-License-Identifier: MIT
// Running and holding workers: a loadpulse for each, measured from outside
// each window and started again with a new factor when it strays.
#ifndef LOADPULSE_CALIBRATE_RUN_HPP
#define LOADPULSE_CALIBRATE_RUN_HPP

#include "args.hpp"
#include "cgroup.hpp"
#include "cycle.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct RunPlan {
	std::uint32_t interval_ms = 0;
	std::vector<Step> steps;
	double for_s = INFINITY; // the whole run; the steps repeat until then
	double every_s = 5;      // a window
	double tolerance = 2;    // points
	bool json = false;
	std::vector<int> cpus;   // a worker each; negative: not pinned
};

// Runs the plan from the costs calibrated for each worker and returns the
// exit status: 0 held, 3 not held, 1 a worker ended.  On SIGINT, SIGTERM
// or SIGHUP it ends the workers, reports, and ends this process by it.
int run_load(const RunPlan &plan, const std::vector<CycleCost> &costs, const std::string &program,
    const CpuQuota &quota);

#endif
