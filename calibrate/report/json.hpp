// SPDX-License-Identifier: MIT
// A line of flat JSON, as the reports write it, read member by member:
// numbers, strings, true, false and null, no arrays and no objects.
#ifndef LOADPULSE_CALIBRATE_JSON_HPP
#define LOADPULSE_CALIBRATE_JSON_HPP

#include <functional>
#include <string>

// A JSON value of the kinds the reports write.
struct Json {
	enum Kind { number, text, truth, null } kind = null;
	double value = 0;
	std::string string; // text's
	bool yes = false;   // truth's
};

// A line holding one flat JSON object, each member handed to take as it
// is read, its name and its value; why not, or empty.
std::string read_object(const std::string &line, const std::function<void(const std::string &, Json &)> &take);

#endif
