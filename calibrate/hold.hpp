// SPDX-License-Identifier: MIT
// Holding a worker to its share: the factor a span calls for, or why no
// factor gives the share.
#ifndef LOADPULSE_CALIBRATE_HOLD_HPP
#define LOADPULSE_CALIBRATE_HOLD_HPP

#include "state.hpp"

#include <cstdint>

// The factor for a worker's share, from its costs, or the nearest that can
// be had, said once.
std::uint32_t checked_factor(const State &state, Worker &w);
// How much a worker's windows wander by chance: the spread of its recent
// counted windows' noise once it has a few, else half the tolerance.
double noise_of(const Plan &plan, const Tally &t);
inline double noise_of(const State &state, const Worker &w)
{
	return noise_of(state.plan, w.tally);
}
// A worker looked at over a span of its cycles, span_s long, at a window's
// end or halfway: one whose mean since it started is off, or whose span is
// off by far more than its noise, gets the factor that they call for.
// Returns whether its loadpulse must be started again.
bool hold(const State &state, Worker &w, const Measured &span, double span_s, bool at_end, double waited,
    long throttled);

#endif
