// SPDX-License-Identifier: MIT
// The verdict: whether the run's load was held, from its counted windows,
// and the summary that reports it.
#ifndef LOADPULSE_CALIBRATE_VERDICT_HPP
#define LOADPULSE_CALIBRATE_VERDICT_HPP

#include "report.hpp"
#include "state.hpp"

// A worker's spread: the sample standard deviation of busy - asked over its
// counted windows; NaN before two.
double spread_of(const Tally &t);
// A counted window's busy - asked goes into its worker's spread.
void add_gap(Tally &t, const Measured &m);
// Whether a counted window misses its share: off by more than the
// tolerance, or with --total, the others alone over the ask.
bool misses(const Measured &m, const Plan &plan);
// A worker's counted window judged: the run's worst, the misses in a row,
// and the verdict, which two misses in a row fail.
void judge_window(State &state, Worker &w, const Measured &m);
// The run's summary, over seconds since the load started.
Summary summary_of(const State &state, double seconds);

#endif
