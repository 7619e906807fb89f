// SPDX-License-Identifier: MIT
#include "wait.hpp"

#include "clock.hpp"
#include "format.hpp"
#include "metrics.hpp"
#include "signals.hpp"

#include <cstring>
#include <sys/wait.h>

namespace {

// Notes a worker that ended by itself, as the reason the run ends.
void note_ended_workers(State &state)
{
	for (Worker &w : state.workers) {
		int status = 0;
		rusage usage{};
		// Signals of one kind merge while pending, so one SIGCHLD may stand for several workers,
		// and each is looked at. Once one has given the reason, no other is reaped here: it keeps
		// its pid, so that end_worker collects it and its CPU time.
		if (!state.ended.empty() || w.pid <= 0 || wait4(w.pid, &status, WNOHANG, &usage) != w.pid)
			continue;
		w.ended_cpu_s += cpu_seconds(usage);
		// Already reaped: without this, end_worker would end a pid that is no longer ours.
		w.pid = -1;
		if (WIFSIGNALED(status))
			state.ended = worker_name(w) + " was ended by " + strsignal(WTERMSIG(status));
		else
			state.ended = worker_name(w) + format(" exited with status %d", WEXITSTATUS(status));
	}
}

} // namespace

bool going_on(const State &state)
{
	return state.stop_signal == 0 && state.ended.empty();
}

bool pause_until(State &state, double until)
{
	while (going_on(state)) {
		int signo = state.server.signal_fd >= 0
		    ? serve_until(state.server, until, [&state] { return metrics_now(state); })
		    : next_signal(state.waited, until);
		if (signo == SIGCHLD)
			note_ended_workers(state);
		else if (signo > 0)
			state.stop_signal = signo;
		else if (monotonic_s() >= until)
			break;
	}
	// Still true where the loop was left at the deadline.
	return going_on(state);
}
