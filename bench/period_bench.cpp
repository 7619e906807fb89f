// SPDX-License-Identifier: MIT
// How long one cycle of the built program really lasts with no work, with
// the timer slack it sets for itself and with the system's default slack.
// The program sleeps once a cycle, so its voluntary context switches over a
// fixed time count its cycles.
#include <benchmark/benchmark.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs the program as a child process and works out its real period from counters in /proc.
// cycle_period starts it, waits until it has slept a few times, then divides the time that passes
// by the voluntary switches counted in it. The child's pid ties the helpers together, and once
// start has succeeded, each way out of the loop body goes through stop, so that no child outlives
// its measurement.
extern char **environ;

namespace {

double now_s()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void pause_s(double seconds)
{
	timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
	// An interrupted nanosleep writes the time still left into ts, so the loop sleeps only the
	// rest: 0.1 s begins as 0 s and 100000000 ns.
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
	}
}

// Returns -1 when the file does not open or holds no number where one is looked for. An empty key
// takes the first line, as timerslack_ns is a bare number.
long proc_number(pid_t pid, const char *file, const char *key)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
	FILE *f = std::fopen(path, "r");
	if (f == nullptr)
		return -1;
	long value = -1;
	char line[256];
	std::string prefix = key;
	while (std::fgets(line, sizeof line, f) != nullptr) {
		// The key must stand at the very start of the line, or nonvoluntary_ctxt_switches would
		// match as well.
		if (prefix.empty() || std::string(line).rfind(prefix, 0) == 0) {
			std::sscanf(line + prefix.size(), "%ld", &value);
			break;
		}
	}
	std::fclose(f);
	return value;
}

long voluntary_switches(pid_t pid)
{
	return proc_number(pid, "status", "voluntary_ctxt_switches:");
}

pid_t start(const std::string &interval_ms)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	std::string program = LOADPULSE_PATH;
	std::string work = "0";
	char *argv[] = {program.data(), const_cast<char *>(interval_ms.c_str()), work.data(), nullptr};
	pid_t pid = -1;
	// A failed posix_spawn may leave pid unspecified, so it is set back to the -1 that the caller
	// tests for.
	if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

void stop(pid_t pid)
{
	kill(pid, SIGTERM);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
}

void cycle_period(benchmark::State &state)
{
	const long interval_ms = state.range(0);
	const bool default_slack = state.range(1) != 0;
	// At 1 ms, 2 s hold up to about 2000 cycles; at 10 ms, 4 s hold up to about 400.
	const double window_s = interval_ms < 10 ? 2.0 : 4.0;

	for (auto _ : state) {
		pid_t pid = start(std::to_string(interval_ms));
		if (pid < 0) {
			state.SkipWithError("cannot start " LOADPULSE_PATH);
			return;
		}
		// Past start-up, so that the program has set its own slack.
		for (double deadline = now_s() + 2; voluntary_switches(pid) < 3 && now_s() < deadline;)
			pause_s(0.001);
		if (default_slack) {
			char path[64];
			std::snprintf(path, sizeof path, "/proc/%d/timerslack_ns", static_cast<int>(pid));
			FILE *f = std::fopen(path, "w");
			// Writing 0 restores the system's default; another process's
			// slack needs CAP_SYS_NICE.
			bool reset = f != nullptr && std::fputs("0", f) >= 0;
			// The text is buffered, so a refused write may show only at fclose. It comes before
			// reset in the condition so that the file is closed even when fputs failed.
			reset = f != nullptr && std::fclose(f) == 0 && reset;
			if (!reset) {
				stop(pid);
				state.SkipWithError("cannot reset the timer slack (needs CAP_SYS_NICE)");
				return;
			}
		}
		pause_s(0.1);
		long slack_ns = proc_number(pid, "timerslack_ns", "");
		long switches_before = voluntary_switches(pid);
		double start_s = now_s();
		pause_s(window_s);
		long cycles = voluntary_switches(pid) - switches_before;
		// The pause can overrun, so the period is taken from the time measured, not from window_s.
		double elapsed_s = now_s() - start_s;
		stop(pid);

		state.SetIterationTime(elapsed_s);
		double period_ms = elapsed_s * 1000.0 / static_cast<double>(cycles);
		state.counters["cycles"] = static_cast<double>(cycles);
		state.counters["period_ms"] = period_ms;
		state.counters["period/interval"] = period_ms / static_cast<double>(interval_ms);
		state.counters["slack_ns"] = static_cast<double>(slack_ns);
	}
}

BENCHMARK(cycle_period)
    ->ArgNames({"interval_ms", "default_slack"})
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
