// SPDX-License-Identifier: MIT
#include "file.hpp"

bool read_rest(std::FILE *f, std::string &text)
{
	char chunk[4096];
	for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
		text.append(chunk, n);
	// A zero count from fread means end of file or an error alike; only ferror tells them apart.
	return std::ferror(f) == 0;
}

// A file that cannot be opened gives empty text, as an empty one does.
std::string read_text(const std::string &path)
{
	std::string text;
	std::FILE *f = std::fopen(path.c_str(), "re");
	if (f == nullptr)
		return text;
	read_rest(f, text);
	std::fclose(f);
	return text;
}
