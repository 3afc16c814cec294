#!/usr/bin/env python3
"""The station without a screen at rest, beside Hamlib's own rigctld -m 1.

Starts build-release/dravok (or the binary given) as `--headless --rigctld` on the virtual radio
with --trace, and `rigctld -m 1` (Hamlib's dummy rig), both on ports of their own, lets them
settle (the panel's start-up tune comes 200 ms after start), and then over ten idle seconds
counts for each, side by side:
  - wake-ups: context switches of all the process's threads (voluntary and not), from
    /proc/PID/task/*/status; each time the process is scheduled out after running, so every
    wake-up to do something counts once;
  - CPU time, from the scheduler's own count (/proc/PID/task/*/schedstat, in nanoseconds);
  - dravok's port accesses in the window, from its trace: R lines are reads of the status
    register (the busy line), W lines writes;
  - peak resident memory (VmHWM) and resident memory now (VmRSS).
Then one client connects and asks `\\get_dcd` (the busy line) and `f`: the reads that costs.
With perf available (`perf stat -e context-switches` works without hardware counters), its
count over the same ten seconds is given as well.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

IDLE_SECONDS = 10.0
SETTLE_SECONDS = 1.5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, deadline=10.0):
    end = time.monotonic() + deadline
    while True:
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


def tasks(pid):
    return [os.path.join(f"/proc/{pid}/task", t) for t in os.listdir(f"/proc/{pid}/task")]


def switches(pid):
    total = 0
    for task in tasks(pid):
        with open(os.path.join(task, "status")) as status:
            for line in status:
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    total += int(line.split()[1])
    return total


def cpu_ms(pid):
    total = 0
    for task in tasks(pid):
        with open(os.path.join(task, "schedstat")) as schedstat:
            total += int(schedstat.read().split()[0])
    return total / 1e6


def memory_kib(pid):
    found = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key = line.split(":")[0]
            if key in ("VmHWM", "VmRSS"):
                found[key] = int(line.split()[1])
    return found


def trace_counts(path, since_us=0):
    reads = writes = 0
    with open(path) as trace:
        for line in trace:
            stamp, kind, _ = line.split()
            if int(stamp) < since_us:
                continue
            if kind == "R":
                reads += 1
            elif kind == "W":
                writes += 1
    return reads, writes


def perf_works():
    if shutil.which("perf") is None:
        return False
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "context-switches", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return probe.returncode == 0 and "not supported" not in probe.stderr


def perf_switches(pids, seconds):
    """perf's count of context switches per process over `seconds`, all at once."""
    runs = {pid: subprocess.Popen(["perf", "stat", "-x,", "-e", "context-switches", "-p",
                                   str(pid), "--", "sleep", str(seconds)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            for pid in pids}
    counts = {}
    for pid, run in runs.items():
        _, err = run.communicate()
        for line in err.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2] == "context-switches":
                # "<not counted>": the process never ran while perf watched it.
                counts[pid] = int(fields[0]) if fields[0].isdigit() else 0
    return counts


def ask(port, lines):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"".join(line + b"\n" for line in lines) + b"q\n")
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):
            pass


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release/dravok")
    with tempfile.TemporaryDirectory() as home:
        trace = os.path.join(home, "trace")
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        dravok_port, rigctld_port = free_port(), free_port()
        started = time.monotonic()
        dravok = subprocess.Popen([binary, "--headless", f"--rigctld={dravok_port}", "--port",
                                   "sim", "--trace", trace], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            rigctld = subprocess.Popen(["rigctld", "-m", "1", "-t", str(rigctld_port)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except FileNotFoundError:
            rigctld = None
        procs = {"dravok --headless": dravok}
        if rigctld:
            procs["rigctld -m 1"] = rigctld
        try:
            wait_listening(dravok_port)
            if rigctld:
                wait_listening(rigctld_port)
            time.sleep(SETTLE_SECONDS)
            window_start_us = (time.monotonic() - started) * 1e6
            before = {n: (switches(p.pid), cpu_ms(p.pid)) for n, p in procs.items()}
            t0 = time.monotonic()
            time.sleep(IDLE_SECONDS)
            seconds = time.monotonic() - t0
            after = {n: (switches(p.pid), cpu_ms(p.pid)) for n, p in procs.items()}
            memory = {n: memory_kib(p.pid) for n, p in procs.items()}
            perf = (perf_switches([p.pid for p in procs.values()], IDLE_SECONDS)
                    if perf_works() else {})
            reads_idle, writes_idle = trace_counts(trace, window_start_us)
            reads_before_ask, writes_before_ask = trace_counts(trace)
            ask(dravok_port, [b"\\get_dcd", b"f"])
            time.sleep(0.2)
            reads_after_ask, _ = trace_counts(trace)
        finally:
            for p in procs.values():
                p.terminate()
                p.wait()

    print(f"Idle, {IDLE_SECONDS:.0f} s after {SETTLE_SECONDS} s to settle:")
    print(f"{'server':<18} {'wake-ups/s':>10} {'perf cs/s':>10} {'CPU':>9} {'peak RSS':>10} "
          f"{'RSS':>9}")
    for name in procs:
        wakeups = (after[name][0] - before[name][0]) / seconds
        cpu = (after[name][1] - before[name][1]) / seconds / 10  # ms per s -> percent
        pid = procs[name].pid
        perf_rate = f"{perf[pid] / IDLE_SECONDS:10.1f}" if pid in perf else f"{'-':>10}"
        print(f"{name:<18} {wakeups:>10.1f} {perf_rate} {cpu:>8.3f}% "
              f"{memory[name]['VmHWM'] / 1024:>7.1f}MiB {memory[name]['VmRSS'] / 1024:>6.1f}MiB")
    print(f"dravok's port while idle: {reads_idle} reads of the busy line, {writes_idle} writes "
          f"(from the start to the end of the idle time: {reads_before_ask} reads, "
          f"{writes_before_ask} writes)")
    print(f"one client asking \\get_dcd and f: {reads_after_ask - reads_before_ask} read(s)")


if __name__ == "__main__":
    main()
