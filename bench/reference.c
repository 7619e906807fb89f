// SPDX-License-Identifier: MIT
/* The same duty cycle as a plain C program, the yardstick for footprint.sh. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

// Sleeps for the interval, then runs fib for the count, over and over, until it is killed.
static uint32_t fib(uint32_t count)
{
	uint32_t current = 1, previous = 0;

	while (count-- != 0) {
		uint32_t remembered = current;
		current += previous;
		previous = remembered;
		// The empty assembly claims to read and change both values, so the compiler can neither
		// fold the loop nor drop it, though main ignores the result.
		__asm__ __volatile__("" : "+r"(current), "+r"(previous));
	}
	return current;
}

int main(int argc, char *argv[])
{
	uint32_t interval_ms = argc > 1 ? (uint32_t)strtol(argv[1], NULL, 10) : 500;
	uint32_t count = argc > 2 ? (uint32_t)strtol(argv[2], NULL, 10) * 1000u : 0;

	printf("%s - sleep %lu ms ; work %d x %d iterations\n", argv[0],
	    (unsigned long)interval_ms, (int)(count / 1000), 1000);
	// The loop below never returns, so a line left in the buffer would not reach a pipe or a file.
	fflush(stdout);
	prctl(PR_SET_TIMERSLACK, 1UL);
	for (;;) {
		if (interval_ms <= 1000)
			usleep(interval_ms * 1000);
		else
			sleep(interval_ms / 1000);
		fib(count);
	}
}
