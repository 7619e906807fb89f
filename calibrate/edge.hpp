// SPDX-License-Identifier: MIT
// Where a worker's window ends: the moment it next falls asleep after the
// window's edge, found from outside.
#ifndef LOADPULSE_CALIBRATE_EDGE_HPP
#define LOADPULSE_CALIBRATE_EDGE_HPP

#include "state.hpp"

#include <vector>

// Where each worker's window ends: the first moment after the edge at which
// it falls asleep, so that the window holds whole cycles, even where a cycle
// is longer than the window; or the edge itself where it never sleeps.
struct WindowEnd {
	Sample at;
	bool at_boundary = false; // at a fall asleep
};
// Only the workers which says, where it is not empty.
bool close_windows(State &state, double edge, std::vector<WindowEnd> &ends, const std::vector<bool> &which = {});
// A worker's predicted period, until a window has measured it.
void reset_edge(Worker &w);

#endif
