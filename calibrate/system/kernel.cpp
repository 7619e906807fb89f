// SPDX-License-Identifier: MIT
#include "kernel.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <vector>

namespace {

// The pieces of text between separators, empty ones included.
std::vector<std::string> split(const std::string &text, char separator)
{
	std::vector<std::string> pieces;
	for (std::string::size_type at = 0;;) {
		std::string::size_type next = text.find(separator, at);
		pieces.push_back(text.substr(at, next - at));
		if (next == std::string::npos)
			return pieces;
		at = next + 1;
	}
}

bool has_word(const std::string &list, const std::string &word)
{
	for (const std::string &w : split(list, ','))
		if (w == word)
			return true;
	return false;
}

// mountinfo writes a space, a tab, a newline and a backslash in a path as
// \040, \011, \012 and \134.
std::string unescaped(const std::string &field)
{
	std::string text;
	for (std::size_t i = 0; i < field.size(); ++i) {
		auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
		if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3) && field[i + 1] <= '3') {
			text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
			i += 3;
		} else {
			text += field[i];
		}
	}
	return text;
}

// A decimal number after blanks, and past it; false where there is none,
// or it has a sign, or it overflows.  (No sscanf: in a static program it
// brings a scanner for every type.)
bool number_at(const char *&at, unsigned long long &value)
{
	while (*at == ' ' || *at == '\t')
		++at;
	if (*at < '0' || *at > '9')
		return false;
	char *end = nullptr;
	errno = 0;
	value = std::strtoull(at, &end, 10);
	if (errno == ERANGE)
		return false;
	at = end;
	return true;
}

// A whole line's number, for the one-number files; false where it has a
// sign, no digits, or something after them but the newline.
bool whole_number(const std::string &text, long &value)
{
	const char *at = text.c_str();
	bool negative = *at == '-';
	if (negative)
		++at;
	unsigned long long n = 0;
	if (!number_at(at, n) || (*at != '\0' && std::strcmp(at, "\n") != 0) || n > LONG_MAX)
		return false;
	value = negative ? -static_cast<long>(n) : static_cast<long>(n);
	return true;
}

// Just past key where a line starts with it, the text's first line
// included, or nullptr.
const char *after_key(const std::string &text, const std::string &key)
{
	if (text.compare(0, key.size(), key) == 0)
		return text.c_str() + key.size();
	std::string::size_type at = text.find("\n" + key);
	return at == std::string::npos ? nullptr : text.c_str() + at + 1 + key.size();
}

// The number after a key at a line's start, as "usage_usec 123".
bool keyed_number(const std::string &text, const std::string &key, unsigned long long &value)
{
	const char *field = after_key(text, key + " ");
	return field != nullptr && number_at(field, value);
}

// The n-th field of /proc/PID/stat after the command's name, whose state
// is the first, or nullptr.  The name may hold spaces and parentheses: the
// last ')' ends it.
const char *stat_field(const std::string &text, int n)
{
	std::string::size_type close = text.rfind(')');
	if (close == std::string::npos)
		return nullptr;
	const char *at = text.c_str() + close;
	for (int i = 0; at != nullptr && i < n; ++i)
		at = std::strchr(at + 1, ' ');
	return at != nullptr ? at + 1 : nullptr;
}

} // namespace

CgroupPath cgroup_in(const std::string &text)
{
	CgroupPath unified;
	for (const std::string &line : split(text, '\n')) {
		// ID:CONTROLLERS:PATH, and the path may hold ':'.
		std::string::size_type first = line.find(':');
		std::string::size_type second = first == std::string::npos ? first : line.find(':', first + 1);
		if (second == std::string::npos)
			continue;
		std::string id = line.substr(0, first);
		std::string controllers = line.substr(first + 1, second - first - 1);
		std::string path = line.substr(second + 1);
		if (has_word(controllers, "cpu"))
			return {path, false};
		if (id == "0" && controllers.empty())
			unified.path = path;
	}
	return unified;
}

std::string unified_path_in(const std::string &text)
{
	for (const std::string &line : split(text, '\n'))
		if (line.compare(0, 3, "0::") == 0)
			return line.substr(3);
	return {};
}

bool pressure_in(const std::string &text, unsigned long long &total_us)
{
	for (const std::string &line : split(text, '\n')) {
		if (line.compare(0, 5, "some ") != 0)
			continue;
		std::string::size_type at = line.find(" total=");
		if (at == std::string::npos)
			return false;
		const char *number = line.c_str() + at + 7;
		unsigned long long n = 0;
		if (!number_at(number, n) || (*number != '\0' && *number != ' '))
			return false;
		total_us = n;
		return true;
	}
	return false;
}

bool mount_in(const std::string &text, bool v2, const std::string &controller, Mount &mount)
{
	for (const std::string &line : split(text, '\n')) {
		std::string::size_type dash = line.find(" - ");
		if (dash == std::string::npos)
			continue;
		// ID PARENT MAJOR:MINOR ROOT POINT ... - FSTYPE SOURCE OPTIONS
		std::vector<std::string> head = split(line.substr(0, dash), ' ');
		std::vector<std::string> tail = split(line.substr(dash + 3), ' ');
		if (head.size() < 5 || tail.size() < 3)
			continue;
		if (v2 ? tail[0] == "cgroup2" : tail[0] == "cgroup" && has_word(tail[2], controller)) {
			mount.root = unescaped(head[3]);
			mount.point = unescaped(head[4]);
			return true;
		}
	}
	return false;
}

bool cpu_max_in(const std::string &text, long &quota_us, long &period_us)
{
	const char *at = text.c_str();
	unsigned long long quota = 0;
	unsigned long long period = 0;
	if (!number_at(at, quota) || *at != ' ' || !number_at(at, period) || (*at != '\0' && *at != '\n'))
		return false;
	if (quota == 0 || period == 0 || quota > LONG_MAX || period > LONG_MAX)
		return false;
	quota_us = static_cast<long>(quota);
	period_us = static_cast<long>(period);
	return true;
}

bool cfs_in(const std::string &quota, const std::string &period, long &quota_us, long &period_us)
{
	long q = 0;
	long p = 0;
	// v1 says -1 where there is no quota.
	if (!whole_number(quota, q) || !whole_number(period, p) || q <= 0 || p <= 0)
		return false;
	quota_us = q;
	period_us = p;
	return true;
}

bool unlimited_in(const std::string &text, bool v2)
{
	if (!v2) {
		long q = 0;
		return whole_number(text, q) && q == -1;
	}
	const char *at = text.c_str();
	unsigned long long period = 0;
	if (std::strncmp(at, "max ", 4) != 0)
		return false;
	at += 4;
	return number_at(at, period) && period > 0 && (*at == '\0' || *at == '\n');
}

double usage_in(const std::string &text)
{
	unsigned long long n = 0;
	if (keyed_number(text, "usage_usec", n))
		return static_cast<double>(n) * 1e-6;
	long ns = 0;
	return whole_number(text, ns) && ns >= 0 ? static_cast<double>(ns) * 1e-9 : -1;
}

long throttled_in(const std::string &text)
{
	unsigned long long n = 0;
	return keyed_number(text, "nr_throttled", n) && n <= LONG_MAX ? static_cast<long>(n) : -1;
}

bool cpu_ticks_in(const std::string &text, int cpu, unsigned long long (&ticks)[8])
{
	const char *field = after_key(text, "cpu" + std::to_string(cpu) + " ");
	if (field == nullptr)
		return false;
	for (unsigned long long &t : ticks)
		if (!number_at(field, t))
			return false;
	return true;
}

bool schedstat_in(const std::string &text, unsigned long long &run_ns, unsigned long long &wait_ns)
{
	const char *at = text.c_str();
	return number_at(at, run_ns) && number_at(at, wait_ns);
}

bool stat_times_in(const std::string &text, unsigned long long &user, unsigned long long &system)
{
	// utime and stime, fields 14 and 15: the 12th and 13th after the name.
	const char *at = stat_field(text, 12);
	return at != nullptr && number_at(at, user) && number_at(at, system);
}

char loadpulse_state_in(const std::string &text)
{
	std::string::size_type open = text.find('(');
	std::string::size_type close = text.rfind(')');
	if (open == std::string::npos || close == std::string::npos || text.compare(open, 11, "(loadpulse)") != 0 ||
	    close + 2 >= text.size() || text[close + 1] != ' ')
		return '\0';
	char state = text[close + 2];
	return (state >= 'A' && state <= 'Z') || (state >= 'a' && state <= 'z') ? state : '\0';
}

int last_cpu_in(const std::string &text)
{
	// processor, field 39: the 37th after the name.
	const char *at = stat_field(text, 37);
	unsigned long long cpu = 0;
	return at != nullptr && number_at(at, cpu) && cpu < CPU_SETSIZE ? static_cast<int>(cpu) : -1;
}

bool switches_in(const std::string &text, unsigned long long &count)
{
	const char *field = after_key(text, "voluntary_ctxt_switches:");
	return field != nullptr && number_at(field, count);
}
