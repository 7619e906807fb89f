#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Measures ramps and traces: 20..60@20s with --every 2, and a trace of 60
# points played at --speed 10, each on a CPU of its own; every counted
# window's share measured from outside (the calibrator's workers' CPU time,
# reaped and alive, between its report lines) against the value at the
# window's middle, the goal 2.5 points.  Prints Markdown.  Every process it
# starts it ends.  About a minute and a half.
# Usage: bench/ramp.py [build-dir]   (default build/default)
import json
import math
import os
import subprocess
import sys
import tempfile
import time

from children import children_cpu_s, end_all, start

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
cpus = sorted(os.sched_getaffinity(0))


def windows(args, cpu, expected):
    """Each window's share from outside, beside what the run asked of it
    and what expected says the schedule is at its middle."""
    run = start([calibrate, "--run", "--json", "--tolerance", "2.5"] + args, cpu, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, text=True)
    rows = []
    last = None
    before = 0
    for text in run.stdout:
        line = json.loads(text)
        if "summary" in line:
            return rows, line
        now = (time.monotonic(), children_cpu_s(run.pid))
        if last:
            outside = 100 * (now[1] - last[1]) / (now[0] - last[0])
            middle = (before + line["t"]) / 2
            rows.append((line["t"], expected(middle), line["asked"], outside, line["busy"], line["counted"]))
        last = now
        before = line["t"]
    return rows, None


def show(title, rows, summary):
    print(f"### {title}\n")
    print("| t | value at the middle | asked | from outside | the run's own | within 2.5 |")
    print("| --- | --- | --- | --- | --- | --- |")
    within = 0
    for t, value, asked, outside, busy, counted in rows:
        ok = abs(outside - value) <= 2.5
        within += ok
        print(f"| {t:.0f} | {value:.2f} | {asked:.2f} | {outside:.2f} | {busy:.2f} | {'yes' if ok else '**no**'} |")
    print(f"\n{within} of {len(rows)} windows within 2.5 points; held {summary['held']}.\n")


try:
    rows, summary = windows(["--every", "2", "100", "20..60@20s"], cpus[-1], lambda middle: 20 + 2 * middle)
    show("Ramp 20..60@20s, every 2 s", rows, summary)

    # A point every 10 s, ten minutes of trace: 40 ± 25 in a slow wave and
    # a faster one.
    points = [(10 * i, 40 + 18 * math.sin(i / 6) + 7 * math.sin(i * 1.3)) for i in range(60)]
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
        f.write("time,percent\n")
        for t, v in points:
            f.write(f"{t},{v:.2f}\n")
        trace = f.name

    def at(middle):
        s = middle * 10  # in the trace's own seconds
        i = min(int(s // 10), len(points) - 2)
        (t0, v0), (t1, v1) = points[i], points[i + 1]
        return round(v0, 2) + (round(v1, 2) - round(v0, 2)) * (s - t0) / (t1 - t0)

    rows, summary = windows(["--every", "2", "--speed", "10", "100", "@" + trace], cpus[-2], at)
    os.unlink(trace)
    show("A trace of 60 points at --speed 10, every 2 s", rows, summary)
finally:
    end_all()
