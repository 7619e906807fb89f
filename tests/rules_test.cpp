// SPDX-License-Identifier: MIT
// The run's rules, the verdict, the control law and --total, driven window
// by window over made-up CPUs, seeded: quiet, noisy, a neighbour that
// comes, a quota, a ramp, a change of step, others on the CPU.  Each
// decision (factor, restart, verdict) and each line the rules say is
// recorded and held against tests/rules/CASE.txt, so that the rules, moved
// or rewritten, decide and say what they did.  LOADPULSE_RECORD=1 writes
// the records anew.
#include "costs.hpp"
#include "label.hpp"

#include "edge.hpp"
#include "hold.hpp"
#include "state.hpp"
#include "total.hpp"
#include "verdict.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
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
};

double none(long) { return 0; }
double one(long) { return 1; }

const RulesCase rules_cases[] = {
	{"quiet", 1, 40, 0.5, [](long) { return 50.0; }, false, one, -1, false, none},
	{"noisy", 2, 40, 2.7, [](long) { return 50.0; }, false, one, -1, false, none},
	{"a_neighbour_comes", 1, 40, 0.8, [](long) { return 40.0; }, false,
	    [](long k) { return k < 15 ? 1.0 : 1.6; }, -1, false, none},
	{"a_quota", 1, 30, 0.6, [](long) { return 50.0; }, false, one, 0.4, false, none},
	{"a_ramp", 1, 40, 0.6, [](long k) { return 20.0 + static_cast<double>(k); }, false, one, -1, false, none},
	{"steps", 1, 40, 0.6, [](long k) { return k < 20 ? 30.0 : 60.0; }, true, one, -1, false, none},
	{"a_step_past_a_cycle", 1, 20, 0.6, [](long k) { return k < 10 ? 50.0 : 99.99; }, true, one, -1, false, none},
	{"others_come", 1, 40, 0.6, [](long) { return 50.0; }, false, one, -1, true,
	    [](long k) { return k < 10 ? 0.0 : 15.0; }},
	{"others_take_all", 1, 20, 0.6, [](long) { return 30.0; }, false, one, -1, true,
	    [](long k) { return k < 8 ? 5.0 : 40.0; }},
};

void PrintTo(const RulesCase &row, std::ostream *os) { print_label(row, os); }

// ---- the seam: the rules called as the run calls them ------------------

// What the rules wrote to standard error while f ran, each line without
// the program's name.
std::string said(const std::function<void()> &f)
{
	std::fflush(stderr);
	FILE *file = std::tmpfile();
	int saved = dup(2);
	dup2(fileno(file), 2);
	f();
	std::fflush(stderr);
	dup2(saved, 2);
	close(saved);
	std::string text;
	std::rewind(file);
	for (int c; (c = std::fgetc(file)) != EOF;)
		text += static_cast<char>(c);
	std::fclose(file);
	std::string prefix = std::string(program_invocation_short_name) + ": ";
	std::string lines;
	for (std::size_t at = 0; at < text.size();) {
		std::size_t end = text.find('\n', at);
		std::string line = text.substr(at, end - at);
		if (line.rfind(prefix, 0) == 0)
			line.erase(0, prefix.size());
		lines += "  said: " + line + "\n";
		at = end == std::string::npos ? text.size() : end + 1;
	}
	return lines;
}

struct Rules {
	State state;

	Rules(const RulesCase &c)
	    : state(plan_of(c), {Step{c.ask(0), INFINITY}}, "loadpulse", quota_of(c.quota))
	{
	}

	static Plan plan_of(const RulesCase &c)
	{
		Plan plan;
		plan.interval_ms = 100;
		plan.every_s = 5;
		plan.tolerance = 2;
		plan.total = c.total;
		return plan;
	}

	static CpuQuota quota_of(double share)
	{
		CpuQuota q;
		if (share >= 0) {
			q.share = share;
			q.period_s = 0.1;
			q.run_s = share * 0.1;
		}
		return q;
	}

	// The workers, each on its CPU with its costs, at the first ask.
	std::string start(int workers, const CycleCost &cost, double ask, std::vector<std::uint32_t> &factors)
	{
		for (int i = 0; i < workers; ++i) {
			Worker w;
			w.index = i;
			w.cpu = i;
			w.cost = cost;
			w.target = w.percent = ask;
			state.workers.push_back(w);
		}
		begin_span(state);
		std::string text;
		for (Worker &w : state.workers) {
			text += said([&] { w.factor = checked_factor(state, w); });
			reset_edge(w);
			factors.push_back(w.factor);
		}
		return text;
	}

	// A new ask: a new step, or a ramp's next value.
	std::string ask(double share, bool new_span, std::vector<bool> &restart)
	{
		std::string text;
		if (new_span)
			text += said([&] {
				if (std::string note = span_note(state); !note.empty())
					warnx("%s", note.c_str());
				begin_span(state);
			});
		for (std::size_t i = 0; i < state.workers.size(); ++i) {
			Worker &w = state.workers[i];
			if (new_span) {
				w.tally.unheld = Unheld::no;
				w.tally.failed_raises = 0;
			}
			w.percent = std::max(0.0, share - (w.target - w.percent));
			w.target = share;
			std::uint32_t before = w.factor;
			text += said([&] { w.factor = checked_factor(state, w); });
			restart[i] = restart[i] || w.factor != before;
		}
		return text;
	}

	// A span of a worker's cycles, halfway or at the window's end: the
	// law's answer, with --total the others' part first.
	std::string correct(std::size_t i, Measured span, double span_s, bool at_end, double waited, long throttled,
	    bool &again)
	{
		Worker &w = state.workers[i];
		state.window_s = 5;
		return said([&] {
			if (state.plan.total) {
				if (!leave_to_others(state, w, span, settled_others(state, w, span.others, span_s))) {
					again = w.factor != 0;
					w.factor = 0;
					return;
				}
			}
			again = hold(state, w, span, span_s, at_end, waited, throttled);
		});
	}

	// A window judged where counted, and the period learned from it.
	std::string judge(std::size_t i, Measured &m)
	{
		Worker &w = state.workers[i];
		std::string text = m.counted ? said([&] { judge_window(state, w, m); }) : "";
		m.spread = spread_of(w.tally);
		Edge &e = w.edge;
		if (m.cycles > 0) {
			e.cycles += m.cycles;
			e.wall_s += 5;
			e.cpu_s += 5 * m.busy / 100;
			e.period_s = e.wall_s / static_cast<double>(e.cycles);
			e.drift = 0.003;
			e.windows++;
		}
		return text;
	}

	void book(std::size_t i, const Measured &m, double wall)
	{
		Worker &w = state.workers[i];
		w.tally.busy_s += m.busy / 100 * wall;
		w.tally.asked_s += w.target / 100 * wall;
		if (!std::isnan(m.others))
			w.tally.others_s += m.others / 100 * wall;
		w.tally.wall_s += wall;
	}

	void restarted(std::size_t i) { reset_edge(state.workers[i]); }
	std::uint32_t factor(std::size_t i) const { return state.workers[i].factor; }
	double percent(std::size_t i) const { return state.workers[i].percent; }
	double target(std::size_t i) const { return state.workers[i].target; }
	double noise(std::size_t i) const { return noise_of(state, state.workers[i]); }
	Summary summary(double seconds) const { return summary_of(state, seconds); }
	std::string verdict_words(const Summary &s) const { return verdict_note(s, state); }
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

// The run of a case, recorded.
std::string played(const RulesCase &c)
{
	Rules rules(c);
	std::vector<Noise> noise;
	for (int i = 0; i < c.workers; ++i)
		noise.push_back(Noise{std::uint64_t{0x9e3779b97f4a7c15} * static_cast<std::uint64_t>(i + 1)});
	std::vector<std::uint32_t> factors;
	std::string record = rules.start(c.workers, quiet(100), c.ask(0), factors);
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
		CycleCost truth = quiet(100);
		truth.unit_wall_s *= c.stretch(k);
		for (std::size_t i = 0; i < static_cast<std::size_t>(c.workers); ++i) {
			// What the CPU gives at a factor, under the quota's cap.
			auto busy_at = [&](std::uint32_t factor, long &throttled) {
				double busy = 100 * busy_share(truth, factor);
				throttled = busy > cap ? 7 : 0;
				return std::min(busy, cap);
			};
			double waited = c.stretch(k) > 1 ? 0.4 : 0;
			double others = c.total ? c.others(k) : NAN;
			long throttled = 0;
			bool again = false;
			// Halfway: a look at the window's first half.
			Measured half;
			half.worker = static_cast<int>(i);
			half.cpu = static_cast<int>(i);
			half.factor = rules.factor(i);
			half.asked = rules.percent(i);
			half.busy = busy_at(rules.factor(i), throttled) + c.noise * 1.4 * noise[i].normal();
			half.period_s = period_s(truth, rules.factor(i));
			half.cycles = static_cast<long>(2.5 / half.period_s);
			half.others = others;
			if (k > 0 && half.cycles >= 6) {
				record += rules.correct(i, half, 2.5, false, waited, throttled, again);
				if (again) {
					rules.book(i, half, 2.5);
					rules.restarted(i);
					restart[i] = true;
				}
			}
			// The window's end, from the look where the look stood.
			Measured m;
			m.worker = static_cast<int>(i);
			m.cpu = static_cast<int>(i);
			m.factor = rules.factor(i);
			m.asked = c.total ? rules.target(i) : rules.percent(i);
			m.busy = busy_at(rules.factor(i), throttled) + c.noise * noise[i].normal();
			m.period_s = period_s(truth, rules.factor(i));
			m.cycles = static_cast<long>(5 / m.period_s);
			m.others = others;
			m.counted = k > 0;
			record += rules.judge(i, m);
			rules.book(i, m, 5);
			Measured span = m;
			span.asked = rules.percent(i);
			bool corrected = false;
			record += rules.correct(i, span, 5, true, waited, throttled, corrected);
			if (corrected) {
				rules.restarted(i);
				restart[i] = true;
			}
			char line[200];
			std::snprintf(line, sizeof line, "%ld %zu: asked %.3f busy %.3f noise %.4f factor %u%s\n", k, i,
			    m.asked, m.busy, rules.noise(i), rules.factor(i), restart[i] ? " restart" : "");
			record += line;
		}
		record += std::string("verdict ") + verdict_name(rules.summary(5.0 * static_cast<double>(k + 1)).verdict)
		    + "\n";
	}
	Summary s = rules.summary(5.0 * static_cast<double>(c.windows));
	record += summary_line(s);
	record += "note: " + rules.verdict_words(s) + "\n";
	return record;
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
	std::string now = played(c);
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

} // namespace
