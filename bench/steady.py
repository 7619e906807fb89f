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
# With loads "beside" or "beside:KIND,KIND,...", the groups side by side
# in the same minutes instead, each on every n-th CPU: "fixed", "run",
# "run=BUILD" (another build's), "stress-ng" (pinned, a stressor a CPU, at
# its own grain) and "stress-ng-MS" (with --cpu-load-slice MS); "fixed,run"
# unless given; "fixed,fixed" is the A/A run that says what chance alone
# makes of a comparison.  CONDITIONS lists the conditions in turn: "host"
# (as it is), "neighbours" (the random ones above) and "stolen:MEAN"
# (../shared/tools/stolen.py --mean MEAN; STOLEN, a path, changes it);
# host,stolen:12 unless given.  Each group's steal is named, and how late
# each run ended after its --for.  KEEP=PREFIX keeps each run's JSON lines
# and standard error as PREFIX-CONDITION-KIND.jsonl and .err.
import json
import os
import statistics
import subprocess
import sys
import tempfile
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
    """A group's row: each CPU's mean, SD and RMS from 50, the worst window,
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


def unexplained(lines):
    """The restarts of a run's JSON lines that no cause explains: none in a
    window whose wait to run and steal took a tenth of the work's time, nor
    the window before it had, nor moved by as much since the last restart,
    nor in its first counted window, which takes in what the load itself
    does to the CPU it was calibrated on."""
    count, before, at_restart = 0, {}, {}
    for line in lines.splitlines():
        w = json.loads(line)
        if "worker" not in w or w.get("summary") or w.get("busy") is None:
            continue
        taken = ((w["waited"] or 0) + (w["steal"] or 0)) / max(w["busy"] + (w["waited"] or 0) + (w["steal"] or 0), 1e-9)
        i = w["worker"]
        if w["restarts"] and w["counted"] and i in before:
            if max(taken, before[i]) < 0.1 and abs(taken - at_restart.get(i, 0)) < 0.1:
                count += w["restarts"]
            at_restart[i] = taken
        if w["counted"]:
            before[i] = taken
    return count


def group_load(kind, which, factor):
    """One group's load on its CPUs: its processes, and for a run the run
    and the file its standard error goes to."""
    if kind == "fixed":
        return [start([loadpulse, "100", factor], cpu, stdout=subprocess.DEVNULL) for cpu in which], None, None
    if kind.startswith("stress-ng"):
        # Pinned, a stressor a CPU; "stress-ng-100" at the run's grain.
        slice_ms = ["--cpu-load-slice", kind.split("-")[2]] if kind.count("-") == 2 else []
        return [start(["stress-ng", "--cpu", "1", "--cpu-load", "50", *slice_ms, "--taskset", str(cpu),
                       "--timeout", f"{int(seconds) + 60}s", "--quiet"]) for cpu in which], None, None
    # "run", or "run=BUILD" for another build's calibrator.
    program = os.path.abspath(os.path.join(kind.split("=", 1)[1], "loadpulse-calibrate")) if "=" in kind \
        else calibrate
    err = tempfile.TemporaryFile("w+")
    run = start(["taskset", "-c", ",".join(map(str, which)), program, "--run", "--workers", "all", "--for",
                 str(seconds + 15), "--json", "100", "50"], stdout=subprocess.PIPE, stderr=err, text=True)
    return [run], run, err


def takers_of(condition, cpus_used):
    """The processes that take time from the loads' CPUs, by CPU, and
    those to end."""
    if condition == "neighbours":
        neighbours = {cpu: start([sys.executable, "-c", NEIGHBOUR], cpu) for cpu in cpus_used}
        return neighbours, list(neighbours.values())
    if condition.startswith("stolen"):
        mean = condition.split(":")[1] if ":" in condition else "12"
        taker = start([sys.executable, STOLEN, "--cpus", ",".join(map(str, cpus_used)), "--mean", mean,
                       "--for", str(seconds + 90)], stdout=subprocess.PIPE, text=True)
        line = taker.stdout.readline()
        pids = {int(c): types.SimpleNamespace(pid=int(p)) for c, p in (pair.split(":") for pair in line.split()[1:])}
        return pids, [taker]
    return {}, []


def beside(kinds):
    """The groups side by side in the same minutes, each on every
    len(kinds)-th CPU, so that CPUs 2k and 2k+1, which stolen.py gives one
    level, hold neighbouring groups; under each condition in turn."""
    factor = fixed_factor()
    groups = [(kind, cpus[i::len(kinds)]) for i, kind in enumerate(kinds)]
    conditions = os.environ.get("CONDITIONS", "host,stolen:12").split(",")
    print(f"{len(cpus)} CPUs in one run, {seconds:.0f} s, 5-s windows from /proc/stat, the takers' CPU time out; "
          f"the fixed factor {factor}, calibrated once on the idle machine; "
          + "; ".join(f"{kind} on CPUs {','.join(map(str, which))}" for kind, which in groups) + ".\n")
    print("| condition | load | CPU means | per-CPU SD (median, max) | per-CPU RMS from 50 (median, max) | "
          "worst window off 50 | steal % | restarts a worker (in all, no cause named) | verdict | ended after --for |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for condition in conditions:
        takers, to_end = takers_of(condition, cpus)
        runs = {}  # by group: the run, its standard error and when it started
        for g, (kind, which) in enumerate(groups):
            processes, run, err = group_load(kind, which, factor)
            to_end += processes
            if run is not None:
                runs[g] = (run, err, time.monotonic())
        for run, _, _ in runs.values():
            run.stdout.readline()  # its first window: calibrated and running
        time.sleep(2)
        windows = measure(takers, seconds)
        said = {}
        for g, (run, err, begun) in runs.items():
            kind, which = groups[g]
            out, _ = run.communicate(timeout=seconds + 60)
            ended = time.monotonic() - begun - (seconds + 15)
            err.seek(0)
            text = err.read()
            err.close()
            if os.environ.get("KEEP"):
                name = f"{os.environ['KEEP']}-{condition.replace(':', '')}-{kind.split('=')[0]}{len(said)}"
                with open(name + ".jsonl", "w") as f:
                    f.write(out)
                with open(name + ".err", "w") as f:
                    f.write(text)
            summary = [l for l in out.splitlines() if '"summary":true' in l]
            verdict = summary[-1].split('"verdict":"')[1].split('"')[0] if summary else str(run.returncode)
            said[g] = (f"{text.count(' becomes ') / len(which):.1f}, {unexplained(out) / len(which):.1f} | "
                       f"{verdict} | {ended:+.1f} s")
        for g, (kind, which) in enumerate(groups):
            print(f"| {condition} | {kind} | {figures(windows, which)} | {said.get(g, '- | - | -')} |", flush=True)
        for p in to_end:
            end(p)


def main():
    if loads[0].startswith("beside"):
        try:
            beside(sys.argv[4].partition(":")[2].split(",") if ":" in sys.argv[4] else ["fixed", "run"])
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
