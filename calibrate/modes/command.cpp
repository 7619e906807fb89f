// SPDX-License-Identifier: MIT
// The loadpulse command for a share: calibrated here, then printed, or run
// in this very process.
#include "feasible.hpp"
#include "locate.hpp"
#include "measure.hpp"
#include "modes.hpp"
#include "report.hpp"

#include <cstdio>
#include <err.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// The factor for the share, or nothing where no factor gives it, said why.
std::optional<std::uint32_t> calibrated_factor(const Options &o, const CpuQuota &quota)
{
	std::string why = why_no_sleep(o.interval_ms);
	// Both refusals come before the calibration, so a share that cannot be had is turned down
	// without measuring anything.
	if (why.empty())
		why = why_over_quota(quota, o.percent, 1);
	if (!why.empty()) {
		warnx("%s", why.c_str());
		return std::nullopt;
	}
	if (o.percent == 0) {
		warnx("no busy share: no work");
		// This is an optional that holds 0, not an empty one: the callers' test of !factor lets it
		// through, and the command is printed or run with a work factor of 0.
		return 0;
	}
	// calibrate takes the share as a fraction, factor_within as a percentage: 25 goes in as 0.25
	// here and as 25 below.
	Calibration c = calibrate(o.interval_ms, o.percent / 100, calibration_budget_s);
	Feasible f = factor_within(c.cost, o.interval_ms, o.percent, quota);
	if (!f.why_not.empty()) {
		warnx("%s", f.why_not.c_str());
		return std::nullopt;
	}
	describe_calibration(c, f.factor);
	if (std::string warning = throttling_warning(quota, c.cost, f.factor); !warning.empty())
		warnx("%s", warning.c_str());
	return f.factor;
}

} // namespace

int print_command(const Options &o, const CpuQuota &quota)
{
	std::optional<std::uint32_t> factor = calibrated_factor(o, quota);
	if (!factor)
		return 1;
	// Standard output gets this line alone, since the notes go through warnx to standard error; a
	// script can capture the command.
	std::printf("%s %u %u\n", command_name(loadpulse_path()).c_str(), o.interval_ms, *factor);
	return 0;
}

int exec_command(const Options &o, const CpuQuota &quota)
{
	std::optional<std::uint32_t> factor = calibrated_factor(o, quota);
	if (!factor)
		return 1;
	std::string program = loadpulse_path();
	std::string interval_text = std::to_string(o.interval_ms);
	std::string factor_text = std::to_string(*factor);
	warnx("running %s %s %s", program.c_str(), interval_text.c_str(), factor_text.c_str());
	// A successful exec discards whatever stdio still holds in its buffers, so they are written
	// out first.
	std::fflush(nullptr);
	const char *argv[] = {program.c_str(), interval_text.c_str(), factor_text.c_str(), nullptr};
	execvp(argv[0], const_cast<char *const *>(argv));
	// Reached only when execvp fails, as on success it does not return.
	warn("cannot run %s", program.c_str());
	return 1;
}
