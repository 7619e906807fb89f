// SPDX-License-Identifier: MIT
// A recording of runs, --json's lines, as --svg --from reads it: each run
// stays within its columns, every refusal names the file and its line,
// and the picture drawn is whole, with no byte that XML forbids.
#include "must.hpp"
#include "recording.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	Checked<Picture> p = picture_of_recording(text_of(data, size), "run.jsonl");
	if (!p.why_not.empty()) {
		MUST(p.why_not.rfind("run.jsonl", 0) == 0);
		return 0;
	}
	MUST(!p.value.runs.empty());
	for (const Track &t : p.value.runs)
		MUST(t.columns.size() <= most_columns);
	std::string svg = svg_of(p.value);
	MUST(svg.size() >= 7 && svg.compare(svg.size() - 7, 7, "</svg>\n") == 0);
	for (char c : svg)
		MUST(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t');
	return 0;
}
