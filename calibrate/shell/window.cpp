// SPDX-License-Identifier: MIT
#include "window.hpp"

#include "clock.hpp"
#include "format.hpp"
#include "limit.hpp"
#include "metrics.hpp"
#include "steal.hpp"
#include "until.hpp"
#include "svg_file.hpp"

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
	m.factor = w.rules.law.factor;
	m.asked = w.rules.own;
	// With 2.5 s of CPU time over 10 s of wall time, busy is 25. An empty span gives 0 rather than
	// a division by zero.
	m.busy = wall > 0 ? 100 * (end.at.cpu - mark.cpu) / wall : 0;
	// Whole cycles only where the span began and ended at a sleep.
	if (from_boundary && end.at_boundary)
		m.cycles = end.at.switches - mark.switches;
	// Ten seconds with 100 cycles give a period of 0.1 s; without whole cycles it is 0.
	m.period_s = m.cycles > 0 ? wall / static_cast<double>(m.cycles) : 0;
	return m;
}

double others_between(const State &state, const Sample &from, const Sample &to)
{
	return others_share(to.others - from.others, to.wall - from.wall, state.plan.of_quota, state.workers.size());
}

// A worker's span from one sample to another, as the rules take it.
Span span_of(const State &state, const Worker &w, Measured part, const Sample &from, const Sample &to)
{
	// The span may be only half of the window, so the others' share is worked out again between
	// its own ends. As part is a copy, the window's figures keep theirs.
	if (state.plan.with_others)
		part.others = others_between(state, from, to);
	return {part, to.wall - from.wall, to.waited - from.waited, steal_over(from, to, w.steal_cpus.size()),
	    pressure_over(from.pressure, to.pressure, from, to)};
}

// Each worker's figures over the window, to its end.
std::vector<Measured> measure_all(State &state, const Window &window, const std::vector<WindowEnd> &ends)
{
	// The ends are matched to the workers by position, so there must be one for each.
	std::vector<Measured> all;
	for (std::size_t i = 0; i < state.workers.size(); ++i) {
		Worker &w = state.workers[i];
		const Sample &mark = w.marks.mark;
		Measured m = measured(w, mark, w.marks.at_boundary, ends[i]);
		if (state.plan.with_others) {
			m.others = others_between(state, mark, ends[i].at);
			// Where the others' use counts too, the ask reported is the target, in place of the
			// worker's own part that measured filled in.
			m.asked = w.rules.target;
		}
		m.asked_from = window.asked_from;
		m.asked_to = window.asked_to;
		// Only what came since the last report: with 5 restarts in all and 3 reported, this window
		// shows 2. The total is then marked as reported, so this may run only once a window.
		m.restarts = w.restarts.all - w.restarts.all_reported;
		w.restarts.all_reported = w.restarts.all;
		m.corrections = w.restarts.corrections - w.restarts.corrections_reported;
		w.restarts.corrections_reported = w.restarts.corrections;
		m.steal = steal_over(mark, ends[i].at, w.steal_cpus.size());
		m.waited = waited_over(mark, ends[i].at);
		m.limit_m = limit_m_of(state.limit.share);
		m.pressure = pressure_over(mark.pressure, ends[i].at.pressure, mark, ends[i].at);
		m.node_pressure = pressure_over(mark.node_pressure, ends[i].at.node_pressure, mark, ends[i].at);
		// A window without a whole cycle is still reported but not counted, as its share depends
		// on where in a cycle it was cut.
		m.counted = window.countable && m.cycles > 0;
		all.push_back(m);
	}
	return all;
}

} // namespace

std::vector<bool> halfway_which(const State &state, const Window &window)
{
	std::vector<bool> which;
	bool any = false;
	for (const Worker &w : state.workers) {
		// Its window is measured from a sleep only once it has slept.
		which.push_back(w.marks.at_boundary && looks_halfway(w.rules, Correcting{window.correcting, window.seconds}));
		any = any || which.back();
	}
	// halfway_seen reads a flag for each worker, so it must not be given the empty result while
	// the window is correcting.
	return any ? which : std::vector<bool>{};
}

std::vector<std::size_t> halfway_seen(State &state, const Window &window, const Seeking &looks,
    const std::vector<bool> &which)
{
	// The cgroup's count runs on, so the count noted before is taken off to leave this span's
	// throttled periods.
	long throttled = throttled_periods(state.limit) - looks.throttled_before;
	std::vector<std::size_t> restart;
	for (std::size_t i = 0; i < state.workers.size() && window.correcting; ++i) {
		Worker &w = state.workers[i];
		const WindowEnd &look = looks.ends[i];
		// A look that did not fall on a sleep is passed over, since its span would hold part of a
		// cycle. The worker is then left to the window's end.
		if (!which[i] || !look.at_boundary)
			continue;
		Measured half = measured(w, w.marks.mark, true, look);
		// The look is kept for window_seen, which corrects from it where the worker runs on. Where
		// it is started again, start_workers resets the marks.
		w.marks.halfway = look.at;
		w.marks.looked = true;
		Decision d = worker_halfway(state.judge, i, w.rules, span_of(state, w, half, w.marks.mark, look.at),
		    Correcting{true, window.seconds, throttled}, state.plan, state.limit);
		say(d.said);
		if (d.restart) {
			// Only the correction is booked here. start_workers counts the restart itself.
			w.restarts.corrections++;
			restart.push_back(i);
		}
	}
	return restart;
}

std::vector<std::size_t> window_seen(State &state, const Window &window, const Seeking &ends)
{
	long throttled = throttled_periods(state.limit) - ends.throttled_before;
	// Taken before any mark moves. It also books restarts and corrections as reported, so a
	// correction decided below shows in the next window's report.
	std::vector<Measured> all = measure_all(state, window, ends.ends);
	std::vector<std::size_t> restart;
	for (std::size_t i = 0; i < state.workers.size(); ++i) {
		Worker &w = state.workers[i];
		Marks &e = w.marks;
		Measured &m = all[i];
		const Sample &end = ends.ends[i].at;
		// Corrected from what it did since the look where the look stands:
		// the window's second half, after any change the look did not see.
		const Sample &from = e.looked ? e.halfway : e.mark;
		// Looked at 5 s into a window of 10 s, part covers the last 5 s. The rules get m beside
		// it, which still covers all 10.
		Measured part = e.looked ? measured(w, e.halfway, true, ends.ends[i]) : m;
		Decision d = worker_window(state.judge, i, w.rules, m, end.wall - e.mark.wall, end.cpu - e.mark.cpu,
		    span_of(state, w, part, from, end), Correcting{window.correcting, window.seconds, throttled},
		    state.plan, state.limit);
		say(d.said);
		// The verdict is not given here, so it falls back to cannot_tell until the loop below sets
		// it.
		w.latest = Latest{w.latest.windows + 1, m.busy, m.steal, m.waited};
		// The next window starts at the very sample this one ended on, leaving no gap. The mark
		// moves only after worker_window, because from may refer to it and the span would shrink
		// to nothing.
		e.mark = end;
		e.at_boundary = ends.ends[i].at_boundary;
		if (d.restart) {
			w.restarts.corrections++;
			restart.push_back(i);
		}
	}
	// Once all are judged; the gauge reads it until the next window.
	for (std::size_t i = 0; i < all.size(); ++i) {
		all[i].verdict = worker_verdict(state.judge, all[i].worker, state.plan);
		state.workers[i].latest.verdict = all[i].verdict;
	}
	report_window(window.edge_s, all, state.style);
	Summary so_far = summary_of(state.judge, state.plan, window.edge_s, Look::any);
	state.so_far = so_far.verdict;
	// So that one who waits for the verdict knows how long, once.
	if (state.plan.until != Until::none && !state.said_estimate && !std::isnan(windows_to_decide(so_far, state.plan))) {
		state.said_estimate = true;
		say(format("at %.1f s: cannot tell yet; %s\n", window.edge_s, proof_words(so_far, state.plan).c_str()));
	}
	if (ends_on_verdict(state.judge, state.plan, so_far.verdict, window.last_step)) {
		// decided_s keeps the window's edge, while end_s moves from the planned end to now. The
		// metrics file written below already carries the new end.
		state.decided_s = window.edge_s;
		state.end_s = monotonic_s();
		say(format("at %.1f s: %s, which ends the run\n", window.edge_s, verdict_name(so_far.verdict)));
	}
	picture_window(state, window.edge_s - window.seconds, window.edge_s, all, so_far);
	write_metrics_file(state, metrics_now(state));
	return restart;
}
