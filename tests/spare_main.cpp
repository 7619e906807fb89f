// SPDX-License-Identifier: MIT
// The main of the tests that take none of the timing tests' CPUs: they run
// on the CPUs that the configure left out of the pool, where it left any,
// so that their work never lands on a CPU whose share a timing test is
// measuring.  Run by hand, anywhere.
#include "cpus.hpp"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	if (!take_spare_cpus())
		return 1;
	return RUN_ALL_TESTS();
}
