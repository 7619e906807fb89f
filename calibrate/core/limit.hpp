// SPDX-License-Identifier: MIT
// A CPU limit that changes under a running load: what the load then asks,
// and the words that say it.
#ifndef LOADPULSE_CALIBRATE_LIMIT_HPP
#define LOADPULSE_CALIBRATE_LIMIT_HPP

#include <cmath>
#include <string>

// A cgroup's CPU limit in millicores, from its share of one CPU (negative
// where none is set): NaN where none is.
inline double limit_m_of(double share)
{
	return share < 0 ? NAN : 1000 * share;
}

// What a change of limit calls for: for a load of the limit, the
// millicores it is now a share of, NaN where it keeps its ask; the line
// to say, ending in a newline; whether the limit changed at all.
struct LimitChange {
	bool changed = false;
	double of_m = NAN;
	std::string said;
};

// From the limit that held to the one read now, in millicores or NaN, at_s
// into the run.  asked_m is the load's largest ask in all; of_limit_percent
// the share of the limit it asks now, or NaN where it is not a load of the
// limit.
LimitChange limit_change(double from_m, double to_m, double asked_m, double of_limit_percent, double at_s);

#endif
