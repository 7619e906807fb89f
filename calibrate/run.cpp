// SPDX-License-Identifier: MIT
// --run: a loadpulse for each worker, calibrated on its CPU, measured from
// outside each window and started again with a new factor when it strays;
// steps of a schedule; the verdict and the summary.
#include "run.hpp"

#include "carry.hpp"
#include "clock.hpp"
#include "feasible.hpp"
#include "format.hpp"
#include "locate.hpp"
#include "measure.hpp"
#include "modes.hpp"
#include "signals.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <err.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One calibration, from start to answer, stays under three seconds.
constexpr double budget_s = 2.2;

// Why some step of the run cannot be had from a cycle's costs, or empty.
std::string why_any_step(const CycleCost &cost, const std::vector<Step> &steps, std::uint32_t interval_ms,
    const CpuQuota &quota)
{
	// A ramp's line lies between its ends.
	for (const Step &step : steps)
		for (double share : {step.value, step.to})
			if (Feasible f = factor_within(cost, interval_ms, share, quota); !std::isnan(share) && !f.why_not.empty())
				return f.why_not;
	return "";
}

// Why a worker's CPU cannot give the run, or empty.  One that another
// process shares now gives less than a cycle could: the run starts from the
// costs of a CPU of its own, and holding makes up for the other process, or
// says that it cannot.
std::string fit_steps(CycleCost &cost, int cpu, const std::vector<Step> &steps, std::uint32_t interval_ms,
    const CpuQuota &quota)
{
	std::string why = why_any_step(cost, steps, interval_ms, quota);
	CycleCost alone = cost;
	alone.unit_wall_s = alone.unit_cpu_s;
	if (why.empty() || !why_any_step(alone, steps, interval_ms, quota).empty())
		return why;
	std::string where = cpu >= 0 ? "CPU " + std::to_string(cpu) : std::string("its CPU");
	warnx("another process shares %s now (the work took %.0f%% longer than its CPU time): the run starts from"
	    " the factor for a CPU of its own", where.c_str(), 100 * (cost.unit_wall_s / cost.unit_cpu_s - 1));
	cost = alone;
	return "";
}

// A worker's share as millicores in all, where the load was asked in all.
std::string in_all_of(const Run &run)
{
	if (!run.style.millicores)
		return "";
	return format(" (%.0fm in all)", 10 * run.workers.front().percent * static_cast<double>(run.workers.size()));
}

bool going_on(const Run &run)
{
	return run.stop_signal == 0 && run.ended.empty();
}

// A worker's cycles from a mark to an end, as a window reports them.
Measured measured(const Worker &w, const Sample &mark, bool from_boundary, const WindowEnd &end)
{
	Measured m;
	double wall = end.at.wall - mark.wall;
	m.worker = w.index;
	m.cpu = w.cpu >= 0 ? w.cpu : cpu_of(w.pid);
	m.pid = w.pid;
	m.factor = w.factor;
	m.asked = w.percent;
	m.busy = wall > 0 ? 100 * (end.at.cpu - mark.cpu) / wall : 0;
	// Whole cycles only where the span began and ended at a sleep.
	if (from_boundary && end.at_boundary)
		m.cycles = end.at.switches - mark.switches;
	m.period_s = m.cycles > 0 ? wall / static_cast<double>(m.cycles) : 0;
	return m;
}

// What a worker did over a span goes into its run's account.
void tally(Worker &w, const Measured &m, double wall)
{
	w.tally.busy_s += m.busy / 100 * wall;
	w.tally.asked_s += w.target / 100 * wall;
	if (!std::isnan(m.others))
		w.tally.others_s += m.others / 100 * wall;
	w.tally.wall_s += wall;
}

// Corrects a worker from a span of its cycles, with --total first taking
// its own share from what the others left.  Returns whether its loadpulse
// must be started again.
bool correct(Run &run, Worker &w, Measured &span, const Sample &from, const Sample &to, double waited,
    long throttled)
{
	if (run.plan.total) {
		span.others = others_over(run, from, to);
		if (!leave_to_others(run, w, span, settled_others(run, w, span.others, to.wall - from.wall))) {
			bool again = w.factor != 0;
			w.factor = 0;
			return again;
		}
	}
	return hold(run, w, span, waited, throttled);
}

// Halfway through the window, each worker whose half holds a few cycles is
// looked at: one off its share since the window began is corrected now,
// and the window is measured from its new start; one on it is corrected,
// if it must be, from the window's second half alone, after the change
// that the look did not yet see.
bool look_halfway(Run &run, double edge_s, double window_s)
{
	std::vector<bool> which;
	for (const Worker &w : run.workers)
		which.push_back(w.edge.at_boundary && w.edge.period_s > 0 && 3 * w.edge.period_s <= window_s / 2);
	if (std::find(which.begin(), which.end(), true) == which.end())
		return true;
	long throttled_before = throttled_periods(run.quota);
	std::vector<WindowEnd> looks;
	if (!close_windows(run, run.start + edge_s - window_s / 2, looks, which))
		return false;
	long throttled = throttled_periods(run.quota) - throttled_before;
	std::vector<Worker *> restart;
	for (std::size_t i = 0; i < run.workers.size(); ++i) {
		Worker &w = run.workers[i];
		if (!which[i] || !looks[i].at_boundary)
			continue;
		Measured half = measured(w, w.edge.mark, true, looks[i]);
		w.edge.look = looks[i].at;
		w.edge.looked = true;
		if (correct(run, w, half, w.edge.mark, looks[i].at, looks[i].at.waited - w.edge.mark.waited, throttled)) {
			tally(w, half, looks[i].at.wall - w.edge.mark.wall);
			restart.push_back(&w);
		}
	}
	return restart.empty() || start_workers(run, restart);
}

// A worker's spread: the sample standard deviation of busy - asked over its
// counted windows.
double spread_of(const Tally &t)
{
	if (t.gaps < 2)
		return NAN;
	double n = static_cast<double>(t.gaps);
	return std::sqrt(std::max(0.0, (t.gap_squares - t.gap_sum * t.gap_sum / n) / (n - 1)));
}

// Measures every worker over the window that ends at the edge, reports
// it, keeps the count of what held, and corrects what strayed.
bool measure_window(Run &run, double edge_s, double window_s, bool counted, bool correcting)
{
	for (Worker &w : run.workers)
		w.edge.looked = false;
	run.window_s = window_s;
	if (correcting && !look_halfway(run, edge_s, window_s))
		return false;
	long throttled_before = throttled_periods(run.quota);
	std::vector<WindowEnd> ends;
	if (!close_windows(run, run.start + edge_s, ends))
		return false;
	long throttled = throttled_periods(run.quota) - throttled_before;

	std::vector<Measured> window;
	for (std::size_t i = 0; i < run.workers.size(); ++i) {
		Worker &w = run.workers[i];
		Measured m = measured(w, w.edge.mark, w.edge.at_boundary, ends[i]);
		if (run.plan.total) {
			m.others = others_over(run, w.edge.mark, ends[i].at);
			m.asked = w.target;
		}
		m.counted = counted && m.cycles > 0;
		if (m.counted) {
			double off = with_others(m) - m.asked;
			w.tally.gaps++;
			w.tally.gap_sum += off;
			w.tally.gap_squares += off * off;
		}
		m.spread = spread_of(w.tally);
		window.push_back(m);
	}
	report_window(edge_s, window, run.style);

	std::vector<Worker *> restart;
	for (std::size_t i = 0; i < run.workers.size(); ++i) {
		Worker &w = run.workers[i];
		Edge &e = w.edge;
		const Measured &m = window[i];
		const Sample &end = ends[i].at;
		tally(w, m, end.wall - e.mark.wall);
		w.last_busy = m.busy;
		w.windows++;
		double gap = std::fabs(with_others(m) - m.asked);
		// A window that cannot be measured over whole cycles leaves the count
		// of misses as it was.
		if (m.counted) {
			run.counted++;
			if (gap > run.worst_gap) {
				run.worst_gap = gap;
				run.worst = with_others(m);
			}
			// Others that use more than the ask leave the worker nothing to do.
			bool missed = gap > run.plan.tolerance || (run.plan.total && m.others > m.asked);
			w.tally.misses = missed ? w.tally.misses + 1 : 0;
			w.missed += missed;
			// One window may go to a change of conditions; the next must correct it.
			if (w.tally.misses >= 2)
				run.held = false;
			if (!run.said_spread && m.spread > run.plan.tolerance / 2) {
				warnx("worker %d's windows spread %.1f points from the share asked, more than half the"
				    " tolerance of %g: the verdict may fail by chance; a longer --every or a wider"
				    " --tolerance steadies it", w.index, m.spread, run.plan.tolerance);
				run.said_spread = true;
			}
		}
		// Corrected from what it did since the look, where the look stands:
		// the window's second half, after any change the look did not see.
		const Sample &from = e.looked ? e.look : e.mark;
		Measured span = e.looked ? measured(w, e.look, true, ends[i]) : m;
		bool again = correcting && correct(run, w, span, from, end, end.waited - from.waited, throttled);
		// The period as the mean of every cycle since it started: a window's
		// own wanders more than the mean does.
		if (m.cycles > 0) {
			e.cycles += m.cycles;
			e.wall_s += end.wall - e.mark.wall;
			e.cpu_s += end.cpu - e.mark.cpu;
			e.period_s = e.wall_s / static_cast<double>(e.cycles);
			e.drift = 0.003;
		}
		e.mark = end;
		e.at_boundary = ends[i].at_boundary;
		if (again)
			restart.push_back(&w);
	}
	write_metrics_file(run, metrics_now(run));
	return restart.empty() || start_workers(run, restart);
}

// The workers take a new share: each its factor from its costs.  With
// --total the others' part of the last target stays theirs.
bool retarget(Run &run, double share)
{
	std::vector<Worker *> restart;
	for (Worker &w : run.workers) {
		w.percent = std::max(0.0, share - (w.target - w.percent));
		w.target = share;
		std::uint32_t factor = checked_factor(run, w);
		if (factor != w.factor) {
			w.factor = factor;
			restart.push_back(&w);
		}
	}
	return restart.empty() || start_workers(run, restart);
}

// A new step: its share, and a verdict that starts again.
bool change_step(Run &run, double share, double at_s)
{
	for (Worker &w : run.workers) {
		w.tally.misses = 0;
		w.tally.unheld = Unheld::no;
		w.tally.failed_raises = 0;
	}
	bool going = retarget(run, share);
	warnx("at %.1f s: %g%% busy%s, work factor %u%s", at_s, share, in_all_of(run).c_str(),
	    run.workers.front().factor, run.workers.size() > 1 ? " (worker 0)" : "");
	return going;
}

Summary summary_of(const Run &run, double seconds)
{
	Summary s;
	s.seconds = seconds;
	s.workers = static_cast<int>(run.workers.size());
	for (const Worker &w : run.workers) {
		if (w.tally.wall_s > 0) {
			s.busy += 100 * w.tally.busy_s / w.tally.wall_s;
			s.asked += 100 * w.tally.asked_s / w.tally.wall_s;
		}
	}
	s.busy /= s.workers;
	s.asked /= s.workers;
	if (run.plan.total) {
		s.others = 0;
		for (const Worker &w : run.workers)
			if (w.tally.wall_s > 0)
				s.others += 100 * w.tally.others_s / w.tally.wall_s / s.workers;
	}
	s.worst = run.worst;
	for (const Worker &w : run.workers)
		if (double spread = spread_of(w.tally); !std::isnan(spread) && (std::isnan(s.spread) || spread > s.spread))
			s.spread = spread;
	s.windows = run.counted;
	s.held = run.held;
	return s;
}

// Runs the workers, from the costs calibrated for each, through the steps
// and returns the exit status: 0 held, 3 not held, 1 a worker ended.  On
// SIGINT, SIGTERM or SIGHUP it ends the workers, reports, and ends this
// process by it.
int run_load(Run &run, const std::vector<int> &cpus, const std::vector<CycleCost> &costs)
{
	const Options &plan = run.plan;
	run.waited = block_stop_signals(run.mask, SIGCHLD);
	if (run.server.listen_fd >= 0) {
		if (std::string why = watch_signals(run.server, run.waited); !why.empty()) {
			warnx("%s", why.c_str());
			sigprocmask(SIG_SETMASK, &run.mask, nullptr);
			return 1;
		}
	}
	// Without it the workers' report lines would land in our own reports.
	run.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (run.out_fd < 0) {
		warn("cannot open /dev/null for the workers' output");
		sigprocmask(SIG_SETMASK, &run.mask, nullptr);
		return 1;
	}
	for (std::size_t i = 0; i < costs.size(); ++i) {
		Worker w;
		w.index = static_cast<int>(i);
		w.cpu = cpus[i];
		w.cost = costs[i];
		// A ramp's value at the middle of its first window.
		w.target = span_value_at(run.steps, 0, span_end(run.steps, 0),
		    std::min(plan.every_s, span_seconds(run.steps, 0, span_end(run.steps, 0))) / 2);
		w.percent = w.target;
		run.workers.push_back(w);
	}
	std::vector<Worker *> all;
	for (Worker &w : run.workers) {
		w.factor = checked_factor(run, w);
		all.push_back(&w);
	}
	bool going = start_workers(run, all);
	run.start = monotonic_s();
	if (going)
		warnx("%zu worker%s: %s %u %u%s", all.size(), all.size() > 1 ? "s" : "", run.program.c_str(),
		    plan.interval_ms, run.workers.front().factor, all.size() > 1 ? " (worker 0)" : "");

	// A schedule without a set time runs once through; a share alone, for ever.
	double end_s = plan.for_s;
	if (std::isinf(end_s) && !std::isinf(run.steps.front().seconds))
		end_s = span_seconds(run.steps, 0, run.steps.size());
	double reached_s = 0;
	const std::vector<Step> &steps = run.steps;
	// Each span of steps (a step, or a trace's lines joined) begins with a
	// window that is not counted; a ramp's target is its value at the middle
	// of each window.
	for (std::size_t first = 0, n = 0; going; first = span_end(steps, first) % steps.size(), ++n) {
		std::size_t end = span_end(steps, first);
		double step_end = std::min(reached_s + span_seconds(steps, first, end), end_s);
		double from = reached_s;
		auto middle = [&](double edge) { return span_value_at(steps, first, end, (reached_s + edge) / 2 - from); };
		if (n > 0 && !(going = change_step(run, middle(std::min(from + plan.every_s, step_end)), reached_s)))
			break;
		bool ramps = span_ramps(steps, first, end);
		for (long k = 1; going; ++k) {
			double edge = std::min(from + static_cast<double>(k) * plan.every_s, step_end);
			bool last = edge >= step_end;
			if (k > 1 && ramps && !(going = retarget(run, middle(edge))))
				break;
			going = measure_window(run, edge, edge - reached_s, k > 1, !last);
			reached_s = edge;
			if (last)
				break;
		}
		if (reached_s >= end_s)
			break;
	}

	for (Worker &w : run.workers)
		end_worker(w);
	close(run.out_fd);
	double seconds = going ? reached_s : monotonic_s() - run.start;
	if (!run.ended.empty() && run.stop_signal == 0)
		warnx("%s", run.ended.c_str());
	Summary summary = summary_of(run, seconds);
	report_summary(summary, run.style);
	// What stays is the result, so that a collector never reports a load
	// that has stopped.
	write_metrics_file(run, metrics_result(run, summary));
	close_server(run.server);
	// Ended as the signal would have ended us, now that the workers are gone.
	if (run.stop_signal != 0)
		end_by_signal(run.stop_signal);
	if (!run.ended.empty())
		return 1;
	return run.held ? 0 : 3;
}

} // namespace

bool pause_until(Run &run, double until)
{
	while (going_on(run)) {
		int signo = run.server.signal_fd >= 0
		    ? serve_until(run.server, until, [&run] { return metrics_now(run); })
		    : next_signal(run.waited, until);
		if (signo == SIGCHLD)
			note_ended_workers(run);
		else if (signo > 0)
			run.stop_signal = signo;
		else if (monotonic_s() >= until)
			break;
	}
	return going_on(run);
}

int run(const Options &o, const CpuQuota &quota)
{
	std::vector<int> cpus = allowed_cpus();
	std::string why = why_no_sleep(o.interval_ms);
	if (!why.empty()) {
		warnx("%s", why.c_str());
		return 1;
	}
	std::size_t asked = o.workers == all_cpus ? cpus.size() : static_cast<std::size_t>(o.workers);
	std::size_t workers = std::max<std::size_t>(1, asked);
	std::vector<Step> steps = o.steps;
	if (in_all(o)) {
		double of_m = o.of_m;
		if (o.of == Of::quota && quota.share < 0) {
			warnx("--of quota: this process's cgroup sets no CPU quota");
			return 1;
		}
		if (o.of == Of::quota)
			of_m = 1000 * quota.share;
		std::vector<Step> totals = totals_of(o, of_m);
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
	std::vector<Calibration> calibrations = calibrate_on(cpus, o.interval_ms, calibrated_at / 100, budget_s,
	    together);
	std::vector<CycleCost> costs;
	for (const Calibration &c : calibrations)
		costs.push_back(c.cost);
	for (std::size_t i = 0; i < costs.size(); ++i) {
		why = fit_steps(costs[i], cpus[i], steps, o.interval_ms, quota);
		if (!why.empty()) {
			warnx("%s", why.c_str());
			return 1;
		}
	}
	describe_calibration(Calibration{costs.front(), calibrations.front().seconds},
	    factor_within(costs.front(), o.interval_ms, calibrated_at, quota).factor);
	// The longest burst is the largest share's.
	std::uint32_t factor = factor_within(costs.front(), o.interval_ms, most, quota).factor;
	if (std::string warning = throttling_warning(quota, costs.front(), factor); !warning.empty())
		warnx("%s", warning.c_str());
	if (workers > 1)
		warnx("calibrated %zu workers, %d at a time, in %.1f s", workers, together, monotonic_s() - start);
	Run state(o, steps, loadpulse_path(), quota);
	state.style = Style{o.json, in_all(o), o.labels};
	state.server = server.value;
	return run_load(state, cpus, costs);
}
