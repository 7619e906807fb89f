// SPDX-License-Identifier: MIT
// A trace file, the input after its first byte, which picks a share of an
// amount or of a worker's CPU: every step read is within its range, and
// every refusal names the file.
#include "must.hpp"
#include "trace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	bool of_amount = data[0] & 1;
	double speed = (data[0] & 2) ? 60 : 1;
	Checked<Load> load = trace_of(text_of(data + 1, size - 1), "day.csv", of_amount, speed);
	if (!load.why_not.empty()) {
		MUST(load.why_not.rfind("day.csv", 0) == 0);
		return 0;
	}
	MUST(!load.value.steps.empty());
	for (const Step &s : load.value.steps) {
		MUST(finite_from(s.value, 0));
		MUST(finite_from(s.to, 0));
		MUST(finite_from(s.seconds, 0) && s.seconds > 0);
		MUST(of_amount || load.value.millicores || (s.value < 100 && s.to < 100));
	}
	return 0;
}
