// SPDX-License-Identifier: MIT
#include "limits.hpp"

#include "file.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace {

// The pieces of text between separators, empty ones included.
std::vector<std::string> split(const std::string &text, char separator)
{
	std::vector<std::string> pieces;
	for (std::string::size_type at = 0;;) {
		std::string::size_type next = text.find(separator, at);
		pieces.push_back(text.substr(at, next - at));
		if (next == std::string::npos)
			return pieces;
		at = next + 1;
	}
}

bool has_word(const std::string &list, const std::string &word)
{
	for (const std::string &w : split(list, ','))
		if (w == word)
			return true;
	return false;
}

// Our cgroup's path in the hierarchy that holds the cpu controller: v1's
// where it has one, as on a hybrid host, else v2's.
std::string cgroup_path(bool &v2)
{
	std::string unified;
	for (const std::string &line : split(read_text("/proc/self/cgroup"), '\n')) {
		std::vector<std::string> fields = split(line, ':');
		if (fields.size() < 3)
			continue;
		std::string path = line.substr(fields[0].size() + fields[1].size() + 2);
		if (has_word(fields[1], "cpu")) {
			v2 = false;
			return path;
		}
		if (fields[0] == "0" && fields[1].empty())
			unified = path;
	}
	v2 = true;
	return unified;
}

// Where that hierarchy is mounted here, and which of its cgroups the mount
// shows at its top: in a container, the container's own.
bool mount_of(bool v2, std::string &point, std::string &root, const char *controller = "cpu")
{
	for (const std::string &line : split(read_text("/proc/self/mountinfo"), '\n')) {
		std::string::size_type dash = line.find(" - ");
		if (dash == std::string::npos)
			continue;
		// ID PARENT MAJOR:MINOR ROOT POINT ... - FSTYPE SOURCE OPTIONS
		std::vector<std::string> head = split(line.substr(0, dash), ' ');
		std::vector<std::string> tail = split(line.substr(dash + 3), ' ');
		if (head.size() < 5 || tail.size() < 3)
			continue;
		if (v2 ? tail[0] == "cgroup2" : tail[0] == "cgroup" && has_word(tail[2], controller)) {
			root = head[3];
			point = head[4];
			return true;
		}
	}
	return false;
}

// The quota a cgroup directory sets, as run time over period, or false.
bool quota_in(const std::string &dir, bool v2, double &run_s, double &period_s)
{
	long quota = -1;
	long period = 0;
	if (v2) {
		// "QUOTA PERIOD", or "max PERIOD" where there is none.
		std::string max = read_text(dir + "/cpu.max");
		char *end = nullptr;
		quota = std::strtol(max.c_str(), &end, 10);
		if (end == max.c_str())
			return false;
		period = std::strtol(end, nullptr, 10);
	} else {
		std::string q = read_text(dir + "/cpu.cfs_quota_us");
		std::string p = read_text(dir + "/cpu.cfs_period_us");
		if (q.empty() || p.empty())
			return false;
		quota = std::atol(q.c_str());
		period = std::atol(p.c_str());
	}
	if (quota <= 0 || period <= 0)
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
	std::string point, root;
	return mount_of(false, point, root, "cpuacct") ? point + rel + "/cpuacct.usage" : "";
}

// "cpuN user nice system idle iowait irq softirq steal ...", in ticks, from
// the text of /proc/stat; false where it has no such line.
bool cpu_ticks(const std::string &text, int cpu, unsigned long long (&t)[8])
{
	std::string name = "cpu" + std::to_string(cpu) + " ";
	std::string::size_type at = text.find("\n" + name);
	if (at == std::string::npos)
		return false;
	const char *field = text.c_str() + at + 1 + name.size();
	for (unsigned long long &ticks : t) {
		char *end = nullptr;
		ticks = std::strtoull(field, &end, 10);
		if (end == field)
			return false;
		field = end;
	}
	return true;
}

double seconds_of(unsigned long long ticks)
{
	return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

CpuQuota cpu_quota()
{
	CpuQuota found;
	bool v2 = false;
	std::string path = cgroup_path(v2);
	std::string point, root;
	if (path.empty() || !mount_of(v2, point, root))
		return found;
	// The part of our path below what the mount shows; all of it is above
	// us when the mount shows our own cgroup.
	std::string below;
	if (root == "/")
		below = path;
	else if (path.compare(0, root.size(), root) == 0)
		below = path.substr(root.size());
	if (below == "/")
		below.clear();

	// A container's limit may sit on a parent of the cgroup we are in.
	for (std::string rel = below;; rel = rel.substr(0, rel.rfind('/'))) {
		std::string dir = point + rel;
		double run_s = 0;
		double period_s = 0;
		if (quota_in(dir, v2, run_s, period_s) && (found.share < 0 || run_s / period_s < found.share)) {
			found.share = run_s / period_s;
			found.run_s = run_s;
			found.period_s = period_s;
			found.dir = dir;
			found.usage = usage_file(v2, dir, rel);
		}
		if (rel.empty())
			break;
	}
	return found;
}

double cgroup_usage_s(const CpuQuota &quota)
{
	std::string text = read_text(quota.usage);
	if (text.empty())
		return -1;
	const char *field = std::strstr(text.c_str(), "usage_usec ");
	if (field != nullptr)
		return std::atof(field + std::strlen("usage_usec ")) * 1e-6;
	return std::atof(text.c_str()) * 1e-9;
}

double cpu_busy_s(int cpu)
{
	unsigned long long t[8] = {};
	if (!cpu_ticks(read_text("/proc/stat"), cpu, t))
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
		if (!cpu_ticks(text, cpu, t))
			return -1;
		stolen += t[7];
	}
	return seconds_of(stolen);
}

long throttled_periods(const CpuQuota &quota)
{
	if (quota.share < 0)
		return -1;
	std::string stat = read_text(quota.dir + "/cpu.stat");
	const char *field = std::strstr(stat.c_str(), "nr_throttled ");
	return field != nullptr ? std::atol(field + std::strlen("nr_throttled ")) : -1;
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

std::string cpu_list(const std::vector<int> &cpus)
{
	std::string text;
	for (std::size_t i = 0; i < cpus.size();) {
		std::size_t j = i;
		while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1)
			++j;
		if (!text.empty())
			text += ',';
		text += std::to_string(cpus[i]);
		if (j > i) {
			text += '-';
			text += std::to_string(cpus[j]);
		}
		i = j + 1;
	}
	return text;
}

bool pin_to_cpu(int cpu)
{
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(static_cast<std::size_t>(cpu), &one);
	// Of the calling thread alone, where the process has more than one.
	return sched_setaffinity(0, sizeof one, &one) == 0;
}
