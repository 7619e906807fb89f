// SPDX-License-Identifier: MIT
// A load over time: its steps, ramps and spans, its value at a moment and
// its largest value.
#ifndef LOADPULSE_CALIBRATE_SCHEDULE_HPP
#define LOADPULSE_CALIBRATE_SCHEDULE_HPP

#include <cmath>
#include <cstddef>
#include <vector>

struct Step {
	double value = 0;   // percent of one CPU a worker, of --of in all, or millicores in all
	double seconds = 0; // how long it is held
	double to = NAN;    // where it ramps: its value at its end, climbing in a line from value
	bool joined = false; // it goes on from the step before, as a trace's lines do, with no new first window
};

// A load as asked: its steps, in percent or in millicores in all.
struct Load {
	std::vector<Step> steps;
	bool millicores = false;
};

// A step's value a time into it: a ramp's on its line.
double value_at(const Step &step, double since_s);
// A span of steps: one, and those joined to it.  Its end (one past its
// last step), its length, and its value a time into it.
std::size_t span_end(const std::vector<Step> &steps, std::size_t first);
double span_seconds(const std::vector<Step> &steps, std::size_t first, std::size_t end);
double span_value_at(const std::vector<Step> &steps, std::size_t first, std::size_t end, double since_s);
// Whether its value moves within a window.
bool span_ramps(const std::vector<Step> &steps, std::size_t first, std::size_t end);
// The largest value of the steps, a ramp's ends included.
double largest_value(const std::vector<Step> &steps);

#endif
