// SPDX-License-Identifier: MIT
#include "steal.hpp"

#include "format.hpp"

#include <algorithm>
#include <cmath>

double steal_over(const Sample &from, const Sample &to, std::size_t cpus)
{
	double wall = to.wall - from.wall;
	if (wall <= 0 || from.steal < 0 || to.steal < 0 || cpus == 0)
		return NAN;
	// Ticks of /proc/stat: a little below nothing, or above all, now and then.
	double share = 100 * (to.steal - from.steal) / wall / static_cast<double>(cpus);
	return std::clamp(share, 0.0, 100.0);
}

double waited_over(const Sample &from, const Sample &to)
{
	double wall = to.wall - from.wall;
	return wall > 0 ? std::clamp(100 * (to.waited - from.waited) / wall, 0.0, 100.0) : NAN;
}

double pressure_over(double from_s, double to_s, const Sample &from, const Sample &to)
{
	double wall = to.wall - from.wall;
	if (wall <= 0 || from_s < 0 || to_s < 0)
		return NAN;
	return std::clamp(100 * (to_s - from_s) / wall, 0.0, 100.0);
}

double usual_steal_ratio(double steal, double usual)
{
	if (std::isnan(steal) || std::isnan(usual))
		return 1;
	return (1 - std::min(usual / 100, 0.9)) / (1 - std::min(steal / 100, 0.9));
}

double unexplained_by_steal(double busy, double asked, double steal, double usual)
{
	double x = busy - asked;
	double host = busy * usual_steal_ratio(steal, usual) - asked;
	if (std::fabs(host) >= std::fabs(x))
		return x;
	return x * host > 0 ? host : 0;
}

std::string steal_note(double steal)
{
	// A few percent come and go on any VM without moving a window by much.
	if (!(steal >= 3))
		return "";
	return format("the host took %.0f%% of these CPUs' time (steal)", steal);
}
