// SPDX-License-Identifier: MIT
// The reports: what a calibration measured, on standard error; the run's
// windows and summary on standard output, as text or as JSON lines, each
// flushed as it is written.
#ifndef LOADPULSE_CALIBRATE_REPORT_HPP
#define LOADPULSE_CALIBRATE_REPORT_HPP

#include "figures.hpp"
#include "measure.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// How a run reports: JSON lines or text, totals in millicores too where
// the load was asked in all, and labels for every JSON object and the
// summary.
struct Style {
	bool json = false;
	bool millicores = false;
	std::vector<Label> labels;
	double tolerance = 2; // points
};

// Each line of lines on standard error, as warnx says it.
void say(const std::string &lines);
// What a calibration measured and what it predicts for the factor.
void describe_calibration(const Calibration &c, std::uint32_t factor);
void report_window(double seconds, const std::vector<Measured> &window, const Style &style);
void report_summary(const Summary &summary, const Style &style);
// A change of the CPU limit, at_s into the run, in millicores or NaN, and
// what the load asks in all after it: a JSON line of its own.
void report_limit(double at_s, double from_m, double to_m, double asked_m, const Style &style);
// The summary's text line, after "summary: ".
std::string summary_text(const Summary &summary, const Style &style);

#endif
