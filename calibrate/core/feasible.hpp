// SPDX-License-Identifier: MIT
// What can be had: the work factor for a share from a cycle's costs, or why
// no factor gives it.  Each rule returns its answer and ends nothing.
#ifndef LOADPULSE_CALIBRATE_FEASIBLE_HPP
#define LOADPULSE_CALIBRATE_FEASIBLE_HPP

#include "figures.hpp"
#include "model.hpp"
#include "schedule.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How far the predicted share may miss the one asked for.
constexpr double max_miss = 0.015;

struct Feasible {
	std::uint32_t factor = 0; // the factor, or where none gives the share, the nearest that can be had
	std::string why_not;      // empty where the factor gives the share
};

// Why a share cannot be had at all at an interval, or empty.
std::string why_no_sleep(std::uint32_t interval_ms);
// Why workers at a share each are more than the quota gives, or empty.
std::string why_over_quota(const CpuLimit &quota, double percent, std::size_t workers);
// Why millicores in all are more than the quota gives, or empty.
std::string why_total_over_quota(const CpuLimit &quota, double millicores);
// The factor for a share, from what a cycle costs.
Feasible factor_within(const CycleCost &cost, std::uint32_t interval_ms, double percent, const CpuLimit &quota);
// Whether another process took enough of the CPU, as the costs were
// measured, to say so.
bool shared_cpu(const CycleCost &cost);
// "another process runs on WHERE (the work took 40% longer than its CPU
// time)": what the costs show of a process that shares the CPU.
std::string sharing_text(const CycleCost &cost, const std::string &where);
// Why some step of a schedule, a ramp's ends included, cannot be had from
// a cycle's costs, or empty.
std::string why_any_step(const CycleCost &cost, const std::vector<Step> &steps, std::uint32_t interval_ms,
    const CpuLimit &quota);
// The costs a worker's run starts from: as measured, or where only another
// process sharing its CPU keeps a step from being had, those of a CPU of
// its own, which holding makes up for, with a note that says so.  Or why
// no factor gives some step.
struct Start {
	CycleCost cost;
	std::string note;    // the warning, where the costs are a CPU of its own's
	std::string why_not; // empty where every step can be had
};
Start start_costs(const CycleCost &cost, const std::string &cpu, const std::vector<Step> &steps,
    std::uint32_t interval_ms, const CpuLimit &quota);
// A warning where each cycle's work is longer than the quota lets the
// cgroup run in one period, so that throttling cuts it; else empty.
std::string throttling_warning(const CpuLimit &quota, const CycleCost &cost, std::uint32_t factor);

#endif
