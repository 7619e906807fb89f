// SPDX-License-Identifier: MIT
#include "stray.hpp"

#include "anytime.hpp"

#include <algorithm>
#include <cmath>

namespace {

// One side of the cumulative sum: its sum and the windows since it last
// stood at 0; true where the windows since then lie wholly past the
// tolerance, by a bound that holds at every window at a level p, since the
// sum looks at every window: of their own spread, widened as the sum's is
// for windows that follow each other, on Student's t of as many windows
// less one.  Batch means of a stray's few windows, on one or two degrees
// of freedom, would never confirm one at such a level.
bool strays(double &sum, Series &since, double past, double x, double threshold, double p, double widen,
    Interval &found)
{
	if (!cumulated(sum, since, past, [&](Series &s) { add(s, x); }) || sum <= threshold || since.n < 3)
		return false;
	double n = static_cast<double>(since.n);
	found = interval_of(since, 0.05);
	found.half = spread_multiplier(n, static_cast<int>(since.n), p) * spread_of(since) * widen / std::sqrt(n);
	found.low = found.mean - found.half;
	found.high = found.mean + found.half;
	return true;
}

} // namespace

void look_for_stray(Judge &judge, SpanWindows &s, double tolerance, double noise, double wander, double x)
{
	if (s.series.n < 3 || !(tolerance > 0))
		return;
	// The span's own spread, which a stray swells until it hides itself,
	// no larger than twice the wander of the recent windows, which a stray
	// moves little; their noise alone, as it firms up, would find strays in
	// a centred load now and then, and in one whose level wanders slowly,
	// as a neighbour that comes and goes makes it, often.
	double spread = std::min(spread_of(s.series), 2 * wander);
	// Windows that follow the one before, as under steal, sum as fewer
	// would: by their correlation, which narrows their differences' noise
	// against their spread, the spread of a sum of them is wider.
	double correlation = std::clamp(1 - (noise / wander) * (noise / wander), 0.0, 0.8);
	double widen = std::sqrt((1 + correlation) / (1 - correlation));
	spread *= widen;
	spread = std::max({spread, tolerance / 10, 0.05});
	// A centred load's sum drifts down by tolerance / spread a window: it
	// climbs past h with a chance of about exp(-2 h tolerance / spread), so
	// that h grows with the log of the windows judged.
	double windows = static_cast<double>(std::max(1L, judge.counted));
	double threshold = std::max(4.0, std::log(windows / false_out) * spread / (2 * tolerance));
	// The sum picks the windows that run high by chance, again and again
	// over a long run: their own bound is one that holds at every window,
	// at the level of a false "not held" shared among the workers.
	double p = false_out / static_cast<double>(judge.accounts.size());
	// What is said of a stray found is its windows' 90% interval.
	Interval found;
	if (strays(s.above, s.rising, (x - tolerance) / spread, x, threshold, p, widen, found) && found.low > tolerance) {
		s.strayed = true;
		s.stray = interval_of(s.rising, 0.05);
	}
	if (strays(s.below, s.falling, (-x - tolerance) / spread, x, threshold, p, widen, found) &&
	    found.high < -tolerance) {
		s.strayed = true;
		s.stray = interval_of(s.falling, 0.05);
	}
	judge.strayed = judge.strayed || s.strayed;
}
