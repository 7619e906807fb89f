#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The monitoring's error that deploy/prometheus's rules give, at 1-s and
# 15-s scrapes: a pinned worker at 30% and one at 60% on two CPUs, a real
# node_exporter and Prometheus with the rules loaded, on loopback, on other
# CPUs.  For each interval, the error of each worker's CPU sampled every 5 s
# over the second and third minute: its mean and its worst.  Then
# node_exporter made wrong (its /proc/stat a copy that stands still) and
# the time until the error alert fires in Prometheus.  Prints Markdown.
# Ends everything it starts.  About 10 minutes.
# Usage: bench/monitoring.py [build-dir] CPU CPU SERVER_CPUS
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from children import end, end_all, free_port, start

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
calibrate = os.path.abspath(os.path.join(build, "loadpulse-calibrate"))
cpus = [int(sys.argv[2]), int(sys.argv[3])] if len(sys.argv) > 3 else sorted(os.sched_getaffinity(0))[-2:]
servers = sys.argv[4] if len(sys.argv) > 4 else "0"
rules = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "deploy", "prometheus"))


def get(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as r:
        return json.load(r)


def query(port, expr):
    return get(port, "/api/v1/query?query=" + urllib.parse.quote(expr))["data"]["result"]


def node_exporter(port, procfs):
    return start(["taskset", "-c", servers, "prometheus-node-exporter",
                  f"--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults", "--collector.cpu",
                  f"--path.procfs={procfs}"], stderr=subprocess.DEVNULL)


def measure(interval_s, wrong):
    work = tempfile.mkdtemp(prefix="loadpulse-bench-monitoring-")
    prom, node = free_port(), free_port()
    runs = [free_port(), free_port()]
    with open(f"{work}/prometheus.yml", "w") as f:
        f.write(f"""global: {{scrape_interval: {interval_s}s, evaluation_interval: {interval_s}s}}
rule_files: [{rules}/loadpulse.rules.yaml, {rules}/loadpulse.alerts.yaml]
scrape_configs:
  - job_name: loadpulse
    static_configs: [{{targets: ['127.0.0.1:{runs[0]}', '127.0.0.1:{runs[1]}']}}]
  - job_name: node
    static_configs: [{{targets: ['127.0.0.1:{node}'], labels: {{node: local}}}}]
""")
    exporter = node_exporter(node, "/proc")
    start(["taskset", "-c", servers, "prometheus", "--log.level=warn", f"--config.file={work}/prometheus.yml",
           f"--storage.tsdb.path={work}/data", f"--web.listen-address=127.0.0.1:{prom}"])
    loads = []
    for cpu, share, port in zip(cpus, ["30", "60"], runs):
        loads.append(start([calibrate, "--run", "--workers", "1", "--for", "20m", "--every", "5", "--label",
                            "node=local", "--label", f"run_id=bench-{share}", "--metrics", f"127.0.0.1:{port}",
                            "100", share], cpu=cpu, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    time.sleep(60 + 2 * interval_s)
    errors = {}
    for _ in range(24):
        for s in query(prom, "loadpulse_worker:loadpulse_node_exporter_error:rate1m"):
            errors.setdefault(s["metric"]["run_id"], []).append(float(s["value"][1]))
        time.sleep(5)
    rows = [(run, statistics.mean(v), max(v, key=abs), len(v)) for run, v in sorted(errors.items())]
    took = None
    if wrong:
        os.makedirs(f"{work}/proc")
        shutil.copy("/proc/stat", f"{work}/proc/stat")
        end(exporter)
        node_exporter(node, f"{work}/proc")
        since = time.monotonic()
        while time.monotonic() - since < 300:
            firing = [a for a in get(prom, "/api/v1/alerts")["data"]["alerts"]
                      if a["labels"]["alertname"] == "LoadpulseNodeExporterDisagrees" and a["state"] == "firing"]
            if len(firing) == 2:
                took = time.monotonic() - since
                break
            time.sleep(1)
    end_all()
    shutil.rmtree(work, ignore_errors=True)
    return rows, took


def main():
    print(f"Workers on CPUs {cpus[0]} and {cpus[1]}, node_exporter and Prometheus on {servers}.\n")
    print("| scrape | run | error, mean | error, worst | samples |")
    print("| --- | --- | --- | --- | --- |")
    tooks = []
    for interval in (1, 15):
        rows, took = measure(interval, True)
        for run, mean, worst, n in rows:
            print(f"| {interval} s | {run} | {mean:+.4f} | {worst:+.4f} | {n} |")
        tooks.append((interval, took))
    print()
    for interval, took in tooks:
        said = f"{took:.0f} s" if took is not None else "not within 300 s"
        print(f"At {interval}-s scrapes, node_exporter made wrong to both error alerts firing: {said}.")


try:
    main()
finally:
    end_all()
