// SPDX-License-Identifier: MIT
// The run's Prometheus metrics, in the text exposition format: served by
// --metrics, and written whole to --metrics-file.
#ifndef LOADPULSE_CALIBRATE_METRICS_HPP
#define LOADPULSE_CALIBRATE_METRICS_HPP

#include "state.hpp"

#include <string>

// The run's metrics now.
std::string metrics_now(const State &state);
// What stays of them at the end: the run's result.
std::string metrics_result(const State &state, const Summary &summary, int status);
// Replaces the metrics file whole with the text; a failure is said once.
void write_metrics_file(State &state, const std::string &text);

#endif
