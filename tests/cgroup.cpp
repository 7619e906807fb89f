// SPDX-License-Identifier: MIT
#include "cgroup.hpp"

#include "child.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

// Reads CPU limits and CPU use from the Linux cgroup and proc files, so that tests can compare a
// load with what the kernel recorded. One group of functions finds a process's cgroup directory,
// from which its quota and throttling can be read; another turns the kernel's running counters
// into seconds. Those counters only mean something as differences, so the share functions read
// them twice around a sleep. Nothing is cached, and several lookups return a negative number when
// the value cannot be had.
bool exists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0;
}

} // namespace

// Sets v2 on every path and returns an empty string if no usable hierarchy is found. For v1 it
// looks for the quota file, since a bare directory would not show that the controller is there.
std::string cpu_cgroup_root(bool &v2)
{
	v2 = file_text("/sys/fs/cgroup/cgroup.controllers").find("cpu") != std::string::npos;
	if (v2)
		return "/sys/fs/cgroup";
	for (const char *dir : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
		if (exists(std::string(dir) + "/cpu.cfs_quota_us"))
			return dir;
	return {};
}

std::string cpu_cgroup_of(pid_t pid)
{
	bool v2 = false;
	std::string root = cpu_cgroup_root(v2);
	std::istringstream lines(file_text("/proc/" + std::to_string(pid) + "/cgroup"));
	// v1 lines are "ID:CONTROLLERS:PATH", v2 has the one line "0::PATH".
	for (std::string line; std::getline(lines, line);) {
		// In "4:cpu,cpuacct:/a" the colons are at 1 and 13, leaving "cpu,cpuacct" and "/a". In
		// "0::/a" they are at 1 and 2, so the controllers are empty, which marks the v2 line.
		std::string::size_type first = line.find(':');
		std::string::size_type second = line.find(':', first + 1);
		std::string controllers = line.substr(first + 1, second - first - 1);
		bool ours = v2 ? controllers.empty() : controllers == "cpu" || controllers == "cpu,cpuacct";
		if (ours && !root.empty())
			return root + line.substr(second + 1);
	}
	return {};
}

double cpu_quota(const std::string &dir)
{
	long quota = -1;
	long period = 0;
	std::string max = file_text(dir + "/cpu.max");
	if (!max.empty()) {
		// "50000 100000" gives 0.5 of a CPU. Without a limit the first word is "max", which is no
		// number, so the scan fails and the result is -1.
		if (std::sscanf(max.c_str(), "%ld %ld", &quota, &period) != 2)
			return -1;
	} else {
		quota = std::atol(file_text(dir + "/cpu.cfs_quota_us").c_str());
		period = std::atol(file_text(dir + "/cpu.cfs_period_us").c_str());
	}
	// Also covers v1, where an unlimited quota reads -1 and a missing file becomes 0.
	return quota > 0 && period > 0 ? static_cast<double>(quota) / static_cast<double>(period) : -1;
}

long throttled_periods(const std::string &dir)
{
	std::istringstream stat(file_text(dir + "/cpu.stat"));
	std::string key;
	for (long value; stat >> key >> value;)
		if (key == "nr_throttled")
			return value;
	return -1;
}

double process_cpu_s(pid_t pid)
{
	// The first field is time on the CPU in nanoseconds; atof stops at the space after it.
	return std::atof(file_text("/proc/" + std::to_string(pid) + "/schedstat").c_str()) * 1e-9;
}

double cpu_share(pid_t pid, int ms)
{
	long long start = now_ms();
	double cpu0 = process_cpu_s(pid);
	sleep_ms(ms);
	// Divides by the time measured, not by ms, because a sleep can overrun.
	return (process_cpu_s(pid) - cpu0) / (static_cast<double>(now_ms() - start) * 1e-3);
}

Used used_over(const std::function<double()> &cpu_s, const std::vector<int> &cpus, int ms)
{
	long long start = now_ms();
	double taken = cpus_taken_s(cpus);
	double before = cpu_s();
	sleep_ms(ms);
	double wall_s = static_cast<double>(now_ms() - start) * 1e-3;
	double used = (cpu_s() - before) / wall_s;
	// The CPUs are read first before the sleep and last after it, so their span encloses the
	// process's. With 0.7 taken and 0.5 used, others had 0.2; the floor of 0 absorbs the coarse
	// ticks of /proc/stat.
	return {used, std::max(0.0, (cpus_taken_s(cpus) - taken) / wall_s - used)};
}


namespace {

// The CPU-seconds of the CPUs in /proc/stat: busy (user, nice, system,
// interrupts), and the host's steal where asked.
double cpus_s(const std::vector<int> &cpus, bool with_steal)
{
	std::istringstream lines(file_text("/proc/stat"));
	double ticks = 0;
	for (std::string line; std::getline(lines, line);) {
		int cpu = -1;
		unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
		// idle and iowait are scanned only to reach the fields behind them and are left out of the
		// sum.
		if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system,
			&idle, &iowait, &irq, &softirq, &steal) == 9 &&
		    std::find(cpus.begin(), cpus.end(), cpu) != cpus.end())
			ticks += static_cast<double>(user + nice + system + irq + softirq + (with_steal ? steal : 0));
	}
	// At 100 ticks a second, 250 ticks are 2.5 s.
	return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

double cpus_taken_s(const std::vector<int> &cpus)
{
	return cpus_s(cpus, true);
}

double cpus_busy_s(const std::vector<int> &cpus)
{
	return cpus_s(cpus, false);
}

bool others_took(const std::vector<std::string> &out)
{
	double most[] = {0, 0};
	const std::regex fields[] = {std::regex("\"steal\":([0-9.]+)"), std::regex("\"waited\":([0-9.]+)")};
	// Keeps the highest value of each field over all lines, so a single bad report is enough.
	// Output without these fields counts as undisturbed.
	for (const std::string &line : out)
		for (int k = 0; k < 2; ++k)
			if (std::smatch value; std::regex_search(line, value, fields[k]))
				most[k] = std::max(most[k], std::stod(value[1]));
	return most[0] > 5 || most[1] > 2;
}

double usage_s(const std::string &file)
{
	std::string text = file_text(file);
	if (text.empty())
		return -1;
	// The file's name decides the unit: cpu.stat holds microseconds behind a key, other files a
	// bare count of nanoseconds.
	if (!file.ends_with("cpu.stat"))
		return std::atof(text.c_str()) * 1e-9;
	std::string::size_type at = text.find("usage_usec ");
	return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 11) * 1e-6;
}

double cgroup_cpu_s(pid_t pid)
{
	bool v2 = file_text("/sys/fs/cgroup/cgroup.controllers").find("cpu") != std::string::npos;
	std::istringstream lines(file_text("/proc/" + std::to_string(pid) + "/cgroup"));
	for (std::string line; std::getline(lines, line);) {
		std::string::size_type first = line.find(':');
		std::string::size_type second = line.find(':', first + 1);
		// The added commas let ",cpuacct," match a whole name at any place in the list.
		std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
		std::string path = line.substr(second + 1);
		if (v2 && controllers == ",,")
			return usage_s("/sys/fs/cgroup" + path + "/cpu.stat");
		if (!v2 && controllers.find(",cpuacct,") != std::string::npos)
			for (const char *root : {"/sys/fs/cgroup/cpuacct", "/sys/fs/cgroup/cpu,cpuacct"})
				if (double s = usage_s(root + path + "/cpuacct.usage"); s >= 0)
					return s;
	}
	return -1;
}

double some_s(const std::string &file)
{
	std::string text = file_text(file);
	std::string::size_type at = text.find("some ");
	// Starting from "some " picks that line's total, in microseconds, whatever other lines hold;
	// the 6 below skips "total=".
	at = at == std::string::npos ? at : text.find("total=", at);
	return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 6) * 1e-6;
}
