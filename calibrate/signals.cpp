// SPDX-License-Identifier: MIT
#include "signals.hpp"

#include "clock.hpp"

#include <algorithm>
#include <cmath>

// The mask as it was goes to the caller, for the workers to start with. A blocked signal stays
// pending until next_signal takes it, so one that comes between two waits is not lost.
sigset_t block_stop_signals(sigset_t &mask, int also)
{
	sigprocmask(SIG_SETMASK, nullptr, &mask);
	sigset_t blocked;
	sigemptyset(&blocked);
	if (also > 0)
		sigaddset(&blocked, also);
	for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
		struct sigaction action {};
		sigaction(signo, nullptr, &action);
		// A signal ignored from the start, as under nohup, stays ignored.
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
	// While blocked, the raised signal would only stay pending.
	sigprocmask(SIG_UNBLOCK, &one, nullptr);
	raise(signo);
}

int next_signal(const sigset_t &set, double until)
{
	// A moment already past gives 0, which only takes a signal already pending. With 2.25 s left,
	// the timeout is 2 s and 250000000 ns.
	double left = std::max(0.0, until - monotonic_s());
	timespec timeout{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
	// The -1 of a timeout or an interrupted wait becomes 0, for no signal.
	return std::max(0, sigtimedwait(&set, nullptr, &timeout));
}
