// SPDX-License-Identifier: MIT
// The verdict: whether the run's load was held, judged on the mean of each
// worker's counted windows a span of steps, which a longer, correct run
// only makes surer; and the summary that reports it.  It owns what each
// worker's windows have shown, and says what it would say in its answer.
#ifndef LOADPULSE_CALIBRATE_VERDICT_HPP
#define LOADPULSE_CALIBRATE_VERDICT_HPP

#include "figures.hpp"
#include "plan.hpp"
#include "stats.hpp"

#include <string>
#include <vector>

// A worker's counted windows of one span of steps, busy - asked: what the
// verdict judges.  A cumulative sum looks for a stray that lasts: of how
// far past the tolerance each window is, in units of the windows' spread,
// and the windows since it last stood at 0.
struct SpanWindows {
	Series series;
	double above = 0; // the sums for a stray above the tolerance and below it
	double below = 0;
	Series rising;    // the windows since each last stood at 0
	Series falling;
	bool strayed = false; // a stray found, whose own interval lies wholly outside
	Interval stray;
	bool by_limit = false; // begun or ended by a change of the CPU limit
};

// What a worker's windows have shown over the run.
struct Account {
	Series gaps;                // its counted windows' busy - asked, over the run
	std::vector<double> recent; // the same of its last counted windows, oldest first
	std::vector<SpanWindows> spans; // the same a span of steps, the one now last
	long missed = 0;            // its counted windows off the tolerance
	Known steal;                // its windows' steal, wait and pressure, of the cgroup and
	Known waited;               // the machine, percent
	Known pressure;
	Known node_pressure;
	double busy_s = 0;          // CPU seconds, asked seconds and wall seconds measured
	double asked_s = 0;
	double others_s = 0;        // and with --total, the others' CPU seconds
	double wall_s = 0;
};

struct Judge {
	std::vector<Account> accounts; // a worker's at its index
	long counted = 0;          // windows counted, all workers together
	double worst = 0;          // the share of the one furthest from its ask, and how far
	double worst_gap = -1;
	bool strayed = false;      // a worker strayed for good: not held, whatever comes
	bool said_spread = false;  // whether the spread, or the steal, was warned of
};

// A judge of workers, each at its first span.
Judge judge_of(std::size_t workers);
// A new span of steps: each worker's windows from here are judged apart;
// by_limit where a change of the CPU limit begins it.
void begin_span(Judge &judge, bool by_limit = false);
// A span of a worker's time goes into its account: its share and the
// others', and target, the share asked of it, over wall_s seconds.
void book(Account &a, const Measured &m, double target, double wall_s);
// A worker's counted window judged: the run's worst, the windows within
// the tolerance, the span's mean, and a stray that lasts.  Returns what to
// say, once a run, where its windows spread: a line ending in a newline,
// or empty.
std::string judge_window(Judge &judge, const Measured &m, const Plan &plan);
// How much a worker's windows wander by chance: the spread of its recent
// counted windows' noise once it has a few, else half the tolerance.
double noise_of(const Account &a, const Plan &plan);
// How far a worker's recent counted windows stray from their middle, a
// slow wander included; its noise where that is more, or unknown.
double wander_of(const Account &a, const Plan &plan);
// A worker's spread: the standard deviation of busy - asked over its
// counted windows; NaN before two.
double spread_of(const Account &a);
// The look a verdict is taken at: the one fixed in advance, at the end of
// --for, or any window, as the verdict shown while the run goes and --until
// read it.
enum class Look { fixed, any };
// The verdict on the run so far, and its summary, over seconds of load.
Summary summary_of(const Judge &judge, const Plan &plan, double seconds, Look look = Look::fixed);
// A worker's verdict so far, as a look at any window takes it.
Verdict worker_verdict(const Judge &judge, int worker, const Plan &plan);
// A span's mean and interval as it ends, for the worker furthest from
// proving the tolerance; empty where it counted no window.
std::string span_note(const Judge &judge);
// The line that says why: where the verdict cannot tell yet, or a worker
// strayed; else empty.
std::string verdict_note(const Summary &s, const Plan &plan);
// The exit status of a verdict, as the manual lists them.
int status_of(Verdict v);

#endif
