#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints what the running program costs: its peak and current resident set,
# the shared objects it maps and the system calls it makes from execve to
# its first sleep, beside a plain C program doing the same; then its system
# calls over a second of its steady state.
# Usage: bench/footprint.sh [path/to/loadpulse ...]   (default build/default/loadpulse;
# name the static build too, build/static/loadpulse, to compare the two)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build/default/loadpulse
out=build/footprint
mkdir -p "$out"
cc -O2 -o "$out/reference" bench/reference.c

# Counts the calls traced before the first sleep, execve among them.
startup_calls() { # binary
	strace -qq -o "$out/startup.txt" "$1" 1 0 >/dev/null &
	local tracer=$!
	sleep 0.3
	kill "$(cat "/proc/$tracer/task/$tracer/children")"
	wait "$tracer" || true
	awk '/^clock_nanosleep/ { print NR - 1; exit }' "$out/startup.txt"
}

measure() { # label binary
	"$2" 100 0 >/dev/null &
	local pid=$!
	sleep 0.5
	local status libs
	status=$(awk '/^(VmHWM|RssAnon|RssFile):/ { printf "%s kB | ", $2 }' "/proc/$pid/status")
	libs=$(awk '$6 ~ /\.so/ { n = split($6, p, "/"); print p[n] }' "/proc/$pid/maps" | sort -u | tr '\n' ' ')
	kill "$pid"
	wait "$pid" || true
	echo "| $1 | $status${libs:-none} | $(startup_calls "$2") |"
}

# RssFile is mostly libc's pages, and moves from run to run with what the
# page cache holds; RssAnon is the process's own.
echo "| program | peak | anonymous | file-backed | shared objects mapped | calls to the first sleep |"
echo "| --- | --- | --- | --- | --- | --- |"
for program in "$@"; do
	measure "$program" "$program"
done
measure "plain C" "$out/reference"

# Attach once it is past start-up, so that only the steady state counts.
echo
"$1" 1 0 >/dev/null &
pid=$!
sleep 0.2
timeout -s INT 1 strace -q -c -o "$out/syscalls.txt" -p "$pid" || true
kill "$pid"
wait "$pid" || true
echo "System calls of \`$1 1 0\` over one second of its steady state:"
echo
cat "$out/syscalls.txt"
