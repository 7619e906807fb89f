// SPDX-License-Identifier: MIT
// --svg PATH --from JSON_LINES: the picture of runs recorded by --json,
// read a line at a time.
#include "file.hpp"
#include "modes.hpp"
#include "recording.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>

int draw_from(const Options &o)
{
	std::FILE *f = o.from == "-" ? stdin : std::fopen(o.from.c_str(), "re");
	Recording recording;
	recording.name = o.from == "-" ? "standard input" : o.from;
	if (f == nullptr) {
		warn("%s", recording.name.c_str());
		return 2;
	}
	char *line = nullptr;
	std::size_t size = 0;
	std::string why;
	// getline returns at least 1 on success, so line[n - 1] exists. The comparison takes off one
	// trailing newline: "{}\n" has n = 3 and passes 2 characters, while a last line without a
	// newline passes whole.
	for (ssize_t n; why.empty() && (n = getline(&line, &size, f)) >= 0;)
		why = read_line(recording, std::string(line, static_cast<std::size_t>(n) - (line[n - 1] == '\n')));
	// getline gives -1 at the end and on an error alike; errno is read before free and fclose can
	// change it.
	if (why.empty() && std::ferror(f))
		why = recording.name + ": " + std::strerror(errno);
	std::free(line);
	if (f != stdin)
		std::fclose(f);
	Checked<Picture> picture = why.empty() ? picture_of(recording) : refused<Picture>(why);
	if (!picture.why_not.empty()) {
		warnx("%s", picture.why_not.c_str());
		return 2;
	}
	// Reached only once every line was accepted, so refused input leaves the picture's file
	// untouched.
	if (int error = replace_file(o.report.svg_file, svg_of(picture.value)); error != 0) {
		warnx("cannot write the picture to %s: %s", o.report.svg_file.c_str(), std::strerror(error));
		return 1;
	}
	return 0;
}
