// SPDX-License-Identifier: MIT
#include "cpus.hpp"

// Writes CPU numbers as text, joining neighbours that rise by one into a range, so 0, 1, 2, 5
// gives "0-2,5".
std::string cpu_list(const std::vector<int> &cpus)
{
	std::string text;
	for (std::size_t i = 0; i < cpus.size();) {
		std::size_t j = i;
		while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1)
			++j;
		if (!text.empty())
			text += ',';
		text += std::to_string(cpus[i]);
		if (j > i) {
			text += '-';
			text += std::to_string(cpus[j]);
		}
		i = j + 1;
	}
	return text;
}
