// SPDX-License-Identifier: MIT
// /proc/self/cgroup: the path found is one line's, whole; and so is the
// unified tree's, its "0::" line's.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	CgroupPath found = cgroup_in(text);
	MUST(found.path.find('\n') == std::string::npos);
	MUST(text.find(found.path) != std::string::npos);
	MUST(found.v2 || text.find("cpu") != std::string::npos);
	std::string unified = unified_path_in(text);
	MUST(unified.find('\n') == std::string::npos);
	MUST(unified.empty() || text.find("0::" + unified) != std::string::npos);
	return 0;
}
