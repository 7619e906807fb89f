// SPDX-License-Identifier: MIT
#include "stats.hpp"

#include <algorithm>
#include <utility>

namespace {

// Even, so that the units merge in whole pairs when add reaches this many.
constexpr std::size_t most_units = 1024;

// The continued fraction of the regularized incomplete beta function, by
// Lentz's method.
double beta_fraction(double a, double b, double x)
{
	// Stands in for a denominator that comes too near zero to divide by.
	constexpr double tiny = 1e-300;
	double c = 1;
	double d = 1 - (a + b) * x / (a + 1);
	d = 1 / (std::fabs(d) < tiny ? tiny : d);
	double h = d;
	for (int m = 1; m <= 300; ++m) {
		double m2 = 2.0 * m;
		// The fraction's terms alternate between two forms, and each pass takes one of each.
		for (double step : {m * (b - m) * x / ((a + m2 - 1) * (a + m2)),
		         -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1))}) {
			d = 1 + step * d;
			d = 1 / (std::fabs(d) < tiny ? tiny : d);
			c = 1 + step / c;
			c = std::fabs(c) < tiny ? tiny : c;
			h *= d * c;
		}
		if (std::fabs(d * c - 1) < 1e-12)
			break;
	}
	return h;
}

// I_x(a, b).
double incomplete_beta(double a, double b, double x)
{
	if (x <= 0)
		return 0;
	if (x >= 1)
		return 1;
	// Logarithms of gamma are summed before the exponential, since gamma itself overflows for
	// large arguments.
	double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) +
	    b * std::log(1 - x));
	// The fraction converges quickly below this point. Above it, I_x(a, b) = 1 - I_(1-x)(b, a)
	// brings x back under it, and front is the same for both.
	if (x < (a + 1) / (a + b + 2))
		return front * beta_fraction(a, b, x) / a;
	return 1 - front * beta_fraction(b, a, 1 - x) / b;
}

// P(T > t) for t >= 0.
double t_tail(double t, double df)
{
	// At t = 0 the last argument is 1 and the tail is 0.5, half of the symmetric distribution.
	return 0.5 * incomplete_beta(df / 2, 0.5, df / (df + t * t));
}

} // namespace

double t_above(double p, double df)
{
	double low = 0;
	double high = 1;
	// The tail shrinks as t grows, so doubling high brackets the answer and the halving below
	// narrows it.
	while (t_tail(high, df) > p)
		high *= 2;
	for (int i = 0; i < 100 && high - low > 1e-9 * high; ++i) {
		double middle = (low + high) / 2;
		(t_tail(middle, df) > p ? low : high) = middle;
	}
	// The upper end is returned, where the tail is not above p, so what error is left makes
	// intervals wider.
	return high;
}

void add(Series &s, double x)
{
	s.n++;
	s.sum += x;
	s.squares += x * x;
	s.partial += x;
	if (++s.in_partial < s.unit)
		return;
	s.sums.push_back(s.partial);
	s.partial = 0;
	s.in_partial = 0;
	if (s.sums.size() < most_units)
		return;
	// Merging in place is sound because each write at i never passes the reads at 2i and 2i + 1.
	// It happens only when partial has just been emptied, so no unit mixes the old length with the
	// new.
	for (std::size_t i = 0; i < s.sums.size() / 2; ++i)
		s.sums[i] = s.sums[2 * i] + s.sums[2 * i + 1];
	s.sums.resize(s.sums.size() / 2);
	s.unit *= 2;
}

double spread_of(const Series &s)
{
	if (s.n < 2)
		return NAN;
	double n = static_cast<double>(s.n);
	// Rounding can take the difference slightly below zero for nearly equal values, and its root
	// would be NaN.
	return std::sqrt(std::max(0.0, (s.squares - s.sum * s.sum / n) / (n - 1)));
}

double median_of(std::vector<double> values)
{
	if (values.empty())
		return 0;
	auto half = values.begin() + static_cast<long>(values.size() / 2);
	std::nth_element(values.begin(), half, values.end());
	return *half;
}

double noise_spread(const std::vector<double> &values)
{
	if (values.size() < 5)
		return NAN;
	std::vector<double> steps(values.size() - 1);
	for (std::size_t i = 1; i < values.size(); ++i)
		steps[i - 1] = std::fabs(values[i] - values[i - 1]);
	// For normal noise the median of |a - b| is 0.954 of the spread.
	return median_of(std::move(steps)) / 0.954;
}

double middle_spread(std::vector<double> values)
{
	if (values.size() < 5)
		return NAN;
	double median = median_of(values);
	for (double &v : values)
		v = std::fabs(v - median);
	// For normal noise the median of |x - median| is 0.674 of the spread.
	return median_of(std::move(values)) / 0.674;
}

void add_known(Known &k, double x)
{
	if (std::isnan(x))
		return;
	k.sum += x;
	k.n++;
}

void take_known(Known &into, const Known &from)
{
	into.sum += from.sum;
	into.n += from.n;
}

double mean_of(const Known &k)
{
	return k.n > 0 ? k.sum / static_cast<double>(k.n) : NAN;
}

int batches_of(double n)
{
	// Rounded down: 11 windows give sqrt(22) = 4.69, so 4 batches.
	return static_cast<int>(std::sqrt(2 * n));
}

Interval interval_of(const Series &s, double p)
{
	Interval in;
	in.n = s.n;
	if (s.n == 0)
		return in;
	// The mean takes in all windows, those in partial too, while the batches below use whole units
	// only.
	in.mean = s.sum / static_cast<double>(s.n);
	// About the square root of 2n batches, of whole units, the latest ones:
	// the earliest units left over are the windows nearest a change.
	std::size_t units = s.sums.size();
	std::size_t batches = std::min(units, static_cast<std::size_t>(batches_of(static_cast<double>(s.n))));
	// Fewer than four windows are too few to say how they spread.
	if (batches < 2 || s.n < 4)
		return in;
	std::size_t each = units / batches;
	std::vector<double> means;
	double sum = 0;
	for (std::size_t b = 0; b < batches; ++b) {
		double total = 0;
		// Batches are counted back from the newest unit. With 11 units in 4 batches of 2, the
		// first batch starts at unit 3 and units 0 to 2 are left out.
		for (std::size_t i = units - (batches - b) * each; i < units - (batches - b - 1) * each; ++i)
			total += s.sums[i];
		means.push_back(total / static_cast<double>(each * static_cast<std::size_t>(s.unit)));
		sum += means.back();
	}
	double centre = sum / static_cast<double>(batches);
	double squares = 0;
	for (double m : means)
		squares += (m - centre) * (m - centre);
	double m = static_cast<double>(batches);
	// The variance of the batch means, over m - 1, divided by m again for the variance of their
	// mean.
	double error = std::sqrt(squares / (m - 1) / m);
	in.batches = static_cast<int>(batches);
	in.error = error;
	// The spread was estimated from m batches, which leaves m - 1 degrees of freedom; few batches
	// therefore widen the interval.
	in.half = t_above(p, m - 1) * error;
	in.low = in.mean - in.half;
	in.high = in.mean + in.half;
	return in;
}
