#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Measures loadpulse-calibrate --run: how it holds 30% of a CPU when a busy
# loop comes onto that CPU (beside a fixed loadpulse and stress-ng, where it
# is installed, under the same kind of neighbour), how evenly --workers all
# spreads 50%, how a schedule of steps holds, what the run costs itself, and
# how long calibration takes.  Prints Markdown.  Every process it starts it
# ends.  Needs 7 CPUs for the side-by-side part and takes about four minutes.
# Usage: bench/hold.py [build-dir]   (default build/default)
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys

from children import end_all, start
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
loadpulse = os.path.abspath(os.path.join(build, "loadpulse"))
cpus = sorted(os.sched_getaffinity(0))


def cpu_s(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) * 1e-9


def busy_loop(cpu):
    return start(["sh", "-c", "while :; do :; done"], cpu)


def windows_of(run):
    lines = [json.loads(line) for line in run.stdout]
    run.wait()
    return [l for l in lines if "summary" not in l], lines[-1]


def run_json(args, cpu=None):
    return start([calibrate, "--run", "--json"] + args, cpu, stdout=subprocess.PIPE,
                 stderr=subprocess.DEVNULL, text=True)


def outside_start(pid):
    return time.monotonic(), cpu_s(pid)


def share_since(pid, mark):
    return 100 * (cpu_s(pid) - mark[1]) / (time.monotonic() - mark[0])


def outside(pids, seconds, every=5):
    """The share of each process over windows of every seconds, from /proc."""
    shares = {k: [] for k in pids}
    for _ in range(int(seconds / every)):
        marks = {k: outside_start(v) for k, v in pids.items()}
        time.sleep(every)
        for k, v in pids.items():
            shares[k].append(share_since(v, marks[k]))
    return shares


def hold():
    """30% at 100 ms; a busy loop joins each load's CPU after 15 s."""
    c_run, c_fixed, c_peer = cpus[-1], cpus[-2], cpus[-3]
    line = subprocess.run([calibrate, "100", "30"], capture_output=True, text=True,
                          env=dict(os.environ, PATH=os.path.dirname(loadpulse) + ":" + os.environ["PATH"]))
    factor = line.stdout.split()[-1]
    run = run_json(["--workers", "1", "--for", "45", "100", "30"], c_run)
    fixed = start([loadpulse, "100", factor], c_fixed, stdout=subprocess.DEVNULL)
    peer = None
    if shutil.which("stress-ng"):
        peer = start(["stress-ng", "--cpu", "1", "--cpu-load", "30", "--taskset", str(c_peer), "--timeout", "120"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)  # the run's calibration
    pids = {"fixed": fixed.pid}
    if peer:
        time.sleep(1)
        workers = [int(p) for p in open(f"/proc/{peer.pid}/task/{peer.pid}/children").read().split()]
        pids["stress-ng"] = workers[0]
    before = {k: outside_start(v) for k, v in pids.items()}
    time.sleep(13 if peer else 14)
    after_quiet = {k: share_since(v, before[k]) for k, v in pids.items()}
    for c in (c_run, c_fixed, c_peer):
        busy_loop(c)
    shares = outside(pids, 25)
    windows, summary = windows_of(run)
    quiet = [w["busy"] for w in windows if w["t"] <= 15]
    loaded = [w["busy"] for w in windows if w["t"] > 15]
    print("## Hold: 30% at 100 ms, a busy loop on the same CPU from 15 s\n")
    print("| load | before the neighbour | windows with the neighbour (5 s each) |")
    print("| --- | --- | --- |")
    print(f"| `--run` (its own report) | {statistics.mean(quiet[1:]):.1f}% | "
          + ", ".join(f"{b:.1f}%" for b in loaded) + " |")
    print(f"| `loadpulse 100 {factor}` (fixed) | {after_quiet['fixed']:.1f}% | "
          + ", ".join(f"{b:.1f}%" for b in shares["fixed"]) + " |")
    if peer:
        print(f"| `stress-ng --cpu-load 30` | {after_quiet['stress-ng']:.1f}% | "
              + ", ".join(f"{b:.1f}%" for b in shares["stress-ng"]) + " |")
    held = loaded[2:]
    print(f"\nAfter the first two windows with the neighbour, `--run` stays within "
          f"{max(abs(b - 30) for b in held):.1f} points of 30%; summary: held {summary['held']}.\n")
    end_all()


def workers_all():
    run = run_json(["--workers", "all", "--for", "20", "100", "50"])
    windows, summary = windows_of(run)
    per = {}
    for w in windows:
        if w["counted"]:
            per.setdefault(w["worker"], []).append(w["busy"])
    means = [statistics.mean(v) for v in per.values()]
    print(f"## --workers all at 50%: {len(per)} workers, 20 s\n")
    print(f"Each worker's mean share: {min(means):.1f}% to {max(means):.1f}% (spread "
          f"{max(means) - min(means):.1f} points); the run's {summary['busy']:.1f}%, held {summary['held']}.\n")


def steps():
    run = run_json(["--workers", "1", "100", "20@20s,70@20s,20@20s"], cpus[-1])
    windows, summary = windows_of(run)
    counted = [w for w in windows if w["counted"]]
    print("## Steps: 20@20s,70@20s,20@20s\n")
    print("| t | asked | busy | counted |")
    print("| --- | --- | --- | --- |")
    for w in windows:
        print(f"| {w['t']:.0f} s | {w['asked']:.0f}% | {w['busy']:.1f}% | {'yes' if w['counted'] else 'no'} |")
    print(f"\nCounted windows within {max(abs(w['busy'] - w['asked']) for w in counted):.1f} points; "
          f"held {summary['held']}.\n")


def own_cost():
    run = start([calibrate, "--run", "--workers", "4", "--every", "1", "--for", "60", "--json", "100", "50"],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in run.stderr:
        if " workers: " in line:
            break
    t0, c0 = time.monotonic(), cpu_s(run.pid)
    time.sleep(59)
    cost = 100 * (cpu_s(run.pid) - c0) / (time.monotonic() - t0)
    run.wait()
    print(f"## The run's own cost\n\n4 workers, `--every 1`, 59 s after calibration: "
          f"{cost:.3f}% of one CPU.\n")


def startup():
    print("## Start-up\n")
    for workers in ("1", "all"):
        t0 = time.monotonic()
        run = start([calibrate, "--run", "--workers", workers, "--for", "1", "100", "50"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for line in run.stderr:
            if " worker: " in line or " workers: " in line:
                break
        took = time.monotonic() - t0
        run.wait()
        print(f"- `--workers {workers}`: calibrated and started in {took:.2f} s")
    print()


try:
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if len(cpus) >= 7:
        hold()
    workers_all()
    steps()
    own_cost()
    startup()
finally:
    end_all()
