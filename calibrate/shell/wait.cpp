// SPDX-License-Identifier: MIT
#include "wait.hpp"

#include "format.hpp"
#include "metrics.hpp"
#include "signals.hpp"

#include <cstring>
#include <sys/wait.h>

namespace {

// Notes a worker that ended by itself, as the reason the run ends.
void reap_ended(State &state)
{
	for (Worker &w : state.workers) {
		int status = 0;
		rusage usage{};
		// The first worker found to have ended is the reason that stays. From then on the others
		// are left uncollected with their pids, for end_worker to reap. WNOHANG returns 0 for a
		// worker still running, which is not its pid.
		if (!state.stop.worker.empty() || w.pid <= 0 || wait4(w.pid, &status, WNOHANG, &usage) != w.pid)
			continue;
		w.ended_cpu_s += cpu_seconds(usage);
		// The pid is collected and may be given to another process, so end_worker must not act on
		// it.
		w.pid = -1;
		if (WIFSIGNALED(status))
			state.stop.worker = worker_name(w) + " was ended by " + strsignal(WTERMSIG(status));
		else
			state.stop.worker = worker_name(w) + format(" exited with status %d", WEXITSTATUS(status));
	}
}

} // namespace

bool going_on(const State &state)
{
	return state.stop.signal == 0 && state.stop.worker.empty();
}

void wait_once(State &state, double until)
{
	auto body = [&state] {
		if (state.out.result.empty())
			return metrics_now(state);
		state.out.result_reads++;
		return metrics_now(state) + state.out.result;
	};
	// Turns true with the first scrape answered with the result, as body counts only those.
	auto read = [&state] { return state.out.result_reads > 0; };
	int signo = state.out.server.signal_fd >= 0 ? serve_until(state.out.server, until, body, read)
						     : next_signal(state.wakes, until);
	// A 0 is the wait running out, and changes nothing.
	if (signo == SIGCHLD)
		reap_ended(state);
	else if (signo > 0)
		state.stop.signal = signo;
}
