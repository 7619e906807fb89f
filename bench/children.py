# SPDX-License-Identifier: MIT
# The processes a benchmark starts, each on a CPU where asked, and each
# ended by it: SIGTERM first, which stress-ng ends its own workers on.
import subprocess

started = []


def start(argv, cpu=None, **kw):
    pre = ["taskset", "-c", str(cpu)] if cpu is not None else []
    p = subprocess.Popen(pre + argv, **kw)
    started.append(p)
    return p


def end(p):
    if p.poll() is None:
        p.terminate()
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def end_all():
    for p in started:
        if p.poll() is None:
            p.terminate()
    for p in started:
        end(p)
