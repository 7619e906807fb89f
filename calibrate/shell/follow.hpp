// SPDX-License-Identifier: MIT
// The cgroup's CPU limit and the CPUs the run may use read again as the
// run goes: a change said and reported, and the load laid again, at the
// new ask of a load of the limit, on the CPUs there are now, with workers
// moved, added or ended.
#ifndef LOADPULSE_CALIBRATE_FOLLOW_HPP
#define LOADPULSE_CALIBRATE_FOLLOW_HPP

#include "cursor.hpp"
#include "limit.hpp"
#include "limits.hpp"
#include "state.hpp"

#include <cstddef>
#include <vector>

// The limit and the CPUs as read now, and what a change of the limit, if
// any, calls for.
struct LimitRead {
	CpuQuota quota;
	LimitChange change;
	std::vector<int> cpus;
	bool cpus_changed = false;
};

// The limit and the CPUs this process may use read again, at_s into the
// run, and judged against those the run holds to.  Where the limit's files
// cannot be read, the run keeps the limit it has, and says so once.
LimitRead read_limit(State &state, const Cursor &cursor, double at_s);

// What the run does about a change: said and reported, the run's limit
// made the new one, and a load of the limit laid again, its workers added
// or ended.  Returns the share each worker now asks, NaN where the load
// keeps its ask; added gets the new workers, to start.
double follow_limit(State &state, const LimitRead &read, const Cursor &cursor, double at_s,
    std::vector<std::size_t> &added);

// The CPUs read again just before a look's answers are acted on: a change
// that came while they were worked out is followed now, rather than found
// by a worker started on a CPU that is no longer the run's.
void reread_cpus(const State &state, LimitRead &read);

// What the run does about a change of its CPUs, which the kernel has
// already made every task's, the workers' too: said, each worker pinned
// again, moved where its CPU went, and with --workers all as many workers
// as there are CPUs.  Returns the share each worker now asks where their
// count changed, else NaN; start gets the workers to start, moved or
// added.
double follow_cpus(State &state, const LimitRead &read, const Cursor &cursor, double at_s,
    std::vector<std::size_t> &start);

#endif
