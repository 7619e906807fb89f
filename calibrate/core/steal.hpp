// SPDX-License-Identifier: MIT
// What the host takes: a virtual machine's CPUs lose time to the host's
// other guests (steal, in /proc/stat), which a fixed amount of work cannot
// tell from a neighbour of its own, and which comes and goes from second to
// second.
#ifndef LOADPULSE_CALIBRATE_STEAL_HPP
#define LOADPULSE_CALIBRATE_STEAL_HPP

#include "figures.hpp"

#include <cstddef>
#include <string>

// The share of the span's wall time that the host took from a worker's
// cpus CPUs, in percent of one CPU, and that it waited to run; NaN where
// unknown.
double steal_over(const Sample &from, const Sample &to, std::size_t cpus);
double waited_over(const Sample &from, const Sample &to);
// The percent of a span in which some task of the worker's cgroup, or of
// the machine, was runnable but not running, from their pressure files; NaN
// where either end could not read them.
double pressure_over(double from_s, double to_s, const Sample &from, const Sample &to);
// How many times its busy share a span would have had, had the host taken
// its usual share of it (steal and usual in percent): the same work in less
// or more wall time.  1 where either is unknown.
double usual_steal_ratio(double steal, double usual);
// A share's distance from its ask, busy - asked, less what the host's
// steal explains of it: where it took more of the span than usual (steal
// and usual in percent), a shortfall, where less, an excess.  Toward 0, never
// past it nor further off.  The work its CPU gives back it does as before,
// in less wall time.
double unexplained_by_steal(double busy, double asked, double steal, double usual);
// "the host took 21% of these CPUs' time (steal)", where it took enough to
// make a worker's windows wander; else empty.
std::string steal_note(double steal);

#endif
