// SPDX-License-Identifier: MIT
#include "picture.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Folds a run's windows into a bounded row of columns. Each window first becomes a column of its
// own, which merges into the last one while that holds fewer than per_column windows and is
// appended otherwise. Windows must come in time order, since a merge takes its end, ask and limit
// from the later column.
void take(Range &into, const Range &r)
{
	into.low = std::min(into.low, r.low);
	into.high = std::max(into.high, r.high);
	into.sum += r.sum;
	into.n += r.n;
}

void take(Range &into, double value)
{
	take(into, Range{value, value, value, 1});
}

} // namespace

void merge(Column &into, const Column &next)
{
	into.to = next.to;
	into.asked_to = next.asked_to;
	take(into.counted, next.counted);
	take(into.uncounted, next.uncounted);
	take_known(into.steal, next.steal);
	take_known(into.waited, next.waited);
	take_known(into.pressure, next.pressure);
	into.restarts += next.restarts;
	into.corrections += next.corrections;
	into.windows += next.windows;
	into.workers = std::max(into.workers, next.workers);
	into.limit = next.limit;
	into.limit_moved = into.limit_moved || next.limit_moved;
}

void add_window(Track &track, double from, double to, const std::vector<Measured> &window)
{
	if (window.empty())
		return;
	Column c;
	c.from = from;
	c.to = to;
	// The first worker speaks for all; without a start or an end, the ask is level at asked.
	c.asked_from = std::isnan(window.front().asked_from) ? window.front().asked : window.front().asked_from;
	c.asked_to = std::isnan(window.front().asked_to) ? window.front().asked : window.front().asked_to;
	c.windows = 1;
	c.workers = static_cast<int>(window.size());
	for (const Measured &m : window) {
		take(m.counted ? c.counted : c.uncounted, with_others(m));
		c.restarts += m.restarts;
		c.corrections += m.corrections;
		add_known(c.steal, m.steal);
		add_known(c.waited, m.waited);
		add_known(c.pressure, m.pressure);
	}
	double limit_m = window.front().limit_m;
	// Ten millicores are one percent of a CPU: 2000m over 4 workers is 50 percent of each.
	c.limit = limit_m / 10 / static_cast<double>(window.size());
	// NaN differs even from itself, so two windows without a limit need the isnan test.
	bool same = std::isnan(limit_m) ? std::isnan(track.limit) : limit_m == track.limit;
	c.limit_moved = track.windowed && !same;
	track.windowed = true;
	track.limit = limit_m;
	track.workers = std::max(track.workers, static_cast<int>(window.size()));
	track.last_t = to;
	std::vector<Column> &columns = track.columns;
	if (!columns.empty() && columns.back().windows < track.per_column)
		merge(columns.back(), c);
	else
		columns.push_back(c);
	// Full: each pair becomes one, and a column holds twice the windows.
	if (columns.size() > most_columns) {
		// 401 columns become 200 pairs and one left alone, which the next window then joins. kept
		// never passes i, so no unread column is overwritten.
		std::size_t kept = 0;
		for (std::size_t i = 0; i < columns.size(); i += 2) {
			Column pair = columns[i];
			if (i + 1 < columns.size())
				merge(pair, columns[i + 1]);
			columns[kept++] = pair;
		}
		columns.resize(kept);
		track.per_column *= 2;
	}
}
