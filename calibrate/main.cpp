// SPDX-License-Identifier: MIT
// loadpulse-calibrate: the work factor that gives loadpulse a chosen busy
// share of a CPU at an interval, measured on this CPU; or that factor run
// at once, or run on many CPUs and held there, or a running pattern
// measured from outside.
#include "args.hpp"
#include "cgroup.hpp"
#include "cycle.hpp"
#include "run.hpp"
#include "watch.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <getopt.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One calibration, from start to answer, stays under three seconds.
constexpr double budget_s = 2.2;
constexpr double default_check_s = 5;
// How far the predicted share may miss the one asked for.
constexpr double max_miss = 0.015;

const option options[] = {
	{"exec", no_argument, nullptr, 'e'},
	{"check", no_argument, nullptr, 'c'},
	{"run", no_argument, nullptr, 'r'},
	{"workers", required_argument, nullptr, 'w'},
	{"for", required_argument, nullptr, 'f'},
	{"every", required_argument, nullptr, 'v'},
	{"tolerance", required_argument, nullptr, 't'},
	{"json", no_argument, nullptr, 'j'},
	{"help", no_argument, nullptr, 'h'},
	{"version", no_argument, nullptr, 'V'},
	{nullptr, 0, nullptr, 0},
};

bool takes_argument(const char *name)
{
	std::size_t length = std::strcspn(name, "=");
	for (const option *o = options; o->name != nullptr; ++o)
		if (o->has_arg == required_argument && name[length] == '\0' && std::strncmp(o->name, name, length) == 0)
			return true;
	return false;
}

// getopt takes "-5" for an option.  Every number here is 0 or more, so such
// a word is a bad number, to be refused as the argument it stands for: it
// goes through getopt without its sign, which comes back after.
std::vector<char *> with_signs_hidden(int argc, char *argv[], std::vector<char *> &hidden)
{
	std::vector<char *> words(argv, argv + argc);
	words.push_back(nullptr);
	for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
		const char *w = argv[i];
		if (w[0] == '-' && (std::isdigit(static_cast<unsigned char>(w[1])) || w[1] == '.')) {
			words[static_cast<std::size_t>(i)] = argv[i] + 1;
			hidden.push_back(argv[i] + 1);
		} else if (std::strncmp(w, "--", 2) == 0 && takes_argument(w + 2)) {
			++i;
		}
	}
	return words;
}

// The loadpulse installed beside this program, else the first on PATH.
std::string loadpulse_path()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n > 0) {
		self[n] = '\0';
		std::string beside = self;
		beside = beside.substr(0, beside.rfind('/') + 1) + "loadpulse";
		if (access(beside.c_str(), X_OK) == 0)
			return beside;
	}
	return "loadpulse";
}

bool same_file(const std::string &a, const std::string &b)
{
	struct stat sa {};
	struct stat sb {};
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
	    sa.st_ino == sb.st_ino;
}

// The name that runs program from a shell: loadpulse where PATH finds that
// very file, else its path, as in a build tree.
std::string command_name(const std::string &program)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path != nullptr ? path : "";
	for (std::string::size_type at = 0; at <= dirs.size();) {
		std::string::size_type colon = std::min(dirs.find(':', at), dirs.size());
		std::string dir = dirs.substr(at, colon - at);
		std::string candidate = (dir.empty() ? "." : dir) + "/loadpulse";
		if (access(candidate.c_str(), X_OK) == 0)
			return same_file(candidate, program) ? "loadpulse" : program;
		at = colon + 1;
	}
	return program;
}

// The CPUs this process may run on.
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

// "0-3,8", as taskset and the kernel write a list of CPUs.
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

void say_quota(const CpuQuota &quota)
{
	if (quota.share >= 0)
		warnx("this cgroup's CPU quota allows %.0f%% of a CPU: %.1f ms of every %.1f ms (%s)",
		    100 * quota.share, quota.run_s * 1e3, quota.period_s * 1e3, quota.dir.c_str());
}

// What a quota cannot give is refused, with the quota named as the cause.
void refuse_over_quota(const CpuQuota &quota, double percent, std::size_t workers)
{
	double needed = percent * static_cast<double>(workers);
	if (quota.share < 0 || needed <= 100 * quota.share + 1e-9)
		return;
	if (workers > 1)
		warnx("%zu workers at %g%% busy need %g%% of a CPU, but this cgroup's CPU quota allows %.0f%% of a CPU",
		    workers, percent, needed, 100 * quota.share);
	else
		warnx("%g%% busy cannot be had: this cgroup's CPU quota allows %.0f%% of a CPU", percent,
		    100 * quota.share);
	std::exit(1);
}

void refuse_no_sleep(std::uint32_t interval_ms)
{
	if (interval_ms > 0)
		return;
	warnx("at an interval of 0 ms loadpulse never sleeps: it keeps a CPU 100%% busy whatever its work factor,"
	    " so no share below 100%% can be had; ask for an interval of 1 ms or more");
	std::exit(1);
}

// A burst of work longer than the quota's run time is cut by throttling.
void warn_of_throttling(const CpuQuota &quota, const CycleCost &cost, std::uint32_t factor)
{
	double burst_s = cost.unit_cpu_s * factor;
	if (quota.share >= 0 && burst_s > quota.run_s)
		warnx("each cycle's %.1f ms of work is longer than the %.1f ms this cgroup may run in each %.1f ms"
		    " quota period: throttling will cut it", burst_s * 1e3, quota.run_s * 1e3, quota.period_s * 1e3);
}

void describe(const CycleCost &cost, double factor, double seconds)
{
	warnx("a unit of work costs %.1f ns of CPU time and %.1f ns of wall time",
	    cost.unit_cpu_s * 1e9, cost.unit_wall_s * 1e9);
	warnx("a sleep of %g ms lasts %.3f ms longer and costs %.1f us of CPU time",
	    cost.asked_sleep_s * 1e3, cost.late_s * 1e3, cost.sleep_cpu_s * 1e6);
	warnx("predicted: busy %.1f%% +/- %.1f, period %.1f ms, from %d cycles in %.1f s%s",
	    100 * busy_share(cost, factor), 100 * cost.share_error, period_s(cost, factor) * 1e3,
	    cost.cycles, seconds,
	    cost.shortened ? " (shortened to fit: they slept and worked less than asked)" : "");
}

// Why a CPU gives less than asked, where the calibration shows it.
std::string shortfall_cause(const CycleCost &cost, const CpuQuota &quota)
{
	char why[160] = "";
	double stretch = cost.unit_cpu_s > 0 ? cost.unit_wall_s / cost.unit_cpu_s : 1;
	if (stretch > 1.2)
		std::snprintf(why, sizeof why, ": another process runs on this CPU (the work took %.0f%% longer than"
		    " its CPU time)", 100 * (stretch - 1));
	else if (quota.share >= 0)
		std::snprintf(why, sizeof why, ": this cgroup's CPU quota allows %.0f%% of a CPU", 100 * quota.share);
	return why;
}

// The factor for the share from a cycle's costs, or exit status 1 where no
// cycle can hold it.
std::uint32_t factor_within(const CycleCost &cost, std::uint32_t interval_ms, double percent,
    const CpuQuota &quota)
{
	if (percent == 0)
		return 0;
	double wanted = factor_for(cost, percent / 100);
	if (wanted > max_work_factor) {
		warnx("%g%% busy at %u ms needs more work than one cycle can hold (a work factor above %u);"
		     " at most %.1f%% fits at that interval%s", percent, interval_ms, max_work_factor,
		    100 * busy_share(cost, max_work_factor), shortfall_cause(cost, quota).c_str());
		std::exit(1);
	}
	// A cycle too short to be that idle, or a CPU too busy to give that much.
	std::uint32_t factor = nearest_factor(wanted);
	double got = busy_share(cost, factor);
	if (got > percent / 100 + max_miss) {
		warnx("%g%% busy cannot be had at %u ms: with no work at all a cycle is %.1f%% busy;"
		     " ask for more, or a longer interval", percent, interval_ms, 100 * busy_share(cost, 0));
		std::exit(1);
	}
	if (got < percent / 100 - max_miss) {
		warnx("%g%% busy cannot be had at %u ms: this CPU gives at most %.1f%% now%s",
		    percent, interval_ms, 100 * got, shortfall_cause(cost, quota).c_str());
		std::exit(1);
	}
	return factor;
}

std::uint32_t calibrated_factor(std::uint32_t interval_ms, double percent, const CpuQuota &quota)
{
	refuse_no_sleep(interval_ms);
	refuse_over_quota(quota, percent, 1);
	if (percent == 0) {
		warnx("no busy share: no work");
		return 0;
	}
	Calibration c = calibrate(interval_ms, percent / 100, budget_s);
	std::uint32_t factor = factor_within(c.cost, interval_ms, percent, quota);
	describe(c.cost, factor, c.seconds);
	warn_of_throttling(quota, c.cost, factor);
	return factor;
}

int print_table()
{
	constexpr std::uint32_t intervals[] = {10, 100, 1000};
	constexpr double shares[] = {10, 25, 50, 75, 90};
	// One look at a short cycle, half busy, serves every row.
	CycleCost cost = quick_cost(10);
	cost = measure_cycles(10, static_cast<std::uint32_t>(factor_for(cost, 0.5)), cost, 1.0);
	warnx("a unit of work costs %.1f ns of CPU time; a sleep lasts %.3f ms longer than asked",
	    cost.unit_cpu_s * 1e9, cost.late_s * 1e3);

	std::printf("work factor for a busy share of one CPU, measured now on this one:\n\n%-10s", "interval");
	for (double share : shares)
		std::printf(" %7.0f%% busy", share);
	std::printf("\n");
	for (std::uint32_t interval_ms : intervals) {
		std::printf("%-10s", (std::to_string(interval_ms) + " ms").c_str());
		for (double share : shares) {
			double factor = factor_for(at_interval(cost, interval_ms), share / 100);
			if (factor > max_work_factor)
				std::printf(" %12s", "(too long)");
			else
				std::printf(" %12u", nearest_factor(factor));
		}
		std::printf("\n");
	}
	std::printf("\n(too long): more work than one cycle can hold.\n");
	return 0;
}

int check(const char *interval_text, const char *factor_text, double seconds)
{
	std::uint32_t interval_ms = interval_arg(interval_text);
	std::uint32_t factor = factor_arg(factor_text);
	CycleCost cost = quick_cost(interval_ms);
	cost = measure_cycles(interval_ms, factor, cost, 0.3);
	double predicted = busy_share(cost, factor);

	Watched w = watch_load(loadpulse_path(), interval_text, factor_text, seconds);
	if (!w.error.empty()) {
		warnx("%s", w.error.c_str());
		return 1;
	}
	if (w.cycles == 0)
		std::printf("busy %.1f%% over %.1f s, with no sleep to cut cycles at (predicted %.1f%%)\n",
		    100 * w.busy, w.seconds, 100 * predicted);
	else
		std::printf("busy %.1f%% period %.1f ms over %ld cycles (predicted %.1f%%)\n",
		    100 * w.busy, w.period_s * 1e3, w.cycles, 100 * predicted);
	return 0;
}

int run(RunPlan plan, const char *workers_text, const char *interval_text, const char *load_text,
    const CpuQuota &quota)
{
	plan.interval_ms = interval_arg(interval_text);
	plan.steps = load_arg(load_text);
	std::vector<int> cpus = allowed_cpus();
	int workers = workers_text != nullptr ? workers_arg(workers_text, static_cast<int>(cpus.size())) : 1;
	if (static_cast<std::size_t>(workers) > cpus.size()) {
		warnx("%d workers asked for, but this process may run on %zu CPU%s: %s", workers, cpus.size(),
		    cpus.size() == 1 ? "" : "s", cpu_list(cpus).c_str());
		return 1;
	}
	// One worker goes where the scheduler puts it, so that two runs do not
	// pile onto the first CPU; many are spread one a CPU.
	plan.cpus.assign(cpus.begin(), cpus.begin() + workers);
	if (workers_text == nullptr)
		plan.cpus = {-1};

	refuse_no_sleep(plan.interval_ms);
	double most = 0;
	double calibrated_at = plan.steps.front().percent;
	for (const Step &step : plan.steps)
		most = std::max(most, step.percent);
	refuse_over_quota(quota, most, plan.cpus.size());
	if (calibrated_at == 0)
		calibrated_at = most;

	// As many at a time as the quota holds, so that none is throttled
	// into a wrong figure.
	int together = workers;
	if (quota.share >= 0)
		together = std::max(1, std::min(workers, static_cast<int>(quota.share)));
	double start = monotonic_s();
	std::vector<Calibration> calibrations =
	    calibrate_on(plan.cpus, plan.interval_ms, calibrated_at / 100, budget_s, together);
	std::vector<CycleCost> costs;
	for (const Calibration &c : calibrations)
		costs.push_back(c.cost);
	std::uint32_t factor = factor_within(costs.front(), plan.interval_ms, calibrated_at, quota);
	describe(costs.front(), factor, calibrations.front().seconds);
	if (workers > 1)
		warnx("calibrated %d workers, %d at a time, in %.1f s", workers, together, monotonic_s() - start);
	for (const Step &step : plan.steps) {
		std::uint32_t first = factor_within(costs.front(), plan.interval_ms, step.percent, quota);
		for (std::size_t i = 1; i < costs.size(); ++i)
			factor_within(costs[i], plan.interval_ms, step.percent, quota);
		warn_of_throttling(quota, costs.front(), first);
	}
	return run_load(plan, costs, loadpulse_path(), quota);
}

} // namespace

int main(int argc, char *argv[])
{
	enum { print, exec, check_load, run_hold } mode = print;
	const char *mode_option = nullptr;
	const char *run_option = nullptr; // the first option that needs --run
	const char *workers_text = nullptr;
	RunPlan plan;
	std::vector<char *> hidden;
	std::vector<char *> words = with_signs_hidden(argc, argv, hidden);
	for (int opt, index = -1; (opt = getopt_long(argc, words.data(), "h", options, &index)) != -1; index = -1) {
		const char *name = index >= 0 ? options[index].name : nullptr;
		switch (opt) {
		case 'e':
		case 'c':
		case 'r':
			if (mode_option != nullptr && std::strcmp(mode_option, name) != 0)
				usage_error("--%s and --%s exclude one another", mode_option, name);
			mode_option = name;
			mode = opt == 'e' ? exec : opt == 'c' ? check_load : run_hold;
			continue;
		case 'w':
			workers_text = optarg;
			break;
		case 'f':
			plan.for_s = duration_arg(optarg, "time to run for");
			break;
		case 'v':
			plan.every_s = duration_arg(optarg, "time between reports");
			break;
		case 't':
			plan.tolerance = tolerance_arg(optarg);
			break;
		case 'j':
			plan.json = true;
			break;
		case 'h':
			print_usage(true);
			return 0;
		case 'V':
			std::printf("loadpulse-calibrate %s\n", LOADPULSE_VERSION);
			return 0;
		default:
			print_usage(false);
			return 2;
		}
		// The options of --run alone come this far.
		if (run_option == nullptr)
			run_option = name;
	}
	if (run_option != nullptr && mode != run_hold)
		usage_error("--%s is an option of --run", run_option);
	char **args = words.data() + optind;
	int count = argc - optind;
	for (int i = 0; i < count; ++i)
		if (std::find(hidden.begin(), hidden.end(), args[i]) != hidden.end())
			args[i]--;
	int most = mode == check_load ? 3 : 2;
	if (count > most)
		usage_error("too many arguments, from '%s' on", args[most]);
	if (mode == print && count == 0)
		return print_table();
	if (count < 2)
		usage_error("an interval and a %s are needed",
		    mode == check_load ? "work factor" : mode == run_hold ? "load" : "busy share");

	// Our sleeps must end as loadpulse's do.
	prctl(PR_SET_TIMERSLACK, 1UL);
	CpuQuota quota = cpu_quota();
	say_quota(quota);
	if (mode == check_load)
		return check(args[0], args[1], count == 3 ? seconds_arg(args[2]) : default_check_s);
	if (mode == run_hold)
		return run(plan, workers_text, args[0], args[1], quota);

	std::uint32_t interval_ms = interval_arg(args[0]);
	double percent = percent_arg(args[1]);
	std::uint32_t factor = calibrated_factor(interval_ms, percent, quota);
	std::string program = loadpulse_path();
	if (mode == print) {
		std::printf("%s %u %u\n", command_name(program).c_str(), interval_ms, factor);
		return 0;
	}
	std::string interval_text = std::to_string(interval_ms);
	std::string factor_text = std::to_string(factor);
	warnx("running %s %s %s", program.c_str(), interval_text.c_str(), factor_text.c_str());
	std::fflush(nullptr);
	const char *exec_argv[] = {program.c_str(), interval_text.c_str(), factor_text.c_str(), nullptr};
	execvp(exec_argv[0], const_cast<char *const *>(exec_argv));
	warn("cannot run %s", program.c_str());
	return 1;
}
