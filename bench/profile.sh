#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Profiles two seconds of `loadpulse 0 100000` with perf's cpu-clock event
# and a DWARF call graph, and prints the share of its samples that fall in
# fib_work called from main.
# Usage: bench/profile.sh [path/to/loadpulse]   (default build/default/loadpulse)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/default/loadpulse}
out=build/profile
mkdir -p "$out"

perf record -q -e cpu-clock --call-graph dwarf -o "$out/perf.data" \
    -- timeout 2 "$program" 0 100000 >/dev/null 2>&1 || true
# One block a sample: a line naming the command, then its frames from the
# leaf up, each behind a tab.
perf script -i "$out/perf.data" -F comm,ip,sym 2>/dev/null | awk '
	NF == 0 { next }
	!/^\t/ { mine = $1 == "loadpulse"; samples += mine; depth = 0; next }
	mine { frame[++depth] = $2; if (depth == 2 && frame[1] == "fib_work" && frame[2] == "main") hits++ }
	END { printf "%d of %d samples (%.1f%%) in fib_work called from main\n", hits, samples, samples ? 100 * hits / samples : 0 }'
