// SPDX-License-Identifier: MIT
// A loadpulse started as a child of this process, read from /proc and ended.
#ifndef LOADPULSE_CALIBRATE_CHILD_HPP
#define LOADPULSE_CALIBRATE_CHILD_HPP

#include <csignal>
#include <string>
#include <sys/types.h>

struct Sample {
	double wall = 0;    // monotonic time of the reading
	double cpu = 0;     // seconds of CPU time, user and system
	double waited = 0;  // seconds spent runnable but waiting for a CPU
	long switches = -1; // voluntary context switches: one a sleep
};

// Starts program (by path, or looked up on PATH) with the two arguments,
// pinned to cpu unless it is negative, with mask as its signal mask and
// its standard output on out_fd.  The kernel ends it if we die, however
// we die.  Returns its pid, or -1 with errno set.
pid_t start_child(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor, int cpu, const sigset_t &mask, int out_fd);
// Kills and reaps it.
void end_child(pid_t pid);

bool sample_of(pid_t pid, Sample &s);
// Whether it has become loadpulse and fallen asleep, at its first sleep.
bool asleep_in_loadpulse(pid_t pid);
// The CPU it last ran on, or -1.
int cpu_of(pid_t pid);

#endif
