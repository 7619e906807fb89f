// SPDX-License-Identifier: MIT
// The run's Prometheus metrics, in the text exposition format: served by
// --metrics, and written whole to --metrics-file.
#include "metrics.hpp"

#include "clock.hpp"
#include "fields.hpp"
#include "file.hpp"
#include "format.hpp"

#include <cmath>
#include <ctime>

namespace {

// Puts a backslash before a backslash or a double quote and writes a newline as \n, so that no
// --label value can end its quotes or its line early: a"b becomes a\"b. Keys are not escaped.
std::string escaped(const std::string &value)
{
	std::string text;
	for (char c : value) {
		if (c == '\\' || c == '"')
			text += {'\\', c};
		else if (c == '\n')
			text += "\\n";
		else
			text += c;
	}
	return text;
}

// The labels of a sample: the worker's, and those of --label.
std::string label_set(const State &state, const Worker *w, const std::string &first = "")
{
	// What first holds is put in as it stands, so a caller must give it quoted and escaped
	// already. While text is empty, add writes no comma. Worker 0 on CPU 3 with the label a=b
	// gives {worker="0",cpu="3",a="b"}.
	std::string text = first;
	auto add = [&text](const std::string &key, const std::string &value) {
		text += (text.empty() ? "" : ",") + key + "=\"" + escaped(value) + "\"";
	};
	if (w != nullptr) {
		add("worker", std::to_string(w->index));
		// An unpinned worker's CPU changes as it runs.
		if (w->cpu >= 0)
			add("cpu", std::to_string(w->cpu));
	}
	for (const Label &l : state.style.labels)
		add(l.key, l.value);
	// With no label at all the braces go too, and the sample is a bare name and value.
	return text.empty() ? "" : "{" + text + "}";
}

// As the manual says it.
constexpr const char *held_help = "1 while the load is held or the verdict cannot tell yet, 0 while the windows so far"
                                  " find it not held.";

std::string head(std::string_view name, const char *type, const char *help)
{
	// A string_view need not end in a null byte, so its length goes along as the precision of
	// %.*s, which must be an int.
	int n = static_cast<int>(name.size());
	return format("# HELP %.*s %s\n# TYPE %.*s %s\n", n, name.data(), help, n, name.data(), type);
}

std::string sample_value(double value)
{
	// Fifteen digits keep a timestamp, with ten before the point, to well under a millisecond, and
	// a whole number prints without a point.
	return format("%.15g", value);
}

// One row of the table below. The value is a plain function pointer, so a row's lambda can capture
// nothing and has to find all it needs in the state and the worker.
struct Metric {
	std::string_view name;
	const char *type;
	const char *help;
	double (*value)(const State &state, const Worker &w); // NaN where it has none yet
};

// What the ended processes used, known from their wait statuses, plus what the running one has
// used up to this call. Where no process is open, or its times cannot be read, the ended part
// stands alone.
double cpu_seconds_of(const Worker &w)
{
	Sample now;
	return w.ended_cpu_s + (w.proc.pid >= 0 && times_of(w.proc, now) ? now.cpu : 0);
}

// The rules and the windows hold shares in percent, so each is divided by 100 to be served as a
// ratio: an ask of 25 becomes 0.25. The busy, steal and waited of Latest start as NaN, which keeps
// those rows out until a worker's first window has been measured.
const Metric per_worker[] = {
	{metric_of("asked"), "gauge", "The share of a CPU asked of the worker.",
	    [](const State &, const Worker &w) { return w.rules.target / 100; }},
	{metric_of("busy"), "gauge", "The share of a CPU the worker's last window measured.",
	    [](const State &, const Worker &w) { return w.latest.busy / 100; }},
	{"loadpulse_cpu_seconds_total", "counter", "CPU time of the worker's loadpulse processes, those ended included.",
	    [](const State &, const Worker &w) { return cpu_seconds_of(w); }},
	{metric_of("factor"), "gauge", "The worker's work factor now.",
	    [](const State &, const Worker &w) { return static_cast<double>(w.rules.law.factor); }},
	{"loadpulse_windows_total", "counter", "The worker's windows.",
	    [](const State &, const Worker &w) { return static_cast<double>(w.latest.windows); }},
	{metric_of("steal"), "gauge", "The share of the worker's CPUs the host took in its last window.",
	    [](const State &, const Worker &w) { return w.latest.steal / 100; }},
	{metric_of("waited"), "gauge", "The share of its last window the worker waited to run.",
	    [](const State &, const Worker &w) { return w.latest.waited / 100; }},
	{metric_of("restarts"), "counter", "The worker's loadpulse started again, for a correction or a move.",
	    [](const State &, const Worker &w) { return static_cast<double>(w.restarts.all); }},
	{metric_of("corrections"), "counter", "The worker's corrections of its work factor.",
	    [](const State &, const Worker &w) { return static_cast<double>(w.restarts.corrections); }},
	{metric_of("verdict"), "gauge", "1 while the worker's load is held, 0 while its windows cannot tell yet, -1 while"
	    " they find it not held: at every window, as the manual states.",
	    [](const State &, const Worker &w) { return verdict_number(w.latest.verdict); }},
	{"loadpulse_missed_windows_total", "counter", "The worker's counted windows off the tolerance.",
	    [](const State &state, const Worker &w) {
		    // A worker's index is also its place in the judge's accounts, so these must hold an
		    // entry for each worker before the metrics are first asked for.
		    return static_cast<double>(state.judge.accounts[static_cast<std::size_t>(w.index)].missed);
	    }},
};

// The labels come ready from label_set: in braces, or empty.
std::string one(const char *name, const char *type, const char *help, const std::string &labels, double value)
{
	return head(name, type, help) + name + labels + " " + sample_value(value) + "\n";
}

} // namespace

// Built afresh at each call, for a scrape in wait_once and for the file in window_seen. CPU
// seconds and pressure are read at that moment, while busy, steal and waited stay those of the
// last window. The planned end is kept on the monotonic clock, so it is served as the time now
// plus what is left: an end_s of 130 read at 100 lies 30 s ahead.
std::string metrics_now(const State &state)
{
	std::string text = one("loadpulse_build_info", "gauge", "The version of loadpulse-calibrate, always 1.",
	    label_set(state, nullptr, "version=\"" LOADPULSE_VERSION "\""), 1);
	for (const Metric &m : per_worker) {
		// The samples are gathered before the head is written, since the format wants one head
		// with all its samples behind it, and a metric without samples then leaves no head.
		std::string samples;
		for (const Worker &w : state.workers)
			if (double v = m.value(state, w); !std::isnan(v))
				samples += std::string(m.name) + label_set(state, &w) + " " + sample_value(v) + "\n";
		if (!samples.empty())
			text += head(m.name, m.type, m.help) + samples;
	}
	// As the kernel counts them, read as the metrics are.
	if (double s = pressure_s(state.pressure_file); s >= 0)
		text += one("loadpulse_pressure_seconds_total", "counter", "Time in which some task of the run's cgroup was"
		    " runnable but not running, from its cpu.pressure.", label_set(state, nullptr), s);
	// A negative figure means there is none. It is left out, as a 0 would read as a machine
	// without pressure.
	if (double s = pressure_s(node_pressure_file); s >= 0)
		text += one("loadpulse_node_pressure_seconds_total", "counter", "Time in which some task of the machine was"
		    " runnable but not running, from /proc/pressure/cpu.", label_set(state, nullptr), s);
	// So that a run that stopped reporting before it is told from one
	// that ended.
	if (std::isfinite(state.end_s))
		text += one("loadpulse_run_planned_end_timestamp_seconds", "gauge", "When the run's windows are to end, in"
		    " seconds since the epoch.", label_set(state, nullptr), realtime_s() + state.end_s - monotonic_s());
	// Where the cgroup sets no limit, no sample: none is the absence of one.
	if (state.limit.share >= 0)
		text += one("loadpulse_cpu_limit_cpus", "gauge", "The CPU limit of the run's cgroup now, in CPUs.",
		    label_set(state, nullptr), state.limit.share);
	// Only not_held gives 0 here, so a run that cannot tell yet shows 1. In the result it is the
	// other way round: loadpulse_run_held is 1 for held alone.
	return text + one("loadpulse_held", "gauge", held_help, label_set(state, nullptr),
	    state.so_far == Verdict::not_held ? 0 : 1);
}

// The end's timestamp is the time of this call, so the text is to be made once, when the run ends,
// and kept. wait_once appends the kept text to that of metrics_now, so a metric added here must
// not bear a name used there.
std::string metrics_result(const State &state, const Summary &s, int status)
{
	std::string labels = label_set(state, nullptr);
	return one("loadpulse_run_held", "gauge", "Whether the run's load was held: 1, or 0.", labels,
	           s.verdict == Verdict::held ? 1 : 0) +
	    one("loadpulse_run_status", "gauge", "The run's exit status, as loadpulse-calibrate(1) lists them.",
	        labels, status) +
	    one("loadpulse_run_busy_ratio", "gauge", "The mean share of a CPU a worker over the run.", labels,
	        s.busy / 100) +
	    one("loadpulse_run_asked_ratio", "gauge", "The share of a CPU asked of each worker, over the run.", labels,
	        s.asked / 100) +
	    one("loadpulse_run_end_timestamp_seconds", "gauge", "When the run ended, in seconds since the epoch.", labels,
	        realtime_s());
}

void write_metrics_file(State &state, const std::string &text)
{
	const std::string &path = state.plan.metrics_file;
	if (path.empty())
		return;
	replace_file_or_say(path, text, "metrics", state.out.said_file);
}
