// SPDX-License-Identifier: MIT
#include "limit.hpp"

#include "format.hpp"

namespace {

// Less than a millicore apart: one limit, however a file rounds it.
bool same(double a, double b)
{
	return std::isnan(a) ? std::isnan(b) : !std::isnan(b) && std::fabs(a - b) < 0.5;
}

std::string went(double from_m, double to_m)
{
	if (std::isnan(from_m))
		return format("a CPU limit of %.0fm was set", to_m);
	if (std::isnan(to_m))
		return format("the CPU limit of %.0fm was removed", from_m);
	return format("the CPU limit went from %.0fm to %.0fm", from_m, to_m);
}

} // namespace

LimitChange limit_change(double from_m, double to_m, double asked_m, double of_limit_percent, double at_s)
{
	LimitChange c;
	if (same(from_m, to_m))
		return c;
	c.changed = true;
	std::string what = format("at %.1f s: %s", at_s, went(from_m, to_m).c_str());
	if (!std::isnan(of_limit_percent)) {
		// With no limit left there is nothing to be a share of: the load
		// keeps the millicores it last asked, rather than end.
		if (std::isnan(to_m)) {
			c.said = format("%s: the load keeps its last ask, %.0fm\n", what.c_str(), of_limit_percent / 100 * from_m);
			return c;
		}
		c.of_m = to_m;
		c.said = format("%s: the load, %g%% of it, asks %.0fm\n", what.c_str(), of_limit_percent,
		    of_limit_percent / 100 * to_m);
		return c;
	}
	if (!std::isnan(to_m) && to_m < asked_m)
		c.said = format("%s, less than the %.0fm asked: the load cannot be held\n", what.c_str(), asked_m);
	else if (!std::isnan(to_m) && !std::isnan(from_m) && from_m < asked_m)
		c.said = format("%s, which holds the %.0fm asked\n", what.c_str(), asked_m);
	else
		c.said = what + "\n";
	return c;
}
