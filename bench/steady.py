#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A whole machine at 50% a CPU: --run --workers all beside a fixed factor
# on every CPU and stress-ng --cpu-load, each for SECONDS on a quiet host
# and beside random neighbours (on each CPU a process that sleeps 0.2 to
# 1.0 s, then spins 20 to 250 ms), each CPU's busy share read from
# /proc/stat every 5 s, with the steal, and the neighbours' own CPU time
# taken out.  Prints Markdown.  Every process it starts it ends.
# Usage: bench/steady.py [build-dir [seconds [runs [loads]]]]
#        (build/default, 120, 1, run,fixed,stress-ng)
# With loads "beside", the two side by side in the same minutes instead:
# the fixed factor on the even CPUs, the run on the odd ones, on the host
# as it is and under ../shared/tools/stolen.py --mean 12 (STOLEN, a path,
# and STOLEN_MEAN change it), each half's steal named; and how late the
# run ended after its --for.  KEEP=PREFIX keeps the run's JSON lines and
# standard error as PREFIX-CONDITION.jsonl and .err.
import os
import statistics
import subprocess
import sys
import time
import types

from children import end, end_all, start

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
loads = sys.argv[4].split(",") if len(sys.argv) > 4 else ["run", "fixed", "stress-ng"]
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
loadpulse = os.path.abspath(os.path.join(build, "loadpulse"))
cpus = sorted(os.sched_getaffinity(0))
tick = os.sysconf("SC_CLK_TCK")
every = 5.0

NEIGHBOUR = """
import random, time
random.seed()
while True:
    time.sleep(random.uniform(0.2, 1.0))
    end = time.monotonic() + random.uniform(0.02, 0.25)
    while time.monotonic() < end:
        pass
"""


def stat():
    """Each CPU's busy and steal ticks."""
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu":
                t = [int(x) for x in fields[:8]]
                out[int(name[3:])] = (t[0] + t[1] + t[2] + t[5] + t[6], t[7])
    return out


def cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick
    except FileNotFoundError:
        return 0.0


def measure(neighbours, seconds):
    """Each CPU's windows: its busy share, the load's own (neighbours out),
    and the steal, in percent."""
    windows = {cpu: [] for cpu in cpus}
    before, then = stat(), time.monotonic()
    own = {cpu: cpu_s(p.pid) for cpu, p in neighbours.items()}
    for _ in range(int(seconds / every)):
        time.sleep(max(0.0, then + every - time.monotonic()))
        after, now = stat(), time.monotonic()
        wall = now - then
        for cpu in cpus:
            busy = 100 * (after[cpu][0] - before[cpu][0]) / tick / wall
            steal = 100 * (after[cpu][1] - before[cpu][1]) / tick / wall
            theirs = 0.0
            if cpu in neighbours:
                used = cpu_s(neighbours[cpu].pid)
                theirs = 100 * (used - own[cpu]) / wall
                own[cpu] = used
            windows[cpu].append((busy, busy - theirs, steal))
        before, then = after, now
    return windows


def fixed_factor():
    out = subprocess.run([calibrate, "100", "50"], capture_output=True, text=True, check=True)
    return out.stdout.split()[-1]


def load(kind, factor):
    """The load on every CPU: its processes, and the run's where it has one."""
    if kind == "run":
        p = start([calibrate, "--run", "--workers", "all", "--for", str(seconds + 20), "--json", "100", "50"],
                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        p.stdout.readline()  # its first window: calibrated and running
        return [p], p
    if kind == "fixed":
        return [start([loadpulse, "100", factor], cpu, stdout=subprocess.DEVNULL) for cpu in cpus], None
    return [start(["stress-ng", "--cpu", str(len(cpus)), "--cpu-load", "50", "--timeout", f"{int(seconds) + 30}s",
                   "--quiet"])], None


def row(kind, condition, windows, run):
    means, sds, ownmeans, worst, steal = [], [], [], 0.0, []
    for cpu in cpus:
        busy = [w[1] for w in windows[cpu]]
        means.append(statistics.mean(busy))
        sds.append(statistics.stdev(busy))
        worst = max([worst] + [abs(b - 50) for b in busy])
        steal += [w[2] for w in windows[cpu]]
    spread_from_own = max(max(abs(w[1] - means[i]) for w in windows[cpu]) for i, cpu in enumerate(cpus))
    restarts, verdict = "-", "-"
    if run is not None:
        run.send_signal(15)
        out, err = run.communicate(timeout=30)
        restarts = f"{err.count(' becomes ') / len(cpus):.1f}"
        verdict = {0: "held", 3: "not held", 4: "cannot tell yet"}.get(-run.returncode if run.returncode < 0 else
                                                                      run.returncode, str(run.returncode))
        # Ended by SIGTERM: the verdict is the summary's.
        for line in out.splitlines():
            if '"summary":true' in line:
                verdict = line.split('"verdict":"')[1].split('"')[0]
        notes = [line for line in err.splitlines() if "steal" in line or "cannot tell" in line]
        if notes:
            verdict += " (" + notes[-1].split(": ", 1)[1][:90] + ")"
    print(f"| {kind} | {condition} | {min(means):.1f}-{max(means):.1f} | {statistics.median(sds):.2f}, "
          f"{max(sds):.2f} | {worst:.1f} | {spread_from_own:.1f} | {restarts} | {statistics.mean(steal):.1f} | "
          f"{verdict} |", flush=True)


STOLEN = os.environ.get("STOLEN", os.path.join(os.path.dirname(__file__), "../../shared/tools/stolen.py"))


def figures(windows, which):
    """A half's row: each CPU's mean, SD and RMS from 50, the worst window,
    and the steal."""
    means, sds, rms, steal, worst = [], [], [], [], 0.0
    for cpu in which:
        busy = [w[1] for w in windows[cpu]]
        means.append(statistics.mean(busy))
        sds.append(statistics.stdev(busy))
        rms.append(statistics.mean([(b - 50) ** 2 for b in busy]) ** 0.5)
        worst = max([worst] + [abs(b - 50) for b in busy])
        steal += [w[2] for w in windows[cpu]]
    return (f"{min(means):.1f}-{max(means):.1f} | {statistics.median(sds):.2f}, {max(sds):.2f} | "
            f"{statistics.median(rms):.2f}, {max(rms):.2f} | {worst:.1f} | {statistics.mean(steal):.1f}")


def beside():
    factor = fixed_factor()
    fixed, odd = cpus[0::2], cpus[1::2]
    print(f"{len(cpus)} CPUs in one run: a fixed factor {factor} on the even ones, `--run --workers all` on the odd "
          f"ones, {seconds:.0f} s, 5-s windows from /proc/stat, the taker's CPU time out.\n")
    print("| condition | load | CPU means | per-CPU SD (median, max) | per-CPU RMS from 50 (median, max) | "
          "worst window off 50 | steal % | restarts a worker | verdict | ended after --for |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    mean = os.environ.get("STOLEN_MEAN", "12")
    for condition in ("host", f"stolen.py --mean {mean}"):
        takers = {}
        if condition != "host":
            taker = start([sys.executable, STOLEN, "--cpus", ",".join(map(str, cpus)), "--mean", mean,
                           "--for", str(seconds + 60)], stdout=subprocess.PIPE, text=True)
            line = taker.stdout.readline()
            takers = {int(c): int(p) for c, p in (pair.split(":") for pair in line.split()[1:])}
        loads = [start([loadpulse, "100", factor], cpu, stdout=subprocess.DEVNULL) for cpu in fixed]
        err = open(f"/tmp/loadpulse-beside-{os.getpid()}.err", "w+")
        # Its windows are read from 2 s after its first: it ends after them.
        run_for = seconds + 15
        run = start(["taskset", "-c", ",".join(map(str, odd)), calibrate, "--run", "--workers", "all", "--for",
                     str(run_for), "--json", "100", "50"], stdout=subprocess.PIPE, stderr=err, text=True)
        begun = None
        while begun is None and run.poll() is None:
            err.seek(0)
            text = err.read()
            if " workers: " in text or " worker: " in text:
                begun = time.monotonic()
            time.sleep(0.01)
        run.stdout.readline()  # its first window
        time.sleep(2)
        # The takers' own CPU time is not the load's.
        windows = measure({cpu: types.SimpleNamespace(pid=pid) for cpu, pid in takers.items()}, seconds)
        out, _ = run.communicate(timeout=seconds + 60)
        ended = time.monotonic() - begun - run_for
        err.seek(0)
        said = err.read()
        if os.environ.get("KEEP"):
            name = os.environ["KEEP"] + "-" + condition.split()[0].replace(".py", "")
            with open(name + ".jsonl", "w") as f:
                f.write(out)
            with open(name + ".err", "w") as f:
                f.write(said)
        err.close()
        os.unlink(err.name)
        summary = [l for l in out.splitlines() if '"summary":true' in l]
        verdict = summary[-1].split('"verdict":"')[1].split('"')[0] if summary else str(run.returncode)
        restarts = f"{said.count(' becomes ') / len(odd):.1f}"
        for kind, which in (("fixed", fixed), ("run", odd)):
            tail = f"{restarts} | {verdict} | {ended:+.1f} s" if kind == "run" else "- | - | -"
            print(f"| {condition} | {kind} | {figures(windows, which)} | {tail} |", flush=True)
        for p in loads + [run] + ([taker] if takers else []):
            end(p)


def main():
    if loads == ["beside"]:
        try:
            beside()
        finally:
            end_all()
        return
    factor = fixed_factor()
    print(f"{len(cpus)} CPUs, {seconds:.0f} s a load, 5-s windows from /proc/stat; the fixed factor {factor}, "
          "calibrated once; the load's own share, the neighbours' CPU time taken out.\n")
    print("| load | host | CPU means | per-CPU SD (median, max) | worst window off 50 | worst off its own CPU's "
          "mean | restarts a worker | steal % | verdict |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    try:
        for _ in range(runs):
            for condition in ("quiet", "neighbours"):
                for kind in loads:
                    neighbours = {}
                    if condition == "neighbours":
                        neighbours = {cpu: start([sys.executable, "-c", NEIGHBOUR], cpu) for cpu in cpus}
                    processes, run = load(kind, factor)
                    time.sleep(2)
                    windows = measure(neighbours, seconds)
                    row(kind, condition, windows, run)
                    for p in processes + list(neighbours.values()):
                        end(p)
    finally:
        end_all()


main()
