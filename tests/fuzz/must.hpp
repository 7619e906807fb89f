// SPDX-License-Identifier: MIT
// What the fuzz targets share: the input as text, and a promise that ends
// the run as a crash would, so that libFuzzer keeps the input.
#ifndef LOADPULSE_TESTS_FUZZ_MUST_HPP
#define LOADPULSE_TESTS_FUZZ_MUST_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define MUST(promise) ((promise) ? void(0) : broken(#promise, __FILE__, __LINE__))

[[noreturn]] inline void broken(const char *promise, const char *file, int line)
{
	std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, promise);
	std::abort();
}

// An exact copy: a heap buffer of the input's size and its terminator, so
// that a read past it is the sanitizer's to see.
inline std::string text_of(const std::uint8_t *data, std::size_t size)
{
	return std::string(reinterpret_cast<const char *>(data), size);
}

inline bool finite_from(double value, double least)
{
	return std::isfinite(value) && value >= least;
}

#endif
