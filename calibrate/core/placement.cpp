// SPDX-License-Identifier: MIT
#include "placement.hpp"

#include "cpus.hpp"
#include "format.hpp"

#include <algorithm>

std::string cpus_went(const std::vector<int> &from, const std::vector<int> &to, double at_s)
{
	return format("at %.1f s: the run's CPUs went from %s to %s\n", at_s, cpu_list(from).c_str(), cpu_list(to).c_str());
}

Placement placed_on(const std::vector<int> &workers, const std::vector<int> &from, const std::vector<int> &to,
    std::size_t count, double at_s)
{
	Placement p;
	std::string at = format("at %.1f s: ", at_s);
	if (from != to)
		p.said = cpus_went(from, to, at_s);
	// Parallel to to: place looks a CPU up there, so it may only be given one that to holds.
	std::vector<int> held(to.size(), 0); // workers on each CPU of to
	auto place = [&](int cpu) { held[static_cast<std::size_t>(std::find(to.begin(), to.end(), cpu) - to.begin())]++; };
	// -1 marks a worker with no CPU yet, which the second loop looks for.
	p.cpus.assign(count, -1);
	// All who can stay are settled before anyone moves, or a moved worker could take the CPU of a
	// later one that stays. With workers on 0, 1, 2 and to of 0, 2, 3, workers 0 and 2 stay and
	// worker 1 gets CPU 3. Of workers that shared a CPU, the first keeps it and the others are
	// laid again.
	for (std::size_t i = 0; i < std::min(count, workers.size()); ++i)
		if (std::find(to.begin(), to.end(), workers[i]) != to.end() &&
		    std::find(p.cpus.begin(), p.cpus.end(), workers[i]) == p.cpus.end()) {
			p.cpus[i] = workers[i];
			place(workers[i]);
		}
	for (std::size_t i = 0; i < count; ++i) {
		if (p.cpus[i] >= 0)
			continue;
		// The CPU with the fewest workers: a free one where there is one.
		std::size_t least = static_cast<std::size_t>(std::min_element(held.begin(), held.end()) - held.begin());
		// Ties go to the CPU listed first in to, which must not be empty once a worker needs a
		// place.
		int cpu = to[least];
		// Read before place(cpu) raises the count, or each CPU would look shared.
		bool shares = held[least] > 0;
		std::string with;
		// Runs before p.cpus[i] is set, so that the worker is not named among those it shares
		// with.
		for (std::size_t j = 0; j < count; ++j)
			if (p.cpus[j] == cpu)
				with += format("%s%zu", with.empty() ? "" : ", ", j);
		p.cpus[i] = cpu;
		place(cpu);
		if (i >= workers.size())
			p.said += format("%sworker %zu starts on CPU %d\n", at.c_str(), i, cpu);
		else
			p.said += format("%sworker %zu moves from CPU %d to CPU %d\n", at.c_str(), i, workers[i], cpu);
		if (shares)
			p.said += format("%sno CPU of the run's is free: worker %zu shares CPU %d with worker%s %s\n", at.c_str(),
			    i, cpu, with.find(',') == std::string::npos ? "" : "s", with.c_str());
		// A worker that just started had no CPU before, so it is not among the moved.
		if (i < workers.size())
			p.moved.push_back(i);
	}
	for (std::size_t i = count; i < workers.size(); ++i)
		p.said += format("%sworker %zu on CPU %d ends\n", at.c_str(), i, workers[i]);
	return p;
}
