// SPDX-License-Identifier: MIT
// Stands in for libc's clock_gettime: CLOCK_MONOTONIC runs CLOCK_PROBE_FAST
// times as fast for the first CLOCK_PROBE_MS milliseconds it is read, then
// at its pace again, as where others took most of the CPU for so long:
// work and sleeps seem to take that many times longer, then as long as
// they do.  The CPU clocks are left alone.
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long long ns_of(const timespec &ts)
{
	return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec *ts)
{
	if (syscall(SYS_clock_gettime, clock, ts) != 0)
		return -1;
	if (clock != CLOCK_MONOTONIC)
		return 0;
	static const char *fast_text = std::getenv("CLOCK_PROBE_FAST");
	static const char *ms_text = std::getenv("CLOCK_PROBE_MS");
	static const long long fast = fast_text != nullptr ? std::atoll(fast_text) : 1;
	static const long long for_ns = ms_text != nullptr ? std::atoll(ms_text) * 1000000LL : 0;
	static const long long start = ns_of(*ts);
	long long since = ns_of(*ts) - start;
	long long shown = ns_of(*ts) + (fast - 1) * (since < for_ns ? since : for_ns);
	ts->tv_sec = static_cast<time_t>(shown / 1000000000LL);
	ts->tv_nsec = static_cast<long>(shown % 1000000000LL);
	return 0;
}
