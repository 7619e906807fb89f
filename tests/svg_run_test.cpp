// SPDX-License-Identifier: MIT
// --run --svg, run by its path: the picture of a real run, read while it
// runs and held against the run's own JSON lines; and a picture that
// cannot be written.  Each process a test starts is ended by the test.
#include "child.hpp"
#include "drawn.hpp"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string calibrator = CALIBRATE_PATH;

double field(const std::string &line, const std::string &name)
{
	std::smatch m;
	if (!std::regex_search(line, m, std::regex("\"" + name + "\":(-?[0-9.]+)")))
		return NAN;
	return std::stod(m[1]);
}

TEST(SvgRun, MatchesItsJsonLinesWithinAPixelAndIsNeverReadHalfWritten)
{
	char name[] = "/tmp/svg-run-XXXXXX";
	ASSERT_NE(mkdtemp(name), nullptr);
	std::string dir = name, svg = dir + "/run.svg";
	Child run(calibrator, {calibrator, "--run", "--json", "--every", "1", "--for", "8", "--tolerance", "100",
	    "--label", "pod=a", "--svg", svg, "100", "30@4,60@4"});
	ASSERT_TRUE(run.started());
	// Read as often as a collector might: each version whole, or none yet.
	// The last may be the end's, read before the run is seen to end.
	long reads = 0, running = 0;
	std::optional<int> status;
	for (long long end = now_ms() + 40000; now_ms() < end && !(status = run.wait(20));) {
		std::string text = file_text(svg);
		if (text.empty())
			continue;
		reads++;
		ASSERT_EQ(text.substr(text.size() - 7), "</svg>\n") << "read half-written";
		running += text.find("so far: ") != std::string::npos;
	}
	Finished r = run.finish(5000);
	r.status = r.status ? r.status : status;
	std::string text = file_text(svg);
	unlink(svg.c_str());
	rmdir(dir.c_str());
	ASSERT_TRUE(exited_with(r.status, 0) || exited_with(r.status, 4)) << seen(r);
	EXPECT_GT(running, 0) << reads << " reads";
	EXPECT_EQ(text.find("so far: "), std::string::npos) << "the end's picture has no verdict";
	EXPECT_NE(text.find("pod=a"), std::string::npos);

	Axes axes = axes_of(text);
	ASSERT_LT(axes.left, axes.right);
	std::vector<Level> counted = levels_of(text, "measured"), uncounted = levels_of(text, "uncounted");
	double from = 0;
	int windows = 0;
	for (const std::string &line : r.out) {
		if (line.find("\"summary\"") != std::string::npos)
			continue;
		double to = field(line, "t");
		bool is_counted = line.find("\"counted\":true") != std::string::npos;
		double x = axes.x_of(from, 8), y = axes.y_of(field(line, "busy"));
		bool found = false;
		for (const Level &l : is_counted ? counted : uncounted)
			found = found || (std::fabs(l.from_x - x) <= 1 && std::fabs(l.y - y) <= 1 &&
			    std::fabs(l.to_x - axes.x_of(to, 8)) <= 1);
		EXPECT_TRUE(found) << "no level at x " << x << ", y " << y << " for " << line;
		from = to;
		windows++;
	}
	EXPECT_EQ(windows, 8) << seen(r);
}

TEST(SvgRun, AFileThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn)
{
	Finished r = run_calibrator(calibrator,
	    {"--run", "--every", "1", "--for", "3", "--tolerance", "100", "--svg", "/nonexistent/run.svg", "100", "20"},
	    30000);
	EXPECT_TRUE(exited_with(r.status, 4)) << seen(r);
	std::string said = "cannot write the picture to /nonexistent/run.svg";
	std::string::size_type at = r.err.find(said);
	EXPECT_NE(at, std::string::npos) << r.err;
	EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
	EXPECT_EQ(r.out.size(), 4U) << seen(r);
}

} // namespace
