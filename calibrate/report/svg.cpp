// SPDX-License-Identifier: MIT
// The picture drawn: the ask and its tolerance, each run's workers as a
// mean and a band from the lowest to the highest, windows not counted in
// grey, corrections and restarts marked above, steal and wait in a strip
// below; its title and legend beside, in svg_legend.cpp.  The text is the
// generic sans-serif, so the file needs nothing from outside.
#include "picture.hpp"
#include "svg_legend.hpp"

#include "format.hpp"

#include <algorithm>
#include <cmath>

namespace {

// A step of 1, 2 or 5 times a power of ten that cuts a span into about n.
double nice_step(double span, double n)
{
	double raw = span / n;
	double power = std::pow(10, std::floor(std::log10(raw)));
	for (double m : {1.0, 2.0, 5.0})
		if (m * power >= raw)
			return m * power;
	return 10 * power;
}

// Where a value lies on an axis from 0 to most, between two pixels.
double place(double value, double most, double from, double to)
{
	return from + (to - from) * std::clamp(value / most, 0.0, 1.0);
}

// The columns to draw of a run: merged further where many runs share the
// picture, so that the file stays small.
std::vector<Column> drawn(const Track &track, std::size_t runs)
{
	std::size_t limit = std::max<std::size_t>(10, 1000 / std::max<std::size_t>(runs, 1));
	std::size_t group = (track.columns.size() + limit - 1) / limit;
	if (group <= 1)
		return track.columns;
	std::vector<Column> columns;
	for (std::size_t i = 0; i < track.columns.size(); i += group) {
		Column c = track.columns[i];
		for (std::size_t k = i + 1; k < std::min(i + group, track.columns.size()); ++k)
			merge(c, track.columns[k]);
		columns.push_back(c);
	}
	return columns;
}

struct Axes {
	double t_most = 1;     // seconds
	double t_unit = 1;     // seconds a unit of the time axis
	const char *t_name = "s";
	double v_most = 10;    // of the unit drawn
	double strip_most = 5; // percent
	bool strip_hosted = false; // whether any window reports its steal and wait, or its pressure
	bool millicores = false;

	double x(double t) const { return place(t, t_most, left, right); }
	double y(double v) const { return place(v, v_most, bottom, top); }
	double strip_y(double v) const { return place(v, strip_most, strip_bottom, strip_top); }
};

// A column's figures in the unit drawn: the share of a worker's CPU, or
// millicores in all, as many workers as it had at that share.
double unit_of(bool millicores, const Column &c)
{
	return millicores ? 10.0 * std::max(c.workers, 1) : 1.0;
}

double counted_mean(const Column &c)
{
	return c.counted.n > 0 ? c.counted.sum / static_cast<double>(c.counted.n) : NAN;
}

double uncounted_mean(const Column &c)
{
	return c.uncounted.n > 0 ? c.uncounted.sum / static_cast<double>(c.uncounted.n) : NAN;
}

double steal_mean(const Column &c)
{
	return mean_of(c.steal);
}

double waited_mean(const Column &c)
{
	return mean_of(c.waited);
}

double pressure_mean(const Column &c)
{
	return mean_of(c.pressure);
}

Axes axes_of(const Picture &p, const std::vector<std::vector<Column>> &runs)
{
	Axes a;
	a.millicores = p.millicores;
	double most = 0, strip = 0, limit = 0;
	for (std::size_t r = 0; r < runs.size(); ++r) {
		for (const Column &c : runs[r]) {
			double unit = unit_of(p.millicores, c);
			a.t_most = std::max(a.t_most, c.to);
			most = std::max({most, (std::max(c.asked_from, c.asked_to) + p.runs[r].tolerance) * unit});
			if (c.counted.n > 0)
				most = std::max(most, c.counted.high * unit);
			if (c.uncounted.n > 0)
				most = std::max(most, c.uncounted.high * unit);
			if (c.steal.n > 0)
				strip = std::max(strip, mean_of(c.steal));
			if (c.waited.n > 0)
				strip = std::max(strip, mean_of(c.waited));
			if (c.pressure.n > 0)
				strip = std::max(strip, mean_of(c.pressure));
			limit = std::max(limit, std::isnan(c.limit) ? 0 : c.limit * unit);
			a.strip_hosted = a.strip_hosted || c.steal.n > 0 || c.waited.n > 0 || c.pressure.n > 0;
		}
	}
	// A limit near the load is drawn; one far above it is not.
	if (limit <= 1.5 * most)
		most = std::max(most, limit);
	double step = nice_step(std::max(most, p.millicores ? 100.0 : 10.0), 5);
	a.v_most = step * std::ceil(std::max(most, step) / step);
	a.strip_most = std::max(5.0, nice_step(strip, 2) * std::ceil(strip / nice_step(strip, 2)));
	if (a.t_most > 3 * 3600) {
		a.t_unit = 3600;
		a.t_name = "h";
	} else if (a.t_most > 180) {
		a.t_unit = 60;
		a.t_name = "min";
	}
	return a;
}

std::string number(double v)
{
	return format("%.1f", v);
}

// The grid, the axes and their labels.
std::string frame(const Axes &a)
{
	std::string out;
	double step = nice_step(a.v_most, 5);
	for (double v = 0; v <= a.v_most + step / 2; v += step) {
		double y = a.y(v);
		out += format("<line class=\"grid\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
		    "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%g%s</text>\n",
		    left, y, right, y, left - 6, y + 4, v, a.millicores ? "m" : "%");
	}
	double t_step = nice_step(a.t_most / a.t_unit, 8);
	for (double t = 0; t <= a.t_most / a.t_unit + t_step / 100; t += t_step) {
		double x = a.x(t * a.t_unit);
		out += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#dddddd\"/>"
		    "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#dddddd\"/>"
		    "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n",
		    x, top, x, bottom, x, strip_top, x, strip_bottom, x, strip_bottom + 16, t);
	}
	out += format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888888\"/>\n"
	    "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888888\"/>\n",
	    left, top, right - left, bottom - top, left, strip_top, right - left, strip_bottom - strip_top);
	out += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%g%%</text>"
	    "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">0</text>\n",
	    left - 6, strip_top + 4, a.strip_most, left - 6, strip_bottom + 4);
	out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" transform=\"rotate(-90 %.0f %.0f)\">%s</text>\n",
	    16.0, (top + bottom) / 2, 16.0, (top + bottom) / 2,
	    a.millicores ? "CPU in all, millicores" : "busy, percent of a CPU");
	out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" transform=\"rotate(-90 %.0f %.0f)\">"
	    "steal, wait</text>\n", 16.0, (strip_top + strip_bottom) / 2, 16.0, (strip_top + strip_bottom) / 2);
	out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">time since the load started, %s</text>\n",
	    (left + right) / 2, strip_bottom + 32, a.t_name);
	if (!a.strip_hosted)
		out += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\" fill=\"#777777\">no window here "
		    "reports its steal or wait</text>\n", (left + right) / 2, (strip_top + strip_bottom) / 2 + 4);
	return out;
}

// A figure a column as a level across it: "M x y H x" each.
std::string levels(const Axes &a, const std::vector<Column> &columns, double (*value)(const Column &),
    double (Axes::*y)(double) const, bool millicores)
{
	std::string d;
	for (const Column &c : columns)
		if (double v = value(c); !std::isnan(v))
			d += "M" + number(a.x(c.from)) + " " + number((a.*y)(v * unit_of(millicores, c))) + "H" + number(a.x(c.to));
	return d;
}

// From the lowest to the highest, a box a column.
std::string boxes(const Axes &a, const std::vector<Column> &columns, const Range Column::*range, bool millicores)
{
	std::string d;
	for (const Column &c : columns) {
		const Range &r = c.*range;
		if (r.n == 0)
			continue;
		double unit = unit_of(millicores, c);
		double high = a.y(r.high * unit), low = a.y(r.low * unit);
		d += "M" + number(a.x(c.from)) + " " + number(high) + "H" + number(a.x(c.to)) + "V" +
		    number(std::max(low, high + 1)) + "H" + number(a.x(c.from)) + "Z";
	}
	return d;
}

// A run's ask as points, and its tolerance's band's upper edge, and its
// lower edge back from the end to the start.
struct AskDrawn {
	std::string ask;
	std::string band;
};

AskDrawn ask_drawn(const Axes &a, const std::vector<Column> &columns, double tolerance, bool mc)
{
	std::string ask, upper, lower;
	for (const Column &c : columns) {
		double unit = unit_of(mc, c);
		ask += number(a.x(c.from)) + "," + number(a.y(c.asked_from * unit)) + " " + number(a.x(c.to)) + "," +
		    number(a.y(c.asked_to * unit)) + " ";
		upper += number(a.x(c.from)) + "," + number(a.y((c.asked_from + tolerance) * unit)) + " " +
		    number(a.x(c.to)) + "," + number(a.y((c.asked_to + tolerance) * unit)) + " ";
	}
	// The band's lower edge, back from the end to the start.
	for (auto c = columns.rbegin(); c != columns.rend(); ++c) {
		double unit = unit_of(mc, *c);
		lower += number(a.x(c->to)) + "," + number(a.y((c->asked_to - tolerance) * unit)) + " " +
		    number(a.x(c->from)) + "," + number(a.y((c->asked_from - tolerance) * unit)) + " ";
	}
	return {ask, upper + lower};
}

// The CPU limit, where it is near the load, and a dotted line across where
// it changed; a limit far above the load is left out: drawn at the top it
// would read as the axis's most.
std::string limit_drawn(const Axes &a, const std::vector<Column> &columns, bool mc)
{
	std::string limit, moves;
	for (const Column &c : columns) {
		if (double v = c.limit * unit_of(mc, c); !std::isnan(v) && v <= a.v_most)
			limit += "M" + number(a.x(c.from)) + " " + number(a.y(v)) + "H" + number(a.x(c.to));
		if (c.limit_moved)
			moves += "M" + number(a.x(c.from)) + " " + number(top) + "V" + number(bottom);
	}
	if (limit.empty() && moves.empty())
		return "";
	return format("<path class=\"limit\" d=\"%s\" stroke=\"#000000\" stroke-width=\"1.5\" "
	    "stroke-dasharray=\"8 3 2 3\" fill=\"none\"/>\n<path class=\"limit-changes\" d=\"%s\" stroke=\"#000000\" "
	    "stroke-width=\"1\" stroke-dasharray=\"1 3\"/>\n", limit.c_str(), moves.c_str());
}

// The strip below: steal, the wait to run, and the pressure where known.
std::string strip_drawn(const Axes &a, const std::vector<Column> &columns)
{
	std::string out = format("<path class=\"steal\" d=\"%s\" stroke=\"%s\" stroke-width=\"1.5\" fill=\"none\"/>\n",
	    levels(a, columns, steal_mean, &Axes::strip_y, false).c_str(), steal_colour.hex);
	out += format("<path class=\"waited\" d=\"%s\" stroke=\"#555555\" stroke-width=\"1.5\" stroke-dasharray=\"4 2\" "
	    "fill=\"none\"/>\n", levels(a, columns, waited_mean, &Axes::strip_y, false).c_str());
	if (std::string pressure = levels(a, columns, pressure_mean, &Axes::strip_y, false); !pressure.empty())
		out += format("<path class=\"pressure\" d=\"%s\" stroke=\"#000000\" stroke-width=\"1.5\" "
		    "stroke-dasharray=\"1 2\" fill=\"none\"/>\n", pressure.c_str());
	return out;
}

// A run drawn: its ask and tolerance, unless a run before had the same,
// and what it measured.
std::string run_drawn(const Picture &p, const Axes &a, const std::vector<Column> &columns, std::size_t r,
    std::vector<std::string> &asks)
{
	const Colour &colour = run_colours[r % std::size(run_colours)];
	bool mc = p.millicores;
	AskDrawn drawn = ask_drawn(a, columns, p.runs[r].tolerance, mc);
	// A correction is a triangle; a start for the next share asked, a tick.
	std::string marks, ticks;
	for (const Column &c : columns) {
		if (c.corrections > 0)
			marks += "M" + number(a.x(c.from) - 4) + " " + number(top - 9) + "h8l-4 7z";
		else if (c.restarts > 0)
			ticks += "M" + number(a.x(c.from)) + " " + number(top - 7) + "v5";
	}
	std::string out = format("<g id=\"run-%zu\">\n", r);
	bool drawn_before = std::find(asks.begin(), asks.end(), drawn.band) != asks.end();
	if (!drawn_before) {
		out += "<polygon class=\"tolerance\" points=\"" + drawn.band + "\" fill=\"#bbbbbb\" fill-opacity=\"0.45\"/>\n";
		asks.push_back(drawn.band);
	}
	out += format("<path class=\"band\" d=\"%s\" fill=\"%s\" fill-opacity=\"0.3\"/>\n",
	    boxes(a, columns, &Column::counted, mc).c_str(), colour.hex);
	out += format("<path class=\"band-uncounted\" d=\"%s\" fill=\"#999999\" fill-opacity=\"0.3\"/>\n",
	    boxes(a, columns, &Column::uncounted, mc).c_str());
	out += format("<path class=\"uncounted\" d=\"%s\" stroke=\"#777777\" stroke-width=\"2\" "
	    "stroke-dasharray=\"3 2\" fill=\"none\"/>\n", levels(a, columns, uncounted_mean, &Axes::y, mc).c_str());
	out += format("<path class=\"measured\" d=\"%s\" stroke=\"%s\" stroke-width=\"2\" fill=\"none\"/>\n",
	    levels(a, columns, counted_mean, &Axes::y, mc).c_str(), colour.hex);
	if (!drawn_before)
		out += "<polyline class=\"asked\" points=\"" + drawn.ask +
		    "\" stroke=\"#000000\" stroke-width=\"1.5\" fill=\"none\"/>\n";
	out += format("<path class=\"corrections\" d=\"%s\" fill=\"%s\" stroke=\"#000000\"/>\n", marks.c_str(),
	    colour.hex);
	out += format("<path class=\"restarts\" d=\"%s\" stroke=\"#777777\" stroke-width=\"1.5\"/>\n", ticks.c_str());
	return out + limit_drawn(a, columns, mc) + strip_drawn(a, columns) + "</g>\n";
}

} // namespace

std::string svg_of(const Picture &p)
{
	std::vector<std::vector<Column>> runs;
	for (const Track &t : p.runs)
		runs.push_back(drawn(t, p.runs.size()));
	Axes a = axes_of(p, runs);
	std::size_t rows = 0;
	std::string key = legend(p, rows);
	std::string out = heading(p, legend_top + legend_row * static_cast<double>(rows));
	out += frame(a);
	std::vector<std::string> asks;
	for (std::size_t r = 0; r < runs.size(); ++r)
		out += run_drawn(p, a, runs[r], r, asks);
	return out + key + "</svg>\n";
}
