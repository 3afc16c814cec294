#!/bin/sh
# Run inside a fresh Debian 13 (trixie) root by scripts/trixie.sh: the packages built on Debian 12
# installed with apt as a user of trixie or Raspberry Pi OS Trixie would install them.
#   amd64: installed and started: --version, the station without a screen answering trixie's own
#          rigctl (Hamlib 4.6), and SIGTERM saving its settings; then removed again.
#   arm64: resolved by apt with the arm64 architecture added (-s), then installed and its program
#          run under qemu-user against trixie's arm64 libraries, driving the GPIO port's stand-in
#          of the kernel's GPIO character device: keyed and unkeyed by rigctl, the busy line read,
#          and the key released by the guard when the station is killed while keyed.
# Usage: trixie_install.sh AMD64.deb ARM64.deb ARM64_GPIO_STAND_IN.so   (as root)
set -eu
amd64=$1 arm64=$2 stand_in=$3
export DEBIAN_FRONTEND=noninteractive
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT

apt-get update -qq
apt-get install -y -qq --no-install-recommends "$amd64" libhamlib-utils >"$work/apt.log" 2>&1 ||
    { tail -30 "$work/apt.log" >&2; fail "apt could not install $(basename "$amd64") on trixie"; }
echo "ok: apt installed $(basename "$amd64") on Debian $(cat /etc/debian_version)"

version=$(dravok --version)
[ "$version" = "dravok $(dpkg-deb -f "$amd64" Version)" ] || fail "--version says '$version'"

# A port for the rig server that nothing else on this machine's loopback is likely to hold.
port=$((20000 + $$ % 20000))
# waitListening ERRFILE: until the station says it listens.
waitListening() {
    i=0
    until grep -q "listening on" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ $i -le 300 ] || { cat "$1" >&2; fail "the station did not listen within 30 s"; }
        kill -0 "$pid" 2>/dev/null || { cat "$1" >&2; fail "the station ended at start"; }
        sleep 0.1
    done
}
rig() { rigctl -m 2 -r "127.0.0.1:$port" "$@"; }

XDG_CONFIG_HOME=$work/config dravok --headless --rigctld="$port" --port sim >"$work/out" 2>"$work/err" &
pid=$!
waitListening "$work/err"
rig F 145625000 || fail "rigctl F was refused"
[ "$(rig f)" = 145625000 ] || fail "rigctl f answered '$(rig f)'"
rig T 1 || fail "rigctl T 1 was refused"
[ "$(rig t)" = 1 ] || fail "the station does not say it transmits"
rig T 0 || fail "rigctl T 0 was refused"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { cat "$work/err" >&2; fail "SIGTERM ended the station with status $status"; }
grep -qx 'FREQTIME=145625' "$work/config/dravok/Ostrel.ini" ||
    fail "the settings were not saved at SIGTERM"
echo "ok: the amd64 station answered trixie's rigctl $(rigctl --version | cut -d ' ' -f 3) and saved at SIGTERM"
apt-get remove -y -qq dravok >/dev/null
[ ! -e /usr/bin/dravok ] || fail "apt remove left /usr/bin/dravok"

# ---- arm64 ----
dpkg --add-architecture arm64
apt-get update -qq
apt-get install -s "$arm64" >"$work/resolve.log" 2>&1 ||
    { tail -30 "$work/resolve.log" >&2; fail "apt cannot resolve $(basename "$arm64") on trixie arm64"; }
echo "ok: apt resolves $(basename "$arm64") with the arm64 architecture added"
apt-get install -y -qq --no-install-recommends "$arm64" >"$work/apt.log" 2>&1 ||
    { tail -30 "$work/apt.log" >&2; fail "apt could not install $(basename "$arm64")"; }
file=/usr/bin/dravok
run() { qemu-aarch64-static "$file" "$@"; }
[ "$(run --version)" = "dravok $(dpkg-deb -f "$arm64" Version)" ] || fail "the arm64 --version says '$(run --version)'"

# The GPIO chip of a Raspberry Pi, as the stand-in keeps it: the busy line held low (busy).
chip=$work/chip
mkdir -p "$chip"
echo 0 >"$chip/busy-level"
env LD_PRELOAD="$stand_in" DRAVOK_FAKE_GPIO="$chip" XDG_CONFIG_HOME="$work/config64" \
    qemu-aarch64-static "$file" --headless --rigctld="$port" --port gpio >"$work/out64" 2>"$work/err64" &
pid=$!
waitListening "$work/err64"
# The key is GPIO6, active low: its level in the last request or set that reached the lines (the
# stand-in logs "request 17=0 ... 6=1:low 5=in:low:pull-up" and "set 17=0 ... 6=0").
keyLevel() { grep -E '^(request|set) ' "$chip/log" | tail -n 1 | tr ' ' '\n' | sed -n 's/^6=\([01]\).*/\1/p'; }
rig T 1 || fail "rigctl T 1 was refused on the GPIO port"
[ "$(keyLevel)" = 0 ] || fail "T 1 did not pull the key line low: $(tail -n 3 "$chip/log")"
[ "$(rig get_dcd)" = 1 ] || fail "the busy line held low does not read as busy"
rig T 0 || fail "rigctl T 0 was refused on the GPIO port"
[ "$(keyLevel)" = 1 ] || fail "T 0 did not release the key line: $(tail -n 3 "$chip/log")"
rig T 1
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
i=0
until [ "$(keyLevel)" = 1 ]; do
    i=$((i + 1))
    [ $i -le 100 ] || fail "the guard did not release the key after SIGKILL: $(tail -n 5 "$chip/log")"
    sleep 0.1
done
echo "ok: the arm64 station keyed, unkeyed and read busy on the GPIO port under qemu-user, and its guard released the key after SIGKILL"
