// SPDX-License-Identifier: MIT
#include "feasible.hpp"

#include "format.hpp"

#include <cmath>
#include <cstdio>

namespace {

// Why a CPU gives less than asked, where the calibration shows it.
std::string shortfall_cause(const CycleCost &cost, const CpuLimit &quota)
{
	// Sharing comes before the quota, so where both hold only sharing is named. The text starts
	// with its own colon because it is appended to a sentence.
	if (shared_cpu(cost))
		return ": " + sharing_text(cost, "this CPU");
	if (quota.share >= 0)
		return format(": this cgroup's CPU quota allows %.0f%% of a CPU", 100 * quota.share);
	return "";
}

} // namespace

std::string why_no_sleep(std::uint32_t interval_ms)
{
	if (interval_ms > 0)
		return "";
	return "at an interval of 0 ms loadpulse never sleeps: it keeps a CPU 100% busy whatever its work factor,"
	       " so no share below 100% can be had; ask for an interval of 1 ms or more";
}

std::string why_over_quota(const CpuLimit &quota, double percent, std::size_t workers)
{
	// percent is for each worker and quota.share is a fraction of one CPU: 3 workers at 50% need
	// 150%, more than a share of 1.2 allows. The small slack lets a need equal to the quota pass
	// despite rounding, and a negative share means no quota.
	double needed = percent * static_cast<double>(workers);
	if (quota.share < 0 || needed <= 100 * quota.share + 1e-9)
		return "";
	if (workers > 1)
		return format("%zu workers at %g%% busy need %g%% of a CPU, but this cgroup's CPU quota allows %.0f%%"
		    " of a CPU", workers, percent, needed, 100 * quota.share);
	return format("%g%% busy cannot be had: this cgroup's CPU quota allows %.0f%% of a CPU", percent,
	    100 * quota.share);
}

std::string why_total_over_quota(const CpuLimit &quota, double millicores)
{
	// The same test in millicores: a share of 1.5 allows 1500m.
	if (quota.share < 0 || millicores <= 1000 * quota.share + 1e-6)
		return "";
	return format("%.0fm in all cannot be had: this cgroup's CPU quota allows %.0fm", millicores,
	    1000 * quota.share);
}

Feasible factor_within(const CycleCost &cost, std::uint32_t interval_ms, double percent, const CpuLimit &quota)
{
	Feasible f;
	// A share of 0 is granted with factor 0 before the costs are looked at; otherwise the cost of
	// an idle cycle could refuse it.
	if (percent == 0)
		return f;
	double wanted = factor_for(cost, percent / 100);
	f.factor = nearest_factor(wanted);
	// The unrounded factor is tested, since f.factor is already the nearest that can be had and
	// would not show the excess. It stays set beside the refusal.
	if (wanted > max_work_factor) {
		f.why_not = format("%g%% busy at %u ms needs more work than one cycle can hold (a work factor above %u);"
		    " at most %.1f%% fits at that interval%s", percent, interval_ms, max_work_factor,
		    100 * busy_share(cost, max_work_factor), shortfall_cause(cost, quota).c_str());
		return f;
	}
	// A cycle too short to be that idle, or a CPU too busy to give that much.
	double got = busy_share(cost, f.factor);
	// With max_miss at 0.015, 50% asked accepts a predicted 48.5% to 51.5%. Above that even the
	// nearest factor is too busy; below it the CPU gives too little.
	if (got > percent / 100 + max_miss)
		f.why_not = format("%g%% busy cannot be had at %u ms: with no work at all a cycle is %.1f%% busy;"
		    " ask for more, or a longer interval", percent, interval_ms, 100 * busy_share(cost, 0));
	else if (got < percent / 100 - max_miss)
		f.why_not = format("%g%% busy cannot be had at %u ms: this CPU gives at most %.1f%% now%s", percent,
		    interval_ms, 100 * got, shortfall_cause(cost, quota).c_str());
	return f;
}

bool shared_cpu(const CycleCost &cost)
{
	// A stretch of 1.2 is work that took 20% longer than its CPU time; sharing_text words the same
	// excess.
	return stretch_of(cost) > 1.2;
}

std::string sharing_text(const CycleCost &cost, const std::string &where)
{
	return format("another process runs on %s (the work took %.0f%% longer than its CPU time)", where.c_str(),
	    100 * (stretch_of(cost) - 1));
}

// Returns the first refusal in the order of the steps, each step's value before its to. A NaN
// among them is passed over: factor_within still runs on it, but its answer is dropped.
std::string why_any_step(const CycleCost &cost, const std::vector<Step> &steps, std::uint32_t interval_ms,
    const CpuLimit &quota)
{
	// A ramp's line lies between its ends.
	for (const Step &step : steps)
		for (double share : {step.value, step.to})
			if (Feasible f = factor_within(cost, interval_ms, share, quota); !std::isnan(share) && !f.why_not.empty())
				return f.why_not;
	return "";
}

Start start_costs(const CycleCost &cost, const std::string &cpu, const std::vector<Step> &steps,
    std::uint32_t interval_ms, const CpuLimit &quota)
{
	Start start{cost, "", why_any_step(cost, steps, interval_ms, quota)};
	CycleCost alone = on_own_cpu(cost);
	// The measured costs are kept in two cases: when they already give every step, and when a CPU
	// of its own would not help either. In the second, why_not still holds the reason found with
	// the measured costs.
	if (start.why_not.empty() || !why_any_step(alone, steps, interval_ms, quota).empty())
		return start;
	return {alone, sharing_text(cost, cpu) + ": the run starts from the factor for a CPU of its own", ""};
}

std::string throttling_warning(const CpuLimit &quota, const CycleCost &cost, std::uint32_t factor)
{
	// One cycle's work in CPU seconds: 0.05 ms a unit at factor 1000 is 50 ms, too long for a
	// quota that allows 20 ms in each period.
	double burst_s = cost.unit_cpu_s * factor;
	if (quota.share < 0 || burst_s <= quota.run_s)
		return "";
	return format("each cycle's %.1f ms of work is longer than the %.1f ms this cgroup may run in each %.1f ms"
	    " quota period: throttling will cut it", burst_s * 1e3, quota.run_s * 1e3, quota.period_s * 1e3);
}
