// SPDX-License-Identifier: MIT
// A bound on a span's mean that holds at every window at once, so that a
// verdict read at each window says "held" no more often than the level
// promises.
#ifndef LOADPULSE_CALIBRATE_ANYTIME_HPP
#define LOADPULSE_CALIBRATE_ANYTIME_HPP

#include "stats.hpp"

// Where the bound is narrowest, in windows: two minutes of 5-s windows.
constexpr double tuned_windows = 24;
// The level of the bound that proves a worker's mean: one whose spread is
// estimated as the windows come, not known, crosses more often than its
// level, and at 5% said "held" of a load at the tolerance's edge in up to
// 6.5% of runs.
constexpr double held_level = 0.025;
// A chance of one in a thousand of a false "not held", over the whole run.
constexpr double false_out = 0.001;

// How many of a mean's standard errors the bound is wide after n windows,
// for windows that are normal and independent, at a level alpha shared
// over every n: the normal mixture of Howard, Ramdas, McAuliffe and Sekhon
// (2021), tuned to be narrowest at tuned_windows, about 3.03 there at 0.05.
double anytime_multiplier(double n, double alpha);
// The bound on a series' mean at that level: the multiplier's normal tail
// read on Student's t of its batch means' degrees of freedom, so that a
// spread estimated from few batches widens it, and dependent windows count
// as the batches do.  No interval where the series has too few batches.
Interval anytime_interval(const Series &s, double alpha);
// The same as standard errors of a mean of n windows in so many batches.
double spread_multiplier(double n, int batches, double alpha);
// The windows in all after which such a bound about a mean, of the
// standard error and windows it now has, lies margin from it: infinity
// where margin is 0 or less.  The spread is taken as known by then.
double windows_to_prove(double error, long n, double margin, double alpha);

#endif
