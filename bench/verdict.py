#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Measures how far --run's verdict can be trusted: a busy loop joins a
# worker's CPU at ten offsets spread over a window, three runs each, and
# every window after the one it lands in must be within the tolerance, the
# load held; beside it, a fixed factor and stress-ng under the same kind of
# neighbour; --workers all on a quiet machine, ten runs, with the spread;
# 80% under a neighbour, which must exit 3 every time; one worker at the
# defaults, 60 s ten times and 3 minutes three times.  Runs as many at once
# as there are CPUs, one CPU each, but for --workers all.  Prints Markdown.
# Every process it starts it ends.  About 15 minutes on 15 CPUs.
# Usage: bench/verdict.py [build-dir [offsets|beside|unreachable|quiet|length ...]]
#        (default build/default, and every part)
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys

from children import end, end_all, start
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
loadpulse = os.path.abspath(os.path.join(build, "loadpulse"))
cpus = sorted(os.sched_getaffinity(0))
every = 2.0
landing = 3  # the window the neighbour lands in: (4 s, 6 s]


def cpu_s(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) * 1e-9


def busy_loop(cpu):
    return start(["sh", "-c", "while :; do :; done"], cpu)


def run_json(args, cpu=None):
    return start([calibrate, "--run", "--json"] + args, cpu, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE, text=True)


def neighbour_runs(offsets, tolerance=2.0):
    """One worker at 30% at 100 ms each, on a CPU of its own; a busy loop
    joins each at its offset into the landing window."""
    runs = []
    for offset, cpu in offsets:
        runs.append((offset, cpu, run_json(["--workers", "1", "--every", str(every), "--for", "60",
                                            "--tolerance", str(tolerance), "100", "30"], cpu)))
    # The first window's line comes at 2 s of load: the clock of each run.
    zero = {}
    for offset, cpu, run in runs:
        json.loads(run.stdout.readline())
        zero[cpu] = time.monotonic() - every
    joins = sorted(((zero[cpu] + (landing - 1 + offset) * every, cpu) for offset, cpu, _ in runs))
    loops = []
    for at, cpu in joins:
        time.sleep(max(0.0, at - time.monotonic()))
        loops.append(busy_loop(cpu))
    results = []
    for offset, cpu, run in runs:
        lines = [json.loads(l) for l in run.stdout]
        err = run.stderr.read()
        run.wait()
        windows = [l for l in lines if "summary" not in l]
        after = [w for w in windows if w["t"] > landing * every + 1e-6]
        missed = sum(1 for w in after if abs(w["busy"] - w["asked"]) > tolerance)
        results.append((offset, run.returncode, missed, len(after), windows, "cannot be held" in err))
    for p in loops:
        end(p)
    return results


def offsets_table(rounds=3):
    offsets = [0.05 + 0.1 * i for i in range(10)]
    per = {o: [] for o in offsets}
    for _ in range(rounds):
        pending = list(offsets)
        while pending:
            batch = pending[:len(cpus)]
            pending = pending[len(cpus):]
            for offset, status, missed, after, windows, unheld in neighbour_runs(list(zip(batch, cpus))):
                per[offset].append((status, missed, after, windows, unheld))
    print("## A neighbour joins at a point of a window\n")
    print(f"One worker at 30%, 100 ms, `--every {every:g}`, `--for 60`; a busy loop joins its CPU at the "
          f"offset into the window ({(landing - 1) * every:g} s, {landing * every:g} s]. {rounds} runs each.\n")
    print("| offset | held | windows after it that missed | the landing window, then the next |")
    print("| --- | --- | --- | --- |")
    held = total = missed_runs = 0
    for offset, rs in per.items():
        h = sum(1 for r in rs if r[0] == 0)
        held += h
        total += len(rs)
        missed_runs += sum(1 for r in rs if r[1] > 0)
        shown = []
        for r in rs:
            land = [w["busy"] for w in r[3] if landing * every - 1e-6 <= w["t"] <= (landing + 1) * every + 1e-6]
            shown.append("/".join(f"{b:.1f}" for b in land))
        print(f"| {offset:.2f} | {h} of {len(rs)} | {', '.join(str(r[1]) for r in rs)} | {'; '.join(shown)} |")
    print(f"\nHeld in {held} of {total} runs; {missed_runs} runs had a window after the landing one off by more "
          f"than the tolerance; \"cannot be held\" said in {sum(1 for rs in per.values() for r in rs if r[4])}.\n")


def beside():
    """A fixed factor and stress-ng, each on a CPU of its own, under the same neighbour."""
    line = subprocess.run([calibrate, "100", "30"], capture_output=True, text=True,
                          env=dict(os.environ, PATH=os.path.dirname(loadpulse) + ":" + os.environ["PATH"]))
    factor = line.stdout.split()[-1]
    fixed = start([loadpulse, "100", factor], cpus[0], stdout=subprocess.DEVNULL)
    pids = {f"`loadpulse 100 {factor}` (fixed)": fixed.pid}
    if shutil.which("stress-ng"):
        peer = start(["stress-ng", "--cpu", "1", "--cpu-load", "30", "--taskset", str(cpus[1]), "--timeout", "60"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        pids["`stress-ng --cpu 1 --cpu-load 30`"] = int(
            open(f"/proc/{peer.pid}/task/{peer.pid}/children").read().split()[0])
    time.sleep(2)
    marks = {k: (time.monotonic(), cpu_s(v)) for k, v in pids.items()}
    time.sleep(6)
    before = {k: 100 * (cpu_s(v) - marks[k][1]) / (time.monotonic() - marks[k][0]) for k, v in pids.items()}
    loops = [busy_loop(cpus[0]), busy_loop(cpus[1])]
    time.sleep(2)
    marks = {k: (time.monotonic(), cpu_s(v)) for k, v in pids.items()}
    time.sleep(10)
    after = {k: 100 * (cpu_s(v) - marks[k][1]) / (time.monotonic() - marks[k][0]) for k, v in pids.items()}
    print("Beside it, each on a CPU of its own under the same busy loop, measured from outside:\n")
    print("| load | before | with the neighbour |")
    print("| --- | --- | --- |")
    for k in pids:
        print(f"| {k} | {before[k]:.1f}% | {after[k]:.1f}% |")
    print()
    for p in loops:
        end(p)
    end_all()


def quiet(runs=10):
    print("## Quiet: `--workers all --for 60s 100 50`\n")
    print("| run | verdict | spread (largest worker) | worst |")
    print("| --- | --- | --- | --- |")
    held = 0
    for i in range(runs):
        run = run_json(["--workers", "all", "--for", "60s", "100", "50"])
        lines = [json.loads(l) for l in run.stdout]
        run.stderr.read()
        run.wait()
        s = lines[-1]
        held += run.returncode == 0
        print(f"| {i + 1} | {s['verdict']} | {s['spread']} | {s['worst']} |")
    print(f"\nHeld in {held} of {runs}.\n")


def length(runs=10, seconds=60):
    """One worker on a CPU of its own at the defaults, runs at once on as many CPUs."""
    results = []
    batch = list(range(runs))
    while batch:
        now, batch = batch[:len(cpus)], batch[len(cpus):]
        group = [run_json(["--workers", "1", "--for", str(seconds), "100", "50"], cpus[i]) for i in range(len(now))]
        for run in group:
            s = [json.loads(l) for l in run.stdout][-1]
            run.stderr.read()
            run.wait()
            results.append((run.returncode, s))
    print(f"## Length: one worker at the defaults, {seconds} s, {runs} runs\n")
    print("| run | verdict | mean (90% interval) | spread | steal |")
    print("| --- | --- | --- | --- | --- |")
    for i, (status, s) in enumerate(results):
        interval = f"{s['mean']:+.2f} ({s['low']:+.2f} to {s['high']:+.2f})" if s["low"] is not None else "-"
        print(f"| {i + 1} | {s['verdict']} | {interval} | {s['spread']} | {s['steal']} |")
    print(f"\nHeld in {sum(1 for r in results if r[0] == 0)} of {runs}.\n")


def unreachable(runs=10):
    results = []
    batch = list(range(runs))
    while batch:
        now, batch = batch[:len(cpus)], batch[len(cpus):]
        group = [(cpus[i], run_json(["--workers", "1", "--every", "1", "--for", "8", "100", "80"], cpus[i]))
                 for i in range(len(now))]
        for cpu, run in group:
            run.stdout.readline()
        loops = [busy_loop(cpu) for cpu, _ in group]
        for cpu, run in group:
            run.stdout.read()
            err = run.stderr.read()
            run.wait()
            results.append((run.returncode, "cannot be held at 80%" in err and "another process runs on CPU" in err))
        for p in loops:
            end(p)
    print("## 80% at 100 ms, a busy loop on the worker's CPU from the second window\n")
    print(f"Exit status 3 in {sum(1 for r in results if r[0] == 3)} of {runs}; "
          f"\"cannot be held\" with its cause in {sum(1 for r in results if r[1])}; "
          f"statuses: {', '.join(str(r[0]) for r in results)}.\n")


try:
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parts = sys.argv[2:] or ["offsets", "beside", "unreachable", "quiet", "length"]
    if "offsets" in parts:
        offsets_table()
    if "beside" in parts:
        beside()
    if "unreachable" in parts:
        unreachable()
    if "quiet" in parts:
        quiet()
    if "length" in parts:
        length(10, 60)
        length(3, 180)
finally:
    end_all()
