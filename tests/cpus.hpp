// SPDX-License-Identifier: MIT
// CPUs as CTest names a test's share of them, "id:3,slots:1;id:4,slots:1",
// and a process pinned to them, with every process it starts.
#ifndef LOADPULSE_TESTS_CPUS_HPP
#define LOADPULSE_TESTS_CPUS_HPP

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>

// The CPUs named into the set; false where it names none.
inline bool add_cpus(const char *groups, cpu_set_t &set)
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

// Pins this process to the CPUs left out of the timing tests' pool, which
// CTest passes as LOADPULSE_TEST_SPARE; true where it passes none.
inline bool take_spare_cpus()
{
	const char *spare = std::getenv("LOADPULSE_TEST_SPARE");
	if (spare == nullptr || *spare == 0)
		return true;
	cpu_set_t set;
	CPU_ZERO(&set);
	if (add_cpus(spare, set) && sched_setaffinity(0, sizeof set, &set) == 0)
		return true;
	std::fprintf(stderr, "cannot run on the spare CPUs %s\n", spare);
	return false;
}

// Pins this process to the CPUs that CTest handed it, as
// CTEST_RESOURCE_GROUP_N_CPUS name them; true where it handed it none.
inline bool take_allotted_cpus()
{
	// CTest says 0 to a test that asked for none.
	const char *count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
	if (count == nullptr || std::atoi(count) == 0)
		return true;
	cpu_set_t set;
	CPU_ZERO(&set);
	for (int i = 0; i < std::atoi(count); ++i) {
		char name[64];
		std::snprintf(name, sizeof name, "CTEST_RESOURCE_GROUP_%d_CPUS", i);
		const char *groups = std::getenv(name);
		if (groups == nullptr || !add_cpus(groups, set)) {
			std::fprintf(stderr, "%s does not name a CPU\n", name);
			return false;
		}
	}
	if (sched_setaffinity(0, sizeof set, &set) == 0)
		return true;
	std::perror("cannot run on the CPUs CTest handed this test");
	return false;
}

#endif
