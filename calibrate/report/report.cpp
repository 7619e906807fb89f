// SPDX-License-Identifier: MIT
#include "report.hpp"

#include "carry.hpp"
#include "format.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <err.h>

namespace {

// The worker furthest from its share.
const Measured &worst_of(const std::vector<Measured> &window)
{
	const Measured *worst = &window.front();
	for (const Measured &m : window)
		if (std::fabs(with_others(m) - m.asked) > std::fabs(with_others(*worst) - worst->asked))
			worst = &m;
	return *worst;
}

// A number, or null where there is none yet.
std::string number_or_null(double value)
{
	char text[32] = "null";
	if (!std::isnan(value))
		std::snprintf(text, sizeof text, "%.2f", value);
	return text;
}

// Millicores, whole, or null where there are none.
std::string millicores_or_null(double m)
{
	return std::isnan(m) ? "null" : format("%.0f", m);
}

// The others' share as a JSON member behind a comma, where it was measured.
std::string json_others(double others)
{
	return std::isnan(others) ? "" : format(",\"others\":%.2f", others);
}

// The labels as JSON members, each behind a comma.
std::string json_labels(const std::vector<Label> &labels)
{
	std::string members;
	for (const Label &l : labels) {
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

} // namespace

bool is_report_field(const std::string &name)
{
	static constexpr std::string_view fields[] = {"t", "worker", "cpu", "pid", "factor", "asked", "busy", "spread",
	    "period_ms", "cycles", "counted", "summary", "workers", "worst", "windows", "held", "note", "asked_m",
	    "busy_m", "others", "steal", "waited", "verdict", "mean", "low", "high", "within", "asked_from", "asked_to",
	    "tolerance", "restarts", "corrections", "limit_m", "limit", "from_m", "to_m", "pressure",
	    "node_pressure"};
	for (std::string_view field : fields)
		if (name.size() == field.size() && name == field)
			return true;
	return false;
}

void say(const std::string &lines)
{
	for (std::size_t at = 0; at < lines.size();) {
		std::size_t end = lines.find('\n', at);
		if (end == std::string::npos)
			end = lines.size();
		warnx("%.*s", static_cast<int>(end - at), lines.c_str() + at);
		at = end + 1;
	}
}

void describe_calibration(const Calibration &c, std::uint32_t factor)
{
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
	if (style.json) {
		std::string labels = json_labels(style.labels);
		for (const Measured &m : window)
			std::printf("{\"t\":%.3f,\"worker\":%d,\"cpu\":%d,\"pid\":%d,\"factor\":%u,\"asked\":%.2f,"
			    "\"asked_from\":%s,\"asked_to\":%s,\"tolerance\":%.2f,\"busy\":%.2f%s,\"spread\":%s,\"steal\":%s,"
			    "\"waited\":%s,\"pressure\":%s,\"node_pressure\":%s,\"limit_m\":%s,\"period_ms\":%.2f,\"cycles\":%ld,\"restarts\":%ld,\"corrections\":%ld,"
			    "\"counted\":%s%s}\n",
			    seconds, m.worker, m.cpu, static_cast<int>(m.pid), m.factor, m.asked,
			    number_or_null(m.asked_from).c_str(), number_or_null(m.asked_to).c_str(), style.tolerance, m.busy,
			    json_others(m.others).c_str(), number_or_null(m.spread).c_str(), number_or_null(m.steal).c_str(),
			    number_or_null(m.waited).c_str(), number_or_null(m.pressure).c_str(),
			    number_or_null(m.node_pressure).c_str(), millicores_or_null(m.limit_m).c_str(), m.period_s * 1e3, m.cycles,
			    m.restarts, m.corrections,
			    m.counted ? "true" : "false",
			    labels.c_str());
	} else {
		double asked = 0;
		double busy = 0;
		double others = 0;
		for (const Measured &m : window) {
			asked += m.asked;
			busy += m.busy;
			others += with_others(m) - m.busy;
		}
		std::size_t n = window.size();
		double each = static_cast<double>(n);
		std::string beside = std::isnan(window.front().others) ? "" : format("  others %.1f%%", others / each);
		std::string total = style.millicores
		    ? format("  asked %.0fm  busy %.0fm", millicores(asked, 1), millicores(busy, 1)) : "";
		const Measured &worst = worst_of(window);
		std::printf("%7.1f s  asked %.1f%%  busy %.1f%%%s  workers %zu%s  worst %.1f%% (worker %d, CPU %d)%s\n",
		    seconds, asked / each, busy / each, beside.c_str(), n, total.c_str(), with_others(worst), worst.worker,
		    worst.cpu, worst.counted ? "" : "  not counted");
	}
	std::fflush(stdout);
}

void report_limit(double at_s, double from_m, double to_m, double asked_m, const Style &style)
{
	if (!style.json)
		return;
	std::printf("{\"t\":%.3f,\"limit\":true,\"from_m\":%s,\"to_m\":%s,\"asked_m\":%.0f%s}\n", at_s,
	    millicores_or_null(from_m).c_str(), millicores_or_null(to_m).c_str(), asked_m, json_labels(style.labels).c_str());
	std::fflush(stdout);
}

void report_summary(const Summary &s, const Style &style)
{
	std::size_t n = static_cast<std::size_t>(s.workers);
	if (style.json) {
		std::string total = style.millicores
		    ? format(",\"asked_m\":%.0f,\"busy_m\":%.0f", millicores(s.asked, n), millicores(s.busy, n)) : "";
		std::printf("{\"summary\":true,\"t\":%.3f,\"workers\":%d,\"asked\":%.2f,\"busy\":%.2f%s%s,\"worst\":%s,"
		    "\"spread\":%s,\"windows\":%ld,\"within\":%s,\"mean\":%s,\"low\":%s,\"high\":%s,\"steal\":%s,"
		    "\"worker_steal\":%s,\"waited\":%s,\"pressure\":%s,\"node_pressure\":%s,\"limit_m\":%s,"
		    "\"verdict\":\"%s\",\"held\":%s%s%s}\n",
		    s.seconds, s.workers, s.asked, s.busy, json_others(s.others).c_str(), total.c_str(),
		    number_or_null(s.windows > 0 ? s.worst : NAN).c_str(), number_or_null(s.spread).c_str(), s.windows,
		    number_or_null(s.within).c_str(), number_or_null(s.mean).c_str(), number_or_null(s.low).c_str(),
		    number_or_null(s.high).c_str(), number_or_null(s.steal).c_str(), number_or_null(s.worker_steal).c_str(),
		    number_or_null(s.waited).c_str(), number_or_null(s.pressure).c_str(),
		    number_or_null(s.node_pressure).c_str(), millicores_or_null(s.limit_m).c_str(),
		    verdict_name(s.verdict), s.verdict == Verdict::held ? "true" : "false",
		    s.windows > 0 ? "" : ",\"note\":\"too short to count a window\"", json_labels(style.labels).c_str());
		std::fflush(stdout);
		return;
	}
	std::printf("summary: %s\n", summary_text(s, style).c_str());
	std::fflush(stdout);
}

std::string summary_text(const Summary &s, const Style &style)
{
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
	if (s.windows > 0) {
		std::string spread = std::isnan(s.spread) ? "" : format(", spread %.1f", s.spread);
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
