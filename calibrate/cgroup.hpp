// SPDX-License-Identifier: MIT
// The CPU quota of this process's cgroup: the smallest that it or any of
// its ancestors sets, on cgroup v2 or v1.
#ifndef LOADPULSE_CALIBRATE_CGROUP_HPP
#define LOADPULSE_CALIBRATE_CGROUP_HPP

#include <string>

struct CpuQuota {
	double share = -1;    // of one CPU; negative where there is none
	double run_s = 0;     // what the cgroup may run in each period
	double period_s = 0;
	std::string dir;      // the cgroup that sets it
};

CpuQuota cpu_quota();
// How many quota periods the cgroup has been throttled in, or -1.
long throttled_periods(const CpuQuota &quota);

#endif
