// SPDX-License-Identifier: MIT
// The verdict: whether the run's load was held, judged on the mean of each
// worker's counted windows a span of steps, which a longer, correct run
// only makes surer; and the summary that reports it.
#ifndef LOADPULSE_CALIBRATE_VERDICT_HPP
#define LOADPULSE_CALIBRATE_VERDICT_HPP

#include "report.hpp"
#include "state.hpp"

#include <string>

// A new span of steps: each worker's windows from here are judged apart.
void begin_span(State &state);
// A worker's counted window judged: the run's worst, the windows within
// the tolerance, the span's mean, and a stray that lasts.
void judge_window(State &state, Worker &w, const Measured &m);
// A worker's spread: the standard deviation of busy - asked over its
// counted windows; NaN before two.
double spread_of(const Tally &t);
// The verdict on the run so far, and its summary, over seconds of load.
Summary summary_of(const State &state, double seconds);
// A span's mean and interval as it ends, for the worker furthest from
// proving the tolerance; empty where it counted no window.
std::string span_note(const State &state);
// The line that says why: where the verdict cannot tell yet, or a worker
// strayed; else empty.
std::string verdict_note(const Summary &s, const State &state);
// The exit status of a verdict: 0 held, 3 not held, 4 cannot tell yet.
int status_of(Verdict v);

#endif
