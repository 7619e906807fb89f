# SPDX-License-Identifier: MIT
# The processes a benchmark starts, each on a CPU where asked, and each
# ended by it: SIGTERM first, which stress-ng ends its own workers on.
import os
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
