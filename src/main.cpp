// SPDX-License-Identifier: MIT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

#include "cycle.hpp"
#include "fib_work.hpp"

namespace {

// long is 64 bits here, so the 32-bit limits of the conversion are ours.
std::int32_t to_int32(const char *text)
{
	long value = std::strtol(text, nullptr, 10);

	if (value < INT32_MIN)
		return INT32_MIN;
	if (value > INT32_MAX)
		return INT32_MAX;
	return static_cast<std::int32_t>(value);
}

} // namespace

int main(int argc, char *argv[])
{
	std::uint32_t interval_ms = 500;
	std::int32_t work_factor = 0;

	if (argc > 1)
		interval_ms = static_cast<std::uint32_t>(to_int32(argv[1]));
	if (argc > 2)
		work_factor = to_int32(argv[2]);

	const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : "loadpulse";
	std::printf("%s - sleep %lu ms ; work %d x %d iterations\n", name,
	    static_cast<unsigned long>(interval_ms), work_factor,
	    static_cast<int>(iterations_per_unit));
	// We only ever end by a signal, which flushes nothing: a pipe or a
	// file would otherwise never see the line.
	std::fflush(stdout);

	// Unsigned, so that the wrap of a large or negative factor is defined.
	const std::uint32_t iteration_count =
	    static_cast<std::uint32_t>(work_factor) * iterations_per_unit;
	const bool use_usleep = sleeps_in_us(interval_ms);
	const std::uint32_t sleep_us = sleep_us_of(interval_ms);
	const std::uint32_t sleep_s = sleep_s_of(interval_ms);

	// By default Linux lets each sleep run up to 50 us late, which at short
	// intervals skews the very pattern we exist to make.
	prctl(PR_SET_TIMERSLACK, 1UL);

	for (;;) {
		if (use_usleep)
			usleep(sleep_us);
		else
			sleep(sleep_s);
		fib_work(iteration_count);
	}
}
