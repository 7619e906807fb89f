// SPDX-License-Identifier: MIT
// The kernel's files, read from their text: each reader takes the bytes
// that a read of the file gave, so that it can be tried on any bytes.
#ifndef LOADPULSE_CALIBRATE_KERNEL_HPP
#define LOADPULSE_CALIBRATE_KERNEL_HPP

#include <string>

// /proc/self/cgroup: our path in the hierarchy that holds the cpu
// controller, v1's where it has one, as on a hybrid host, else v2's; empty
// where there is neither.
struct CgroupPath {
	std::string path;
	bool v2 = true;
};
CgroupPath cgroup_in(const std::string &text);

// /proc/self/mountinfo: where that hierarchy is mounted, and which of its
// cgroups the mount shows at its top (in a container, the container's own),
// the kernel's octal escapes undone; false where it is not mounted.
struct Mount {
	std::string point;
	std::string root;
};
bool mount_in(const std::string &text, bool v2, const std::string &controller, Mount &mount);

// A cgroup's quota in microseconds: v2's cpu.max, "QUOTA PERIOD" or "max
// PERIOD", or v1's cpu.cfs_quota_us and cpu.cfs_period_us; false where it
// sets none, and then neither is set.
bool cpu_max_in(const std::string &text, long &quota_us, long &period_us);
bool cfs_in(const std::string &quota, const std::string &period, long &quota_us, long &period_us);
// Whether the text says the cgroup sets no quota: v2's cpu.max "max
// PERIOD", v1's cpu.cfs_quota_us -1.  A text that sets one, or that
// cannot be read as either, does not.
bool unlimited_in(const std::string &text, bool v2);
// The path of /proc/PID/cgroup's "0::" line, the process's cgroup in the
// unified tree, v2's or that mounted beside v1; empty where it has none.
std::string unified_path_in(const std::string &text);
// A pressure file's "some" total, cpu.pressure's or /proc/pressure/cpu's:
// the microseconds in which some task was runnable but not running; false
// where it has no such line.
bool pressure_in(const std::string &text, unsigned long long &total_us);
// The CPU seconds of v2's cpu.stat (usage_usec) or v1's cpuacct.usage
// (nanoseconds), or -1.
double usage_in(const std::string &text);
// cpu.stat's nr_throttled, or -1.
long throttled_in(const std::string &text);

// /proc/stat's "cpuN user nice system idle iowait irq softirq steal", in
// clock ticks; false where it has no whole such line.  Here and below, a
// key is looked for at a line's start.
bool cpu_ticks_in(const std::string &text, int cpu, unsigned long long (&ticks)[8]);

// /proc/PID/schedstat: nanoseconds on a CPU, and waiting for one.
bool schedstat_in(const std::string &text, unsigned long long &run_ns, unsigned long long &wait_ns);
// /proc/PID/stat: user and system time in clock ticks.
bool stat_times_in(const std::string &text, unsigned long long &user, unsigned long long &system);
// /proc/PID/stat: the state ('R', 'S', ...) where the command is
// loadpulse, else '\0'.
char loadpulse_state_in(const std::string &text);
// /proc/PID/stat: the CPU it last ran on, or -1.
int last_cpu_in(const std::string &text);
// /proc/PID/status: its voluntary context switches, one a sleep.
bool switches_in(const std::string &text, unsigned long long &count);

#endif
