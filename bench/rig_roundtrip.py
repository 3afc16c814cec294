#!/usr/bin/env python3
"""Round trip of the rig server, beside Hamlib's own rigctld.

Starts build-release/dravok (or the binary given) offscreen on the virtual radio with
--rigctld, and Hamlib's `rigctld -m 1` (its dummy rig) on another port, and sends each the same
commands:
  - 10,000 `F` (or as many as fit in 5 s) on one connection, alternating between two
    frequencies so that every `F` makes the panel load a new divider: the reply comes after the
    frame's last byte has gone to the port, so the round trip covers the whole tune. Median and
    99th percentile.
  - 4 clients at once, each sending `F` (to two frequencies in turn, so every one tunes) and
    `f` for 3 s: commands per second in all.

Then the same through Hamlib's own client library (Debian's python3-libhamlib2, `import Hamlib`),
as station software drives the panel: rig model 2 (NET rigctl) opened on each server, 2000
`rig.set_freq` alternating between two 25 kHz channels (each one retunes), then 2000
`rig.get_freq` (each stopping early after 5 s), median and 99th percentile, against these
servers, the panels, --headless and the instant server taking turns in chunks of 50 calls; once
with the servers on the measuring script's CPU, once on another CPU, for the scheduler would
otherwise place them as it likes, and a wake-up on another CPU costs two to three times as much:
  - the panel, offscreen (or on the platform QT_QPA_PLATFORM names);
  - the panel on X: on an Xvfb of this script's own (when Xvfb is installed), where every
    change the window draws is put on the X server, which shares the CPUs;
  - the station without a screen, `--headless`: the same radio and rig server, no window;
  - an instant server: a minimal rigctld-protocol server in this script, in a process of its
    own, that answers every command at once; the floor that the library, Python and the
    loopback set;
  - Hamlib's `rigctld -m 1`, whose dummy rig sleeps 40 ms in each set_freq: the time limit
    keeps it to about 120 samples a loop instead of minutes.
The goals: the panel's set_freq within 1.5x the instant server's median and 2x its 99th
percentile, and the panel on X within 1.1x --headless's median, measured side by side: drawing
must not stand between a client's command and its next one. They are printed as met or not; the
script does not fail on them.

The Hamlib module is Debian's, for /usr/bin/python3: run under another python3 (a pyenv one)
the script starts itself again under /usr/bin/python3 when that one has the module. Without the
module the Hamlib section is skipped with a note.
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
HAMLIB_CALLS = 2000
HAMLIB_WARMUP = 20
HAMLIB_CHUNK = 50
LOOP_SECONDS = 5.0
SYSTEM_PYTHON = "/usr/bin/python3"
GOAL_MEDIAN = 1.5
GOAL_P99 = 2.0
GOAL_ON_X = 1.1


def load_hamlib():
    """The Hamlib module, or None; under another interpreter, start again under the system's."""
    try:
        import Hamlib
        return Hamlib
    except ImportError:
        pass
    if (os.environ.get("DRAVOK_BENCH_REEXEC") or not os.path.exists(SYSTEM_PYTHON)
            or os.path.realpath(sys.executable) == os.path.realpath(SYSTEM_PYTHON)):
        return None
    check = subprocess.run([SYSTEM_PYTHON, "-c", "import Hamlib"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if check.returncode != 0:
        return None
    sys.stdout.flush()
    os.execve(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__)] + sys.argv[1:],
              dict(os.environ, DRAVOK_BENCH_REEXEC="1"))


def start_xvfb():
    """An Xvfb on a display number of its own choosing: (process, ':N'), or (None, None)."""
    read_end, write_end = os.pipe()
    try:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except FileNotFoundError:
        os.close(read_end)
        os.close(write_end)
        return None, None
    os.close(write_end)
    with os.fdopen(read_end) as displayfd:
        number = displayfd.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait()
        return None, None
    return xvfb, ":" + number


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


def percentiles(times):
    times = sorted(times)
    return statistics.median(times), times[int(0.99 * (len(times) - 1))]


def round_trips(port):
    sock = connect(port)
    buffer = [b""]
    times = []
    end = time.monotonic() + LOOP_SECONDS
    for i in range(COMMANDS):
        if time.monotonic() > end:
            break
        line = b"F 145500000\n" if i % 2 else b"F 145525000\n"
        start = time.perf_counter()
        reply = ask(sock, line, buffer)
        times.append((time.perf_counter() - start) * 1000)
        if reply != b"RPRT 0":
            raise RuntimeError(f"unexpected reply {reply!r}")
    sock.close()
    return percentiles(times) + (len(times),)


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


# The instant server: rigctld's protocol as Hamlib's NET rigctl backend speaks it when it opens
# and tunes, each reply written as soon as its line is read. It runs in a process of its own:
# the Hamlib binding keeps Python's global lock while it waits for a reply, so a server thread
# in the measuring process would never get to answer.
INSTANT_DUMP_STATE = "\n".join([
    "1", "2", "0",
    "136000000 174000000 0x20 -1 -1 0x1 0x0", "0 0 0 0 0 0 0",
    "136000000 174000000 0x20 1000 5000 0x1 0x0", "0 0 0 0 0 0 0",
    "0x20 25000", "0 0",
    "0x20 15000", "0 0",
    "0", "0", "0", "0", "", "",
    "0x0", "0x0", "0x0", "0x0", "0x0", "0x0",
    "vfo_ops=0x0", "ptt_type=0x1", "targetable_vfo=0x0", "has_set_vfo=0", "has_get_vfo=1",
    "has_set_freq=1", "has_get_freq=1", "timeout=1000", "done"]) + "\n"


def instant_reply(line, state):
    """The reply to one command line (without its newline); None closes the connection."""
    command = line.strip()
    if command == "q":
        return None
    if command == "\\chk_vfo":
        return "0\n"
    if command == "\\dump_state":
        return INSTANT_DUMP_STATE
    if command == "v":
        return "VFOA\n"
    if command == "f":
        state["f"] += 1
        return f"{state['freq']}\n"
    if command == "s":
        return "0\nVFOA\n"
    if command == "m":
        return "FM\n15000\n"
    if command == "\\get_powerstat":
        return "1\n"
    if command in ("_", "\\get_info"):
        return "Instant rigctld-protocol server\n"
    if command == "\\get_lock_mode":
        return "0\n"
    if command.startswith("F "):
        try:
            state["freq"] = int(float(command[2:].split()[0]))
        except (ValueError, IndexError):
            return "RPRT -1\n"
        state["F"] += 1
        return "RPRT 0\n"
    if command == "\\instant_counts":
        return f"{state['F']} {state['f']}\n"
    return "RPRT -4\n"


def instant_client(conn, state):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""
    with conn:
        while True:
            try:
                chunk = conn.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            pending += chunk
            out = []
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                reply = instant_reply(line.decode("ascii", "replace"), state)
                if reply is None:
                    if out:
                        conn.sendall("".join(out).encode())
                    return
                out.append(reply)
            if out:
                conn.sendall("".join(out).encode())


def instant_server(port):
    """Serve on 127.0.0.1:port until killed (the --instant-server mode of this script)."""
    state = {"freq": 145000000, "F": 0, "f": 0}
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=instant_client, args=(conn, state), daemon=True).start()


def instant_counts(port):
    """How many F and f the instant server has answered so far."""
    sock = connect(port)
    buffer = [b""]
    reply = ask(sock, b"\\instant_counts\n", buffer)
    sock.sendall(b"q\n")
    sock.close()
    sets, gets = reply.split()
    return int(sets), int(gets)


class HamlibClient:
    """One server, opened through the library as rig model 2, timed a chunk of calls at a time."""

    CHANNELS = (145500000, 145525000)

    def __init__(self, Hamlib, port):
        self.Hamlib = Hamlib
        self.rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
        self.rig.set_conf("rig_pathname", f"127.0.0.1:{port}")
        self.rig.open()
        self.check("rig.open()")
        # Without this, get_freq answers from the library's cache for 500 ms after a read.
        Hamlib.rig_set_cache_timeout_ms(self.rig.rig, Hamlib.HAMLIB_CACHE_ALL, 0)
        self.sets, self.gets = [], []
        self.step = 0
        for _ in range(HAMLIB_WARMUP):
            self.set_freq()
            self.get_freq()

    def check(self, what):
        if self.rig.error_status != self.Hamlib.RIG_OK:
            # rigerror() puts the library's recent debug trace before the message itself.
            message = self.Hamlib.rigerror(self.rig.error_status).strip().splitlines()
            raise RuntimeError(f"{what}: {message[-1] if message else self.rig.error_status}")

    def set_freq(self):
        self.step += 1
        hz = self.CHANNELS[self.step % 2]
        start = time.perf_counter()
        self.rig.set_freq(self.Hamlib.RIG_VFO_CURR, hz)
        elapsed = (time.perf_counter() - start) * 1000
        self.check("set_freq")
        return elapsed

    def get_freq(self):
        start = time.perf_counter()
        hz = self.rig.get_freq()
        elapsed = (time.perf_counter() - start) * 1000
        self.check("get_freq")
        if round(hz) != self.CHANNELS[self.step % 2]:
            raise RuntimeError(f"get_freq gave {hz}, not {self.CHANNELS[self.step % 2]}")
        return elapsed

    def chunk(self, kind, count, seconds):
        """count calls of set_freq or get_freq, or as many as fit in seconds."""
        call, times = (self.set_freq, self.sets) if kind == "set" else (self.get_freq, self.gets)
        end = time.monotonic() + seconds
        done = 0
        while done < count and time.monotonic() < end:
            times.append(call())
            done += 1

    def close(self):
        self.rig.close()

    def result(self):
        """(median, p99, n) of set_freq and the same of get_freq."""
        return (percentiles(self.sets) + (len(self.sets),),
                percentiles(self.gets) + (len(self.gets),))


def hamlib_measure(Hamlib, binary, env, x_env, client_cpu, server_cpu):
    """The servers through the library, the servers on server_cpu and this script on
    client_cpu (None: where the scheduler puts them). Returns ({name: result}, {name: why it
    failed}, requests per set_freq and per get_freq that reached the instant server)."""
    commands = {
        "dravok": (lambda port: [binary, "--port", "sim", f"--rigctld={port}"], env),
        "dravok on X": (lambda port: [binary, "--port", "sim", f"--rigctld={port}"], x_env),
        "dravok headless": (lambda port: [binary, "--headless", "--port", "sim",
                                          f"--rigctld={port}"], env),
        "instant": (lambda port: [sys.executable, os.path.abspath(__file__), "--instant-server",
                                  str(port)], None),
        "rigctld -m 1": (lambda port: ["rigctld", "-m", "1", "-t", str(port)], None),
    }
    if x_env is None:
        del commands["dravok on X"]
    servers, clients, failures, counts = [], {}, {}, []
    own_cpus = os.sched_getaffinity(0)
    try:
        for name, (command, server_env) in commands.items():
            port = free_port()
            if server_env is not None:
                # One station per settings: each dravok runs on settings of its own.
                settings = os.path.join(server_env["XDG_CONFIG_HOME"], name.replace(" ", "-"))
                os.makedirs(settings, exist_ok=True)
                server_env = dict(server_env, XDG_CONFIG_HOME=settings)
            try:
                # The server inherits this affinity when it starts.
                if server_cpu is not None:
                    os.sched_setaffinity(0, {server_cpu})
                try:
                    servers.append(subprocess.Popen(command(port), env=server_env,
                                                    stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.DEVNULL))
                finally:
                    if client_cpu is not None:
                        os.sched_setaffinity(0, {client_cpu})
                connect(port).close()
                clients[name] = HamlibClient(Hamlib, port)
                if name == "instant":
                    instant_port = port
            except (OSError, RuntimeError) as error:
                failures[name] = str(error) or type(error).__name__

        def chunk(name, kind, count, seconds):
            if name in clients:
                try:
                    clients[name].chunk(kind, count, seconds)
                except (OSError, RuntimeError) as error:
                    failures[name] = str(error)
                    del clients[name]

        # The panels, --headless and the instant server take turns, a short chunk of calls
        # each, so that a slower or busier moment of the machine falls on all alike; rigctld -m 1
        # comes after.
        rounds = HAMLIB_CALLS // HAMLIB_CHUNK
        for kind in ("set", "get"):
            if "instant" in clients:
                counts.append(instant_counts(instant_port))
            for _ in range(rounds):
                for name in ("dravok", "dravok on X", "dravok headless", "instant"):
                    chunk(name, kind, HAMLIB_CHUNK, LOOP_SECONDS / rounds)
        if "instant" in clients:
            counts.append(instant_counts(instant_port))
        for kind in ("set", "get"):
            chunk("rigctld -m 1", kind, HAMLIB_CALLS, LOOP_SECONDS)
        for client in clients.values():
            client.close()
    finally:
        os.sched_setaffinity(0, own_cpus)
        for server in servers:
            server.terminate()
            server.wait()
    results = {name: client.result() for name, client in clients.items()}
    requests = None
    if len(counts) == 3 and "instant" in results:
        (_, _, sets), (_, _, gets) = results["instant"]
        (f0, g0), (f1, g1), (f2, g2) = counts
        requests = ((f1 - f0 + g1 - g0) / sets, (f2 - f1 + g2 - g1) / gets)
    return results, failures, requests


def hamlib_section(Hamlib, binary, env, x_env):
    print()
    if Hamlib is None:
        print("Through Hamlib's library: skipped, no Hamlib module for Python "
              "(apt-get install python3-libhamlib2; it is for /usr/bin/python3)")
        return
    Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
    version = getattr(Hamlib.cvar, "hamlib_version", "Hamlib").strip()
    # Where the scheduler puts each server beside the client changes a loopback round trip two
    # to three times over (a wake-up on the client's own CPU or on another one), and left to
    # itself it does not put every server alike: each placement is set, and measured.
    cpus = sorted(os.sched_getaffinity(0))
    placements = [("one CPU", cpus[0], cpus[0])]
    if len(cpus) > 1:
        placements.append(("two CPUs", cpus[0], cpus[1]))
    print(f"Through Hamlib's library ({version}, rig model 2, its cache off): set_freq "
          "alternating 145.500/145.525 MHz,\nthen get_freq, n calls each; the servers on the "
          "client's CPU (one CPU), then on another (two CPUs):")
    print(f"{'placement':<10} {'server':<16} {'set median':>11} {'set p99':>10} {'n':>5}  "
          f"{'get median':>11} {'get p99':>10} {'n':>5}")
    verdicts, ratios, requests, on_x = [], [], None, []
    for label, client_cpu, server_cpu in placements:
        results, failures, counted = hamlib_measure(Hamlib, binary, env, x_env, client_cpu,
                                                    server_cpu)
        requests = requests or counted
        for name in ("dravok", "dravok on X", "dravok headless", "instant", "rigctld -m 1"):
            if name in failures:
                print(f"{label:<10} {name:<16} failed: {failures[name]}")
            if name not in results:
                continue
            (set_median, set_p99, set_n), (get_median, get_p99, get_n) = results[name]
            print(f"{label:<10} {name:<16} {set_median:>9.3f}ms {set_p99:>8.3f}ms {set_n:>5}  "
                  f"{get_median:>9.3f}ms {get_p99:>8.3f}ms {get_n:>5}")
        if "dravok on X" in results and "dravok headless" in results:
            (x_set, x_get), (h_set, h_get) = results["dravok on X"], results["dravok headless"]
            x_ratio = x_set[0] / h_set[0]
            on_x.append(f"dravok on X / --headless on {label}: set_freq {x_ratio:.2f}x median, "
                        f"{x_set[1] / h_set[1]:.2f}x p99; get_freq {x_get[0] / h_get[0]:.2f}x "
                        f"median ({'met' if x_ratio <= GOAL_ON_X else 'NOT met'})")
        if "instant" not in results or "dravok" not in results:
            verdicts.append(f"not measured on {label}")
            continue
        (panel_set, panel_get), (floor_set, floor_get) = results["dravok"], results["instant"]
        set_ratio = (panel_set[0] / floor_set[0], panel_set[1] / floor_set[1])
        ratios.append(f"dravok / instant on {label}: set_freq {set_ratio[0]:.2f}x median, "
                      f"{set_ratio[1]:.2f}x p99; get_freq {panel_get[0] / floor_get[0]:.2f}x "
                      f"median, {panel_get[1] / floor_get[1]:.2f}x p99")
        met = set_ratio[0] <= GOAL_MEDIAN and set_ratio[1] <= GOAL_P99
        verdicts.append(f"{'met' if met else 'NOT met'} on {label}")
    if requests:
        print(f"(requests per call at the instant server: {requests[0]:.2f} per set_freq, "
              f"{requests[1]:.2f} per get_freq: after F the library\n reads the frequency "
              "back, `f`, from a server without targetable VFOs, as the panel and the instant\n"
              " server are, not from rigctld -m 1)")
    for line in ratios:
        print(line)
    print(f"goal, the panel's set_freq within {GOAL_MEDIAN}x the instant server's median and "
          f"{GOAL_P99}x its p99:\n  {', '.join(verdicts)}")
    if x_env is None:
        print("the panel on X: skipped, no Xvfb (apt-get install xvfb)")
    else:
        print(f"goal, the panel on X within {GOAL_ON_X}x --headless's set_freq median:")
        for line in on_x:
            print("  " + line)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--instant-server":
        instant_server(int(sys.argv[2]))
        return
    Hamlib = load_hamlib()
    binary = sys.argv[1] if len(sys.argv) > 1 else "build-release/dravok"
    results = {}
    with tempfile.TemporaryDirectory() as home:
        # Offscreen unless the caller names a platform: QT_QPA_PLATFORM=xcb under xvfb-run puts
        # the panel on a real X server, whose repaints a reply must not wait for.
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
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
        print(f"{'server':<14} {'F median':>10} {'F p99':>10} {'n':>6} {'4 clients':>14}")
        for name, ((median, p99, count), rate) in results.items():
            print(f"{name:<14} {median:>8.3f}ms {p99:>8.3f}ms {count:>6} {rate:>10.0f} cmd/s")
        sys.stdout.flush()
        # The panel on X as well, beside the others: an X server of this script's own.
        xvfb, display = start_xvfb() if Hamlib is not None else (None, None)
        x_env = None
        if xvfb is not None:
            x_env = dict(env, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=home)
            x_env.pop("WAYLAND_DISPLAY", None)
        try:
            hamlib_section(Hamlib, binary, env, x_env)
        finally:
            if xvfb is not None:
                xvfb.terminate()
                xvfb.wait()


if __name__ == "__main__":
    main()
