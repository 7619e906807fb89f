# SPDX-License-Identifier: MIT
# The processes a benchmark starts, each on a CPU where asked, and each
# ended by it: SIGTERM first, which stress-ng ends its own workers on; and
# what the benchmarks read of them, and a port to serve at.
import os
import signal
import socket
import subprocess
import sys

started = []

# A benchmark ended by SIGTERM ends what it started: Python's default for
# it leaves the process's finally clauses, and so its children, behind.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))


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


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def children_cpu_s(pid):
    """The CPU seconds of pid's children: those it reaped, and those alive,
    in ticks of /proc."""
    fields = stat_fields(pid)
    total = int(fields[13]) + int(fields[14])  # cutime, cstime
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        for child in f.read().split():
            try:
                c = stat_fields(child)
                total += int(c[11]) + int(c[12])  # utime, stime
            except FileNotFoundError:
                pass
    return total / os.sysconf("SC_CLK_TCK")


def own_cpu_s(pid):
    """A process's own CPU seconds, user and system, in ticks of /proc."""
    f = stat_fields(pid)
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")


def free_port():
    """A port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
