// SPDX-License-Identifier: MIT
#ifndef LOADPULSE_TESTS_LABEL_HPP
#define LOADPULSE_TESTS_LABEL_HPP

#include <gtest/gtest.h>
#include <ostream>
#include <string>

// Names each instance of a table after its row's label.
struct ByLabel {
	template <class Row>
	std::string operator()(const testing::TestParamInfo<Row> &row) const
	{
		return row.param.label;
	}
};
inline constexpr ByLabel by_label;

// Shows a row by its label, not its bytes, in test names and failures.
template <class Row>
void print_label(const Row &row, std::ostream *os)
{
	*os << row.label;
}

#endif
