// SPDX-License-Identifier: MIT
// A whole file read into a string, or written whole in its place.
#ifndef LOADPULSE_CALIBRATE_FILE_HPP
#define LOADPULSE_CALIBRATE_FILE_HPP

#include <cstdio>
#include <string>

// The rest of an open stream; false, with errno set, where a read failed.
bool read_rest(std::FILE *f, std::string &text);
// A file's whole text, or empty where it cannot be read.
std::string read_text(const std::string &path);
// Replaces the file whole with the text, so that no reader ever sees it
// half-written; 0, or the errno of what failed.
int replace_file(const std::string &path, const std::string &text);
// The same for a run's file of what: a failure is said once, in said, and
// the run goes on.
void replace_file_or_say(const std::string &path, const std::string &text, const char *what, bool &said);

#endif
