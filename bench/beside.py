#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Two builds' --run side by side in the same minutes, each on half of the
# CPUs: the run's own CPU time once its workers run, its summary, and the
# host's steal on each half from /proc/stat.  Prints Markdown.  Every
# process it starts it ends.
# Usage: bench/beside.py BUILD_A BUILD_B [seconds]   (default 60)
import json
import os
import signal
import subprocess
import sys
import time

from children import end_all, start

a, b = sys.argv[1], sys.argv[2]
seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
cpus = sorted(os.sched_getaffinity(0))
half = len(cpus) // 2
halves = [cpus[:half], cpus[half:2 * half]]


def steal_ticks(which):
    ticks = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu" and int(name[3:]) in which:
                ticks += int(fields[7])
    return ticks


def cpu_s(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) * 1e-9


try:
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    runs = []
    for build, which in zip((a, b), halves):
        argv = ["taskset", "-c", ",".join(map(str, which)), os.path.join(build, "loadpulse-calibrate"), "--run",
                "--workers", "all", "--every", "1", "--for", str(seconds), "--json", "100", "50"]
        runs.append(start(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
    # Each run's calibrator is the child of its taskset once that has
    # exec'd: the pid is the same.
    for run in runs:
        for line in run.stderr:
            if " workers: " in line or " worker: " in line:
                break
    tick = os.sysconf("SC_CLK_TCK")
    t0 = time.monotonic()
    c0 = [cpu_s(r.pid) for r in runs]
    s0 = [steal_ticks(w) for w in halves]
    time.sleep(seconds - 2)
    wall = time.monotonic() - t0
    cost = [100 * (cpu_s(r.pid) - c) / wall for r, c in zip(runs, c0)]
    steal = [100 * (steal_ticks(w) - s) / tick / wall / len(w) for w, s in zip(halves, s0)]
    print(f"{len(halves[0])} workers each, `--every 1`, {seconds} s, side by side\n")
    print("| build | CPUs | steal | own cost, % of a CPU | summary |")
    print("| --- | --- | --- | --- | --- |")
    for build, which, r, c, s in zip((a, b), halves, runs, cost, steal):
        out, _ = r.communicate(timeout=seconds + 30)
        summary = [json.loads(line) for line in out.splitlines() if '"summary":true' in line]
        verdict = summary[-1]["verdict"] if summary else "none"
        print(f"| {build} | {which[0]}-{which[-1]} | {s:.1f}% | {c:.3f} | {verdict}, exit {r.returncode} |")
finally:
    end_all()
