// SPDX-License-Identifier: MIT
#ifndef LOADPULSE_TESTS_CGROUP_HPP
#define LOADPULSE_TESTS_CGROUP_HPP

#include <cmath>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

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
// A process's CPU seconds so far, from its schedstat.
double process_cpu_s(pid_t pid);

// CPU time over wall time across ms milliseconds, in CPUs, of what cpu_s
// counts in seconds; and what anything else had of the CPUs meanwhile,
// the host's steal among it.
struct Used {
	double cpus = NAN;
	double others = 0;
};
Used used_over(const std::function<double()> &cpu_s, const std::vector<int> &cpus, int ms);

// The CPU-seconds the CPUs have been busy (user, nice, system, interrupts)
// or stolen by the host since they came up: over a span, less what a
// test's own load had of them, what others took.
double cpus_taken_s(const std::vector<int> &cpus);
// The same less the steal: what node_exporter's busy rule counts.
double cpus_busy_s(const std::vector<int> &cpus);

// Whether the JSON lines of a run whose workers have their CPUs to
// themselves show others there: the host stole more than 5% of a window,
// or a worker waited more than 2% of one.  A worker alone waits for
// nothing: at most 0.07% of a window in three quiet runs, up to 3.4% under
// stolen.py --mean 6.
bool others_took(const std::vector<std::string> &out);

// The "some" total of a pressure file, in seconds, or a negative number.
double some_s(const std::string &file);

// The CPU seconds a cgroup's usage file counts, v2's cpu.stat or v1's
// cpuacct.usage, or a negative number.
double usage_s(const std::string &file);
// The CPU seconds a process's cgroup has used, from v2's cpu.stat or v1's
// cpuacct.usage, or a negative number.
double cgroup_cpu_s(pid_t pid);

#endif
