// SPDX-License-Identifier: MIT
// --until: whether a run ends on its verdict at a window, and how many
// more windows would decide a verdict that cannot tell yet.
#ifndef LOADPULSE_CALIBRATE_UNTIL_HPP
#define LOADPULSE_CALIBRATE_UNTIL_HPP

#include "verdict.hpp"

#include <string>

// Whether a run asked to end on its verdict ends at this window, given the
// verdict so far at any window's look and whether the schedule is at its
// last step: held there, or not held at any step; and for --until held,
// once held can no longer be, a step that ended having left a worker
// undecided.
bool ends_on_verdict(const Judge &judge, const Plan &plan, Verdict so_far, bool last_step);
// How many more windows would decide a verdict that cannot tell yet, at
// the rate its furthest worker's windows go, as a look at any window takes
// it: infinity where none would (a mean at the tolerance's edge), NaN
// before a first estimate can be made.
double windows_to_decide(const Summary &s, const Plan &plan);
// The same in words, for a line.
std::string proof_words(const Summary &s, const Plan &plan);

#endif
