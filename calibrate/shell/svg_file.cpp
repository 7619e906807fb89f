// SPDX-License-Identifier: MIT
#include "svg_file.hpp"

#include "file.hpp"

namespace {

// The summary's words without the labels, which the subtitle has.
std::string title_of(const State &state, const Summary &summary)
{
	// A copy, so that the reports keep their labels.
	Style style = state.style;
	style.labels.clear();
	return summary_text(summary, style);
}

void write_picture(State &state)
{
	replace_file_or_say(state.plan.svg_file, svg_of(state.out.picture), "picture", state.out.said_svg);
}

} // namespace

void picture_window(State &state, double from, double to, const std::vector<Measured> &window,
    const Summary &so_far)
{
	if (state.plan.svg_file.empty())
		return;
	// The picture must hold its run before the first window: front() of an empty vector is
	// undefined.
	Track &track = state.out.picture.runs.front();
	add_window(track, from, to, window);
	track.title = "so far: " + title_of(state, so_far);
	write_picture(state);
}

// Adds no window: it sets the verdict, puts the final title in place of the "so far" one, and has
// the whole file written again.
void picture_end(State &state, const Summary &summary)
{
	if (state.plan.svg_file.empty())
		return;
	Track &track = state.out.picture.runs.front();
	track.verdict = verdict_name(summary.verdict);
	track.title = title_of(state, summary);
	write_picture(state);
}
