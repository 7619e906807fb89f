// SPDX-License-Identifier: MIT
// A loadpulse started as a child of this process, read from /proc and ended.
#ifndef LOADPULSE_CALIBRATE_CHILD_HPP
#define LOADPULSE_CALIBRATE_CHILD_HPP

#include "figures.hpp"

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

// Starts program (by path, or looked up on PATH) with the two arguments,
// pinned to cpu unless it is negative, with mask as its signal mask and
// its standard output on out_fd.  The kernel ends it if we die, however
// we die.  Returns its pid, or -1 with errno set.
pid_t start_child(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor, int cpu, const sigset_t &mask, int out_fd);
// Kills and reaps it; returns the CPU seconds it used.
double end_child(pid_t pid);
// The CPU seconds, user and system, of a reaped child.
double cpu_seconds(const rusage &usage);

// A child's /proc files, kept open so that a look is one read a file.
struct Proc {
	pid_t pid = -1;
	int schedstat = -1;
	int status = -1;
};
Proc open_proc(pid_t pid);
void close_proc(Proc &proc);

bool sample_of(const Proc &proc, Sample &s);
// The wall and CPU times alone, which are cheaper to read.
bool times_of(const Proc &proc, Sample &s);
bool switches_of(const Proc &proc, long &switches);
// Its state ('R', 'S', ...) once it has become loadpulse, else '\0'.
char state_in_loadpulse(pid_t pid);
// The CPU it last ran on, or -1.
int cpu_of(pid_t pid);

#endif
