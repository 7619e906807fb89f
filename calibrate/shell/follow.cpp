// SPDX-License-Identifier: MIT
#include "follow.hpp"

#include "carry.hpp"
#include "placement.hpp"
#include "workers.hpp"

#include <algorithm>
#include <err.h>

namespace {

// The run's workers made count, laid on the run's CPUs: those whose CPU
// stays kept, the rest moved, added on CPUs no worker has, or ended past
// count.  A worker ended takes its account with it out of the judge's
// reach: its windows stay in the verdict as they were judged.  Returns the
// workers to start again on their new CPUs; added gets the new ones.
std::vector<std::size_t> resize_workers(State &state, const std::vector<int> &from, std::size_t count, double at_s,
    std::vector<std::size_t> &added)
{
	const Relay &r = state.relay;
	std::vector<int> had;
	for (const Worker &w : state.workers)
		had.push_back(w.cpu);
	Placement p;
	if (r.unpinned)
		p.cpus.assign(count, -1);
	else
		p = placed_on(had, from, r.cpus, count, at_s);
	say(p.said);
	while (state.workers.size() > count) {
		end_worker(state.workers.back());
		state.workers.pop_back();
	}
	for (std::size_t i : p.moved) {
		Worker &w = state.workers[i];
		w.cpu = p.cpus[i];
		w.steal_cpus = {w.cpu};
	}
	while (state.workers.size() < count) {
		std::size_t i = state.workers.size();
		Worker w = new_worker(static_cast<int>(i), p.cpus[i], r.cost, r.cpus);
		if (state.judge.accounts.size() <= i) {
			state.judge.accounts.emplace_back();
			state.judge.accounts.back().spans.emplace_back();
		}
		added.push_back(i);
		state.workers.push_back(w);
	}
	return p.moved;
}

} // namespace

LimitRead read_limit(State &state, const Cursor &cursor, double at_s)
{
	LimitRead read;
	bool reads = quota_files_read(state.limit);
	if (!reads && !state.out.said_unread_limit)
		warnx("at %.1f s: cannot read the CPU limit in %s: the run keeps %.0fm", at_s, state.limit.dir.c_str(),
		    limit_m_of(state.limit.share));
	state.out.said_unread_limit = !reads;
	read.quota = reads ? cpu_quota() : state.limit;
	const Relay &r = state.relay;
	double percent = r.of_quota ? span_value_at(r.load.steps, cursor.first, cursor.end, at_s - cursor.from_s) : NAN;
	read.change = limit_change(limit_m_of(state.limit.share), limit_m_of(read.quota.share), r.asked_m, percent, at_s);
	reread_cpus(state, read);
	return read;
}

void reread_cpus(const State &state, LimitRead &read)
{
	read.cpus = allowed_cpus();
	read.cpus_changed = !read.cpus.empty() && read.cpus != state.relay.cpus;
}

double follow_limit(State &state, const LimitRead &read, const Cursor &cursor, double at_s,
    std::vector<std::size_t> &added)
{
	say(read.change.said);
	double from_m = limit_m_of(state.limit.share);
	state.limit = read.quota;
	Relay &r = state.relay;
	double share = NAN;
	if (!std::isnan(read.change.of_m)) {
		Carried c = carried_by(r.load, read.change.of_m, r.asked, r.cpus, state.plan.interval_ms, r.cost);
		std::size_t count = c.workers.value;
		if (!c.workers.why_not.empty()) {
			warnx("%s: the run keeps its %zu worker%s", c.workers.why_not.c_str(), state.workers.size(),
			    state.workers.size() == 1 ? "" : "s");
			count = state.workers.size();
			c.shares = shares_of(c.totals, count);
		}
		r.asked_m = c.most_m;
		state.steps = c.shares;
		std::vector<std::size_t> moved = resize_workers(state, r.cpus, count, at_s, added);
		added.insert(added.end(), moved.begin(), moved.end());
		share = span_value_at(state.steps, cursor.first, cursor.end, at_s - cursor.from_s);
	}
	double now = std::isnan(share) ? state.workers.front().rules.target : share;
	report_limit(at_s, from_m, limit_m_of(read.quota.share), millicores(now, state.workers.size()), state.style);
	return share;
}

double follow_cpus(State &state, const LimitRead &read, const Cursor &cursor, double at_s,
    std::vector<std::size_t> &start)
{
	Relay &r = state.relay;
	std::vector<int> from = r.cpus;
	r.cpus = read.cpus;
	std::size_t before = state.workers.size();
	std::size_t count = r.one_a_cpu ? r.cpus.size() : before;
	if (r.one_a_cpu)
		r.asked = count;
	if (r.unpinned) {
		say(cpus_went(from, r.cpus, at_s));
		// Its steal is the CPUs', read from its start again.
		state.workers.front().steal_cpus = r.cpus;
		start.push_back(0);
		return NAN;
	}
	if (state.style.millicores && count > r.cpus.size())
		warnx("at %.1f s: the %zu CPU%s left cannot carry the %.0fm asked a worker a CPU: workers share", at_s,
		    r.cpus.size(), r.cpus.size() == 1 ? "" : "s", r.asked_m);
	std::vector<std::size_t> added;
	std::vector<std::size_t> moved = resize_workers(state, from, count, at_s, added);
	// A kernel that forgets a task's own mask when its cpuset changes
	// leaves every worker where the cpuset lets it go.
	for (const Worker &w : state.workers)
		if (w.pid > 0 && std::find(moved.begin(), moved.end(), static_cast<std::size_t>(w.index)) == moved.end())
			pin_to_cpu(w.cpu, w.pid);
	start = moved;
	start.insert(start.end(), added.begin(), added.end());
	if (count == before)
		return NAN;
	if (state.style.millicores)
		state.steps = shares_of(totals_from(state.steps, before), count);
	return span_value_at(state.steps, cursor.first, cursor.end, at_s - cursor.from_s);
}
