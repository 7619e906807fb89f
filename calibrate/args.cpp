// SPDX-License-Identifier: MIT
#include "args.hpp"

#include "format.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Turns the words of the command line into one Options value, or into the first reason they are
// refused. parse_args walks the words once: option_named looks each long option up in the table,
// take reads a value through the argument rules, and other words are set aside. Rules that join
// several options wait until the walk is over, because options may come in any order.
// take_positional then reads the words set aside, as the chosen mode wants them. Nothing is
// printed and no file is opened here; a trace's path is only stored.
const char usage[] =
    "usage: loadpulse-calibrate [INTERVAL_MS PERCENT]\n"
    "       loadpulse-calibrate --exec INTERVAL_MS PERCENT\n"
    "       loadpulse-calibrate --check INTERVAL_MS WORK_FACTOR [SECONDS]\n"
    "       loadpulse-calibrate --run [--workers N|all] [--of CPUS|quota] [--total]\n"
    "                           [--for DURATION] [--every DURATION] [--speed X]\n"
    "                           [--tolerance POINTS] [--json] [--label KEY=VALUE]...\n"
    "                           [--metrics ADDRESS:PORT] [--metrics-file PATH]\n"
    "                           [--svg PATH] INTERVAL_MS LOAD\n"
    "       loadpulse-calibrate --svg PATH --from JSON_LINES\n"
    "       loadpulse-calibrate --help | --version\n";

// help_text puts this straight after usage, so the leading newline makes the blank line between
// them. The defaults named here are plain text: a changed default in Options must be changed here
// too.
const char help[] =
    "\n"
    "Prints the loadpulse command that keeps one CPU PERCENT busy in cycles of\n"
    "INTERVAL_MS asleep, measured on this CPU; with no arguments, a table of them.\n"
    "\n"
    "  --exec          calibrate, then become that loadpulse command\n"
    "  --check         run loadpulse INTERVAL_MS WORK_FACTOR for SECONDS (default 5)\n"
    "                  and print the busy share and the period it makes\n"
    "  --run           calibrate, run LOAD, measure it each window and hold it\n"
    "  --workers       N loadpulses, one a CPU, or all CPUs (default one, unpinned)\n"
    "  --of            a LOAD in percent is of CPUS in all, or of the quota\n"
    "  --total         the share is what each CPU, or the cgroup, does in all\n"
    "  --for           end after DURATION (90, 90s, 5m, 1h)\n"
    "  --every         a window every DURATION (default 5s)\n"
    "  --speed         play a trace X times faster (default 1)\n"
    "  --tolerance     how far a window may stray, in points (default 2)\n"
    "  --json          one JSON object a worker and window, and a summary\n"
    "  --label         add KEY=VALUE to every JSON object and the summary\n"
    "  --metrics       serve Prometheus metrics at [ADDRESS]:PORT\n"
    "  --metrics-file  write the same whole to PATH after each window\n"
    "  --svg           draw the run to PATH after each window, and at its end\n"
    "  --from          draw --svg from the --json lines of runs instead\n"
    "  -h, --help      print this and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "LOAD is PERCENT, MILLICORESm, steps VALUE@DURATION,..., a ramp\n"
    "FROM..TO@DURATION, or a trace @FILE.  Exit status of --run: 0 held, 3 not\n"
    "held, 4 cannot tell yet, 1 cannot run, 2 bad usage.  The LOAD forms, the\n"
    "reports and the exit status in full: loadpulse-calibrate(1).\n";

// The enumerators are unscoped and share this namespace with the help text, hence help_; for_ has
// its underscore because for is a keyword.
enum Key {
	exec, check, run, workers, of, total, for_, every, speed, tolerance, json, label, metrics, metrics_file, svg,
	from, help_, version
};

struct Option {
	const char *name;
	Key key;
	bool takes_value;
	bool of_run; // an option of --run alone
};

// A new name here can make a beginning ambiguous that was unique before. svg is not marked as an
// option of --run because it also goes with --from; parse_args has a check of its own for it.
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
	{"svg", svg, true, false},
	{"from", from, true, false},
	{"help", help_, false, false},
	{"version", version, false, false},
};

// The option a long word names, in full or by a unique beginning.
Checked<const Option *> option_named(const std::string &word)
{
	// Without an '=' the count is huge and substr stops at the word's end; "--for=90" and "--for"
	// both give "for".
	std::string name = word.substr(2, word.find('=') - 2);
	std::vector<const Option *> begun;
	for (const Option &o : options) {
		// A full name wins at once, so "--metrics" is accepted although "metrics-file" begins the
		// same way.
		if (name == o.name)
			return {&o, {}};
		// Every name starts with the empty string, so without the guard "--=5" would be reported
		// as ambiguous between all the options instead of as no option.
		if (!name.empty() && std::string_view(o.name).starts_with(name))
			begun.push_back(&o);
	}
	if (begun.size() == 1)
		return {begun.front(), {}};
	if (begun.empty())
		return refused<const Option *>(format("'%s': no such option", word.c_str()));
	// For "--f" this gives "--for or --from".
	std::string names;
	for (const Option *o : begun)
		names += std::string(names.empty() ? "" : " or ") + "--" + o->name;
	return refused<const Option *>(format("'--%s' could be %s", name.c_str(), names.c_str()));
}

// Takes an option's value into the options, or says what is wrong with it.
std::string take(Options &o, Key key, const std::string &value)
{
	// A value is stored before its reason is looked at. That does no harm, since parse_args
	// returns a refusal in place of these options as soon as the reason is not empty. A repeated
	// option overwrites the earlier value, except for labels, which add up.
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
		Checked<double> x = speed_arg(value);
		o.speed = x.value;
		return x.why_not;
	}
	case tolerance: {
		Checked<double> t = tolerance_arg(value);
		o.tolerance = t.value;
		return t.why_not;
	}
	case of: {
		Checked<double> amount = of_arg(value);
		// NaN is how of_arg says "quota", so it is tested only where the text was read without
		// complaint.
		o.of = amount.why_not.empty() && std::isnan(amount.value) ? Of::quota : Of::cpus;
		o.of_m = amount.value;
		return amount.why_not;
	}
	case metrics: {
		Checked<Listen> at = listen_arg(value);
		o.metrics = at.value;
		return at.why_not;
	}
	case svg:
		o.svg_file = value;
		return value.empty() ? "--svg needs a path" : "";
	case from:
		o.from = value;
		return value.empty() ? "--from needs a path, or - for standard input" : "";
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
	// The options without a value are handled in parse_args and do not come here.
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
	// Only the default mode becomes the table; --exec, --check and --run without arguments fall
	// through to the message below.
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
		// Without a third argument the default already in check_s is carried through with no
		// reason against it.
		Checked<double> seconds = args.size() == 3 ? seconds_arg(args[2]) : Checked<double>{o.check_s, {}};
		o.factor = factor.value;
		o.check_s = seconds.value;
		return !factor.why_not.empty() ? factor.why_not : seconds.why_not;
	}
	// A lone "@" names no file, so it is left to load_arg. This branch has to return before the
	// --speed check, which would otherwise refuse the speed of a trace.
	if (o.mode == Mode::run && args[1].size() > 1 && args[1][0] == '@') {
		// Read by the program, which may read files.
		o.trace = args[1].substr(1);
		return "";
	}
	if (o.speed != 1 && o.mode == Mode::run)
		return "--speed is for a trace, @FILE";
	if (o.mode == Mode::run) {
		// With --of the share is of an amount and may be 100 or more, as 250 percent of 4 CPUs.
		Checked<Load> load = load_arg(args[1], o.of != Of::none);
		o.load = load.value;
		if (load.why_not.empty() && o.load.millicores && o.of != Of::none)
			return format("'%s' is millicores in all already: --of is for a load in percent", args[1].c_str());
		return load.why_not;
	}
	// Reached for print and exec alone; it gives "250m" a message that points to --run, ahead of
	// percent_arg.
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

// Long options, --name VALUE or --name=VALUE, by any unique beginning of
// the name, anywhere among the arguments until "--"; -h alone is short.  A
// word of a minus and a digit is a number: every number here is 0 or more,
// so such a word is a bad argument, to be refused as the argument it
// stands for.
Checked<Options> parse_args(const std::vector<std::string> &words)
{
	Options o;
	std::vector<std::string> args;
	const char *mode_option = nullptr;
	const char *run_option = nullptr; // the first option that needs --run
	// Word 0 is the program's own name.
	for (std::size_t i = 1; i < words.size(); ++i) {
		const std::string &word = words[i];
		if (word == "--") {
			args.insert(args.end(), words.begin() + static_cast<long>(i) + 1, words.end());
			break;
		}
		bool number = word.size() > 1 && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
		// A lone "-" counts as a positional argument too. The cast above matters because isdigit
		// is undefined for a negative char.
		if (word.size() < 2 || word[0] != '-' || number) {
			args.push_back(word);
			continue;
		}
		if (word == "-h") {
			// Help ends the reading here: a mistake later on the line goes unreported, while one
			// before it has already been refused.
			o.help = true;
			return {o, {}};
		}
		if (word[1] != '-')
			return refused<Options>(format("'%s': no such option (the options are long, but -h)", word.c_str()));
		Checked<const Option *> named = option_named(word);
		if (!named.why_not.empty())
			return refused<Options>(named.why_not);
		const Option &opt = *named.value;
		// The first '=' splits name from value, so "--label=a=b" gives the value "a=b".
		std::string::size_type equals = word.find('=');
		std::string value;
		if (opt.takes_value && equals != std::string::npos) {
			value = word.substr(equals + 1);
		} else if (opt.takes_value) {
			if (i + 1 == words.size())
				return refused<Options>(format("--%s needs a value", opt.name));
			// The next word is taken whatever it looks like, which lets "--from -" mean standard
			// input; advancing i keeps it from being read again as an argument.
			value = words[++i];
		} else if (equals != std::string::npos) {
			return refused<Options>(format("--%s takes no value", opt.name));
		}
		switch (opt.key) {
		case exec:
		case check:
		case run:
			// The names compared come from the table, so "--ex --exec" is one mode given twice and
			// is accepted.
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
		// Only noted here, since --run may still follow, as in "--json --run".
		if (opt.of_run && run_option == nullptr)
			run_option = opt.name;
	}
	// This comes before the checks below because the mode is still print here, and --svg would be
	// refused for lack of --run. An empty path cannot slip past the test, as take refuses it.
	if (!o.from.empty()) {
		if (o.svg_file.empty())
			return refused<Options>("--from is for --svg: the picture of the runs it recorded");
		if (mode_option != nullptr || run_option != nullptr)
			return refused<Options>(format("--from draws runs recorded: --%s is for a run of its own",
			    mode_option != nullptr ? mode_option : run_option));
		if (!args.empty())
			return refused<Options>(format("'%s': --svg --from takes no arguments", args.front().c_str()));
		o.mode = Mode::draw;
		return {o, {}};
	}
	if (!o.svg_file.empty() && o.mode != Mode::run)
		return refused<Options>("--svg is an option of --run, or draws --from the JSON lines of runs");
	if (run_option != nullptr && o.mode != Mode::run)
		return refused<Options>(format("--%s is an option of --run", run_option));
	// What else runs is measured on a worker's own CPU, or in the cgroup.
	if (o.total && o.of == Of::cpus)
		return refused<Options>("--total is of a worker's CPU or of the cgroup's quota, not of --of CPUS");
	// An unpinned worker has no one CPU whose whole load could be measured; a cgroup's quota needs
	// no pinning.
	if (o.total && o.workers == one_unpinned && o.of != Of::quota)
		return refused<Options>("--total needs workers pinned to their CPUs (--workers N or all), or --of quota");
	if (std::string why = take_positional(o, args); !why.empty())
		return refused<Options>(why);
	// Set last, once the load is read. "250m" or any --of makes it true, a plain "50" leaves it
	// false; for a trace, not yet read, --of alone decides.
	o.in_all = o.load.millicores || o.of != Of::none;
	return {o, {}};
}
