// SPDX-License-Identifier: MIT
#include "follow.hpp"

#include "carry.hpp"
#include "workers.hpp"

#include <err.h>

namespace {

// The run's workers made count, the new ones from a CPU's calibrated
// costs, on the next CPUs it may use, those past it ended.  A worker
// ended takes its account with it out of the judge's reach: its windows
// stay in the verdict as they were judged.
void resize_workers(State &state, std::size_t count, std::vector<std::size_t> &added)
{
	while (state.workers.size() > count) {
		end_worker(state.workers.back());
		state.workers.pop_back();
	}
	const Relay &r = state.relay;
	while (state.workers.size() < count) {
		std::size_t i = state.workers.size();
		Worker w = new_worker(static_cast<int>(i), r.unpinned ? -1 : r.cpus[i], r.cost, r.cpus);
		if (state.judge.accounts.size() <= i) {
			state.judge.accounts.emplace_back();
			state.judge.accounts.back().spans.emplace_back();
		}
		added.push_back(i);
		state.workers.push_back(w);
	}
}

} // namespace

LimitRead read_limit(State &state, const Cursor &cursor, double at_s)
{
	LimitRead read;
	bool reads = quota_files_read(state.quota);
	if (!reads && !state.said_unread_limit)
		warnx("at %.1f s: cannot read the CPU limit in %s: the run keeps %.0fm", at_s, state.quota.dir.c_str(),
		    limit_m_of(state.quota.share));
	state.said_unread_limit = !reads;
	read.quota = reads ? cpu_quota() : state.quota;
	const Relay &r = state.relay;
	double percent = r.of_limit ? span_value_at(r.load.steps, cursor.first, cursor.end, at_s - cursor.from_s) : NAN;
	read.change = limit_change(limit_m_of(state.quota.share), limit_m_of(read.quota.share), r.asked_m, percent, at_s);
	return read;
}

double follow_limit(State &state, const LimitRead &read, const Cursor &cursor, double at_s,
    std::vector<std::size_t> &added)
{
	say(read.change.said);
	double from_m = limit_m_of(state.quota.share);
	state.quota = read.quota;
	Relay &r = state.relay;
	double share = NAN;
	if (!std::isnan(read.change.of_m)) {
		std::vector<Step> totals = totals_of(r.load, read.change.of_m);
		double most_m = largest_value(totals);
		Checked<std::size_t> n = workers_for(most_m, r.asked, r.cpus, state.plan.interval_ms, r.cost);
		std::size_t count = n.value;
		if (!n.why_not.empty()) {
			warnx("%s: the run keeps its %zu worker%s", n.why_not.c_str(), state.workers.size(),
			    state.workers.size() == 1 ? "" : "s");
			count = state.workers.size();
		}
		r.asked_m = most_m;
		state.steps = shares_of(totals, count);
		resize_workers(state, count, added);
		share = span_value_at(state.steps, cursor.first, cursor.end, at_s - cursor.from_s);
	}
	double now = std::isnan(share) ? state.workers.front().target : share;
	report_limit(at_s, from_m, limit_m_of(read.quota.share), millicores(now, state.workers.size()), state.style);
	return share;
}
