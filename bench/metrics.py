#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Measures --metrics against a real Prometheus: Debian's prometheus scrapes
# a run of 30% on one CPU every second; rate(loadpulse_cpu_seconds_total
# [10s]) is set against the worker's CPU time measured from outside and
# against the run's own busy; promtool checks a scrape; the run's own CPU
# time with a scrape a second and with none; and what the server and the
# metrics add to the static calibrator, where a build of it without them is
# given.  Starts and ends its own Prometheus, in a directory of its own.
# Prints Markdown.  Every process it starts it ends.  About 2 minutes.
# Usage: bench/metrics.py [build-dir [static-calibrator-without static-calibrator-with]]
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from children import children_cpu_s, end_all, free_port, own_cpu_s, start

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
sizes = sys.argv[2:4] if len(sys.argv) > 3 else None
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
cpus = sorted(os.sched_getaffinity(0))
seconds = 40


def run(port, cpu):
    args = [calibrate, "--run", "--json", "--every", "2", "--for", str(seconds), "100", "30"]
    if port:
        args[2:2] = ["--metrics", f"127.0.0.1:{port}"]
    return start(args, cpu, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def query(web, expr):
    url = f"http://127.0.0.1:{web}/api/v1/query?" + urllib.parse.urlencode({"query": expr})
    with urllib.request.urlopen(url, timeout=5) as r:
        result = json.load(r)["data"]["result"]
    return float(result[0]["value"][1]) if result else None


try:
    port, web = free_port(), free_port()
    work = tempfile.mkdtemp(prefix="loadpulse-prometheus-")
    with open(os.path.join(work, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                f"scrape_configs:\n  - job_name: loadpulse\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:{port}']\n")
    prometheus = start(["prometheus", f"--config.file={work}/prometheus.yml", f"--storage.tsdb.path={work}/data",
                        f"--web.listen-address=127.0.0.1:{web}"], cpus[0],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    scraped = run(port, cpus[-1])
    quiet = run(None, cpus[-2])
    # After calibration: the first window line.
    json.loads(scraped.stdout.readline())
    json.loads(quiet.stdout.readline())
    marks = {p.pid: (time.monotonic(), own_cpu_s(p.pid)) for p in (scraped, quiet)}
    time.sleep(20)
    t0, c0 = time.monotonic(), children_cpu_s(scraped.pid)
    time.sleep(10)
    t1, c1 = time.monotonic(), children_cpu_s(scraped.pid)
    rate = query(web, 'rate(loadpulse_cpu_seconds_total[10s])')
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
        check = subprocess.run(["promtool", "check", "metrics"], input=r.read(), capture_output=True)
    lint = (check.stdout + check.stderr).decode().strip() or "nothing"
    busy = None
    line = None
    for text in scraped.stdout:
        line = json.loads(text)
        if "summary" in line:
            break
        if line["t"] <= 32:
            busy = line["busy"]
    own = {}
    for p in (scraped, quiet):
        t, c = marks[p.pid]
        own[p.pid] = 100 * (own_cpu_s(p.pid) - c) / (time.monotonic() - t)
    quiet_line = None
    for text in quiet.stdout:
        quiet_line = json.loads(text)
    outside = 100 * (c1 - c0) / (t1 - t0)
    # A scrape, for promtool, from the Prometheus' own target.
    with urllib.request.urlopen(f"http://127.0.0.1:{web}/api/v1/targets", timeout=5) as r:
        health = json.load(r)["data"]["activeTargets"][0]["health"]
    print("| figure | value | goal |")
    print("| --- | --- | --- |")
    print(f"| `rate(loadpulse_cpu_seconds_total[10s])`, 20 to 30 s into the load | {100 * rate:.2f}% | |")
    print(f"| the worker's CPU time from outside over the same 10 s | {outside:.2f}% "
          f"({100 * rate - outside:+.2f} points) | within 1 point |")
    print(f"| the run's own busy, in its window at about 30 s | {busy:.2f}% ({100 * rate - busy:+.2f} points) "
          f"| within 1 point |")
    print(f"| the calibrator's own CPU, scraped every second | {own[scraped.pid]:.3f}% of a CPU | |")
    print(f"| the calibrator's own CPU, not scraped | {own[quiet.pid]:.3f}% of a CPU "
          f"({own[scraped.pid] - own[quiet.pid]:+.3f}) | under +0.1 |")
    print(f"| Prometheus' target health | {health} | up |")
    print(f"| `promtool check metrics` on a scrape | {lint} (exit {check.returncode}) | nothing |")
finally:
    end_all()
    shutil.rmtree(work, ignore_errors=True)

if sizes:
    stripped = []
    for path in sizes:
        out = tempfile.mktemp()
        subprocess.run(["strip", "-o", out, path], check=True)
        stripped.append(os.path.getsize(out))
        os.unlink(out)
    print(f"\nThe stripped calibrator: {stripped[0]} bytes without the metrics, {stripped[1]} with them: "
          f"{stripped[1] - stripped[0]:+d} bytes.")
