// SPDX-License-Identifier: MIT
#ifndef LOADPULSE_TESTS_CGROUP_HPP
#define LOADPULSE_TESTS_CGROUP_HPP

#include <string>
#include <sys/types.h>

// The directory of the cgroup that holds a process's CPU controller, on
// cgroup v2 or v1, or empty.
std::string cpu_cgroup_of(pid_t pid);
// Where this machine makes new CPU cgroups, and whether they are v2.
std::string cpu_cgroup_root(bool &v2);

// The quota of a CPU cgroup as a share of one CPU (0.25 for 250m), or a
// negative number where it has none.
double cpu_quota(const std::string &dir);
// How many periods the cgroup was throttled in, from its cpu.stat.
long throttled_periods(const std::string &dir);

// A process's CPU time over wall time across ms milliseconds, 0 to 1.
double cpu_share(pid_t pid, int ms);

#endif
