// SPDX-License-Identifier: MIT
// What the run mode's tests share: the calibrator by its path, under
// taskset, and the fields of its JSON lines.
#ifndef LOADPULSE_TESTS_RUNS_HPP
#define LOADPULSE_TESTS_RUNS_HPP

#include "child.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

inline const std::string calibrator = CALIBRATE_PATH;

// The calibrator under taskset, so that it may run on those CPUs alone.
inline std::vector<std::string> on_cpus(const std::vector<int> &cpus, const std::vector<std::string> &args)
{
	std::string list;
	for (int cpu : cpus) {
		if (!list.empty())
			list += ',';
		list += std::to_string(cpu);
	}
	std::vector<std::string> argv{"taskset", "-c", list, calibrator};
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

inline const std::optional<std::string> taskset = on_path("taskset");

inline Finished run(const std::vector<std::string> &args, int timeout_ms = 30000)
{
	return run_calibrator(calibrator, args, timeout_ms);
}

// The value of each "name": field of a JSON object on one line.
inline std::map<std::string, std::string> fields_of(const std::string &line)
{
	std::map<std::string, std::string> fields;
	const std::regex field("\"([a-z_]+)\":(-?[0-9]+(\\.[0-9]+)?|true|false|null|\"[^\"]*\")[,}]");
	for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it)
		fields[(*it)[1]] = (*it)[2];
	return fields;
}

// The fields of each window that a run with --json reported, its summary
// left out.
inline std::vector<std::map<std::string, std::string>> windows_of(const std::vector<std::string> &out)
{
	std::vector<std::map<std::string, std::string>> windows;
	for (const std::string &line : out)
		if (std::map<std::string, std::string> f = fields_of(line); f.count("summary") == 0)
			windows.push_back(f);
	return windows;
}

// The most of a window that neither its worker nor a busy loop sharing its
// CPU had: the host's steal, and apart the wait past the loop's.  A worker
// waits about as long as it runs where the loop alone shares its CPU:
// within a point on a quiet host, where stolen.py --mean 6 made it 3 to 26
// points longer.  Before the loop comes the worker waits for nothing of the
// test's, and less than it runs.
struct Taken {
	double steal = 0;
	double wait = 0;
};

inline Taken most_taken(const std::vector<std::string> &out)
{
	Taken most;
	for (std::map<std::string, std::string> &f : windows_of(out)) {
		double steal = f.count("steal") > 0 && f["steal"] != "null" ? std::stod(f["steal"]) : 0;
		double waited = f.count("waited") > 0 && f["waited"] != "null" ? std::stod(f["waited"]) : 0;
		most.steal = std::max(most.steal, steal);
		most.wait = std::max(most.wait, waited - std::stod(f["busy"]));
	}
	return most;
}

inline std::string said(const Taken &t)
{
	return "the host took " + std::to_string(t.steal) + "% of a window, others " + std::to_string(t.wait) +
	    " points of its wait; ";
}

// A run of a test whose premise is a CPU that a busy loop shares with the
// worker and nothing else takes, tried until one is: the host's steal, and
// others' bursts, come and go over a minute or two, and three tries in a
// row seldom all meet them.  A try is taken where the host stole more
// than most_steal percent of a window, or the worker waited more than
// most_wait points longer than it ran.  taken says why no try would do,
// for the test to skip; the last try is returned.
template <class Try>
Finished tried_untaken(Try try_once, double most_steal, double most_wait, std::string &taken)
{
	Finished r;
	taken.clear();
	for (int tries = 0; tries < 3; ++tries) {
		r = try_once();
		Taken t = most_taken(r.out);
		if (t.steal <= most_steal && t.wait <= most_wait) {
			taken.clear();
			return r;
		}
		taken += said(t);
	}
	taken += "no try had a CPU to the worker and its neighbour";
	return r;
}

inline bool is_json_object(const std::string &line)
{
	const std::string value = "(-?[0-9]+(\\.[0-9]+)?|true|false|null|\"[^\"]*\")";
	const std::string member = "\"[a-z_]+\":" + value;
	return std::regex_match(line, std::regex("\\{" + member + "(," + member + ")*\\}"));
}

struct Worker {
	pid_t pid;
	std::string cpu;
};

// The workers of a run with --json, as its first window reports them: the
// calibrator's own children include the loadpulses it calibrates with, and a
// fork not yet pinned.
inline std::vector<Worker> reported_workers(Child &child, std::size_t count)
{
	std::vector<Worker> workers;
	while (workers.size() < count) {
		std::optional<std::string> line = child.out_line(15000);
		if (!line)
			return {};
		std::map<std::string, std::string> f = fields_of(*line);
		if (f.count("pid") == 0)
			return {};
		workers.push_back({static_cast<pid_t>(std::stol(f["pid"])), f["cpu"]});
	}
	return workers;
}

#endif
