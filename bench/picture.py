#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs loadpulse for a few seconds, samples /proc/PID/stat every millisecond
and draws its busy and idle time as an SVG picture.

Usage: bench/picture.py [--program PATH] [--seconds S] [--out FILE] [INTERVAL_MS WORK_FACTOR]
"""
import argparse
import os
import signal
import subprocess
import time

TICK = os.sysconf("SC_CLK_TCK")


def sample(pid):
    """The state letter and the CPU time in seconds, from /proc/PID/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return fields[0], (int(fields[11]) + int(fields[12])) / TICK


def record(program, args, seconds, step):
    proc = subprocess.Popen([program, *args], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().rstrip("\n")
        samples = []
        start = time.monotonic()
        while (now := time.monotonic() - start) < seconds:
            state, cpu = sample(proc.pid)
            samples.append((now, state, cpu))
            time.sleep(step)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()
    return line, samples


def svg(line, samples, seconds):
    width, height, left, right = 960, 330, 70, 20
    strip_top, strip_h = 40, 36
    plot_top, plot_h = 110, 170
    span = width - left - right
    cpu0 = samples[0][2]
    cpu_max = max(samples[-1][2] - cpu0, 1e-3)

    def x(t):
        return left + span * t / seconds

    def y(c):
        return plot_top + plot_h - plot_h * (c - cpu0) / cpu_max

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="13">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text x="{left}" y="22" font-size="14">{line}</text>',
        f'<text x="{left - 8}" y="{strip_top + 23}" text-anchor="end">state</text>',
    ]
    for (t0, state, _), (t1, _, _) in zip(samples, samples[1:]):
        colour = "#d9480f" if state == "R" else "#dee2e6"
        out.append(f'<rect x="{x(t0):.1f}" y="{strip_top}" width="{x(t1) - x(t0) + 0.3:.1f}" '
                   f'height="{strip_h}" fill="{colour}"/>')
    out.append(f'<text x="{width - right}" y="{strip_top + strip_h + 16}" text-anchor="end" fill="#495057">'
               'busy (running) in orange, idle (sleeping) in grey</text>')
    points = " ".join(f"{x(t):.1f},{y(c):.1f}" for t, _, c in samples)
    out += [
        f'<rect x="{left}" y="{plot_top}" width="{span}" height="{plot_h}" fill="none" stroke="#adb5bd"/>',
        f'<polyline points="{points}" fill="none" stroke="#1c7ed6" stroke-width="1.5"/>',
        f'<text x="{left - 8}" y="{plot_top + 5}" text-anchor="end">{cpu_max * 1000:.0f} ms</text>',
        f'<text x="{left - 8}" y="{plot_top + plot_h}" text-anchor="end">0</text>',
        f'<text x="{left + 8}" y="{plot_top + 18}" fill="#1c7ed6">CPU time used (user + system)</text>',
    ]
    tick = 0.5
    for i in range(int(seconds / tick) + 1):
        t = i * tick
        out.append(f'<line x1="{x(t):.1f}" y1="{plot_top + plot_h}" x2="{x(t):.1f}" '
                   f'y2="{plot_top + plot_h + 5}" stroke="#495057"/>')
        out.append(f'<text x="{x(t):.1f}" y="{plot_top + plot_h + 20}" text-anchor="middle">{t:g} s</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "default", "loadpulse"))
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--out", default=os.path.join(here, "..", "docs", "pulse.svg"))
    parser.add_argument("args", nargs="*", default=["200", "250000"])
    opts = parser.parse_args()
    line, samples = record(opts.program, opts.args, opts.seconds, 0.001)
    busy = sum(1 for _, state, _ in samples if state == "R") / len(samples)
    with open(opts.out, "w") as f:
        f.write(svg(line.replace(os.path.dirname(opts.program) + "/", ""), samples, opts.seconds))
    print(f"{opts.out}: {len(samples)} samples, busy {busy:.0%} of the time")


if __name__ == "__main__":
    main()
