// SPDX-License-Identifier: MIT
// --run: the checks of what can be had, a calibration on each worker's CPU,
// the steps played window by window, and the end: the workers ended, the
// summary and the exit status.
#include "carry.hpp"
#include "clock.hpp"
#include "feasible.hpp"
#include "format.hpp"
#include "hold.hpp"
#include "locate.hpp"
#include "measure.hpp"
#include "metrics.hpp"
#include "modes.hpp"
#include "signals.hpp"
#include "state.hpp"
#include "svg_file.hpp"
#include "verdict.hpp"
#include "window.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <err.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A worker's share as millicores in all, where the load was asked in all.
std::string in_all_of(const State &state)
{
	if (!state.style.millicores)
		return "";
	return format(" (%.0fm in all)", millicores(state.workers.front().percent, state.workers.size()));
}

// The workers take a new share: each its factor from its costs.  With
// --total the others' part of the last target stays theirs.
bool retarget(State &state, double share)
{
	std::vector<Worker *> restart;
	for (Worker &w : state.workers) {
		w.percent = std::max(0.0, share - (w.target - w.percent));
		w.target = share;
		std::uint32_t factor = checked_factor(state, w);
		if (factor != w.factor) {
			w.factor = factor;
			restart.push_back(&w);
		}
	}
	return restart.empty() || start_workers(state, restart);
}

// A new step: its share, and a verdict that starts again.
bool change_step(State &state, double share, double at_s)
{
	if (std::string note = span_note(state); !note.empty())
		warnx("%s", note.c_str());
	begin_span(state);
	for (Worker &w : state.workers) {
		w.tally.unheld = Unheld::no;
		w.tally.failed_raises = 0;
	}
	bool going = retarget(state, share);
	warnx("at %.1f s: %g%% busy%s, work factor %u%s", at_s, share, in_all_of(state).c_str(),
	    state.workers.front().factor, state.workers.size() > 1 ? " (worker 0)" : "");
	return going;
}

// Runs the workers, from the costs calibrated for each, through the steps
// and returns the exit status: 0 held, 3 not held, 4 cannot tell yet, 1 a
// worker ended.  On
// SIGINT, SIGTERM or SIGHUP it ends the workers, reports, and ends this
// process by it.
int play_steps(State &state, const std::vector<int> &cpus, const std::vector<CycleCost> &costs)
{
	const Plan &plan = state.plan;
	state.waited = block_stop_signals(state.mask, SIGCHLD);
	if (state.server.listen_fd >= 0) {
		if (std::string why = watch_signals(state.server, state.waited); !why.empty()) {
			warnx("%s", why.c_str());
			sigprocmask(SIG_SETMASK, &state.mask, nullptr);
			return 1;
		}
	}
	// Without it the workers' report lines would land in our own reports.
	state.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (state.out_fd < 0) {
		warn("cannot open /dev/null for the workers' output");
		sigprocmask(SIG_SETMASK, &state.mask, nullptr);
		return 1;
	}
	for (std::size_t i = 0; i < costs.size(); ++i) {
		Worker w;
		w.index = static_cast<int>(i);
		w.cpu = cpus[i];
		w.cost = costs[i];
		// A ramp's value at the middle of its first window.
		w.target = span_value_at(state.steps, 0, span_end(state.steps, 0),
		    std::min(plan.every_s, span_seconds(state.steps, 0, span_end(state.steps, 0))) / 2);
		w.percent = w.target;
		w.steal_cpus = w.cpu >= 0 ? std::vector<int>{w.cpu} : allowed_cpus();
		state.workers.push_back(w);
	}
	begin_span(state);
	std::vector<Worker *> all;
	for (Worker &w : state.workers) {
		w.factor = checked_factor(state, w);
		all.push_back(&w);
	}
	bool going = start_workers(state, all);
	state.start = monotonic_s();
	if (going)
		warnx("%zu worker%s: %s %u %u%s", all.size(), all.size() > 1 ? "s" : "", state.program.c_str(),
		    plan.interval_ms, state.workers.front().factor, all.size() > 1 ? " (worker 0)" : "");

	// A schedule without a set time runs once through; a share alone, for ever.
	double end_s = plan.for_s;
	if (std::isinf(end_s) && !std::isinf(state.steps.front().seconds))
		end_s = span_seconds(state.steps, 0, state.steps.size());
	double reached_s = 0;
	const std::vector<Step> &steps = state.steps;
	// Each span of steps (a step, or a trace's lines joined) begins with a
	// window that is not counted; a ramp's target is its value at the middle
	// of each window.
	for (std::size_t first = 0, n = 0; going; first = span_end(steps, first) % steps.size(), ++n) {
		std::size_t end = span_end(steps, first);
		double step_end = std::min(reached_s + span_seconds(steps, first, end), end_s);
		double from = reached_s;
		auto middle = [&](double edge) { return span_value_at(steps, first, end, (reached_s + edge) / 2 - from); };
		if (n > 0 && !(going = change_step(state, middle(std::min(from + plan.every_s, step_end)), reached_s)))
			break;
		bool ramps = span_ramps(steps, first, end);
		for (long k = 1; going; ++k) {
			double edge = std::min(from + static_cast<double>(k) * plan.every_s, step_end);
			bool last = edge >= step_end;
			if (k > 1 && ramps && !(going = retarget(state, middle(edge))))
				break;
			state.asked_from = span_value_at(steps, first, end, reached_s - from);
			state.asked_to = span_value_at(steps, first, end, edge - from);
			going = measure_window(state, edge, edge - reached_s, k > 1, !last);
			reached_s = edge;
			if (last)
				break;
		}
		if (reached_s >= end_s)
			break;
	}

	for (Worker &w : state.workers)
		end_worker(w);
	close(state.out_fd);
	double seconds = going ? reached_s : monotonic_s() - state.start;
	if (!state.ended.empty() && state.stop_signal == 0)
		warnx("%s", state.ended.c_str());
	Summary summary = summary_of(state, seconds);
	report_summary(summary, state.style);
	if (std::string note = verdict_note(summary, state); !note.empty() && state.ended.empty())
		warnx("%s", note.c_str());
	int status = state.ended.empty() ? status_of(summary.verdict) : 1;
	// What stays is the result, so that a collector never reports a load
	// that has stopped.
	write_metrics_file(state, metrics_result(state, summary, status));
	picture_end(state, summary);
	close_server(state.server);
	// Ended as the signal would have ended us, now that the workers are gone.
	if (state.stop_signal != 0)
		end_by_signal(state.stop_signal);
	return status;
}

} // namespace

int keep_load(const Options &o, const CpuQuota &quota)
{
	std::vector<int> cpus = allowed_cpus();
	std::string why = why_no_sleep(o.interval_ms);
	if (!why.empty()) {
		warnx("%s", why.c_str());
		return 1;
	}
	std::size_t asked = o.workers == all_cpus ? cpus.size() : static_cast<std::size_t>(o.workers);
	std::size_t workers = std::max<std::size_t>(1, asked);
	std::vector<Step> steps = o.load.steps;
	if (o.in_all) {
		double of_m = o.of_m;
		if (o.of == Of::quota && quota.share < 0) {
			warnx("--of quota: this process's cgroup sets no CPU quota");
			return 1;
		}
		if (o.of == Of::quota)
			of_m = 1000 * quota.share;
		std::vector<Step> totals = totals_of(o.load, of_m);
		double most_m = largest_value(totals);
		if (why = why_total_over_quota(quota, most_m); !why.empty()) {
			warnx("%s", why.c_str());
			return 1;
		}
		Checked<std::size_t> n = workers_for(most_m, asked, cpus, o.interval_ms, quick_cost(o.interval_ms));
		if (!n.why_not.empty()) {
			warnx("%s", n.why_not.c_str());
			return 1;
		}
		workers = n.value;
		steps = shares_of(totals, workers);
	}
	if (workers > cpus.size()) {
		warnx("%zu workers asked for, but this process may run on %zu CPU%s: %s", workers, cpus.size(),
		    cpus.size() == 1 ? "" : "s", cpu_list(cpus).c_str());
		return 1;
	}
	// One worker goes where the scheduler puts it, so that two runs do not
	// pile onto the first CPU; many are spread one a CPU.
	cpus.resize(workers);
	if (workers == 1 && o.workers == one_unpinned)
		cpus = {-1};

	double most = largest_value(steps);
	if (why = why_over_quota(quota, most, workers); !why.empty()) {
		warnx("%s", why.c_str());
		return 1;
	}
	double first = value_at(steps.front(), std::min(o.every_s, steps.front().seconds) / 2);
	double calibrated_at = first > 0 ? first : most;

	// Bound before calibration, so that a scraper finds it from the start.
	Checked<Server> server;
	if (o.metrics.port > 0) {
		server = listen_at(o.metrics);
		if (!server.why_not.empty()) {
			warnx("%s", server.why_not.c_str());
			return 1;
		}
	}

	// As many at a time as the quota holds, so that none is throttled
	// into a wrong figure.
	int together = static_cast<int>(workers);
	if (quota.share >= 0)
		together = std::max(1, std::min(together, static_cast<int>(quota.share)));
	double start = monotonic_s();
	std::vector<Calibration> calibrations = calibrate_on(cpus, o.interval_ms, calibrated_at / 100,
	    calibration_budget_s, together);
	std::vector<CycleCost> costs;
	for (const Calibration &c : calibrations)
		costs.push_back(c.cost);
	for (std::size_t i = 0; i < costs.size(); ++i) {
		Start fit = start_costs(costs[i], cpus[i] >= 0 ? "CPU " + std::to_string(cpus[i]) : "its CPU", steps,
		    o.interval_ms, quota);
		if (!fit.why_not.empty()) {
			warnx("%s", fit.why_not.c_str());
			return 1;
		}
		if (!fit.note.empty())
			warnx("%s", fit.note.c_str());
		costs[i] = fit.cost;
	}
	describe_calibration(Calibration{costs.front(), calibrations.front().seconds},
	    factor_within(costs.front(), o.interval_ms, calibrated_at, quota).factor);
	// The longest burst is the largest share's.
	std::uint32_t factor = factor_within(costs.front(), o.interval_ms, most, quota).factor;
	if (std::string warning = throttling_warning(quota, costs.front(), factor); !warning.empty())
		warnx("%s", warning.c_str());
	if (workers > 1)
		warnx("calibrated %zu workers, %d at a time, in %.1f s", workers, together, monotonic_s() - start);
	Plan plan{o.interval_ms, o.every_s, o.for_s, o.tolerance, o.total, o.of == Of::quota, o.metrics_file, o.svg_file};
	State state(plan, steps, loadpulse_path(), quota);
	state.style = Style{o.json, o.in_all, o.labels, o.tolerance};
	state.server = server.value;
	Track track;
	track.labels = o.labels;
	track.tolerance = o.tolerance;
	state.picture = Picture{{track}, o.in_all};
	return play_steps(state, cpus, costs);
}
