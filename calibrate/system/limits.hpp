// SPDX-License-Identifier: MIT
// What this process may use: the CPUs it may run on, and the CPU quota of
// its cgroup, the smallest that it or any of its ancestors sets, on cgroup
// v2 or v1.
#ifndef LOADPULSE_CALIBRATE_LIMITS_HPP
#define LOADPULSE_CALIBRATE_LIMITS_HPP

#include "cpus.hpp"
#include "figures.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

// The limit, and where it was read: what the rules take, and what the
// reader keeps to read it again and the cgroup's usage.
struct CpuQuota : CpuLimit {
	std::string dir;      // the cgroup that sets it
	std::string usage;    // the file that counts its CPU time: cpu.stat, or v1's cpuacct.usage
	bool v2 = false;
};

CpuQuota cpu_quota();
// Whether the files that set a quota still read as one, or as none: false
// where they cannot be read or make no sense, as a file being rewritten
// or a cgroup going away may.
bool quota_files_read(const CpuQuota &quota);
// The CPU seconds the quota's cgroup has used, or a negative number.
double cgroup_usage_s(const CpuQuota &quota);
// The CPU seconds that one CPU has been busy, by everything on it, from
// /proc/stat, steal left out, or a negative number.
double cpu_busy_s(int cpu);
// The CPU seconds the host took from the CPUs, summed over them, from the
// steal column of /proc/stat, or a negative number.
double steal_s(const std::vector<int> &cpus);
// The cpu.pressure of this process's cgroup in the unified tree, or empty
// where there is none to read.
std::string cgroup_pressure_file();
// The seconds in which some task was runnable but not running, that a
// pressure file counts, or a negative number.
double pressure_s(const std::string &file);
// How many quota periods the cgroup has been throttled in, or -1.
long throttled_periods(const CpuQuota &quota);

std::vector<int> allowed_cpus();
// Pins a thread, the calling one by default, to one CPU; false where it
// may not run there.
bool pin_to_cpu(int cpu, pid_t pid = 0);

#endif
