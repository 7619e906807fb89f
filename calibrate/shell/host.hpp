// SPDX-License-Identifier: MIT
// What else there is to know at the moment of a worker's sample: the steal
// of its CPUs, and with --total the others' time on its CPU or in the
// cgroup, read from the kernel beside it.
#ifndef LOADPULSE_CALIBRATE_HOST_HPP
#define LOADPULSE_CALIBRATE_HOST_HPP

#include "state.hpp"

void add_host(const State &state, const Worker &w, Sample &s);

#endif
