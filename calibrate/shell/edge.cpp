// SPDX-License-Identifier: MIT
// Where a worker's window ends: the moment it next falls asleep after the
// window's edge, found from outside.  From the period it knows when that is
// due, and asks the run's loop to come back a little before; from there it
// looks every hundredth of a period until the CPU time stops and the count
// of sleeps moves.
#include "edge.hpp"

#include "host.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A long cycle is looked at less often: a window's ends are then known to a
// hundredth of a cycle, a small part of the window.
double step_of(double period_s)
{
	return std::clamp(period_s / 100, poll_s, 0.005);
}

double base_margin(const Period &p)
{
	return step_of(p.period_s) + 0.005 * p.period_s;
}

// Aims at the first fall asleep after the edge, of cycles of a period, but
// never before the k-th after the mark; to look a little before it.
void aim(const Worker &w, Seek &s, long k, double period)
{
	const Sample &mark = w.marks.mark;
	k = std::max(k, static_cast<long>(std::ceil((s.edge - mark.wall) / period)));
	s.aim = mark.wall + static_cast<double>(k) * period;
	s.due = mark.switches + k;
	// The period is known to within its drift, which adds up over the cycles.
	s.at = s.aim - w.marks.margin_s - w.rules.law.period.drift * (s.aim - mark.wall);
}

Seek aim_after(const Worker &w, double edge)
{
	Seek s;
	s.edge = edge;
	double period = w.rules.law.period.period_s;
	if (!w.marks.at_boundary || period <= 0) {
		s.at = s.aim = edge;
		return s;
	}
	aim(w, s, 1, period);
	return s;
}

// Looks once more for the worker's fall asleep, and says where it was once
// it is found.  Between looks the CPU time alone is read: it stops where
// the worker falls asleep, or is preempted, which the count of sleeps tells
// apart.  A sleep shorter than a few looks is found by the count alone.
std::optional<WindowEnd> look(Worker &w, Seek &s, double now, bool short_sleeps)
{
	Marks &e = w.marks;
	const Period &p = w.rules.law.period;
	double step = short_sleeps ? poll_s : step_of(p.period_s);
	s.at = now + step;
	Sample r;
	if (!s.polling) {
		if (!sample_of(w.proc, r))
			return std::nullopt; // gone: its SIGCHLD will end the run
		// Already past: its cycles are shorter than its period says, as
		// where a neighbour its costs were fitted under has gone.  Aimed
		// again at the cycles it made, with more room; then from here.
		if (s.due >= 0 && r.switches >= s.due) {
			e.margin_s = std::min(p.period_s / 2, 2 * e.margin_s);
			long made = r.switches - e.mark.switches;
			if (s.skips++ < 2 && made > 0 && r.wall > e.mark.wall) {
				aim(w, s, made + 1, (r.wall - e.mark.wall) / static_cast<double>(made));
				return std::nullopt;
			}
			s.due = -1;
		}
		s.polling = true;
		s.since = now;
		s.last = r;
		s.before_s = r.wall;
		return std::nullopt;
	}
	if (short_sleeps ? !sample_of(w.proc, r) : !times_of(w.proc, r))
		return std::nullopt;
	if (short_sleeps && r.switches != s.last.switches) {
		r.wall = (s.last.wall + r.wall) / 2;
		return WindowEnd{r, true};
	}
	bool moved = r.cpu != s.last.cpu;
	if (!moved && s.moved && switches_of(w.proc, r.switches) && r.switches != s.last.switches) {
		// It fell asleep between the two looks before this one, at the CPU
		// time of the last.
		WindowEnd end{s.last, true};
		end.at.switches = r.switches;
		end.at.wall = (s.before_s + s.last.wall) / 2;
		if (s.due >= 0) {
			e.error_s = 0.7 * e.error_s + 0.3 * std::fabs(end.at.wall - s.aim);
			e.margin_s = std::min(p.period_s / 2, base_margin(p) + 1.5 * e.error_s);
		}
		return end;
	}
	// A worker stopped from outside never falls asleep again.
	if (now - s.since > 2 * p.period_s + 0.5) {
		WindowEnd end;
		sample_of(w.proc, end.at);
		return end;
	}
	s.moved = moved;
	s.before_s = s.last.wall;
	r.switches = s.last.switches;
	s.last = r;
	return std::nullopt;
}

// A worker's end found, taken with the host's figures.
void take_end(State &state, Seeking &seeking, std::size_t i, const WindowEnd &end)
{
	seeking.ends[i] = end;
	add_host(state, state.workers[i], seeking.ends[i].at);
	seeking.seeks[i].found = true;
	seeking.left--;
}

} // namespace

void end_seeking_now(State &state, Seeking &seeking)
{
	for (std::size_t i = 0; i < seeking.seeks.size(); ++i) {
		if (seeking.seeks[i].found)
			continue;
		WindowEnd end;
		sample_of(state.workers[i].proc, end.at);
		take_end(state, seeking, i, end);
	}
}

void reset_marks(Worker &w)
{
	restart_period(w.rules.law);
	w.marks.margin_s = base_margin(w.rules.law.period);
	w.marks.at_boundary = false;
	// A look at the process it ran before measures nothing of the new one.
	w.marks.looked = false;
}

Seeking seek_ends(const State &state, double edge, const std::vector<bool> &which)
{
	std::size_t n = state.workers.size();
	Seeking seeking;
	seeking.ends.assign(n, WindowEnd{});
	seeking.seeks.resize(n);
	seeking.throttled_before = throttled_periods(state.limit);
	for (std::size_t i = 0; i < n; ++i) {
		const Worker &w = state.workers[i];
		Seek &s = seeking.seeks[i];
		s = aim_after(w, edge);
		s.found = !which.empty() && !which[i];
		// Where it never sleeps, or its period is not known, its window ends
		// at the edge.
		if (!s.found && (state.plan.interval_ms == 0 || w.rules.law.period.period_s <= 0)) {
			s.at_edge = true;
			s.at = edge;
		}
		seeking.left += !s.found;
	}
	return seeking;
}

double next_look(const Seeking &seeking)
{
	double next = INFINITY;
	for (const Seek &s : seeking.seeks)
		if (!s.found)
			next = std::min(next, s.at);
	return next;
}

void look_due(State &state, Seeking &seeking, double now)
{
	for (std::size_t i = 0; i < seeking.seeks.size(); ++i) {
		Seek &s = seeking.seeks[i];
		if (s.found || s.at > now)
			continue;
		std::optional<WindowEnd> end = s.at_edge ? WindowEnd{} : look(state.workers[i], s, now, state.plan.interval_ms < 5);
		if (s.at_edge)
			sample_of(state.workers[i].proc, end->at);
		if (end)
			take_end(state, seeking, i, *end);
	}
}
