// SPDX-License-Identifier: MIT
// The statistics of a series of windows: its mean, with an interval from
// batch means, since a restart sets the offset of the windows after it and
// neighbouring windows are not independent; and Student's t.
#ifndef LOADPULSE_CALIBRATE_STATS_HPP
#define LOADPULSE_CALIBRATE_STATS_HPP

#include <algorithm>
#include <cmath>
#include <vector>

// t such that a Student's t with df degrees of freedom exceeds it with
// probability p, for 0 < p < 0.5.
double t_above(double p, double df);

// A series of windows' values, kept in bounded memory: past a thousand
// units, neighbouring ones merge and each holds twice as many windows.
struct Series {
	std::vector<double> sums; // each the sum of `unit` windows in a row, oldest first
	long unit = 1;
	double partial = 0; // the latest windows, not yet a whole unit
	long in_partial = 0;
	long n = 0;
	double sum = 0;
	double squares = 0;
};
void add(Series &s, double x);
// The windows' standard deviation; NaN before two.
double spread_of(const Series &s);

// The spread of a series' noise from the median of its successive
// differences: a change of level moves one difference, and a window off by
// itself two, so that neither swells it as they swell a standard
// deviation.  NaN before five values.
double noise_spread(const std::vector<double> &values);
// The middle value, the upper of the two for an even count; 0 of none.
double median_of(std::vector<double> values);
// The spread of values about their median, from the median distance to
// it: a level that wanders slowly widens it, where it leaves the
// differences small; a change swells it only once it holds half the
// values.  NaN before five values.
double middle_spread(std::vector<double> values);

// The mean of the figures that are known: a NaN, where a window could not
// read one, is left out of it rather than making it NaN.
struct Known {
	double sum = 0;
	long n = 0;
};
void add_known(Known &k, double x);
void take_known(Known &into, const Known &from);
// NaN where none was known.
double mean_of(const Known &k);

// One side of a cumulative sum, moved by a window's distance past a bound
// and held at 0 or above: what it held since it last stood at 0 takes the
// window in, through add_to, or starts again.  False where it stands at 0.
template <class Since, class Add>
bool cumulated(double &sum, Since &since, double past, Add add_to)
{
	sum = std::max(0.0, sum + past);
	if (sum == 0) {
		since = Since{};
		return false;
	}
	add_to(since);
	return true;
}

struct Interval {
	double mean = NAN;
	double low = NAN;  // NaN where fewer than two batches
	double high = NAN;
	double half = NAN; // high - mean
	double error = NAN; // the mean's standard error, from the batches
	long n = 0;        // windows
	int batches = 0;
};
// The mean, and the interval it lies in but with probability p on each
// side, from about the square root of 2n batch means of consecutive
// windows.
Interval interval_of(const Series &s, double p);
// How many batches interval_of makes of n windows, where each holds
// whole windows: about the square root of 2n.
int batches_of(double n);

#endif
