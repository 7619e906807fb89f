// SPDX-License-Identifier: MIT
// printf into a string, for messages that are returned rather than printed.
#ifndef LOADPULSE_CALIBRATE_FORMAT_HPP
#define LOADPULSE_CALIBRATE_FORMAT_HPP

#include <string>
#include <string_view>
#include <vector>

__attribute__((format(printf, 1, 2))) std::string format(const char *text, ...);
// The lines of a text, each without its newline; the last one too where
// no newline ends it.
std::vector<std::string_view> lines_of(std::string_view text);

#endif
