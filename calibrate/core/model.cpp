// SPDX-License-Identifier: MIT
#include "model.hpp"

#include <algorithm>
#include <cmath>

double asked_sleep_s(std::uint32_t interval_ms)
{
	// Sums the microsecond and whole-second parts that the interval is split into.
	return sleep_us_of(interval_ms) / 1e6 + sleep_s_of(interval_ms);
}

double period_s(const CycleCost &cost, double factor)
{
	return cost.asked_sleep_s + cost.late_s + cost.unit_wall_s * factor;
}

double busy_share(const CycleCost &cost, double factor)
{
	double period = period_s(cost, factor);
	return period > 0 ? (cost.sleep_cpu_s + cost.unit_cpu_s * factor) / period : 1.0;
}

// From share = (sleep_cpu + unit_cpu f) / (sleep + late + unit_wall f).
double factor_for(const CycleCost &cost, double share)
{
	// No work is asked, though busy_share at factor 0 may still be above 0 from sleep_cpu_s.
	if (share <= 0)
		return 0;
	// What one unit adds to the busy time beyond the share of its own wall time. With 1 ms of CPU
	// in 2 ms of wall, the share only nears 0.5, so asking 0.5 gives 0 here and no factor reaches
	// it.
	double per_unit = cost.unit_cpu_s - share * cost.unit_wall_s;
	if (per_unit <= 0)
		return INFINITY;
	// With 10 ms of sleep that costs no CPU and units of 1 ms in both times, a share of 0.5 gives
	// 0.005 / 0.0005 = 10 units. The result is negative where the sleep alone already exceeds the
	// share, hence the floor at 0.
	double f = (share * (cost.asked_sleep_s + cost.late_s) - cost.sleep_cpu_s) / per_unit;
	return std::max(0.0, f);
}

std::uint32_t nearest_factor(double wanted)
{
	// The cap comes before the cast, so that an infinite factor_for becomes max_work_factor.
	return static_cast<std::uint32_t>(std::min<double>(wanted, max_work_factor) + 0.5);
}

CycleCost at_interval(CycleCost cost, std::uint32_t interval_ms)
{
	cost.asked_sleep_s = asked_sleep_s(interval_ms);
	return cost;
}

CycleCost fitted_to(CycleCost cost, double factor, double busy, double period_s)
{
	if (factor <= 0 || period_s <= 0)
		return cost;
	// Solves busy_share and period_s for the unit's costs. The sleep's figures stay as they were,
	// so the work takes up the whole difference.
	double unit_cpu = (busy * period_s - cost.sleep_cpu_s) / factor;
	double unit_wall = (period_s - cost.asked_sleep_s - cost.late_s) / factor;
	// A busy time no larger than the sleep's own CPU says nothing of the work, and the old costs
	// stay.
	if (unit_cpu > 0) {
		cost.unit_cpu_s = unit_cpu;
		// Wall time is kept at or above CPU time, so stretch_of gives at least 1 for a fitted
		// cost.
		cost.unit_wall_s = std::max(unit_wall, unit_cpu);
	}
	return cost;
}

CycleCost on_own_cpu(CycleCost cost)
{
	cost.unit_wall_s = cost.unit_cpu_s;
	return cost;
}

double stretch_of(const CycleCost &cost)
{
	return cost.unit_cpu_s > 0 ? cost.unit_wall_s / cost.unit_cpu_s : 1;
}
