// SPDX-License-Identifier: MIT
// Runs recorded by --json, their lines read back into a picture: a run
// for each set of labels, its windows in the order they came.
#ifndef LOADPULSE_CALIBRATE_RECORDING_HPP
#define LOADPULSE_CALIBRATE_RECORDING_HPP

#include "checked.hpp"
#include "picture.hpp"

#include <string>
#include <vector>

// A run being read: its track, and the window whose lines are coming.
struct Reading {
	Track track;
	std::vector<Measured> window;
	double window_t = -1;
};

// Lines read one at a time, so that a long recording takes no more memory
// than its picture.
struct Recording {
	std::string name; // of the file, as a refusal names it
	long lines = 0;
	std::vector<Reading> runs;
	bool millicores = false;
};

// The next line into its run; why not, naming "NAME:LINE", where it
// cannot be drawn.
std::string read_line(Recording &recording, const std::string &line);
// The picture of every run read, or why there is none.
Checked<Picture> picture_of(Recording &recording);
// The picture of every run in a whole text.
Checked<Picture> picture_of_recording(const std::string &text, const std::string &name);

#endif
