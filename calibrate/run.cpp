// SPDX-License-Identifier: MIT
#include "run.hpp"

#include "child.hpp"
#include "report.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double poll_s = 0.001;
// A long cycle is looked at less often: a window's ends are then known to a
// hundredth of a cycle, a small part of the window.
double step_of(double period_s)
{
	return std::clamp(period_s / 100, poll_s, 0.005);
}
// How long a new loadpulse may take to reach its first sleep.
constexpr double start_timeout_s = 10;

struct Worker {
	int index = 0;
	int cpu = -1; // pinned to, or -1
	pid_t pid = -1;
	Proc proc; // its /proc files, once it runs loadpulse
	std::uint32_t factor = 0;
	CycleCost cost;
	Sample mark;              // where its window began
	bool at_boundary = false; // whether it fell asleep there
	double period_s = 0;      // of its cycle, as last measured
	double margin_s = 0;      // how early to look for the end of a cycle
	double drift = 0;         // how far off the period may be, as a fraction of it
	double error_s = 0;       // how far off its ends of cycles were, of late
	long cycles_since = 0;    // whole cycles measured since it started
	double wall_since = 0;
	double cpu_since = 0;
	int misses = 0;           // counted windows in a row off its share
	bool said_unheld = false;
	double busy_s = 0; // CPU seconds, asked seconds and wall seconds measured
	double asked_s = 0;
	double wall_s = 0;
};

struct Run {
	const RunPlan &plan;
	std::string program;
	CpuQuota quota;
	std::vector<Worker> workers;
	sigset_t mask{};   // the signal mask we started with, for the workers
	sigset_t waited{}; // what ends a wait: a stop signal, or SIGCHLD
	int out_fd = -1;   // where the workers' report lines go
	double start = 0;
	int stop_signal = 0;
	int ended = -1; // the worker that ended by itself
	int ended_status = 0;
	bool held = true;
	long counted = 0;
	double worst = 0;
	double worst_gap = -1;
};

void note_ended_workers(Run &run)
{
	for (Worker &w : run.workers) {
		int status = 0;
		if (run.ended < 0 && w.pid > 0 && waitpid(w.pid, &status, WNOHANG) == w.pid) {
			run.ended = w.index;
			run.ended_status = status;
			w.pid = -1;
		}
	}
}

bool going_on(const Run &run)
{
	return run.stop_signal == 0 && run.ended < 0;
}

// Takes what a wait returned: a child that ended, or a signal to stop on.
void take_signal(Run &run, int signo)
{
	if (signo == SIGCHLD)
		note_ended_workers(run);
	else if (signo > 0)
		run.stop_signal = signo;
}

// Sleeps until the monotonic time until; false if the run must end.
bool pause_until(Run &run, double until)
{
	for (double now = monotonic_s(); going_on(run) && now < until; now = monotonic_s()) {
		double left = until - now;
		timespec timeout{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
		take_signal(run, sigtimedwait(&run.waited, nullptr, &timeout));
	}
	if (going_on(run)) {
		// A signal that came while we were not waiting.
		timespec none{0, 0};
		for (int signo; (signo = sigtimedwait(&run.waited, nullptr, &none)) > 0;)
			take_signal(run, signo);
	}
	return going_on(run);
}

double base_margin(const Worker &w)
{
	return step_of(w.period_s) + 0.005 * w.period_s;
}

void end_worker(Worker &w)
{
	close_proc(w.proc);
	if (w.pid > 0)
		end_child(w.pid);
	w.pid = -1;
}

// Starts the given workers with their factors, ending whatever they ran,
// and marks each at its first sleep.
bool start_workers(Run &run, const std::vector<Worker *> &which)
{
	std::string interval = std::to_string(run.plan.interval_ms);
	for (Worker *w : which) {
		end_worker(*w);
		w->pid = start_child(run.program, interval, std::to_string(w->factor), w->cpu, run.mask, run.out_fd);
		if (w->pid < 0) {
			warn("cannot start %s", run.program.c_str());
			run.ended = w->index;
			return false;
		}
		// Predicted, until a window has measured it.
		w->period_s = period_s(w->cost, w->factor);
		w->drift = 0.05;
		w->margin_s = base_margin(*w);
		w->cycles_since = 0;
		w->wall_since = 0;
		w->cpu_since = 0;
		w->at_boundary = false;
	}
	double deadline = monotonic_s() + start_timeout_s;
	for (std::size_t left = which.size(); left > 0;) {
		if (!pause_until(run, monotonic_s() + poll_s))
			return false;
		for (Worker *w : which) {
			if (w->at_boundary || state_in_loadpulse(w->pid) != 'S')
				continue;
			if (w->proc.pid < 0)
				w->proc = open_proc(w->pid);
			if (!sample_of(w->proc, w->mark))
				continue;
			w->at_boundary = true;
			left--;
		}
		if (left > 0 && monotonic_s() > deadline) {
			warnx("%s did not start within %g s", run.program.c_str(), start_timeout_s);
			run.ended = which.front()->index;
			return false;
		}
	}
	return true;
}

struct Seek {
	double at = 0;    // when to look next
	double aim = 0;   // when it is due to fall asleep
	long due = -1;    // its count of sleeps then, where known
	int skips = 0;    // times it was found past its due
	bool polling = false;
	double since = 0; // when the polling began
	Sample last;      // the last look, and the one before it
	double before_s = 0;
	bool moved = false; // whether its CPU time moved at the last look
	bool found = false;
};

// Aims at the first moment after the edge at which the worker falls asleep,
// from its last mark and period, to look a little before it.
void aim(const Worker &w, Seek &s, long k)
{
	s.aim = w.mark.wall + static_cast<double>(k) * w.period_s;
	s.due = w.mark.switches + k;
	// The period is known to within its drift, which adds up over the cycles.
	s.at = s.aim - w.margin_s - w.drift * (s.aim - w.mark.wall);
}

Seek aim_at(const Worker &w, double edge)
{
	Seek s;
	if (!w.at_boundary || w.period_s <= 0) {
		s.at = s.aim = edge;
		return s;
	}
	aim(w, s, std::max(1L, static_cast<long>(std::ceil((edge - w.mark.wall) / w.period_s))));
	return s;
}

// Looks once more for the worker's fall asleep; true once it is found,
// with the moment in found.  Between looks the CPU time alone is read: it
// stops where the worker falls asleep, or is preempted, which the count of
// sleeps tells apart.  A sleep shorter than a few looks is found by the
// count alone.
bool look(Worker &w, Seek &s, double now, bool short_sleeps, Sample &found, bool &at_boundary)
{
	double step = short_sleeps ? poll_s : step_of(w.period_s);
	Sample r;
	if (!s.polling) {
		if (!sample_of(w.proc, r)) {
			s.at = now + step; // gone: its SIGCHLD will end the run
			return false;
		}
		// Already past: the next one, with more room; then from here.
		if (s.due >= 0 && r.switches >= s.due) {
			w.margin_s = std::min(w.period_s / 2, 2 * w.margin_s);
			if (s.skips++ < 2) {
				aim(w, s, r.switches - w.mark.switches + 1);
				return false;
			}
			s.due = -1;
		}
		s.polling = true;
		s.since = now;
		s.last = r;
		s.before_s = r.wall;
		s.at = now + step;
		return false;
	}
	if (short_sleeps ? !sample_of(w.proc, r) : !times_of(w.proc, r)) {
		s.at = now + step;
		return false;
	}
	if (short_sleeps && r.switches != s.last.switches) {
		found = r;
		found.wall = (s.last.wall + r.wall) / 2;
		at_boundary = true;
		return true;
	}
	bool moved = r.cpu != s.last.cpu;
	if (!moved && s.moved && switches_of(w.proc, r.switches) && r.switches != s.last.switches) {
		// It fell asleep between the two looks before this one, at the CPU
		// time of the last.
		found = s.last;
		found.switches = r.switches;
		found.wall = (s.before_s + s.last.wall) / 2;
		at_boundary = true;
		if (s.due >= 0) {
			w.error_s = 0.7 * w.error_s + 0.3 * std::fabs(found.wall - s.aim);
			w.margin_s = std::min(w.period_s / 2, base_margin(w) + 1.5 * w.error_s);
		}
		return true;
	}
	// A worker stopped from outside never falls asleep again.
	if (now - s.since > 2 * w.period_s + 0.5) {
		sample_of(w.proc, found);
		at_boundary = false;
		return true;
	}
	s.moved = moved;
	s.before_s = s.last.wall;
	r.switches = s.last.switches;
	s.last = r;
	s.at = now + step;
	return false;
}

// Where each worker's window ends: the first moment after the edge at which
// it falls asleep, so that the window holds whole cycles; or the edge
// itself where a cycle is longer than the window, or where it never sleeps.
bool close_windows(Run &run, double edge, double window_s, std::vector<Sample> &found,
    std::vector<bool> &at_boundary)
{
	std::size_t n = run.workers.size();
	found.assign(n, Sample{});
	at_boundary.assign(n, false);
	std::vector<Seek> seeks(n);
	std::size_t left = n;
	for (std::size_t i = 0; i < n; ++i) {
		const Worker &w = run.workers[i];
		seeks[i] = aim_at(w, edge);
		if (run.plan.interval_ms == 0 || w.period_s <= 0 || w.period_s >= window_s) {
			seeks[i] = Seek{};
			seeks[i].at = edge;
			seeks[i].found = true;
			left--;
		}
	}
	if (left < n) {
		if (!pause_until(run, edge))
			return false;
		for (std::size_t i = 0; i < n; ++i)
			if (seeks[i].found)
				sample_of(run.workers[i].proc, found[i]);
	}
	while (left > 0) {
		double next = INFINITY;
		for (const Seek &s : seeks)
			if (!s.found)
				next = std::min(next, s.at);
		if (!pause_until(run, next))
			return false;
		double now = monotonic_s();
		for (std::size_t i = 0; i < n; ++i) {
			Seek &s = seeks[i];
			if (s.found || s.at > now)
				continue;
			bool boundary = false;
			if (look(run.workers[i], s, now, run.plan.interval_ms < 5, found[i], boundary)) {
				s.found = true;
				at_boundary[i] = boundary;
				left--;
			}
		}
	}
	return true;
}

std::string cause_of(const Run &run, const Worker &w, double waited, long throttled)
{
	char why[200];
	if (throttled > 0)
		std::snprintf(why, sizeof why, "this cgroup's CPU quota allows %.0f%% of a CPU and throttled it in %ld"
		    " periods", 100 * run.quota.share, throttled);
	else if (waited > 0.05)
		std::snprintf(why, sizeof why, "another process runs on CPU %d: it waited %.1f s for it", cpu_of(w.pid),
		    waited);
	else
		std::snprintf(why, sizeof why, "the CPU gives no more");
	return why;
}

// A worker off its share gets the factor that the window says it needs.
// Returns whether its loadpulse must be started again.
bool hold(Run &run, Worker &w, const Measured &m, double waited, long throttled)
{
	double asked = m.asked / 100;
	double busy = m.busy / 100;
	if (m.cycles < 2 || std::fabs(m.busy - m.asked) <= run.plan.tolerance)
		return false;
	// A window that agrees with the worker's mean since it started strays
	// by chance, and the mean, of more cycles, is the better guide; one that
	// does not has seen conditions change.
	double since = w.cpu_since / w.wall_since;
	double period = m.period_s;
	if (w.cycles_since > m.cycles && std::fabs(100 * since - m.busy) <= run.plan.tolerance) {
		if (std::fabs(100 * since - m.asked) <= run.plan.tolerance)
			return false;
		busy = since;
		period = w.period_s;
	}
	CycleCost fitted = fitted_to(w.cost, w.factor, busy, period);
	double wanted = factor_for(fitted, asked);
	bool no_more = busy < asked && (wanted > max_work_factor || w.misses >= 2);
	if (no_more && !w.said_unheld) {
		warnx("worker %d on CPU %d cannot be held at %g%%: it gets %.1f%%; %s", w.index, m.cpu, m.asked,
		    m.busy, cause_of(run, w, waited, throttled).c_str());
		w.said_unheld = true;
	}
	if (wanted > max_work_factor)
		return false;
	w.cost = fitted;
	std::uint32_t factor = nearest_factor(wanted);
	if (factor == w.factor)
		return false;
	warnx("worker %d on CPU %d: busy %.1f%% for %g%% asked: work factor %u becomes %u", w.index, m.cpu, m.busy,
	    m.asked, w.factor, factor);
	w.factor = factor;
	return true;
}

// Measures every worker over the window that ends at the edge, reports
// it, keeps the count of what held, and corrects what strayed.
bool measure_window(Run &run, double edge_s, double window_s, double percent, bool counted, bool correct)
{
	long throttled_before = throttled_periods(run.quota);
	std::vector<Sample> found;
	std::vector<bool> at_boundary;
	if (!close_windows(run, run.start + edge_s, window_s, found, at_boundary))
		return false;
	long throttled = throttled_periods(run.quota) - throttled_before;

	std::vector<Measured> window;
	for (std::size_t i = 0; i < run.workers.size(); ++i) {
		Worker &w = run.workers[i];
		Measured m;
		double wall = found[i].wall - w.mark.wall;
		m.worker = w.index;
		m.cpu = w.cpu >= 0 ? w.cpu : cpu_of(w.pid);
		m.pid = w.pid;
		m.factor = w.factor;
		m.asked = percent;
		m.busy = wall > 0 ? 100 * (found[i].cpu - w.mark.cpu) / wall : 0;
		// Whole cycles only where the window began and ended at a sleep.
		if (w.at_boundary && at_boundary[i])
			m.cycles = found[i].switches - w.mark.switches;
		m.period_s = m.cycles > 0 ? wall / static_cast<double>(m.cycles) : 0;
		m.counted = counted && m.cycles > 0;
		window.push_back(m);
	}
	report_window(edge_s, window, run.plan.json);

	std::vector<Worker *> restart;
	for (std::size_t i = 0; i < run.workers.size(); ++i) {
		Worker &w = run.workers[i];
		const Measured &m = window[i];
		double wall = found[i].wall - w.mark.wall;
		double waited = found[i].waited - w.mark.waited;
		w.busy_s += m.busy / 100 * wall;
		w.asked_s += m.asked / 100 * wall;
		w.wall_s += wall;
		// The period as the mean of every cycle since it started: a window's
		// own wanders more than the mean does.
		if (m.cycles > 0) {
			w.cycles_since += m.cycles;
			w.wall_since += wall;
			w.cpu_since += found[i].cpu - w.mark.cpu;
			w.period_s = w.wall_since / static_cast<double>(w.cycles_since);
			w.drift = 0.003;
		}
		double gap = std::fabs(m.busy - m.asked);
		if (m.counted) {
			run.counted++;
			if (gap > run.worst_gap) {
				run.worst_gap = gap;
				run.worst = m.busy;
			}
			w.misses = gap > run.plan.tolerance ? w.misses + 1 : 0;
			// One window may go to a change of conditions; the next must correct it.
			if (w.misses >= 2)
				run.held = false;
		} else if (counted) {
			w.misses = 0;
		}
		w.mark = found[i];
		w.at_boundary = at_boundary[i];
		if (correct && hold(run, w, m, waited, throttled))
			restart.push_back(&w);
	}
	return restart.empty() || start_workers(run, restart);
}

// The workers take the step's share: each its factor from its costs.
bool change_step(Run &run, const Step &step, double at_s)
{
	std::vector<Worker *> restart;
	for (Worker &w : run.workers) {
		w.misses = 0;
		w.said_unheld = false;
		std::uint32_t factor = nearest_factor(factor_for(w.cost, step.percent / 100));
		if (factor != w.factor) {
			w.factor = factor;
			restart.push_back(&w);
		}
	}
	warnx("at %.1f s: %g%% busy, work factor %u%s", at_s, step.percent, run.workers.front().factor,
	    run.workers.size() > 1 ? " (worker 0)" : "");
	return restart.empty() || start_workers(run, restart);
}

Summary summary_of(const Run &run, double seconds)
{
	Summary s;
	s.seconds = seconds;
	s.workers = static_cast<int>(run.workers.size());
	for (const Worker &w : run.workers) {
		if (w.wall_s > 0) {
			s.busy += 100 * w.busy_s / w.wall_s;
			s.asked += 100 * w.asked_s / w.wall_s;
		}
	}
	s.busy /= s.workers;
	s.asked /= s.workers;
	s.worst = run.worst;
	s.windows = run.counted;
	s.held = run.held;
	return s;
}

void say_ended(const Run &run)
{
	const Worker &w = run.workers[static_cast<std::size_t>(run.ended)];
	int status = run.ended_status;
	if (WIFSIGNALED(status))
		warnx("worker %d (CPU %d) was ended by %s", w.index, w.cpu, strsignal(WTERMSIG(status)));
	else if (WIFEXITED(status))
		warnx("worker %d (CPU %d) exited with status %d", w.index, w.cpu, WEXITSTATUS(status));
}

} // namespace

int run_load(const RunPlan &plan, const std::vector<CycleCost> &costs, const std::string &program,
    const CpuQuota &quota)
{
	Run run{plan, program, quota, {}};
	run.waited = block_stop_signals(run.mask, SIGCHLD);
	run.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	for (std::size_t i = 0; i < plan.cpus.size(); ++i) {
		Worker w;
		w.index = static_cast<int>(i);
		w.cpu = plan.cpus[i];
		w.cost = costs[i];
		w.factor = nearest_factor(factor_for(w.cost, plan.steps.front().percent / 100));
		run.workers.push_back(w);
	}
	std::vector<Worker *> all;
	for (Worker &w : run.workers)
		all.push_back(&w);
	bool going = start_workers(run, all);
	run.start = monotonic_s();
	if (going)
		warnx("%zu worker%s: %s %u %u%s", all.size(), all.size() > 1 ? "s" : "", program.c_str(),
		    plan.interval_ms, run.workers.front().factor, all.size() > 1 ? " (worker 0)" : "");

	// A schedule without a set time runs once through; a share alone, for ever.
	double end_s = plan.for_s;
	if (std::isinf(end_s) && !std::isinf(plan.steps.front().seconds)) {
		end_s = 0;
		for (const Step &step : plan.steps)
			end_s += step.seconds;
	}
	double reached_s = 0;
	for (std::size_t n = 0; going; ++n) {
		const Step &step = plan.steps[n % plan.steps.size()];
		double step_end = std::min(reached_s + step.seconds, end_s);
		if (n > 0 && !(going = change_step(run, step, reached_s)))
			break;
		double from = reached_s;
		for (long k = 1; going; ++k) {
			double edge = std::min(from + static_cast<double>(k) * plan.every_s, step_end);
			bool last = edge >= step_end;
			going = measure_window(run, edge, edge - reached_s, step.percent, k > 1, !last);
			reached_s = edge;
			if (last)
				break;
		}
		if (reached_s >= end_s)
			break;
	}

	for (Worker &w : run.workers)
		end_worker(w);
	double seconds = going ? reached_s : monotonic_s() - run.start;
	if (run.ended >= 0 && run.stop_signal == 0)
		say_ended(run);
	report_summary(summary_of(run, seconds), plan.json);
	// Ended as the signal would have ended us, now that the workers are gone.
	if (run.stop_signal != 0)
		end_by_signal(run.stop_signal);
	if (run.ended >= 0)
		return 1;
	return run.held ? 0 : 3;
}
