// SPDX-License-Identifier: MIT
#include "report.hpp"

#include <cmath>
#include <cstdio>

namespace {

// The worker furthest from its share.
const Measured &worst_of(const std::vector<Measured> &window)
{
	// The window must not be empty, as front() needs an element. On a tie the earlier worker
	// stays, since only a greater distance, above or below the share, replaces it.
	const Measured *worst = &window.front();
	for (const Measured &m : window)
		if (std::fabs(m.busy - m.asked) > std::fabs(worst->busy - worst->asked))
			worst = &m;
	return *worst;
}

} // namespace

void report_window(double seconds, const std::vector<Measured> &window, bool json)
{
	if (json) {
		// Each worker gets a line of its own, and the shared t is what ties the lines of a window
		// together.
		for (const Measured &m : window)
			std::printf("{\"t\":%.3f,\"worker\":%d,\"cpu\":%d,\"pid\":%d,\"factor\":%u,\"asked\":%.2f,"
			    "\"busy\":%.2f,\"period_ms\":%.2f,\"cycles\":%ld,\"counted\":%s}\n",
			    seconds, m.worker, m.cpu, static_cast<int>(m.pid), m.factor, m.asked, m.busy,
			    m.period_s * 1e3, m.cycles, m.counted ? "true" : "false");
	} else {
		double busy = 0;
		for (const Measured &m : window)
			busy += m.busy;
		// The asked share and the "not counted" mark are those of the worst worker alone, while
		// busy is the mean over all: 48 and 52 print as 50.0%.
		const Measured &worst = worst_of(window);
		std::printf("%7.1f s  asked %.1f%%  busy %.1f%%  workers %zu  worst %.1f%% (worker %d, CPU %d)%s\n",
		    seconds, worst.asked, busy / static_cast<double>(window.size()), window.size(), worst.busy,
		    worst.worker, worst.cpu, worst.counted ? "" : "  not counted");
	}
	// A pipe or a file is buffered in blocks, so without the flush a reader would get windows
	// late.
	std::fflush(stdout);
}

void report_summary(const Summary &s, bool json)
{
	if (json) {
		// With no window counted there is no worst value, so the member stays as null and a note
		// gives the reason.
		char worst[32] = "null";
		if (s.windows > 0)
			std::snprintf(worst, sizeof worst, "%.2f", s.worst);
		std::printf("{\"summary\":true,\"t\":%.3f,\"workers\":%d,\"asked\":%.2f,\"busy\":%.2f,\"worst\":%s,"
		    "\"windows\":%ld,\"held\":%s%s}\n",
		    s.seconds, s.workers, s.asked, s.busy, worst, s.windows, s.held ? "true" : "false",
		    s.windows > 0 ? "" : ",\"note\":\"too short to count a window\"");
	} else if (s.windows > 0) {
		std::printf("summary: %s, asked %.1f%%, busy %.1f%%, worst %.1f%%, %ld windows, %d worker%s, %.1f s\n",
		    s.held ? "held" : "not held", s.asked, s.busy, s.worst, s.windows, s.workers,
		    s.workers == 1 ? "" : "s", s.seconds);
	} else {
		std::printf("summary: too short to count a window, asked %.1f%%, busy %.1f%%, %d worker%s, %.1f s\n",
		    s.asked, s.busy, s.workers, s.workers == 1 ? "" : "s", s.seconds);
	}
	std::fflush(stdout);
}
