// SPDX-License-Identifier: MIT
// A run's workers: each a loadpulse started on its CPU and marked at its
// first sleep, which the run's loop polls for; ended when the run ends or
// its factor changes.  Nothing here waits.
#ifndef LOADPULSE_CALIBRATE_WORKERS_HPP
#define LOADPULSE_CALIBRATE_WORKERS_HPP

#include "state.hpp"

#include <cstddef>
#include <vector>

// Workers whose new loadpulses are yet to reach their first sleep.
struct Starting {
	std::vector<std::size_t> which; // by index
	std::size_t left = 0;
	double at = 0;       // the next poll
	double deadline = 0; // by when each must have slept
};

// A worker yet to start: its index, its CPU (-1: where the scheduler puts
// it, on cpus, the CPUs the run may use) and its calibrated costs.
Worker new_worker(int index, int cpu, const CycleCost &cost, const std::vector<int> &cpus);
// Starts the given workers with their factors, ending whatever they ran.
// Where one cannot be started, that is why the run ends.
Starting start_workers(State &state, const std::vector<std::size_t> &which);
// When the next poll is due; infinite once all have slept.
double next_poll(const Starting &starting);
// Marks those at their first sleep; past the deadline, notes the run's end.
void poll_started(State &state, Starting &starting, double now);
void end_worker(Worker &w);

#endif
