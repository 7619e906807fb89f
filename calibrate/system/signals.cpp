// SPDX-License-Identifier: MIT
#include "signals.hpp"

#include "clock.hpp"

#include <algorithm>

sigset_t block_stop_signals(sigset_t &mask, int also)
{
	// With no new set given this only reads the mask, and it must come before the block below
	// changes it.
	sigprocmask(SIG_SETMASK, nullptr, &mask);
	sigset_t blocked;
	sigemptyset(&blocked);
	if (also > 0)
		sigaddset(&blocked, also);
	for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
		struct sigaction action {};
		sigaction(signo, nullptr, &action);
		if (action.sa_handler != SIG_IGN)
			sigaddset(&blocked, signo);
	}
	sigprocmask(SIG_BLOCK, &blocked, nullptr);
	return blocked;
}

void end_by_signal(int signo)
{
	sigset_t one;
	sigemptyset(&one);
	sigaddset(&one, signo);
	// Unblocked first, or the raised signal would merely stay pending.
	sigprocmask(SIG_UNBLOCK, &one, nullptr);
	raise(signo);
}

int next_signal(const sigset_t &set, double until)
{
	timespec timeout = timespec_of(std::max(0.0, until - monotonic_s()));
	// A timeout or an interruption gives -1, returned as 0.
	return std::max(0, sigtimedwait(&set, nullptr, &timeout));
}
