// SPDX-License-Identifier: MIT
// --svg --from, run by its path: a picture that XML reads and a real
// renderer draws, the ask where its value puts it, and bad recordings
// refused by their line.
#include "child.hpp"
#include "drawn.hpp"
#include "label.hpp"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>
#ifdef HAVE_PNG
#include <png.h>
#endif

namespace {

// Runs the calibrator as a child process over made-up recordings and judges it by exit status,
// error text and the picture it leaves. Good input goes through three stages: the SVG's text, its
// XML where xmllint is installed, and its pixels after rsvg-convert makes a PNG of it. Axes read
// from the SVG's own text turn seconds and percent into pixel positions. Bad input must exit with
// 2 and name the file at fault.
const std::string calibrator = CALIBRATE_PATH;

// A folder of the test's own, removed with all in it.
struct Folder {
	// Empty when mkdtemp failed; the destructor then removes nothing.
	std::string path;
	Folder()
	{
		// An array and not a pointer to a literal, since mkdtemp writes the chosen name over the
		// X's.
		char name[] = "/tmp/svg-test-XXXXXX";
		path = mkdtemp(name) != nullptr ? name : "";
	}
	~Folder()
	{
		// FTW_DEPTH visits a folder after its contents, so remove() finds it empty; FTW_PHYS keeps
		// the walk from following symbolic links out of the folder.
		if (!path.empty())
			nftw(path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 8,
			    FTW_DEPTH | FTW_PHYS);
	}
	std::string file(const std::string &name, const std::string &text) const
	{
		std::string at = path + "/" + name;
		std::FILE *f = std::fopen(at.c_str(), "w");
		std::fputs(text.c_str(), f);
		std::fclose(f);
		return at;
	}
};

// A window a second: asked 30 for 10 s, then 70; measured 20 below.
std::string recording(int windows = 20)
{
	std::string text;
	for (int t = 1; t <= windows; ++t) {
		// t is a window's end, so the tenth still asks 30. The eleventh asks 70, reads 50 busy,
		// counts one restart and is itself not counted, like the first.
		double asked = t <= 10 ? 30 : 70;
		char line[400];
		std::snprintf(line, sizeof line,
		    "{\"t\":%d.000,\"worker\":0,\"cpu\":1,\"pid\":100,\"factor\":5000,\"asked\":%.2f,\"asked_from\":%.2f,"
		    "\"asked_to\":%.2f,\"tolerance\":2.00,\"busy\":%.2f,\"spread\":null,\"steal\":null,\"waited\":null,"
		    "\"period_ms\":150.00,\"cycles\":6,\"restarts\":%d,\"corrections\":0,\"counted\":%s,\"pod\":\"a\"}\n",
		    t, asked, asked, asked, asked - 20, t == 11, t == 1 || t == 11 ? "false" : "true");
		text += line;
	}
	return text;
}

std::optional<std::string> tool(const char *name)
{
	return on_path(name);
}

struct Pixel {
	int r = 0, g = 0, b = 0;
	// All three channels must be low, so a strongly coloured line does not pass for the black one.
	bool dark() const { return r < 90 && g < 90 && b < 90; }
};

TEST(Svg, FromARecordingIsDrawnWithTheAskAtItsHeight)
{
	Folder folder;
	ASSERT_FALSE(folder.path.empty());
	std::string svg = folder.path + "/run.svg";
	Finished r = run_calibrator(calibrator, {"--svg", svg, "--from", folder.file("run.jsonl", recording())}, 10000);
	ASSERT_TRUE(exited_with(r.status, 0)) << seen(r);
	std::string text = file_text(svg);
	EXPECT_NE(text.find("pod=a"), std::string::npos);
	// The recording holds window lines alone, with no summary to take a verdict from.
	EXPECT_NE(text.find("no summary"), std::string::npos);
	if (std::optional<std::string> xmllint = tool("xmllint"); xmllint) {
		Finished lint = run_to_end(*xmllint, {"xmllint", "--noout", svg}, 10000);
		EXPECT_TRUE(exited_with(lint.status, 0)) << lint.err;
	}
	std::optional<std::string> rsvg = tool("rsvg-convert");
	// The checks above have run by now; only the pixels go unread.
	if (!rsvg)
		GTEST_SKIP() << "rsvg-convert is not installed (Debian: librsvg2-bin)";
#ifndef HAVE_PNG
	GTEST_SKIP() << "built without libpng (Debian: libpng-dev): no pixels to read back";
#else
	std::string png = folder.path + "/run.png";
	Finished drawn = run_to_end(*rsvg, {"rsvg-convert", "-o", png, svg}, 20000);
	ASSERT_TRUE(exited_with(drawn.status, 0)) << drawn.err;
	png_image image{};
	image.version = PNG_IMAGE_VERSION;
	ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
	// Set between the two calls: the first fills in the file's own format, and the buffer's size
	// below follows from this one.
	image.format = PNG_FORMAT_RGB;
	std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
	ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
	auto at = [&](double x, double y) {
		// Rounded to the nearest pixel, three bytes each, rows packed: x 10.4, y 2.6 at width 800
		// is row 3, column 10, byte 7230.
		std::size_t i = (static_cast<std::size_t>(y + 0.5) * image.width + static_cast<std::size_t>(x + 0.5)) * 3;
		return Pixel{pixels[i], pixels[i + 1], pixels[i + 2]};
	};
	// The asked line is black; within a pixel of where its value lies.
	auto dark_near = [&](double x, double y) {
		return at(x, y - 1).dark() || at(x, y).dark() || at(x, y + 1).dark();
	};
	Axes axes = axes_of(text);
	ASSERT_LT(axes.left, axes.right);
	// Mid-window and far from the step at 10 s. The measured level, 10 and then 50, lies at
	// neither height looked at.
	struct Look {
		double t, asked, elsewhere;
	} looks[] = {{4.5, 30, 70}, {14.5, 70, 30}};
	for (const Look &l : looks) {
		double x = axes.x_of(l.t, 20);
		EXPECT_TRUE(dark_near(x, axes.y_of(l.asked))) << "no ask at " << l.t << " s, " << l.asked << "%";
		EXPECT_FALSE(dark_near(x, axes.y_of(l.elsewhere))) << "an ask at " << l.t << " s, " << l.elsewhere << "%";
	}
#endif
}

struct BadRecording {
	const char *label;
	std::string text;
	const char *said;
};

const BadRecording bad_recordings[] = {
	{"a_line_not_json", recording(2) + "warning: not JSON\n",
	    ":3: not a JSON object"},
	{"a_field_missing", "{\"t\":1,\"busy\":3}\n", ":1: no \"asked\", a number, which the picture needs"},
	{"no_window", "\n", ": no window lines in it"},
};

class BadRecordings : public testing::TestWithParam<BadRecording> {};

TEST_P(BadRecordings, ExitTwoNamingTheLineAndDrawNothing)
{
	const BadRecording &c = GetParam();
	Folder folder;
	std::string svg = folder.path + "/run.svg";
	std::string from = folder.file("run.jsonl", c.text);
	Finished r = run_calibrator(calibrator, {"--svg", svg, "--from", from}, 10000);
	EXPECT_TRUE(exited_with(r.status, 2)) << seen(r);
	EXPECT_NE(r.err.find(from + c.said), std::string::npos) << r.err;
	EXPECT_NE(access(svg.c_str(), F_OK), 0) << "a picture was drawn";
}

INSTANTIATE_TEST_SUITE_P(Lines, BadRecordings, testing::ValuesIn(bad_recordings), by_label);

TEST(Svg, FromAFileThatIsNotThereExitsTwoNamingIt)
{
	Finished r = run_calibrator(calibrator, {"--svg", "/tmp/never.svg", "--from", "/nonexistent/run.jsonl"}, 10000);
	EXPECT_TRUE(exited_with(r.status, 2)) << seen(r);
	EXPECT_NE(r.err.find("/nonexistent/run.jsonl: No such file"), std::string::npos) << r.err;
}

} // namespace
