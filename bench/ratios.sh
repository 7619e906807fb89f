#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark with g++ and clang++ at -O2, -O3 and -O3 with
# link-time optimisation, and prints, for each build, the cost of one
# iteration of fib_work beside the bare and the volatile loop, as a
# Markdown table.  Usage: bench/ratios.sh [count]   (default 100000000)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-100000000}
out=build/ratios
mkdir -p "$out"

echo "| build | fib_work | bare loop | volatile loop | fib_work / bare | volatile / bare |"
echo "| --- | --- | --- | --- | --- | --- |"
for cxx in g++ clang++; do
	for variant in O2 O3 O3-LTO; do
		dir=$out/$cxx-$variant
		opt=-${variant%-LTO}
		lto=OFF
		[ "$variant" = O3-LTO ] && lto=ON
		cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
		    -DCMAKE_CXX_FLAGS_RELEASE="$opt -DNDEBUG" -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=$lto \
		    -DLOADPULSE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
		cmake --build "$dir" --target loadpulse_bench >/dev/null
		"$dir/bench/loadpulse_bench" --benchmark_filter="^(fib_work|bare_loop|volatile_loop)/count:$count\$" \
		    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
		    --benchmark_format=json --benchmark_out="$dir/iterations.json" >/dev/null 2>&1
		python3 - "$dir/iterations.json" "$cxx $opt$([ $lto = ON ] && echo ' LTO')" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
ns = {r["run_name"].split("/")[0]: r["per_iteration"] * 1e9
      for r in runs if r.get("aggregate_name") == "median"}
w, b, v = ns["fib_work"], ns["bare_loop"], ns["volatile_loop"]
print(f"| {sys.argv[2]} | {w:.3f} ns | {b:.3f} ns | {v:.3f} ns | {w / b:.2f} | {v / b:.2f} |")
PY
	done
done
