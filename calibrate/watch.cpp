// SPDX-License-Identifier: MIT
#include "watch.hpp"

#include "child.hpp"
#include "cycle.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

Watched watch_load(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor, double seconds)
{
	Watched w;
	sigset_t mask;
	sigset_t stop = block_stop_signals(mask);
	// Its report line goes with our notes, so that our output is the
	// measurement alone.
	pid_t pid = start_child(program, interval_ms, work_factor, -1, mask, STDERR_FILENO);
	if (pid < 0) {
		w.error = std::string("cannot start ") + program + ": " + std::strerror(errno);
		sigprocmask(SIG_SETMASK, &mask, nullptr);
		return w;
	}

	// A cycle begins where the program falls asleep: where its count of
	// voluntary switches has moved since the last look.
	Sample first;
	Sample last;
	Sample opening;
	Sample closing;
	long seen = -1;
	Proc proc;
	int stop_signal = 0;
	const timespec tick{0, 1000000};
	for (double deadline = monotonic_s() + seconds; monotonic_s() < deadline && stop_signal == 0;) {
		stop_signal = std::max(0, sigtimedwait(&stop, nullptr, &tick));
		if (waitpid(pid, nullptr, WNOHANG) == pid) {
			w.error = program + " ended by itself";
			pid = -1;
			break;
		}
		// Opened once it runs loadpulse: a file opened before the exec may
		// speak of what ran before it.
		if (proc.pid < 0 && state_in_loadpulse(pid) != '\0')
			proc = open_proc(pid);
		Sample s;
		if (proc.pid < 0 || !sample_of(proc, s))
			continue;
		if (opening.switches < 0)
			opening = s;
		closing = s;
		if (seen >= 0 && s.switches != seen) {
			if (first.switches < 0)
				first = s;
			else
				last = s;
		}
		seen = s.switches;
	}
	close_proc(proc);
	if (pid > 0)
		end_child(pid);
	// Ended as the signal would have ended us, now that the child is gone.
	if (stop_signal != 0)
		end_by_signal(stop_signal);
	sigprocmask(SIG_SETMASK, &mask, nullptr);

	if (!w.error.empty())
		return w;
	// A sleep of 0 ms does not sleep: there are no cycles to cut, and the
	// share is the whole window's.
	if (std::strtoul(interval_ms.c_str(), nullptr, 10) == 0 && closing.wall > opening.wall) {
		// One thread: what more the clocks' jitter shows is not there.
		w.busy = std::min(1.0, (closing.cpu - opening.cpu) / (closing.wall - opening.wall));
		w.seconds = closing.wall - opening.wall;
		return w;
	}
	w.cycles = last.switches - first.switches;
	if (last.switches < 0 || w.cycles < 1) {
		char why[96];
		std::snprintf(why, sizeof why, "no whole cycle in %g s; give it more seconds", seconds);
		w.error = why;
		return w;
	}
	double wall = last.wall - first.wall;
	w.busy = (last.cpu - first.cpu) / wall;
	w.period_s = wall / static_cast<double>(w.cycles);
	return w;
}
