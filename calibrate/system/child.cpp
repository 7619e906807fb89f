// SPDX-License-Identifier: MIT
#include "child.hpp"

#include "clock.hpp"
#include "kernel.hpp"
#include "limits.hpp"

#include <cerrno>
#include <cstdio>
#include <err.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int open_file(pid_t pid, const char *file)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), file);
	return open(path, O_RDONLY | O_CLOEXEC);
}

// Each read from the start makes the file's text afresh.
bool read_again(int fd, std::string &text)
{
	char chunk[4096];
	// A descriptor of -1 counts as a failed read, so callers need not check their opens. Reading
	// at offset 0 leaves the file position alone, which lets one descriptor serve again and again.
	// Text past 4096 bytes is cut off.
	ssize_t n = fd >= 0 ? pread(fd, chunk, sizeof chunk, 0) : -1;
	if (n <= 0)
		return false;
	text.assign(chunk, static_cast<std::size_t>(n));
	return true;
}

bool read_proc(pid_t pid, const char *file, std::string &text)
{
	int fd = open_file(pid, file);
	bool read = read_again(fd, text);
	if (fd >= 0)
		close(fd);
	return read;
}

// schedstat counts CPU time in nanoseconds; stat only in clock ticks.
bool cpu_times_of(const Proc &proc, Sample &s)
{
	std::string text;
	unsigned long long ns = 0;
	unsigned long long waited = 0;
	// Only this path sets s.waited; the fallback to stat below leaves it as the caller had it.
	if (read_again(proc.schedstat, text) && schedstat_in(text, ns, waited)) {
		s.cpu = static_cast<double>(ns) * 1e-9;
		s.waited = static_cast<double>(waited) * 1e-9;
		return true;
	}
	unsigned long long utime = 0;
	unsigned long long stime = 0;
	if (!read_proc(proc.pid, "stat", text) || !stat_times_in(text, utime, stime))
		return false;
	// With 100 ticks a second, 250 user and 50 system ticks make 3 s.
	s.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
	return true;
}

} // namespace

pid_t start_child(const std::string &program, const std::string &interval_ms,
    const std::string &work_factor, int cpu, const sigset_t &mask, int out_fd)
{
	pid_t parent = getpid();
	pid_t pid = fork();
	// The parent leaves here, as does a failed fork with -1; all that follows runs in the child.
	if (pid != 0)
		return pid;
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	// Had the parent died before the prctl took hold, no signal would come; a changed parent pid
	// tells.
	if (getppid() != parent)
		_exit(127);
	// A CPU taken from the run's cpuset since the run last read it: the
	// worker starts where the cpuset lets it, and the run's next look,
	// which finds the CPUs changed, moves it.
	if (cpu >= 0 && !pin_to_cpu(cpu) && errno != EINVAL) {
		warn("cannot pin %s to CPU %d", program.c_str(), cpu);
		_exit(127);
	}
	// The mask outlives the exec, so the program starts with it.
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	if (out_fd != STDOUT_FILENO)
		dup2(out_fd, STDOUT_FILENO);
	const char *argv[] = {program.c_str(), interval_ms.c_str(), work_factor.c_str(), nullptr};
	execvp(argv[0], const_cast<char *const *>(argv));
	warn("cannot run %s", argv[0]);
	// Not exit, which would flush the parent's stdio buffers, copied by the fork, a second time.
	_exit(127);
}

double end_child(pid_t pid)
{
	// The pid must be a child's own: kill takes -1 to mean every process we may signal.
	kill(pid, SIGKILL);
	rusage usage{};
	// A signal to us may interrupt the wait, and giving up then would leave a zombie and its usage
	// unread.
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
	// A file that does not open stays -1; without schedstat, times_of still works through stat.
	return Proc{pid, open_file(pid, "schedstat"), open_file(pid, "status")};
}

void close_proc(Proc &proc)
{
	for (int *fd : {&proc.schedstat, &proc.status}) {
		// The -1 put in each place makes a second call harmless.
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
	proc.pid = -1;
}

bool switches_of(const Proc &proc, long &switches)
{
	std::string text;
	unsigned long long count = 0;
	if (!read_again(proc.status, text) || !switches_in(text, count))
		return false;
	switches = static_cast<long>(count);
	return true;
}

bool times_of(const Proc &proc, Sample &s)
{
	// The CPU time is read at some moment between the two clock readings.
	double before = monotonic_s();
	bool read = cpu_times_of(proc, s);
	// Readings of 10.000 and 10.002 give 10.001, at most 1 ms off.
	s.wall = (before + monotonic_s()) / 2;
	return read;
}

bool sample_of(const Proc &proc, Sample &s)
{
	return switches_of(proc, s.switches) && times_of(proc, s);
}

char state_in_loadpulse(pid_t pid)
{
	std::string text;
	// Between fork and exec the child still bears our command name, so this tells when the exec is
	// done.
	return read_proc(pid, "stat", text) ? loadpulse_state_in(text) : '\0';
}

int cpu_of(pid_t pid)
{
	std::string text;
	return read_proc(pid, "stat", text) ? last_cpu_in(text) : -1;
}
