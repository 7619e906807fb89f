// SPDX-License-Identifier: MIT
// What a picture costs to make from a recording: 10,000 windows of 64
// workers, as --json writes them, read a line at a time and drawn; the
// picture's bytes as a counter.
#include "recording.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Made once: the lines of every window, a ramp that turns every 50.
const std::vector<std::string> &lines()
{
	static std::vector<std::string> all = [] {
		std::vector<std::string> made;
		char line[400];
		for (int w = 1; w <= 10000; ++w)
			for (int k = 0; k < 64; ++k) {
				double asked = 20 + w % 50;
				std::snprintf(line, sizeof line,
				    "{\"t\":%d.000,\"worker\":%d,\"cpu\":%d,\"pid\":%d,\"factor\":120000,\"asked\":%.2f,"
				    "\"asked_from\":%.2f,\"asked_to\":%.2f,\"tolerance\":2.00,\"busy\":%.2f,\"spread\":0.50,"
				    "\"steal\":1.20,\"waited\":0.40,\"period_ms\":140.00,\"cycles\":35,\"restarts\":%d,\"corrections\":0,"
				    "\"counted\":%s,\"node\":\"node-a\"}",
				    5 * w, k, k, 1000 + k, asked, asked - 0.5, asked + 0.5, asked + (w * k % 7) * 0.3 - 1,
				    w % 50 == 0, w % 50 == 1 ? "false" : "true");
				made.push_back(line);
			}
		return made;
	}();
	return all;
}

void BM_PictureOf10000WindowsOf64Workers(benchmark::State &state)
{
	const std::vector<std::string> &recorded = lines();
	std::size_t bytes = 0;
	for (auto _ : state) {
		Recording recording;
		recording.name = "made-up";
		for (const std::string &line : recorded)
			read_line(recording, line);
		std::string svg = svg_of(picture_of(recording).value);
		bytes = svg.size();
		benchmark::DoNotOptimize(svg.data());
	}
	state.counters["svg_bytes"] = static_cast<double>(bytes);
	state.counters["lines"] = static_cast<double>(recorded.size());
}
BENCHMARK(BM_PictureOf10000WindowsOf64Workers)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
