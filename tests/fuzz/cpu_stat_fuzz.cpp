// SPDX-License-Identifier: MIT
// cgroup v2's cpu.stat and v1's cpuacct.usage: the CPU time read is a
// number of seconds, 0 or more, or -1; the throttled periods likewise.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	double usage = usage_in(text);
	MUST(usage == -1 || finite_from(usage, 0));
	MUST(throttled_in(text) >= -1);
	return 0;
}
