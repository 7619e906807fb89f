#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The metrics responder under a crowd of bad clients, on loopback: a run of
# 50% on one CPU with --metrics, scraped every second by Debian's
# Prometheus, 30 s alone and then 30 s beside 250 clients, 50 of each kind:
# open and silent; a byte every 100 ms; 9000-byte heads; garbage, then
# closed; a whole request, never read.  Each bad client, once the server
# drops it (or, for the one that never reads, after 5 s), comes back a
# second later.  Reports each part's scrapes and their slowest, the run's
# own CPU, its open files before and after the crowd, the windows' spread
# and the verdict.  Given a second calibrator, the same for it, one after
# the other.  Prints Markdown.  Every process and socket it opens it ends.
# About 80 s a calibrator.
# Usage: bench/crowd.py [build-dir [another-calibrator]]
import errno
import json
import os
import random
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from children import end, end_all, free_port, own_cpu_s, start

build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
calibrators = [os.path.abspath(os.path.join(build, "loadpulse-calibrate"))] + sys.argv[2:3]
cpus = sorted(os.sched_getaffinity(0))
part_s = 30
every = 2
kinds = ["silent", "trickle", "big", "garbage", "unread"]
request = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Client:
    def __init__(self, kind):
        self.kind, self.sock, self.due, self.sent, self.since = kind, None, 0.0, 0, 0.0


def crowd(port, seconds):
    """250 bad clients for the seconds given; then every socket closed."""
    sel = selectors.DefaultSelector()
    clients = [Client(k) for k in kinds for _ in range(50)]
    rng = random.Random(1)
    trickle = b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"a" * 100000

    def close(c, again):
        if c.sock is not None:
            sel.unregister(c.sock)
            c.sock.close()
            c.sock = None
        c.due = time.monotonic() + again

    def connect(c, now):
        c.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.sock.setblocking(False)
        err = c.sock.connect_ex(("127.0.0.1", port))
        if err not in (0, errno.EINPROGRESS):
            c.sock.close()
            c.sock, c.due = None, now + 1
            return
        c.sent, c.since, c.due = 0, now, now
        sel.register(c.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, c)

    def send(c, data):
        try:
            return c.sock.send(data)
        except BlockingIOError:
            return 0
        except OSError:
            close(c, 1)
            return -1

    end_at = time.monotonic() + seconds
    while time.monotonic() < end_at:
        now = time.monotonic()
        for c in clients:
            if c.sock is None and now >= c.due:
                connect(c, now)
            elif c.sock is not None and c.kind == "unread" and now - c.since >= 5:
                close(c, 1)
        for key, events in sel.select(timeout=0.02):
            c = key.data
            if c.sock is None:
                continue
            if events & selectors.EVENT_READ and c.kind != "unread":
                try:
                    if not c.sock.recv(65536):
                        close(c, 1)
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    close(c, 1)
                    continue
            if events & selectors.EVENT_WRITE:
                # Once connected: each kind sends what it sends, then reads only.
                if c.kind == "big" and c.sent == 0:
                    c.sent = send(c, b"GET /metrics HTTP/1.1\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n")
                elif c.kind == "garbage":
                    send(c, bytes(rng.randrange(256) for _ in range(200)))
                    close(c, 1)
                    continue
                elif c.kind == "unread" and c.sent == 0:
                    c.sent = send(c, request)
                if c.sock is not None:
                    sel.modify(c.sock, selectors.EVENT_READ, c)
        now = time.monotonic()
        for c in clients:
            if c.kind == "trickle" and c.sock is not None and now >= c.due:
                if send(c, trickle[c.sent:c.sent + 1]) > 0:
                    c.sent += 1
                c.due = now + 0.1
    for c in clients:
        close(c, 0)
    sel.close()


def scrapes(web, job, since, until):
    """Each scrape of the job in the span: (time, up, seconds it took)."""
    got = {}
    for name in ("up", "scrape_duration_seconds"):
        expr = f'{name}{{job="{job}"}}[{int(time.time() - since) + 1}s]'
        url = f"http://127.0.0.1:{web}/api/v1/query?" + urllib.parse.urlencode({"query": expr, "time": time.time()})
        with urllib.request.urlopen(url, timeout=5) as r:
            result = json.load(r)["data"]["result"]
        for t, v in (result[0]["values"] if result else []):
            if since <= float(t) <= until:
                got.setdefault(float(t), {})[name] = float(v)
    return [(t, s.get("up", 0), s.get("scrape_duration_seconds", float("nan"))) for t, s in sorted(got.items())]


def measure(calibrate, web, port, job, worker_cpu):
    run = start([calibrate, "--run", "--json", "--workers", "1", "--every", str(every), "--for", str(2 * part_s + 20),
                 "--metrics", f"127.0.0.1:{port}", "100", "50"], worker_cpu,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    json.loads(run.stdout.readline())
    figures = {}
    windows = []
    for part in ("alone", "crowd"):
        files, cpu, t0, wall0 = open_files(run.pid), own_cpu_s(run.pid), time.time(), time.monotonic()
        if part == "crowd":
            crowd(port, part_s)
        else:
            time.sleep(part_s)
        t1 = time.time()
        own = 100 * (own_cpu_s(run.pid) - cpu) / (time.monotonic() - wall0)
        time.sleep(1.5)  # the server's next wake sees the crowd's closes
        figures[part] = {"own": own, "files": (files, open_files(run.pid)), "span": (t0, t1)}
    for text in run.stdout:
        line = json.loads(text)
        if "summary" in line:
            summary = line
            break
        windows.append(line)
    status = run.wait(60)
    err = run.stderr.read()
    end(run)
    for part, f in figures.items():
        t0, t1 = f["span"]
        f["scrapes"] = scrapes(web, job, t0, t1)
        # The windows wholly in the part, by the run's clock (t, a window's end, counts from the run's
        # start), which read the first window at its end.
        first = windows[0]["t"] if windows else 0
        span0, span1 = (0, part_s) if part == "alone" else (part_s + 1.5, 2 * part_s + 1.5)
        f["busy"] = [w["busy"] for w in windows if w.get("counted", True) and first + span0 <= w["t"] - every
                     and w["t"] <= first + span1]
    return figures, summary, status, err


try:
    work = tempfile.mkdtemp(prefix="loadpulse-crowd-")
    web = free_port()
    ports = [free_port() for _ in calibrators]
    jobs = "".join(f"  - job_name: run{i}\n    static_configs:\n      - targets: ['127.0.0.1:{p}']\n"
                   for i, p in enumerate(ports))
    with open(os.path.join(work, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n" + jobs)
    prometheus = start(["prometheus", f"--config.file={work}/prometheus.yml", f"--storage.tsdb.path={work}/data",
                        f"--web.listen-address=127.0.0.1:{web}"], cpus[0],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)
    print("| calibrator | part | scrapes answered | slowest scrape | the run's own CPU | open files before, after "
          "| windows' SD | verdict |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for i, calibrate in enumerate(calibrators):
        figures, summary, status, err = measure(calibrate, web, ports[i], f"run{i}", cpus[-1])
        name = "this build" if i == 0 else calibrate
        verdict = summary.get("verdict", "held" if summary.get("held") else "not held")
        for part, f in figures.items():
            up = sum(1 for _, u, _ in f["scrapes"] if u == 1)
            slowest = max((d for _, u, d in f["scrapes"] if u == 1), default=float("nan"))
            sd = statistics.stdev(f["busy"]) if len(f["busy"]) > 1 else float("nan")
            print(f"| {name} | {part} | {up} of {len(f['scrapes'])} | {1000 * slowest:.0f} ms "
                  f"| {f['own']:.2f}% | {f['files'][0]}, {f['files'][1]} | {sd:.2f} ({len(f['busy'])} windows) "
                  f"| {verdict if part == 'crowd' else ''} (exit {status if part == 'crowd' else ''}) |")
finally:
    end_all()
    shutil.rmtree(work, ignore_errors=True)
