// SPDX-License-Identifier: MIT
// The calibrator's ways to run, one a file: each returns the exit status.
#ifndef LOADPULSE_CALIBRATE_MODES_HPP
#define LOADPULSE_CALIBRATE_MODES_HPP

#include "args.hpp"
#include "limits.hpp"

// table.cpp: a table of factors for shares and intervals.
int print_table();
// command.cpp: the loadpulse command for a share, printed or run in place.
int print_command(const Options &options, const CpuQuota &quota);
int exec_command(const Options &options, const CpuQuota &quota);
// check.cpp: a loadpulse run for a while and measured from outside.
int check(const Options &options);
// run.cpp: --run, loads run on many CPUs and held there.
int keep_load(const Options &options, const CpuQuota &quota);
// from.cpp: --svg --from, the picture of runs recorded.
int draw_from(const Options &options);

#endif
