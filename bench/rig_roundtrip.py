#!/usr/bin/env python3
"""Round trip of the rig server, beside Hamlib's own rigctld.

Starts build-release/dravok (or the binary given) offscreen on the virtual radio with
--rigctld, and Hamlib's `rigctld -m 1` (its dummy rig) on another port, and sends each the same
commands:
  - 10,000 `F` on one connection, alternating between two frequencies so that every `F` makes
    the panel load a new divider: the reply comes after the frame's last byte has gone to the
    port, so the round trip covers the whole tune. Median and 99th percentile.
  - 4 clients at once, each sending `F` (to two frequencies in turn, so every one tunes) and
    `f` for 3 s: commands per second in all.
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

COMMANDS = 10000
CLIENT_SECONDS = 3.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, deadline=10.0):
    end = time.monotonic() + deadline
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return s
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


def ask(sock, line, buffer):
    sock.sendall(line)
    while b"\n" not in buffer[0]:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed")
        buffer[0] += chunk
    reply, buffer[0] = buffer[0].split(b"\n", 1)
    return reply


def round_trips(port):
    sock = connect(port)
    buffer = [b""]
    times = []
    for i in range(COMMANDS):
        line = b"F 145500000\n" if i % 2 else b"F 145525000\n"
        start = time.perf_counter()
        reply = ask(sock, line, buffer)
        times.append((time.perf_counter() - start) * 1000)
        if reply != b"RPRT 0":
            raise RuntimeError(f"unexpected reply {reply!r}")
    sock.close()
    times.sort()
    return statistics.median(times), times[int(0.99 * (len(times) - 1))]


def throughput(port, clients=4):
    counts = [0] * clients

    def client(k):
        sock = connect(port)
        buffer = [b""]
        end = time.monotonic() + CLIENT_SECONDS
        i = 0
        while time.monotonic() < end:
            step = (i // 2 + k) % 2
            line = (b"F 145550000\n", b"F 145575000\n")[step] if i % 2 == 0 else b"f\n"
            ask(sock, line, buffer)
            i += 1
        counts[k] = i
        sock.close()

    threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(counts) / CLIENT_SECONDS


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build-release/dravok"
    results = {}
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_CONFIG_HOME=home, QT_QPA_PLATFORM="offscreen")
        port = free_port()
        panel = subprocess.Popen([binary, "--port", "sim", f"--rigctld={port}"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            results["dravok"] = (round_trips(port), throughput(port))
        finally:
            panel.terminate()
            panel.wait()
        port = free_port()
        try:
            dummy = subprocess.Popen(["rigctld", "-m", "1", "-t", str(port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except FileNotFoundError:
            dummy = None
        if dummy:
            try:
                results["rigctld -m 1"] = (round_trips(port), throughput(port))
            finally:
                dummy.terminate()
                dummy.wait()
    print(f"{'server':<14} {'F median':>10} {'F p99':>10} {'4 clients':>14}")
    for name, ((median, p99), rate) in results.items():
        print(f"{name:<14} {median:>8.3f}ms {p99:>8.3f}ms {rate:>10.0f} cmd/s")


if __name__ == "__main__":
    main()
