// SPDX-License-Identifier: MIT
#include "json.hpp"

#include "checked.hpp"
#include "format.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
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

// A string after its opening quote, its escapes undone, into out; why
// not, or empty.
std::string string_of(Reader &r, std::string &out)
{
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
		char c = t[r.at++];
		if (static_cast<unsigned char>(c) < 0x20)
			return "a control character in a string";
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
			return format("'\\%c' is no escape", e);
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
	long long mantissa = 0;
	int figures = 0, decimals = 0;
	bool fraction = false, plain = true;
	for (std::size_t i = start + (t[start] == '-'); i < r.at && plain; ++i) {
		if (t[i] == '.') {
			fraction = true;
			continue;
		}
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

} // namespace

std::string read_object(const std::string &line, const std::function<void(const std::string &, Json &)> &take)
{
	Reader r{line};
	if (!r.takes('{'))
		return "not a JSON object";
	// One name and one value, written over member by member.
	std::string key;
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
