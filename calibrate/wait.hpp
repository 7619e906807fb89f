// SPDX-License-Identifier: MIT
// The run's wait: until a moment, serving the metrics meanwhile, and noting
// a worker that ended or a stop signal that came.
#ifndef LOADPULSE_CALIBRATE_WAIT_HPP
#define LOADPULSE_CALIBRATE_WAIT_HPP

#include "state.hpp"

// Whether the run goes on: no stop signal and no worker ended.
bool going_on(const State &state);
// Sleeps until the monotonic time until; false if the run must end.
bool pause_until(State &state, double until);

#endif
