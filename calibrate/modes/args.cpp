// SPDX-License-Identifier: MIT
#include "args.hpp"

#include "format.hpp"
#include "trace.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Also the beginning of the --help text: help_text() puts help straight after it.
const char usage[] =
    "usage: loadpulse-calibrate [INTERVAL_MS PERCENT]\n"
    "       loadpulse-calibrate --exec INTERVAL_MS PERCENT\n"
    "       loadpulse-calibrate --check INTERVAL_MS WORK_FACTOR [SECONDS]\n"
    "       loadpulse-calibrate --run [--workers N|all] [--of CPUS|quota] [--total]\n"
    "                           [--for DURATION] [--until held|decided]\n"
    "                           [--every DURATION] [--speed X]\n"
    "                           [--tolerance POINTS] [--json] [--label KEY=VALUE]...\n"
    "                           [--metrics ADDRESS:PORT] [--metrics-file PATH]\n"
    "                           [--svg PATH] INTERVAL_MS LOAD\n"
    "       loadpulse-calibrate --svg PATH --from JSON_LINES\n"
    "       loadpulse-calibrate --help | --version\n";

const char help[] =
    "\n"
    "Prints the loadpulse command that keeps one CPU PERCENT busy in cycles of\n"
    "INTERVAL_MS asleep, measured on this CPU; with no arguments, a table of them.\n"
    "\n"
    "  --exec          calibrate, then become that loadpulse command\n"
    "  --check         run loadpulse INTERVAL_MS WORK_FACTOR for SECONDS (default 5)\n"
    "                  and print the busy share and the period it makes\n"
    "  --run           calibrate, run LOAD, measure it each window and hold it\n"
    "  --workers       N loadpulses, one a CPU, or all CPUs (default one, unpinned;\n"
    "                  a load in all, as few as carry it)\n"
    "  --of            a LOAD in percent is of CPUS in all, or of the quota,\n"
    "                  followed as it changes\n"
    "  --total         the share is what each CPU, or the cgroup, does in all\n"
    "  --for           end after DURATION (90, 90s, 5m, 1h)\n"
    "  --until         end as soon as the verdict is held, or decided either way,\n"
    "                  within --for\n"
    "  --every         a window every DURATION (default 5s)\n"
    "  --speed         play a trace X times faster (default 1)\n"
    "  --tolerance     how far the windows' mean may stray, in points (default 2)\n"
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
    "FROM..TO@DURATION, or a trace @FILE.  The LOAD forms, the reports, the\n"
    "verdict and the exit statuses in full: loadpulse-calibrate(1).\n";

// for_ has its underscore because for is a keyword, help_ because the text above already has the
// name help.
enum Key {
	exec, check, run, workers, of, total, for_, until, every, speed, tolerance, json, label, metrics, metrics_file, svg,
	from, help_, version
};

// A word of the command line is matched against name, which is kept without its two dashes.
struct Option {
	const char *name;
	Key key;
	bool takes_value;
	bool of_run; // an option of --run alone
};

// svg is not marked as of --run alone, since it also goes with --from; settled() has a rule of its
// own for it. The table's order is also the order of the names in the message on an ambiguous
// beginning.
const Option options[] = {
	{"exec", exec, false, false},
	{"check", check, false, false},
	{"run", run, false, false},
	{"workers", workers, true, true},
	{"of", of, true, true},
	{"total", total, false, true},
	{"for", for_, true, true},
	{"until", until, true, true},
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
	// The word must start with two dashes. "--for=90" has its '=' at 5, so 3 characters are taken,
	// "for"; without an '=', npos less 2 is still longer than the word and the rest of it is
	// taken.
	std::string name = word.substr(2, word.find('=') - 2);
	std::vector<const Option *> begun;
	for (const Option &o : options) {
		// A full name wins at once, even where it begins another: "--metrics" would otherwise be
		// ambiguous with --metrics-file.
		if (name == o.name)
			return {&o, {}};
		// An empty name, as in "--=5", begins every option, so it is kept from matching and ends
		// as no such option.
		if (!name.empty() && std::string_view(o.name).starts_with(name))
			begun.push_back(&o);
	}
	// "--tol" leaves only tolerance and is taken for it; "--to" leaves total and tolerance and is
	// refused below with both names.
	if (begun.size() == 1)
		return {begun.front(), {}};
	if (begun.empty())
		return refused<const Option *>(format("'%s': no such option", word.c_str()));
	std::string names;
	for (const Option *o : begun)
		names += std::string(names.empty() ? "" : " or ") + "--" + o->name;
	return refused<const Option *>(format("'--%s' could be %s", name.c_str(), names.c_str()));
}

// Takes an option's value into the options, or says what is wrong with it.
std::string take_value(Options &o, Key key, const std::string &value)
{
	// A value is stored even when its reader refuses it. That does no harm, as parse_args() then
	// answers with the reason alone and drops these options.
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
	case until:
		// Until::none doubles as the mark of a word that is neither, so it cannot be asked for by
		// name.
		o.until = value == "held" ? Until::held : value == "decided" ? Until::decided : Until::none;
		return o.until != Until::none ? "" : format("'%s': --until is held or decided", value.c_str());
	case every: {
		Checked<double> d = duration_arg(value, "time between reports");
		o.every_s = d.value;
		return d.why_not;
	}
	case speed: {
		Checked<double> x = speed_arg(value);
		o.demand.speed = x.value;
		return x.why_not;
	}
	case tolerance: {
		Checked<double> t = tolerance_arg(value);
		o.tolerance = t.value;
		return t.why_not;
	}
	case of: {
		Checked<double> amount = of_arg(value);
		// of_arg() answers NaN for the quota, which has no fixed number of CPUs; of_m then holds
		// that NaN, and demand.of has to be looked at before it is used.
		o.demand.of = amount.why_not.empty() && std::isnan(amount.value) ? Of::quota : Of::cpus;
		o.demand.of_m = amount.value;
		return amount.why_not;
	}
	case metrics: {
		Checked<Listen> at = listen_arg(value);
		o.report.metrics = at.value;
		return at.why_not;
	}
	case svg:
		o.report.svg_file = value;
		return value.empty() ? "--svg needs a path" : "";
	case from:
		o.from = value;
		return value.empty() ? "--from needs a path, or - for standard input" : "";
	case metrics_file:
		o.report.metrics_file = value;
		return value.empty() ? "the metrics file must be named" : "";
	case label: {
		Checked<Label> l = label_arg(value);
		// The keys are compared before the new label joins the list, or it would find itself.
		// "a=1" and then "a=2" is refused, as a JSON object or a sample can carry a key once.
		for (const Label &had : o.report.labels)
			if (had.key == l.value.key)
				return format("'%s': the label %s is given twice", value.c_str(), had.key.c_str());
		o.report.labels.push_back(l.value);
		return l.why_not;
	}
	// The options without a value are dealt with in take_option() and do not come here.
	default:
		return "";
	}
}

// The positional arguments, read as the mode wants them.
std::string take_positional(Options &o, const std::vector<std::string> &args)
{
	// --check alone has a third argument, its SECONDS.
	std::size_t most = o.mode == Mode::check ? 3 : 2;
	if (args.size() > most)
		return format("too many arguments, from '%s' on", args[most].c_str());
	// No arguments at all mean the table, but only when no mode was asked for: --exec, --check and
	// --run go on to be refused for want of two.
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
		// Without SECONDS, check_s is handed back to itself and so keeps its default.
		Checked<double> seconds = args.size() == 3 ? seconds_arg(args[2]) : Checked<double>{o.check_s, {}};
		o.factor = factor.value;
		o.check_s = seconds.value;
		// With both arguments bad, the factor's reason is the one told.
		return !factor.why_not.empty() ? factor.why_not : seconds.why_not;
	}
	// Only the name is kept, "@day" giving "day"; read_command_line() fills in the load later. A
	// lone "@" names no file and goes on to load_arg() as a load.
	if (o.mode == Mode::run && args[1].size() > 1 && args[1][0] == '@') {
		// Read by the program, which may read files.
		o.demand.trace = args[1].substr(1);
		return "";
	}
	// A trace has returned above, so what is left here has no speed to change. "--speed 1" passes,
	// being the same as not giving it.
	if (o.demand.speed != 1 && o.mode == Mode::run)
		return "--speed is for a trace, @FILE";
	if (o.mode == Mode::run) {
		Checked<Load> load = load_arg(args[1], o.demand.of != Of::none);
		o.demand.load = load.value;
		// Millicores already say how much is wanted in all, while --of says what a percentage is a
		// share of; the two together would contradict one another.
		if (load.why_not.empty() && o.demand.load.millicores && o.demand.of != Of::none)
			return format("'%s' is millicores in all already: --of is for a load in percent", args[1].c_str());
		return load.why_not;
	}
	// Only the modes that print or exec the command get this far. Millicores are looked for first
	// so that the message can point to --run rather than call the number bad.
	if (in_millicores(args[1]))
		return format("'%s': a load in millicores is one of --run", args[1].c_str());
	Checked<double> percent = percent_arg(args[1]);
	o.percent = percent.value;
	return percent.why_not;
}

// What the words have said of the modes so far.
struct Said {
	// Both names point into the options table, which lasts as long as the program. Null means that
	// no such option has come yet.
	const char *mode_option = nullptr;
	const char *run_option = nullptr; // the first option that needs --run
	bool done = false;                // --help or --version: nothing more to read
};

// An option and its value taken into the options, or what is wrong.
std::string take_option(Options &o, const Option &opt, const std::string &value, Said &said)
{
	switch (opt.key) {
	case exec:
	case check:
	case run:
		// The same mode given twice is let through; "--run --check" is refused.
		if (said.mode_option != nullptr && std::strcmp(said.mode_option, opt.name) != 0)
			return format("--%s and --%s exclude one another", said.mode_option, opt.name);
		said.mode_option = opt.name;
		o.mode = opt.key == exec ? Mode::exec : opt.key == check ? Mode::check : Mode::run;
		break;
	case json:
		o.report.json = true;
		break;
	case total:
		o.with_others = true;
		break;
	case help_:
		// The return skips the note of run_option below, and done stops the reading of further
		// words.
		o.help = said.done = true;
		return "";
	case version:
		o.version = said.done = true;
		return "";
	default:
		if (std::string why = take_value(o, opt.key, value); !why.empty())
			return why;
	}
	// Only noted here, not refused, because --run may still follow, as in "--json --run". The
	// first one is kept for settled() to name.
	if (opt.of_run && said.run_option == nullptr)
		said.run_option = opt.name;
	return "";
}

// An option's value: after its '=', or the next word.
Checked<std::string> option_value(const Option &opt, const std::vector<std::string> &words, std::size_t &i)
{
	const std::string &word = words[i];
	std::string::size_type equals = word.find('=');
	// The value starts after the first '=', so "--label=a=b" gives "a=b". "--svg=" gives an empty
	// value, which take_value() refuses.
	if (opt.takes_value && equals != std::string::npos)
		return {word.substr(equals + 1), {}};
	if (opt.takes_value && i + 1 == words.size())
		return refused<std::string>(format("--%s needs a value", opt.name));
	// Moving i on also moves the caller's loop, which would otherwise read the value again as a
	// word of its own. The next word is taken whatever it looks like: "--svg --json" draws to a
	// file named --json.
	if (opt.takes_value)
		return {words[++i], {}};
	if (equals != std::string::npos)
		return refused<std::string>(format("--%s takes no value", opt.name));
	return {"", {}};
}

// The modes' rules, once every word is read, and the positional arguments.
std::string settled(Options &o, const std::vector<std::string> &args, const Said &said)
{
	// Drawing from a file is settled first and returns, as the rule below ties --svg to --run and
	// would refuse it.
	if (!o.from.empty()) {
		if (o.report.svg_file.empty())
			return "--from is for --svg: the picture of the runs it recorded";
		if (said.mode_option != nullptr || said.run_option != nullptr)
			return format("--from draws runs recorded: --%s is for a run of its own",
			    said.mode_option != nullptr ? said.mode_option : said.run_option);
		if (!args.empty())
			return format("'%s': --svg --from takes no arguments", args.front().c_str());
		o.mode = Mode::draw;
		return "";
	}
	if (!o.report.svg_file.empty() && o.mode != Mode::run)
		return "--svg is an option of --run, or draws --from the JSON lines of runs";
	// This has to wait until all words are read, when the mode is final.
	if (said.run_option != nullptr && o.mode != Mode::run)
		return format("--%s is an option of --run", said.run_option);
	// What else runs is measured on a worker's own CPU, or in the cgroup.
	if (o.with_others && o.demand.of == Of::cpus)
		return "--total is of a worker's CPU or of the cgroup's quota, not of --of CPUS";
	// By now --of is either absent or the quota; without it an unpinned worker has no one CPU
	// whose whole use could be measured.
	if (o.with_others && o.workers == one_unpinned && o.demand.of != Of::quota)
		return "--total needs workers pinned to their CPUs (--workers N or all), or --of quota";
	// A verdict that may never come needs a longest time to wait for it.
	if (o.until != Until::none && std::isinf(o.for_s))
		return "--until needs --for, the longest the run may go on";
	// The arguments come after the options' rules because their reading depends on the mode, on
	// --of and on --speed, which may stand after them on the command line.
	if (std::string why = take_positional(o, args); !why.empty())
		return why;
	// A trace has not been read yet, so its millicores are not known here; read_command_line()
	// adds them.
	o.demand.in_all = o.demand.load.millicores || o.demand.of != Of::none;
	return "";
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
	Said said;
	// The first word is the program's own name.
	for (std::size_t i = 1; i < words.size(); ++i) {
		const std::string &word = words[i];
		if (word == "--") {
			// What follows "--" is taken as arguments unread, even with a leading minus.
			args.insert(args.end(), words.begin() + static_cast<long>(i) + 1, words.end());
			break;
		}
		// "-5" and "-.5" count as numbers. The cast is needed because isdigit is undefined for a
		// negative char.
		bool number = word.size() > 1 && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
		// An empty word and a lone "-" are arguments too; the size is tested first, so word[0] and
		// word[1] exist further down.
		if (word.size() < 2 || word[0] != '-' || number) {
			args.push_back(word);
			continue;
		}
		if (word == "-h") {
			o.help = true;
			// Help returns before settled(), so "--run -h" is not refused for its missing load.
			return {o, {}};
		}
		if (word[1] != '-')
			return refused<Options>(format("'%s': no such option (the options are long, but -h)", word.c_str()));
		Checked<const Option *> named = option_named(word);
		if (!named.why_not.empty())
			return refused<Options>(named.why_not);
		Checked<std::string> value = option_value(*named.value, words, i);
		// A missing or unwanted value is told before the option touches the options.
		std::string why = value.why_not.empty() ? take_option(o, *named.value, value.value, said) : value.why_not;
		if (!why.empty())
			return refused<Options>(why);
		// Words after --help are not looked at, but a bad word before it has already been refused.
		if (said.done)
			return {o, {}};
	}
	if (std::string why = settled(o, args, said); !why.empty())
		return refused<Options>(why);
	return {o, {}};
}

CommandLine read_command_line(const std::vector<std::string> &words)
{
	CommandLine line;
	Checked<Options> parsed = parse_args(words);
	line.options = parsed.value;
	line.why_not = parsed.why_not;
	// Set only when the words themselves are wrong; a trace that cannot be read fails with why_not
	// alone.
	line.usage = !parsed.why_not.empty();
	Options &o = line.options;
	if (!line.why_not.empty() || o.demand.trace.empty() || o.help || o.version)
		return line;
	// Read here rather than by the words' rules, which read no file.
	Checked<Load> trace = read_trace(o.demand.trace, o.demand.of != Of::none, o.demand.speed);
	// take_positional() has the same rule for a load typed in, but whether a trace is in
	// millicores shows only once it is read.
	if (trace.why_not.empty() && trace.value.millicores && o.demand.of != Of::none)
		trace.why_not = o.demand.trace + ": millicores in all already: --of is for a trace in percent";
	line.why_not = trace.why_not;
	o.demand.load = trace.value;
	// Stays true if --of had set it, and becomes true for a trace in millicores.
	o.demand.in_all = o.demand.in_all || o.demand.load.millicores;
	return line;
}
