// SPDX-License-Identifier: MIT
// A run's windows over its steps, one after another: each window's edge
// and length, what the steps ask at its ends and at its middle, and
// whether it begins a span of steps (a step, or a trace's lines joined) or
// follows a ramp.  A span's first window is not counted; its last is not
// corrected.
#ifndef LOADPULSE_CALIBRATE_CURSOR_HPP
#define LOADPULSE_CALIBRATE_CURSOR_HPP

#include "schedule.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

struct Window {
	double edge_s = 0;       // its end, in seconds since the load started
	double seconds = 0;      // its length
	double asked_from = NAN; // what the steps ask at its start and its end
	double asked_to = NAN;
	bool countable = false;  // toward the verdict, where it holds whole cycles
	bool correcting = false; // whether its workers are corrected
	bool new_span = false;   // a new span's first: its share is a new ask
	bool ramping = false;    // a ramp's next: its share is the ramp's value
	double share = NAN;      // at its middle, where it begins a span or ramps
	bool last_step = false;  // in the schedule's last span
};

struct Cursor {
	double end_s = INFINITY;   // the run's end
	std::size_t first = 0;     // the span's steps, first to end
	std::size_t end = 0;
	long spans = 0;            // begun
	long k = 0;                // the span's windows so far
	double from_s = 0;         // the span's start and end
	double span_end_s = 0;
	double reached_s = 0;      // the last window's edge
	bool ramps = false;
	bool last = true;          // whether the last window ended its span
};

// The cursor before a run's first window: a schedule without a set time
// runs once through; a share alone, for ever.
Cursor cursor_of(const std::vector<Step> &steps, double for_s);
// The next window, or false where the run is over.
bool next_window(Cursor &c, const std::vector<Step> &steps, double every_s, Window &w);
// A ramp's value at the middle of the run's first window.
double first_share(const std::vector<Step> &steps, double every_s);

#endif
