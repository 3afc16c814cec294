#!/usr/bin/env python3
"""Start-up: from exec to the window's first paint, the panel beside a bare Qt window.

Runs build-release/dravok (or the binary given) on the virtual radio and bench/bare_window (the
main window's controls in a plain QWidget, nothing else: see bare_window.cpp) on one Xvfb, N
times each (20 unless BENCH_STARTUP_RUNS says otherwise), interleaved in rounds whose order
alternates, so that a busier moment of the machine falls on both alike. More dravok binaries
after the first (an older build, say) join the same rounds, each against the same bare window:
figures before and after a change, side by side in one run. The bare window is the one built
beside the first.

Each start is timed by bench/first_paint, which starts the program itself and reads the X
server's own events: when the window was mapped (MapNotify), and when the first drawing landed
in it (a DAMAGE report, stamped with the server's clock). The first paint is what the operator
sees, and nothing in the program can report it early; the ratio is taken on it. Medians and
the spread (min .. max) of each, the ratio of the medians, and the median of the rounds' ratios.
"""
import os
import statistics
import subprocess
import sys
import tempfile

RUNS = int(os.environ.get("BENCH_STARTUP_RUNS", "20"))
TIMEOUT_MS = 20000
SIZE = ("393", "105")


def start_xvfb():
    """An Xvfb on a display number of its own choosing; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as displayfd:
        number = displayfd.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def first_paint(watcher, command, env):
    """(mapped ms, first paint ms by the server's clock) after exec."""
    out = subprocess.run([watcher, *SIZE, str(TIMEOUT_MS), "--", *command], env=env,
                         stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    fields = dict(zip(out[0::2], out[1::2]))
    return float(fields["map"]), float(fields["paint_server"])


def describe(name, values):
    return (f"{name:<26} {statistics.median(values):8.1f} ms   "
            f"({min(values):.1f} .. {max(values):.1f}, n={len(values)})")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    binaries = [os.path.abspath(b) for b in (sys.argv[1:] or ["build-release/dravok"])]
    bench_dir = os.path.join(os.path.dirname(binaries[0]), "bench")
    watcher = os.path.join(bench_dir, "first_paint")
    bare = os.path.join(bench_dir, "bare_window")
    for needed in (watcher, bare):
        if not os.access(needed, os.X_OK):
            sys.exit(f"{needed} is missing: build with -DDRAVOK_BUILD_BENCH=ON")
    names = ["dravok"] if len(binaries) == 1 else [f"dravok {i + 1}" for i in range(len(binaries))]
    xvfb, display = start_xvfb()
    load_before = load_average()
    times = {name: [] for name in names + ["bare"]}
    try:
        with tempfile.TemporaryDirectory() as scratch:
            env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=scratch,
                       XDG_RUNTIME_DIR=scratch, QT_QPA_PLATFORM="xcb")
            env.pop("WAYLAND_DISPLAY", None)
            commands = {name: [binary, "--port", "sim"] for name, binary in zip(names, binaries)}
            commands["bare"] = [bare]
            # One start of each first, not counted: the libraries and fonts come into the page
            # cache for all.
            for command in commands.values():
                first_paint(watcher, command, env)
            order = list(commands)
            for run in range(RUNS):
                for name in (order if run % 2 == 0 else order[::-1]):
                    times[name].append(first_paint(watcher, commands[name], env))
    finally:
        xvfb.terminate()
        xvfb.wait()

    mapped = {name: [t[0] for t in runs] for name, runs in times.items()}
    painted = {name: [t[1] for t in runs] for name, runs in times.items()}
    print(f"Start-up on Xvfb, exec to window, {RUNS} runs each, interleaved "
          f"(load average {load_before} before, {load_average()} after):")
    if len(binaries) > 1:
        for name, binary in zip(names, binaries):
            print(f"  {name}: {binary}")
    for name in names + ["bare"]:
        label = "bare window" if name == "bare" else name
        print(describe(f"{label}: mapped", mapped[name]))
        print(describe(f"{label}: first paint", painted[name]))
    for name in names:
        ratio = statistics.median(painted[name]) / statistics.median(painted["bare"])
        pairs = [d / b for d, b in zip(painted[name], painted["bare"])]
        map_ratio = statistics.median(mapped[name]) / statistics.median(mapped["bare"])
        print(f"{name} / bare window, first paint: {ratio:.2f}x (ratio of the medians); "
              f"round by round median {statistics.median(pairs):.2f}x "
              f"({min(pairs):.2f} .. {max(pairs):.2f}); mapped: {map_ratio:.2f}x")


if __name__ == "__main__":
    main()
