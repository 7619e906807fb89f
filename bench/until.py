#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# --run --until held --workers all on this process's CPUs, RUNS times in a
# row: how long from its start to its end, calibration included, its exit
# status, and where its first estimate of the time a proof takes came and
# what it said, against when it ended (the windows it took after the
# estimate over those it estimated); with the host's steal over each
# run.  CONDITION is "host" (as it is) or "stolen:MEAN", which runs
# ../shared/tools/stolen.py --mean MEAN on the same CPUs (STOLEN, a path,
# changes it).  KEEP=PREFIX keeps the standard error of each run that did
# not exit 0 as PREFIX-N.err.  Prints Markdown.  Every process it starts it
# ends.
# Usage: bench/until.py [build-dir [runs [condition [for [load]]]]]
#        (build/default, 5, host, 5m, 50)
import os
import re
import subprocess
import sys
import time

from children import end, end_all, start

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
condition = sys.argv[3] if len(sys.argv) > 3 else "host"
length = sys.argv[4] if len(sys.argv) > 4 else "5m"
load = sys.argv[5] if len(sys.argv) > 5 else "50"
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
cpus = sorted(os.sched_getaffinity(0))
STOLEN = os.environ.get("STOLEN", os.path.join(os.path.dirname(__file__), "../../shared/tools/stolen.py"))


def steal_and_total():
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    return fields[7], sum(fields[:8])


def one(number):
    taker = None
    if condition.startswith("stolen"):
        taker = start([sys.executable, STOLEN, "--cpus", ",".join(map(str, cpus)), "--mean", condition.split(":")[1],
                       "--for", "900"], stdout=subprocess.PIPE, text=True)
        taker.stdout.readline()
    steal0, total0 = steal_and_total()
    began = time.monotonic()
    run = start([calibrate, "--run", "--until", "held", "--workers", "all", "--for", length, "100", load],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    estimate, at, more, decided, ratio = "-", None, None, "-", "-"
    lines = []
    for line in run.stderr:
        lines.append(line)
        # "at 25.0 s: cannot tell yet; at this rate about 4 more windows (20 s) decide it"
        said = re.search(r"at ([0-9.]+) s: cannot tell yet; at this rate about [0-9]+ more windows? \(([0-9]+) s\)",
                         line)
        if said:
            at, more = float(said.group(1)), float(said.group(2))
            estimate = f"{at:.0f} s + {more:.0f} s"
        ended = re.search(r"at ([0-9.]+) s: (held|not held|cannot tell yet), which ends the run", line)
        if ended:
            decided = f"{float(ended.group(1)):.0f} s, {ended.group(2)}"
            if more:
                ratio = f"{(float(ended.group(1)) - at) / more:.2f}"
    status = run.wait()
    if status != 0 and os.environ.get("KEEP"):
        with open(f"{os.environ['KEEP']}-{number}.err", "w") as f:
            f.writelines(lines)
    took = time.monotonic() - began
    steal1, total1 = steal_and_total()
    if taker:
        end(taker)
    return took, status, estimate, decided, ratio, 100 * (steal1 - steal0) / max(1, total1 - total0)


def main():
    print(f"{condition}, {len(cpus)} CPUs, --for {length}, {load}%\n")
    print("| run | start to end | exit | first estimate (at + more) | ended on its verdict at | taken / estimated |"
          " host steal |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    try:
        for r in range(runs):
            took, status, estimate, decided, ratio, steal = one(r + 1)
            print(f"| {r + 1} | {took:.1f} s | {status} | {estimate} | {decided} | {ratio} | {steal:.2f}% |",
                  flush=True)
    finally:
        end_all()


main()
