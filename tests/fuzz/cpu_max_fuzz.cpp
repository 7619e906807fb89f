// SPDX-License-Identifier: MIT
// cgroup v2's cpu.max: a quota read is a run time and a period above 0,
// and a text that sets one never says it sets none.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	long quota = -7;
	long period = -7;
	std::string text = text_of(data, size);
	if (cpu_max_in(text, quota, period))
		MUST(quota > 0 && period > 0 && !unlimited_in(text, true));
	else
		MUST(quota == -7 && period == -7);
	return 0;
}
