// SPDX-License-Identifier: MIT
// The verdict's stray search: a worker whose windows strayed past the
// tolerance for a while, found by a cumulative sum of how far past it each
// window is and confirmed by its windows' own bound.
#ifndef LOADPULSE_CALIBRATE_STRAY_HPP
#define LOADPULSE_CALIBRATE_STRAY_HPP

#include "verdict.hpp"

// A counted window x (busy - asked) of span s looked at: s.strayed where
// a stray that lasts is found, with its windows' 90% interval, and the
// judge's with it.  noise and wander are the worker's recent windows'.
void look_for_stray(Judge &judge, SpanWindows &s, double tolerance, double noise, double wander, double x);

#endif
