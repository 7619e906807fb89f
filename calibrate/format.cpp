// SPDX-License-Identifier: MIT
#include "format.hpp"

#include <cstdarg>
#include <cstdio>

std::string format(const char *text, ...)
{
	char line[512];
	va_list args;
	va_start(args, text);
	// Cuts the result at 511 bytes, keeping the last for the terminating null.
	std::vsnprintf(line, sizeof line, text, args);
	va_end(args);
	return line;
}
