// SPDX-License-Identifier: MIT
// The verdict read at every window, as --until and the gauge read it, over
// seeded made-up runs: how often a centred load is shown not held at some
// window, how often one at the tolerance's edge or past it is shown held,
// each with its 95% upper (Clopper-Pearson) bound, and the median windows
// to "held" for a centred load beside c²σ²/T², the time a proof takes.
// The windows are normal, of spread sigma, each correlated with the one
// before by phi: quiet, a neighbour's bursts, the host's steal.
//
//     anytime_rates [RUNS]   (3000 by default; threads, one a CPU)
#include "anytime.hpp"
#include "verdict.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Cpu {
	const char *name;
	double sigma;
	double phi;
};

// Their spread and correlation as the law's made-up CPUs and the record
// under steal have them.
const Cpu cpus[] = {{"quiet", 0.7, 0.1}, {"bursts", 2.4, 0.3}, {"steal", 1.7, 0.45}};

struct Case {
	double offset; // the load's mean, against a tolerance of 2
	long windows;
	int workers;
	int steps;     // of equal length
};

struct Outcome {
	bool held = false;     // shown held at some window
	bool not_held = false; // shown not held at some window
	long first_held = -1;  // the window it was first shown held at
	bool strayed = false;  // not held by the stray search
};

Outcome one_run(const Cpu &cpu, const Case &c, unsigned seed)
{
	std::mt19937 random(seed);
	std::normal_distribution<double> normal;
	Plan plan;
	plan.tolerance = 2;
	Judge judge = judge_of(static_cast<std::size_t>(c.workers));
	std::vector<double> noise(static_cast<std::size_t>(c.workers), 0.0);
	double innovation = std::sqrt(1 - cpu.phi * cpu.phi) * cpu.sigma;
	Outcome o;
	long each = c.windows / c.steps;
	for (long k = 0; k < c.windows; ++k) {
		if (k > 0 && k % each == 0)
			begin_span(judge);
		for (int w = 0; w < c.workers; ++w) {
			double &e = noise[static_cast<std::size_t>(w)];
			e = cpu.phi * e + innovation * normal(random);
			Measured m;
			m.worker = w;
			m.asked = 50;
			m.busy = 50 + c.offset + e;
			m.counted = true;
			judge_window(judge, m, plan);
		}
		Verdict v = summary_of(judge, plan, 0, Look::any).verdict;
		if (v == Verdict::held && !o.held)
			o.first_held = k + 1;
		o.held = o.held || v == Verdict::held;
		o.not_held = o.not_held || v == Verdict::not_held;
		o.strayed = judge.strayed;
		// The gauge is read on after "held"; a run shown not held is counted.
		if (o.not_held)
			break;
	}
	return o;
}

// The 95% upper bound of a rate seen k times in n: the p at which k or
// fewer would be seen with a chance of 5%, by bisection.
double upper_bound(long k, long n)
{
	if (k >= n)
		return 1;
	auto at_most_k = [&](double p) {
		double term = std::pow(1 - p, static_cast<double>(n)), sum = term;
		for (long i = 1; i <= k; ++i) {
			term *= static_cast<double>(n - i + 1) / static_cast<double>(i) * p / (1 - p);
			sum += term;
		}
		return sum;
	};
	double low = static_cast<double>(k) / static_cast<double>(n), high = 1;
	for (int i = 0; i < 60; ++i) {
		double middle = (low + high) / 2;
		(at_most_k(middle) > 0.05 ? low : high) = middle;
	}
	return high;
}

std::vector<Outcome> runs_of(const Cpu &cpu, const Case &c, long runs)
{
	std::vector<Outcome> out(static_cast<std::size_t>(runs));
	std::atomic<long> next{0};
	std::vector<std::thread> threads;
	unsigned n = std::max(1U, std::thread::hardware_concurrency());
	for (unsigned t = 0; t < n; ++t)
		threads.emplace_back([&] {
			for (long r; (r = next++) < runs;)
				out[static_cast<std::size_t>(r)] = one_run(cpu, c, static_cast<unsigned>(1000003 * r + 17));
		});
	for (std::thread &t : threads)
		t.join();
	return out;
}

} // namespace

int main(int argc, char **argv)
{
	long runs = argc > 1 ? std::atol(argv[1]) : 3000;
	std::printf("| CPU | mean | windows | workers | steps | runs | shown | of them strays | rate | 95%% upper | "
	            "median to held | c²σ²/T² | the run's estimate |\n| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
	const Case cases[] = {
	    {0, 1000, 1, 1}, {0, 200, 8, 4}, {0, 40, 64, 1}, {0, 12, 4, 3}, {0, 4, 1, 1},
	    {2, 200, 1, 1}, {2, 1000, 1, 1}, {2.5, 200, 1, 1},
	};
	for (const Cpu &cpu : cpus)
		for (const Case &c : cases) {
			std::vector<Outcome> out = runs_of(cpu, c, runs);
			bool centred = c.offset == 0;
			long shown = 0, strays = 0;
			std::vector<double> to_held;
			for (const Outcome &o : out) {
				shown += centred ? o.not_held : o.held;
				strays += o.strayed;
				if (o.first_held > 0)
					to_held.push_back(static_cast<double>(o.first_held));
			}
			std::string median = "-";
			if (!to_held.empty()) {
				std::nth_element(to_held.begin(), to_held.begin() + static_cast<long>(to_held.size() / 2),
				    to_held.end());
				median = std::to_string(static_cast<long>(to_held[to_held.size() / 2]));
			}
			// The long-run spread, and the multiplier at the bound's narrowest.
			double lr = cpu.sigma * std::sqrt((1 + cpu.phi) / (1 - cpu.phi));
			double c2 = std::pow(anytime_multiplier(tuned_windows, held_level), 2);
			// What the run says it will take: the bound at the batches it will
			// have then, the spread known.
			double estimate = centred ? windows_to_prove(lr, 1, 2, held_level) : NAN;
			std::printf("| %s | %+.1f | %ld | %d | %d | %ld | %s %ld | %ld | %.4f | %.4f | %s | %.0f | %.0f |\n", cpu.name,
			    c.offset, c.windows, c.workers, c.steps, runs, centred ? "not held" : "held", shown, strays,
			    static_cast<double>(shown) / static_cast<double>(runs), upper_bound(shown, runs), median.c_str(),
			    centred ? c2 * lr * lr / 4 : NAN, estimate);
			std::fflush(stdout);
		}
}
