// SPDX-License-Identifier: MIT
#include "until.hpp"

#include "anytime.hpp"
#include "format.hpp"

#include <algorithm>
#include <cmath>

bool ends_on_verdict(const Judge &judge, const Plan &plan, Verdict so_far, bool last_step)
{
	if (plan.until == Until::none)
		return false;
	if (so_far == Verdict::not_held)
		return true;
	if (last_step && so_far == Verdict::held)
		return true;
	// An ended step's windows will not grow: undecided, it leaves the run
	// never held, though another may yet be found not held.  One begun or
	// ended by a change of limit is not judged on its own.
	if (plan.until != Until::held)
		return false;
	for (const Account &a : judge.accounts)
		for (std::size_t k = 0; k + 1 < a.spans.size(); ++k) {
			const SpanWindows &span = a.spans[k];
			if (span.series.n == 0 || span.by_limit)
				continue;
			Interval in = anytime_interval(span.series, held_level);
			if (in.batches < 2 || in.low <= -plan.tolerance || in.high >= plan.tolerance)
				return true;
		}
	return false;
}

double windows_to_decide(const Summary &s, const Plan &plan)
{
	if (s.verdict != Verdict::cannot_tell || s.decided == 0 || !(s.error > 0))
		return NAN;
	// Held, at its level; or not held, at the strict level of a first step.
	double off = std::fabs(s.mean);
	double held = windows_to_prove(s.error, s.decided, plan.tolerance - off, held_level);
	double out = windows_to_prove(s.error, s.decided, off - plan.tolerance, false_out / (2.0 * s.workers));
	return std::min(held, out) - static_cast<double>(s.decided);
}

std::string proof_words(const Summary &s, const Plan &plan)
{
	double more = windows_to_decide(s, plan);
	if (std::isnan(more))
		return "four counted windows or more give a first estimate of how long it needs";
	if (std::isinf(more))
		return "at this mean no run decides it: it lies at the tolerance's edge";
	more = std::max(more, 1.0);
	return format("at this rate about %.0f more window%s (%.0f s) decide it", more, more > 1 ? "s" : "",
	    more * plan.every_s);
}
