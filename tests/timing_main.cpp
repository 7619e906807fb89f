// SPDX-License-Identifier: MIT
// The main of the timing tests: each runs on the CPUs that CTest handed it,
// it and every process it starts, and shares them with no other timing
// test.  Where CTest handed it none, it waits for the others to end, and
// runs alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

// "id:3,slots:1;id:4,slots:1" into the set; false where it names none.
bool add_cpus(const char *groups, cpu_set_t &set)
{
	bool any = false;
	for (const char *at = std::strstr(groups, "id:"); at != nullptr; at = std::strstr(at + 3, "id:")) {
		char *end = nullptr;
		long cpu = std::strtol(at + 3, &end, 10);
		if (end == at + 3 || cpu < 0 || cpu >= CPU_SETSIZE)
			return false;
		CPU_SET(static_cast<std::size_t>(cpu), &set);
		any = true;
	}
	return any;
}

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
		return; // held until this process ends
	}
	cpu_set_t set;
	CPU_ZERO(&set);
	for (int i = 0; i < std::atoi(count); ++i) {
		std::string name = "CTEST_RESOURCE_GROUP_" + std::to_string(i) + "_CPUS";
		const char *groups = std::getenv(name.c_str());
		if (groups == nullptr || !add_cpus(groups, set)) {
			std::fprintf(stderr, "%s does not name a CPU\n", name.c_str());
			std::exit(1);
		}
	}
	if (sched_setaffinity(0, sizeof set, &set) != 0) {
		std::perror("cannot run on the CPUs CTest handed this test");
		std::exit(1);
	}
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
