// SPDX-License-Identifier: MIT
// cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us, the input split at
// its first NUL: a quota read is a run time and a period above 0, and a
// quota that sets one never says it sets none.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	std::string::size_type nul = text.find('\0');
	std::string quota_text = text.substr(0, nul);
	std::string period_text = nul == std::string::npos ? "" : text.substr(nul + 1);
	long quota = -7;
	long period = -7;
	if (cfs_in(quota_text, period_text, quota, period))
		MUST(quota > 0 && period > 0 && !unlimited_in(quota_text, false));
	else
		MUST(quota == -7 && period == -7);
	return 0;
}
