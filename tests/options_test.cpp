// SPDX-License-Identifier: MIT
// The calibrator's command line, in this process: how the arguments, the
// loads in all, the traces and the durations read, or why not.
#include "args.hpp"
#include "carry.hpp"
#include "costs.hpp"
#include "label.hpp"
#include "limits.hpp"
#include "schedule.hpp"
#include "trace.hpp"
#include "values.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Splits at single spaces and puts the program's name first, as argv has it, so an empty line
// gives that name alone. There is no quoting: an argument with a space in it cannot be written
// this way, and two spaces in a row would give an empty word.
std::vector<std::string> words_of(const std::string &line)
{
	std::vector<std::string> words{"loadpulse-calibrate"};
	for (std::string::size_type at = 0; at < line.size();) {
		// For the last word find gives npos, which min brings down to the line's length. In "100
		// 50" the first word ends at 3 and the second at 6, and then at is 7 and the loop ends.
		std::string::size_type space = std::min(line.find(' ', at), line.size());
		words.push_back(line.substr(at, space - at));
		at = space + 1;
	}
	return words;
}

// One command line and what it must read as. The --run rows keep percent at 0, since their load is
// expected in steps. A step given without a time has INFINITY for its seconds, and every_s is 5
// where the line does not set it.
struct LineCase {
	const char *label;
	const char *line;
	Mode mode;
	std::uint32_t interval_ms;
	double percent;
	int workers;
	double every_s;
	std::vector<Step> steps;
};

const LineCase line_cases[] = {
	{"table", "", Mode::table, 0, 0, one_unpinned, 5, {}},
	{"command", "100 50", Mode::print, 100, 50, one_unpinned, 5, {}},
	{"exec_after_its_arguments", "100 12.5 --exec", Mode::exec, 100, 12.5, one_unpinned, 5, {}},
	{"dashes_end_the_options", "--exec -- 100 50", Mode::exec, 100, 50, one_unpinned, 5, {}},
	{"run_abbreviated_with_equals", "--ru --work=3 --ev 2s 20 30", Mode::run, 20, 0, 3, 2, {{30, INFINITY}}},
	{"run_on_all", "--run --workers all 100 5", Mode::run, 100, 0, all_cpus, 5, {{5, INFINITY}}},
	{"steps", "--run --every 1m 100 20@90,70@1.5m,20@1h", Mode::run, 100, 0, one_unpinned, 60,
	    {{20, 90}, {70, 90}, {20, 3600}}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const LineCase &row, std::ostream *os) { print_label(row, os); }

class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, ReadsAsMeant)
{
	const LineCase &c = GetParam();
	Checked<Options> parsed = parse_args(words_of(c.line));
	// Ends the test on a refusal, whose text is then printed, before any of the options are
	// compared.
	ASSERT_EQ(parsed.why_not, "");
	const Options &o = parsed.value;
	EXPECT_EQ(o.mode, c.mode);
	EXPECT_EQ(o.interval_ms, c.interval_ms);
	EXPECT_EQ(o.percent, c.percent);
	EXPECT_EQ(o.workers, c.workers);
	EXPECT_EQ(o.every_s, c.every_s);
	// An assertion, not an expectation, because the loop below indexes both vectors up to the
	// length of the expected one.
	ASSERT_EQ(o.demand.load.steps.size(), c.steps.size());
	for (std::size_t i = 0; i < c.steps.size(); ++i) {
		EXPECT_EQ(o.demand.load.steps[i].value, c.steps[i].value) << i;
		EXPECT_EQ(o.demand.load.steps[i].seconds, c.steps[i].seconds) << i;
	}
}

// The prefix makes this suite Lines/CommandLine, apart from the plain TESTs named CommandLine
// further down; a test filter has to allow for both. GoogleTest wants the names that by_label
// gives to be unique and without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLine, testing::ValuesIn(line_cases), by_label);

// A load in all: in millicores, or a share of an amount, each step turned
// into millicores in all and then into each worker's share.
struct TotalCase {
	const char *label;
	const char *line;
	bool millicores;
	Of of;
	// In millicores, so --of 1.5 is 1500. It is compared for Of::cpus alone: NAN in the quota row
	// would not equal even itself.
	double of_m;
	std::vector<double> totals_m; // of each step, with a quota of 500m
	std::size_t workers;
	double each; // the first step's share of each worker's CPU
};

// Worked through for share_of_whole_cpus: 20% and 120% of 2000m are 400m and 2400m. The larger
// takes three workers, so the first step is 400 / 3 = 133.3m for each, or 13.3% of a CPU, written
// 400 / 30.0.
const TotalCase total_cases[] = {
	{"millicores", "--run 100 250m", true, Of::none, 0, {250}, 1, 25},
	{"millicores_in_steps", "--run 100 200m@60s,1200m@2m", true, Of::none, 0, {200, 1200}, 2, 10},
	{"share_of_millicores", "--run --of 500m 100 80", false, Of::cpus, 500, {400}, 1, 40},
	{"share_of_cpus", "--run --of 1.5 100 150", false, Of::cpus, 1500, {2250}, 3, 75},
	{"share_of_whole_cpus", "--run --of=2 100 20@1m,120@1m", false, Of::cpus, 2000, {400, 2400}, 3, 400 / 30.0},
	{"share_of_the_quota", "--run --of quota 100 80", false, Of::quota, NAN, {400}, 1, 40},
};

void PrintTo(const TotalCase &row, std::ostream *os) { print_label(row, os); }

class Totals : public testing::TestWithParam<TotalCase> {};

TEST_P(Totals, ReadAndSpreadOverTheWorkers)
{
	const TotalCase &c = GetParam();
	Checked<Options> parsed = parse_args(words_of(c.line));
	ASSERT_EQ(parsed.why_not, "");
	const Options &o = parsed.value;
	EXPECT_TRUE(o.demand.in_all);
	EXPECT_EQ(o.demand.load.millicores, c.millicores);
	EXPECT_EQ(o.demand.of, c.of);
	if (c.of == Of::cpus) {
		EXPECT_EQ(o.demand.of_m, c.of_m);
	}
	// An amount in CPUs comes from the command line itself. For a quota the test supplies 500m, so
	// 80% becomes 400m. Loads already in millicores get the same 500 and must come out as they
	// were written.
	std::vector<Step> totals = totals_of(o.demand.load, c.of == Of::cpus ? o.demand.of_m : 500);
	ASSERT_EQ(totals.size(), c.totals_m.size());
	for (std::size_t i = 0; i < totals.size(); ++i)
		EXPECT_DOUBLE_EQ(totals[i].value, c.totals_m[i]) << i;
	// The count is made for the last total only, so a row with several steps has to put its
	// largest last. For 200m then 1200m that gives two workers, and the 200m step is then 10% of
	// each one's CPU.
	Checked<std::size_t> n = workers_for(c.totals_m.back(), 0, {0, 1, 2, 3}, 100, quiet(100));
	ASSERT_EQ(n.why_not, "");
	EXPECT_EQ(n.value, c.workers);
	EXPECT_DOUBLE_EQ(shares_of(totals, n.value).front().value, c.each);
}

INSTANTIATE_TEST_SUITE_P(Loads, Totals, testing::ValuesIn(total_cases), by_label);

// In a refused row only text and host count; v6 and port are fillers there.
struct ListenCase {
	const char *text;
	const char *host; // nullptr: refused
	bool v6;
	int port;
};

// The pairs mark the limits: port 65535 is taken but 0 and 65536 are not, and an IPv6 address
// needs its brackets. An empty host before the colon is accepted and stays empty, while a name
// such as localhost is refused.
const ListenCase listen_cases[] = {
	{":9464", "", false, 9464},
	{"127.0.0.1:80", "127.0.0.1", false, 80},
	{"[::1]:9464", "::1", true, 9464},
	{"[::]:65535", "::", true, 65535},
	{"localhost:9464", nullptr, false, 0},
	{"9464", nullptr, false, 0},
	{":0", nullptr, false, 0},
	{":65536", nullptr, false, 0},
	{"[::1]", nullptr, false, 0},
	{"::1:9464", nullptr, false, 0},
	{"1.2.3:80", nullptr, false, 0},
	{"[]:80", nullptr, false, 0},
	{":", nullptr, false, 0},
};

TEST(CommandLine, MetricsListenAtANumericAddress)
{
	for (const ListenCase &c : listen_cases) {
		Checked<Listen> at = listen_arg(c.text);
		if (c.host == nullptr) {
			EXPECT_NE(at.why_not.find("--metrics listens at ADDRESS:PORT"), std::string::npos) << c.text;
			// Leaves before the comparisons below, which must not be given the null host.
			continue;
		}
		EXPECT_EQ(at.why_not, "") << c.text;
		EXPECT_EQ(at.value.host, c.host) << c.text;
		EXPECT_EQ(at.value.v6, c.v6) << c.text;
		EXPECT_EQ(at.value.port, c.port) << c.text;
	}
}

// The time given to value_at counts from the start of its own step. Halfway up from 20 to 80 is
// 50; a quarter of the way down, at 150 s of 600, is 80 - 15 = 65. These fractions are exact in
// binary, which is why EXPECT_EQ will do.
TEST(CommandLine, RampsClimbInALineOverTheirStep)
{
	Checked<Options> parsed = parse_args(words_of("--run 100 20..80@10m,80@10m,80..20@10m"));
	ASSERT_EQ(parsed.why_not, "");
	const std::vector<Step> &steps = parsed.value.demand.load.steps;
	ASSERT_EQ(steps.size(), 3U);
	EXPECT_EQ(value_at(steps[0], 0), 20);
	EXPECT_EQ(value_at(steps[0], 300), 50);
	EXPECT_EQ(value_at(steps[0], 600), 80);
	EXPECT_EQ(value_at(steps[1], 300), 80);
	EXPECT_EQ(value_at(steps[2], 150), 65);
	EXPECT_EQ(largest_value(steps), 80);
	Checked<Options> milli = parse_args(words_of("--run 100 200m..800m@10m"));
	ASSERT_EQ(milli.why_not, "");
	EXPECT_TRUE(milli.value.demand.load.millicores);
	EXPECT_EQ(milli.value.demand.load.steps[0].to, 800);
}

// Traces: what each file plays, or what is wrong with which line.
struct TraceCase {
	const char *label;
	const char *text;
	std::vector<Step> steps; // empty: refused
	// A part of the message, enough to pin the file, the line number and the reason; empty in the
	// rows that are accepted.
	const char *named;       // what the refusal says
};

// A time past what a double holds, and one that, halved by the speed, is
// closer to the one before than a double can tell apart.
const std::string too_large = "0,10\n1" + std::string(400, '0') + ",20\n";
// This time is 5e-324, which reads as the smallest double above zero. Half of it rounds to 0, the
// time of the first point, so the step would have no length.
const std::string too_close = "0,10\n0." + std::string(323, '0') + "5,20\n";

// Seconds are half the gaps in the text, as the test plays at speed 2: 0, 30 and 90 give steps of
// 15 and 30. In the RFC 3339 row 11:00:30+01:00 is 10:00:30Z, 30 s after the first point, hence
// 15. The c_str() pointers need the two strings above to be defined earlier in this file and left
// unchanged.
const TraceCase trace_cases[] = {
	{"seconds_with_a_header", "time,value\n0,10\n30,40\n90,20\n", {{10, 15, 40}, {40, 30, 20, true}}, ""},
	{"unix_times", "1766052000,10\r\n1766052060,20\r\n", {{10, 30, 20}}, ""},
	{"rfc3339_and_an_offset", "\"Time\",\"Value\"\n2026-12-18T10:00:00Z,5\n2026-12-18T11:00:30+01:00,7.5\n",
	    {{5, 15, 7.5}}, ""},
	{"millicores", "0,200m\n60,800m\n", {{200, 30, 800}}, ""},
	{"blank_lines_between", "0,10\n\n10,20\n", {{10, 5, 20}}, ""},
	{"times_that_do_not_increase", "0,10\n10,20\n10,30\n", {}, "day.csv:3: the time 10 does not come after"},
	{"a_time_too_large", too_large.c_str(), {}, "day.csv:2: the time 1000"},
	{"a_time_too_close", too_close.c_str(), {}, "day.csv:2: the time 0.000"},
	{"a_value_out_of_range", "0,10\n10,150\n", {}, "day.csv:2: '150': the busy share must be below 100"},
	{"not_time_value", "0,10\nhello\n", {}, "day.csv:2: 'hello' is not time,value"},
	{"three_fields", "0,10\n10,20,30\n", {}, "day.csv:2: '10,20,30' is not time,value"},
	{"mixed_units", "0,10\n10,200m\n", {}, "day.csv:2: percent and millicores cannot be mixed"},
	{"empty", "", {}, "day.csv: no time,value lines in it"},
	{"a_header_alone", "time,value\n", {}, "day.csv: no time,value lines in it"},
	{"one_point", "0,10\n", {}, "day.csv: a trace needs two points or more"},
};

TEST(Traces, PlayAsRampsFromPointToPointOrNameTheLine)
{
	for (const TraceCase &c : trace_cases) {
		// The name is only what messages begin with; the text is passed in directly. The false
		// keeps percentages below 100, where the last check of this test passes true, and the 2 is
		// the speed.
		Checked<Load> load = trace_of(c.text, "day.csv", false, 2);
		// An empty list can stand for a refusal because a trace that is accepted has two points or
		// more, and so at least one step.
		if (c.steps.empty()) {
			EXPECT_NE(load.why_not.find(c.named), std::string::npos) << c.label << ": " << load.why_not;
			continue;
		}
		ASSERT_EQ(load.why_not, "") << c.label;
		ASSERT_EQ(load.value.steps.size(), c.steps.size()) << c.label;
		for (std::size_t i = 0; i < c.steps.size(); ++i) {
			const Step &got = load.value.steps[i];
			EXPECT_EQ(got.value, c.steps[i].value) << c.label << " " << i;
			EXPECT_DOUBLE_EQ(got.seconds, c.steps[i].seconds) << c.label << " " << i;
			EXPECT_EQ(got.to, c.steps[i].to) << c.label << " " << i;
			EXPECT_EQ(got.joined, c.steps[i].joined) << c.label << " " << i;
		}
	}
	// Of an amount, past 100.
	EXPECT_EQ(trace_of("0,90\n10,150\n", "t", true, 1).why_not, "");
}

// The two steps climb from 10 to 30 and fall back to 10, 10 s each. The end of the span is one
// past its last step, and times in it run on over the joint: 15 s is 5 s into the second step, 30
// - 10 = 20. The span counts as a ramp although it starts and ends at the same value.
TEST(Traces, ASpanOfJoinedStepsIsOneLine)
{
	Checked<Load> load = trace_of("0,10\n10,30\n20,10\n", "t", false, 1);
	ASSERT_EQ(load.why_not, "");
	const std::vector<Step> &steps = load.value.steps;
	EXPECT_EQ(span_end(steps, 0), 2U);
	EXPECT_EQ(span_seconds(steps, 0, 2), 20);
	EXPECT_EQ(span_value_at(steps, 0, 2, 5), 20);
	EXPECT_EQ(span_value_at(steps, 0, 2, 15), 20);
	EXPECT_EQ(span_value_at(steps, 0, 2, 10), 30);
	EXPECT_TRUE(span_ramps(steps, 0, 2));
}

// A message is made whole however long what it names: once cut at 511
// bytes.
TEST(CommandLine, ARefusalNamesALongWordWhole)
{
	std::string word = "--" + std::string(600, 'x');
	Checked<Options> parsed = parse_args({"loadpulse-calibrate", word, "100", "50"});
	EXPECT_EQ(parsed.why_not, "'" + word + "': no such option");
}

// Both spellings, --label X and --label=X, may be mixed on one line. A value may itself hold '='
// and bytes beyond ASCII, here the UTF-8 of ü. That hex escape ends only because r is no hex
// digit; a letter from a to f after it would be read as part of it.
TEST(CommandLine, LabelsAreKeptInOrder)
{
	Checked<Options> parsed =
	    parse_args(words_of("--run --label node=n-1 --label=index=0 --label note_2=a=b --label city=Z\xc3\xbcrich 100 5"));
	ASSERT_EQ(parsed.why_not, "");
	const std::vector<Label> &labels = parsed.value.report.labels;
	ASSERT_EQ(labels.size(), 4U);
	EXPECT_EQ(labels[0].key + "=" + labels[0].value, "node=n-1");
	EXPECT_EQ(labels[1].key + "=" + labels[1].value, "index=0");
	EXPECT_EQ(labels[2].key + "=" + labels[2].value, "note_2=a=b");
	EXPECT_EQ(labels[3].key + "=" + labels[3].value, "city=Z\xc3\xbcrich");
}

// After --check the numbers are the interval, the factor and, third, the seconds, which may be a
// fraction.
TEST(CommandLine, CheckTakesItsSeconds)
{
	Checked<Options> parsed = parse_args(words_of("--check 100 5 2.5"));
	ASSERT_EQ(parsed.why_not, "");
	EXPECT_EQ(parsed.value.mode, Mode::check);
	EXPECT_EQ(parsed.value.factor, 5U);
	EXPECT_EQ(parsed.value.check_s, 2.5);
}

// The words after -h or --version would be refused by themselves, so these pass only if reading
// stops there. --vers also shows that the option may be shortened.
TEST(CommandLine, HelpAndVersionStopTheReading)
{
	EXPECT_TRUE(parse_args(words_of("-h --bogus")).value.help);
	EXPECT_TRUE(parse_args(words_of("--vers -5")).value.version);
	// What comes before them is read first.
	EXPECT_NE(parse_args(words_of("--bogus --help")).why_not, "");
}

struct DurationCase {
	const char *text;
	double seconds; // 0: refused
};

// The longest time taken is 720h, which is 30 days or 2,592,000 s; 721h is refused. A bare number
// is seconds, and fractions work with or without a unit. Signs, exponents, spaces and days are
// refused. Zero is refused too, which leaves it free to mark the refused rows.
const DurationCase duration_cases[] = {
	{"90", 90}, {"90s", 90}, {"5m", 300}, {"1h", 3600}, {"1.5m", 90}, {"0.25", 0.25}, {"720h", 30 * 86400.0},
	{"0", 0}, {"721h", 0}, {"5d", 0}, {"m", 0}, {"-5", 0}, {"1e3", 0}, {"", 0}, {"5 s", 0},
};

TEST(Durations, ReadAsSecondsOrAreRefused)
{
	for (const DurationCase &c : duration_cases) {
		// The second argument becomes the subject of the refusal, as the text looked for below
		// shows.
		Checked<double> d = duration_arg(c.text, "time to run for");
		if (c.seconds > 0) {
			EXPECT_EQ(d.why_not, "") << c.text;
			EXPECT_EQ(d.value, c.seconds) << c.text;
		} else {
			EXPECT_NE(d.why_not.find("the time to run for must be a number of seconds above 0"), std::string::npos)
			    << c.text;
		}
	}
}

// Two neighbours already make a range, as 2-3 does, and a CPU alone stands without a dash. The
// monitoring test hands such a list to taskset -c to pin its servers.
TEST(CpuList, AsTasksetWritesIt)
{
	EXPECT_EQ(cpu_list({0, 1, 2, 3, 8}), "0-3,8");
	EXPECT_EQ(cpu_list({5}), "5");
	EXPECT_EQ(cpu_list({0, 2, 3, 5, 6, 7}), "0,2-3,5-7");
}

} // namespace
