// SPDX-License-Identifier: MIT
#include "file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <sys/stat.h>
#include <unistd.h>

bool read_rest(std::FILE *f, std::string &text)
{
	char chunk[4096];
	for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
		text.append(chunk, n);
	return std::ferror(f) == 0;
}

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

int replace_file(const std::string &path, const std::string &text)
{
	// Beside it, so that the rename replaces it at once; a name of another
	// ending, so that a collector of *.prom or *.svg never reads it.
	std::string temporary = path + ".XXXXXX";
	int fd = mkstemp(temporary.data());
	if (fd < 0)
		return errno;
	bool written = fchmod(fd, 0644) == 0 &&
	    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	int error = written ? 0 : errno;
	if (close(fd) != 0 && error == 0)
		error = errno;
	if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
		error = errno;
	if (error != 0)
		unlink(temporary.c_str());
	return error;
}

void replace_file_or_say(const std::string &path, const std::string &text, const char *what, bool &said)
{
	int error = replace_file(path, text);
	if (error != 0 && !said) {
		warnx("cannot write the %s to %s: %s; the run goes on", what, path.c_str(), std::strerror(error));
		said = true;
	}
}
