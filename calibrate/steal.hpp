// SPDX-License-Identifier: MIT
// What the host takes: a virtual machine's CPUs lose time to the host's
// other guests (steal, in /proc/stat), which a fixed amount of work cannot
// tell from a neighbour of its own, and which comes and goes from second to
// second.
#ifndef LOADPULSE_CALIBRATE_STEAL_HPP
#define LOADPULSE_CALIBRATE_STEAL_HPP

#include "state.hpp"

#include <string>

// Notes in a worker's sample what else there is to know at that moment:
// the others' time with --total, and the steal of its CPUs.
void note_host(const State &state, const Worker &w, Sample &s);
// The share of the span's wall time that the host took from the worker's
// CPUs, in percent of one CPU, and that it waited to run; NaN where unknown.
double steal_over(const Worker &w, const Sample &from, const Sample &to);
double waited_over(const Sample &from, const Sample &to);
// "the host took 21% of these CPUs' time (steal)", where it took enough to
// make a worker's windows wander; else empty.
std::string steal_note(double steal);

#endif
