// SPDX-License-Identifier: MIT
// Which loadpulse the calibrator runs, and the name a shell runs it by.
#ifndef LOADPULSE_CALIBRATE_LOCATE_HPP
#define LOADPULSE_CALIBRATE_LOCATE_HPP

#include <string>

// The loadpulse installed beside this program, else the first on PATH.
std::string loadpulse_path();
// loadpulse where PATH finds that very file, else its path, as in a build tree.
std::string command_name(const std::string &program);

#endif
