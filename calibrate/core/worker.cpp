// SPDX-License-Identifier: MIT
#include "worker.hpp"

#include <algorithm>

namespace {

// The law's answer to a part, with --total first taking the worker's own
// share from what the others leave.
Decision corrected(const Account &account, WorkerRules &w, const Span &part, bool at_end, const Correcting &how,
    const Plan &plan, const CpuLimit &limit)
{
	double noise = noise_of(account, plan);
	Decision d;
	if (plan.with_others) {
		double others = settled_others(w.others, part.measured.others, part.seconds, plan.tolerance, noise);
		std::string where = plan.of_quota ? "in this cgroup" : "on CPU " + std::to_string(part.measured.cpu);
		Left left = left_by_others(w.others, part.measured.worker, where, w.target, others);
		d.said = left.said;
		w.own = left.own;
		if (left.own <= 0) {
			d.restart = w.law.factor != 0;
			w.law.factor = 0;
			return d;
		}
	}
	Part p{part.measured, w.own, part.seconds, how.window_s, at_end, part.waited_s, how.throttled, noise,
	    wander_of(account, plan), part.steal, part.pressure};
	Correction c = correction_for(w.law, p, plan, limit);
	d.restart = c.restart;
	d.by_steal = c.by_steal;
	d.said += c.said;
	return d;
}

} // namespace

std::string span_begun(Judge &judge, bool by_limit)
{
	std::string note = span_note(judge);
	begin_span(judge, by_limit);
	return note.empty() ? "" : note + "\n";
}

Decision worker_asked(WorkerRules &w, double share, bool new_step, int index, int cpu, const Plan &plan,
    const CpuLimit &limit)
{
	if (new_step)
		begin_step(w.law);
	w.own = std::max(0.0, share - (w.target - w.own));
	w.target = share;
	Correction c = aim_at(w.law, plan, limit, index, cpu, w.own);
	return {c.restart, c.by_steal, c.said};
}

bool looks_halfway(const WorkerRules &w, const Correcting &how)
{
	double period = w.law.period.period_s;
	return how.on && period > 0 && 3 * period <= how.window_s / 2;
}

Decision worker_halfway(Judge &judge, std::size_t index, WorkerRules &w, const Span &part, const Correcting &how,
    const Plan &plan, const CpuLimit &limit)
{
	Account &account = judge.accounts[index];
	Decision d = corrected(account, w, part, false, how, plan, limit);
	if (d.restart)
		book(account, part.measured, w.target, part.seconds);
	return d;
}

Decision worker_window(Judge &judge, std::size_t index, WorkerRules &w, Measured &window, double wall_s,
    double cpu_s, const Span &part, const Correcting &how, const Plan &plan, const CpuLimit &limit)
{
	Decision d;
	// A window that cannot be measured over whole cycles leaves the
	// verdict as it was.
	if (window.counted)
		d.said = judge_window(judge, window, plan);
	Account &account = judge.accounts[index];
	window.spread = spread_of(account);
	book(account, window, w.target, wall_s);
	// Its mean since it started takes this window in before it is
	// corrected, from the part the look left where the look stands.
	learn_window(w.law, window.cycles, wall_s, cpu_s, window.steal, window.waited);
	if (!how.on)
		return d;
	Decision c = corrected(account, w, part, true, how, plan, limit);
	c.said = d.said + c.said;
	return c;
}
