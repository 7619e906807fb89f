// SPDX-License-Identifier: MIT
#include "figures.hpp"

// The strings are literals, so the pointer stays valid and is never freed.
const char *verdict_name(Verdict v)
{
	return v == Verdict::held ? "held" : v == Verdict::not_held ? "not held" : "cannot tell yet";
}

double verdict_number(Verdict v)
{
	return v == Verdict::held ? 1 : v == Verdict::not_held ? -1 : 0;
}
