// SPDX-License-Identifier: MIT
// A time is seconds, from any start, or RFC 3339; a value is of the same
// unit as a load.  Only the differences of the times count.
#include "trace.hpp"

#include "file.hpp"
#include "format.hpp"
#include "values.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

struct Point {
	double t = 0;
	double value = 0;
	bool millicores = false;
};

std::string trimmed(std::string text)
{
	while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
		text.pop_back();
	std::string::size_type start = text.find_first_not_of(" \t");
	text = start == std::string::npos ? "" : text.substr(start);
	// A spreadsheet's export quotes its fields.
	if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
		text = text.substr(1, text.size() - 2);
	return text;
}

// digits of a fixed count at text[at], or -1.
long digits(const std::string &text, std::size_t at, std::size_t count)
{
	if (at + count > text.size())
		return -1;
	long n = 0;
	for (std::size_t i = at; i < at + count; ++i) {
		if (text[i] < '0' || text[i] > '9')
			return -1;
		n = n * 10 + (text[i] - '0');
	}
	return n;
}

// Days since 1970-01-01 of a civil date.
long days_from_civil(long y, long m, long d)
{
	y -= m <= 2;
	long era = (y >= 0 ? y : y - 399) / 400;
	long yoe = y - era * 400;
	long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + doe - 719468;
}

// 2026-12-18T10:00:00Z, with a fraction of a second and an offset if it
// likes; NaN where it is not one.
double rfc3339(const std::string &text)
{
	long y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
	long h = digits(text, 11, 2), mi = digits(text, 14, 2), sec = digits(text, 17, 2);
	if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 ||
	    sec > 60 || text[4] != '-' || text[7] != '-' || std::string("Tt ").find(text[10]) == std::string::npos ||
	    text[13] != ':' || text[16] != ':')
		return NAN;
	double t = static_cast<double>(days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec);
	std::size_t at = 19;
	if (at < text.size() && text[at] == '.') {
		double scale = 0.1;
		for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
			t += (text[at] - '0') * scale;
	}
	std::string zone = text.substr(std::min(at, text.size()));
	if (zone == "Z" || zone == "z")
		return t;
	long oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
	if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || oh < 0 || om < 0)
		return NAN;
	return t - (zone[0] == '+' ? 1 : -1) * static_cast<double>(oh * 3600 + om * 60);
}

// Seconds or RFC 3339; NaN where it is neither.
double time_of(const std::string &text)
{
	bool number = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
	    text.find('.') == text.rfind('.') && text != ".";
	return number ? std::strtod(text.c_str(), nullptr) : rfc3339(text);
}

} // namespace

Checked<Load> trace_of(const std::string &text, const std::string &name, bool of_amount, double speed)
{
	std::vector<Point> points;
	long number = 0;
	bool first = true;
	for (std::string_view text_line : lines_of(text)) {
		std::string line(text_line);
		number++;
		if (trimmed(line).empty())
			continue;
		// A first line that is not a point is a header.
		bool header = first;
		first = false;
		std::string where = format("%s:%ld", name.c_str(), number);
		std::string::size_type comma = line.find(',');
		std::string t_text = comma == std::string::npos ? "" : trimmed(line.substr(0, comma));
		std::string v_text = comma == std::string::npos ? "" : trimmed(line.substr(comma + 1));
		double t = time_of(t_text);
		if (std::isnan(t) || comma == std::string::npos || v_text.empty() || v_text.find(',') != std::string::npos) {
			if (header)
				continue;
			return {{}, format("%s: '%s' is not time,value: a time in seconds, a Unix time or RFC 3339, and a"
			    " value", where.c_str(), trimmed(line).c_str())};
		}
		Checked<double> value = load_value(v_text, v_text, of_amount);
		if (!value.why_not.empty()) {
			if (header)
				continue;
			return {{}, where + ": " + value.why_not};
		}
		Point p{t, value.value, in_millicores(v_text)};
		if (!points.empty() && p.millicores != points.front().millicores)
			return {{}, where + ": percent and millicores cannot be mixed in one trace"};
		if (std::isinf(t))
			return {{}, format("%s: the time %s is too large", where.c_str(), t_text.c_str())};
		// A step shorter than a double can hold once divided by the speed
		// would play in no time at all.
		if (!points.empty() && !((p.t - points.back().t) / speed > 0))
			return {{}, format("%s: the time %s does not come after the one before", where.c_str(), t_text.c_str())};
		points.push_back(p);
	}
	if (points.empty())
		return {{}, name + ": no time,value lines in it"};
	if (points.size() < 2)
		return {{}, name + ": a trace needs two points or more, to play from one to the next"};
	Load load;
	load.millicores = points.front().millicores;
	for (std::size_t i = 0; i + 1 < points.size(); ++i)
		load.steps.push_back(Step{points[i].value, (points[i + 1].t - points[i].t) / speed, points[i + 1].value, i > 0});
	return {load, {}};
}

Checked<Load> read_trace(const std::string &path, bool of_amount, double speed)
{
	std::FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "re");
	std::string name = path == "-" ? "standard input" : path;
	if (f == nullptr)
		return {{}, format("%s: cannot be read: %s", name.c_str(), std::strerror(errno))};
	std::string text;
	bool failed = !read_rest(f, text);
	int error = errno;
	if (f != stdin)
		std::fclose(f);
	if (failed)
		return {{}, format("%s: cannot be read: %s", name.c_str(), std::strerror(error))};
	return trace_of(text, name, of_amount, speed);
}
