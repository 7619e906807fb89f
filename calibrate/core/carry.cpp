// SPDX-License-Identifier: MIT
#include "carry.hpp"

#include "cpus.hpp"
#include "format.hpp"

#include <cmath>

// Turns a load asked in all into the share of one CPU that each worker carries. carried_by leads:
// totals_of puts the steps in millicores, workers_for finds a count that can carry the largest,
// and shares_of divides the totals by that count. A refusal is a text in why_not, and the shares
// then stay empty.
std::vector<Step> totals_of(const Load &load, double of_m)
{
	std::vector<Step> totals = load.steps;
	if (!load.millicores)
		for (Step &step : totals) {
			// 50% of an of_m of 2000 is 50 / 100 * 2000 = 1000m.
			step.value = step.value / 100 * of_m;
			step.to = step.to / 100 * of_m;
		}
	return totals;
}

std::vector<Step> shares_of(const std::vector<Step> &totals, std::size_t workers)
{
	std::vector<Step> shares = totals;
	for (Step &step : shares) {
		// 10m is 1% of a CPU, so 1500m on 3 workers is 50% each. workers must not be 0.
		step.value = step.value / 10 / static_cast<double>(workers);
		step.to = step.to / 10 / static_cast<double>(workers);
	}
	return shares;
}

std::vector<Step> totals_from(const std::vector<Step> &shares, std::size_t workers)
{
	std::vector<Step> totals = shares;
	for (Step &step : totals) {
		step.value = millicores(step.value, workers);
		step.to = millicores(step.to, workers);
	}
	return totals;
}

double most_carried(const CycleCost &cost)
{
	return 100 * busy_share(on_own_cpu(cost), max_work_factor);
}

Checked<std::size_t> workers_for(double most_m, std::size_t asked, const std::vector<int> &cpus,
    std::uint32_t interval_ms, const CycleCost &cost)
{
	double most = std::min(most_carried(cost), 100.0);
	// Written as a negation so that NaN is refused too.
	if (!(most > 0))
		return {0, format("no work fits a cycle of %u ms", interval_ms)};
	// Past this, a count of workers would not even fit a number.
	if (!(most_m <= most_millicores))
		return {0, format("%.0fm in all is more than the %.0f CPUs a run may have", most_m, most_millicores / 1000)};
	// A worker that never sleeps holds no share: it must stay below 100%.
	auto carries = [&](std::size_t n) {
		double each = most_m / 10 / static_cast<double>(n);
		return each < 100 && each <= most;
	};
	// 2500m at a most of 80% is 250 / 80 = 3.125, so 4 workers; 0m still takes one.
	std::size_t needed = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(most_m / 10 / most)));
	// The quotient alone can fall short: 1000m at a most of 100% gives one worker at exactly 100%,
	// which carries refuses, so two are needed.
	while (!carries(needed))
		needed++;
	if (asked > 0 && !carries(asked))
		return {asked, format("%zu worker%s cannot carry %.0fm at %u ms: each would need %.1f%% of a CPU, and a"
		    " cycle of %u ms holds at most %.1f%%; %zu workers can", asked, asked == 1 ? "" : "s", most_m,
		    interval_ms, most_m / 10 / static_cast<double>(asked), interval_ms, most, needed)};
	// Only a count worked out here is held against the CPUs; an asked one may exceed them.
	if (asked == 0 && needed > cpus.size())
		return {needed, format("%.0fm at %u ms needs %zu workers, each at most %.1f%% of a CPU, but this process"
		    " may run on %zu CPU%s: %s", most_m, interval_ms, needed, most, cpus.size(),
		    cpus.size() == 1 ? "" : "s", cpu_list(cpus).c_str())};
	return {asked > 0 ? asked : needed, {}};
}

Carried carried_by(const Load &load, double of_m, std::size_t asked, const std::vector<int> &cpus,
    std::uint32_t interval_ms, const CycleCost &cost)
{
	Carried c;
	c.totals = totals_of(load, of_m);
	c.most_m = largest_value(c.totals);
	c.workers = workers_for(c.most_m, asked, cpus, interval_ms, cost);
	if (c.workers.why_not.empty())
		c.shares = shares_of(c.totals, c.workers.value);
	return c;
}
