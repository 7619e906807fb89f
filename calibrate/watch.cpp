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
#include <err.h>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void note_signal(int signo)
{
	stop_signal = signo;
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved[std::size(stop_signals)];

// A signal that was ignored when we started stays ignored, as a shell
// expects of a background job.
void catch_stop_signals()
{
	struct sigaction action {};
	action.sa_handler = note_signal;
	sigemptyset(&action.sa_mask);
	for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
		sigaction(stop_signals[i], nullptr, &saved[i]);
		if (saved[i].sa_handler != SIG_IGN)
			sigaction(stop_signals[i], &action, nullptr);
	}
}

void restore_stop_signals()
{
	for (std::size_t i = 0; i < std::size(stop_signals); ++i)
		sigaction(stop_signals[i], &saved[i], nullptr);
}

void pause_ms(long ms)
{
	timespec ts{0, ms * 1000000L};
	nanosleep(&ts, nullptr);
}

} // namespace

Watched watch_load(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor, double seconds)
{
	Watched w;
	catch_stop_signals();
	// Its report line goes with our notes, so that our output is the
	// measurement alone.
	sigset_t mask;
	sigprocmask(SIG_SETMASK, nullptr, &mask);
	pid_t pid = start_child(program, interval_ms, work_factor, -1, mask, STDERR_FILENO);
	if (pid < 0) {
		w.error = std::string("cannot start ") + program + ": " + std::strerror(errno);
		restore_stop_signals();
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
	for (double deadline = monotonic_s() + seconds; monotonic_s() < deadline && stop_signal == 0;) {
		pause_ms(1);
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
	restore_stop_signals();
	// Ended as the signal would have ended us, now that the child is gone.
	if (stop_signal != 0)
		raise(stop_signal);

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
