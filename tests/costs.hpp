// SPDX-License-Identifier: MIT
// Made-up cycle costs, for the rules' tests in process.
#ifndef LOADPULSE_TESTS_COSTS_HPP
#define LOADPULSE_TESTS_COSTS_HPP

#include "model.hpp"

#include <cstdint>

// A CPU of its own: 300 ns a unit, a sleep 0.1 ms late that costs 20 us.
inline CycleCost quiet(std::uint32_t interval_ms)
{
	CycleCost c;
	c.asked_sleep_s = asked_sleep_s(interval_ms);
	c.late_s = 100e-6;
	c.sleep_cpu_s = 20e-6;
	c.unit_cpu_s = 300e-9;
	c.unit_wall_s = 300e-9;
	return c;
}

// The same with another process taking some of the CPU's time.
inline CycleCost shared(std::uint32_t interval_ms, double stretch)
{
	CycleCost c = quiet(interval_ms);
	c.unit_wall_s *= stretch;
	return c;
}

#endif
