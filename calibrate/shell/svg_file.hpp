// SPDX-License-Identifier: MIT
// --svg: the run's picture, written whole after each window and at the
// end with the verdict.
#ifndef LOADPULSE_CALIBRATE_SVG_FILE_HPP
#define LOADPULSE_CALIBRATE_SVG_FILE_HPP

#include "state.hpp"

#include <vector>

// A window goes into the picture, titled with the summary so far.
void picture_window(State &state, double from, double to, const std::vector<Measured> &window,
    const Summary &so_far);
// The picture titled with the run's verdict.
void picture_end(State &state, const Summary &summary);

#endif
