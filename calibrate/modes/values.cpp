// SPDX-License-Identifier: MIT
#include "values.hpp"

#include "carry.hpp"
#include "cycle.hpp"
#include "fields.hpp"
#include "format.hpp"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Digits only, or with one decimal point among them where allowed: no sign,
// no blanks, no exponent, no hexadecimal.
bool is_number(const std::string &text, bool decimals)
{
	// Both counts are needed at the end: "." has a point but no digit and is refused, while "5."
	// and ".5" pass. What passes is read to its end by strtoul or strtod, so callers pass no end
	// pointer.
	int digits = 0;
	int points = 0;
	for (char c : text) {
		if (c >= '0' && c <= '9')
			digits++;
		else if (c == '.' && decimals)
			points++;
		else
			return false;
	}
	return digits > 0 && points <= 1;
}

// The limit most is inclusive and must itself fit 32 bits, since the value is narrowed after being
// checked against it.
Checked<std::uint32_t> whole_number_arg(const std::string &text, const char *what, unsigned long most)
{
	// This goes before strtoul, which by itself would skip blanks and take a sign, turning "-1"
	// into a huge number.
	if (!is_number(text, false))
		return refused<std::uint32_t>(format("'%s': the %s must be a whole number, 0 or more", text.c_str(), what));
	// strtoul sets errno on overflow but does not clear it on success, so an ERANGE left from an
	// earlier call would refuse a good number.
	errno = 0;
	unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
	if (errno == ERANGE || value > most)
		return refused<std::uint32_t>(format("'%s': the %s must be at most %lu", text.c_str(), what, most));
	return {static_cast<std::uint32_t>(value), {}};
}

// A share's text alone, for a message that names where it stands.
Checked<double> share_of(const std::string &text, const std::string &whole)
{
	if (!is_number(text, true))
		return refused<double>(format("'%s': the busy share must be a number of percent, 0 or more", whole.c_str()));
	double value = std::strtod(text.c_str(), nullptr);
	// 99.9 passes and 100 does not; a number too long for a double becomes infinity and is refused
	// here too.
	if (value >= 100)
		return refused<double>(format("'%s': the busy share must be below 100 percent", whole.c_str()));
	return {value, {}};
}


// Here text is the duration alone and whole is what the message quotes: for a step of a schedule,
// the entire schedule. "5m" gives the unit 60 and the number "5", so 300 seconds.
Checked<double> duration_of(const std::string &text, const std::string &whole, const char *what)
{
	constexpr double most_s = 30 * 86400.0;
	std::string number = text;
	double unit = 1;
	// back() needs a character, so empty text is tested first. The letter is cut off because
	// is_number takes none.
	if (!number.empty() && std::strchr("smh", number.back()) != nullptr) {
		unit = number.back() == 'h' ? 3600 : number.back() == 'm' ? 60 : 1;
		number.pop_back();
	}
	// Malformed text becomes 0, which the range check below refuses with the same message as a
	// real zero; "m" alone ends up here as an empty number.
	double value = is_number(number, true) ? std::strtod(number.c_str(), nullptr) * unit : 0;
	if (!(value > 0 && value <= most_s))
		return refused<double>(format("'%s': the %s must be a number of seconds above 0, with s, m or h if you"
		    " like, at most 30 days", whole.c_str(), what));
	return {value, {}};
}

} // namespace

Checked<std::uint32_t> interval_arg(const std::string &text)
{
	return whole_number_arg(text, "interval in milliseconds", INT32_MAX);
}

Checked<std::uint32_t> factor_arg(const std::string &text)
{
	// Beyond this the count wraps modulo 2^32 and the work is not what was asked.
	return whole_number_arg(text, "work factor", max_work_factor);
}

Checked<double> percent_arg(const std::string &text)
{
	return share_of(text, text);
}

Checked<double> seconds_arg(const std::string &text)
{
	// No unit letter is taken here, unlike duration_arg: "5m" is no number, becomes 0 and is
	// refused.
	double value = is_number(text, true) ? std::strtod(text.c_str(), nullptr) : 0;
	if (!(value > 0 && value <= 86400))
		return refused<double>(format("'%s': the seconds must be a number above 0, at most 86400", text.c_str()));
	return {value, {}};
}

Checked<double> duration_arg(const std::string &text, const char *what)
{
	return duration_of(text, text, what);
}

// One pass of the loop reads one step. "20@60s,70@120s" gives the steps {20, 60, NaN} and {70,
// 120, NaN}; "10..50@5m" gives {10, 300, 50}.
Checked<Load> load_arg(const std::string &text, bool of_amount)
{
	Load load;
	// Either sign makes the whole text a schedule, so "20,30" is refused for its missing durations
	// and not as a bad number.
	bool schedule = text.find('@') != std::string::npos || text.find(',') != std::string::npos;
	// The loop ends only by returning: at the first refusal, or after the step that no comma
	// follows.
	for (std::string::size_type at = 0;;) {
		std::string::size_type comma = text.find(',', at);
		std::string step = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
		std::string::size_type sign = step.find('@');
		// This catches empty text, two commas in a row and a comma at the end, where at equals the
		// text's size and substr gives an empty string.
		if (step.empty())
			return refused<Load>(format("'%s': a step of the schedule is empty", text.c_str()));
		if (schedule && sign == std::string::npos)
			return refused<Load>(format("'%s': the step '%s' has no duration (LOAD@DURATION)", text.c_str(),
			    step.c_str()));
		std::string values = step.substr(0, sign);
		std::string::size_type dots = values.find("..");
		if (dots != std::string::npos && !schedule)
			return refused<Load>(format("'%s': a ramp needs a duration (FROM..TO@DURATION)", text.c_str()));
		Checked<double> value = load_value(values.substr(0, dots), text, of_amount);
		if (!value.why_not.empty())
			return refused<Load>(value.why_not);
		// NaN as the target marks a step that holds one value and does not ramp.
		Checked<double> to = dots == std::string::npos ? Checked<double>{NAN, {}}
		                                               : load_value(values.substr(dots + 2), text, of_amount);
		if (!to.why_not.empty())
			return refused<Load>(to.why_not);
		// The last letter of values belongs to the target of a ramp, so the start is compared with
		// it next: "100m..50" is refused.
		bool millicores = in_millicores(values);
		if (dots != std::string::npos && in_millicores(values.substr(0, dots)) != millicores)
			return refused<Load>(format("'%s': percent and millicores cannot be mixed in one load", text.c_str()));
		// The first step, the one read at position 0, sets the unit, and each later step must
		// match it.
		if (at > 0 && millicores != load.millicores)
			return refused<Load>(format("'%s': percent and millicores cannot be mixed in one load", text.c_str()));
		load.millicores = millicores;
		// A schedule's step is known to have an '@' by now, so sign + 1 is a valid start. A load
		// alone lasts for ever, as infinity.
		Checked<double> seconds = schedule ? duration_of(step.substr(sign + 1), text, "duration of a step")
		                                   : Checked<double>{INFINITY, {}};
		if (!seconds.why_not.empty())
			return refused<Load>(seconds.why_not);
		load.steps.push_back(Step{value.value, seconds.value, to.value});
		if (comma == std::string::npos)
			return {load, {}};
		at = comma + 1;
	}
}

Checked<double> speed_arg(const std::string &text)
{
	double value = is_number(text, true) ? std::strtod(text.c_str(), nullptr) : 0;
	if (!(value > 0 && value <= 1e6))
		return refused<double>(format("'%s': the speed must be a number above 0, at most 1000000", text.c_str()));
	return {value, {}};
}

Checked<double> load_value(const std::string &text, const std::string &whole, bool of_amount)
{
	if (in_millicores(text)) {
		std::string number = text.substr(0, text.size() - 1);
		// Malformed text becomes -1, not 0, since 0 millicores is a valid load. "250m" gives 250,
		// and "2.5m" is refused because no decimals are allowed.
		double value = is_number(number, false) ? std::strtod(number.c_str(), nullptr) : -1;
		if (!(value >= 0 && value <= most_millicores))
			return refused<double>(format("'%s': millicores must be a whole number, 0 or more, at most %.0f",
			    whole.c_str(), most_millicores));
		return {value, {}};
	}
	// A share of an amount may pass 100, so only infinity is refused, from digits too many for a
	// double. Text that is no number falls through to share_of for its message.
	if (of_amount && is_number(text, true)) {
		double value = std::strtod(text.c_str(), nullptr);
		if (!std::isfinite(value))
			return refused<double>(format("'%s': too large a share", whole.c_str()));
		return {value, {}};
	}
	return share_of(text, whole);
}

Checked<double> of_arg(const std::string &text)
{
	if (text == "quota")
		return {NAN, {}};
	bool milli = in_millicores(text);
	std::string number = milli ? text.substr(0, text.size() - 1) : text;
	// Both forms end in millicores: "500m" gives 500 and "1.5" gives 1500. A decimal point is
	// taken only without the m.
	double value = is_number(number, !milli) ? std::strtod(number.c_str(), nullptr) * (milli ? 1 : 1000) : 0;
	// Kubernetes keeps no finer a CPU amount than a millicore.
	if (!(value > 0 && value <= most_millicores) || value != std::round(value))
		return refused<double>(format("'%s': --of takes an amount of CPUs above 0 as Kubernetes writes it, in"
		    " whole millicores (500m, 2, 1.5), or quota", text.c_str()));
	return {value, {}};
}

Checked<Listen> listen_arg(const std::string &text)
{
	// The last colon splits the text, since an IPv6 address has colons of its own: "[::1]:9464"
	// gives "[::1]" and "9464".
	std::string::size_type colon = text.rfind(':');
	Listen at;
	std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
	std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
	// Only brackets make an address IPv6; without them it is tried as IPv4 and fails. "[]" is
	// refused, though an empty host without brackets means every address.
	at.v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
	at.host = at.v6 ? host.substr(1, host.size() - 2) : host;
	// Sixteen bytes hold the longer of the two, an IPv6 address. Only inet_pton's verdict is used,
	// not the bytes.
	unsigned char address[16];
	// No name: a static program has no resolver to look one up with.
	bool numeric = at.host.empty() ? !at.v6 : inet_pton(at.v6 ? AF_INET6 : AF_INET, at.host.c_str(), address) == 1;
	// A refusal's own text is dropped for the one message below, and 0 is tested there because
	// whole_number_arg lets it through.
	Checked<std::uint32_t> n = whole_number_arg(port, "port", 65535);
	if (colon == std::string::npos || !numeric || !n.why_not.empty() || n.value == 0)
		return refused<Listen>(format("'%s': --metrics listens at ADDRESS:PORT, the address a numeric IPv4 one,"
		    " [IPv6], or empty for every address (:9464), the port 1 to 65535", text.c_str()));
	at.port = static_cast<int>(n.value);
	return {at, {}};
}

namespace {

// Whether text is well-formed UTF-8: no stray or missing continuation
// byte, no longer form than needed, no surrogate, nothing past U+10FFFF.
bool is_utf8(const std::string &text)
{
	for (std::size_t i = 0; i < text.size();) {
		auto c = static_cast<unsigned char>(text[i]);
		// The lead byte tells how many continuation bytes follow; 4 stands for a byte that cannot
		// lead, such as 0x80 or 0xff.
		std::size_t more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : 4;
		if (more == 4 || i + more >= text.size())
			return false;
		// The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for one, two or three more
		// bytes. 0xc3 0xa9 gives 3, then 3 << 6 | 0x29, which is 0xe9.
		unsigned long point = c & (more == 0 ? 0x7fu : 0x3fu >> more);
		for (std::size_t k = 1; k <= more; ++k) {
			auto next = static_cast<unsigned char>(text[i + k]);
			if ((next >> 6) != 0x2)
				return false;
			point = point << 6 | (next & 0x3f);
		}
		// The least code point for each length refuses longer forms than needed: 0xc0 0x80 decodes
		// to 0, below 0x80.
		static constexpr unsigned long least[] = {0, 0x80, 0x800, 0x10000};
		if (point < least[more] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
			return false;
		i += more + 1;
	}
	return true;
}

} // namespace

Checked<Label> label_arg(const std::string &text)
{
	// The first '=' splits, so a value may hold more of them: "a=b=c" is the key "a" with the
	// value "b=c".
	std::string::size_type equals = text.find('=');
	if (equals == std::string::npos)
		return refused<Label>(format("'%s': a label is KEY=VALUE", text.c_str()));
	Label label{text.substr(0, equals), text.substr(equals + 1)};
	// The cast matters, as isdigit is undefined for a negative char.
	bool name = !label.key.empty() && !std::isdigit(static_cast<unsigned char>(label.key[0]));
	for (char c : label.key)
		name = name && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
	if (!name)
		return refused<Label>(format("'%s': a label's key is lower-case letters, digits and _, not first a digit",
		    text.c_str()));
	if (std::string_view why = why_not_label(label.key); !why.empty())
		return refused<Label>(format("'%s': %s %.*s", text.c_str(), label.key.c_str(), static_cast<int>(why.size()),
		    why.data()));
	// Prometheus takes UTF-8 alone, and a scrape with anything else fails
	// whole; an empty value is no label there, so no run id.
	if (!is_utf8(label.value))
		return refused<Label>(format("'%s': a label's value is UTF-8 text", text.c_str()));
	if (label.key == "run_id" && label.value.empty())
		return refused<Label>(format("'%s': a run id is not empty", text.c_str()));
	return {label, {}};
}

Checked<int> workers_arg(const std::string &text)
{
	if (text == "all")
		return {all_cpus, {}};
	// A number too large for strtoul comes back as its maximum, passes this test, and is refused
	// by the limit below.
	if (!is_number(text, false) || std::strtoul(text.c_str(), nullptr, 10) < 1)
		return refused<int>(format("'%s': the workers must be a whole number, 1 or more, or all", text.c_str()));
	Checked<std::uint32_t> n = whole_number_arg(text, "number of workers", 4096);
	return {static_cast<int>(n.value), n.why_not};
}

Checked<double> tolerance_arg(const std::string &text)
{
	// is_number takes no sign, so a tolerance is never negative.
	if (!is_number(text, true))
		return refused<double>(format("'%s': the tolerance must be a number of points, 0 or more", text.c_str()));
	return {std::strtod(text.c_str(), nullptr), {}};
}
