// SPDX-License-Identifier: MIT
#include "svg_legend.hpp"

#include "format.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Beyond this many runs the legend says how many more there are.
constexpr std::size_t most_named = 12;

// Joins the labels as key=value pairs in their given order, such as "a=1, b=2". The text stays
// empty until the first pair is in, which keeps a comma from leading it.
std::string labels_of(const Track &track)
{
	std::string text;
	for (const Label &l : track.labels)
		text += (text.empty() ? "" : ", ") + l.key + "=" + l.value;
	return text;
}

// A row of the legend: its swatch, then its words.
std::string legend_row_of(std::size_t row, const std::string &swatch, const std::string &words)
{
	// Rows count from 0, so row 2 lies at 414 + 18 * 2 = 450.
	double y = legend_top + legend_row * static_cast<double>(row);
	// The swatch goes in as markup, but the words are escaped here, so callers must pass them
	// unescaped or an ampersand would be escaped twice.
	return format("<g transform=\"translate(%.0f %.0f)\">%s<text x=\"34\" y=\"4\">%s</text></g>\n", left, y,
	    swatch.c_str(), xml_text(words).c_str());
}

// The title: a run's summary, or how many runs held.
std::string title_of(const Picture &p)
{
	// This must come first, since front() below needs at least one run.
	if (p.runs.empty())
		return "no window yet";
	if (p.runs.size() == 1)
		return p.runs.front().title;
	// Each run adds to exactly one counter: an empty verdict counts as running, and one that is
	// neither empty, "held" nor "not held" as cannot tell. Five runs may give "5 runs: 3 held, 1
	// not held, 0 cannot tell yet, 1 with no summary yet".
	long held = 0, not_held = 0, cannot_tell = 0, running = 0;
	for (const Track &t : p.runs)
		++(t.verdict == "held" ? held : t.verdict == "not held" ? not_held : t.verdict.empty() ? running : cannot_tell);
	std::string title = format("%zu runs: %ld held, %ld not held, %ld cannot tell yet", p.runs.size(), held,
	    not_held, cannot_tell);
	if (running > 0)
		title += format(", %ld with no summary yet", running);
	return title;
}

} // namespace

// Text as XML takes it: markup escaped, and what is not UTF-8, or a control
// character XML forbids, as a question mark.
std::string xml_text(const std::string &text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size();) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		// The lead byte gives the length: 0xc3 means 2, 0xe2 means 3, 0xf0 means 4. A continuation
		// byte met here, such as 0x82, gives 0 and so is not whole.
		std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
		// The size check keeps the loop below from reading past the end where a sequence is cut
		// short. Lead bytes 0xc0 and 0xc1 could only start overlong forms.
		bool whole = length > 0 && i + length <= text.size() && (length == 1 || c >= 0xc2);
		for (std::size_t k = 1; whole && k < length; ++k)
			whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
		if (!whole || (c < 0x20 && c != '\t')) {
			out += '?';
			i += whole ? length : 1;
			continue;
		}
		if (c == '&')
			out += "&amp;";
		else if (c == '<')
			out += "&lt;";
		else if (c == '>')
			out += "&gt;";
		else if (c == '"')
			out += "&quot;";
		else
			out.append(text, i, length);
		i += length;
	}
	return out;
}

// Rows are placed from the value that rows comes in with and advance it by one each, so the caller
// sets it first; 0 puts the first row at legend_top.
std::string legend(const Picture &p, std::size_t &rows)
{
	// Stays true with no runs, where the loop never reaches front().
	bool one = true;
	for (const Track &t : p.runs)
		one = one && t.tolerance == p.runs.front().tolerance;
	// A point is a hundredth of a CPU, or 10 millicores, so a tolerance of 2 reads as 20
	// millicores a worker.
	double tolerance = p.runs.empty() ? 0 : p.runs.front().tolerance * (p.millicores ? 10 : 1);
	std::string out;
	out += legend_row_of(rows++, "<line x1=\"0\" y1=\"0\" x2=\"26\" y2=\"0\" stroke=\"#000000\" stroke-width=\"1.5\"/>",
	    "black line: asked");
	out += legend_row_of(rows++, "<rect x=\"0\" y=\"-6\" width=\"26\" height=\"12\" fill=\"#bbbbbb\" fill-opacity=\"0.45\"/>",
	    one ? format("grey band: asked, give or take the tolerance, %g %s", tolerance,
	        p.millicores ? "millicores a worker" : "points") : "grey band: asked, give or take each run's tolerance");
	// With 15 runs, 12 get a row of their own and one more row says "and 3 runs more".
	std::size_t named = std::min(p.runs.size(), most_named);
	for (std::size_t r = 0; r < named; ++r) {
		const Track &t = p.runs[r];
		// The colours wrap round: there are six, so the seventh run is blue again.
		const Colour &c = run_colours[r % std::size(run_colours)];
		// A lone run needs no prefix, as the heading already carries its labels.
		std::string whose = p.runs.size() > 1 ? labels_of(t) + ": " + (t.verdict.empty() ? "running" : t.verdict) + "; " : "";
		std::string what = t.workers > 1
		    ? format("the mean of %d workers, in a band from the lowest to the highest%s", t.workers,
		        p.millicores ? format(", each times %d", t.workers).c_str() : "")
		    : "each window, and where windows merge, a band from the lowest to the highest";
		out += legend_row_of(rows++, format("<rect x=\"0\" y=\"-6\" width=\"26\" height=\"12\" fill=\"%s\" "
		    "fill-opacity=\"0.3\"/><line x1=\"0\" y1=\"0\" x2=\"26\" y2=\"0\" stroke=\"%s\" stroke-width=\"2\"/>",
		    c.hex, c.hex), format("%s%s: measured, %s", whose.c_str(), c.name, what.c_str()));
	}
	if (p.runs.size() > named)
		out += legend_row_of(rows++, "", format("and %zu runs more, in the same colours again", p.runs.size() - named));
	out += legend_row_of(rows++, "<line x1=\"0\" y1=\"0\" x2=\"26\" y2=\"0\" stroke=\"#777777\" stroke-width=\"2\" "
	    "stroke-dasharray=\"3 2\"/>", "grey, dashed: windows not counted (a step's first, or one without a whole cycle)");
	out += legend_row_of(rows++, "<path d=\"M5 -5h8l-4 7z\" fill=\"#ffffff\" stroke=\"#000000\"/>"
	    "<path d=\"M21 -4v7\" stroke=\"#777777\" stroke-width=\"1.5\"/>",
	    "above, a triangle: a worker corrected; a grey tick: its loadpulse started for the next share asked");
	// One column in any run is enough for a row. A limit that moved counts even where the column's
	// limit is NaN, because the row explains that mark too.
	bool limited = false;
	bool pressured = false;
	for (const Track &t : p.runs)
		for (const Column &c : t.columns) {
			limited = limited || !std::isnan(c.limit) || c.limit_moved;
			pressured = pressured || c.pressure.n > 0;
		}
	if (limited)
		out += legend_row_of(rows++, "<line x1=\"0\" y1=\"0\" x2=\"26\" y2=\"0\" stroke=\"#000000\" "
		    "stroke-width=\"1.5\" stroke-dasharray=\"8 3 2 3\"/>", format("black, dashes and dots: the cgroup's CPU "
		    "limit%s, where it is near the load; dotted across: where it changed",
		    p.millicores ? "" : ", as a share of each worker's CPU"));
	out += legend_row_of(rows++, format("<line x1=\"0\" y1=\"0\" x2=\"12\" y2=\"0\" stroke=\"%s\" stroke-width=\"1.5\"/>"
	    "<line x1=\"14\" y1=\"0\" x2=\"26\" y2=\"0\" stroke=\"#555555\" stroke-width=\"1.5\" stroke-dasharray=\"4 2\"/>",
	    steal_colour.hex), format("below, %s: steal, the host's share of the workers' CPUs; dark grey, dashed: their "
	    "wait to run", steal_colour.name));
	if (pressured)
		out += legend_row_of(rows++, "<line x1=\"0\" y1=\"0\" x2=\"26\" y2=\"0\" stroke=\"#000000\" "
		    "stroke-width=\"1.5\" stroke-dasharray=\"1 2\"/>", "below, black, dotted: the pressure of the run's cgroup, "
		    "the share of the time some task of it waited to run");
	return out;
}

std::string heading(const Picture &p, double height)
{
	std::string title = title_of(p);
	std::string subtitle = p.runs.size() == 1 ? labels_of(p.runs.front())
	    : p.runs.size() > 1                   ? "each run told apart by its labels, in the legend"
	                                          : "";
	// A long title goes on two lines, broken at a comma.
	std::string first = title, second;
	// Looks back from position 84 for the last comma and space. A cut at 80 leaves 81 bytes on the
	// first line, its comma kept, and starts the second at 82. A title without such a comma stays
	// on one line. The cut comes before escaping, so it cannot split an entity.
	if (std::size_t cut = title.rfind(", ", 84); title.size() > 84 && cut != std::string::npos) {
		first = title.substr(0, cut + 1);
		second = title.substr(cut + 2);
	}
	// Leaves the svg element open for the caller to fill and close. An empty second line or
	// subtitle still gets its text element, so the positions are the same for every title.
	return format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
	    "font-family=\"sans-serif\" font-size=\"12\">\n<title>%s</title>\n"
	    "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n"
	    "<text x=\"%.0f\" y=\"22\" font-size=\"14\" font-weight=\"bold\">%s</text>\n"
	    "<text x=\"%.0f\" y=\"40\" font-size=\"14\" font-weight=\"bold\">%s</text>\n"
	    "<text x=\"%.0f\" y=\"60\" fill=\"#444444\">%s</text>\n",
	    width, height, width, height, xml_text(title).c_str(), left, xml_text(first).c_str(), left,
	    xml_text(second).c_str(), left, xml_text(subtitle).c_str());
}
