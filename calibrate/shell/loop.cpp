// SPDX-License-Identifier: MIT
#include "loop.hpp"

#include "carry.hpp"
#include "clock.hpp"
#include "cursor.hpp"
#include "edge.hpp"
#include "follow.hpp"
#include "format.hpp"
#include "wait.hpp"
#include "window.hpp"
#include "workers.hpp"

#include <algorithm>
#include <err.h>

namespace {

// What the run does next, once nothing is pending.
enum class Next { start, started, window, halfway, halfway_seen, close, window_seen };

struct Loop {
	Cursor cursor;
	Window window;
	Next next = Next::start;
	Starting starting;
	Seeking seeking;
	std::vector<bool> which; // the workers looked at halfway
};

// A worker's share as millicores in all, where the load was asked in all.
std::string in_all_of(const State &state)
{
	if (!state.style.millicores)
		return "";
	return format(" (%.0fm in all)", millicores(state.workers.front().rules.own, state.workers.size()));
}

// The workers take a new share: each its factor from its costs.  With
// --total the others' part of the last target stays theirs.  Returns
// those whose factor changed.
std::vector<std::size_t> retarget(State &state, double share, bool new_step = false)
{
	std::vector<std::size_t> restart;
	for (Worker &w : state.workers) {
		Decision c = worker_asked(w.rules, share, new_step, w.index, w.cpu, state.plan, state.limit);
		say(c.said);
		if (c.restart)
			restart.push_back(static_cast<std::size_t>(w.index));
	}
	return restart;
}

// A new step: its share, and a verdict that starts again; by_limit where
// a change of the CPU limit made it.
std::vector<std::size_t> change_step(State &state, double share, double at_s, bool by_limit = false)
{
	say(span_begun(state.judge, by_limit));
	std::vector<std::size_t> restart = retarget(state, share, true);
	warnx("at %.1f s: %g%% busy%s, work factor %u%s", at_s, share, in_all_of(state).c_str(),
	    state.workers.front().rules.law.factor, state.workers.size() > 1 ? " (worker 0)" : "");
	return restart;
}

// The limit and the CPUs read again before a look's figures are judged: a
// window that either changed in is not counted, nor corrected from, since
// what its workers did in it was on CPUs that are no longer theirs as
// they were.
LimitRead limit_before(State &state, Loop &l, double at_s)
{
	LimitRead read = read_limit(state, l.cursor, at_s);
	if (read.change.changed || read.cpus_changed) {
		l.window.countable = false;
		l.window.correcting = false;
	}
	return read;
}

// The changes done once the look is, the CPUs' first, so that a load laid
// again for the limit is laid on the CPUs there are: a load of the limit
// takes its new ask, and --workers all its new count, as a new step.
// Returns the workers to start: the look's, those whose factor the new
// ask changed, and those moved or added, of those still there.
std::vector<std::size_t> limit_after(State &state, Loop &l, LimitRead read, double at_s,
    std::vector<std::size_t> restart)
{
	reread_cpus(state, read);
	if (!read.change.changed && !read.cpus_changed)
		return restart;
	std::vector<std::size_t> added;
	double shares[] = {NAN, NAN};
	if (read.cpus_changed)
		shares[0] = follow_cpus(state, read, l.cursor, at_s, added);
	if (read.change.changed)
		shares[1] = follow_limit(state, read, l.cursor, at_s, added);
	for (double share : shares)
		if (!std::isnan(share)) {
			std::vector<std::size_t> changed = change_step(state, share, at_s, true);
			restart.insert(restart.end(), changed.begin(), changed.end());
		}
	restart.insert(restart.end(), added.begin(), added.end());
	std::sort(restart.begin(), restart.end());
	restart.erase(std::unique(restart.begin(), restart.end()), restart.end());
	restart.erase(std::lower_bound(restart.begin(), restart.end(), state.workers.size()), restart.end());
	return restart;
}

void start(State &state, Loop &l, const std::vector<std::size_t> &which)
{
	if (!which.empty())
		l.starting = start_workers(state, which);
}

void seek(State &state, Loop &l, double edge_s, const std::vector<bool> &which = {})
{
	l.seeking = seek_ends(state, state.start + edge_s, which);
}

// The run's next move, with nothing pending; false once the run is over.
bool proceed(State &state, Loop &l)
{
	switch (l.next) {
	case Next::start: {
		std::vector<std::size_t> all;
		for (Worker &w : state.workers)
			all.push_back(static_cast<std::size_t>(w.index));
		start(state, l, all);
		l.next = Next::started;
		return true;
	}
	case Next::started:
		state.start = monotonic_s();
		state.end_s = state.start + l.cursor.end_s;
		warnx("%zu worker%s: %s %u %u%s", state.workers.size(), state.workers.size() > 1 ? "s" : "",
		    state.launch.program.c_str(), state.plan.interval_ms, state.workers.front().rules.law.factor,
		    state.workers.size() > 1 ? " (worker 0)" : "");
		l.next = Next::window;
		return true;
	case Next::window:
		if (!std::isnan(state.decided_s) || !next_window(l.cursor, state.steps, state.plan.every_s, l.window))
			return false;
		if (l.window.new_span)
			start(state, l, change_step(state, l.window.share, l.window.edge_s - l.window.seconds));
		else if (l.window.ramping)
			start(state, l, retarget(state, l.window.share));
		l.next = Next::halfway;
		return true;
	case Next::halfway:
		for (Worker &w : state.workers)
			w.marks.looked = false;
		l.which = halfway_which(state, l.window);
		l.next = l.which.empty() ? Next::close : Next::halfway_seen;
		if (!l.which.empty())
			seek(state, l, l.window.edge_s - l.window.seconds / 2, l.which);
		return true;
	case Next::halfway_seen: {
		double at_s = l.window.edge_s - l.window.seconds / 2;
		LimitRead read = limit_before(state, l, at_s);
		start(state, l, limit_after(state, l, read, at_s, halfway_seen(state, l.window, l.seeking, l.which)));
		l.next = Next::close;
		return true;
	}
	case Next::close:
		seek(state, l, l.window.edge_s);
		l.next = Next::window_seen;
		return true;
	case Next::window_seen: {
		LimitRead read = limit_before(state, l, l.window.edge_s);
		start(state, l, limit_after(state, l, read, l.window.edge_s, window_seen(state, l.window, l.seeking)));
		l.next = Next::window;
		return true;
	}
	}
	return false;
}

double next_due(const Loop &l)
{
	return std::min(next_poll(l.starting), next_look(l.seeking));
}

// When the run must be over, whatever its workers are doing: a second
// after its end, and a cycle, which its last window's ends are sought in.
double end_due(const State &state, const Loop &l)
{
	if (l.next == Next::start || l.next == Next::started || std::isinf(l.cursor.end_s))
		return INFINITY;
	double cycle = 0;
	for (const Worker &w : state.workers)
		cycle = std::max(cycle, w.rules.law.period.period_s);
	return state.start + l.cursor.end_s + 1 + cycle;
}

// One turn of the run: its next move, or a wait and then what came due;
// false once it is over.
bool advanced(State &state, Loop &l)
{
	double due = next_due(l);
	if (std::isinf(due))
		return proceed(state, l);
	double end = end_due(state, l);
	wait_once(state, std::min(due, end));
	if (!going_on(state))
		return false;
	double now = monotonic_s();
	if (now >= end && l.starting.left > 0)
		return false;
	if (now >= end)
		end_seeking_now(state, l.seeking);
	else if (l.starting.left > 0)
		poll_started(state, l.starting, now);
	else
		look_due(state, l.seeking, now);
	return true;
}

// Whether the ended run's result is still to be served: a scrape may come
// for it, none has read it yet, and no stop signal came.
bool serving(const State &state, double until)
{
	return state.out.server.listen_fd >= 0 && state.out.result_reads == 0 && state.stop.signal == 0 &&
	    monotonic_s() < until;
}

} // namespace

void play_windows(State &state, const std::function<std::string(double seconds)> &end)
{
	Loop l;
	l.cursor = cursor_of(state.steps, state.plan.for_s);
	double served_until = INFINITY; // once the run has ended
	for (;;) {
		if (!std::isinf(served_until)) {
			if (!serving(state, served_until))
				return;
			wait_once(state, served_until);
			continue;
		}
		if (going_on(state) && advanced(state, l))
			continue;
		state.out.result = end(going_on(state) ? l.cursor.reached_s : monotonic_s() - state.start);
		served_until = monotonic_s() + result_served_s;
	}
}
