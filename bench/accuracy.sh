#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# For a grid of intervals and busy shares, asks loadpulse-calibrate for the
# command and the open-loop rule it replaced for its work factor, runs each
# with `loadpulse-calibrate --check` over whole cycles, and prints the share
# asked against the share measured, as a Markdown table.
# Usage: bench/accuracy.sh [build-dir]   (default build/bench, made by
# `cmake --workflow --preset bench`); INTERVALS and SHARES narrow the grid.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench}
calibrate=$dir/loadpulse-calibrate
open_loop=$dir/bench/open_loop
intervals=${INTERVALS:-5 10 100 1000 2500}
shares=${SHARES:-10 25 50 75 90}

# Long enough for four whole cycles of the pattern asked for, and three seconds at least.
check_seconds() { # interval share
	awk -v i="$1" -v s="$2" 'BEGIN {
		sleep = i <= 1000 ? i : int(i / 1000) * 1000
		t = 4.5 * sleep / (1 - s / 100) / 1000 + 0.5
		print t < 3 ? 3 : t }'
}

busy() { # interval factor seconds
	"$calibrate" --check "$1" "$2" "$3" 2>/dev/null | awk '{ sub("%", "", $2); print $2 }'
}

error() { # asked measured
	awk -v a="$1" -v m="$2" 'BEGIN { printf "%+.1f", m - a }'
}

echo "| interval | asked | calibrated factor | measured | error | calibration | open-loop factor | measured | error |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
for interval in $intervals; do
	for share in $shares; do
		start=$(date +%s.%N)
		if ! command=$("$calibrate" "$interval" "$share" 2>/dev/null); then
			echo "| $interval ms | $share% | (too long) | | | | | | |"
			continue
		fi
		took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f s", b - a }')
		factor=${command##* }
		seconds=$(check_seconds "$interval" "$share")
		got=$(busy "$interval" "$factor" "$seconds")
		open=$("$open_loop" "$interval" "$share")
		open_got=$(busy "$interval" "$open" "$seconds")
		echo "| $interval ms | $share% | $factor | $got% | $(error "$share" "$got") | $took | $open | $open_got% | $(error "$share" "$open_got") |"
	done
done
