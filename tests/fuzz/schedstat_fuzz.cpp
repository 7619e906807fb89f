// SPDX-License-Identifier: MIT
// /proc/PID/schedstat: two numbers or none, never a sign taken for one.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	unsigned long long run = 0;
	unsigned long long wait = 0;
	if (schedstat_in(text, run, wait))
		MUST(text.find_first_not_of(" \t") != std::string::npos && text[text.find_first_not_of(" \t")] >= '0' &&
		     text[text.find_first_not_of(" \t")] <= '9');
	return 0;
}
