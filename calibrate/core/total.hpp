// SPDX-License-Identifier: MIT
// --total: the share asked is what a worker's CPU does in all, or with
// --of quota what the cgroup does, and the worker makes up what the other
// processes there leave.  It owns what each worker has seen of the others,
// and says what it would say in its answer.
#ifndef LOADPULSE_CALIBRATE_TOTAL_HPP
#define LOADPULSE_CALIBRATE_TOTAL_HPP

#include <cstddef>
#include <string>

struct Others {
	double cpu_s = 0;       // their CPU and wall seconds since they last changed
	double wall_s = 0;
	bool said_over = false; // whether they were said to use more than the worker's target
};

// The others' share over a span of wall_s seconds in which they used
// cpu_s seconds: of one CPU, or with --of quota of each of the workers'
// part of the cgroup.
double others_share(double cpu_s, double wall_s, bool of_quota, std::size_t workers);
// The others' share to go by: their mean over the spans since they last
// changed, this one's included.  Within twice the tolerance of it, or
// three times the noise of the windows, they stray by chance.
double settled_others(Others &o, double others, double wall_s, double tolerance, double noise);
// What the others leave of a worker's target: its own share, or where they
// leave none, 0, with that said once.  where is "on CPU 3" or "in this
// cgroup".
struct Left {
	double own = 0;
	std::string said; // a line ending in a newline, or empty
};
Left left_by_others(Others &o, int worker, const std::string &where, double target, double others);

#endif
