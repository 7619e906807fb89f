// SPDX-License-Identifier: MIT
#include "anytime.hpp"

#include <cmath>

namespace {

// The mixture's spread, as a share of the windows' variance at the tuned
// windows: about the narrowest it can be made there.
constexpr double mixture = 0.12;

} // namespace

double anytime_multiplier(double n, double alpha)
{
	double rho = mixture * tuned_windows;
	return std::sqrt((n + rho) / n * std::log((n + rho) / (rho * alpha * alpha)));
}

Interval anytime_interval(const Series &s, double alpha)
{
	Interval in = interval_of(s, 0.05);
	if (in.batches < 2)
		return in;
	double tail = 0.5 * std::erfc(anytime_multiplier(static_cast<double>(in.n), alpha) / std::sqrt(2.0));
	in.half = t_above(tail, in.batches - 1) * in.error;
	in.low = in.mean - in.half;
	in.high = in.mean + in.half;
	return in;
}
