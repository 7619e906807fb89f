// SPDX-License-Identifier: MIT
// /proc/stat: a CPU's ticks are read from its own line alone.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	for (int cpu : {0, 1, 12}) {
		unsigned long long ticks[8] = {};
		std::string name = "cpu" + std::to_string(cpu) + " ";
		if (cpu_ticks_in(text, cpu, ticks))
			MUST(text.rfind(name, 0) == 0 || text.find("\n" + name) != std::string::npos);
	}
	return 0;
}
