// SPDX-License-Identifier: MIT
#ifndef LOADPULSE_TESTS_CHILD_HPP
#define LOADPULSE_TESTS_CHILD_HPP

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct CpuTimes {
	double user = 0;   // seconds
	double system = 0; // seconds
};

struct Finished;

// A program started with its standard output and error on pipes.  It is
// started with every signal at its default action and none blocked, so a
// test does not depend on what the shell that ran it ignores.  Whatever
// happens in the test, the destructor kills and reaps it, and it dies
// with the test where the test dies first.
class Child {
public:
	// argv[0] is passed as given; the program is run from path.
	// extra_env entries ("NAME=value") are added to this process's environment,
	// in place of any of the same name.
	Child(const std::string &path, const std::vector<std::string> &argv,
	    const std::vector<std::string> &extra_env = {});
	// Runs path with an empty argument vector.
	static Child without_argv(const std::string &path);
	~Child();
	Child(const Child &) = delete;
	Child &operator=(const Child &) = delete;
	Child(Child &&other) noexcept;

	pid_t pid() const { return pid_; }
	bool started() const { return pid_ > 0; }

	// The next line (without its newline) within timeout_ms, or nothing.
	std::optional<std::string> out_line(int timeout_ms) { return read_line(out_, out_buf_, timeout_ms); }
	std::optional<std::string> err_line(int timeout_ms) { return read_line(err_, err_buf_, timeout_ms); }
	// Everything it writes from here until it ends, within timeout_ms, and
	// how it ended; it is killed if it has not ended by then.
	Finished finish(int timeout_ms);
	// True if the program writes nothing more to standard output for timeout_ms.
	bool out_silent(int timeout_ms);

	// waitpid status once it has ended (or, with WUNTRACED or WCONTINUED in
	// flags, changed state) within timeout_ms; nothing while it goes on.
	std::optional<int> wait(int timeout_ms, int flags = 0);
	bool signal(int signo) const;

	// The text of /proc/PID/FILE, empty once the process is gone.
	std::string proc(const char *file) const;
	// From /proc/PID/stat: the one-letter state, and the CPU time spent.
	char state() const;
	CpuTimes cpu_times() const;
	// The CPU time it spends over the next ms milliseconds, and the wall
	// time they took, in seconds.
	CpuTimes cpu_use_over(int ms, double &wall) const;

private:
	Child() = default;
	void spawn(const std::string &path, char *const argv[], const std::vector<std::string> &extra_env);
	std::string stat_tail() const;
	static std::optional<std::string> read_line(int fd, std::string &buffer, int timeout_ms);

	pid_t pid_ = -1;
	bool reaped_ = false;
	int out_ = -1;
	int err_ = -1;
	std::string out_buf_;
	std::string err_buf_;
};

// A program run to its end, or until timeout_ms: its status (nothing if it
// was still running, and then killed), its lines on standard output and all
// it wrote to standard error.
struct Finished {
	std::optional<int> status;
	std::vector<std::string> out;
	std::string err;
};
Finished run_to_end(const std::string &path, const std::vector<std::string> &argv, int timeout_ms,
    const std::vector<std::string> &extra_env = {});
// The calibrator at path run to its end with these arguments.
Finished run_calibrator(const std::string &path, const std::vector<std::string> &args, int timeout_ms);
bool exited_with(const std::optional<int> &status, int code);
// What a run showed, for a failure's message: how it ended, what it wrote
// to standard error, and its last lines of standard output.
std::string seen(const Finished &f);

// The children of a process (of its main thread), oldest first.
std::vector<pid_t> children_of(pid_t pid);
// The first child of a process, or -1 while it has none.
pid_t first_child_of(pid_t pid);
// Whether a process runs the program at path: a fork on its way to exec'ing
// it still runs its parent's, whose path may begin with the same letters.
bool runs_program(pid_t pid, const std::string &path);

// Whether a process is gone, or a zombie left to be reaped, within timeout_ms.
bool gone_within(pid_t pid, int timeout_ms);

// The first executable file of that name on PATH, or nothing.
std::optional<std::string> on_path(const std::string &name);

// The whole text of a file, empty if it cannot be read.
std::string file_text(const std::string &path);
// Writes text as the whole of a file, a cgroup's or a test's own; false
// where it cannot be opened or written.
bool write_text(const std::string &path, const std::string &text);
// The environment entry that lets a sanitized program take a preloaded
// library: gcc's AddressSanitizer runtime objects to any loaded before it.
std::string preload_asan_env();

// Milliseconds since an arbitrary start, for deadlines.
long long now_ms();
void sleep_ms(int ms);

#endif
