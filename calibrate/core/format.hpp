// SPDX-License-Identifier: MIT
// printf into a string, for messages that are returned rather than printed.
#ifndef LOADPULSE_CALIBRATE_FORMAT_HPP
#define LOADPULSE_CALIBRATE_FORMAT_HPP

#include <string>

__attribute__((format(printf, 1, 2))) std::string format(const char *text, ...);

#endif
