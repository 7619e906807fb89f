// SPDX-License-Identifier: MIT
// A picture read back: where its axes put a value and a time, and the
// levels a path draws, so that a test can hold them against the figures.
#ifndef LOADPULSE_TESTS_DRAWN_HPP
#define LOADPULSE_TESTS_DRAWN_HPP

#include <string>
#include <vector>

struct Axes {
	double left = 0, right = 0;           // the plot's edges, in pixels
	double value_low = 0, y_low = 0;      // the lowest grid line and its value
	double value_high = 0, y_high = 0;    // and the highest
	double y_of(double value) const;
	double x_of(double t, double t_most) const;
};
// From the grid lines and their labels; left equal right where none.
Axes axes_of(const std::string &svg);

// A level drawn across a window: "M x y H x".
struct Level {
	double from_x = 0, y = 0, to_x = 0;
};
// The levels of the first path of that class.
std::vector<Level> levels_of(const std::string &svg, const std::string &path_class);

#endif
