// SPDX-License-Identifier: MIT
#include "measure.hpp"

#include "clock.hpp"
#include "fib_work.hpp"
#include "limits.hpp"
#include "stats.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <unistd.h>

namespace {

// Cycles longer than this are not repeated as they are: the budget would
// hold too few of them.
constexpr double longest_real_cycle_s = 0.25;
// A shortened cycle sleeps and works at most this long.  A sleep's lateness
// does not grow with its length, nor a unit's cost with the count.
constexpr double shortened_sleep_s = 0.02;
constexpr double shortened_work_s = 0.1;

double cpu_s()
{
	return clock_s(CLOCK_THREAD_CPUTIME_ID);
}

struct Timing {
	double sleep_wall = 0;
	double sleep_cpu = 0;
	double work_wall = 0;
	double work_cpu = 0;
};

// One cycle as loadpulse runs it: the sleep, then the work.
Timing run_cycle(useconds_t sleep_us, std::uint32_t factor)
{
	Timing s;
	double wall0 = monotonic_s();
	double cpu0 = cpu_s();
	usleep(sleep_us);
	double wall1 = monotonic_s();
	double cpu1 = cpu_s();
	volatile std::uint32_t sink = fib_work(factor * iterations_per_unit);
	(void)sink;
	s.sleep_wall = wall1 - wall0;
	s.sleep_cpu = cpu1 - cpu0;
	s.work_wall = monotonic_s() - wall1;
	s.work_cpu = cpu_s() - cpu1;
	return s;
}

double mean(const std::vector<double> &values)
{
	double sum = 0;
	for (double v : values)
		sum += v;
	return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double standard_error(const std::vector<double> &values)
{
	if (values.size() < 2)
		return 0;
	double m = mean(values);
	double squares = 0;
	for (double v : values)
		squares += (v - m) * (v - m);
	double n = static_cast<double>(values.size());
	return std::sqrt(squares / (n - 1) / n);
}

// The costs that a set of cycles, each of sleep_s and factor, show.
CycleCost cost_of(const std::vector<Timing> &samples, double sleep_s, std::uint32_t factor,
    const CycleCost &guess, std::uint32_t measured_factor)
{
	CycleCost cost = guess;
	std::vector<double> late, sleep_cpu, unit_cpu, unit_wall;
	for (const Timing &s : samples) {
		late.push_back(s.sleep_wall - sleep_s);
		sleep_cpu.push_back(s.sleep_cpu);
		if (factor > 0) {
			unit_cpu.push_back(s.work_cpu / factor);
			unit_wall.push_back(s.work_wall / factor);
		}
	}
	cost.late_s = std::max(0.0, mean(late));
	cost.sleep_cpu_s = mean(sleep_cpu);
	if (factor > 0) {
		cost.unit_cpu_s = mean(unit_cpu);
		// A neighbour that stays stretches every cycle; a burst of another
		// process's, or of the host's, a few.
		cost.unit_wall_s = std::max(median_of(unit_wall), cost.unit_cpu_s);
	}
	cost.cycles = static_cast<int>(samples.size());

	// How far the share predicted from each cycle alone strays.
	std::vector<double> shares;
	for (std::size_t i = 0; i < samples.size(); ++i) {
		CycleCost one = cost;
		one.late_s = late[i];
		one.sleep_cpu_s = sleep_cpu[i];
		if (factor > 0) {
			one.unit_cpu_s = unit_cpu[i];
			one.unit_wall_s = unit_wall[i];
		}
		shares.push_back(busy_share(one, measured_factor));
	}
	cost.share_error = standard_error(shares);
	return cost;
}

} // namespace

CycleCost quick_cost(std::uint32_t interval_ms)
{
	// The median of a few short runs: the first may pay for a cold cache,
	// and any may be preempted.
	constexpr std::uint32_t units = 2000;
	std::vector<double> cpu, wall;
	for (int run = 0; run < 9; ++run) {
		Timing s = run_cycle(0, units);
		cpu.push_back(s.work_cpu / units);
		wall.push_back(s.work_wall / units);
	}
	CycleCost cost;
	cost.asked_sleep_s = asked_sleep_s(interval_ms);
	cost.unit_cpu_s = median_of(cpu);
	cost.unit_wall_s = std::max(median_of(wall), cost.unit_cpu_s);
	return cost;
}

CycleCost measure_cycles(std::uint32_t interval_ms, std::uint32_t factor,
    const CycleCost &guess, double budget_s)
{
	double asked = asked_sleep_s(interval_ms);
	double sleep_s = asked;
	std::uint32_t work = factor;
	bool shortened = asked + guess.unit_wall_s * factor > longest_real_cycle_s;
	if (shortened) {
		sleep_s = std::min(asked, shortened_sleep_s);
		double most = shortened_work_s / guess.unit_wall_s;
		work = static_cast<std::uint32_t>(std::min<double>(factor, std::max(1.0, most)));
	}
	auto sleep_us = static_cast<useconds_t>(sleep_s * 1e6 + 0.5);

	std::vector<Timing> samples;
	double start = monotonic_s();
	double last = 0;
	// At least two cycles, and none begun that would end past the budget.
	while (samples.size() < 2 || monotonic_s() - start + last <= budget_s) {
		samples.push_back(run_cycle(sleep_us, work));
		last = samples.back().sleep_wall + samples.back().work_wall;
	}
	CycleCost cost = cost_of(samples, sleep_s, work, at_interval(guess, interval_ms), factor);
	cost.shortened = shortened;
	return cost;
}

Calibration calibrate(std::uint32_t interval_ms, double share, double budget_s)
{
	double start = monotonic_s();
	Calibration c;
	c.cost = quick_cost(interval_ms);
	double wanted = factor_for(c.cost, share);
	// Each round measures the factor the last one settled on, for twice as
	// long, and solves again from what it saw.
	for (double batch_s = 0.2; share > 0;) {
		// Far out of reach even on a CPU of its own: no closer look changes
		// the answer.  Where only the time others took put it there, a longer
		// look may: a burst in the first round's two cycles once refused a
		// share that the CPU gave.
		if (wanted > 2.0 * max_work_factor && factor_for(on_own_cpu(c.cost), share) > 2.0 * max_work_factor)
			break;
		std::uint32_t factor = nearest_factor(wanted);
		double left = budget_s - (monotonic_s() - start);
		if (left < 0.05)
			break;
		// The last round takes all that is left, so that it is the longest.
		bool last = left < 2.5 * batch_s;
		c.cost = measure_cycles(interval_ms, factor, c.cost, last ? left : batch_s);
		wanted = factor_for(c.cost, share);
		if (last)
			break;
		batch_s *= 2;
	}
	c.seconds = monotonic_s() - start;
	return c;
}

std::vector<Calibration> calibrate_on(const std::vector<int> &cpus, std::uint32_t interval_ms,
    double share, double budget_s, int together)
{
	std::vector<Calibration> found(cpus.size());
	for (std::size_t first = 0; first < cpus.size(); first += static_cast<std::size_t>(together)) {
		std::vector<std::thread> threads;
		for (std::size_t i = first; i < std::min(cpus.size(), first + static_cast<std::size_t>(together)); ++i) {
			threads.emplace_back([&, i] {
				if (cpus[i] >= 0)
					pin_to_cpu(cpus[i]);
				found[i] = calibrate(interval_ms, share, budget_s);
			});
		}
		for (std::thread &t : threads)
			t.join();
	}
	return found;
}

