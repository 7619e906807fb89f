// SPDX-License-Identifier: MIT
// The main of the timing tests: each runs on the CPUs that CTest handed it,
// it and every process it starts, and shares them with no other timing
// test.  Where CTest handed it none, it waits for the others to end, and
// runs alone.
#include "cpus.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Pins this process to its allocation, or takes the lock that timing tests
// without one share.  Ends the process where neither can be done.
void take_cpus()
{
	// CTest says 0 to a test that asked for none.
	const char *count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
	if (count == nullptr || std::atoi(count) == 0) {
		int fd = open(TIMING_LOCK_PATH, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
		if (fd < 0 || flock(fd, LOCK_EX) != 0) {
			std::perror(TIMING_LOCK_PATH);
			std::exit(1);
		}
		// Held until this process ends; and off the pool's CPUs, where
		// CTest ran it as a test that takes none.
		if (!take_spare_cpus())
			std::exit(1);
		return;
	}
	if (!take_allotted_cpus())
		std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	// Listing the tests, at build time, takes no CPUs.
	if (!testing::GTEST_FLAG(list_tests))
		take_cpus();
	return RUN_ALL_TESTS();
}
