// SPDX-License-Identifier: MIT
#include "child.hpp"

#include "clock.hpp"
#include "limits.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts a program as a child pinned to a CPU, reads its CPU time, context switches, state and CPU
// from /proc, then kills and reaps it. Readings come in two ways: a Proc keeps schedstat and
// status open, so that repeated samples only read them again, while stat is opened afresh by pid
// at each use. open_proc's descriptors belong to the caller until close_proc. Once end_child has
// reaped the child, the kernel may give its pid to another process, so no reading by pid should
// follow.
int open_file(pid_t pid, const char *file)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
	return open(path, O_RDONLY | O_CLOEXEC);
}

// Each read from the start makes the file's text afresh.
bool read_again(int fd, char *text, std::size_t size)
{
	// A descriptor of -1 counts as a failed read, so callers need not check the open. One byte is
	// kept for the terminator, and text longer than the buffer is cut off.
	ssize_t n = fd >= 0 ? pread(fd, text, size - 1, 0) : -1;
	if (n <= 0)
		return false;
	text[n] = '\0';
	return true;
}

bool read_proc(pid_t pid, const char *file, char *text, std::size_t size)
{
	int fd = open_file(pid, file);
	bool read = read_again(fd, text, size);
	if (fd >= 0)
		close(fd);
	return read;
}

// Reads a number and moves past it; false where there is none.  (No
// sscanf: in a static program it brings a scanner for every type.)
bool number_at(const char *&at, unsigned long long &value)
{
	char *end = nullptr;
	// strtoull skips leading spaces, so one call after another reads fields side by side.
	value = std::strtoull(at, &end, 10);
	if (end == at)
		return false;
	at = end;
	return true;
}

// The n-th field of /proc/PID/stat after the command's name, whose state is
// the first, or nullptr.
const char *stat_field(const char *text, int n)
{
	// The command's name may itself hold spaces and parentheses, so only the last ')' surely ends
	// it. In ") S 1 7", n = 1 gives "S" and n = 2 gives "1".
	const char *at = std::strrchr(text, ')');
	for (int i = 0; at != nullptr && i < n; ++i)
		at = std::strchr(at + 1, ' ');
	return at != nullptr ? at + 1 : nullptr;
}

// schedstat counts CPU time in nanoseconds; stat only in clock ticks.
bool cpu_times_of(const Proc &proc, Sample &s)
{
	char text[4096];
	unsigned long long ns = 0;
	unsigned long long waited = 0;
	const char *at = text;
	if (read_again(proc.schedstat, text, sizeof text) && number_at(at, ns) && number_at(at, waited)) {
		s.cpu = static_cast<double>(ns) * 1e-9;
		s.waited = static_cast<double>(waited) * 1e-9;
		return true;
	}
	unsigned long long utime = 0;
	unsigned long long stime = 0;
	// Field 14, utime, is the 12th after the name, and stime follows it. This way leaves s.waited
	// as it was, since stat has no such count.
	at = read_proc(proc.pid, "stat", text, sizeof text) ? stat_field(text, 12) : nullptr;
	if (at == nullptr || !number_at(at, utime) || !number_at(at, stime))
		return false;
	s.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
	return true;
}

} // namespace

pid_t start_child(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor, int cpu, const sigset_t &mask, int out_fd)
{
	// Taken before the fork, so that the child can tell whether its parent is still the same.
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	// The death signal covers only a parent that dies after this call. One that died between fork
	// and here would send nothing, but getppid then differs and the child leaves.
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != parent)
		_exit(127);
	if (cpu >= 0 && !pin_to_cpu(cpu)) {
		warn("cannot pin %s to CPU %d", program.c_str(), cpu);
		_exit(127);
	}
	// A signal mask outlives exec, so the program starts with this one.
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	if (out_fd != STDOUT_FILENO)
		dup2(out_fd, STDOUT_FILENO);
	const char *argv[] = {program.c_str(), interval_ms.c_str(), work_factor.c_str(), nullptr};
	// execvp returns only when it fails. _exit then skips the exit handlers and the buffered
	// output that fork copied from the parent.
	execvp(argv[0], const_cast<char *const *>(argv));
	warn("cannot run %s", argv[0]);
	_exit(127);
}

double end_child(pid_t pid)
{
	kill(pid, SIGKILL);
	rusage usage{};
	// A signal may interrupt the wait, which is then tried again. On another failure usage stays
	// zero, and so does the result.
	while (wait4(pid, nullptr, 0, &usage) < 0 && errno == EINTR) {
	}
	return cpu_seconds(usage);
}

double cpu_seconds(const rusage &usage)
{
	auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
	return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Proc open_proc(pid_t pid)
{
	return Proc{pid, open_file(pid, "schedstat"), open_file(pid, "status")};
}

void close_proc(Proc &proc)
{
	for (int *fd : {&proc.schedstat, &proc.status}) {
		// Setting each descriptor to -1 makes a second call harmless: it closes nothing, even if
		// the number has been reused.
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
	proc.pid = -1;
}

bool switches_of(const Proc &proc, long &switches)
{
	char text[4096];
	if (!read_again(proc.status, text, sizeof text))
		return false;
	// The newline in front keeps the search from matching inside "nonvoluntary_ctxt_switches:".
	const char *field = std::strstr(text, "\nvoluntary_ctxt_switches:");
	unsigned long long count = 0;
	const char *at = field != nullptr ? field + std::strlen("\nvoluntary_ctxt_switches:") : nullptr;
	if (at == nullptr || !number_at(at, count))
		return false;
	switches = static_cast<long>(count);
	return true;
}

bool times_of(const Proc &proc, Sample &s)
{
	// The CPU time is read at some moment between the two clock readings.
	double before = monotonic_s();
	bool read = cpu_times_of(proc, s);
	// The midpoint is off by at most half the time between the two readings.
	s.wall = (before + monotonic_s()) / 2;
	return read;
}

bool sample_of(const Proc &proc, Sample &s)
{
	// The switches are read first; if that fails, the times in s are left untouched.
	return switches_of(proc, s.switches) && times_of(proc, s);
}

char state_in_loadpulse(pid_t pid)
{
	char text[4096];
	if (!read_proc(pid, "stat", text, sizeof text))
		return '\0';
	const char *open = std::strchr(text, '(');
	const char *close = std::strrchr(text, ')');
	// The 11 characters compared include the ')', so a longer name that begins with loadpulse does
	// not match. Before its exec the child still bears its parent's name.
	if (open == nullptr || close == nullptr || std::strncmp(open, "(loadpulse)", 11) != 0 || close[1] != ' ')
		return '\0';
	return close[2];
}

int cpu_of(pid_t pid)
{
	char text[4096];
	unsigned long long cpu = 0;
	// Field 39, processor: the 37th after the command's name.
	const char *at = read_proc(pid, "stat", text, sizeof text) ? stat_field(text, 37) : nullptr;
	if (at == nullptr || !number_at(at, cpu))
		return -1;
	return static_cast<int>(cpu);
}
