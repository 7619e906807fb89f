// SPDX-License-Identifier: MIT
// Holding a worker to its share: the factor a span calls for, or why no
// factor gives the share.
#ifndef LOADPULSE_CALIBRATE_HOLD_HPP
#define LOADPULSE_CALIBRATE_HOLD_HPP

#include "state.hpp"

#include <cstdint>

// The factor for a worker's share, from its costs, or the nearest that can
// be had, said once.
std::uint32_t checked_factor(const State &state, Worker &w);
// A worker off its share over a span of its cycles gets the factor that the
// span says it needs.  Returns whether its loadpulse must be started again.
bool hold(const State &state, Worker &w, const Measured &span, double waited, long throttled);

#endif
