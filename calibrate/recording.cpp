// SPDX-License-Identifier: MIT
#include "recording.hpp"

#include "format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>

namespace {

// A reader of one line's JSON, from left to right.
struct Reader {
	// The text is only referred to, so a Reader must not outlive the line it reads.
	const std::string &text;
	std::size_t at = 0;

	void blanks()
	{
		while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
			++at;
	}
	// Blanks are skipped even when the character is not there, so after a failure the reader
	// stands at the next character that is not blank.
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

// The code is not checked here: string_of replaces lone surrogates first, and a pair gives at most
// 0x10ffff. 0xe9 becomes the two bytes 0xc3 0xa9.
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

// A string after its opening quote, its escapes undone, into out; why
// not, or empty.
std::string string_of(Reader &r, std::string &out)
{
	// read_object hands in the same strings for every member, so what the last one left must go.
	out.clear();
	const std::string &t = r.text;
	while (r.at < t.size() && t[r.at] != '"') {
		// A run of plain characters at once.
		std::size_t plain_end = r.at;
		while (plain_end < t.size() && t[plain_end] != '"' && t[plain_end] != '\\' &&
		    static_cast<unsigned char>(t[plain_end]) >= 0x20)
			++plain_end;
		out.append(t, r.at, plain_end - r.at);
		r.at = plain_end;
		if (r.at == t.size() || t[r.at] == '"')
			break;
		// The run stopped neither at the end nor at a quote, so this is a backslash or a control
		// character.
		char c = t[r.at++];
		if (static_cast<unsigned char>(c) < 0x20)
			return "a control character in a string";
		if (r.at == t.size())
			break;
		char e = t[r.at++];
		const char *plain = "\"\\/bfnrt", *meant = "\"\\/\b\f\n\r\t";
		// The two strings run in parallel: 'n' is at index 5 of plain, and meant[5] is a newline.
		// strchr would find the closing NUL for e == 0, hence the test before it.
		if (const char *p = e == 0 ? nullptr : std::strchr(plain, e); p != nullptr) {
			out += meant[p - plain];
			continue;
		}
		long code = e == 'u' ? hex4(t, r.at) : -1;
		if (code < 0)
			return format("'\\%c' is no escape", e);
		r.at += 4;
		// A pair of surrogates is one character; one alone is none.
		long low = code >= 0xd800 && code < 0xdc00 && t.compare(r.at, 2, "\\u") == 0 ? hex4(t, r.at + 2) : -1;
		if (low >= 0xdc00 && low < 0xe000) {
			code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
			r.at += 6;
		} else if (code >= 0xd800 && code < 0xe000) {
			// A lone surrogate becomes the replacement character and is not refused; an escape
			// after it is left for the next pass.
			code = 0xfffd;
		}
		utf8(out, static_cast<unsigned long>(code));
	}
	// The loop stops at the closing quote or at the end of the text, so takes has no blanks to
	// skip here.
	if (!r.takes('"'))
		return "a string that does not end";
	return {};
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
	// A leading zero stands alone, as JSON has it: in "01" the number ends after the 0, and
	// read_object then refuses the 1 as neither ',' nor '}'.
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
	// Most numbers here are a few digits and a fraction: as a whole number
	// of under 2^53 over a power of ten it holds exactly, their quotient is
	// the double strtod would give, at a tenth of the cost.
	static constexpr double tens[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14,
	    1e15};
	// "-12.50" gives the mantissa 1250 with 2 decimals, so 1250 / 100 with the sign put back,
	// -12.5.
	long long mantissa = 0;
	int figures = 0, decimals = 0;
	bool fraction = false, plain = true;
	for (std::size_t i = start + (t[start] == '-'); i < r.at && plain; ++i) {
		if (t[i] == '.') {
			fraction = true;
			continue;
		}
		// Fifteen figures stay below 2^53 and keep decimals inside tens. A sixteenth figure or an
		// exponent ends the short way and leaves the number to strtod.
		plain = t[i] >= '0' && t[i] <= '9' && ++figures <= 15;
		mantissa = mantissa * 10 + (t[i] - '0');
		decimals += fraction;
	}
	if (plain)
		return {(t[start] == '-' ? -1 : 1) * static_cast<double>(mantissa) / tens[decimals], {}};
	// The text is whole to its end, and what strtod reads past the number
	// (a hexadecimal's "x", say) the grammar has already refused.
	char *end = nullptr;
	double value = std::strtod(t.c_str() + start, &end);
	// strtod must stop just where the grammar did, or the value would be that of some other text.
	if (end != t.c_str() + r.at)
		return refused<double>("a value that is no number, string, true, false or null");
	if (!std::isfinite(value))
		return refused<double>(format("%s is too large", t.substr(start, r.at - start).c_str()));
	return {value, {}};
}

// A value into v; why not, or empty.
std::string value_of(Reader &r, Json &v)
{
	r.blanks();
	char first = r.at < r.text.size() ? r.text[r.at] : 0;
	for (auto [word, kind, yes] : {std::tuple{std::string_view("true"), Json::truth, true},
	         {std::string_view("false"), Json::truth, false}, {std::string_view("null"), Json::null, false}}) {
		// Only the word's own letters are compared; in "trueish" the rest is left over and
		// read_object refuses it.
		if (first == word[0] && std::string_view(r.text).substr(r.at, word.size()) == word) {
			r.at += word.size();
			v.kind = kind;
			v.yes = yes;
			return {};
		}
	}
	if (r.takes('"')) {
		v.kind = Json::text;
		return string_of(r, v.string);
	}
	if (r.at < r.text.size() && (r.text[r.at] == '{' || r.text[r.at] == '['))
		return "an object or array inside the object";
	Checked<double> n = number_of(r);
	v.kind = Json::number;
	v.value = n.value;
	return n.why_not;
}

// Order counts: the same labels written in another order make another run.
bool same(const std::vector<Label> &a, const std::vector<Label> &b)
{
	return std::equal(a.begin(), a.end(), b.begin(), b.end(),
	    [](const Label &x, const Label &y) { return x.key == y.key && x.value == y.value; });
}

void close_window(Reading &r)
{
	// A window starts where the last one ended, or at 0 when last_t is negative. Clearing it makes
	// a second close do nothing.
	if (!r.window.empty())
		add_window(r.track, std::max(r.track.last_t, 0.0), r.window_t, r.window);
	r.window.clear();
}

} // namespace

std::string read_object(const std::string &line, const std::function<void(const std::string &, Json &)> &take)
{
	Reader r{line};
	if (!r.takes('{'))
		return "not a JSON object";
	// One name and one value, written over member by member.
	std::string key;
	// kind tells which field of value holds; the others may still have what an earlier member left
	// there. A take that wants to keep the value must copy it.
	Json value;
	if (!r.takes('}')) {
		do {
			if (!r.takes('"'))
				return "a member with no name in quotes";
			if (std::string why = string_of(r, key); !why.empty())
				return why;
			if (!r.takes(':'))
				return format("no ':' after \"%s\"", key.c_str());
			if (std::string why = value_of(r, value); !why.empty())
				return format("\"%s\": %s", key.c_str(), why.c_str());
			// take is called before the rest of the line is known to be good, so a caller must
			// drop what it collected when a reason comes back. read_line gathers into locals for
			// this.
			take(key, value);
		} while (r.takes(','));
		if (!r.takes('}'))
			return "no '}' where the object should end";
	}
	r.blanks();
	if (r.at != line.size())
		return "more after the object's end";
	return {};
}

std::string read_line(Recording &recording, const std::string &line)
{
	std::vector<Reading> &runs = recording.runs;
	// Blank lines count too, so that the number in a message is the line's number in the file.
	recording.lines++;
	if (line.find_first_not_of(" \t\r") == std::string::npos)
		return {};
	// Made only for a refusal: most lines have none.
	auto where = [&] { return format("%s:%ld", recording.name.c_str(), recording.lines); };
	// The members the picture reads, the first of each name; the labels.
	enum Slot { t, busy, asked, asked_from, asked_to, tolerance, restarts, corrections, counted, workers, windows, verdict,
	    summary, others, steal, waited, asked_m, worst, spread, within, mean, low, high, slots };
	static constexpr std::string_view names[slots] = {"t", "busy", "asked", "asked_from", "asked_to", "tolerance",
	    "restarts", "corrections", "counted", "workers", "windows", "verdict", "summary", "others", "steal", "waited", "asked_m",
	    "worst", "spread", "within", "mean", "low", "high"};
	Json got[slots];
	bool seen[slots] = {};
	std::vector<Label> labels;
	std::string why = read_object(line, [&](const std::string &key, Json &value) {
		for (int i = 0; i < slots; ++i) {
			// The first letter first: a call to compare the rest is dear.
			if (key.size() == names[i].size() && key[0] == names[i][0] &&
			    std::memcmp(key.data(), names[i].data(), key.size()) == 0) {
				if (!seen[i])
					got[i] = value;
				seen[i] = true;
				return;
			}
		}
		// A string under a name the reports do not use is a label and so tells runs apart; an
		// unknown member of another kind is ignored.
		if (value.kind == Json::text && !is_report_field(key))
			labels.push_back({key, value.string});
	});
	if (!why.empty())
		return where() + ": " + why;
	bool is_summary = seen[summary] && got[summary].kind == Json::truth && got[summary].yes;
	// What the picture needs of each line, and of what kind.
	struct Need {
		Slot slot;
		Json::Kind kind;
		bool or_null;
	};
	static const std::vector<Need> window_needs{{t, Json::number, false}, {busy, Json::number, false},
	    {asked, Json::number, false}, {asked_from, Json::number, true}, {asked_to, Json::number, true},
	    {tolerance, Json::number, false}, {restarts, Json::number, false}, {corrections, Json::number, false},
	    {counted, Json::truth, false}};
	static const std::vector<Need> summary_needs{{t, Json::number, false}, {workers, Json::number, false},
	    {asked, Json::number, false}, {busy, Json::number, false}, {windows, Json::number, false},
	    {verdict, Json::text, false}};
	// All needs are checked before a run is touched, so a refused line changes nothing but the
	// line count.
	for (const Need &n : is_summary ? summary_needs : window_needs) {
		const Json &v = got[n.slot];
		if (seen[n.slot] && (v.kind == n.kind || (n.or_null && v.kind == Json::null)))
			continue;
		const char *what = n.kind == Json::number ? "a number" : n.kind == Json::truth ? "true or false" : "a string";
		return format("%s: %s \"%s\", %s%s, which the picture needs", where().c_str(), seen[n.slot] ? "a wrong" : "no",
		    names[n.slot].data(), what, n.or_null ? " or null" : "");
	}
	// NaN stands for an optional member that is absent, null or of another kind.
	auto number = [&](Slot slot) { return seen[slot] && got[slot].kind == Json::number ? got[slot].value : NAN; };
	// The search goes from the back, so a line joins the latest run with its labels.
	auto run = std::find_if(runs.rbegin(), runs.rend(), [&](const Reading &r) { return same(r.track.labels, labels); });
	if (is_summary) {
		// A summary with no window lines before it has no run to describe and is passed over.
		if (run == runs.rend())
			return {};
		Summary s;
		s.seconds = got[t].value;
		// Converting a double outside the integer's range is undefined, so the clamp comes before
		// the cast.
		s.workers = static_cast<int>(std::clamp(got[workers].value, 0.0, 1e9));
		s.asked = got[asked].value;
		s.busy = got[busy].value;
		s.windows = static_cast<long>(std::clamp(got[windows].value, 0.0, 1e18));
		const std::string &said = got[verdict].string;
		// A verdict in unknown words counts as one that cannot be told, not as an error.
		s.verdict = said == "held" ? Verdict::held : said == "not held" ? Verdict::not_held : Verdict::cannot_tell;
		s.others = number(others);
		s.worst = number(worst);
		s.spread = number(spread);
		s.within = number(within);
		s.mean = number(mean);
		s.low = number(low);
		s.high = number(high);
		bool millicores = seen[asked_m];
		recording.millicores = recording.millicores || millicores;
		// No later window line may come to close the last window, so the summary does it.
		close_window(*run);
		run->track.verdict = verdict_name(s.verdict);
		run->track.title = summary_text(s, Style{false, millicores, {}, run->track.tolerance});
		return {};
	}
	double at = got[t].value;
	// A time that goes back is a run of its own with the same labels.
	if (run == runs.rend() || at < run->window_t || (run->window.empty() && at <= run->track.last_t)) {
		runs.push_back(Reading{});
		runs.back().track.labels = labels;
		runs.back().track.tolerance = got[tolerance].value;
		// push_back may move the runs, which leaves the old iterator invalid; the new run is the
		// last, so rbegin finds it.
		run = runs.rbegin();
	}
	// Lines of one time make up one window. With times 1, 1, 2 the first two are collected, and
	// the third closes them as a window before its own begins; window_t must change only after
	// that.
	if (at != run->window_t)
		close_window(*run);
	run->window_t = at;
	Measured m;
	m.busy = got[busy].value;
	m.asked = got[asked].value;
	m.asked_from = number(asked_from);
	m.asked_to = number(asked_to);
	m.restarts = static_cast<long>(std::clamp(got[restarts].value, 0.0, 1e9));
	m.corrections = static_cast<long>(std::clamp(got[corrections].value, 0.0, 1e9));
	m.counted = got[counted].yes;
	m.others = number(others);
	m.steal = number(steal);
	m.waited = number(waited);
	run->window.push_back(m);
	return {};
}

Checked<Picture> picture_of(Recording &recording)
{
	Picture picture;
	picture.millicores = recording.millicores;
	for (Reading &r : recording.runs) {
		// The last window of a run without a summary is still open here, and would be missing from
		// the picture.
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
		// Without a further newline find gives npos, the largest value, so min picks the text's
		// end and the last line needs no newline.
		std::size_t end = std::min(text.find('\n', at), text.size());
		if (std::string why = read_line(recording, text.substr(at, end - at)); !why.empty())
			return refused<Picture>(why);
		at = end + 1;
	}
	return picture_of(recording);
}
