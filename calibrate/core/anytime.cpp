// SPDX-License-Identifier: MIT
#include "anytime.hpp"

#include <algorithm>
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

double spread_multiplier(double n, int batches, double alpha)
{
	double tail = 0.5 * std::erfc(anytime_multiplier(n, alpha) / std::sqrt(2.0));
	return t_above(tail, batches - 1);
}

Interval anytime_interval(const Series &s, double alpha)
{
	Interval in = interval_of(s, 0.05);
	if (in.batches < 2)
		return in;
	in.half = spread_multiplier(static_cast<double>(in.n), in.batches, alpha) * in.error;
	in.low = in.mean - in.half;
	in.high = in.mean + in.half;
	return in;
}

double windows_to_prove(double error, long n, double margin, double alpha)
{
	if (!(margin > 0))
		return INFINITY;
	// The windows' long-run spread is the standard error's times the
	// square root of the windows, and the bound narrows with the
	// multiplier and with the degrees of freedom of the batches that
	// interval_of makes as they come: for ever, if ever more slowly.
	double spread = error * std::sqrt(static_cast<double>(n));
	auto proves = [&](double k) {
		int batches = std::max(2, batches_of(k));
		return spread_multiplier(k, batches, alpha) * spread / std::sqrt(k) < margin;
	};
	double low = static_cast<double>(n), high = std::max(low, 1.0);
	while (!proves(high)) {
		if (high > 1e9)
			return INFINITY;
		low = high;
		high *= 2;
	}
	while (high - low > 1) {
		double middle = std::floor((low + high) / 2);
		(proves(middle) ? high : low) = middle;
	}
	return high;
}
