// SPDX-License-Identifier: MIT
#include "fields.hpp"

#include "carry.hpp"

#include <initializer_list>

namespace {

// Describes the fields of the reports in three tables, for windows, summaries and changes of
// limit, where each row pairs a name with a function that takes its value from a Row. The lookups
// at the end search the same tables, so a field added to one is at once refused as a label by
// why_not_label. The tables are constant and live as long as the program, so the spans handed out
// stay valid.
constexpr double number_of(bool yes)
{
	return yes ? 1 : 0;
}

// Follows the pointer without a check: the Row must have its window set before most functions of
// window_table are called on it.
const Measured &w(const Row &r)
{
	return *r.window;
}

// The same holds for the summary, which nearly all of summary_table reads.
const Summary &s(const Row &r)
{
	return *r.summary;
}

// A total in millicores where the load was asked in all.
double total_m(const Row &r, double percent)
{
	// percent is for each worker, so 50% on 4 workers is 10 * 50 * 4 = 2000m. Other loads give
	// NaN, which the rows asked_m and busy_m mark as left_out.
	return r.millicores ? millicores(percent, static_cast<std::size_t>(s(r).workers)) : NAN;
}

// Short names that keep the rows below to a line or so. null and left_out are the two ways a row
// can have its NaN treated.
constexpr Kind number = Kind::number;
constexpr Kind truth = Kind::truth;
constexpr Kind text = Kind::text;
constexpr Nan null = Nan::null;
constexpr Nan left_out = Nan::left_out;

// Fills the number's place in rows that have only a text, such as the summary's verdict and note.
double no_number(const Row &)
{
	return NAN;
}

// The functions capture nothing and read all they need from the Row. After the number's function
// come two optional entries, a text function and a metric's name; a nullptr holds the text's place
// where a row has a metric but no text. The verdict has all three: a number, a word and a metric.
// Renaming a field here also changes what metric_of finds and which labels are refused.
constexpr Field window_table[] = {
	{"t", number, 3, null, "s", [](const Row &r) { return r.t; }},
	{"worker", number, 0, null, "", [](const Row &r) { return static_cast<double>(w(r).worker); }},
	{"cpu", number, 0, null, "", [](const Row &r) { return static_cast<double>(w(r).cpu); }},
	{"pid", number, 0, null, "", [](const Row &r) { return static_cast<double>(w(r).pid); }},
	{"factor", number, 0, null, "", [](const Row &r) { return static_cast<double>(w(r).factor); }, nullptr,
	    "loadpulse_work_factor"},
	{"asked", number, 2, null, "%", [](const Row &r) { return w(r).asked; }, nullptr, "loadpulse_asked_ratio"},
	{"asked_from", number, 2, null, "%", [](const Row &r) { return w(r).asked_from; }},
	{"asked_to", number, 2, null, "%", [](const Row &r) { return w(r).asked_to; }},
	{"tolerance", number, 2, null, "%", [](const Row &r) { return r.tolerance; }},
	{"busy", number, 2, null, "%", [](const Row &r) { return w(r).busy; }, nullptr, "loadpulse_busy_ratio"},
	{"others", number, 2, left_out, "%", [](const Row &r) { return w(r).others; }},
	{"spread", number, 2, null, "%", [](const Row &r) { return w(r).spread; }},
	{"steal", number, 2, null, "%", [](const Row &r) { return w(r).steal; }, nullptr, "loadpulse_steal_ratio"},
	{"waited", number, 2, null, "%", [](const Row &r) { return w(r).waited; }, nullptr, "loadpulse_waited_ratio"},
	{"pressure", number, 2, null, "%", [](const Row &r) { return w(r).pressure; }},
	{"node_pressure", number, 2, null, "%", [](const Row &r) { return w(r).node_pressure; }},
	{"limit_m", number, 0, null, "m", [](const Row &r) { return w(r).limit_m; }},
	{"period_ms", number, 2, null, "ms", [](const Row &r) { return w(r).period_s * 1e3; }},
	{"cycles", number, 0, null, "", [](const Row &r) { return static_cast<double>(w(r).cycles); }},
	{"restarts", number, 0, null, "", [](const Row &r) { return static_cast<double>(w(r).restarts); }, nullptr,
	    "loadpulse_restarts_total"},
	{"corrections", number, 0, null, "", [](const Row &r) { return static_cast<double>(w(r).corrections); },
	    nullptr, "loadpulse_corrections_total"},
	{"counted", truth, 0, null, "", [](const Row &r) { return number_of(w(r).counted); }},
	{"verdict", text, 0, null, "", [](const Row &r) { return verdict_number(w(r).verdict); },
	    [](const Row &r) { return verdict_name(w(r).verdict); }, "loadpulse_verdict"},
};

// The field summary is a constant 1 that marks the row's kind. asked and busy are percentages,
// while asked_m and busy_m turn the same values into millicores over all the workers. With no
// counted window, worst becomes NaN and note gives its text; otherwise note returns nullptr. held
// is 1 for just one verdict, so every other verdict reads as 0 there and only the verdict field
// tells them apart.
constexpr Field summary_table[] = {
	{"summary", truth, 0, null, "", [](const Row &) { return 1.0; }},
	{"t", number, 3, null, "s", [](const Row &r) { return s(r).seconds; }},
	{"workers", number, 0, null, "", [](const Row &r) { return static_cast<double>(s(r).workers); }},
	{"asked", number, 2, null, "%", [](const Row &r) { return s(r).asked; }},
	{"busy", number, 2, null, "%", [](const Row &r) { return s(r).busy; }},
	{"others", number, 2, left_out, "%", [](const Row &r) { return s(r).others; }},
	{"asked_m", number, 0, left_out, "m", [](const Row &r) { return total_m(r, s(r).asked); }},
	{"busy_m", number, 0, left_out, "m", [](const Row &r) { return total_m(r, s(r).busy); }},
	{"worst", number, 2, null, "%", [](const Row &r) { return s(r).windows > 0 ? s(r).worst : NAN; }},
	{"spread", number, 2, null, "%", [](const Row &r) { return s(r).spread; }},
	{"windows", number, 0, null, "", [](const Row &r) { return static_cast<double>(s(r).windows); }},
	{"within", number, 2, null, "%", [](const Row &r) { return s(r).within; }},
	{"mean", number, 2, null, "%", [](const Row &r) { return s(r).mean; }},
	{"low", number, 2, null, "%", [](const Row &r) { return s(r).low; }},
	{"high", number, 2, null, "%", [](const Row &r) { return s(r).high; }},
	{"steal", number, 2, null, "%", [](const Row &r) { return s(r).steal; }},
	{"worker_steal", number, 2, null, "%", [](const Row &r) { return s(r).worker_steal; }},
	{"waited", number, 2, null, "%", [](const Row &r) { return s(r).waited; }},
	{"pressure", number, 2, null, "%", [](const Row &r) { return s(r).pressure; }},
	{"node_pressure", number, 2, null, "%", [](const Row &r) { return s(r).node_pressure; }},
	{"limit_m", number, 0, null, "m", [](const Row &r) { return s(r).limit_m; }},
	{"verdict", text, 0, null, "", no_number, [](const Row &r) { return verdict_name(s(r).verdict); }},
	{"decided_at", number, 3, left_out, "s", [](const Row &r) { return s(r).decided_s; }},
	{"held", truth, 0, null, "", [](const Row &r) { return number_of(s(r).verdict == Verdict::held); }},
	{"note", text, 0, left_out, "", no_number,
	    [](const Row &r) { return s(r).windows > 0 ? nullptr : "too short to count a window"; }},
};

// These functions read the Row's own members and never go through w or s, so such a Row needs
// neither a window nor a summary. limit is a constant 1 that marks the row's kind.
constexpr Field limit_table[] = {
	{"t", number, 3, null, "s", [](const Row &r) { return r.t; }},
	{"limit", truth, 0, null, "", [](const Row &) { return 1.0; }},
	{"from_m", number, 0, null, "m", [](const Row &r) { return r.from_m; }},
	{"to_m", number, 0, null, "m", [](const Row &r) { return r.to_m; }},
	{"asked_m", number, 0, null, "m", [](const Row &r) { return r.asked_m; }},
};

// A label key that may not be used and the reason, worded to follow the key: "job is set by
// Prometheus on what it scrapes".
struct Reserved {
	std::string_view key;
	std::string_view why;
};

// Those that Prometheus gives a meaning, or sets on what it scrapes, and
// those that the metrics set themselves.
constexpr Reserved reserved[] = {
	{"le", "is the bucket of Prometheus's histograms"},
	{"quantile", "is the quantile of Prometheus's summaries"},
	{"job", "is set by Prometheus on what it scrapes"},
	{"instance", "is set by Prometheus on what it scrapes"},
	{"version", "is set by the metrics themselves"},
};

} // namespace

std::span<const Field> window_fields()
{
	// The array becomes a view of itself; nothing is copied, and the caller owns nothing.
	return window_table;
}

std::span<const Field> summary_fields()
{
	return summary_table;
}

std::span<const Field> limit_fields()
{
	return limit_table;
}

std::string_view metric_of(std::string_view window_field)
{
	// Only the window table is searched, so a name found just in the summary, such as worst, gives
	// an empty view. An unknown name does too.
	for (const Field &f : window_fields())
		if (f.name == window_field)
			return f.metric;
	return {};
}

bool is_report_field(std::string_view name)
{
	// Names such as t and asked_m stand in more than one table; the first match is enough.
	for (std::span<const Field> table : {window_fields(), summary_fields(), limit_fields()})
		for (const Field &f : table)
			if (f.name == name)
				return true;
	return false;
}

std::string_view why_not_label(std::string_view key)
{
	// The tests run from the reports' own fields to the reserved prefix to the list, and the first
	// that matches gives the reason. So busy stops here, while job passes this and the prefix and
	// is caught by the list.
	if (is_report_field(key))
		return "is a field of the reports already";
	// Both underscores must lead: __name__ is refused here, while _name goes on to the list.
	if (key.starts_with("__"))
		return "begins with __, which Prometheus reserves";
	// Keys are compared whole and by case, so le is refused but level is not.
	for (const Reserved &r : reserved)
		if (r.key == key)
			return r.why;
	// An empty view means that no rule here refuses the key.
	return {};
}
