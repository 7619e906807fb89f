// SPDX-License-Identifier: MIT
// How a run's load is laid on the CPUs before it starts: how many workers,
// on which CPUs, each one's steps, the share they are calibrated at and
// how many calibrate at once; or why the load cannot be laid.
#ifndef LOADPULSE_CALIBRATE_LAYOUT_HPP
#define LOADPULSE_CALIBRATE_LAYOUT_HPP

#include "args.hpp"
#include "checked.hpp"
#include "limits.hpp"
#include "model.hpp"
#include "schedule.hpp"

#include <vector>

struct Layout {
	std::vector<int> cpus;    // a worker's at its index; -1: where the scheduler puts it
	std::vector<Step> steps;  // each worker's share of its CPU
	double calibrated_at = 0; // the share, percent, the calibration measures
	double most = 0;          // the largest share of any step
	int together = 1;         // workers calibrated at once
};

// The layout of the options' load on the CPUs this process may use, under
// its quota; quick is what a unit of work costs, for a load in all.
Checked<Layout> layout_of(const Options &o, const CpuLimit &quota, std::vector<int> cpus, const CycleCost &quick);

#endif
