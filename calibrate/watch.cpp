// SPDX-License-Identifier: MIT
#include "watch.hpp"

#include "cycle.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <err.h>
#include <iterator>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void note_signal(int signo)
{
	stop_signal = signo;
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved[std::size(stop_signals)];

// A signal that was ignored when we started stays ignored, as a shell
// expects of a background job.
void catch_stop_signals()
{
	struct sigaction action {};
	action.sa_handler = note_signal;
	sigemptyset(&action.sa_mask);
	for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
		sigaction(stop_signals[i], nullptr, &saved[i]);
		if (saved[i].sa_handler != SIG_IGN)
			sigaction(stop_signals[i], &action, nullptr);
	}
}

void restore_stop_signals()
{
	for (std::size_t i = 0; i < std::size(stop_signals); ++i)
		sigaction(stop_signals[i], &saved[i], nullptr);
}

struct Sample {
	double wall = 0;
	double cpu = 0;     // seconds of CPU time, user and system
	long switches = -1; // voluntary context switches: one a sleep
};

bool read_proc(pid_t pid, const char *file, char *text, std::size_t size)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	ssize_t n = read(fd, text, size - 1);
	close(fd);
	if (n <= 0)
		return false;
	text[n] = '\0';
	return true;
}

// schedstat counts CPU time in nanoseconds; stat only in clock ticks.
bool cpu_of(pid_t pid, double &cpu)
{
	char text[4096];
	unsigned long long ns = 0;
	if (read_proc(pid, "schedstat", text, sizeof text) && std::sscanf(text, "%llu", &ns) == 1) {
		cpu = static_cast<double>(ns) * 1e-9;
		return true;
	}
	unsigned long long utime = 0;
	unsigned long long stime = 0;
	const char *tail = read_proc(pid, "stat", text, sizeof text) ? std::strrchr(text, ')') : nullptr;
	if (tail == nullptr ||
	    std::sscanf(tail, ") %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
		return false;
	cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
	return true;
}

bool sample_of(pid_t pid, Sample &s)
{
	char text[4096];
	if (!read_proc(pid, "status", text, sizeof text))
		return false;
	const char *field = std::strstr(text, "\nvoluntary_ctxt_switches:");
	if (field == nullptr || std::sscanf(field, "\nvoluntary_ctxt_switches: %ld", &s.switches) != 1)
		return false;
	s.wall = monotonic_s();
	return cpu_of(pid, s.cpu);
}

pid_t start_child(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor)
{
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	// Ended by the kernel if we die first, however we die.
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != parent)
		_exit(127);
	// Its report line goes with our notes, so that our output is the
	// measurement alone.
	dup2(STDERR_FILENO, STDOUT_FILENO);
	const char *argv[] = {program.c_str(), interval_ms.c_str(), work_factor.c_str(), nullptr};
	execvp(argv[0], const_cast<char *const *>(argv));
	warn("cannot run %s", argv[0]);
	_exit(127);
}

void end_child(pid_t pid)
{
	kill(pid, SIGKILL);
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
	}
}

void pause_ms(long ms)
{
	timespec ts{0, ms * 1000000L};
	nanosleep(&ts, nullptr);
}

} // namespace

Watched watch_load(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor, double seconds)
{
	Watched w;
	catch_stop_signals();
	pid_t pid = start_child(program, interval_ms, work_factor);
	if (pid < 0) {
		w.error = std::string("cannot start ") + program + ": " + std::strerror(errno);
		restore_stop_signals();
		return w;
	}

	// A cycle begins where the program falls asleep: where its count of
	// voluntary switches has moved since the last look.
	Sample first;
	Sample last;
	long seen = -1;
	for (double deadline = monotonic_s() + seconds; monotonic_s() < deadline && stop_signal == 0;) {
		pause_ms(1);
		if (waitpid(pid, nullptr, WNOHANG) == pid) {
			w.error = program + " ended by itself";
			pid = -1;
			break;
		}
		Sample s;
		if (!sample_of(pid, s))
			continue;
		if (seen >= 0 && s.switches != seen) {
			if (first.switches < 0)
				first = s;
			else
				last = s;
		}
		seen = s.switches;
	}
	if (pid > 0)
		end_child(pid);
	restore_stop_signals();
	// Ended as the signal would have ended us, now that the child is gone.
	if (stop_signal != 0)
		raise(stop_signal);

	w.cycles = last.switches - first.switches;
	if (w.error.empty() && first.switches < 0) {
		char why[128];
		std::snprintf(why, sizeof why, "it never fell asleep in %g s, so no cycle could be measured"
		    " (a sleep of 0 ms does not sleep)", seconds);
		w.error = why;
		return w;
	}
	if (w.error.empty() && (last.switches < 0 || w.cycles < 1)) {
		char why[96];
		std::snprintf(why, sizeof why, "no whole cycle in %g s; give it more seconds", seconds);
		w.error = why;
		return w;
	}
	if (!w.error.empty())
		return w;
	double wall = last.wall - first.wall;
	w.busy = (last.cpu - first.cpu) / wall;
	w.period_s = wall / static_cast<double>(w.cycles);
	return w;
}
