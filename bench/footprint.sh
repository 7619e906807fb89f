#!/usr/bin/env bash
# Prints what the running program costs: its peak and current resident set
# and the shared objects it maps, beside a plain C program doing the same,
# then its system calls over a few hundred cycles.
# Usage: bench/footprint.sh [path/to/loadpulse]   (default build/default/loadpulse)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/default/loadpulse}
out=build/footprint
mkdir -p "$out"
cc -O2 -o "$out/reference" bench/reference.c

measure() { # label binary
	"$2" 100 0 >/dev/null &
	local pid=$!
	sleep 0.5
	local status libs
	status=$(awk '/^(VmHWM|RssAnon|RssFile):/ { printf "%s kB | ", $2 }' "/proc/$pid/status")
	libs=$(awk '$6 ~ /\.so/ { n = split($6, p, "/"); print p[n] }' "/proc/$pid/maps" | sort -u | tr '\n' ' ')
	kill "$pid"
	wait "$pid" || true
	echo "| $1 | $status$libs|"
}

# RssFile is mostly libc's pages, and moves from run to run with what the
# page cache holds; RssAnon is the process's own.
echo "| program | peak | anonymous | file-backed | shared objects mapped |"
echo "| --- | --- | --- | --- | --- |"
measure loadpulse "$program"
measure "plain C" "$out/reference"

# Attach once it is past start-up, so that only the steady state counts.
echo
"$program" 1 0 >/dev/null &
pid=$!
sleep 0.2
timeout -s INT 1 strace -q -c -o "$out/syscalls.txt" -p "$pid" || true
kill "$pid"
wait "$pid" || true
echo "System calls of \`loadpulse 1 0\` over one second of its steady state:"
echo
cat "$out/syscalls.txt"
