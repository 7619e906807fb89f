// SPDX-License-Identifier: MIT
// The signals that stop a measurement: held back, waited for, and then
// allowed to end the process as they would have.
#ifndef LOADPULSE_CALIBRATE_SIGNALS_HPP
#define LOADPULSE_CALIBRATE_SIGNALS_HPP

#include <csignal>

// Blocks SIGINT, SIGTERM and SIGHUP, and the signal named by also where it
// is above 0, to be taken with next_signal; one that was ignored when we
// started stays ignored, as a shell expects of a background job.  Returns
// the set blocked; mask gets the one we started with, for children.
sigset_t block_stop_signals(sigset_t &mask, int also = 0);
// The next signal of the set to come by the monotonic time until, or 0.
int next_signal(const sigset_t &set, double until);
// Ends this process by a signal that block_stop_signals held back, as it
// would have ended it unblocked.
void end_by_signal(int signo);

#endif
