// SPDX-License-Identifier: MIT
#include "cursor.hpp"

#include <algorithm>

// Cuts a run into windows, span by span. cursor_of sets the run's end, and each next_window call
// starts where the last one's edge lay, opening a new span when the previous one is used up and
// going back to the first step after the last. All progress is kept in the Cursor, so each call
// needs the same steps, which must not be empty.
Cursor cursor_of(const std::vector<Step> &steps, double for_s)
{
	Cursor c;
	c.end_s = for_s;
	if (std::isinf(c.end_s) && !std::isinf(steps.front().seconds))
		c.end_s = span_seconds(steps, 0, steps.size());
	return c;
}

bool next_window(Cursor &c, const std::vector<Step> &steps, double every_s, Window &w)
{
	// A new cursor has last set and no spans, so the first call opens a span without testing for
	// the end.
	if (c.last) {
		if (c.spans > 0 && c.reached_s >= c.end_s)
			return false;
		if (c.spans > 0)
			c.first = c.end % steps.size();
		c.end = span_end(steps, c.first);
		c.span_end_s = std::min(c.reached_s + span_seconds(steps, c.first, c.end), c.end_s);
		c.from_s = c.reached_s;
		c.ramps = span_ramps(steps, c.first, c.end);
		c.k = 0;
		c.spans++;
	}
	c.k++;
	// Edges are counted from the span's start rather than added up, so rounding does not build up.
	// A 12 s span in 5 s windows has edges at 5, 10 and 12.
	double edge = std::min(c.from_s + static_cast<double>(c.k) * every_s, c.span_end_s);
	c.last = edge >= c.span_end_s;
	auto middle = [&](double to) { return span_value_at(steps, c.first, c.end, (c.reached_s + to) / 2 - c.from_s); };
	w = Window{};
	w.new_span = c.spans > 1 && c.k == 1;
	w.ramping = c.k > 1 && c.ramps;
	if (w.new_span)
		w.share = middle(std::min(c.from_s + every_s, c.span_end_s));
	else if (w.ramping)
		w.share = middle(edge);
	w.asked_from = span_value_at(steps, c.first, c.end, c.reached_s - c.from_s);
	w.asked_to = span_value_at(steps, c.first, c.end, edge - c.from_s);
	w.edge_s = edge;
	w.seconds = edge - c.reached_s;
	w.countable = c.k > 1;
	w.last_step = c.end == steps.size();
	w.correcting = !c.last;
	c.reached_s = edge;
	return true;
}

double first_share(const std::vector<Step> &steps, double every_s)
{
	std::size_t end = span_end(steps, 0);
	return span_value_at(steps, 0, end, std::min(every_s, span_seconds(steps, 0, end)) / 2);
}
