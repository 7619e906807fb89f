// SPDX-License-Identifier: MIT
// --check: a loadpulse run as a child for a while and measured from
// outside, over whole cycles, beside the share that the cost model predicts.
#include "child.hpp"
#include "clock.hpp"
#include "locate.hpp"
#include "measure.hpp"
#include "modes.hpp"
#include "signals.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <err.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double tick_s = 0.001;

struct Watched {
	double busy = 0;     // CPU time over wall time, 0 to 1
	double period_s = 0; // wall time of one cycle
	long cycles = 0;     // whole cycles measured, none where it never sleeps
	double seconds = 0;  // the window measured, where there were no cycles
	std::string error;   // why nothing was measured, or empty
};

// The samples that bound what was measured: the first and last falls
// asleep, and the first and last looks.
struct Seen {
	Sample first;
	Sample last;
	Sample opening;
	Sample closing;
};

// The share over the whole cycles between the first and the last fall
// asleep, or at an interval of 0, which does not sleep, over the whole
// window.
Watched watched_of(const Seen &seen, bool sleeps, double seconds)
{
	Watched w;
	if (!sleeps && seen.closing.wall > seen.opening.wall) {
		// One thread: what more the clocks' jitter shows is not there.
		w.busy = std::min(1.0, (seen.closing.cpu - seen.opening.cpu) / (seen.closing.wall - seen.opening.wall));
		w.seconds = seen.closing.wall - seen.opening.wall;
		return w;
	}
	w.cycles = seen.last.switches - seen.first.switches;
	if (seen.last.switches < 0 || w.cycles < 1) {
		char why[96];
		std::snprintf(why, sizeof why, "no whole cycle in %g s; give it more seconds", seconds);
		w.error = why;
		return w;
	}
	double wall = seen.last.wall - seen.first.wall;
	w.busy = (seen.last.cpu - seen.first.cpu) / wall;
	w.period_s = wall / static_cast<double>(w.cycles);
	return w;
}

// Runs program with the two arguments for seconds and measures it between
// moments at which it falls asleep, or over the whole window at an interval
// of 0, which never sleeps.  The child is ended on every path: at the end,
// on SIGINT, SIGTERM or SIGHUP (after which this process ends by the same
// signal), and by the kernel if this process dies.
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
	Seen seen;
	long switches = -1;
	Proc proc;
	int stop_signal = 0;
	for (double deadline = monotonic_s() + seconds; monotonic_s() < deadline && stop_signal == 0;) {
		stop_signal = next_signal(stop, monotonic_s() + tick_s);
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
		if (seen.opening.switches < 0)
			seen.opening = s;
		seen.closing = s;
		if (switches >= 0 && s.switches != switches) {
			if (seen.first.switches < 0)
				seen.first = s;
			else
				seen.last = s;
		}
		switches = s.switches;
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
	// A sleep of 0 ms does not sleep: there are no cycles to cut.
	return watched_of(seen, std::strtoul(interval_ms.c_str(), nullptr, 10) != 0, seconds);
}

} // namespace

int check(const Options &o)
{
	CycleCost cost = quick_cost(o.interval_ms);
	cost = measure_cycles(o.interval_ms, o.factor, cost, 0.3);
	double predicted = busy_share(cost, o.factor);

	Watched w = watch_load(loadpulse_path(), std::to_string(o.interval_ms), std::to_string(o.factor), o.check_s);
	if (!w.error.empty()) {
		warnx("%s", w.error.c_str());
		return 1;
	}
	if (w.cycles == 0)
		std::printf("busy %.1f%% over %.1f s, with no sleep to cut cycles at (predicted %.1f%%)\n",
		    100 * w.busy, w.seconds, 100 * predicted);
	else
		std::printf("busy %.1f%% period %.1f ms over %ld cycles (predicted %.1f%%)\n",
		    100 * w.busy, w.period_s * 1e3, w.cycles, 100 * predicted);
	return 0;
}
