// SPDX-License-Identifier: MIT
// The cgroup's CPU limit read again as the run goes: a change said and
// reported, and a load of the limit laid again at its new ask, with
// workers added or ended where their count must change.
#ifndef LOADPULSE_CALIBRATE_FOLLOW_HPP
#define LOADPULSE_CALIBRATE_FOLLOW_HPP

#include "cursor.hpp"
#include "limit.hpp"
#include "limits.hpp"
#include "state.hpp"

#include <cstddef>
#include <vector>

// The limit as read now, and what its change, if any, calls for.
struct LimitRead {
	CpuQuota quota;
	LimitChange change;
};

// The limit read again, at_s into the run, and judged against the one the
// run holds to.  Where its files cannot be read, the run keeps the limit
// it has, and says so once.
LimitRead read_limit(State &state, const Cursor &cursor, double at_s);

// What the run does about a change: said and reported, the run's limit
// made the new one, and a load of the limit laid again, its workers added
// or ended.  Returns the share each worker now asks, NaN where the load
// keeps its ask; added gets the new workers, to start.
double follow_limit(State &state, const LimitRead &read, const Cursor &cursor, double at_s,
    std::vector<std::size_t> &added);

#endif
