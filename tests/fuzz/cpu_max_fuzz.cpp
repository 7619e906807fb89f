// SPDX-License-Identifier: MIT
// cgroup v2's cpu.max: a quota read is a run time and a period above 0.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	long quota = -7;
	long period = -7;
	if (cpu_max_in(text_of(data, size), quota, period))
		MUST(quota > 0 && period > 0);
	else
		MUST(quota == -7 && period == -7);
	return 0;
}
