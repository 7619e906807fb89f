// SPDX-License-Identifier: MIT
#include "recording.hpp"

#include "fields.hpp"
#include "format.hpp"
#include "json.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Turns recorded JSON lines back into runs and their windows. read_line parses a line into
// Members, has lacking check it, and finds the latest run with the same labels. Lines of one run
// at the same time gather in its open window, which close_window hands to add_window when the time
// moves on, at a summary, or when picture_of collects the tracks. Lines must be fed in the order
// they were recorded, and a refused line changes no run.
bool same(const std::vector<Label> &a, const std::vector<Label> &b)
{
	// The order counts: the same labels in another order make another run. With both ends given,
	// lists of different lengths are unequal.
	return std::equal(a.begin(), a.end(), b.begin(), b.end(),
	    [](const Label &x, const Label &y) { return x.key == y.key && x.value == y.value; });
}

void close_window(Reading &r)
{
	// A window starts where the last one ended; last_t is -1 before the first, which therefore
	// starts at 0. Closing an empty window does nothing, so it can be repeated.
	if (!r.window.empty())
		add_window(r.track, std::max(r.track.last_t, 0.0), r.window_t, r.window);
	r.window.clear();
}

// The members the picture reads, the first of each name; the labels.
enum Slot { t, busy, asked, asked_from, asked_to, tolerance, restarts, corrections, counted, workers, windows, verdict,
    summary, others, steal, waited, asked_m, worst, spread, within, mean, low, high, limit, limit_m, pressure, slots };
// Indexed by Slot, so both lists must keep the same order; a new member goes into both at the same
// place.
constexpr std::string_view names[slots] = {"t", "busy", "asked", "asked_from", "asked_to", "tolerance",
    "restarts", "corrections", "counted", "workers", "windows", "verdict", "summary", "others", "steal", "waited",
    "asked_m", "worst", "spread", "within", "mean", "low", "high", "limit", "limit_m", "pressure"};

struct Members {
	Json got[slots];
	bool seen[slots] = {};
	std::vector<Label> labels;

	// NaN stands for a member that is absent, null or of another kind, so optional figures need no
	// check of their own.
	double number(Slot slot) const { return seen[slot] && got[slot].kind == Json::number ? got[slot].value : NAN; }
	bool is_summary() const { return seen[summary] && got[summary].kind == Json::truth && got[summary].yes; }
	bool is_limit() const { return seen[limit] && got[limit].kind == Json::truth && got[limit].yes; }
};

std::string members_of(const std::string &line, Members &m)
{
	return read_object(line, [&](const std::string &key, Json &value) {
		for (int i = 0; i < slots; ++i) {
			// The first letter first: a call to compare the rest is dear.
			if (key.size() == names[i].size() && key[0] == names[i][0] &&
			    std::memcmp(key.data(), names[i].data(), key.size()) == 0) {
				// A name that comes twice keeps its first value, and the second does not become a
				// label.
				if (!m.seen[i])
					m.got[i] = value;
				m.seen[i] = true;
				return;
			}
		}
		// Labels tell runs apart, so a report's own text field must stay out of them: one that
		// changed from line to line would split the run.
		if (value.kind == Json::text && !is_report_field(key))
			m.labels.push_back({key, value.string});
	});
}

// The first member that the picture needs and the line lacks, or has of
// another kind; or empty.
std::string lacking(const Members &m)
{
	struct Need {
		Slot slot;
		Json::Kind kind;
		bool or_null;
	};
	static const std::vector<Need> window_needs{{t, Json::number, false}, {busy, Json::number, false},
	    {asked, Json::number, false}, {asked_from, Json::number, true}, {asked_to, Json::number, true},
	    {tolerance, Json::number, false}, {restarts, Json::number, false}, {corrections, Json::number, false},
	    {counted, Json::truth, false}};
	static const std::vector<Need> summary_needs{{t, Json::number, false}, {workers, Json::number, false},
	    {asked, Json::number, false}, {busy, Json::number, false}, {windows, Json::number, false},
	    {verdict, Json::text, false}};
	// A line without t gives: no "t", a number, which the picture needs. Only the first member at
	// fault is named.
	for (const Need &n : m.is_summary() ? summary_needs : window_needs) {
		const Json &v = m.got[n.slot];
		if (m.seen[n.slot] && (v.kind == n.kind || (n.or_null && v.kind == Json::null)))
			continue;
		const char *what = n.kind == Json::number ? "a number" : n.kind == Json::truth ? "true or false" : "a string";
		// data() can go to %s because each name views a whole literal, which ends in a zero.
		return format("%s \"%s\", %s%s, which the picture needs", m.seen[n.slot] ? "a wrong" : "no",
		    names[n.slot].data(), what, n.or_null ? " or null" : "");
	}
	return {};
}

// A summary line ends its run: the title and the verdict.
void read_summary(Recording &recording, Reading &run, const Members &m)
{
	Summary s;
	s.seconds = m.got[t].value;
	// Clamped first, since casting a double outside the int's range is undefined: 1e12 workers
	// become 1e9.
	s.workers = static_cast<int>(std::clamp(m.got[workers].value, 0.0, 1e9));
	s.asked = m.got[asked].value;
	s.busy = m.got[busy].value;
	s.windows = static_cast<long>(std::clamp(m.got[windows].value, 0.0, 1e18));
	const std::string &said = m.got[verdict].string;
	// Any string but the two known ones reads as cannot tell.
	s.verdict = said == "held" ? Verdict::held : said == "not held" ? Verdict::not_held : Verdict::cannot_tell;
	s.others = m.number(others);
	s.worst = m.number(worst);
	s.spread = m.number(spread);
	s.within = m.number(within);
	s.mean = m.number(mean);
	s.low = m.number(low);
	s.high = m.number(high);
	// The presence of asked_m alone marks a load asked in all; one such summary turns the whole
	// picture to millicores.
	bool millicores = m.seen[asked_m];
	recording.millicores = recording.millicores || millicores;
	// No later time may come to close the run's last window, so the summary does.
	close_window(run);
	run.track.verdict = verdict_name(s.verdict);
	run.track.title = summary_text(s, Style{false, millicores, {}, run.track.tolerance});
}

// A worker's window line into its run's window.
Measured window_of(const Members &m)
{
	// Needs a line that lacking has passed: the required members are read here without a check,
	// the others through number().
	Measured w;
	w.busy = m.got[busy].value;
	w.asked = m.got[asked].value;
	w.asked_from = m.number(asked_from);
	w.asked_to = m.number(asked_to);
	w.restarts = static_cast<long>(std::clamp(m.got[restarts].value, 0.0, 1e9));
	w.corrections = static_cast<long>(std::clamp(m.got[corrections].value, 0.0, 1e9));
	w.counted = m.got[counted].yes;
	w.others = m.number(others);
	w.steal = m.number(steal);
	w.waited = m.number(waited);
	w.limit_m = m.number(limit_m);
	w.pressure = m.number(pressure);
	return w;
}

} // namespace

std::string read_line(Recording &recording, const std::string &line)
{
	std::vector<Reading> &runs = recording.runs;
	// Counted before blank lines are skipped, so that a refusal names the line's true place in the
	// file.
	recording.lines++;
	if (line.find_first_not_of(" \t\r") == std::string::npos)
		return {};
	Members m;
	std::string why = members_of(line, m);
	// A change of the CPU limit is no window.
	if (why.empty() && m.is_limit())
		return {};
	if (why.empty())
		why = lacking(m);
	if (!why.empty())
		return format("%s:%ld: %s", recording.name.c_str(), recording.lines, why.c_str());
	// Searched from the back, so that of several runs with the same labels the latest takes the
	// line.
	auto run = std::find_if(runs.rbegin(), runs.rend(), [&](const Reading &r) { return same(r.track.labels, m.labels); });
	if (m.is_summary()) {
		// A summary whose labels match no run is passed over without a refusal.
		if (run != runs.rend())
			read_summary(recording, *run, m);
		return {};
	}
	double at = m.got[t].value;
	// A time that goes back is a run of its own with the same labels.
	if (run == runs.rend() || at < run->window_t || (run->window.empty() && at <= run->track.last_t)) {
		runs.push_back(Reading{});
		runs.back().track.labels = m.labels;
		runs.back().track.tolerance = m.got[tolerance].value;
		// push_back may move the runs, which leaves the old iterator invalid.
		run = runs.rbegin();
	}
	// Workers' lines at the same time share a window; another time closes it before window_t
	// changes, as close_window reads that as the window's end.
	if (at != run->window_t)
		close_window(*run);
	run->window_t = at;
	run->window.push_back(window_of(m));
	return {};
}

Checked<Picture> picture_of(Recording &recording)
{
	Picture picture;
	picture.millicores = recording.millicores;
	for (Reading &r : recording.runs) {
		// Closes windows still open, also in runs that a later one with the same labels replaced.
		// A further line at that same time would then start a new run.
		close_window(r);
		if (r.track.verdict.empty())
			r.track.title = format("no summary: %.0f s of windows, and no verdict yet", r.track.last_t);
		picture.runs.push_back(r.track);
	}
	// Only window lines make a run, so a text with summaries alone ends here.
	if (picture.runs.empty())
		return refused<Picture>(recording.name + ": no window lines in it: record the run with --json");
	return {picture, {}};
}

Checked<Picture> picture_of_recording(const std::string &text, const std::string &name)
{
	Recording recording;
	recording.name = name;
	// The first line refused ends the reading, and no picture is made of the lines before it.
	for (std::string_view line : lines_of(text))
		if (std::string why = read_line(recording, std::string(line)); !why.empty())
			return refused<Picture>(why);
	return picture_of(recording);
}
