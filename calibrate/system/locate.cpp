// SPDX-License-Identifier: MIT
#include "locate.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Device and inode decide, so a symlink or another spelling of the path still matches; where
// either stat fails the answer is false.
bool same_file(const std::string &a, const std::string &b)
{
	struct stat sa {};
	struct stat sb {};
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
	    sa.st_ino == sb.st_ino;
}

} // namespace

std::string loadpulse_path()
{
	char self[PATH_MAX];
	// readlink writes no terminator: one byte is held back for it.
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n > 0) {
		self[n] = '\0';
		std::string beside = self;
		beside = beside.substr(0, beside.rfind('/') + 1) + "loadpulse";
		if (access(beside.c_str(), X_OK) == 0)
			return beside;
	}
	return "loadpulse";
}

std::string command_name(const std::string &program)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path != nullptr ? path : "";
	// An empty entry, even a trailing one, means the current directory: "a:" has size 2, so at
	// runs 0, then 2, and the second pass looks in ".".
	for (std::string::size_type at = 0; at <= dirs.size();) {
		std::string::size_type colon = std::min(dirs.find(':', at), dirs.size());
		std::string dir = dirs.substr(at, colon - at);
		std::string candidate = (dir.empty() ? "." : dir) + "/loadpulse";
		if (access(candidate.c_str(), X_OK) == 0)
			return same_file(candidate, program) ? "loadpulse" : program;
		at = colon + 1;
	}
	return program;
}
