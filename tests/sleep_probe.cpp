// SPDX-License-Identifier: MIT
// Stands in for libc's usleep and sleep: each call is written to standard
// error as "usleep|sleep ARGUMENT CPU_NS" and returns at once, so a test
// sees the settled sleeps and the work between them without waiting.
// With SLEEP_PROBE_CALLS=N the process exits with status 0 at the Nth call.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

long calls;

void record(const char *name, unsigned long argument)
{
	timespec cpu{};
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
	char line[96];
	int length = std::snprintf(line, sizeof line, "%s %lu %lld\n", name, argument,
	    static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec);
	if (length > 0 && write(STDERR_FILENO, line, static_cast<size_t>(length)) < 0)
		_exit(3);

	static const char *limit_text = std::getenv("SLEEP_PROBE_CALLS");
	static const long limit = limit_text != nullptr ? std::atol(limit_text) : 0;
	if (++calls == limit)
		_exit(0);
}

} // namespace

extern "C" int usleep(useconds_t microseconds)
{
	record("usleep", microseconds);
	return 0;
}

extern "C" unsigned int sleep(unsigned int seconds)
{
	record("sleep", seconds);
	return 0;
}
