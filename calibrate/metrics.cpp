// SPDX-License-Identifier: MIT
// The run's Prometheus metrics, in the text exposition format: served by
// --metrics, and written whole to --metrics-file.
#include "run.hpp"

#include "format.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <err.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A bare quote would close a label's value early and a bare newline would end its sample's line,
// so both are escaped: a"b comes out as a\"b.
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
std::string labels_of(const Run &run, const Worker *w, const std::string &first = "")
{
	// first is a label already written out as key="value" and goes in unescaped; whether text is
	// empty then tells add if a comma is due.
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
	for (const Label &l : run.style.labels)
		add(l.key, l.value);
	// Without a label there are no braces either, and the metric's name stands bare.
	return text.empty() ? "" : "{" + text + "}";
}

std::string head(const char *name, const char *type, const char *help)
{
	return format("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

std::string number(double value)
{
	// Fifteen digits keep a time since the epoch finer than a second: ten go before the point,
	// which leaves five after it.
	return format("%.15g", value);
}

// One sample a worker, where value says it has one.
template <class Value>
std::string each_worker(const Run &run, const char *name, const char *type, const char *help, Value value)
{
	// value answers NaN for a worker with nothing to report. The head is put on last, and only
	// over samples, so a metric without one is left out whole.
	std::string text;
	for (const Worker &w : run.workers)
		if (double v = value(w); !std::isnan(v))
			text += name + labels_of(run, &w) + " " + number(v) + "\n";
	return text.empty() ? "" : head(name, type, help) + text;
}

} // namespace

std::string metrics_now(const Run &run)
{
	std::string text = head("loadpulse_build_info", "gauge", "The version of loadpulse-calibrate, always 1.") +
	    "loadpulse_build_info" + labels_of(run, nullptr, "version=\"" LOADPULSE_VERSION "\"") + " 1\n";
	// Shares are held in percent and exported as ratios: a target of 50 becomes 0.5.
	text += each_worker(run, "loadpulse_asked_ratio", "gauge", "The share of a CPU asked of the worker.",
	    [](const Worker &w) { return w.target / 100; });
	text += each_worker(run, "loadpulse_busy_ratio", "gauge", "The share of a CPU the worker's last window measured.",
	    [](const Worker &w) { return w.last_busy / 100; });
	text += each_worker(run, "loadpulse_cpu_seconds_total", "counter",
	    "CPU time of the worker's loadpulse processes, those ended included.", [](const Worker &w) {
		    Sample now;
		    // The living process adds to ended_cpu_s only if it has a pid and times_of could fill
		    // now; otherwise it adds 0.
		    return w.ended_cpu_s + (w.proc.pid >= 0 && times_of(w.proc, now) ? now.cpu : 0);
	    });
	text += each_worker(run, "loadpulse_work_factor", "gauge", "The worker's work factor now.",
	    [](const Worker &w) { return static_cast<double>(w.factor); });
	text += each_worker(run, "loadpulse_windows_total", "counter", "The worker's windows.",
	    [](const Worker &w) { return static_cast<double>(w.windows); });
	text += each_worker(run, "loadpulse_missed_windows_total", "counter",
	    "The worker's counted windows off the tolerance.", [](const Worker &w) { return static_cast<double>(w.missed); });
	text += head("loadpulse_held", "gauge", "1 until the load is not held, then 0.") + "loadpulse_held" +
	    labels_of(run, nullptr) + (run.held ? " 1\n" : " 0\n");
	return text;
}

std::string metrics_result(const Run &run, const Summary &s)
{
	// The run's end is the moment of this call, not a time kept in the summary.
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	std::string labels = labels_of(run, nullptr);
	return head("loadpulse_run_held", "gauge", "Whether the run's load was held: 1, or 0.") + "loadpulse_run_held" +
	    labels + (s.held ? " 1\n" : " 0\n") +
	    head("loadpulse_run_busy_ratio", "gauge", "The mean share of a CPU a worker over the run.") +
	    "loadpulse_run_busy_ratio" + labels + " " + number(s.busy / 100) + "\n" +
	    head("loadpulse_run_asked_ratio", "gauge", "The share of a CPU asked of each worker, over the run.") +
	    "loadpulse_run_asked_ratio" + labels + " " + number(s.asked / 100) + "\n" +
	    head("loadpulse_run_end_timestamp_seconds", "gauge", "When the run ended, in seconds since the epoch.") +
	    "loadpulse_run_end_timestamp_seconds" + labels + " " +
	    number(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9) + "\n";
}

void write_metrics_file(Run &run, const std::string &text)
{
	const std::string &path = run.plan.metrics_file;
	if (path.empty())
		return;
	// Beside it, so that the rename replaces it at once; a name that does
	// not end in .prom, so that a collector never reads it half-written.
	std::string temporary = path + ".XXXXXX";
	// mkstemp writes the name it chose over the X's in place, so temporary names the real file
	// from here on.
	int fd = mkstemp(temporary.data());
	// mkstemp makes the file for its owner alone; 0644 lets a collector under another user read
	// it. A short write counts as a failure.
	bool written = fd >= 0 && fchmod(fd, 0644) == 0 &&
	    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	int error = errno;
	// close stands before the test of written so that the descriptor is released after a failed
	// write too; the rename waits for all of it to succeed.
	written = fd >= 0 && close(fd) == 0 && written && rename(temporary.c_str(), path.c_str()) == 0;
	if (!written)
		error = errno;
	if (!written && fd >= 0)
		unlink(temporary.c_str());
	// Metrics are written again and again in a run, so said_file keeps a lasting failure to one
	// warning.
	if (!written && !run.said_file) {
		warnx("cannot write the metrics to %s: %s; the run goes on", path.c_str(), std::strerror(error));
		run.said_file = true;
	}
}
