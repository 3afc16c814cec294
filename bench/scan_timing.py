#!/usr/bin/env python3
"""Timing of the running program, read from its own port trace.

Runs build-release/dravok (or the binary given) on the virtual radio with --trace under Xvfb,
and reports:
  - time from process start to the first frame (the trace's clock starts with the program;
    the wall time from spawning to the first frame is given too);
  - the scan step interval (frame start to frame start) around its nominal 200 ms: median,
    99th percentile, and spread; SCAN is clicked with xdotool;
  - CPU use over ten idle seconds (no scan) and the peak resident memory.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

SCAN_SECONDS = 8
IDLE_SECONDS = 10
SCAN_BUTTON = (104 + 16, 24 + 11)  # centre of SCAN in the window's client area


def frame_starts(trace_path):
    """Microsecond timestamps of every frame start (a write of 0 followed by 8)."""
    starts = []
    previous = None
    with open(trace_path) as trace:
        for line in trace:
            stamp, kind, value = line.split()
            if kind != "W":
                continue
            if previous is not None and previous[1] == "0" and value == "8":
                starts.append(previous[0])
            previous = (int(stamp), value)
    return starts


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def percentile(values, p):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(p / 100 * (len(ordered) - 1))))
    return ordered[index]


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release/dravok")
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, XDG_CONFIG_HOME=scratch, DISPLAY=os.environ.get("BENCH_DISPLAY", ":97"))
        xvfb = subprocess.Popen(["Xvfb", env["DISPLAY"], "-screen", "0", "393x105x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        try:
            trace = os.path.join(scratch, "trace")
            spawned = time.monotonic()
            radio = subprocess.Popen([binary, "--port", "sim", "--trace", trace], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            radio.stdout.readline()  # the first frame's report
            first_frame_wall = time.monotonic() - spawned

            # Idle: the start-up tune is done, nothing scans.
            time.sleep(1)
            cpu0 = cpu_seconds(radio.pid)
            time.sleep(IDLE_SECONDS)
            idle_cpu = (cpu_seconds(radio.pid) - cpu0) / IDLE_SECONDS * 100

            subprocess.run(["xdotool", "mousemove", str(SCAN_BUTTON[0]), str(SCAN_BUTTON[1]),
                            "click", "1"], env=env, check=True)
            time.sleep(SCAN_SECONDS)
            rss = peak_rss_kib(radio.pid)
            radio.terminate()
            radio.wait(10)

            starts = frame_starts(trace)
            intervals = [(b - a) / 1000 for a, b in zip(starts[1:], starts[2:])]  # skip start-up
        finally:
            xvfb.terminate()

    if not intervals:
        sys.exit("no scan steps in the trace: did the SCAN click reach the window?")
    print(f"first frame after program start   {starts[0] / 1000:8.1f} ms (trace clock)")
    print(f"first frame after spawn           {first_frame_wall * 1000:8.1f} ms (wall clock)")
    print(f"scan steps measured               {len(intervals):8d}")
    print(f"scan step interval median         {statistics.median(intervals):8.2f} ms (nominal 200)")
    print(f"scan step interval 99th pct       {percentile(intervals, 99):8.2f} ms")
    print(f"scan step interval min .. max     {min(intervals):8.2f} .. {max(intervals):.2f} ms")
    print(f"CPU while idle ({IDLE_SECONDS} s)              {idle_cpu:8.3f} %")
    print(f"peak resident memory              {rss / 1024:8.1f} MiB")


if __name__ == "__main__":
    main()
