// SPDX-License-Identifier: MIT
#include "steal.hpp"

#include "format.hpp"
#include "total.hpp"

#include <algorithm>
#include <cmath>

void note_host(const State &state, const Worker &w, Sample &s)
{
	note_others(state, w, s);
	s.steal = steal_s(w.steal_cpus);
}

double steal_over(const Worker &w, const Sample &from, const Sample &to)
{
	double wall = to.wall - from.wall;
	if (wall <= 0 || from.steal < 0 || to.steal < 0 || w.steal_cpus.empty())
		return NAN;
	// Ticks of /proc/stat: a little below nothing, or above all, now and then.
	double share = 100 * (to.steal - from.steal) / wall / static_cast<double>(w.steal_cpus.size());
	return std::clamp(share, 0.0, 100.0);
}

double waited_over(const Sample &from, const Sample &to)
{
	double wall = to.wall - from.wall;
	return wall > 0 ? std::clamp(100 * (to.waited - from.waited) / wall, 0.0, 100.0) : NAN;
}

std::string steal_note(double steal)
{
	// A few percent come and go on any VM without moving a window by much.
	if (!(steal >= 3))
		return "";
	return format("the host took %.0f%% of these CPUs' time (steal)", steal);
}
