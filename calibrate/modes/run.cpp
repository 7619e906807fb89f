// SPDX-License-Identifier: MIT
// --run: the load laid on the CPUs, a calibration on each worker's CPU,
// the windows played by the run's loop, and the end: the workers ended,
// the summary and the exit status.
#include "carry.hpp"
#include "clock.hpp"
#include "cursor.hpp"
#include "feasible.hpp"
#include "format.hpp"
#include "layout.hpp"
#include "limit.hpp"
#include "locate.hpp"
#include "loop.hpp"
#include "measure.hpp"
#include "metrics.hpp"
#include "modes.hpp"
#include "signals.hpp"
#include "state.hpp"
#include "svg_file.hpp"
#include "wait.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <err.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Each worker's costs, calibrated on its CPU and checked against every
// step; or why some step cannot be had.
Checked<std::vector<CycleCost>> calibrated(const Layout &l, const Options &o, const CpuQuota &quota)
{
	double start = monotonic_s();
	std::vector<Calibration> calibrations = calibrate_on(l.cpus, o.interval_ms, l.calibrated_at / 100,
	    calibration_budget_s, l.together);
	std::vector<CycleCost> costs;
	for (std::size_t i = 0; i < calibrations.size(); ++i) {
		int cpu = l.cpus[i];
		Start fit = start_costs(calibrations[i].cost, cpu >= 0 ? "CPU " + std::to_string(cpu) : "its CPU", l.steps,
		    o.interval_ms, quota);
		if (!fit.why_not.empty())
			return refused<std::vector<CycleCost>>(fit.why_not);
		if (!fit.note.empty())
			warnx("%s", fit.note.c_str());
		costs.push_back(fit.cost);
	}
	describe_calibration(Calibration{costs.front(), calibrations.front().seconds},
	    factor_within(costs.front(), o.interval_ms, l.calibrated_at, quota).factor);
	// The longest burst is the largest share's.
	std::uint32_t factor = factor_within(costs.front(), o.interval_ms, l.most, quota).factor;
	if (std::string warning = throttling_warning(quota, costs.front(), factor); !warning.empty())
		warnx("%s", warning.c_str());
	if (costs.size() > 1)
		warnx("calibrated %zu workers, %d at a time, in %.1f s", costs.size(), l.together, monotonic_s() - start);
	return {costs, {}};
}

// The workers, each on its CPU with its costs, at the first window's share.
void add_workers(State &state, const std::vector<int> &cpus, const std::vector<CycleCost> &costs)
{
	double share = first_share(state.steps, state.plan.every_s);
	for (std::size_t i = 0; i < costs.size(); ++i) {
		Worker w = new_worker(static_cast<int>(i), cpus[i], costs[i], state.relay.cpus);
		say(worker_asked(w.rules, share, false, w.index, w.cpu, state.plan, state.limit).said);
		state.workers.push_back(w);
	}
	state.judge = judge_of(state.workers.size());
}

// The end: the workers ended, the summary reported, the result written;
// status gets the exit status.  Returns the result's metrics.
std::string end_run(State &state, double seconds, int &status)
{
	for (Worker &w : state.workers)
		end_worker(w);
	close(state.launch.out_fd);
	if (!state.stop.worker.empty() && state.stop.signal == 0)
		warnx("%s", state.stop.worker.c_str());
	// A run that may end on its verdict has looked at every window.
	Summary summary = summary_of(state.judge, state.plan, seconds,
	    state.plan.until == Until::none ? Look::fixed : Look::any);
	summary.decided_s = state.decided_s;
	summary.limit_m = limit_m_of(state.limit.share);
	report_summary(summary, state.style);
	if (std::string note = verdict_note(summary, state.plan); !note.empty() && state.stop.worker.empty())
		warnx("%s", note.c_str());
	status = state.stop.worker.empty() ? status_of(summary.verdict) : 1;
	// What stays is the result, so that a collector never reports a load
	// that has stopped.
	std::string result = metrics_result(state, summary, status);
	write_metrics_file(state, result);
	picture_end(state, summary);
	return result;
}

// Runs the workers, from the costs calibrated for each, through the steps,
// and returns the exit status.  A stop signal ends the workers, and then
// this process by it, after the reports.
int play(State &state, const std::vector<int> &cpus, const std::vector<CycleCost> &costs)
{
	state.wakes = block_stop_signals(state.launch.mask, SIGCHLD);
	if (state.out.server.listen_fd >= 0) {
		if (std::string why = watch_signals(state.out.server, state.wakes); !why.empty()) {
			warnx("%s", why.c_str());
			sigprocmask(SIG_SETMASK, &state.launch.mask, nullptr);
			return 1;
		}
	}
	// Without it the workers' report lines would land in our own reports.
	state.launch.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (state.launch.out_fd < 0) {
		warn("cannot open /dev/null for the workers' output");
		sigprocmask(SIG_SETMASK, &state.launch.mask, nullptr);
		return 1;
	}
	add_workers(state, cpus, costs);
	int status = 1;
	int stopped_by = 0; // a stop signal that ended the load; one while its result is served only ends that
	play_windows(state, [&](double seconds) {
		stopped_by = state.stop.signal;
		return end_run(state, seconds, status);
	});
	close_server(state.out.server);
	// Ended as the signal would have ended us, now that the workers are gone.
	if (stopped_by != 0)
		end_by_signal(stopped_by);
	return status;
}

// The run's id where none was given: the host's name, the start in
// seconds since the epoch and this process's id, which no two runs at once
// share.
std::string made_run_id()
{
	utsname host{};
	return format("%s-%lld-%d", uname(&host) == 0 ? host.nodename : "host",
	    static_cast<long long>(std::time(nullptr)), static_cast<int>(getpid()));
}

} // namespace

int keep_load(const Options &o, const CpuQuota &quota)
{
	CycleCost quick = o.demand.in_all && o.interval_ms > 0 ? quick_cost(o.interval_ms) : CycleCost{};
	Checked<Layout> laid = layout_of(o, quota, allowed_cpus(), quick);
	if (!laid.why_not.empty()) {
		warnx("%s", laid.why_not.c_str());
		return 1;
	}
	// Bound before calibration, so that a scraper finds it from the start.
	Checked<Server> server;
	if (o.report.metrics.port > 0) {
		server = listen_at(o.report.metrics);
		if (!server.why_not.empty()) {
			warnx("%s", server.why_not.c_str());
			return 1;
		}
	}
	Checked<std::vector<CycleCost>> costs = calibrated(laid.value, o, quota);
	if (!costs.why_not.empty()) {
		warnx("%s", costs.why_not.c_str());
		return 1;
	}
	Plan plan{o.interval_ms, o.every_s, o.for_s, o.tolerance, o.with_others, o.demand.of == Of::quota, o.report.metrics_file, o.report.svg_file, o.until};
	State state(plan, laid.value.steps, loadpulse_path(), quota);
	state.pressure_file = cgroup_pressure_file();
	if (pressure_s(node_pressure_file) >= 0)
		warnx("pressure: the machine's from %s, the cgroup's %s", node_pressure_file.c_str(),
		    state.pressure_file.empty() ? "cannot be read" : ("from " + state.pressure_file).c_str());
	const Layout &l = laid.value;
	std::vector<int> cpus = allowed_cpus();
	std::size_t asked = o.workers == all_cpus ? cpus.size() : static_cast<std::size_t>(o.workers);
	state.relay = Relay{o.demand.load, o.demand.of == Of::quota, millicores(l.most, l.cpus.size()), asked, cpus,
	    o.workers == all_cpus, l.cpus.front() < 0, costs.value.front()};
	std::vector<Label> labels = o.report.labels;
	if (std::none_of(labels.begin(), labels.end(), [](const Label &given) { return given.key == "run_id"; })) {
		labels.push_back({"run_id", made_run_id()});
		warnx("run id: %s", labels.back().value.c_str());
	}
	state.style = Style{o.report.json, o.demand.in_all, labels, o.tolerance};
	state.out.server = server.value;
	Track track;
	track.labels = labels;
	track.tolerance = o.tolerance;
	state.out.picture = Picture{{track}, o.demand.in_all};
	return play(state, laid.value.cpus, costs.value);
}
