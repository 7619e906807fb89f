// SPDX-License-Identifier: MIT
// --total: the share asked is what a worker's CPU does in all, or with
// --of quota what the cgroup does, and the worker makes up what the other
// processes there leave.
#ifndef LOADPULSE_CALIBRATE_TOTAL_HPP
#define LOADPULSE_CALIBRATE_TOTAL_HPP

#include "state.hpp"

// Notes in a worker's sample what the others have used: on its CPU, or in
// the cgroup with --of quota.
void note_others(const State &state, const Worker &w, Sample &s);
// The others' share over a span, of one CPU, or with --of quota of each
// worker's part of the cgroup.
double others_over(const State &state, const Sample &from, const Sample &to);
// The others' share to go by: their mean over the spans since they last
// changed, this one's included.
double settled_others(const State &state, Worker &w, double others, double wall_s);
// The worker's own share becomes what the others left of its target over
// the span; where they left none it idles at a factor of 0, said once.
// Returns whether its factor is to be held as hold() holds it.
bool leave_to_others(const State &state, Worker &w, Measured &span, double others);

#endif
