// SPDX-License-Identifier: MIT
#include "verdict.hpp"

#include <algorithm>
#include <cmath>
#include <err.h>

double spread_of(const Tally &t)
{
	if (t.gaps < 2)
		return NAN;
	double n = static_cast<double>(t.gaps);
	return std::sqrt(std::max(0.0, (t.gap_squares - t.gap_sum * t.gap_sum / n) / (n - 1)));
}

void add_gap(Tally &t, const Measured &m)
{
	double off = with_others(m) - m.asked;
	t.gaps++;
	t.gap_sum += off;
	t.gap_squares += off * off;
}

bool misses(const Measured &m, const Plan &plan)
{
	// Others that use more than the ask leave the worker nothing to do.
	return std::fabs(with_others(m) - m.asked) > plan.tolerance || (plan.total && m.others > m.asked);
}

void judge_window(State &state, Worker &w, const Measured &m)
{
	state.counted++;
	if (double gap = std::fabs(with_others(m) - m.asked); gap > state.worst_gap) {
		state.worst_gap = gap;
		state.worst = with_others(m);
	}
	bool missed = misses(m, state.plan);
	w.tally.misses_in_row = missed ? w.tally.misses_in_row + 1 : 0;
	w.missed_total += missed;
	// One window may go to a change of conditions; the next must correct it.
	if (w.tally.misses_in_row >= 2)
		state.held = false;
	if (!state.said_spread && m.spread > state.plan.tolerance / 2) {
		warnx("worker %d's windows spread %.1f points from the share asked, more than half the tolerance of %g:"
		    " the verdict may fail by chance; a longer --every or a wider --tolerance steadies it", w.index,
		    m.spread, state.plan.tolerance);
		state.said_spread = true;
	}
}

Summary summary_of(const State &state, double seconds)
{
	Summary s;
	s.seconds = seconds;
	s.workers = static_cast<int>(state.workers.size());
	for (const Worker &w : state.workers) {
		if (w.tally.wall_s > 0) {
			s.busy += 100 * w.tally.busy_s / w.tally.wall_s;
			s.asked += 100 * w.tally.asked_s / w.tally.wall_s;
		}
	}
	s.busy /= s.workers;
	s.asked /= s.workers;
	if (state.plan.total) {
		s.others = 0;
		for (const Worker &w : state.workers)
			if (w.tally.wall_s > 0)
				s.others += 100 * w.tally.others_s / w.tally.wall_s / s.workers;
	}
	s.worst = state.worst;
	for (const Worker &w : state.workers)
		if (double spread = spread_of(w.tally); !std::isnan(spread) && (std::isnan(s.spread) || spread > s.spread))
			s.spread = spread;
	s.windows = state.counted;
	s.held = state.held;
	return s;
}
