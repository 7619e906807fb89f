// SPDX-License-Identifier: MIT
#include "window.hpp"

#include "edge.hpp"
#include "hold.hpp"
#include "metrics.hpp"
#include "steal.hpp"
#include "svg_file.hpp"
#include "total.hpp"
#include "verdict.hpp"
#include "workers.hpp"

#include <algorithm>
#include <cmath>

namespace {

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
void book(Worker &w, const Measured &m, double wall)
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
bool correct(const State &state, Worker &w, Measured &span, const Sample &from, const Sample &to, bool at_end,
    double waited, long throttled)
{
	if (state.plan.total) {
		span.others = others_over(state, from, to);
		if (!leave_to_others(state, w, span, settled_others(state, w, span.others, to.wall - from.wall))) {
			bool again = w.factor != 0;
			w.factor = 0;
			return again;
		}
	}
	return hold(state, w, span, to.wall - from.wall, at_end, waited, throttled);
}

// Halfway through the window, each worker whose half holds a few cycles is
// looked at: one off its share since the window began is corrected now,
// and the window is measured from its new start; one on it is corrected,
// if it must be, from the window's second half alone, after the change
// that the look did not yet see.
bool look_halfway(State &state, double edge_s, double window_s)
{
	std::vector<bool> which;
	for (const Worker &w : state.workers)
		which.push_back(w.edge.at_boundary && w.edge.period_s > 0 && 3 * w.edge.period_s <= window_s / 2);
	if (std::find(which.begin(), which.end(), true) == which.end())
		return true;
	long throttled_before = throttled_periods(state.quota);
	std::vector<WindowEnd> looks;
	if (!close_windows(state, state.start + edge_s - window_s / 2, looks, which))
		return false;
	long throttled = throttled_periods(state.quota) - throttled_before;
	std::vector<Worker *> restart;
	for (std::size_t i = 0; i < state.workers.size(); ++i) {
		Worker &w = state.workers[i];
		if (!which[i] || !looks[i].at_boundary)
			continue;
		Measured half = measured(w, w.edge.mark, true, looks[i]);
		w.edge.look = looks[i].at;
		w.edge.looked = true;
		if (correct(state, w, half, w.edge.mark, looks[i].at, false, looks[i].at.waited - w.edge.mark.waited,
		        throttled)) {
			book(w, half, looks[i].at.wall - w.edge.mark.wall);
			w.corrections++;
			restart.push_back(&w);
		}
	}
	return restart.empty() || start_workers(state, restart);
}

// Each worker's figures over the window, to its end, judged where it
// counts, with its spread of the counted windows so far.
std::vector<Measured> figures(State &state, const std::vector<WindowEnd> &ends, bool counted)
{
	std::vector<Measured> window;
	for (std::size_t i = 0; i < state.workers.size(); ++i) {
		Worker &w = state.workers[i];
		Measured m = measured(w, w.edge.mark, w.edge.at_boundary, ends[i]);
		if (state.plan.total) {
			m.others = others_over(state, w.edge.mark, ends[i].at);
			m.asked = w.target;
		}
		m.asked_from = state.asked_from;
		m.asked_to = state.asked_to;
		m.restarts = w.restarts - w.restarts_reported;
		w.restarts_reported = w.restarts;
		m.corrections = w.corrections - w.corrections_reported;
		w.corrections_reported = w.corrections;
		m.steal = steal_over(w, w.edge.mark, ends[i].at);
		m.waited = waited_over(w.edge.mark, ends[i].at);
		m.counted = counted && m.cycles > 0;
		// A window that cannot be measured over whole cycles leaves the
		// verdict as it was.
		if (m.counted)
			judge_window(state, w, m);
		m.spread = spread_of(w.tally);
		window.push_back(m);
	}
	return window;
}

// The period as the mean of every cycle since the worker started: a
// window's own wanders more than the mean does.
void learn_period(Edge &e, const Measured &m, const Sample &end)
{
	if (m.cycles == 0)
		return;
	e.cycles += m.cycles;
	e.wall_s += end.wall - e.mark.wall;
	e.cpu_s += end.cpu - e.mark.cpu;
	e.period_s = e.wall_s / static_cast<double>(e.cycles);
	e.drift = 0.003;
	e.windows++;
}

} // namespace

bool measure_window(State &state, double edge_s, double window_s, bool counted, bool correcting)
{
	for (Worker &w : state.workers)
		w.edge.looked = false;
	state.window_s = window_s;
	if (correcting && !look_halfway(state, edge_s, window_s))
		return false;
	long throttled_before = throttled_periods(state.quota);
	std::vector<WindowEnd> ends;
	if (!close_windows(state, state.start + edge_s, ends))
		return false;
	long throttled = throttled_periods(state.quota) - throttled_before;

	std::vector<Measured> window = figures(state, ends, counted);
	report_window(edge_s, window, state.style);
	picture_window(state, edge_s - window_s, edge_s, window);

	std::vector<Worker *> restart;
	for (std::size_t i = 0; i < state.workers.size(); ++i) {
		Worker &w = state.workers[i];
		Edge &e = w.edge;
		const Measured &m = window[i];
		const Sample &end = ends[i].at;
		book(w, m, end.wall - e.mark.wall);
		w.last_busy = m.busy;
		w.last_steal = m.steal;
		w.last_waited = m.waited;
		w.windows++;
		// Its mean since it started takes this window in before it is
		// corrected, from what it did since the look where the look stands:
		// the window's second half, after any change the look did not see.
		learn_period(e, m, end);
		const Sample &from = e.looked ? e.look : e.mark;
		Measured span = e.looked ? measured(w, e.look, true, ends[i]) : m;
		bool again = correcting && correct(state, w, span, from, end, true, end.waited - from.waited, throttled);
		e.mark = end;
		e.at_boundary = ends[i].at_boundary;
		if (again) {
			w.corrections++;
			restart.push_back(&w);
		}
	}
	write_metrics_file(state, metrics_now(state));
	return restart.empty() || start_workers(state, restart);
}
