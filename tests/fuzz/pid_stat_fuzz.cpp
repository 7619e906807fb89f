// SPDX-License-Identifier: MIT
// /proc/PID/stat: the state is a letter or none, the CPU one a set may
// hold or none, and the times are read past the command's name.
#include "kernel.hpp"
#include "must.hpp"

#include <sched.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	char state = loadpulse_state_in(text);
	MUST(state == '\0' || (state >= 'A' && state <= 'Z') || (state >= 'a' && state <= 'z'));
	MUST(state == '\0' || text.find("(loadpulse)") != std::string::npos);
	int cpu = last_cpu_in(text);
	MUST(cpu >= -1 && cpu < CPU_SETSIZE);
	unsigned long long user = 0;
	unsigned long long system = 0;
	if (stat_times_in(text, user, system))
		MUST(text.find(')') != std::string::npos);
	return 0;
}
