// SPDX-License-Identifier: MIT
// The members of the run's JSON lines, each once: its name, how it is
// written, its unit, what a NaN becomes, and the metric that carries it.
// The writer prints the lines from these tables, --from reads them back
// by these names, and a label may take none of them.
#ifndef LOADPULSE_CALIBRATE_FIELDS_HPP
#define LOADPULSE_CALIBRATE_FIELDS_HPP

#include "figures.hpp"

#include <cmath>
#include <span>
#include <string_view>

// What one line is written from: a worker's window, the summary, or a
// change of the CPU limit, at t seconds into the run.
struct Row {
	double t = 0;
	double tolerance = 2;    // points
	bool millicores = false; // a load in all: the summary's totals too
	const Measured *window = nullptr;
	const Summary *summary = nullptr;
	double from_m = NAN;     // a change of the limit: from, to, and what the load asks in all after it
	double to_m = NAN;
	double asked_m = NAN;
};

// How a member is written: a number at so many decimals, true or false, or
// a string; a NaN as null, or the member left out.
enum class Kind { number, truth, text };
enum class Nan { null, left_out };

struct Field {
	std::string_view name;
	Kind kind;
	int decimals;
	Nan nan;
	std::string_view unit;   // "%", "m" (millicores), "s", "ms", or empty for a count or a word
	double (*number)(const Row &r); // NaN where it has none; a truth is true where not 0
	const char *(*text)(const Row &r) = nullptr; // a string, nullptr where there is none
	std::string_view metric = {}; // the per-worker metric of the same figure, or empty
};

// Each in the order the line writes it; the labels follow.
std::span<const Field> window_fields();
std::span<const Field> summary_fields();
std::span<const Field> limit_fields();

// The per-worker metric of a window's member.
std::string_view metric_of(std::string_view window_field);
// Whether a line writes a member of this name.
bool is_report_field(std::string_view name);
// Why a label may not take this key, after the key: the reports write
// it, Prometheus reserves it or gives it a meaning, or the metrics set it
// themselves; empty where it may.
std::string_view why_not_label(std::string_view key);

#endif
