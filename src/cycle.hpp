// SPDX-License-Identifier: MIT
// The rules of one duty cycle, which loadpulse runs and the calibrator
// models: how much work a unit of the factor is, and how a sleep is made.
#ifndef LOADPULSE_CYCLE_HPP
#define LOADPULSE_CYCLE_HPP

#include <cstdint>

constexpr std::uint32_t iterations_per_unit = 1000;
// The largest work factor whose iteration count does not wrap modulo 2^32.
constexpr std::uint32_t max_work_factor = UINT32_MAX / iterations_per_unit;

// Up to a second a sleep is made in microseconds; above, in whole seconds,
// the remainder dropped.
constexpr bool sleeps_in_us(std::uint32_t interval_ms)
{
	return interval_ms <= 1000;
}

constexpr std::uint32_t sleep_us_of(std::uint32_t interval_ms)
{
	return sleeps_in_us(interval_ms) ? interval_ms * 1000 : 0;
}

constexpr std::uint32_t sleep_s_of(std::uint32_t interval_ms)
{
	return sleeps_in_us(interval_ms) ? 0 : interval_ms / 1000;
}

#endif
