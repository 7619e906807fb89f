// SPDX-License-Identifier: MIT
#include "args.hpp"

#include "cycle.hpp"
#include "format.hpp"
#include "report.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// As many CPUs as there may be workers.
constexpr double most_millicores = 4096 * 1000.0;

const char usage[] =
    "usage: loadpulse-calibrate [INTERVAL_MS PERCENT]\n"
    "       loadpulse-calibrate --exec INTERVAL_MS PERCENT\n"
    "       loadpulse-calibrate --check INTERVAL_MS WORK_FACTOR [SECONDS]\n"
    "       loadpulse-calibrate --run [--workers N|all] [--of CPUS|quota] [--total]\n"
    "                           [--for DURATION] [--every DURATION] [--speed X]\n"
    "                           [--tolerance POINTS] [--json] [--label KEY=VALUE]...\n"
    "                           [--metrics ADDRESS:PORT] [--metrics-file PATH]\n"
    "                           INTERVAL_MS LOAD\n"
    "       loadpulse-calibrate --help | --version\n";

const char help[] =
    "\n"
    "Prints the loadpulse command that keeps one CPU PERCENT busy in cycles of\n"
    "INTERVAL_MS asleep, measured on this CPU; with no arguments, a table of them.\n"
    "\n"
    "  --exec       calibrate, then become that loadpulse command\n"
    "  --check      run loadpulse INTERVAL_MS WORK_FACTOR for SECONDS (5) and print\n"
    "               the busy share and the period it makes, over whole cycles\n"
    "  --run        calibrate, run the load, measure it each window and hold it to\n"
    "               the share, until a signal, the end of --for or of the steps\n"
    "  --workers    N loadpulse processes, each pinned to a CPU of its own; all: one\n"
    "               on every CPU this process may use (default: one, not pinned; for\n"
    "               a total, the fewest that carry it, pinned if more than one)\n"
    "  --of         a LOAD in percent is of CPUS in all (500m, 2, 1.5), or of this\n"
    "               cgroup's CPU quota, and may be 100 or more\n"
    "  --total      the share is what each worker's CPU does in all, or with --of\n"
    "               quota the cgroup: the workers make up what the others leave\n"
    "  --label      add \"KEY\":\"VALUE\" to every JSON object, and to the summary\n"
    "  --for        end after DURATION (90, 90s, 5m, 1h), repeating the steps\n"
    "  --every      a report every DURATION (5 s)\n"
    "  --speed      play a trace X times faster (24: a day in an hour)\n"
    "  --tolerance  how far a window may stray from the share, in points (2)\n"
    "  --json       report one JSON object per worker and window, and a summary\n"
    "  --metrics    serve Prometheus metrics at http://ADDRESS:PORT/metrics (:9464)\n"
    "  --metrics-file  the same in PATH, whole, after each window; the result at end\n"    "\n"
    "LOAD, for --run:\n"
    "  PERCENT         each worker's share of one CPU, below 100\n"
    "  MILLICORESm     in all, spread evenly over the workers (250m)\n"
    "  PERCENT --of    of CPUS or of the quota, in all, spread over the workers\n"
    "  VALUE@DURATION,...  steps of one form (20@60s,70@2m; 200m@60s,700m@2m)\n"
    "  FROM..TO@DURATION   a step that ramps in a line (20..80@10m; 200m..800m@10m)\n"
    "  @FILE, @-       a trace recorded as CSV of time,value (@- standard input)\n"
    "  -h, --help   print this and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status of --run: 0 held, 3 not held, 1 a worker ended or the load\n"
    "cannot be had, 2 bad usage.\n";

enum Key {
	exec, check, run, workers, of, total, for_, every, speed, tolerance, json, label, metrics, metrics_file, help_,
	version
};

struct Option {
	const char *name;
	Key key;
	bool takes_value;
	bool of_run; // an option of --run alone
};

const Option options[] = {
	{"exec", exec, false, false},
	{"check", check, false, false},
	{"run", run, false, false},
	{"workers", workers, true, true},
	{"of", of, true, true},
	{"total", total, false, true},
	{"for", for_, true, true},
	{"every", every, true, true},
	{"speed", speed, true, true},
	{"tolerance", tolerance, true, true},
	{"json", json, false, true},
	{"label", label, true, true},
	{"metrics", metrics, true, true},
	{"metrics-file", metrics_file, true, true},
	{"help", help_, false, false},
	{"version", version, false, false},
};

template <class T>
Checked<T> refused(std::string why)
{
	return {T{}, std::move(why)};
}

// Digits only, or with one decimal point among them where allowed: no sign,
// no blanks, no exponent, no hexadecimal.
bool is_number(const std::string &text, bool decimals)
{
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

Checked<std::uint32_t> whole_number_arg(const std::string &text, const char *what, unsigned long most)
{
	if (!is_number(text, false))
		return refused<std::uint32_t>(format("'%s': the %s must be a whole number, 0 or more", text.c_str(), what));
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
	if (value >= 100)
		return refused<double>(format("'%s': the busy share must be below 100 percent", whole.c_str()));
	return {value, {}};
}


Checked<double> duration_of(const std::string &text, const std::string &whole, const char *what)
{
	constexpr double most_s = 30 * 86400.0;
	std::string number = text;
	double unit = 1;
	if (!number.empty() && std::strchr("smh", number.back()) != nullptr) {
		unit = number.back() == 'h' ? 3600 : number.back() == 'm' ? 60 : 1;
		number.pop_back();
	}
	double value = is_number(number, true) ? std::strtod(number.c_str(), nullptr) * unit : 0;
	if (!(value > 0 && value <= most_s))
		return refused<double>(format("'%s': the %s must be a number of seconds above 0, with s, m or h if you"
		    " like, at most 30 days", whole.c_str(), what));
	return {value, {}};
}

// The option a long word names, in full or by a unique beginning.
Checked<const Option *> option_named(const std::string &word)
{
	std::string name = word.substr(2, word.find('=') - 2);
	std::vector<const Option *> begun;
	for (const Option &o : options) {
		if (name == o.name)
			return {&o, {}};
		if (!name.empty() && std::string_view(o.name).starts_with(name))
			begun.push_back(&o);
	}
	if (begun.size() == 1)
		return {begun.front(), {}};
	if (begun.empty())
		return refused<const Option *>(format("unrecognized option '%s'", word.c_str()));
	std::string names;
	for (const Option *o : begun)
		names += std::string(" '--") + o->name + "'";
	return refused<const Option *>(format("option '--%s' is ambiguous; possibilities:%s", name.c_str(),
	    names.c_str()));
}

// Takes an option's value into the options, or says what is wrong with it.
std::string take(Options &o, Key key, const std::string &value)
{
	switch (key) {
	case workers: {
		Checked<int> n = workers_arg(value);
		o.workers = n.value;
		return n.why_not;
	}
	case for_: {
		Checked<double> d = duration_arg(value, "time to run for");
		o.for_s = d.value;
		return d.why_not;
	}
	case every: {
		Checked<double> d = duration_arg(value, "time between reports");
		o.every_s = d.value;
		return d.why_not;
	}
	case speed: {
		o.speed = is_number(value, true) ? std::strtod(value.c_str(), nullptr) : 0;
		if (!(o.speed > 0 && o.speed <= 1e6))
			return format("'%s': the speed must be a number above 0, at most 1000000", value.c_str());
		return "";
	}
	case tolerance: {
		Checked<double> t = tolerance_arg(value);
		o.tolerance = t.value;
		return t.why_not;
	}
	case of: {
		Checked<double> amount = of_arg(value);
		o.of = amount.why_not.empty() && std::isnan(amount.value) ? Of::quota : Of::cpus;
		o.of_m = amount.value;
		return amount.why_not;
	}
	case metrics: {
		Checked<Listen> at = listen_arg(value);
		o.metrics = at.value;
		return at.why_not;
	}
	case metrics_file:
		o.metrics_file = value;
		return value.empty() ? "the metrics file must be named" : "";
	case label: {
		Checked<Label> l = label_arg(value);
		for (const Label &had : o.labels)
			if (had.key == l.value.key)
				return format("'%s': the label %s is given twice", value.c_str(), had.key.c_str());
		o.labels.push_back(l.value);
		return l.why_not;
	}
	default:
		return "";
	}
}

// The positional arguments, read as the mode wants them.
std::string take_positional(Options &o, const std::vector<std::string> &args)
{
	std::size_t most = o.mode == Mode::check ? 3 : 2;
	if (args.size() > most)
		return format("too many arguments, from '%s' on", args[most].c_str());
	if (o.mode == Mode::print && args.empty()) {
		o.mode = Mode::table;
		return "";
	}
	if (args.size() < 2)
		return format("an interval and a %s are needed",
		    o.mode == Mode::check ? "work factor" : o.mode == Mode::run ? "load" : "busy share");
	Checked<std::uint32_t> interval = interval_arg(args[0]);
	if (!interval.why_not.empty())
		return interval.why_not;
	o.interval_ms = interval.value;
	if (o.mode == Mode::check) {
		Checked<std::uint32_t> factor = factor_arg(args[1]);
		Checked<double> seconds = args.size() == 3 ? seconds_arg(args[2]) : Checked<double>{o.check_s, {}};
		o.factor = factor.value;
		o.check_s = seconds.value;
		return !factor.why_not.empty() ? factor.why_not : seconds.why_not;
	}
	if (o.mode == Mode::run && args[1].size() > 1 && args[1][0] == '@') {
		// Read by the program, which may read files.
		o.trace = args[1].substr(1);
		return "";
	}
	if (o.speed != 1 && o.mode == Mode::run)
		return "--speed is for a trace, @FILE";
	if (o.mode == Mode::run) {
		Checked<Load> load = load_arg(args[1], o.of != Of::none);
		o.steps = load.value.steps;
		o.millicores = load.value.millicores;
		if (load.why_not.empty() && o.millicores && o.of != Of::none)
			return format("'%s' is millicores in all already: --of is for a load in percent", args[1].c_str());
		return load.why_not;
	}
	if (!args[1].empty() && args[1].back() == 'm')
		return format("'%s': a load in millicores is one of --run", args[1].c_str());
	Checked<double> percent = percent_arg(args[1]);
	o.percent = percent.value;
	return percent.why_not;
}

} // namespace

std::string usage_text()
{
	return usage;
}

std::string help_text()
{
	return std::string(usage) + help;
}

// getopt_long's syntax, but that a word of a minus and a digit is a number:
// every number here is 0 or more, so such a word is a bad argument, to be
// refused as the argument it stands for.
Checked<Options> parse_args(const std::vector<std::string> &words)
{
	Options o;
	std::vector<std::string> args;
	const char *mode_option = nullptr;
	const char *run_option = nullptr; // the first option that needs --run
	for (std::size_t i = 1; i < words.size(); ++i) {
		const std::string &word = words[i];
		if (word == "--") {
			args.insert(args.end(), words.begin() + static_cast<long>(i) + 1, words.end());
			break;
		}
		bool number = word.size() > 1 && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
		if (word.size() < 2 || word[0] != '-' || number) {
			args.push_back(word);
			continue;
		}
		if (word == "-h") {
			o.help = true;
			return {o, {}};
		}
		if (word[1] != '-')
			return refused<Options>(format("invalid option -- '%c'", word[1]));
		Checked<const Option *> named = option_named(word);
		if (!named.why_not.empty())
			return refused<Options>(named.why_not);
		const Option &opt = *named.value;
		std::string::size_type equals = word.find('=');
		std::string value;
		if (opt.takes_value && equals != std::string::npos) {
			value = word.substr(equals + 1);
		} else if (opt.takes_value) {
			if (i + 1 == words.size())
				return refused<Options>(format("option '--%s' requires an argument", opt.name));
			value = words[++i];
		} else if (equals != std::string::npos) {
			return refused<Options>(format("option '--%s' doesn't allow an argument", opt.name));
		}
		switch (opt.key) {
		case exec:
		case check:
		case run:
			if (mode_option != nullptr && std::strcmp(mode_option, opt.name) != 0)
				return refused<Options>(format("--%s and --%s exclude one another", mode_option, opt.name));
			mode_option = opt.name;
			o.mode = opt.key == exec ? Mode::exec : opt.key == check ? Mode::check : Mode::run;
			break;
		case json:
			o.json = true;
			break;
		case total:
			o.total = true;
			break;
		case help_:
			o.help = true;
			return {o, {}};
		case version:
			o.version = true;
			return {o, {}};
		default:
			if (std::string why = take(o, opt.key, value); !why.empty())
				return refused<Options>(why);
		}
		if (opt.of_run && run_option == nullptr)
			run_option = opt.name;
	}
	if (run_option != nullptr && o.mode != Mode::run)
		return refused<Options>(format("--%s is an option of --run", run_option));
	// What else runs is measured on a worker's own CPU, or in the cgroup.
	if (o.total && o.of == Of::cpus)
		return refused<Options>("--total is of a worker's CPU or of the cgroup's quota, not of --of CPUS");
	if (o.total && o.workers == one_unpinned && o.of != Of::quota)
		return refused<Options>("--total needs workers pinned to their CPUs (--workers N or all), or --of quota");
	if (std::string why = take_positional(o, args); !why.empty())
		return refused<Options>(why);
	return {o, {}};
}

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
	double value = is_number(text, true) ? std::strtod(text.c_str(), nullptr) : 0;
	if (!(value > 0 && value <= 86400))
		return refused<double>(format("'%s': the seconds must be a number above 0, at most 86400", text.c_str()));
	return {value, {}};
}

Checked<double> duration_arg(const std::string &text, const char *what)
{
	return duration_of(text, text, what);
}

Checked<Load> load_arg(const std::string &text, bool of_amount)
{
	Load load;
	bool schedule = text.find('@') != std::string::npos || text.find(',') != std::string::npos;
	for (std::string::size_type at = 0;;) {
		std::string::size_type comma = text.find(',', at);
		std::string step = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
		std::string::size_type sign = step.find('@');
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
		Checked<double> to = dots == std::string::npos ? Checked<double>{NAN, {}}
		                                               : load_value(values.substr(dots + 2), text, of_amount);
		if (!to.why_not.empty())
			return refused<Load>(to.why_not);
		bool millicores = !values.empty() && values.back() == 'm';
		if (dots != std::string::npos && (values[dots - 1] == 'm') != millicores)
			return refused<Load>(format("'%s': percent and millicores cannot be mixed in one load", text.c_str()));
		if (at > 0 && millicores != load.millicores)
			return refused<Load>(format("'%s': percent and millicores cannot be mixed in one load", text.c_str()));
		load.millicores = millicores;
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

double value_at(const Step &step, double since_s)
{
	if (std::isnan(step.to) || !(step.seconds > 0))
		return step.value;
	double along = std::clamp(since_s / step.seconds, 0.0, 1.0);
	return step.value + (step.to - step.value) * along;
}

std::size_t span_end(const std::vector<Step> &steps, std::size_t first)
{
	std::size_t end = first + 1;
	while (end < steps.size() && steps[end].joined)
		end++;
	return end;
}

double span_seconds(const std::vector<Step> &steps, std::size_t first, std::size_t end)
{
	double seconds = 0;
	for (std::size_t i = first; i < end; ++i)
		seconds += steps[i].seconds;
	return seconds;
}

double span_value_at(const std::vector<Step> &steps, std::size_t first, std::size_t end, double since_s)
{
	for (std::size_t i = first; i + 1 < end && since_s > steps[i].seconds; ++i, ++first)
		since_s -= steps[i].seconds;
	return value_at(steps[first], since_s);
}

bool span_ramps(const std::vector<Step> &steps, std::size_t first, std::size_t end)
{
	for (std::size_t i = first; i < end; ++i)
		if (!std::isnan(steps[i].to))
			return true;
	return false;
}

double largest_value(const std::vector<Step> &steps)
{
	double most = 0;
	for (const Step &step : steps)
		most = std::max({most, step.value, std::isnan(step.to) ? 0 : step.to});
	return most;
}

Checked<double> load_value(const std::string &text, const std::string &whole, bool of_amount)
{
	if (!text.empty() && text.back() == 'm') {
		std::string number = text.substr(0, text.size() - 1);
		double value = is_number(number, false) ? std::strtod(number.c_str(), nullptr) : -1;
		if (!(value >= 0 && value <= most_millicores))
			return refused<double>(format("'%s': millicores must be a whole number, 0 or more, at most %.0f",
			    whole.c_str(), most_millicores));
		return {value, {}};
	}
	if (of_amount && is_number(text, true))
		return {std::strtod(text.c_str(), nullptr), {}};
	return share_of(text, whole);
}

Checked<double> of_arg(const std::string &text)
{
	if (text == "quota")
		return {NAN, {}};
	bool milli = !text.empty() && text.back() == 'm';
	std::string number = milli ? text.substr(0, text.size() - 1) : text;
	double value = is_number(number, !milli) ? std::strtod(number.c_str(), nullptr) * (milli ? 1 : 1000) : 0;
	// Kubernetes keeps no finer a CPU amount than a millicore.
	if (!(value > 0 && value <= most_millicores) || value != std::round(value))
		return refused<double>(format("'%s': --of takes an amount of CPUs above 0 as Kubernetes writes it, in"
		    " whole millicores (500m, 2, 1.5), or quota", text.c_str()));
	return {value, {}};
}

Checked<Listen> listen_arg(const std::string &text)
{
	std::string::size_type colon = text.rfind(':');
	Listen at;
	std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
	std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
	at.v6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
	at.host = at.v6 ? host.substr(1, host.size() - 2) : host;
	unsigned char address[16];
	// No name: a static program has no resolver to look one up with.
	bool numeric = at.host.empty() ? !at.v6 : inet_pton(at.v6 ? AF_INET6 : AF_INET, at.host.c_str(), address) == 1;
	Checked<std::uint32_t> n = whole_number_arg(port, "port", 65535);
	if (colon == std::string::npos || !numeric || !n.why_not.empty() || n.value == 0)
		return refused<Listen>(format("'%s': --metrics listens at ADDRESS:PORT, the address a numeric IPv4 one,"
		    " [IPv6], or empty for every address (:9464), the port 1 to 65535", text.c_str()));
	at.port = static_cast<int>(n.value);
	return {at, {}};
}

Checked<Label> label_arg(const std::string &text)
{
	std::string::size_type equals = text.find('=');
	if (equals == std::string::npos)
		return refused<Label>(format("'%s': a label is KEY=VALUE", text.c_str()));
	Label label{text.substr(0, equals), text.substr(equals + 1)};
	bool name = !label.key.empty() && !std::isdigit(static_cast<unsigned char>(label.key[0]));
	for (char c : label.key)
		name = name && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
	if (!name)
		return refused<Label>(format("'%s': a label's key is lower-case letters, digits and _, not first a digit",
		    text.c_str()));
	if (is_report_field(label.key))
		return refused<Label>(format("'%s': %s is a field of the reports already", text.c_str(),
		    label.key.c_str()));
	return {label, {}};
}

Checked<int> workers_arg(const std::string &text)
{
	if (text == "all")
		return {all_cpus, {}};
	if (!is_number(text, false) || std::strtoul(text.c_str(), nullptr, 10) < 1)
		return refused<int>(format("'%s': the workers must be a whole number, 1 or more, or all", text.c_str()));
	Checked<std::uint32_t> n = whole_number_arg(text, "number of workers", 4096);
	return {static_cast<int>(n.value), n.why_not};
}

Checked<double> tolerance_arg(const std::string &text)
{
	if (!is_number(text, true))
		return refused<double>(format("'%s': the tolerance must be a number of points, 0 or more", text.c_str()));
	return {std::strtod(text.c_str(), nullptr), {}};
}
