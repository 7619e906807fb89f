// SPDX-License-Identifier: MIT
// loadpulse-calibrate: the work factor that gives loadpulse a chosen busy
// share of a CPU at an interval, measured on this CPU; or that factor run
// at once, or run on many CPUs and held there, or a running pattern
// measured from outside.
#include "args.hpp"
#include "limits.hpp"
#include "modes.hpp"

#include <cstdio>
#include <err.h>
#include <string>
#include <sys/prctl.h>
#include <vector>

int main(int argc, char *argv[])
{
	CommandLine line = read_command_line(std::vector<std::string>(argv, argv + argc));
	const Options &o = line.options;
	if (!line.why_not.empty()) {
		warnx("%s", line.why_not.c_str());
		if (line.usage)
			std::fputs(usage_text().c_str(), stderr);
		return 2;
	}
	if (o.help) {
		std::fputs(help_text().c_str(), stdout);
		return 0;
	}
	if (o.version) {
		std::printf("loadpulse-calibrate %s\n", LOADPULSE_VERSION);
		return 0;
	}
	if (o.mode == Mode::draw)
		return draw_from(o);

	// Our sleeps must end as loadpulse's do.
	prctl(PR_SET_TIMERSLACK, 1UL);
	CpuQuota quota = cpu_quota();
	if (quota.share >= 0)
		warnx("this cgroup's CPU quota allows %.0f%% of a CPU: %.1f ms of every %.1f ms (%s)",
		    100 * quota.share, quota.run_s * 1e3, quota.period_s * 1e3, quota.dir.c_str());
	switch (o.mode) {
	case Mode::table:
		return print_table();
	case Mode::print:
		return print_command(o, quota);
	case Mode::exec:
		return exec_command(o, quota);
	case Mode::check:
		return check(o);
	case Mode::run:
		return keep_load(o, quota);
	case Mode::draw:
		break;
	}
	return 1;
}
