// SPDX-License-Identifier: MIT
// The command line, its words the input split at each NUL: every option
// read is within its range, and every refusal says why.
#include "args.hpp"
#include "must.hpp"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string text = text_of(data, size);
	std::vector<std::string> words{"loadpulse-calibrate"};
	for (std::string::size_type at = 0; at <= text.size();) {
		std::string::size_type end = text.find('\0', at);
		words.push_back(text.substr(at, end - at));
		if (end == std::string::npos)
			break;
		at = end + 1;
	}
	Checked<Options> parsed = parse_args(words);
	if (!parsed.why_not.empty())
		return 0;
	const Options &o = parsed.value;
	MUST(finite_from(o.percent, 0) && o.percent < 100);
	MUST(finite_from(o.check_s, 0) && o.check_s > 0);
	MUST(finite_from(o.tolerance, 0));
	MUST(finite_from(o.every_s, 0) && o.every_s > 0);
	MUST(o.for_s > 0);
	MUST(finite_from(o.demand.speed, 0) && o.demand.speed > 0);
	MUST(o.workers >= all_cpus);
	MUST(o.report.metrics.port >= 0 && o.report.metrics.port <= 65535);
	MUST(o.demand.of != Of::cpus || (finite_from(o.demand.of_m, 0) && o.demand.of_m > 0));
	for (const Step &s : o.demand.load.steps) {
		MUST(finite_from(s.value, 0));
		MUST(std::isnan(s.to) || finite_from(s.to, 0));
		MUST(s.seconds > 0);
		// A share of a worker's own CPU is below the whole of it.
		MUST(o.demand.in_all || (s.value < 100 && (std::isnan(s.to) || s.to < 100)));
	}
	// A value may hold any byte: each report escapes it as its format needs.
	for (const Label &l : o.report.labels)
		MUST(!l.key.empty() && l.key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos);
	return 0;
}
