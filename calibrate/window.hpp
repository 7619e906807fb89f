// SPDX-License-Identifier: MIT
// One window of the run: each worker measured from outside over whole
// cycles, looked at halfway, reported, judged and corrected.
#ifndef LOADPULSE_CALIBRATE_WINDOW_HPP
#define LOADPULSE_CALIBRATE_WINDOW_HPP

#include "state.hpp"

// Measures every worker over the window that ends at the edge, window_s
// long: reports it, counts it toward the verdict where counted, corrects
// what strayed where correcting, and writes the metrics file.  False if
// the run must end.
bool measure_window(State &state, double edge_s, double window_s, bool counted, bool correcting);

#endif
