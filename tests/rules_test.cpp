// SPDX-License-Identifier: MIT
// The run's rules, the verdict, the control law and --total, driven window
// by window over made-up CPUs, seeded, through the same per-worker rule
// the run calls: quiet, noisy, a neighbour that comes or wanders, a quota,
// a ramp, a change of step, others on the CPU, a host that steals as one
// did (rules/steal.ticks) and as a model of it.  What must hold of each
// case's decisions is checked: its verdict, its corrections, where its
// windows end, what it says.  Each decision and each line said is also
// recorded and held against tests/rules/CASE.txt, to show what changed;
// LOADPULSE_RECORD=1 writes the records anew.  Over the hosts that steal,
// the law is held against a fixed factor on the same CPUs.
#include "costs.hpp"
#include "label.hpp"

#include "law.hpp"
#include "limit.hpp"
#include "total.hpp"
#include "verdict.hpp"
#include "worker.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Noise that is the same on every build: xorshift and Box-Muller.
struct Noise {
	std::uint64_t x;
	double normal()
	{
		double u = uniform();
		double v = uniform();
		return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
	}
	double uniform()
	{
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		return (static_cast<double>(x >> 11) + 0.5) / 9007199254740992.0;
	}
};

// What must hold of a case's decisions, whatever the records say: the
// verdict it reaches, or one it must never reach; the fewest corrections
// each worker takes, and the most that no cause explains; whether its last
// ten counted windows' mean ends within the tolerance of the ask; and a
// line the rules must say.
struct Holds {
	Verdict verdict;
	bool reached;
	int fewest;
	int most_unexplained;
	bool settles;
	const char *says;
};

// Whether the law is held beside a fixed factor on the same made-up CPU
// and minutes, and as which: a quiet CPU, or one whose time is taken.
enum class Against { none, quiet, taken };

struct RulesCase {
	const char *label;
	int workers;
	long windows;
	double noise;                              // a window's spread, in points; a half's is larger
	std::function<double(long k)> ask;         // percent asked in window k
	bool new_span_on_change;                   // a change of ask is a new step, else a ramp's
	std::function<double(long k)> stretch;     // of the unit's wall time in window k
	double quota;                              // of a CPU, or negative
	bool total;                                // --total, with others on the CPU
	std::function<double(long k)> others;      // their share in window k
	Holds holds;
	// The share of the work's running time taken from CPU i in the 100-ms
	// slot j, as a fraction; none where empty.  The host's steal, or where
	// by_neighbour, a process of higher priority's, which the worker waits
	// for.
	std::function<double(int i, long j)> steal = nullptr;
	bool by_neighbour = false;
	double slower = 1;  // the unit's CPU time once every CPU is busy, against its calibration on an idle one
	double phase = 0;   // what a window seen from outside adds where its ends cut a cycle, in points
	Against beside = Against::none;
};

double none(long) { return 0; }
double one(long) { return 1; }

// The steal of two CPUs of a cloud VM, each half busy, slot by slot.
double recorded_steal(int cpu, long slot)
{
	static const std::vector<std::vector<double>> sigma = [] {
		std::vector<std::vector<double>> by_cpu(2);
		FILE *in = std::fopen(RULES_DIR "/steal.ticks", "r");
		if (in == nullptr)
			return by_cpu;
		char line[200];
		while (std::fgets(line, sizeof line, in) != nullptr) {
			int busy[2];
			int stolen[2];
			if (line[0] == '#' || std::sscanf(line, "%d %d %d %d", &busy[0], &stolen[0], &busy[1], &stolen[1]) != 4)
				continue;
			for (int i = 0; i < 2; ++i)
				by_cpu[static_cast<std::size_t>(i)].push_back(
				    busy[i] + stolen[i] > 0 ? static_cast<double>(stolen[i]) / (busy[i] + stolen[i]) : 0);
		}
		std::fclose(in);
		return by_cpu;
	}();
	const std::vector<double> &slots = sigma.at(static_cast<std::size_t>(cpu));
	return slots.empty() ? 0 : slots[static_cast<std::size_t>(slot) % slots.size()];
}

// A host that steals as that one did: a level for each CPU that wanders
// over tens of seconds about 15% of the work's time, and within it bursts,
// a slot's share drawn about the level with a long tail.
double modelled_steal(int cpu, long slot)
{
	static const std::vector<std::vector<double>> sigma = [] {
		std::vector<std::vector<double>> by_cpu;
		for (std::uint64_t i = 0; i < 2; ++i) {
			Noise noise{0x2545f4914f6cdd1d * (i + 7)};
			double level = 0.15;
			std::vector<double> slots;
			for (int j = 0; j < 2000; ++j) {
				level = std::clamp(level + 0.006 * noise.normal() + (0.15 - level) / 200, 0.0, 0.45);
				slots.push_back(std::min(0.9, -level * std::log(noise.uniform())));
			}
			by_cpu.push_back(slots);
		}
		return by_cpu;
	}();
	const std::vector<double> &slots = sigma.at(static_cast<std::size_t>(cpu));
	return slots[static_cast<std::size_t>(slot) % slots.size()];
}

// A neighbour of higher priority as the taker of the benchmarks makes
// one: each CPU's level, the share it takes, wanders by a random walk a
// 50 ms about 12%, between 0.2% and 35%; about it, bursts of 20 ms on
// average at random gaps, which preempt the worker at once.
double bursts(int cpu, long slot)
{
	static const std::vector<std::vector<double>> taken = [] {
		std::vector<std::vector<double>> by_cpu;
		for (std::uint64_t i = 0; i < 2; ++i) {
			Noise noise{0x5851f42d4c957f2d * (i + 3)};
			std::vector<double> slots(2000, 0.0);
			double mean = 0.12;
			double level = mean * (0.5 + noise.uniform());
			double t = 0;
			double walked = 0;
			while (t < 200) {
				for (; walked < t; walked += 0.05)
					level = std::clamp(level + 0.005 * noise.normal() + 0.0025 * (mean - level), 0.002, 0.35);
				double burst = -0.02 * std::log(noise.uniform());
				t += std::min(2.0, -burst * (1 - level) / level * std::log(noise.uniform()));
				for (auto j = static_cast<std::size_t>(t / 0.1); j < slots.size(); ++j) {
					double from = 0.1 * static_cast<double>(j);
					if (from >= t + burst)
						break;
					slots[j] += (std::min(t + burst, from + 0.1) - std::max(t, from)) / 0.1;
				}
				t += burst;
			}
			by_cpu.push_back(slots);
		}
		return by_cpu;
	}();
	const std::vector<double> &slots = taken.at(static_cast<std::size_t>(cpu));
	return std::min(0.9, slots[static_cast<std::size_t>(slot) % slots.size()]);
}

constexpr Verdict held = Verdict::held;
constexpr Verdict not_held = Verdict::not_held;

const RulesCase rules_cases[] = {
	{"quiet", 1, 40, 0.5, [](long) { return 50.0; }, false, one, -1, false, none, {held, true, 0, 2, true, ""}},
	// The noise is not chased.
	{"noisy", 2, 40, 2.7, [](long) { return 50.0; }, false, one, -1, false, none, {not_held, false, 0, 2, true, ""}},
	{"a_neighbour_comes", 1, 40, 0.8, [](long) { return 40.0; }, false,
	    [](long k) { return k < 15 ? 1.0 : 1.6; }, -1, false, none,
	    {held, true, 1, 2, true, "for 40% asked: work factor"}},
	{"a_quota", 1, 30, 0.6, [](long) { return 50.0; }, false, one, 0.4, false, none,
	    {not_held, true, 0, 2, false, "this cgroup's CPU quota allows 40% of a CPU and throttled it"}},
	// A ramp's each next share is asked, not corrected.
	{"a_ramp", 1, 40, 0.6, [](long k) { return 20.0 + static_cast<double>(k); }, false, one, -1, false, none,
	    {held, true, 0, 0, true, ""}},
	{"steps", 1, 40, 0.6, [](long k) { return k < 20 ? 30.0 : 60.0; }, true, one, -1, false, none,
	    {held, true, 0, 1, true, "the step's windows: worker 0's"}},
	{"a_step_past_a_cycle", 1, 20, 0.6, [](long k) { return k < 10 ? 50.0 : 99.99; }, true, one, -1, false, none,
	    {not_held, true, 0, 1, false, "needs more work than one cycle can hold"}},
	// The worker makes up what the others leave: 35% of its own.
	{"others_come", 1, 40, 0.6, [](long) { return 50.0; }, false, one, -1, true,
	    [](long k) { return k < 10 ? 0.0 : 15.0; }, {held, true, 1, 2, true, "for 35% asked: work factor"}},
	{"others_take_all", 1, 20, 0.6, [](long) { return 30.0; }, false, one, -1, true,
	    [](long k) { return k < 8 ? 5.0 : 40.0; },
	    {not_held, true, 0, 2, false, "more than the 30% asked in all: it idles at its least work"}},
	{"a_neighbour_that_wanders", 1, 40, 0.8, [](long) { return 50.0; }, false,
	    [](long k) { return 1.12 + 0.08 * std::sin(2 * M_PI * static_cast<double>(k) / 12); }, -1, false, none,
	    {not_held, false, 0, 2, true, ""}},
	// A part its steal explains starts nothing again.
	{"steal_as_recorded", 2, 36, 0.5, [](long) { return 50.0; }, false, one, -1, false, none,
	    {not_held, false, 0, 2, true, "its steal explains it"}, recorded_steal, false, 1, 0, Against::taken},
	{"steal_as_modelled", 2, 40, 0.5, [](long) { return 50.0; }, false, one, -1, false, none,
	    {not_held, false, 0, 2, true, "its steal explains it"}, modelled_steal, false, 1, 0, Against::taken},
	// Every CPU busy makes the work 2.4% slower than calibrated on an idle
	// machine; a window seen from outside cuts a cycle at each end.
	{"a_loaded_cpu", 2, 40, 0.3, [](long) { return 50.0; }, false, one, -1, false, none,
	    {held, true, 1, 2, true, "for 50% asked: work factor"}, nullptr, false, 1.024, 0.55, Against::quiet},
	{"bursts_of_a_neighbour", 2, 40, 0.3, [](long) { return 50.0; }, false, one, -1, false, none,
	    {not_held, false, 0, 2, true, ""}, bursts, true, 1, 0.55, Against::taken},
};

// The cases whose law is held against a fixed factor.
std::vector<RulesCase> beside_cases()
{
	std::vector<RulesCase> cases;
	for (const RulesCase &c : rules_cases)
		if (c.beside != Against::none)
			cases.push_back(c);
	return cases;
}

void PrintTo(const RulesCase &row, std::ostream *os) { print_label(row, os); }

// ---- the seam: the rules called as the run calls them ------------------

// The rules' words, each line as the record holds it.
std::string lines_of(const std::string &words)
{
	std::string lines;
	for (std::size_t at = 0; at < words.size();) {
		std::size_t end = words.find('\n', at);
		if (end == std::string::npos)
			end = words.size();
		lines += "  said: " + words.substr(at, end - at) + "\n";
		at = end + 1;
	}
	return lines;
}

struct Rules {
	Plan plan;
	CpuLimit quota;
	Judge judge;
	std::vector<WorkerRules> workers;

	Rules(const RulesCase &c) : plan(plan_of(c)), quota(quota_of(c.quota)) {}

	static Plan plan_of(const RulesCase &c)
	{
		Plan plan;
		plan.interval_ms = 100;
		plan.every_s = 5;
		plan.tolerance = 2;
		plan.with_others = c.total;
		return plan;
	}

	static CpuLimit quota_of(double share)
	{
		CpuLimit q;
		if (share >= 0) {
			q.share = share;
			q.period_s = 0.1;
			q.run_s = share * 0.1;
		}
		return q;
	}

	// The words of a decision, with a mark where the steal explained it.
	static std::string words_of(const Decision &d)
	{
		return (d.by_steal ? "  its steal explains it\n" : "") + lines_of(d.said);
	}

	// The workers, each on its CPU with its costs, at the first ask.
	std::string start(int n, const CycleCost &cost, double ask, std::vector<std::uint32_t> &factors)
	{
		judge = judge_of(static_cast<std::size_t>(n));
		std::string text;
		for (int i = 0; i < n; ++i) {
			WorkerRules w;
			w.law.cost = cost;
			text += lines_of(worker_asked(w, ask, false, i, i, plan, quota).said);
			restart_period(w.law);
			factors.push_back(w.law.factor);
			workers.push_back(w);
		}
		return text;
	}

	// A new ask: a new step, or a ramp's next value.
	std::string ask(double share, bool new_span, std::vector<bool> &restart)
	{
		std::string text;
		if (new_span)
			text += lines_of(span_begun(judge, false));
		for (std::size_t i = 0; i < workers.size(); ++i) {
			Decision d = worker_asked(workers[i], share, new_span, static_cast<int>(i), static_cast<int>(i), plan,
			    quota);
			text += lines_of(d.said);
			restart[i] = restart[i] || d.restart;
		}
		return text;
	}

	// Halfway: the window's first part, of span_s seconds.
	std::string halfway(std::size_t i, const Span &part, long throttled, bool &again)
	{
		Decision d = worker_halfway(judge, i, workers[i], part, Correcting{true, 5, throttled}, plan, quota);
		again = d.restart;
		return words_of(d);
	}

	// The window's end, corrected where it corrects; its whole cycles from
	// a sleep to a sleep, as the run measures a window.
	std::string window(std::size_t i, Measured &m, const Span &part, bool correcting, long throttled, bool &again)
	{
		double wall = static_cast<double>(m.cycles) * m.period_s;
		Decision d = worker_window(judge, i, workers[i], m, wall, wall * m.busy / 100, part,
		    Correcting{correcting, 5, throttled}, plan, quota);
		again = d.restart;
		return words_of(d);
	}

	bool looks(std::size_t i, bool correcting) const { return looks_halfway(workers[i], Correcting{correcting, 5}); }
	void restarted(std::size_t i) { restart_period(workers[i].law); }
	std::uint32_t factor(std::size_t i) const { return workers[i].law.factor; }
	double own(std::size_t i) const { return workers[i].own; }
	double target(std::size_t i) const { return workers[i].target; }
	double noise(std::size_t i) const { return noise_of(judge.accounts[i], plan); }
	Summary summary(double seconds) const { return summary_of(judge, plan, seconds); }
	std::string verdict_words(const Summary &s) const { return verdict_note(s, plan); }
};

// ---- the made-up CPUs, and the record ----------------------------------

std::string summary_line(const Summary &s)
{
	char line[400];
	std::snprintf(line, sizeof line,
	    "summary: %s mean %.4f low %.4f high %.4f worker %d decided %ld windows %ld within %.3f worst %.3f"
	    " spread %.4f busy %.4f asked %.4f others %.4f\n",
	    verdict_name(s.verdict), s.mean, s.low, s.high, s.worker, s.decided, s.windows, s.within, s.worst,
	    s.spread, s.busy, s.asked, s.others);
	return line;
}

// A case played: its record, each worker's counted windows as an outside
// look sees them, and its restarts for a correction, in all and where no
// cause explains them.  At a fixed factor, calibrated for
// the loaded CPU but blind to what takes its time, no correction is made;
// the CPU, its noise and what takes it are the same.
struct Played {
	std::string record;
	std::vector<std::vector<double>> seen;
	std::vector<std::vector<double>> off; // each counted window's share in all, less the ask
	std::vector<int> corrected;
	std::vector<std::vector<long>> unexplained; // the windows of each such restart
	Verdict verdict = Verdict::cannot_tell;
};

// The unit's wall time on a CPU whose work the host takes sigma of.
CycleCost stolen_from(CycleCost cost, double sigma)
{
	cost.unit_wall_s /= 1 - sigma;
	return cost;
}

// Percent of a cycle's wall time the host took, with sigma of its work's.
double steal_of(const CycleCost &cost, std::uint32_t factor, double sigma)
{
	return 100 * sigma * cost.unit_wall_s * factor / period_s(cost, factor);
}

// What its cgroup's pressure shows of a part, percent: alone in its
// cgroup, the worker's own wait to run.
double pressure_of(double waited_s, double seconds)
{
	return 100 * waited_s / seconds;
}

// The share of a part's work time that its waits and the host's steal,
// which comes only while it has work to run, took.
double taken_of(double busy, double waited_s, double steal, double seconds)
{
	double stolen = std::isnan(steal) ? 0 : steal / 100 * seconds;
	double work = busy / 100 * seconds + waited_s + stolen;
	return work > 0 ? (waited_s + stolen) / work : 0;
}

Played played(const RulesCase &c, bool fixed = false)
{
	Rules rules(c);
	std::vector<Noise> noise;
	std::vector<Noise> phase;
	for (int i = 0; i < c.workers; ++i) {
		noise.push_back(Noise{std::uint64_t{0x9e3779b97f4a7c15} * static_cast<std::uint64_t>(i + 1)});
		phase.push_back(Noise{std::uint64_t{0xbf58476d1ce4e5b9} * static_cast<std::uint64_t>(i + 1)});
	}
	std::vector<std::uint32_t> factors;
	Played p;
	std::size_t workers = static_cast<std::size_t>(c.workers);
	p.seen.resize(workers);
	p.off.resize(workers);
	p.corrected.assign(workers, 0);
	p.unexplained.resize(workers);
	std::vector<double> taken_before(workers, 0);
	std::vector<double> taken_corrected(workers, 0); // in the part its last correction came from
	CycleCost loaded = quiet(100);
	loaded.unit_cpu_s *= c.slower;
	loaded.unit_wall_s *= c.slower;
	std::string &record = p.record;
	record = rules.start(c.workers, fixed ? loaded : quiet(100), c.ask(0), factors);
	for (std::size_t i = 0; i < factors.size(); ++i)
		record += "start " + std::to_string(i) + ": factor " + std::to_string(factors[i]) + "\n";
	double cap = c.quota >= 0 ? 100 * c.quota / c.workers : 100;
	for (long k = 0; k < c.windows; ++k) {
		std::vector<bool> restart(static_cast<std::size_t>(c.workers), false);
		if (k > 0 && c.ask(k) != c.ask(k - 1))
			record += rules.ask(c.ask(k), c.new_span_on_change, restart);
		for (std::size_t i = 0; i < restart.size(); ++i)
			if (restart[i])
				rules.restarted(i);
		CycleCost truth = loaded;
		truth.unit_wall_s *= c.stretch(k);
		for (std::size_t i = 0; i < static_cast<std::size_t>(c.workers); ++i) {
			// The host's share of the work in each half of the window.
			double sigma[2] = {0, 0};
			for (int half = 0; c.steal && half < 2; ++half) {
				for (long slot = 50 * k + 25 * half; slot < 50 * k + 25 * (half + 1); ++slot)
					sigma[half] += c.steal(static_cast<int>(i), slot) / 25;
			}
			CycleCost in_half[2] = {stolen_from(truth, sigma[0]), stolen_from(truth, sigma[1])};
			// What the CPU gives at a factor, under the quota's cap.
			auto busy_at = [&](const CycleCost &cost, std::uint32_t factor, long &throttled) {
				double busy = 100 * busy_share(cost, factor);
				throttled = busy > cap ? 7 : 0;
				return std::min(busy, cap);
			};
			double waited = c.stretch(k) > 1 ? 0.4 : 0;
			// What a neighbour's bursts make the work wait in a part of seconds.
			auto waited_in = [&](int h, double busy, double seconds) {
				return c.by_neighbour ? busy / 100 * seconds * sigma[h] / (1 - sigma[h]) : 0;
			};
			auto steal_in = [&](int h, const CycleCost &cost, std::uint32_t factor) {
				return !c.steal ? NAN : c.by_neighbour ? 0 : steal_of(cost, factor, sigma[h]);
			};
			// Whether a restart has a cause: the start, a new ask (with
			// --total, others that come or go), a quota that throttles, or a
			// tenth of the work's time taken, in the part or the window
			// before it, or a change of as much since the last correction.
			auto explained = [&](double taken, long throttled) {
				bool asked_anew = k > 0 && (c.ask(k) != c.ask(k - 1) || (c.total && c.others(k) != c.others(k - 1)));
				return k == 0 || asked_anew || throttled > 0
				    || std::max(taken, taken_before[i]) >= 0.1 || std::fabs(taken - taken_corrected[i]) >= 0.1;
			};
			double others = c.total ? c.others(k) : NAN;
			long throttled = 0;
			bool again = false;
			std::uint32_t factor = rules.factor(i);
			// Halfway: a look at the window's first half.
			Measured half;
			half.worker = static_cast<int>(i);
			half.cpu = static_cast<int>(i);
			half.factor = factor;
			half.asked = rules.own(i);
			half.busy = busy_at(in_half[0], factor, throttled) + c.noise * 1.4 * noise[i].normal();
			half.period_s = period_s(in_half[0], factor);
			half.cycles = static_cast<long>(2.5 / half.period_s);
			half.others = others;
			half.steal = steal_in(0, in_half[0], factor);
			// Its first window is measured from its start, not a sleep.
			if (k > 0 && rules.looks(i, !fixed)) {
				double half_waited = waited + waited_in(0, half.busy, 2.5);
				Span part{half, 2.5, half_waited, half.steal, pressure_of(half_waited, 2.5)};
				record += rules.halfway(i, part, throttled, again);
				if (again) {
					rules.restarted(i);
					restart[i] = true;
					p.corrected[i]++;
					double taken = taken_of(half.busy, half_waited, half.steal, 2.5);
					if (!explained(taken, throttled))
						p.unexplained[i].push_back(k);
					taken_corrected[i] = taken;
				}
			}
			// The window's end: from a restart at the look, its second half
			// alone, at the factor the look set.
			factor = rules.factor(i);
			std::vector<CycleCost> ran = {in_half[1]};
			if (!restart[i])
				ran.push_back(in_half[0]);
			Measured m;
			m.worker = static_cast<int>(i);
			m.cpu = static_cast<int>(i);
			m.factor = factor;
			m.asked = c.total ? rules.target(i) : rules.own(i);
			m.busy = c.noise * noise[i].normal();
			m.steal = c.steal ? 0 : NAN;
			double burst_waited = 0;
			for (std::size_t h = 0; h < ran.size(); ++h) {
				long throttled_in = 0;
				double busy = busy_at(ran[h], factor, throttled_in);
				m.busy += busy / static_cast<double>(ran.size());
				throttled = std::max(throttled, throttled_in);
				m.period_s += period_s(ran[h], factor) / static_cast<double>(ran.size());
				if (c.steal)
					m.steal += steal_in(static_cast<int>(1 - h), ran[h], factor) / static_cast<double>(ran.size());
				burst_waited += waited_in(static_cast<int>(1 - h), busy, 5.0 / static_cast<double>(ran.size()));
			}
			m.cycles = static_cast<long>(5 / m.period_s);
			// What a neighbour's stretch of the work's wall time waited.
			m.waited = 100 * (truth.unit_wall_s - loaded.unit_wall_s) * factor / m.period_s + 100 * burst_waited / 5;
			m.others = others;
			m.counted = k > 0;
			Measured span = m;
			span.asked = rules.own(i);
			bool corrected = false;
			double window_waited = waited + burst_waited;
			Span whole{span, 5, window_waited, span.steal, pressure_of(window_waited, 5)};
			record += rules.window(i, m, whole, !fixed, throttled, corrected);
			if (m.counted) {
				p.seen[i].push_back(m.busy + c.phase * phase[i].normal());
				p.off[i].push_back(with_others(m) - c.ask(k));
			}
			double taken = taken_of(m.busy, window_waited, m.steal, 5);
			if (corrected) {
				rules.restarted(i);
				restart[i] = true;
				p.corrected[i]++;
				if (!explained(taken, throttled))
					p.unexplained[i].push_back(k);
				taken_corrected[i] = taken;
			}
			taken_before[i] = taken;
			char line[200];
			std::snprintf(line, sizeof line, "%ld %zu: asked %.3f busy %.3f noise %.4f factor %u%s\n", k, i,
			    m.asked, m.busy, rules.noise(i), rules.factor(i), restart[i] ? " restart" : "");
			record += line;
		}
		record += std::string("verdict ") + verdict_name(rules.summary(5.0 * static_cast<double>(k + 1)).verdict)
		    + "\n";
	}
	Summary s = rules.summary(5.0 * static_cast<double>(c.windows));
	p.verdict = s.verdict;
	record += summary_line(s);
	record += "note: " + rules.verdict_words(s) + "\n";
	return p;
}

std::string recorded_path(const RulesCase &c)
{
	std::string path = RULES_DIR "/";
	path += c.label;
	return path + ".txt";
}

class Rules_ : public testing::TestWithParam<RulesCase> {};

TEST_P(Rules_, DecideAndSayAsRecorded)
{
	const RulesCase &c = GetParam();
	std::string now = played(c).record;
	std::string path = recorded_path(c);
	if (const char *record = std::getenv("LOADPULSE_RECORD"); record != nullptr && std::string(record) == "1") {
		FILE *out = std::fopen(path.c_str(), "w");
		ASSERT_NE(out, nullptr) << path << ": " << std::strerror(errno);
		std::fputs(now.c_str(), out);
		std::fclose(out);
	}
	FILE *in = std::fopen(path.c_str(), "r");
	ASSERT_NE(in, nullptr) << path << ": " << std::strerror(errno);
	std::string then;
	for (int ch; (ch = std::fgetc(in)) != EOF;)
		then += static_cast<char>(ch);
	std::fclose(in);
	EXPECT_EQ(now, then);
}

INSTANTIATE_TEST_SUITE_P(Made, Rules_, testing::ValuesIn(rules_cases), by_label);

// The most restarts no cause explains in any 24 windows in a row.
int unexplained_in_2_minutes(const std::vector<long> &windows)
{
	int most = 0;
	for (std::size_t j = 0; j < windows.size(); ++j) {
		int in = 0;
		for (std::size_t l = j; l < windows.size() && windows[l] < windows[j] + 24; ++l)
			++in;
		most = std::max(most, in);
	}
	return most;
}

class Holding : public testing::TestWithParam<RulesCase> {};

TEST_P(Holding, DecidesWhatItMust)
{
	const RulesCase &c = GetParam();
	const Holds &h = c.holds;
	Played p = played(c);
	if (h.reached) {
		EXPECT_EQ(p.verdict, h.verdict) << p.record;
	} else {
		EXPECT_NE(p.verdict, h.verdict) << p.record;
	}
	for (std::size_t i = 0; i < p.off.size(); ++i) {
		SCOPED_TRACE("worker " + std::to_string(i));
		EXPECT_GE(p.corrected[i], h.fewest) << p.record;
		EXPECT_LE(unexplained_in_2_minutes(p.unexplained[i]), h.most_unexplained) << p.record;
		ASSERT_GE(p.off[i].size(), 10U);
		double last = 0;
		for (std::size_t j = p.off[i].size() - 10; j < p.off[i].size(); ++j)
			last += p.off[i][j] / 10;
		EXPECT_TRUE(!h.settles || std::fabs(last) <= 2) << last << " points off\n" << p.record;
	}
	EXPECT_NE(p.record.find(h.says), std::string::npos) << p.record;
}

INSTANTIATE_TEST_SUITE_P(Made, Holding, testing::ValuesIn(rules_cases), by_label);

// A worker's windows against the ask: their mean, their spread about it,
// and how far they are from the ask, as a root mean square.
struct Figures {
	double mean = 0;
	double sd = 0;
	double rms = 0;
};

Figures figures_of(const std::vector<double> &busy, double ask)
{
	Figures f;
	double n = static_cast<double>(busy.size());
	for (double b : busy) {
		f.mean += b / n;
		f.rms += (b - ask) * (b - ask) / n;
	}
	for (double b : busy)
		f.sd += (b - f.mean) * (b - f.mean) / (n - 1);
	f.sd = std::sqrt(f.sd);
	f.rms = std::sqrt(f.rms);
	return f;
}

class Beside : public testing::TestWithParam<RulesCase> {};

// The law against a fixed factor on the same made-up CPU, as seen from
// outside: on a quiet CPU, its windows no further from the ask than the
// fixed factor's spread about their own mean, bar the tenth of a point
// left to chance, no noisier, and no bias that chance does not explain;
// where the CPU's time is taken, at most 0.6 times as far from the ask
// (0.29 to 0.59 on these CPUs), and no noisier than a tenth more and 0.2.
// Everywhere every mean within a point, few restarts no cause explains,
// and never not held.
TEST_P(Beside, AFixedFactorOnTheSameCpu)
{
	const RulesCase &c = GetParam();
	Played run = played(c);
	Played fixed = played(c, true);
	for (std::size_t i = 0; i < run.seen.size(); ++i) {
		Figures law = figures_of(run.seen[i], c.ask(0));
		Figures still = figures_of(fixed.seen[i], c.ask(0));
		char figures[200];
		std::snprintf(figures, sizeof figures, "worker %zu: mean %.2f, sd %.2f, rms %.2f; at a fixed factor %.2f, %.2f, %.2f",
		    i, law.mean, law.sd, law.rms, still.mean, still.sd, still.rms);
		SCOPED_TRACE(figures);
		if (c.beside == Against::quiet) {
			EXPECT_LE(law.rms, still.sd + 0.1);
			EXPECT_LE(law.sd, still.sd + 0.1);
			// Twice what chance makes of 39 windows' mean.
			EXPECT_NEAR(law.mean, c.ask(0), 0.2);
		} else {
			EXPECT_LE(law.rms, 0.6 * still.rms);
			EXPECT_LE(law.sd, 1.1 * still.sd + 0.2);
		}
		EXPECT_NEAR(law.mean, c.ask(0), 1);
		EXPECT_LE(unexplained_in_2_minutes(run.unexplained[i]), 2);
	}
	EXPECT_NE(run.verdict, Verdict::not_held);
}

INSTANTIATE_TEST_SUITE_P(Made, Beside, testing::ValuesIn(beside_cases()), by_label);

// A worker far short of its ask, where no factor gives it, says why from
// what its part shows: the quota's throttling, another's tasks on its CPU,
// the host's steal, or none of these; with its cgroup's pressure where the
// kernel gives it.  A part with no cause named is corrected once it is seen
// twice, so each is looked at twice.
struct CauseCase {
	const char *label;
	double quota;   // of one CPU, or negative
	long throttled; // periods
	double waited;  // seconds of the part
	double steal;   // percent
	double pressure;
	const char *says;
};

const CauseCase cause_cases[] = {
	{"throttled", 0.5, 5, 0.3, 0, 20, "it gets 10.0%; this cgroup's CPU quota allows 50% of a CPU and throttled it in 5"
	    " periods; this cgroup's tasks waited to run 20% of the time (its pressure)\n"},
	{"another_process", -1, 0, 0.5, 0, 35, "it gets 10.0%; another process runs on CPU 3: it waited 0.5 s for it; this"
	    " cgroup's tasks waited to run 35% of the time (its pressure)\n"},
	{"no_pressure_to_read", -1, 0, 0.5, 0, NAN, "it gets 10.0%; another process runs on CPU 3: it waited 0.5 s for"
	    " it\n"},
	{"the_host", -1, 0, 0, 20, NAN, "it gets 10.0%; the host took 20% of these CPUs' time (steal)\n"},
	{"the_cpu", -1, 0, 0, 1, NAN, "it gets 10.0%; the CPU gives no more\n"},
};

void PrintTo(const CauseCase &row, std::ostream *os) { print_label(row, os); }

class Causes : public testing::TestWithParam<CauseCase> {};

TEST_P(Causes, AreNamedFromThePart)
{
	const CauseCase &c = GetParam();
	Plan plan;
	plan.interval_ms = 100;
	CpuLimit quota;
	quota.share = c.quota;
	Law law;
	law.cost = quiet(100);
	law.factor = nearest_factor(factor_for(law.cost, 0.2));
	// Its work took six times its CPU time, four with the steal taken out:
	// 80% is out of reach.
	Measured m;
	m.cpu = 3;
	m.busy = 10;
	m.cycles = 10;
	m.period_s = 0.250;
	Part part{m, 80, 2.5, 5, true, c.waited, c.throttled, 1, 1, c.steal, c.pressure};
	std::string said = correction_for(law, part, plan, quota).said;
	said += correction_for(law, part, plan, quota).said;
	EXPECT_NE(said.find("worker 0 on CPU 3 cannot be held at 80%: " + std::string(c.says)), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Made, Causes, testing::ValuesIn(cause_cases), by_label);

} // namespace
