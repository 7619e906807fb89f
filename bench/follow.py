#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Measures how fast a load of the CPU limit follows it: a cgroup made here
# (v2 cpu.max, or v1 cpu.cfs_quota_us, with v1's cpuacct beside it), a run
# of --of quota 50 in it, and the limit changed ten times, 1 CPU and 0.4 in
# turn, at 5-s and at 1-s windows.  For each change: how long until the
# run's first window within the tolerance of the new ask (by the arrival
# of its JSON line), and until the cgroup's CPU time, read from outside
# every 0.25 s, is within a tenth of it.  Prints Markdown.  Needs root;
# ends everything it starts, and removes its cgroups.  About 5 minutes.
# Usage: bench/follow.py [build-dir]   (default build/default)
import json
import os
import selectors
import statistics
import subprocess
import sys
import time

from children import end, end_all, start

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
cpu = sorted(os.sched_getaffinity(0))[-1]
tolerance = 2.0
period_us = 100000


def cgroup():
    """The cgroup's directory, v2 or not, and where its CPU time is read."""
    name = f"loadpulse-follow-{os.getpid()}"
    if os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
        d = f"/sys/fs/cgroup/{name}"
        os.mkdir(d)
        return d, True, [d], d + "/cpu.stat"
    d = f"/sys/fs/cgroup/cpu/{name}"
    a = f"/sys/fs/cgroup/cpuacct/{name}"
    os.mkdir(d)
    os.mkdir(a)
    return d, False, [d, a], a + "/cpuacct.usage"


def set_limit(d, v2, cpus):
    quota = int(cpus * period_us)
    if v2:
        with open(d + "/cpu.max", "w") as f:
            f.write(f"{quota} {period_us}")
    else:
        with open(d + "/cpu.cfs_period_us", "w") as f:
            f.write(str(period_us))
        with open(d + "/cpu.cfs_quota_us", "w") as f:
            f.write(str(quota))


def used_s(usage):
    with open(usage) as f:
        text = f.read()
    if "usage_usec" in text:
        return int(text.split("usage_usec")[1].split()[0]) * 1e-6
    return int(text) * 1e-9


def run(every, changes, hold):
    d, v2, dirs, usage = cgroup()
    try:
        set_limit(d, v2, 1.0)
        enter = " && ".join(f"echo $$ > {x}/cgroup.procs" for x in dirs)
        p = start(["sh", "-c", f"{enter} && exec taskset -c {cpu} {calibrate} --run --of quota --every {every}"
                   f" --tolerance {tolerance} --json 100 40"], stdout=subprocess.PIPE, text=True)
        sel = selectors.DefaultSelector()
        sel.register(p.stdout, selectors.EVENT_READ)
        lines = []  # (arrival, object)

        def pump(until):
            while time.monotonic() < until:
                if sel.select(max(0.0, min(0.05, until - time.monotonic()))):
                    line = p.stdout.readline()
                    if not line:
                        return
                    lines.append((time.monotonic(), json.loads(line)))

        # The first window line: the load has started.
        while not lines:
            pump(time.monotonic() + 1)
        pump(time.monotonic() + hold)
        results = []
        limit = 1.0
        for k in range(changes):
            limit = 0.4 if limit == 1.0 else 1.0
            asked = 40 * limit  # percent of one CPU, one worker
            at = time.monotonic()
            set_limit(d, v2, limit)
            outside = None
            last_u, last_t = used_s(usage), time.monotonic()
            end_t = at + hold
            while time.monotonic() < end_t:
                pump(min(end_t, time.monotonic() + 0.25))
                u, t = used_s(usage), time.monotonic()
                if outside is None and abs((u - last_u) / (t - last_t) * 100 - asked) <= asked / 10:
                    outside = t - at
                last_u, last_t = u, t
            held = next((t - at for t, o in lines if t > at and "busy" in o and o.get("counted")
                         and abs(o["busy"] - asked) <= tolerance), None)
            results.append((held, outside))
        end(p)
        return results
    finally:
        end_all()
        for x in reversed(dirs):
            for _ in range(50):
                try:
                    os.rmdir(x)
                    break
                except OSError:
                    time.sleep(0.1)


def row(every, results):
    def figures(values):
        got = [v for v in values if v is not None]
        missed = len(values) - len(got)
        if not got:
            return "never"
        text = f"{statistics.median(got):.1f} s, {max(got):.1f} s"
        return text + (f" ({missed} never)" if missed else "")
    held = figures([h for h, _ in results])
    outside = figures([o for _, o in results])
    return f"| {every} s | {len(results)} | {held} | {outside} |"


print("| window | changes | to the first window within the tolerance (median, worst) |"
      " to the cgroup's CPU within a tenth, from outside (median, worst) |")
print("| --- | --- | --- | --- |")
for every, hold in ((5, 20), (1, 6)):
    print(row(every, run(every, 10, hold)), flush=True)
