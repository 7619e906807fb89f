// SPDX-License-Identifier: MIT
// Where a worker's window ends: the moment it next falls asleep after the
// window's edge, found from outside.  From the period it knows when that is
// due, sleeps until a little before, then looks every hundredth of a period
// until the CPU time stops and the count of sleeps moves.
#include "edge.hpp"

#include "clock.hpp"
#include "steal.hpp"
#include "wait.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double poll_s = 0.001;

// A long cycle is looked at less often: a window's ends are then known to a
// hundredth of a cycle, a small part of the window.
double step_of(double period_s)
{
	return std::clamp(period_s / 100, poll_s, 0.005);
}

double base_margin(const Edge &e)
{
	return step_of(e.period_s) + 0.005 * e.period_s;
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

// Aims at the k-th fall asleep after the mark, to look a little before it.
void aim(const Edge &e, Seek &s, long k)
{
	s.aim = e.mark.wall + static_cast<double>(k) * e.period_s;
	s.due = e.mark.switches + k;
	// The period is known to within its drift, which adds up over the cycles.
	s.at = s.aim - e.margin_s - e.drift * (s.aim - e.mark.wall);
}

// Aims at the first fall asleep after the edge.
Seek aim_at(const Edge &e, double edge)
{
	Seek s;
	if (!e.at_boundary || e.period_s <= 0) {
		s.at = s.aim = edge;
		return s;
	}
	aim(e, s, std::max(1L, static_cast<long>(std::ceil((edge - e.mark.wall) / e.period_s))));
	return s;
}

// Looks once more for the worker's fall asleep, and says where it was once
// it is found.  Between looks the CPU time alone is read: it stops where
// the worker falls asleep, or is preempted, which the count of sleeps tells
// apart.  A sleep shorter than a few looks is found by the count alone.
std::optional<WindowEnd> look(Worker &w, Seek &s, double now, bool short_sleeps)
{
	Edge &e = w.edge;
	double step = short_sleeps ? poll_s : step_of(e.period_s);
	s.at = now + step;
	Sample r;
	if (!s.polling) {
		if (!sample_of(w.proc, r))
			return std::nullopt; // gone: its SIGCHLD will end the run
		// Already past: the next one, with more room; then from here.
		if (s.due >= 0 && r.switches >= s.due) {
			e.margin_s = std::min(e.period_s / 2, 2 * e.margin_s);
			if (s.skips++ < 2) {
				aim(e, s, r.switches - e.mark.switches + 1);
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
			e.margin_s = std::min(e.period_s / 2, base_margin(e) + 1.5 * e.error_s);
		}
		return end;
	}
	// A worker stopped from outside never falls asleep again.
	if (now - s.since > 2 * e.period_s + 0.5) {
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

} // namespace

void reset_edge(Worker &w)
{
	Edge &e = w.edge;
	e.period_s = period_s(w.cost, w.factor);
	e.drift = 0.05;
	e.margin_s = base_margin(e);
	e.cycles = 0;
	e.wall_s = 0;
	e.cpu_s = 0;
	e.windows = 0;
	e.at_boundary = false;
	// A look at the process it ran before measures nothing of the new one.
	e.looked = false;
}

bool close_windows(State &state, double edge, std::vector<WindowEnd> &ends, const std::vector<bool> &which)
{
	std::size_t n = state.workers.size();
	ends.assign(n, WindowEnd{});
	std::vector<Seek> seeks(n);
	std::size_t left = n;
	std::vector<bool> at_edge(n, false);
	for (std::size_t i = 0; i < n; ++i) {
		const Edge &e = state.workers[i].edge;
		seeks[i] = aim_at(e, edge);
		seeks[i].found = !which.empty() && !which[i];
		at_edge[i] = !seeks[i].found && (state.plan.interval_ms == 0 || e.period_s <= 0);
		if (seeks[i].found || at_edge[i]) {
			seeks[i].found = true;
			left--;
		}
	}
	if (std::find(at_edge.begin(), at_edge.end(), true) != at_edge.end()) {
		if (!pause_until(state, edge))
			return false;
		for (std::size_t i = 0; i < n; ++i)
			if (at_edge[i]) {
				sample_of(state.workers[i].proc, ends[i].at);
				note_host(state, state.workers[i], ends[i].at);
			}
	}
	while (left > 0) {
		double next = INFINITY;
		for (const Seek &s : seeks)
			if (!s.found)
				next = std::min(next, s.at);
		if (!pause_until(state, next))
			return false;
		double now = monotonic_s();
		for (std::size_t i = 0; i < n; ++i) {
			Seek &s = seeks[i];
			if (s.found || s.at > now)
				continue;
			if (std::optional<WindowEnd> end = look(state.workers[i], s, now, state.plan.interval_ms < 5)) {
				ends[i] = *end;
				note_host(state, state.workers[i], ends[i].at);
				s.found = true;
				left--;
			}
		}
	}
	return true;
}
