// SPDX-License-Identifier: MIT
#include "host.hpp"

namespace {

// The seconds the others have used: on the worker's CPU, or in the cgroup
// less the workers' own, read at about the same moment.
double others_s(const State &state, const Worker &w, const Sample &s)
{
	if (!state.plan.of_quota)
		return cpu_busy_s(w.cpu) - s.cpu;
	double workers_s = 0;
	for (const Worker &other : state.workers) {
		Sample now;
		workers_s += other.ended_cpu_s;
		if (&other == &w)
			workers_s += s.cpu;
		else if (other.proc.pid >= 0 && times_of(other.proc, now))
			workers_s += now.cpu;
	}
	return cgroup_usage_s(state.limit) - workers_s;
}

} // namespace

void add_host(const State &state, const Worker &w, Sample &s)
{
	if (state.plan.with_others)
		s.others = others_s(state, w, s);
	s.steal = steal_s(w.steal_cpus);
	s.pressure = pressure_s(state.pressure_file);
	s.node_pressure = pressure_s(node_pressure_file);
}
