// SPDX-License-Identifier: MIT
#include "report.hpp"

#include "carry.hpp"
#include "fields.hpp"
#include "format.hpp"

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <err.h>

namespace {

// The worker furthest from its share.
const Measured &worst_of(const std::vector<Measured> &window)
{
	// The window must not be empty. The distance counts both ways: asked 50, a worker at 47 is
	// further off than one at 52. On a tie the earlier worker stays.
	const Measured *worst = &window.front();
	for (const Measured &m : window)
		if (std::fabs(with_others(m) - m.asked) > std::fabs(with_others(*worst) - worst->asked))
			worst = &m;
	return *worst;
}

// The labels as JSON members, each behind a comma.
std::string json_labels(const std::vector<Label> &labels)
{
	std::string members;
	for (const Label &l : labels) {
		// Only values are escaped; a key is written as it is, so it must need no escaping.
		members += ",\"" + l.key + "\":\"";
		for (char c : l.value) {
			if (c == '"' || c == '\\')
				members += {'\\', c};
			else if (static_cast<unsigned char>(c) < 0x20)
				members += format("\\u%04x", static_cast<unsigned>(c));
			else
				members += c;
		}
		members += '"';
	}
	return members;
}

// A line's members, from its table, and then the labels.
void print_line(std::span<const Field> fields, const Row &row, const std::vector<Label> &labels)
{
	std::string line;
	for (const Field &f : fields) {
		std::string value;
		if (f.kind == Kind::text) {
			const char *text = f.text(row);
			// A figure that is not known either drops its member or is written as null, as its
			// field's nan says; JSON has no NaN.
			if (text == nullptr && f.nan == Nan::left_out)
				continue;
			value = text == nullptr ? "null" : "\"" + std::string(text) + "\"";
		} else if (double v = f.number(row); std::isnan(v)) {
			if (f.nan == Nan::left_out)
				continue;
			value = "null";
		} else {
			value = f.kind == Kind::truth ? (v != 0 ? "true" : "false") : format("%.*f", f.decimals, v);
		}
		// The opening brace comes with the first member, and the labels each start with a comma,
		// so the table must yield at least one member for the line to be valid.
		line += (line.empty() ? "{\"" : ",\"") + std::string(f.name) + "\":" + value;
	}
	std::printf("%s%s}\n", line.c_str(), json_labels(labels).c_str());
}

} // namespace

void say(const std::string &lines)
{
	// A line is a view into the text with no zero at its end, so its length is passed along. A
	// warnx for each line puts the program's name before each.
	for (std::string_view line : lines_of(lines))
		warnx("%.*s", static_cast<int>(line.size()), line.data());
}

void describe_calibration(const Calibration &c, std::uint32_t factor)
{
	// Times are kept in seconds and shares as fractions: a sleep of 0.005 prints as 5 ms, a share
	// of 0.25 as 25.0%.
	const CycleCost &cost = c.cost;
	warnx("a unit of work costs %.1f ns of CPU time and %.1f ns of wall time",
	    cost.unit_cpu_s * 1e9, cost.unit_wall_s * 1e9);
	warnx("a sleep of %g ms lasts %.3f ms longer and costs %.1f us of CPU time",
	    cost.asked_sleep_s * 1e3, cost.late_s * 1e3, cost.sleep_cpu_s * 1e6);
	warnx("predicted: busy %.1f%% +/- %.1f, period %.1f ms, from %d cycles in %.1f s%s",
	    100 * busy_share(cost, factor), 100 * cost.share_error, period_s(cost, factor) * 1e3,
	    cost.cycles, c.seconds,
	    cost.shortened ? " (shortened to fit: they slept and worked less than asked)" : "");
}

void report_window(double seconds, const std::vector<Measured> &window, const Style &style)
{
	// JSON gets a line for each worker, all with the same t, by which read_line gathers them into
	// a window again. Text gets one line of means and the worst worker, and needs a window that is
	// not empty.
	if (style.json) {
		for (const Measured &m : window) {
			Row row;
			row.t = seconds;
			row.tolerance = style.tolerance;
			row.window = &m;
			print_line(window_fields(), row, style.labels);
		}
	} else {
		double asked = 0;
		double busy = 0;
		double others = 0;
		for (const Measured &m : window) {
			asked += m.asked;
			busy += m.busy;
			// What with_others adds to the worker's own busy figure; summed here, and divided by
			// the workers when printed.
			others += with_others(m) - m.busy;
		}
		std::size_t n = window.size();
		double each = static_cast<double>(n);
		std::string beside = std::isnan(window.front().others) ? "" : format("  others %.1f%%", others / each);
		// These sums already cover all workers, so the count is 1; summary_text passes the number
		// of workers instead.
		std::string total = style.millicores
		    ? format("  asked %.0fm  busy %.0fm", millicores(asked, 1), millicores(busy, 1)) : "";
		const Measured &worst = worst_of(window);
		std::printf("%7.1f s  asked %.1f%%  busy %.1f%%%s  workers %zu%s  worst %.1f%% (worker %d, CPU %d)%s\n",
		    seconds, asked / each, busy / each, beside.c_str(), n, total.c_str(), with_others(worst), worst.worker,
		    worst.cpu, worst.counted ? "" : "  not counted");
	}
	// Into a pipe or a file stdout is buffered in blocks, so without this a reader would see
	// windows late.
	std::fflush(stdout);
}

void report_limit(double at_s, double from_m, double to_m, double asked_m, const Style &style)
{
	// In text mode a change of the limit prints nothing.
	if (!style.json)
		return;
	Row row;
	row.t = at_s;
	row.from_m = from_m;
	row.to_m = to_m;
	row.asked_m = asked_m;
	print_line(limit_fields(), row, style.labels);
	std::fflush(stdout);
}

void report_summary(const Summary &s, const Style &style)
{
	if (style.json) {
		Row row;
		row.millicores = style.millicores;
		row.summary = &s;
		print_line(summary_fields(), row, style.labels);
		std::fflush(stdout);
		return;
	}
	std::printf("summary: %s\n", summary_text(s, style).c_str());
	std::fflush(stdout);
}

std::string summary_text(const Summary &s, const Style &style)
{
	// Builds the line from pieces that stay empty where a figure is NaN, so the formats below need
	// no cases. read_summary uses it for a run's title too, with no labels in the style.
	std::size_t n = static_cast<std::size_t>(s.workers);
	std::string total = style.millicores
	    ? format(", asked %.0fm, busy %.0fm", millicores(s.asked, n), millicores(s.busy, n)) : "";
	std::string labels;
	for (const Label &l : style.labels)
		labels += ", " + l.key + "=" + l.value;
	std::string workers = format("%d worker%s, %.1f s", s.workers, s.workers == 1 ? "" : "s", s.seconds);
	if (!std::isnan(s.limit_m))
		workers += format(", limit %.0fm", s.limit_m);
	std::string busy = format("busy %.1f%%", s.busy);
	if (!std::isnan(s.others))
		busy += format(", others %.1f%%", s.others);
	// Without a counted window there is no verdict, worst or spread to give, and the shorter line
	// below is returned.
	if (s.windows > 0) {
		std::string spread = std::isnan(s.spread) ? "" : format(", spread %.1f", s.spread);
		// The mean is printed only along with its interval, so low decides for all three: 0.4 from
		// -0.1 to 0.9 gives "mean +0.4 (-0.1 to +0.9)".
		std::string mean = std::isnan(s.low) ? "" : format(", mean %+.1f (%+.1f to %+.1f)", s.mean, s.low, s.high);
		std::string steal = std::isnan(s.steal) ? "" : format(", steal %.1f%%", s.steal);
		if (!std::isnan(s.worker_steal))
			steal += format(" (worker %d's %.1f%%)", s.worker, s.worker_steal);
		return format("%s, asked %.1f%%, %s%s, worst %.1f%%%s%s, within %.0f%%, %ld windows%s, %s%s",
		    verdict_name(s.verdict), s.asked, busy.c_str(), total.c_str(), s.worst, spread.c_str(), mean.c_str(),
		    s.within, s.windows, steal.c_str(), workers.c_str(), labels.c_str());
	}
	return format("too short to count a window, asked %.1f%%, %s%s, %s%s", s.asked, busy.c_str(), total.c_str(),
	    workers.c_str(), labels.c_str());
}
