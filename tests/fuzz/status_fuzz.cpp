// SPDX-License-Identifier: MIT
// /proc/PID/status: the voluntary switches are read from their own line.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	unsigned long long count = 0;
	if (switches_in(text, count))
		MUST(text.rfind("voluntary_ctxt_switches:", 0) == 0 || text.find("\nvoluntary_ctxt_switches:") != std::string::npos);
	return 0;
}
