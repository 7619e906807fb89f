// SPDX-License-Identifier: MIT
// The run's one loop: it works out when the next thing is due, waits once
// for that moment or an event, then advances what was due: the workers
// being started, or the search for their windows' ends.  With nothing
// pending it makes the run's next move, which may set one going.
#ifndef LOADPULSE_CALIBRATE_LOOP_HPP
#define LOADPULSE_CALIBRATE_LOOP_HPP

#include "state.hpp"

// Starts the workers at their factors and plays the run's windows through
// its steps, until they end, a stop signal comes, or a worker ends.
// Returns the seconds of load the windows reached.
double play_windows(State &state);

#endif
