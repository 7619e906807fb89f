// SPDX-License-Identifier: MIT
// The run's one loop: it works out when the next thing is due, waits once
// for that moment or an event, then advances what was due: the workers
// being started, or the search for their windows' ends.  With nothing
// pending it makes the run's next move, which may set one going.  Once the
// run has ended it serves the result a while.
#ifndef LOADPULSE_CALIBRATE_LOOP_HPP
#define LOADPULSE_CALIBRATE_LOOP_HPP

#include "state.hpp"

#include <functional>
#include <string>

// How long the result stays on /metrics after the end, at most, for a
// scrape to read it: one a scraper that scrapes every 15 s is sure of.
constexpr double result_served_s = 20;

// Starts the workers at their factors and plays the run's windows through
// its steps, until they end, a stop signal comes, or a worker ends.  Then
// the run is ended by end, given the seconds of load it held, which
// returns the result's metrics; where they are served, they are until a
// scrape has read them, result_served_s at most, or a stop signal comes.
void play_windows(State &state, const std::function<std::string(double seconds)> &end);

#endif
