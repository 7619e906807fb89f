// SPDX-License-Identifier: MIT
#include "limits.hpp"

#include "file.hpp"
#include "kernel.hpp"

#include <cstdio>
#include <sched.h>
#include <unistd.h>

namespace {

// The file of a cgroup directory that says its quota, or that it has none.
std::string quota_file(const std::string &dir, bool v2)
{
	return dir + (v2 ? "/cpu.max" : "/cpu.cfs_quota_us");
}

// The quota a cgroup directory sets, from the text of its quota_file, as
// run time over period, or false.
bool quota_in(const std::string &dir, bool v2, const std::string &text, double &run_s, double &period_s)
{
	long quota = 0;
	long period = 0;
	if (v2 ? !cpu_max_in(text, quota, period) : !cfs_in(text, read_text(dir + "/cpu.cfs_period_us"), quota, period))
		return false;
	run_s = static_cast<double>(quota) * 1e-6;
	period_s = static_cast<double>(period) * 1e-6;
	return true;
}

// The file that counts a quota's cgroup's CPU time: v2's cpu.stat; v1's
// cpuacct.usage beside the quota where cpu and cpuacct share a mount, else
// at the same place in cpuacct's own.
std::string usage_file(bool v2, const std::string &dir, const std::string &rel)
{
	if (v2)
		return dir + "/cpu.stat";
	if (std::FILE *f = std::fopen((dir + "/cpuacct.usage").c_str(), "re")) {
		std::fclose(f);
		return dir + "/cpuacct.usage";
	}
	Mount mount;
	return mount_in(read_text("/proc/self/mountinfo"), false, "cpuacct", mount) ? mount.point + rel + "/cpuacct.usage" : "";
}

double seconds_of(unsigned long long ticks)
{
	return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

CpuQuota cpu_quota()
{
	CpuQuota found;
	CgroupPath cgroup = cgroup_in(read_text("/proc/self/cgroup"));
	Mount mount;
	if (cgroup.path.empty() || !mount_in(read_text("/proc/self/mountinfo"), cgroup.v2, "cpu", mount))
		return found;
	// The part of our path below what the mount shows; all of it is above
	// us when the mount shows our own cgroup.
	std::string below;
	if (mount.root == "/")
		below = cgroup.path;
	else if (cgroup.path.compare(0, mount.root.size(), mount.root) == 0)
		below = cgroup.path.substr(mount.root.size());
	if (below == "/")
		below.clear();

	// A container's limit may sit on a parent of the cgroup we are in.
	for (std::string rel = below;; rel = rel.substr(0, rel.rfind('/'))) {
		std::string dir = mount.point + rel;
		double run_s = 0;
		double period_s = 0;
		if (quota_in(dir, cgroup.v2, read_text(quota_file(dir, cgroup.v2)), run_s, period_s) &&
		    (found.share < 0 || run_s / period_s < found.share)) {
			found.share = run_s / period_s;
			found.run_s = run_s;
			found.period_s = period_s;
			found.dir = dir;
			found.usage = usage_file(cgroup.v2, dir, rel);
			found.v2 = cgroup.v2;
		}
		if (rel.empty())
			break;
	}
	return found;
}

bool quota_files_read(const CpuQuota &quota)
{
	if (quota.dir.empty())
		return true;
	double run_s = 0;
	double period_s = 0;
	std::string text = read_text(quota_file(quota.dir, quota.v2));
	return unlimited_in(text, quota.v2) || quota_in(quota.dir, quota.v2, text, run_s, period_s);
}

double cgroup_usage_s(const CpuQuota &quota)
{
	return usage_in(read_text(quota.usage));
}

double cpu_busy_s(int cpu)
{
	unsigned long long t[8] = {};
	if (!cpu_ticks_in(read_text("/proc/stat"), cpu, t))
		return -1;
	// Not steal: that time the host gave other guests, not this CPU's work.
	return seconds_of(t[0] + t[1] + t[2] + t[5] + t[6]);
}

double steal_s(const std::vector<int> &cpus)
{
	std::string text = read_text("/proc/stat");
	unsigned long long stolen = 0;
	for (int cpu : cpus) {
		unsigned long long t[8] = {};
		if (!cpu_ticks_in(text, cpu, t))
			return -1;
		stolen += t[7];
	}
	return seconds_of(stolen);
}

std::string cgroup_pressure_file()
{
	std::string path = unified_path_in(read_text("/proc/self/cgroup"));
	Mount mount;
	if (path.empty() || !mount_in(read_text("/proc/self/mountinfo"), true, "", mount))
		return {};
	if (mount.root != "/" && path.compare(0, mount.root.size(), mount.root) != 0)
		return {};
	std::string below = mount.root == "/" ? path : path.substr(mount.root.size());
	std::string file = mount.point + (below == "/" ? "" : below) + "/cpu.pressure";
	unsigned long long total = 0;
	return pressure_in(read_text(file), total) ? file : "";
}

double pressure_s(const std::string &file)
{
	unsigned long long total = 0;
	return !file.empty() && pressure_in(read_text(file), total) ? static_cast<double>(total) * 1e-6 : -1;
}

long throttled_periods(const CpuQuota &quota)
{
	if (quota.share < 0)
		return -1;
	return throttled_in(read_text(quota.dir + "/cpu.stat"));
}

std::vector<int> allowed_cpus()
{
	cpu_set_t set;
	std::vector<int> cpus;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
			if (CPU_ISSET(static_cast<std::size_t>(cpu), &set))
				cpus.push_back(cpu);
	return cpus;
}

bool pin_to_cpu(int cpu, pid_t pid)
{
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(static_cast<std::size_t>(cpu), &one);
	// Of the thread alone, where the process has more than one.
	return sched_setaffinity(pid, sizeof one, &one) == 0;
}
