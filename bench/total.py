#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Measures --total: one worker brings its CPU to 60% in all beside another
# loadpulse at about 30%, which then steps to 10% and to 50%; each window's
# total is read from /proc/stat, from outside.  Beside it, stress-ng
# --cpu-load 60 on the same CPU beside the same other load, which adds its
# load on top; and the steady case again at --every 2 for 75 s, with the
# total's mean and spread, the restarts and the verdict.  Prints Markdown.
# Every process it starts it ends.  About 5 minutes, on the last CPU this
# process may use.
# Usage: bench/total.py [build-dir]   (default build/default)
import json
import os
import shutil
import statistics
import subprocess
import sys

from children import end, end_all, start
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
loadpulse = os.path.abspath(os.path.join(build, "loadpulse"))
cpu = sorted(os.sched_getaffinity(0))[-1]
tick = os.sysconf("SC_CLK_TCK")
every = 5


def busy_s():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith(f"cpu{cpu} "):
                t = [int(x) for x in line.split()[1:9]]
                return (t[0] + t[1] + t[2] + t[5] + t[6]) / tick
    raise SystemExit(f"no cpu{cpu} in /proc/stat")


def factor_for(percent):
    out = subprocess.run(["taskset", "-c", str(cpu), calibrate, "100", str(percent)], capture_output=True,
                         text=True, check=True).stdout.split()
    return out[2]


factors = {}


def other(percent):
    return start([loadpulse, "100", factors[percent]], cpu, stdout=subprocess.DEVNULL)


def windows(run, neighbour, steps={}):
    """Each window's total from /proc/stat and the run's own figures; steps
    maps a time of the run to the share the other load steps to then."""
    rows = []
    last = None
    timers = []
    current = [neighbour]

    def step(percent):
        end(current[0])
        current[0] = other(percent)

    for text in run.stdout:
        line = json.loads(text)
        if "summary" in line:
            break
        now = (time.monotonic(), busy_s())
        if last:
            total = 100 * (now[1] - last[1]) / (now[0] - last[0])
            rows.append((line["t"], total, line["busy"], line["others"], line["counted"]))
        else:
            for at, percent in steps.items():
                timers.append(threading.Timer(at - line["t"], step, (percent,)))
                timers[-1].start()
        last = now
    for t in timers:
        t.join()
    end(current[0])
    return rows, line


def show(rows, landed):
    print("| t | total from /proc/stat | worker | others (its own figure) | counted | within 2.5 |")
    print("| --- | --- | --- | --- | --- | --- |")
    for t, total, busy, others, counted in rows:
        ok = "yes" if abs(total - 60) <= 2.5 else "**no**"
        if t in landed:
            ok += " (the step lands in it)"
        print(f"| {t:.0f} | {total:.1f} | {busy:.1f} | {others:.1f} | {counted} | {ok} |")


try:
    # Calibrated on the quiet CPU: beside a load the factors would be for
    # the CPU of its own they would have.
    for percent in (10, 30, 50):
        factors[percent] = factor_for(percent)
    print("### Steady: another loadpulse at 30% on the CPU\n")
    neighbour = other(30)
    time.sleep(1)
    run = start([calibrate, "--run", "--workers", "1", "--total", "--json", "--every", str(every), "--for", "60",
                 "100", "60"], cpu, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    rows, summary = windows(run, neighbour)
    show(rows, [])
    print(f"\nsummary: {summary['verdict']}, busy {summary['busy']}, others {summary['others']}\n")

    print("### Steady, at --every 2 for 75 s\n")
    neighbour = other(30)
    time.sleep(1)
    run = start([calibrate, "--run", "--workers", "1", "--total", "--json", "--every", "2", "--for", "75",
                 "100", "60"], cpu, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    rows, summary = windows(run, neighbour)
    totals = [total for _, total, _, _, counted in rows if counted]
    restarts = run.stderr.read().count(" becomes ")
    print(f"Counted windows {len(totals)}: the CPU's total from outside {statistics.mean(totals):.1f}% on average,"
          f" SD {statistics.stdev(totals):.2f}, {min(totals):.1f} to {max(totals):.1f}; {restarts} restarts;"
          f" {summary['verdict']}, exit {run.wait()}.\n")

    print("### The other load steps to 10% at 27.5 s and to 50% at 52.5 s\n")
    neighbour = other(30)
    time.sleep(1)
    run = start([calibrate, "--run", "--workers", "1", "--total", "--json", "--every", str(every), "--for", "80",
                 "100", "60"], cpu, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    rows, summary = windows(run, neighbour, {27.5: 10, 52.5: 50})
    show(rows, [30, 55])
    print(f"\nsummary: {summary['verdict']}\n")

    if shutil.which("stress-ng"):
        print("### stress-ng --cpu 1 --cpu-load 60 beside the same 30%\n")
        neighbour = other(30)
        stress = start(["stress-ng", "--cpu", "1", "--cpu-load", "60", "--timeout", "25"], cpu,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(5)
        t0, b0 = time.monotonic(), busy_s()
        time.sleep(15)
        total = 100 * (busy_s() - b0) / (time.monotonic() - t0)
        end(stress)
        end(neighbour)
        print(f"The CPU's total over 15 s: {total:.1f}% (asked 60% of stress-ng)\n")
finally:
    end_all()
