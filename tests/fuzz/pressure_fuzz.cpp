// SPDX-License-Identifier: MIT
// A pressure file, cpu.pressure or /proc/pressure/cpu: a total read is the
// "some" line's, read the same from that line alone.
#include "kernel.hpp"
#include "must.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	unsigned long long total = 7;
	if (!pressure_in(text, total)) {
		MUST(total == 7);
		return 0;
	}
	std::string::size_type at = text.compare(0, 5, "some ") == 0 ? 0 : text.find("\nsome ") + 1;
	std::string line = text.substr(at, text.find('\n', at) - at);
	unsigned long long again = 0;
	MUST(pressure_in(line, again) && again == total);
	return 0;
}
