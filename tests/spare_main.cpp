// SPDX-License-Identifier: MIT
// The main of the tests that take none of the timing tests' CPUs: they run
// on the CPUs that the configure left out of the pool, where it left any,
// else on the one of the pool's that CTest hands them, so that their work
// never lands on a CPU whose share a timing test is measuring.  Run by
// hand, anywhere.
#include "cpus.hpp"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	// Where no CPU is spare, CTest hands it one of the timing tests' pool.
	if (!take_spare_cpus() || !take_allotted_cpus())
		return 1;
	return RUN_ALL_TESTS();
}
