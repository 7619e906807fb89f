// SPDX-License-Identifier: MIT
// The picture's words and where its parts lie: its title and subtitle, the
// legend that names each colour, and text made safe for XML.  The colours
// are Okabe and Ito's, which hold for colour-blind readers.
#ifndef LOADPULSE_CALIBRATE_SVG_LEGEND_HPP
#define LOADPULSE_CALIBRATE_SVG_LEGEND_HPP

#include "picture.hpp"

#include <cstddef>
#include <string>

constexpr double width = 800;
constexpr double left = 70, right = 780;
constexpr double top = 84, bottom = 300;
constexpr double strip_top = 322, strip_bottom = 372;
constexpr double legend_top = 414, legend_row = 18;

struct Colour {
	const char *hex;
	const char *name;
};

inline constexpr Colour run_colours[] = {{"#0072B2", "blue"}, {"#E69F00", "orange"}, {"#009E73", "bluish green"},
    {"#CC79A7", "reddish purple"}, {"#56B4E9", "sky blue"}, {"#F0E442", "yellow"}};
inline constexpr Colour steal_colour{"#D55E00", "vermillion"};

// Text as XML takes it: markup escaped, and what is not UTF-8, or a control
// character XML forbids, as a question mark.
std::string xml_text(const std::string &text);
// The legend's rows from legend_top down; rows gets how many.
std::string legend(const Picture &p, std::size_t &rows);
// The file's start, height pixels high: its title, a run's summary or the
// runs' verdicts counted, and its subtitle, the run's labels.
std::string heading(const Picture &p, double height);

#endif
