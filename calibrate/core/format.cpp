// SPDX-License-Identifier: MIT
#include "format.hpp"

#include <cstdarg>
#include <cstdio>

std::string format(const char *text, ...)
{
	char line[512];
	va_list args, again;
	va_start(args, text);
	// The first vsnprintf uses up args, so a second pass needs this copy.
	va_copy(again, args);
	int n = std::vsnprintf(line, sizeof line, text, args);
	va_end(args);
	std::string out = line;
	// Longer than a line: written again at its whole length.
	if (n >= static_cast<int>(sizeof line)) {
		// One byte more for the terminating NUL: 600 characters need 601, cut back after.
		out.resize(static_cast<std::size_t>(n) + 1);
		std::vsnprintf(out.data(), out.size(), text, again);
		out.resize(static_cast<std::size_t>(n));
	}
	va_end(again);
	return out;
}

// The views point into text, which must outlive them; "a\n\nb" gives "a", an empty view and "b".
std::vector<std::string_view> lines_of(std::string_view text)
{
	std::vector<std::string_view> lines;
	for (std::size_t at = 0; at < text.size();) {
		std::size_t end = std::min(text.find('\n', at), text.size());
		lines.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return lines;
}
