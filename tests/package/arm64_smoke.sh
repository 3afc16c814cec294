#!/bin/sh
# The arm64 package started on this amd64 machine: its program run by qemu-user against Debian's
# arm64 libraries installed beside the amd64 ones (multiarch), checked by lintian as the amd64
# package is, then driven as a Raspberry Pi by the radio would be: --version, --help, and the
# station without a screen on the virtual radio, answering Debian's own (amd64) rigctl and saving
# its settings when SIGTERM ends it.
# Usage: arm64_smoke.sh dravok_<version>_arm64.deb
set -eu
deb=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not an arm64 package"
sh "$here/lint_package.sh" "$deb" || fail "the arm64 package does not pass lintian and the validators"

root=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/pkg"
program=$root/pkg/usr/bin/dravok
file "$program" | grep -q 'ARM aarch64' || fail "usr/bin/dravok is not an arm64 program"
# qemu-aarch64-static by name, so that the check holds without binfmt_misc too.
run() { env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$root/config" qemu-aarch64-static "$program" "$@"; }

version=$(run --version)
[ "$version" = "dravok $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"
run --help | grep -q -- '--port SPEC' || fail "--help lacks --port"
echo "ok: --version ($version) and --help under qemu-user"

# A free port on loopback for the rig server.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Started directly (env execs qemu, which runs the program in its own process), so that SIGTERM
# reaches the station and not a shell around it.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$root/config" \
    qemu-aarch64-static "$program" --headless --rigctld="$port" --port sim >"$root/out" 2>"$root/err" &
pid=$!
i=0
until grep -q "listening on" "$root/err" 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 200 ] || { cat "$root/err" >&2; fail "the station did not listen within 20 s"; }
    kill -0 "$pid" 2>/dev/null || { cat "$root/err" >&2; fail "the station ended at start"; }
    sleep 0.1
done
rig() { rigctl -m 2 -r "127.0.0.1:$port" "$@"; }
rig F 145625000 || fail "rigctl F was refused"
[ "$(rig f)" = 145625000 ] || fail "rigctl f answered '$(rig f)'"
rig T 1 || fail "rigctl T 1 was refused"
[ "$(rig t)" = 1 ] || fail "the station does not say it transmits"
rig T 0 || fail "rigctl T 0 was refused"
[ "$(rig t)" = 0 ] || fail "the station still says it transmits"
echo "ok: rigctl F, f, T 1, T 0 against the arm64 station"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { cat "$root/err" >&2; fail "SIGTERM ended the station with status $status"; }
grep -qx 'FREQTIME=145625' "$root/config/dravok/Ostrel.ini" ||
    fail "the settings were not saved at SIGTERM: $(cat "$root/config/dravok/Ostrel.ini" 2>&1)"
# What the virtual radio said: the transmission and its end, in the arm64 program's own words.
grep -q 'transmit' "$root/out" || fail "the virtual radio never transmitted: $(cat "$root/out")"
echo "ok: SIGTERM saved the settings (FREQTIME=145625) and ended with status 0"
