// SPDX-License-Identifier: MIT
// /proc/self/mountinfo: a mount found, for each hierarchy, is no longer
// than its line, its escapes undone.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	for (bool v2 : {true, false}) {
		for (const char *controller : {"cpu", "cpuacct"}) {
			Mount m;
			if (!mount_in(text, v2, controller, m))
				continue;
			MUST(m.point.size() + m.root.size() < text.size());
			MUST(text.find(v2 ? "cgroup2" : "cgroup") != std::string::npos);
		}
	}
	return 0;
}
