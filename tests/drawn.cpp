// SPDX-License-Identifier: MIT
#include "drawn.hpp"

#include <regex>

// Straight-line scaling from the lowest grid line to the highest, so the two must carry different
// values. With 0 at y 200 and 100 at y 100, a value of 25 lands at y 175.
double Axes::y_of(double value) const
{
	return y_low + (value - value_low) / (value_high - value_low) * (y_high - y_low);
}

double Axes::x_of(double t, double t_most) const
{
	return left + t / t_most * (right - left);
}

Axes axes_of(const std::string &svg)
{
	Axes a;
	const std::regex grid("<line class=\"grid\" x1=\"([0-9.]+)\" y1=\"([0-9.]+)\" x2=\"([0-9.]+)\"[^>]*/>"
	                      "<text[^>]*>([0-9.]+)[%m]</text>");
	// The first match fixes the low end and each match overwrites the high end, so the grid lines
	// must come lowest value first.
	bool first = true;
	for (std::sregex_iterator it(svg.begin(), svg.end(), grid), end; it != end; ++it) {
		double y = std::stod((*it)[2]), value = std::stod((*it)[4]);
		a.left = std::stod((*it)[1]);
		a.right = std::stod((*it)[3]);
		if (first) {
			a.value_low = value;
			a.y_low = y;
			first = false;
		}
		a.value_high = value;
		a.y_high = y;
	}
	return a;
}

std::vector<Level> levels_of(const std::string &svg, const std::string &path_class)
{
	std::vector<Level> levels;
	std::smatch path;
	// The class goes into the pattern unescaped, and its attribute must come just before d.
	if (!std::regex_search(svg, path, std::regex("<path class=\"" + path_class + "\" d=\"([^\"]*)\"")))
		return levels;
	std::string d = path[1];
	const std::regex level("M([0-9.]+) ([0-9.]+)H([0-9.]+)");
	for (std::sregex_iterator it(d.begin(), d.end(), level), end; it != end; ++it)
		levels.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
	return levels;
}
