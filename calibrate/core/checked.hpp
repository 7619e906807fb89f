// SPDX-License-Identifier: MIT
// What every rule returns: its value, or why it has none.
#ifndef LOADPULSE_CALIBRATE_CHECKED_HPP
#define LOADPULSE_CALIBRATE_CHECKED_HPP

#include <string>
#include <utility>

template <class T>
struct Checked {
	T value{};
	std::string why_not; // empty where value was had
};

template <class T>
Checked<T> refused(std::string why)
{
	return {T{}, std::move(why)};
}

#endif
