// SPDX-License-Identifier: MIT
#include "child.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Starts programs by fork and exec with their output on pipes, then reads, signals, waits for and
// measures them, with deadlines on a monotonic clock. A Child owns its process and the read ends
// of both pipes from spawn to its destructor. Its line readers share read_line, which keeps what
// follows a newline in that stream's buffer for the next call. Once wait sees the program end it
// sets reaped_, after which signal and the destructor leave the pid alone, as the kernel may reuse
// it. The free functions at the end look at files, PATH and processes by pid.
extern char **environ;

long long now_ms()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms)
{
	timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
	// An interrupted nanosleep leaves the remaining time in ts, so each retry sleeps only for the
	// rest.
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
	}
}

Child::Child(const std::string &path, const std::vector<std::string> &argv,
    const std::vector<std::string> &extra_env)
{
	// These pointers borrow the strings of argv, which outlive the call to spawn. The null at the
	// end is what execve stops at.
	std::vector<char *> args;
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);
	spawn(path, args.data(), extra_env);
}

Child Child::without_argv(const std::string &path)
{
	Child child;
	// Just the terminator, so not even an argv[0] is passed on.
	char *no_args[] = {nullptr};
	child.spawn(path, no_args, {});
	return child;
}

// The source is left with -1 for its pid and descriptors, so its destructor neither kills the
// program nor closes the pipes that now belong here.
Child::Child(Child &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_),
      out_(std::exchange(other.out_, -1)), err_(std::exchange(other.err_, -1)),
      out_buf_(std::move(other.out_buf_)), err_buf_(std::move(other.err_buf_))
{
}

void Child::spawn(const std::string &path, char *const argv[], const std::vector<std::string> &extra_env)
{
	int out_pipe[2];
	int err_pipe[2];
	// An early return leaves pid_ at -1, which started() reports as false.
	if (pipe2(out_pipe, O_CLOEXEC) != 0)
		return;
	if (pipe2(err_pipe, O_CLOEXEC) != 0) {
		close(out_pipe[0]);
		close(out_pipe[1]);
		return;
	}

	// The extra entries replace any of the same name.
	std::vector<std::string> env_storage = extra_env;
	for (char **e = environ; *e != nullptr; ++e) {
		std::string entry = *e;
		// The prefix keeps its "=", so an extra "HOMEDIR=x" does not replace "HOME=/root".
		std::string prefix = entry.substr(0, entry.find('=') + 1);
		bool replaced = false;
		for (const std::string &extra : extra_env)
			replaced = replaced || extra.compare(0, prefix.size(), prefix) == 0;
		if (!replaced)
			env_storage.push_back(std::move(entry));
	}
	// Pointers are taken only once env_storage is complete, since a later push_back could move the
	// strings they point into.
	std::vector<char *> env;
	for (std::string &entry : env_storage)
		env.push_back(entry.data());
	env.push_back(nullptr);

	// Forked rather than spawned, to die with the test: one that crashes,
	// or that ctest kills at its timeout, leaves nothing running.  A program
	// that cannot be run is told by its errno on a pipe that exec closes.
	int failed[2];
	if (pipe2(failed, O_CLOEXEC) != 0) {
		for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
			close(fd);
		return;
	}
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		// If the parent died before prctl took effect, no death signal will come. The changed
		// parent pid shows it, and the child leaves by itself.
		if (getppid() != parent)
			_exit(127);
		// Each onto its own number, open across exec, whatever was open before.
		auto onto = [](int fd, int target) {
			// dup2 onto the same number does nothing and would leave close-on-exec set, so the
			// flag is cleared by hand.
			if (fd == target)
				fcntl(fd, F_SETFD, 0);
			else
				dup2(fd, target);
		};
		onto(open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
		// Output goes before error because its write end may itself be number 2. Started with 0
		// and 2 closed, out_pipe is {0, 2}, and 2 must be copied to 1 before err_pipe takes it
		// over.
		onto(out_pipe[1], STDOUT_FILENO);
		onto(err_pipe[1], STDERR_FILENO);
		struct sigaction default_action = {};
		default_action.sa_handler = SIG_DFL;
		// Exec resets handlers but keeps ignored signals ignored, hence the explicit defaults. The
		// calls for SIGKILL and SIGSTOP fail, which does no harm.
		for (int signo = 1; signo < NSIG; ++signo)
			sigaction(signo, &default_action, nullptr);
		// The mask of blocked signals also survives exec, so it is emptied here.
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		execve(path.c_str(), argv, env.data());
		int error = errno;
		// What is told is the errno; the status is never read.
		[[maybe_unused]] ssize_t told = write(failed[1], &error, sizeof error);
		_exit(127);
	}
	// The parent's copy must be closed first, or the read below would never see end of file after
	// a successful exec.
	close(failed[1]);
	int error = 0;
	// Blocks until the child has exec'd or failed: 0 bytes mean the pipe closed on exec, a whole
	// int is the errno.
	ssize_t told = pid > 0 ? read(failed[0], &error, sizeof error) : 0;
	close(failed[0]);
	if (told == sizeof error) {
		// The failed child is reaped here and pid_ stays -1, so the destructor has no process to
		// deal with.
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
		}
	} else if (pid > 0) {
		pid_ = pid;
	}

	// While the parent held a write end, its reads could not reach end of file when the program
	// ends.
	close(out_pipe[1]);
	close(err_pipe[1]);
	out_ = out_pipe[0];
	err_ = err_pipe[0];
}

Child::~Child()
{
	// The pid must be positive, since kill with -1 signals every process it may. SIGKILL cannot be
	// caught, so the wait that follows comes to an end.
	if (pid_ > 0 && !reaped_) {
		kill(pid_, SIGKILL);
		int status = 0;
		while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
		}
	}
	if (out_ >= 0)
		close(out_);
	if (err_ >= 0)
		close(err_);
}

std::optional<std::string> Child::read_line(int fd, std::string &buffer, int timeout_ms)
{
	long long deadline = now_ms() + timeout_ms;
	for (;;) {
		// The buffer is searched before the clock is checked, so a line already read is returned
		// even with a timeout of 0.
		std::string::size_type newline = buffer.find('\n');
		if (newline != std::string::npos) {
			std::string line = buffer.substr(0, newline);
			// One read can bring several lines: from "a\nb\n" this call returns "a" and leaves
			// "b\n" for the next.
			buffer.erase(0, newline + 1);
			return line;
		}
		long long left = deadline - now_ms();
		if (fd < 0 || left <= 0)
			return std::nullopt;
		pollfd p{fd, POLLIN, 0};
		int ready = poll(&p, 1, static_cast<int>(left));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			return std::nullopt;
		char chunk[4096];
		ssize_t n = read(fd, chunk, sizeof chunk);
		if (n <= 0)
			return std::nullopt;
		buffer.append(chunk, static_cast<std::size_t>(n));
	}
}

bool Child::out_silent(int timeout_ms)
{
	// Text that an earlier read_line took from the pipe but did not return counts as output too.
	if (!out_buf_.empty())
		return false;
	pollfd p{out_, POLLIN, 0};
	if (poll(&p, 1, timeout_ms) == 0)
		return true;
	char byte;
	// End of file is silence too: the program is gone, which other checks catch.
	return read(out_, &byte, 1) == 0;
}

std::optional<int> Child::wait(int timeout_ms, int flags)
{
	long long deadline = now_ms() + timeout_ms;
	for (;;) {
		int status = 0;
		// WNOHANG keeps the call from blocking past the deadline. The status is asked for before
		// the time is checked, so a timeout of 0 still looks once.
		pid_t r = waitpid(pid_, &status, flags | WNOHANG);
		if (r == pid_) {
			// A stop or continue reported through flags is returned as well, but the process lives
			// on and still has to be reaped.
			if (WIFEXITED(status) || WIFSIGNALED(status))
				reaped_ = true;
			return status;
		}
		if (r < 0 && errno != EINTR)
			return std::nullopt;
		if (now_ms() >= deadline)
			return std::nullopt;
		sleep_ms(5);
	}
}

bool Child::signal(int signo) const
{
	// A program that has ended but was not waited for still holds its pid, so the signal succeeds
	// there.
	return pid_ > 0 && !reaped_ && kill(pid_, signo) == 0;
}

std::string file_text(const std::string &path)
{
	FILE *f = std::fopen(path.c_str(), "r");
	if (f == nullptr)
		return {};
	std::string text;
	char chunk[1024];
	// Read until nothing comes, because files under /proc report a size of 0. Appending by count
	// keeps null bytes, such as those in cmdline.
	for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
		text.append(chunk, n);
	std::fclose(f);
	return text;
}

bool write_text(const std::string &path, const std::string &text)
{
	FILE *f = std::fopen(path.c_str(), "w");
	if (f == nullptr)
		return false;
	bool written = std::fputs(text.c_str(), f) >= 0;
	// The text may sit in stdio's buffer until fclose, so a refused write can show only there.
	// fclose comes first in the test so that the file is closed even if fputs failed.
	return std::fclose(f) == 0 && written;
}

CpuTimes Child::cpu_use_over(int ms, double &wall) const
{
	long long start = now_ms();
	CpuTimes before = cpu_times();
	sleep_ms(ms);
	CpuTimes after = cpu_times();
	wall = static_cast<double>(now_ms() - start) / 1000.0;
	return {after.user - before.user, after.system - before.system};
}

std::string Child::proc(const char *file) const
{
	return file_text("/proc/" + std::to_string(pid_) + "/" + file);
}

// The fields of /proc/PID/stat that follow the command name, from the state on.
std::string Child::stat_tail() const
{
	std::string text = proc("stat");
	// The command name may itself hold ") ", so the last one is sought: "42 (a) b) S 1" gives "S
	// 1".
	std::string::size_type close_paren = text.rfind(") ");
	return close_paren == std::string::npos ? std::string() : text.substr(close_paren + 2);
}

char Child::state() const
{
	std::string tail = stat_tail();
	return tail.empty() ? '?' : tail[0];
}

CpuTimes Child::cpu_times() const
{
	// utime and stime are the 12th and 13th fields after the command name.
	std::string tail = stat_tail();
	unsigned long long utime = 0;
	unsigned long long stime = 0;
	// The eleven skipped fields run from the state on. An empty tail, from a process that is gone,
	// gives -1 for both times, which no real count can be.
	if (std::sscanf(tail.c_str(), "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu %llu", &utime, &stime) != 2)
		return {-1.0, -1.0};
	auto tick = static_cast<double>(sysconf(_SC_CLK_TCK));
	return {static_cast<double>(utime) / tick, static_cast<double>(stime) / tick};
}

std::optional<std::string> on_path(const std::string &name)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
	for (std::string::size_type start = 0; start <= dirs.size();) {
		std::string::size_type end = dirs.find(':', start);
		// The last entry has no colon. Ending it at the size moves start past the size and stops
		// the loop: in "/usr/bin:/bin" start goes 0, 9, 14.
		if (end == std::string::npos)
			end = dirs.size();
		std::string candidate = dirs.substr(start, end - start) + "/" + name;
		if (access(candidate.c_str(), X_OK) == 0)
			return candidate;
		start = end + 1;
	}
	return std::nullopt;
}

Finished Child::finish(int timeout_ms)
{
	Finished f;
	long long deadline = now_ms() + timeout_ms;
	// All three steps share one deadline, and the time left is never negative.
	auto left = [deadline] { return static_cast<int>(std::max(0LL, deadline - now_ms())); };
	while (std::optional<std::string> line = out_line(left()))
		f.out.push_back(*line);
	// Each read of standard error gets at least 100 ms, so a program that used up the time on its
	// output can still have its messages collected.
	while (std::optional<std::string> line = err_line(std::max(left(), 100)))
		f.err += *line + "\n";
	f.status = wait(left());
	return f;
}

Finished run_to_end(const std::string &path, const std::vector<std::string> &argv, int timeout_ms,
    const std::vector<std::string> &extra_env)
{
	// Destroyed after finish has made its result, which kills and reaps a program that is still
	// running.
	Child child(path, argv, extra_env);
	return child.finish(timeout_ms);
}

Finished run_calibrator(const std::string &path, const std::vector<std::string> &args, int timeout_ms)
{
	std::vector<std::string> argv{"loadpulse-calibrate"};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_to_end(path, argv, timeout_ms);
}

std::string seen(const Finished &f)
{
	std::string text;
	if (!f.status)
		text = "still running when the test gave up on it";
	else if (WIFEXITED(*f.status))
		text = "exited with status " + std::to_string(WEXITSTATUS(*f.status));
	else if (WIFSIGNALED(*f.status))
		text = std::string("ended by ") + strsignal(WTERMSIG(*f.status));
	text += "\nstandard error:\n" + f.err + "last lines of standard output:\n";
	// Starts five from the end, so 8 lines start at index 3. The size test keeps the unsigned
	// subtraction from wrapping with fewer.
	for (std::size_t i = f.out.size() > 5 ? f.out.size() - 5 : 0; i < f.out.size(); ++i)
		text += f.out[i] + "\n";
	return text;
}

bool exited_with(const std::optional<int> &status, int code)
{
	// WIFEXITED has to come first: a death by SIGKILL can have status 9, whose exit code part is 0
	// and would pass for success.
	return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

std::vector<pid_t> children_of(pid_t pid)
{
	std::string task = std::to_string(pid);
	// The main thread's id equals the pid, hence the same number twice. A process that is gone
	// gives an empty list.
	std::istringstream list(file_text("/proc/" + task + "/task/" + task + "/children"));
	std::vector<pid_t> children;
	for (pid_t child; list >> child;)
		children.push_back(child);
	return children;
}

pid_t first_child_of(pid_t pid)
{
	std::vector<pid_t> children = children_of(pid);
	return children.empty() ? -1 : children.front();
}

bool runs_program(pid_t pid, const std::string &path)
{
	std::string cmdline = file_text("/proc/" + std::to_string(pid) + "/cmdline");
	// Arguments in cmdline end in null bytes and c_str() stops at the first, so this compares the
	// whole of argv[0]. The program must have been started with its path there.
	return cmdline.c_str() == path;
}

bool gone_within(pid_t pid, int timeout_ms)
{
	// The deadline is tested before each look, so a timeout of 0 returns false without looking.
	for (long long deadline = now_ms() + timeout_ms; now_ms() < deadline; sleep_ms(10)) {
		std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
		std::string::size_type paren = stat.rfind(") ");
		// Gone, or a zombie that its new parent has yet to reap.
		if (stat.empty() || (paren != std::string::npos && stat[paren + 2] == 'Z'))
			return true;
	}
	return false;
}

std::string preload_asan_env()
{
	const char *options = std::getenv("ASAN_OPTIONS");
	std::string env = "ASAN_OPTIONS=verify_asan_link_order=0";
	// Options already set are carried over after a colon, since as an extra_env entry this
	// replaces the inherited ASAN_OPTIONS.
	return options != nullptr && *options != '\0' ? env + ":" + options : env;
}
