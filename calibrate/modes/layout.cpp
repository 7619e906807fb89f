// SPDX-License-Identifier: MIT
#include "layout.hpp"

#include "carry.hpp"
#include "feasible.hpp"
#include "format.hpp"

#include <algorithm>

namespace {

// A load in all: how many workers carry it, and each one's steps.
Checked<std::size_t> carried(const Options &o, const CpuLimit &quota, const std::vector<int> &cpus,
    std::size_t asked, const CycleCost &quick, std::vector<Step> &steps)
{
	double of_m = o.demand.of_m;
	if (o.demand.of == Of::quota && quota.share < 0)
		return refused<std::size_t>("--of quota: this process's cgroup sets no CPU quota");
	if (o.demand.of == Of::quota)
		of_m = 1000 * quota.share;
	Carried c = carried_by(o.demand.load, of_m, asked, cpus, o.interval_ms, quick);
	if (std::string why = why_total_over_quota(quota, c.most_m); !why.empty())
		return refused<std::size_t>(why);
	steps = c.shares;
	return c.workers;
}

} // namespace

Checked<Layout> layout_of(const Options &o, const CpuLimit &quota, std::vector<int> cpus, const CycleCost &quick)
{
	if (std::string why = why_no_sleep(o.interval_ms); !why.empty())
		return refused<Layout>(why);
	std::size_t asked = o.workers == all_cpus ? cpus.size() : static_cast<std::size_t>(o.workers);
	std::size_t workers = std::max<std::size_t>(1, asked);
	Layout l;
	l.steps = o.demand.load.steps;
	if (o.demand.in_all) {
		Checked<std::size_t> n = carried(o, quota, cpus, asked, quick, l.steps);
		if (!n.why_not.empty())
			return refused<Layout>(n.why_not);
		workers = n.value;
	}
	if (workers > cpus.size())
		return refused<Layout>(format("%zu workers asked for, but this process may run on %zu CPU%s: %s", workers,
		    cpus.size(), cpus.size() == 1 ? "" : "s", cpu_list(cpus).c_str()));
	// One worker goes where the scheduler puts it, so that two runs do not
	// pile onto the first CPU; many are spread one a CPU.
	cpus.resize(workers);
	if (workers == 1 && o.workers == one_unpinned)
		cpus = {-1};
	l.cpus = cpus;
	l.most = largest_value(l.steps);
	if (std::string why = why_over_quota(quota, l.most, workers); !why.empty())
		return refused<Layout>(why);
	double first = value_at(l.steps.front(), std::min(o.every_s, l.steps.front().seconds) / 2);
	l.calibrated_at = first > 0 ? first : l.most;
	// As many at a time as the quota holds, so that none is throttled
	// into a wrong figure.
	l.together = static_cast<int>(workers);
	if (quota.share >= 0)
		l.together = std::max(1, std::min(l.together, static_cast<int>(quota.share)));
	return {l, {}};
}
