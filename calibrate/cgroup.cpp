// SPDX-License-Identifier: MIT
#include "cgroup.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string read_text(const std::string &path)
{
	std::ifstream in(path);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

bool has_word(const std::string &list, const std::string &word)
{
	std::istringstream words(list);
	for (std::string w; std::getline(words, w, ',');)
		if (w == word)
			return true;
	return false;
}

// Our cgroup's path in the hierarchy that holds the cpu controller: v1's
// where it has one, as on a hybrid host, else v2's.
std::string cgroup_path(bool &v2)
{
	std::istringstream lines(read_text("/proc/self/cgroup"));
	std::string unified;
	for (std::string line; std::getline(lines, line);) {
		std::string::size_type first = line.find(':');
		std::string::size_type second = line.find(':', first + 1);
		if (first == std::string::npos || second == std::string::npos)
			continue;
		std::string controllers = line.substr(first + 1, second - first - 1);
		if (has_word(controllers, "cpu")) {
			v2 = false;
			return line.substr(second + 1);
		}
		if (line.compare(0, 3, "0::") == 0)
			unified = line.substr(second + 1);
	}
	v2 = true;
	return unified;
}

// Where that hierarchy is mounted here, and which of its cgroups the mount
// shows at its top: in a container, the container's own.
bool mount_of(bool v2, std::string &point, std::string &root)
{
	std::istringstream lines(read_text("/proc/self/mountinfo"));
	for (std::string line; std::getline(lines, line);) {
		std::string::size_type dash = line.find(" - ");
		if (dash == std::string::npos)
			continue;
		std::istringstream head(line.substr(0, dash));
		std::istringstream tail(line.substr(dash + 3));
		std::string id, parent, device, fstype, source, options;
		head >> id >> parent >> device >> root >> point;
		tail >> fstype >> source >> options;
		if (v2 ? fstype == "cgroup2" : fstype == "cgroup" && has_word(options, "cpu"))
			return true;
	}
	return false;
}

// The quota a cgroup directory sets, as run time over period, or false.
bool quota_in(const std::string &dir, bool v2, double &run_s, double &period_s)
{
	long quota = -1;
	long period = 0;
	if (v2) {
		if (std::sscanf(read_text(dir + "/cpu.max").c_str(), "%ld %ld", &quota, &period) != 2)
			return false;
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
		}
		if (rel.empty())
			break;
	}
	return found;
}

long throttled_periods(const CpuQuota &quota)
{
	if (quota.share < 0)
		return -1;
	std::istringstream stat(read_text(quota.dir + "/cpu.stat"));
	std::string key;
	for (long value; stat >> key >> value;)
		if (key == "nr_throttled")
			return value;
	return -1;
}
