// SPDX-License-Identifier: MIT
// A list of CPUs as words.
#ifndef LOADPULSE_CALIBRATE_CPUS_HPP
#define LOADPULSE_CALIBRATE_CPUS_HPP

#include <string>
#include <vector>

// "0-3,8", as taskset and the kernel write a list of CPUs.
std::string cpu_list(const std::vector<int> &cpus);

#endif
