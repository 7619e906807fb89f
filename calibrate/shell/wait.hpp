// SPDX-License-Identifier: MIT
// The run's one wait: until a moment or an event, whichever comes first,
// serving the metrics meanwhile, and noting a worker that ended or a stop
// signal that came.
#ifndef LOADPULSE_CALIBRATE_WAIT_HPP
#define LOADPULSE_CALIBRATE_WAIT_HPP

#include "state.hpp"

// Whether the run goes on: no stop signal and no worker ended.
bool going_on(const State &state);
// Sleeps until the monotonic time until, or until a signal comes.
void wait_once(State &state, double until);

#endif
