// SPDX-License-Identifier: MIT
// A run's workers: each a loadpulse started on its CPU and marked at its
// first sleep, ended when the run ends or its factor changes.
#ifndef LOADPULSE_CALIBRATE_WORKERS_HPP
#define LOADPULSE_CALIBRATE_WORKERS_HPP

#include "state.hpp"

#include <vector>

// Starts the given workers with their factors, ending whatever they ran,
// and marks each at its first sleep; false if the run must end.
bool start_workers(State &state, const std::vector<Worker *> &which);
void end_worker(Worker &w);

#endif
