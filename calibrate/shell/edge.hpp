// SPDX-License-Identifier: MIT
// Where a worker's window ends: the moment it next falls asleep after the
// window's edge, found from outside by looks that the run's loop makes as
// each comes due.  Nothing here waits.
#ifndef LOADPULSE_CALIBRATE_EDGE_HPP
#define LOADPULSE_CALIBRATE_EDGE_HPP

#include "state.hpp"

#include <vector>

// Where a worker's window ends: the first moment after the edge at which
// it falls asleep, so that the window holds whole cycles, even where a cycle
// is longer than the window; or the edge itself where it never sleeps.
struct WindowEnd {
	Sample at;
	bool at_boundary = false; // at a fall asleep
};

// One worker's search.
struct Seek {
	double edge = 0;   // the window's
	double at = 0;     // when to look next
	double aim = 0;    // when it is due to fall asleep
	long due = -1;     // its count of sleeps then, where known
	int skips = 0;     // times it was found past its due
	bool at_edge = false; // a worker that never sleeps, sampled at the edge
	bool polling = false;
	double since = 0;  // when the polling began
	Sample last;       // the last look, and the one before it
	double before_s = 0;
	bool moved = false; // whether its CPU time moved at the last look
	bool found = false;
};

// Every worker's search for its window's end; only those of which, where
// it is not empty.
struct Seeking {
	std::vector<Seek> seeks;
	std::vector<WindowEnd> ends;
	std::size_t left = 0;
	long throttled_before = 0; // the cgroup's throttled periods as it began
};

// The shortest wait between two looks at a worker: a poll for its first
// sleep, or for a window's end where its sleeps are short.
constexpr double poll_s = 0.001;

Seeking seek_ends(const State &state, double edge, const std::vector<bool> &which = {});
// When the next look is due; infinite once every end is found.
double next_look(const Seeking &seeking);
// The looks due by now, each end found taken with the host's figures.
void look_due(State &state, Seeking &seeking, double now);
// Each end not yet found taken where its worker stands now, at no sleep:
// for a run whose end is due.
void end_seeking_now(State &state, Seeking &seeking);
// A worker's marks for a new loadpulse: its period predicted, not yet at a
// sleep, no look standing.
void reset_marks(Worker &w);

#endif
