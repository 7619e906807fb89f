#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Measures loads asked in all: each run's workers' CPU time, from outside,
# over its counted windows, as millicores in all against the ask, with the
# goal of the tolerance (2 points) times the workers.  The CPU time is the
# calibrator's reaped children's (workers it ended) plus its live ones',
# read from /proc, so that a worker started again is not lost.  The quota
# case runs in a cgroup of its own with a quota of half a CPU, removed
# after.  Runs one case at a time, on the first four CPUs this process may
# use.  Prints Markdown.  Every process it starts it ends.  About 2 minutes.
# Usage: bench/totals.py [build-dir]   (default build/default)
import json
import os
import subprocess
import sys
import time

from children import children_cpu_s

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
cpus = sorted(os.sched_getaffinity(0))[:4]
seconds = 20
every = 2

cases = [
    # label, interval, the load's options and load, the ask in millicores
    ("250m", "100", ["250m"], 250),
    ("--workers 2 1500m", "100", ["--workers", "2", "1500m"], 1500),
    ("1500m", "100", ["1500m"], 1500),
    ("--of 500m 80", "100", ["--of", "500m", "80"], 400),
    # 40% of a CPU at 100 ms is 67 ms of work a cycle, more than a quota of
    # half a CPU lets run in a period: at 20 ms it is 13 ms.
    ("--of quota 80, quota 50%", "20", ["--of", "quota", "80"], 400),
]


def cpu_cgroup_root():
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            options = fields[-1].split(",")
            if fields[-3] == "cgroup2":
                return fields[4], True
            if fields[-3] == "cgroup" and "cpu" in options:
                return fields[4], False
    return None, False


def make_cgroup(share):
    root, v2 = cpu_cgroup_root()
    path = os.path.join(root, f"loadpulse-bench-{os.getpid()}")
    os.mkdir(path)
    period = 100000
    if v2:
        with open(os.path.join(path, "cpu.max"), "w") as f:
            f.write(f"{int(share * period)} {period}")
    else:
        with open(os.path.join(path, "cpu.cfs_period_us"), "w") as f:
            f.write(str(period))
        with open(os.path.join(path, "cpu.cfs_quota_us"), "w") as f:
            f.write(str(int(share * period)))
    return path


def measure(interval, load, cgroup=None):
    argv = [calibrate, "--run", "--json", "--every", str(every), "--for", str(seconds), "--tolerance", "2",
            *load[:-1], interval, load[-1]]
    pre = ["taskset", "-c", ",".join(map(str, cpus))]
    if cgroup:
        argv = ["sh", "-c", f'echo $$ > {cgroup}/cgroup.procs && exec "$@"', "sh"] + argv
    p = subprocess.Popen(pre + argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        # From the end of the first window, which is not counted, to the
        # end of the last.
        json.loads(p.stdout.readline())
        t0, c0 = time.monotonic(), children_cpu_s(p.pid)
        last = None
        for text in p.stdout:
            line = json.loads(text)
            if "summary" in line:
                summary = line
                break
            if line["t"] < seconds:
                last = (time.monotonic(), children_cpu_s(p.pid))
        t1, c1 = last
        p.wait(10)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return 1000 * (c1 - c0) / (t1 - t0), summary, p.returncode


print("| load | ask | workers | measured from outside | run's own busy_m | goal | held |")
print("| --- | --- | --- | --- | --- | --- | --- |")
for label, interval, load, ask in cases:
    cgroup = make_cgroup(0.5) if "quota" in load else None
    try:
        got, summary, status = measure(interval, load, cgroup)
    finally:
        if cgroup:
            for _ in range(50):
                try:
                    os.rmdir(cgroup)
                    break
                except OSError:
                    time.sleep(0.1)
    n = summary["workers"]
    goal = 2 * 10 * n
    ok = "yes" if abs(got - ask) <= goal else "**no**"
    print(f"| `{label}` at {interval} ms | {ask}m | {n} | {got:.0f}m ({got - ask:+.0f}; {ok}) | "
          f"{summary.get('busy_m')}m | ±{goal}m | {summary['held']} (exit {status}) |")
