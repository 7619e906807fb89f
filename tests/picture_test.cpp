// SPDX-License-Identifier: MIT
// The picture, in process: recordings read back or refused by line and
// field, runs told apart by their labels, windows merged into bounded
// columns, and what it is given escaped.
#include "drawn.hpp"
#include "label.hpp"
#include "json.hpp"
#include "picture.hpp"
#include "recording.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A window line as --json writes one, its labels last.
std::string window_line(double t, int worker, double asked, double busy, bool counted = true,
    const std::string &labels = "", long restarts = 0)
{
	char line[512];
	std::snprintf(line, sizeof line,
	    "{\"t\":%.3f,\"worker\":%d,\"cpu\":%d,\"pid\":100,\"factor\":5000,\"asked\":%.2f,\"asked_from\":%.2f,"
	    "\"asked_to\":%.2f,\"tolerance\":2.00,\"busy\":%.2f,\"spread\":null,\"steal\":0.50,\"waited\":1.00,"
	    "\"period_ms\":150.00,\"cycles\":30,\"restarts\":%ld,\"corrections\":0,\"counted\":%s%s}",
	    t, worker, worker, asked, asked, asked, busy, restarts, counted ? "true" : "false", labels.c_str());
	return line;
}

const std::string summary_line = "{\"summary\":true,\"t\":10.000,\"workers\":1,\"asked\":30.00,\"busy\":30.10,"
                                 "\"worst\":31.00,\"spread\":0.40,\"windows\":9,\"within\":100.00,\"mean\":0.10,"
                                 "\"low\":-0.10,\"high\":0.30,\"steal\":0.50,\"waited\":1.00,\"verdict\":\"held\","
                                 "\"held\":true}";

struct BadLine {
	const char *label;
	std::string line;
	const char *said; // after "run.jsonl:2: "
};

std::string without(const std::string &line, const std::string &member)
{
	std::string::size_type at = line.find(member);
	return line.substr(0, at) + line.substr(at + member.size());
}

const std::string good = window_line(1, 0, 30, 30);

const BadLine bad_lines[] = {
	{"not_json", "loadpulse-calibrate: a line of standard error", "not a JSON object"},
	{"no_tolerance", without(good, "\"tolerance\":2.00,"), "no \"tolerance\", a number, which the picture needs"},
	{"no_ask_at_the_start", without(good, "\"asked_from\":30.00,"), "no \"asked_from\", a number or null"},
	{"no_restarts", without(good, "\"restarts\":0,"), "no \"restarts\", a number"},
	{"counted_a_string", "{\"t\":2,\"busy\":1,\"asked\":1,\"asked_from\":1,\"asked_to\":1,\"tolerance\":2,"
	    "\"restarts\":0,\"corrections\":0,\"counted\":\"yes\"}", "a wrong \"counted\", true or false"},
	{"an_object_inside", "{\"t\":{\"s\":2}}", "\"t\": an object or array inside the object"},
	{"a_number_too_large", "{\"t\":1e999}", "\"t\": 1e999 is too large"},
	{"a_number_of_no_grammar", "{\"t\":01}", "no '}' where the object should end"},
	{"more_after_the_end", good + " {}", "more after the object's end"},
	{"a_string_that_does_not_end", "{\"pod\":\"a", "\"pod\": a string that does not end"},
	{"no_such_escape", "{\"pod\":\"\\x41\"}", "\"pod\": '\\x' is no escape"},
	{"a_control_character", "{\"pod\":\"a\tb\"}", "\"pod\": a control character in a string"},
	{"a_summary_without_its_verdict", without(summary_line, "\"verdict\":\"held\","), "no \"verdict\", a string"},
};

class Recordings : public testing::TestWithParam<BadLine> {};

TEST_P(Recordings, AreRefusedNamingTheLineAndTheField)
{
	const BadLine &c = GetParam();
	Checked<Picture> p = picture_of_recording(good + "\n" + c.line + "\n", "run.jsonl");
	std::string said = std::string("run.jsonl:2: ") + c.said;
	EXPECT_EQ(p.why_not.substr(0, said.size()), said);
}

INSTANTIATE_TEST_SUITE_P(Lines, Recordings, testing::ValuesIn(bad_lines), by_label);

TEST(Recordings, WithNoWindowLineAreRefused)
{
	for (const char *text : {"", "\n\n", "{\"summary\":true,\"t\":1,\"workers\":1,\"asked\":1,\"busy\":1,"
	                                     "\"windows\":0,\"verdict\":\"cannot tell yet\"}\n"})
		EXPECT_EQ(picture_of_recording(text, "run.jsonl").why_not,
		    "run.jsonl: no window lines in it: record the run with --json") << text;
}

TEST(Strings, HaveTheirEscapesUndone)
{
	struct Case {
		const char *json;
		const char *text;
	} cases[] = {
		{R"({"k":"a\"b\\c\/d"})", "a\"b\\c/d"},
		{R"({"k":"\n\t"})", "\n\t"},
		{R"({"k":"caf\u00e9"})", "caf\xc3\xa9"},
		{R"({"k":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
		{R"({"k":"\ud83d!"})", "\xef\xbf\xbd!"},
	};
	for (const Case &c : cases) {
		std::vector<std::string> read;
		ASSERT_EQ(read_object(c.json, [&](const std::string &, Json &v) { read.push_back(v.string); }), "") << c.json;
		ASSERT_EQ(read.size(), 1U) << c.json;
		EXPECT_EQ(read[0], c.text) << c.json;
	}
}

// A number is the double that strtod reads, by the short way or the long.
TEST(Numbers, AreTheDoublesStrtodReads)
{
	for (const char *text : {"0", "-0", "0.1", "123.45", "-7.25", "99.99", "0.000001", "999999999999999",
	         "1234567890123456", "0.1234567890123456789", "1e3", "-2.5E-3", "4503599627370497.5"}) {
		double read = NAN;
		std::string line = std::string("{\"n\":") + text + "}";
		ASSERT_EQ(read_object(line, [&](const std::string &, Json &v) { read = v.value; }), "") << text;
		double expected = std::strtod(text, nullptr);
		EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << text << ": " << read << " for " << expected;
	}
}

TEST(Recordings, TellRunsApartByTheirLabelsAndByTimesThatGoBack)
{
	std::string a = ",\"pod\":\"a\"", b = ",\"pod\":\"b\"";
	std::string text;
	// Two pods' lines interleaved, two workers a window for pod a; then
	// pod a again from the start: a run of its own.
	for (int t = 1; t <= 4; ++t)
		text += window_line(t, 0, 30, 31, t > 1, a) + "\n" + window_line(t, 1, 30, 29, t > 1, a) + "\n" +
		    window_line(t, 0, 50, 50, t > 1, b) + "\n";
	text += without(summary_line, "}") + a + "}\n";
	text += window_line(1, 0, 30, 30, false, a) + "\n";
	Checked<Picture> p = picture_of_recording(text, "pods.jsonl");
	ASSERT_EQ(p.why_not, "");
	ASSERT_EQ(p.value.runs.size(), 3U);
	const Track &first = p.value.runs[0];
	EXPECT_EQ(first.labels.at(0).value, "a");
	EXPECT_EQ(first.workers, 2);
	ASSERT_EQ(first.columns.size(), 4U);
	EXPECT_EQ(first.columns[1].counted.low, 29);
	EXPECT_EQ(first.columns[1].counted.high, 31);
	EXPECT_EQ(first.columns[0].uncounted.n, 2);
	EXPECT_EQ(first.verdict, "held");
	EXPECT_EQ(p.value.runs[1].labels.at(0).value, "b");
	EXPECT_EQ(p.value.runs[1].verdict, "");
	EXPECT_EQ(p.value.runs[2].columns.size(), 1U);
}

TEST(Columns, MergeInPairsKeepingTheAskAtTheirEndsAndEveryWindow)
{
	Track track;
	constexpr int windows = 1000;
	for (int i = 0; i < windows; ++i) {
		Measured m;
		m.asked_from = i / 10.0;
		m.asked_to = (i + 1) / 10.0;
		m.busy = m.asked_to;
		m.counted = true;
		m.restarts = i % 100 == 0;
		add_window(track, i, i + 1, {m, m});
	}
	ASSERT_LE(track.columns.size(), most_columns);
	ASSERT_GT(track.columns.size(), most_columns / 4);
	long counted = 0, restarts = 0;
	for (std::size_t i = 0; i < track.columns.size(); ++i) {
		const Column &c = track.columns[i];
		counted += c.counted.n;
		restarts += c.restarts;
		if (i > 0) {
			EXPECT_EQ(c.from, track.columns[i - 1].to) << i;
			EXPECT_EQ(c.asked_from, track.columns[i - 1].asked_to) << i;
		}
	}
	EXPECT_EQ(counted, 2 * windows);
	EXPECT_EQ(restarts, windows / 100 * 2);
	EXPECT_EQ(track.columns.front().asked_from, 0);
	EXPECT_EQ(track.columns.back().asked_to, windows / 10.0);
	EXPECT_EQ(track.columns.back().to, windows);
}

struct Size {
	const char *label;
	int windows;
	int workers;
	int runs;
};

const Size sizes[] = {
	{"one_window", 1, 1, 1},
	{"ten_thousand_windows_of_64_workers", 10000, 64, 1},
	{"a_fleet_of_100_runs", 2000, 2, 100},
};

class Sizes : public testing::TestWithParam<Size> {};

// Made-up JSON lines, a line at a time: the picture stays small.
TEST_P(Sizes, StaySmall)
{
	const Size &c = GetParam();
	Recording recording;
	recording.name = "made-up";
	for (int w = 1; w <= c.windows; ++w)
		for (int r = 0; r < c.runs; ++r)
			for (int k = 0; k < c.workers; ++k) {
				std::string labels = ",\"pod\":\"pod-" + std::to_string(r) + "\"";
				double asked = 20 + (w * 7 % 60);
				ASSERT_EQ(read_line(recording, window_line(w, k, asked, asked + (k % 5) - 2, w > 1, labels,
				    w % 10 == 0)), "");
			}
	Checked<Picture> p = picture_of(recording);
	ASSERT_EQ(p.why_not, "");
	std::string svg = svg_of(p.value);
	EXPECT_LT(svg.size(), 300000U);
	EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, Sizes, testing::ValuesIn(sizes), by_label);

// Labels of markup, of bytes that are not UTF-8 and of control characters
// still give a file that XML reads.
// The d of the first path of a class, or empty.
std::string path_d(const std::string &svg, const std::string &path_class)
{
	std::string::size_type at = svg.find("class=\"" + path_class + "\" d=\"");
	if (at == std::string::npos)
		return "";
	at = svg.find(" d=\"", at) + 4;
	return svg.substr(at, svg.find('"', at) - at);
}

long moves_in(const std::string &d)
{
	return static_cast<long>(std::count(d.begin(), d.end(), 'M'));
}

// A load of the limit, its limit lowered after three windows: the limit
// drawn in each window where it is near the load (400m beside 200m), not
// where it is far above it (1000m beside 500m, which would stretch the
// axis), and its change marked once; a change's own line passed over as
// a recording is read back; and the cgroup's pressure in the strip.
TEST(Picture, DrawsTheCpuLimitAndMarksItsChange)
{
	std::string text;
	for (int t = 1; t <= 6; ++t) {
		std::string line = window_line(t, 0, t <= 3 ? 50 : 20, t <= 3 ? 50 : 20, t != 4);
		line.replace(line.find("\"period_ms\""), 0, t <= 3 ? "\"limit_m\":1000,\"pressure\":12.00,"
		                                                    : "\"limit_m\":400,\"pressure\":3.00,");
		text += line + "\n";
		if (t == 3)
			text += "{\"t\":3.500,\"limit\":true,\"from_m\":1000,\"to_m\":400,\"asked_m\":200}\n";
	}
	Checked<Picture> p = picture_of_recording(text, "resized.jsonl");
	ASSERT_EQ(p.why_not, "");
	p.value.millicores = true;
	std::string svg = svg_of(p.value);
	EXPECT_EQ(moves_in(path_d(svg, "limit")), 3) << svg;
	EXPECT_EQ(moves_in(path_d(svg, "limit-changes")), 1) << svg;
	// And its cgroup's pressure in the strip, each window.
	EXPECT_EQ(moves_in(path_d(svg, "pressure")), 6) << svg;
	// Without a limit or a pressure, nothing of either.
	Checked<Picture> none = picture_of_recording(window_line(1, 0, 50, 50) + "\n", "plain.jsonl");
	ASSERT_EQ(none.why_not, "");
	EXPECT_EQ(svg_of(none.value).find("limit"), std::string::npos);
	EXPECT_EQ(svg_of(none.value).find("pressure"), std::string::npos);
}

// A load in all whose workers went from one to two, as a load of a CPU
// limit raised does: each window drawn at its own millicores, 500m then
// 800m, not one worker's share at the count of two.
TEST(Picture, DrawsEachWindowAtItsOwnCountOfWorkers)
{
	std::string text;
	for (int t = 1; t <= 3; ++t)
		text += window_line(t, 0, 50, 50) + "\n";
	for (int t = 4; t <= 6; ++t)
		text += window_line(t, 0, 40, 40) + "\n" + window_line(t, 1, 40, 40) + "\n";
	Checked<Picture> p = picture_of_recording(text, "grew.jsonl");
	ASSERT_EQ(p.why_not, "");
	p.value.millicores = true;
	std::string svg = svg_of(p.value);
	Axes axes = axes_of(svg);
	std::vector<Level> levels = levels_of(svg, "measured");
	ASSERT_EQ(levels.size(), 6U) << svg;
	EXPECT_NEAR(levels[1].y, axes.y_of(500), 1) << svg;
	EXPECT_NEAR(levels[4].y, axes.y_of(800), 1) << svg;
}

TEST(Picture, EscapesTheLabelsItIsGiven)
{
	Track track;
	track.labels = {{"team", "<R&D> \"x\""}, {"bytes", "\xff\xfe\x01ok"}};
	track.title = "held <&>";
	Measured m;
	m.counted = true;
	add_window(track, 0, 5, {m});
	std::string svg = svg_of(Picture{{track}, false});
	EXPECT_NE(svg.find("team=&lt;R&amp;D&gt; &quot;x&quot;, bytes=???ok"), std::string::npos);
	EXPECT_NE(svg.find("held &lt;&amp;&gt;"), std::string::npos);
	// Nothing it would fetch or run: one file that any viewer shows alike.
	for (const char *outside : {"<script", "href", "url(", "@import", "@font-face", "<image", "<foreignObject"})
		EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
	const char *xmllint = "/usr/bin/xmllint";
	if (access(xmllint, X_OK) != 0)
		GTEST_SKIP() << "xmllint is not installed (Debian: libxml2-utils)";
	char path[] = "/tmp/picture-test-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, svg.data(), svg.size()), static_cast<ssize_t>(svg.size()));
	close(fd);
	int status = std::system((std::string(xmllint) + " --noout " + path).c_str());
	unlink(path);
	EXPECT_EQ(status, 0);
}

} // namespace
