// SPDX-License-Identifier: MIT
#include "total.hpp"

#include "format.hpp"

#include <algorithm>
#include <cmath>

double others_share(double cpu_s, double wall_s, bool of_quota, std::size_t workers)
{
	if (wall_s <= 0)
		return 0;
	double share = 100 * cpu_s / wall_s;
	if (of_quota)
		share /= static_cast<double>(workers);
	// Ticks of /proc/stat may make it a little below nothing.
	return std::max(0.0, share);
}

double settled_others(Others &o, double others, double wall_s, double tolerance, double noise)
{
	// A span catches the others' cycles part way through, and the others'
	// cycles stretch and shrink with the worker's own, which they wait for:
	// chasing what they stray by chance would only make the worker stray
	// too.  Further off, they have changed.
	double chance = std::max(2 * tolerance, 3 * noise);
	if (o.wall_s > 0 && std::fabs(others - 100 * o.cpu_s / o.wall_s) > chance) {
		o.cpu_s = 0;
		o.wall_s = 0;
	}
	o.cpu_s += others / 100 * wall_s;
	o.wall_s += wall_s;
	return 100 * o.cpu_s / o.wall_s;
}

Left left_by_others(Others &o, int worker, const std::string &where, double target, double others)
{
	Left left;
	if (double own = target - others; own > 0) {
		left.own = own;
		o.said_over = false;
		return left;
	}
	if (!o.said_over)
		left.said = format("worker %d: the others %s use %.1f%%, more than the %g%% asked in all: it idles at its"
		    " least work\n", worker, where.c_str(), others, target);
	o.said_over = true;
	return left;
}
