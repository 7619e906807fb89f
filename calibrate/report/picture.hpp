// SPDX-License-Identifier: MIT
// A picture of runs, window by window, in bounded memory: as a run grows,
// its windows merge into at most most_columns columns, each what its
// windows' workers measured; and that picture drawn as SVG.
#ifndef LOADPULSE_CALIBRATE_PICTURE_HPP
#define LOADPULSE_CALIBRATE_PICTURE_HPP

#include "report.hpp"
#include "stats.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

constexpr std::size_t most_columns = 400;

// The lowest, the highest and the mean of some figures.
struct Range {
	double low = INFINITY;
	double high = -INFINITY;
	double sum = 0;
	long n = 0;
};

// Windows side by side, merged into one.
struct Column {
	double from = 0;     // seconds since the load started
	double to = 0;
	double asked_from = 0; // what the load asked at from and at to, of each worker's CPU
	double asked_to = 0;
	Range counted;       // each worker's figure a window, with --total the CPU's in all
	Range uncounted;
	Known steal;         // of its workers' windows, percent: the host's steal, their wait,
	Known waited;        // their cgroup's pressure
	Known pressure;
	long restarts = 0;    // a worker's loadpulse started again: for a new share asked,
	long corrections = 0; // or for a correction
	long windows = 0;
	int workers = 0;      // the most in one of its windows
	double limit = NAN;   // the CPU limit at its end, as a share of each worker's CPU; NaN where none
	bool limit_moved = false; // whether the limit changed in it
};

// One run: its labels, its columns, and how it ended, or how far it came.
struct Track {
	std::vector<Label> labels;
	std::vector<Column> columns;
	long per_column = 1; // windows a column
	double last_t = -1;  // where the last window ended
	int workers = 0;     // the most in one window
	double tolerance = 2; // points, of each worker's CPU
	std::string verdict; // "held", "not held" or "cannot tell yet"; empty until it ends
	std::string title;   // its verdict and figures, or how far it has come
	bool windowed = false; // whether a window came yet, whose limit a change is from
	double limit = NAN;  // the last window's
};

struct Picture {
	std::vector<Track> runs;
	bool millicores = false; // a load in all: drawn in millicores
};

// A column takes in the one after it.
void merge(Column &into, const Column &next);
// One window of a run, from its start to its end, its workers' figures.
void add_window(Track &track, double from, double to, const std::vector<Measured> &window);
// The picture as one self-contained SVG file.
std::string svg_of(const Picture &picture);

#endif
