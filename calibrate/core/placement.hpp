// SPDX-License-Identifier: MIT
// The workers laid again on the CPUs the run may use, once those change:
// each kept where its CPU stays, moved to a free one where it went, or to
// share one where none is free; and as many as the load now needs.
#ifndef LOADPULSE_CALIBRATE_PLACEMENT_HPP
#define LOADPULSE_CALIBRATE_PLACEMENT_HPP

#include <cstddef>
#include <string>
#include <vector>

struct Placement {
	std::vector<int> cpus; // each worker's CPU now, as many as there are workers now
	std::vector<std::size_t> moved; // those whose CPU it is not the one they had
	std::string said;      // lines, each ending in a newline
};

// "at 12.0 s: the run's CPUs went from 0-3 to 0,2-3", and a newline.
std::string cpus_went(const std::vector<int> &from, const std::vector<int> &to, double at_s);

// From each pinned worker's CPU, and the run's CPUs before and now, at_s
// into the run, count workers.  Workers past it end; those past the ones
// there are start, on CPUs no worker has where there are any.
Placement placed_on(const std::vector<int> &workers, const std::vector<int> &from, const std::vector<int> &to,
    std::size_t count, double at_s);

#endif
