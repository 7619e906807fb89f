// SPDX-License-Identifier: MIT
#include "schedule.hpp"

#include <algorithm>

double value_at(const Step &step, double since_s)
{
	// A step without a ramp is flat, and one of no length would divide by zero.
	if (std::isnan(step.to) || !(step.seconds > 0))
		return step.value;
	// Times outside the step hold its ends. From 20 to 60 over 10 s, 5 s in gives 40.
	double along = std::clamp(since_s / step.seconds, 0.0, 1.0);
	return step.value + (step.to - step.value) * along;
}

std::size_t span_end(const std::vector<Step> &steps, std::size_t first)
{
	// The first step belongs to the span whatever its own joined says.
	std::size_t end = first + 1;
	while (end < steps.size() && steps[end].joined)
		end++;
	return end;
}

double span_seconds(const std::vector<Step> &steps, std::size_t first, std::size_t end)
{
	double seconds = 0;
	for (std::size_t i = first; i < end; ++i)
		seconds += steps[i].seconds;
	return seconds;
}

double span_value_at(const std::vector<Step> &steps, std::size_t first, std::size_t end, double since_s)
{
	// first moves along with i to the step that holds the moment: in steps of 10 s each, 13 s is 3
	// s into the second. The last step is never passed, so a time beyond the span stays at that
	// step's end value.
	for (std::size_t i = first; i + 1 < end && since_s > steps[i].seconds; ++i, ++first)
		since_s -= steps[i].seconds;
	return value_at(steps[first], since_s);
}

bool span_ramps(const std::vector<Step> &steps, std::size_t first, std::size_t end)
{
	for (std::size_t i = first; i < end; ++i)
		if (!std::isnan(steps[i].to))
			return true;
	return false;
}

double largest_value(const std::vector<Step> &steps)
{
	double most = 0;
	// A NaN to counts as 0, since comparisons with NaN would make the maximum depend on order.
	for (const Step &step : steps)
		most = std::max({most, step.value, std::isnan(step.to) ? 0 : step.to});
	return most;
}
