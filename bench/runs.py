#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The pictures of real runs in docs/, each drawn by --svg as the run went,
# its JSON lines kept in docs/examples/ for --from, its command and summary
# printed:
#   quiet      40% held on one CPU for two minutes
#   neighbour  steps of 30, 60 and 40% for 40 s each, with stress-ng taking
#              about a third of the same CPU from 50 s to 100 s
#   day        docs/examples/day.csv, a day's trace, at --speed 60: 24 min
#   bench/runs.py BUILD_DIR [quiet|neighbour|day ...]
import os
import shutil
import signal
import subprocess
import sys
import time

from children import end, end_all, start

build = sys.argv[1]
which = sys.argv[2:] or ["quiet", "neighbour", "day"]
calibrator = os.path.join(build, "loadpulse-calibrate")
docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs")
cpu = max(os.sched_getaffinity(0))

runs = {
    "quiet": ["--for", "2m", "--every", "2", "100", "40"],
    "neighbour": ["--every", "2", "100", "30@40,60@40,40@40"],
    "day": ["--speed", "60", "--every", "5", "100", "@" + os.path.join(docs, "examples", "day.csv")],
}


def run(name):
    svg = os.path.join(docs, f"run-{name}.svg")
    jsonl = os.path.join(docs, "examples", f"run-{name}.jsonl")
    argv = [calibrator, "--run", "--workers", "1", "--json", "--label", f"run={name}", "--svg", svg] + runs[name]
    shown = " ".join(["loadpulse-calibrate"] + argv[1:]).replace(docs + "/", "docs/")
    print(f"## {name}: taskset -c {cpu} {shown}\n", flush=True)
    with open(jsonl, "w") as out:
        p = start(argv, cpu, stdout=out, stderr=subprocess.PIPE, text=True)
        if name == "neighbour":
            time.sleep(50 + 3)  # after the calibration, some 3 s
            stress = start(["stress-ng", "--cpu", "1", "--cpu-load", "35", "--timeout", "50", "--quiet"], cpu)
            stress.wait()
            end(stress)
        _, err = p.communicate()
    with open(jsonl) as f:
        summary = f.read().splitlines()[-1]
    print(f"exit {p.returncode}; {os.path.getsize(svg)} bytes; {summary}\n")
    print("".join("    " + line + "\n" for line in err.splitlines() if "steal" in line or "cannot" in line))


# Ended from outside, it still ends what it started.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
try:
    if "neighbour" in which and not shutil.which("stress-ng"):
        sys.exit("runs.py: the neighbour is stress-ng (Debian: stress-ng)")
    for name in which:
        run(name)
finally:
    end_all()
