// SPDX-License-Identifier: MIT
#include "recording.hpp"

#include "format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace {

// A reader of one line's JSON, from left to right.
struct Reader {
	const std::string &text;
	std::size_t at = 0;

	void blanks()
	{
		while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
			++at;
	}
	bool takes(char c)
	{
		blanks();
		if (at < text.size() && text[at] == c) {
			++at;
			return true;
		}
		return false;
	}
};

void utf8(std::string &out, unsigned long code)
{
	if (code < 0x80) {
		out += static_cast<char>(code);
	} else if (code < 0x800) {
		out += static_cast<char>(0xc0 | (code >> 6));
		out += static_cast<char>(0x80 | (code & 0x3f));
	} else if (code < 0x10000) {
		out += static_cast<char>(0xe0 | (code >> 12));
		out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
		out += static_cast<char>(0x80 | (code & 0x3f));
	} else {
		out += static_cast<char>(0xf0 | (code >> 18));
		out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
		out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
		out += static_cast<char>(0x80 | (code & 0x3f));
	}
}

// Four hex digits at text[at], or -1.
long hex4(const std::string &text, std::size_t at)
{
	if (at + 4 > text.size())
		return -1;
	long n = 0;
	for (std::size_t i = at; i < at + 4; ++i) {
		char c = text[i];
		int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
		    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		if (digit < 0)
			return -1;
		n = n * 16 + digit;
	}
	return n;
}

// A string after its opening quote, its escapes undone.
Checked<std::string> string_of(Reader &r)
{
	std::string out;
	const std::string &t = r.text;
	while (r.at < t.size() && t[r.at] != '"') {
		char c = t[r.at++];
		if (static_cast<unsigned char>(c) < 0x20)
			return refused<std::string>("a control character in a string");
		if (c != '\\') {
			out += c;
			continue;
		}
		if (r.at == t.size())
			break;
		char e = t[r.at++];
		const char *plain = "\"\\/bfnrt", *meant = "\"\\/\b\f\n\r\t";
		if (const char *p = e == 0 ? nullptr : std::strchr(plain, e); p != nullptr) {
			out += meant[p - plain];
			continue;
		}
		long code = e == 'u' ? hex4(t, r.at) : -1;
		if (code < 0)
			return refused<std::string>(format("'\\%c' is no escape", e));
		r.at += 4;
		// A pair of surrogates is one character; one alone is none.
		long low = code >= 0xd800 && code < 0xdc00 && t.compare(r.at, 2, "\\u") == 0 ? hex4(t, r.at + 2) : -1;
		if (low >= 0xdc00 && low < 0xe000) {
			code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
			r.at += 6;
		} else if (code >= 0xd800 && code < 0xe000) {
			code = 0xfffd;
		}
		utf8(out, static_cast<unsigned long>(code));
	}
	if (!r.takes('"'))
		return refused<std::string>("a string that does not end");
	return {out, {}};
}

// A number as JSON writes it, and no more.
Checked<double> number_of(Reader &r)
{
	const std::string &t = r.text;
	std::size_t start = r.at;
	auto digits = [&] {
		std::size_t from = r.at;
		while (r.at < t.size() && t[r.at] >= '0' && t[r.at] <= '9')
			++r.at;
		return r.at > from;
	};
	if (r.at < t.size() && t[r.at] == '-')
		++r.at;
	bool whole = r.at < t.size() && t[r.at] == '0' ? (++r.at, true) : digits();
	if (whole && r.at < t.size() && t[r.at] == '.')
		whole = (++r.at, digits());
	if (whole && r.at < t.size() && (t[r.at] == 'e' || t[r.at] == 'E')) {
		++r.at;
		if (r.at < t.size() && (t[r.at] == '+' || t[r.at] == '-'))
			++r.at;
		whole = digits();
	}
	if (!whole)
		return refused<double>("a value that is no number, string, true, false or null");
	double value = std::strtod(t.substr(start, r.at - start).c_str(), nullptr);
	if (!std::isfinite(value))
		return refused<double>(format("%s is too large", t.substr(start, r.at - start).c_str()));
	return {value, {}};
}

Checked<Json> value_of(Reader &r)
{
	r.blanks();
	Json v;
	for (auto [word, kind, yes] : {std::tuple{"true", Json::truth, true}, {"false", Json::truth, false},
	         {"null", Json::null, false}}) {
		if (r.text.compare(r.at, std::strlen(word), word) == 0) {
			r.at += std::strlen(word);
			v.kind = kind;
			v.yes = yes;
			return {v, {}};
		}
	}
	if (r.takes('"')) {
		Checked<std::string> s = string_of(r);
		v.kind = Json::text;
		v.string = s.value;
		return {v, s.why_not};
	}
	if (r.at < r.text.size() && (r.text[r.at] == '{' || r.text[r.at] == '['))
		return refused<Json>("an object or array inside the object");
	Checked<double> n = number_of(r);
	v.kind = Json::number;
	v.value = n.value;
	return {v, n.why_not};
}

const Json *member(const std::vector<Member> &members, const char *key)
{
	for (const Member &m : members)
		if (m.key == key)
			return &m.value;
	return nullptr;
}

// The labels: every member of text that the reports do not write.
std::vector<Label> labels_in(const std::vector<Member> &members)
{
	std::vector<Label> labels;
	for (const Member &m : members)
		if (m.value.kind == Json::text && !is_report_field(m.key))
			labels.push_back({m.key, m.value.string});
	return labels;
}

bool same(const std::vector<Label> &a, const std::vector<Label> &b)
{
	return std::equal(a.begin(), a.end(), b.begin(), b.end(),
	    [](const Label &x, const Label &y) { return x.key == y.key && x.value == y.value; });
}

void close_window(Reading &r)
{
	if (!r.window.empty())
		add_window(r.track, std::max(r.track.last_t, 0.0), r.window_t, r.window);
	r.window.clear();
}

} // namespace

Checked<std::vector<Member>> object_of(const std::string &line)
{
	Reader r{line};
	std::vector<Member> members;
	if (!r.takes('{'))
		return refused<std::vector<Member>>("not a JSON object");
	if (!r.takes('}')) {
		do {
			if (!r.takes('"'))
				return refused<std::vector<Member>>("a member with no name in quotes");
			Checked<std::string> key = string_of(r);
			if (!key.why_not.empty())
				return refused<std::vector<Member>>(key.why_not);
			if (!r.takes(':'))
				return refused<std::vector<Member>>(format("no ':' after \"%s\"", key.value.c_str()));
			Checked<Json> value = value_of(r);
			if (!value.why_not.empty())
				return refused<std::vector<Member>>(format("\"%s\": %s", key.value.c_str(), value.why_not.c_str()));
			members.push_back({key.value, value.value});
		} while (r.takes(','));
		if (!r.takes('}'))
			return refused<std::vector<Member>>("no '}' where the object should end");
	}
	r.blanks();
	if (r.at != line.size())
		return refused<std::vector<Member>>("more after the object's end");
	return {members, {}};
}

std::string read_line(Recording &recording, const std::string &line)
{
	std::vector<Reading> &runs = recording.runs;
	recording.lines++;
	if (line.find_first_not_of(" \t\r") == std::string::npos)
		return "";
	std::string where = format("%s:%ld", recording.name.c_str(), recording.lines);
	Checked<std::vector<Member>> object = object_of(line);
	if (!object.why_not.empty())
		return where + ": " + object.why_not;
	const std::vector<Member> &members = object.value;
	const Json *summary = member(members, "summary");
	bool is_summary = summary != nullptr && summary->kind == Json::truth && summary->yes;
	// What the picture needs of each line, and of what kind.
	auto need = [&](const char *key, Json::Kind kind, bool or_null) -> Checked<const Json *> {
		const Json *v = member(members, key);
		if (v != nullptr && (v->kind == kind || (or_null && v->kind == Json::null)))
			return {v, {}};
		const char *what = kind == Json::number ? "a number" : kind == Json::truth ? "true or false" : "a string";
		return refused<const Json *>(format("%s: %s \"%s\", %s%s, which the picture needs", where.c_str(),
		    v == nullptr ? "no" : "a wrong", key, what, or_null ? " or null" : ""));
	};
	std::vector<Label> labels = labels_in(members);
	static const std::vector<const char *> fields{"t", "busy", "asked", "asked_from", "asked_to", "tolerance",
	    "restarts", "counted"};
	static const std::vector<const char *> summary_fields{"t", "workers", "asked", "busy", "windows", "verdict"};
	std::vector<const Json *> v;
	for (const char *key : is_summary ? summary_fields : fields) {
		std::string k = key;
		Json::Kind kind = k == "counted" ? Json::truth : k == "verdict" ? Json::text : Json::number;
		Checked<const Json *> got = need(key, kind, k == "asked_from" || k == "asked_to");
		if (!got.why_not.empty())
			return got.why_not;
		v.push_back(got.value);
	}
	auto run = std::find_if(runs.rbegin(), runs.rend(), [&](const Reading &r) { return same(r.track.labels, labels); });
	if (is_summary) {
		if (run == runs.rend())
			return "";
		auto optional = [&](const char *key) {
			const Json *j = member(members, key);
			return j != nullptr && j->kind == Json::number ? j->value : NAN;
		};
		Summary s;
		s.seconds = v[0]->value;
		s.workers = static_cast<int>(std::clamp(v[1]->value, 0.0, 1e9));
		s.asked = v[2]->value;
		s.busy = v[3]->value;
		s.windows = static_cast<long>(std::clamp(v[4]->value, 0.0, 1e18));
		s.verdict = v[5]->string == "held" ? Verdict::held : v[5]->string == "not held" ? Verdict::not_held
		    : Verdict::cannot_tell;
		s.others = optional("others");
		s.worst = optional("worst");
		s.spread = optional("spread");
		s.within = optional("within");
		s.mean = optional("mean");
		s.low = optional("low");
		s.high = optional("high");
		bool millicores = member(members, "asked_m") != nullptr;
		recording.millicores = recording.millicores || millicores;
		close_window(*run);
		run->track.verdict = verdict_name(s.verdict);
		run->track.title = summary_text(s, Style{false, millicores, {}, run->track.tolerance});
		return "";
	}
	double t = v[0]->value;
	// A time that goes back is a run of its own with the same labels.
	if (run == runs.rend() || t < run->window_t || (run->window.empty() && t <= run->track.last_t)) {
		runs.push_back(Reading{});
		runs.back().track.labels = labels;
		runs.back().track.tolerance = v[5]->value;
		run = runs.rbegin();
	}
	if (t != run->window_t)
		close_window(*run);
	run->window_t = t;
	Measured m;
	m.busy = v[1]->value;
	m.asked = v[2]->value;
	m.asked_from = v[3]->kind == Json::null ? NAN : v[3]->value;
	m.asked_to = v[4]->kind == Json::null ? NAN : v[4]->value;
	m.restarts = static_cast<long>(std::clamp(v[6]->value, 0.0, 1e9));
	m.counted = v[7]->yes;
	for (auto [key, into] : {std::pair{"others", &m.others}, {"steal", &m.steal}, {"waited", &m.waited}})
		if (const Json *j = member(members, key); j != nullptr && j->kind == Json::number)
			*into = j->value;
	run->window.push_back(m);
	return "";
}

Checked<Picture> picture_of(Recording &recording)
{
	Picture picture;
	picture.millicores = recording.millicores;
	for (Reading &r : recording.runs) {
		close_window(r);
		if (r.track.verdict.empty())
			r.track.title = format("no summary: %.0f s of windows, and no verdict yet", r.track.last_t);
		picture.runs.push_back(r.track);
	}
	if (picture.runs.empty())
		return refused<Picture>(recording.name + ": no window lines in it: record the run with --json");
	return {picture, {}};
}

Checked<Picture> picture_of_recording(const std::string &text, const std::string &name)
{
	Recording recording;
	recording.name = name;
	for (std::size_t at = 0; at < text.size();) {
		std::size_t end = std::min(text.find('\n', at), text.size());
		if (std::string why = read_line(recording, text.substr(at, end - at)); !why.empty())
			return refused<Picture>(why);
		at = end + 1;
	}
	return picture_of(recording);
}
