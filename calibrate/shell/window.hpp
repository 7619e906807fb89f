// SPDX-License-Identifier: MIT
// One window of the run, once its ends are found: each worker's sample
// gathered into what it measured, the rules asked, and what they decide
// done: reported, drawn, booked, and the workers to start again named.
#ifndef LOADPULSE_CALIBRATE_WINDOW_HPP
#define LOADPULSE_CALIBRATE_WINDOW_HPP

#include "cursor.hpp"
#include "edge.hpp"
#include "state.hpp"

#include <cstddef>
#include <vector>

// The workers to look at halfway through a window: those whose half holds
// a few cycles.  Empty where none does, or the window corrects none.
std::vector<bool> halfway_which(const State &state, const Window &window);
// Halfway: each looked-at worker off its share since the window began is
// corrected now, and its window measured from its new start; one on it is
// corrected, if it must be, from the window's second half alone.  Returns
// the workers to start again.
std::vector<std::size_t> halfway_seen(State &state, const Window &window, const Seeking &looks,
    const std::vector<bool> &which);
// At the window's end: every worker measured, reported, judged where it
// counts, drawn, corrected where correcting, and the metrics file written.
// Returns the workers to start again.
std::vector<std::size_t> window_seen(State &state, const Window &window, const Seeking &ends);

#endif
